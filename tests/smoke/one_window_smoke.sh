#!/usr/bin/env bash
# A second start of the window on the same application folder, as ./run.sh or the desktop entry
# starts it, brings the running window to the front and ends: one window stays for the folder.
# A start on another folder opens a window of its own, and a start after the window was killed
# (its socket left behind) opens a new one. Folders and the runtime folder have spaces in their
# names. Run it through scripts/with_xvfb.sh, which provides the display in DISPLAY.
#   one_window_smoke.sh TOLVANE
set -euo pipefail
exe="$1"
work=$(mktemp -d "/tmp/tolvane one window-XXXXXX")
display="${DISPLAY:?run this under scripts/with_xvfb.sh}"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for out in "$work"/*.txt; do
    [ -s "$out" ] && { echo "--- $(basename "$out")" >&2; tail -n 20 "$out" >&2; }
  done
  exit 1
}

first="$work/first app"
other="$work/other app"
runtime="$work/run time"
mkdir -p "$first" "$other" "$runtime" "$work/home"
chmod 700 "$runtime"
cp "$exe" "$first/tolvane"
cp "$exe" "$other/tolvane"

# Starts the executable $1 as the desktop would, with the launch id $2 (may be empty); run in
# the background, where the program takes the place of the subshell, so that $! is its pid.
tolvane() {
  exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_ACTIVATION_TOKEN -u DESKTOP_STARTUP_ID \
    DISPLAY="$display" HOME="$work/home" XDG_RUNTIME_DIR="$runtime" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    ${2:+DESKTOP_STARTUP_ID="$2"} "$1"
}

# Polls a condition every 0.05 s for up to $1 seconds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# The visible window of process $1 (a window that goes away during the search fails it).
window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Tolvane v' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_of "$1")" ]; }
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# Whether window $1 lies above window $2: xwininfo lists the root's children top first.
above() {
  local order
  order=$(xwininfo -root -children 2>/dev/null | grep -oE '^ +0x[0-9a-f]+' | tr -d ' ')
  local a b
  a=$(grep -n -x "$(printf '0x%x' "$1")" <<<"$order" | cut -d: -f1)
  b=$(grep -n -x "$(printf '0x%x' "$2")" <<<"$order" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]
}
visible_windows() { xdotool search --onlyvisible --name '^Tolvane v' 2>/dev/null | wc -l; }

tolvane "$first/tolvane" >"$work/first.txt" 2>&1 &
first_pid=$!
pids+=("$first_pid")
wait_for 60 has_window "$first_pid" || fail "the first window did not appear"
first_window=$(window_of "$first_pid")

tolvane "$other/tolvane" >"$work/other.txt" 2>&1 &
other_pid=$!
pids+=("$other_pid")
wait_for 60 has_window "$other_pid" || fail "a start on another folder opened no window"
other_window=$(window_of "$other_pid")
# The other folder's window on top, with the focus: the first is behind it.
xdotool windowraise "$other_window"
xdotool windowfocus "$other_window"
wait_for 20 focused "$other_window" || fail "the other window did not take the focus"
wait_for 20 above "$other_window" "$first_window" || fail "the other window is not on top"

# The second start on the first folder hands its launch over and ends at once, with status 0.
tolvane "$first/tolvane" smoke-launch_TIME0 >"$work/second.txt" 2>&1 &
second_pid=$!
pids+=("$second_pid")
ended() { ! kill -0 "$1" 2>/dev/null; }
wait_for 60 ended "$second_pid" || fail "the second start did not end"
set +e
wait "$second_pid"
status=$?
set -e
[ "$status" = 0 ] || fail "the second start ended with status $status"
wait_for 20 focused "$first_window" || fail "the first window did not take the focus"
wait_for 20 above "$first_window" "$other_window" || fail "the first window did not come up"
[ "$(visible_windows)" = 2 ] || fail "$(visible_windows) windows instead of 2"
kill -0 "$first_pid" 2>/dev/null || fail "the first window ended"
kill -0 "$other_pid" 2>/dev/null || fail "the other window ended"
[ ! -s "$work/second.txt" ] || fail "the second start said: $(cat "$work/second.txt")"

# A window killed leaves its socket; the next start finds no one there and opens a window.
kill -KILL "$first_pid"
wait "$first_pid" 2>/dev/null || true
tolvane "$first/tolvane" >"$work/third.txt" 2>&1 &
third_pid=$!
pids+=("$third_pid")
wait_for 60 has_window "$third_pid" || fail "a start after the window was killed opened none"
echo "smoke: ok (one window per folder)"
