#!/bin/sh
exec /snap/bin/chromium "$@"
