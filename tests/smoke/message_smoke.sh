#!/usr/bin/env bash
# The dialog of the link handler on a bare X server: tolvane-open, refusing a link, starts
# tolvane-message from its own folder (whose path holds a space), which maps a window titled
# "Tolvane" that shows the message it was given; without a display the dialog program says
# so and ends. Run it through scripts/with_xvfb.sh, which provides the display in DISPLAY.
#   message_smoke.sh TOLVANE_OPEN TOLVANE_MESSAGE
set -euo pipefail
work=$(mktemp -d /tmp/tolvane-message-XXXXXX)
display="${DISPLAY:?run this under scripts/with_xvfb.sh}"
dialog_pid=""
cleanup() {
  [ -n "$dialog_pid" ] && kill "$dialog_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

app="$work/Tolvane app"
mkdir -p "$app"
cp "$1" "$app/tolvane-open"
cp "$2" "$app/tolvane-message"

set +e
no_display=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app/tolvane-message" error "x" 2>&1)
status=$?
set -e
[ "$status" = 1 ] || fail "without a display the dialog ended with status $status"
echo "$no_display" | grep -q "no display is available" || fail "unclear message: $no_display"

message='Tolvane did not open "javascript:alert(1)": only http:// and https:// links are opened.'
set +e
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" "$app/tolvane-open" 'javascript:alert(1)' \
  2>"$work/err.txt"
status=$?
set -e
[ "$status" = 2 ] || fail "a javascript: link ended with status $status"
[ "$(cat "$work/err.txt")" = "tolvane-open: $message" ] || fail "standard error: $(cat "$work/err.txt")"

# The window, found by its title; its process is the dialog program of this folder, and the
# text it shows is what it was started with.
window=""
deadline=$((SECONDS + 60))
while [ -z "$window" ] && ((SECONDS < deadline)); do
  # A window that goes away while xwininfo lists the tree fails that one listing only.
  window=$(xwininfo -root -children 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-f]*\) "Tolvane": .*/\1/p' | head -n 1) || true
  [ -n "$window" ] || sleep 0.05
done
[ -n "$window" ] || fail "no window titled Tolvane appeared"
dialog_pid=$(xprop -id "$window" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p') || true
[ -n "$dialog_pid" ] || fail "the window names no process"
[ "$(readlink "/proc/$dialog_pid/exe")" = "$app/tolvane-message" ] ||
  fail "the window belongs to $(readlink "/proc/$dialog_pid/exe")"
[ "$(tr '\0' '\n' <"/proc/$dialog_pid/cmdline" | tail -n 2)" = "$(printf 'error\n%s' "$message")" ] ||
  fail "the dialog shows: $(tr '\0' ' ' <"/proc/$dialog_pid/cmdline")"
deadline=$((SECONDS + 30))
until xwininfo -id "$window" | grep -q "Map State: IsViewable"; do
  ((SECONDS < deadline)) || fail "the dialog's window is not shown"
  sleep 0.05
done
echo "message smoke: ok"
