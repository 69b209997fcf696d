#!/usr/bin/env bash
# Starts the real executable on weston's headless backend, with WAYLAND_DISPLAY set and no
# DISPLAY, and checks from Wayland's own protocol trace that the window comes up natively:
# a toplevel titled "Tolvane vVERSION" with the app id of the menu entry, drawn into a buffer.
#   wayland_smoke.sh TOLVANE [SCREENSHOT.png]
# With a second argument (and weston's --debug screenshooter) it also saves the screen.
set -euo pipefail
exe="$1"
shot="${2:-}"
work=$(mktemp -d /tmp/tolvane-wayland-XXXXXX)
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
socket="tolvane-smoke-$$"
weston_pid=""
app_pid=""
cleanup() {
  # Their own exit statuses (143 after SIGTERM) are not the test's.
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in weston.log out.txt; do
    [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -n 20 "$work/$f" >&2; }
  done
  exit 1
}
# Polls a condition every 0.1 s for up to $1 seconds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then return 1; fi
    kill -0 "$weston_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

mkdir -p "$work/app/profiles"
cp "$exe" "$work/app/tolvane"
printf '{\n  "logging_enabled": true\n}\n' > "$work/app/profiles/tolvane_state.json"

env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
  weston --backend=headless-backend.so --use-pixman --width=1400 --height=1000 \
  --socket="$socket" --idle-time=0 --no-config ${shot:+--debug} \
  >"$work/weston.log" 2>&1 &
weston_pid=$!
wait_for 60 test -S "$runtime/$socket" || fail "weston did not start"

# Without DISPLAY the program used to refuse; Qt's protocol trace goes to stderr.
(cd "$work" && exec env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" \
  WAYLAND_DISPLAY="$socket" WAYLAND_DEBUG=client "$work/app/tolvane" >"$work/out.txt" 2>&1) &
app_pid=$!

trace="$work/out.txt"
has_log_lines() {
  local log
  log=$(ls "$work"/app/logs/tolvane_*.log 2>/dev/null | head -n 1) && [ -n "$log" ] &&
    [ "$(wc -l <"$log")" -ge 2 ]
}
wait_for 60 has_log_lines || fail "the program did not start (no session log)"
title="Tolvane v${TOLVANE_VERSION:?the project version}"
wait_for 60 grep -qF "set_title(\"$title\")" "$trace" || fail "no toplevel titled $title"
grep -q 'set_app_id("tolvane")' "$trace" || fail "the window's app id is not tolvane"
# A mapped window: the compositor configured the toplevel, the client acknowledged it and
# committed its surface with a buffer attached (object ids read @N, or #N since libwayland 1.23).
wait_for 60 grep -q 'xdg_surface[@#][0-9]*\.ack_configure' "$trace" || fail "never configured"
wait_for 60 grep -q 'wl_surface[@#][0-9]*\.attach(wl_buffer[@#]' "$trace" || fail "nothing drawn"
grep -q 'xcb\|could not connect to display' "$trace" && fail "Qt tried X"
kill -0 "$app_pid" 2>/dev/null || fail "the window did not stay open"

if [ -n "$shot" ]; then
  # Give the first frames a moment to land, then keep the screen for a look.
  sleep 2
  (cd "$work" && XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" weston-screenshooter) \
    >/dev/null 2>&1 || fail "screenshot failed"
  cp "$(ls "$work"/wayland-screenshot*.png | head -n 1)" "$shot"
fi
echo "wayland smoke: ok"
