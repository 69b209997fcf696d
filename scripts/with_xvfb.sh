#!/usr/bin/env bash
# Runs a command on a private Xvfb server and ends the server afterwards.
#   scripts/with_xvfb.sh [--size WxHxD] COMMAND [ARGS...]
# The server picks its own free display (-displayfd), so parallel runs never clash and
# nothing waits on a fixed sleep: the display number arrives once the server accepts
# connections. DISPLAY is exported to the command; its exit status is returned.
set -euo pipefail
size=1280x900x24
if [ "${1:-}" = "--size" ]; then size="$2"; shift 2; fi
[ $# -gt 0 ] || { echo "usage: with_xvfb.sh [--size WxHxD] COMMAND [ARGS...]" >&2; exit 2; }

fifo_dir=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$fifo_dir"
}
trap cleanup EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$fifo_dir/display" \
  >"$fifo_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
# The read ends when Xvfb writes its number or exits (closing the pipe); 60 s is a guard.
read -r -t 60 display <"$fifo_dir/display" || true
if [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb did not start" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
set +e
"$@"
status=$?
set -e
exit "$status"
