#!/bin/sh
exec /snap/bin/firefox "$@"
