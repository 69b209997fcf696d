#!/usr/bin/env bash
# The chooser tolvane-choose on a bare X server, started as tolvane-open starts it: the request
# on its standard input, a launch id in DESKTOP_STARTUP_ID, its answer read from its standard
# output. Its window must come up with the keyboard focus and carry the launch id; keys sent
# with xdotool (to whatever window has the focus) answer. A request that cannot be read, and
# a missing display, end it with a line on standard error and no answer.
# Run it through scripts/with_xvfb.sh, which provides the display in DISPLAY.
#   choose_smoke.sh TOLVANE_CHOOSE
set -euo pipefail
work=$(mktemp -d /tmp/tolvane-choose-XXXXXX)
display="${DISPLAY:?run this under scripts/with_xvfb.sh}"
chooser_pid=""
cleanup() {
  [ -n "$chooser_pid" ] && kill "$chooser_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/err.txt" ] && { echo "--- its standard error" >&2; tail -n 20 "$work/err.txt" >&2; }
  exit 1
}

app="$work/Tolvane app"
mkdir -p "$app"
cp "$1" "$app/tolvane-choose"
cat >"$work/request.json" <<'EOF'
{"link": "https://a.b.example.co.uk:8080/cart?item=42", "host": "a.b.example.co.uk:8080",
 "profiles": [{"name": "Work", "detail": "firefox, own data"},
              {"name": "Shopping", "detail": "chromium, own data"}],
 "your_browser": "Firefox ESR",
 "remember": [{"label": "this site", "patterns": ["a.b.example.co.uk:8080"]},
              {"label": "the whole domain",
               "patterns": ["example.co.uk:8080", "*.example.co.uk:8080"]}]}
EOF

chooser() {
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_ACTIVATION_TOKEN DISPLAY="$display" "$@" \
    "$app/tolvane-choose"
}

# A request that cannot be read: status 2, the reason, no answer, before any window.
set +e
printf '{"link": 1, "host": "x"}' | chooser >"$work/answer.txt" 2>"$work/err.txt"
status=$?
set -e
[ "$status" = 2 ] || fail "a broken request ended with status $status"
# (Qt is up by then, and may have said something of the environment before.)
grep -qFx 'tolvane-choose: the request'"'"'s "link" is not a text.' "$work/err.txt" ||
  fail "standard error: $(cat "$work/err.txt")"
[ ! -s "$work/answer.txt" ] || fail "a broken request was answered: $(cat "$work/answer.txt")"

# No display: status 1, said in one line, no answer.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app/tolvane-choose" \
  <"$work/request.json" >"$work/answer.txt" 2>"$work/err.txt"
status=$?
set -e
[ "$status" = 1 ] || fail "without a display it ended with status $status"
grep -q "^tolvane-choose: no display is available" "$work/err.txt" || fail "unclear message"
[ ! -s "$work/answer.txt" ] || fail "answered without a display"

# Polls a condition every 0.05 s for up to $1 seconds, while the chooser runs.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    kill -0 "$chooser_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
window=""
find_window() {
  # A window that goes away while xdotool walks the tree fails that one search only.
  window=$(xdotool search --name 'Open link$' 2>/dev/null | head -n 1) || true
  [ -n "$window" ]
}
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }

# One round: start it with a launch id, check its window, press keys, read the answer.
#   ask KEYS... EXPECTED_ANSWER
ask() {
  local expected="${*: -1}" keys=("${@:1:$#-1}")
  local id="tolvane-smoke-$$-${RANDOM}_TIME0"
  (exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_ACTIVATION_TOKEN DISPLAY="$display" \
     DESKTOP_STARTUP_ID="$id" "$app/tolvane-choose" <"$work/request.json" >"$work/answer.txt" \
     2>"$work/err.txt") &
  chooser_pid=$!
  wait_for 60 find_window || fail "no window titled \"Tolvane — Open link\" appeared"
  [ "$(xprop -id "$window" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p')" = "$chooser_pid" ] ||
    fail "the window belongs to another process"
  [ "$(xdotool getwindowname "$window")" = "Tolvane — Open link" ] ||
    fail "the window is titled $(xdotool getwindowname "$window")"
  wait_for 30 focused || fail "the window does not have the keyboard focus"
  [ "$(xprop -id "$window" _NET_STARTUP_ID)" = "_NET_STARTUP_ID(UTF8_STRING) = \"$id\"" ] ||
    fail "the window does not name its launch: $(xprop -id "$window" _NET_STARTUP_ID)"
  # Sent to the focused window, as a user's keys are.
  xdotool key --delay 50 "${keys[@]}"
  local status=0
  wait "$chooser_pid" || status=$?
  chooser_pid=""
  [ "$status" = 0 ] || fail "the chooser ended with status $status after ${keys[*]}"
  [ "$(cat "$work/answer.txt")" = "$expected" ] ||
    fail "after ${keys[*]} it answered: $(cat "$work/answer.txt")"
  # Gone before the next round looks for a window of that name.
  window=""
  local deadline=$((SECONDS + 30))
  while find_window; do
    ((SECONDS < deadline)) || fail "the window stayed after the answer"
    sleep 0.05
  done
}

ask 2 '{"choice":1,"remember":null}'
ask alt+d Return '{"choice":"your_browser","remember":1}'
# A digit after letters is part of the name typed, not a shortcut.
ask s h 2 BackSpace alt+r Return '{"choice":1,"remember":0}'
ask Escape '{"choice":null,"remember":null}'

# On a Wayland compositor with no X display: a native toplevel with its title, the menu
# entry's app id and a drawn buffer. weston's headless backend has no seat and no activation
# protocol, so neither the focus nor the token can be seen here.
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
socket="tolvane-choose-$$"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
  weston --backend=headless-backend.so --use-pixman --width=1400 --height=1000 \
  --socket="$socket" --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null; cleanup' EXIT
deadline=$((SECONDS + 60))
until [ -S "$runtime/$socket" ]; do
  ((SECONDS < deadline)) && kill -0 "$weston_pid" 2>/dev/null || fail "weston did not start"
  sleep 0.1
done
(exec env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" \
   WAYLAND_DEBUG=client XDG_ACTIVATION_TOKEN=token-of-the-caller "$app/tolvane-choose" \
   <"$work/request.json" >"$work/answer.txt" 2>"$work/trace.txt") &
chooser_pid=$!
trace="$work/trace.txt"
wait_for 60 grep -qF 'set_title("Tolvane — Open link")' "$trace" || fail "no Wayland toplevel"
grep -qF 'set_app_id("tolvane")' "$trace" || fail "the window's app id is not tolvane"
wait_for 60 grep -q 'wl_surface[@#][0-9]*\.attach(wl_buffer[@#]' "$trace" || fail "nothing drawn"
grep -q 'xcb\|could not connect to display' "$trace" && fail "Qt tried X"
kill -0 "$chooser_pid" 2>/dev/null || fail "the window did not stay open"
echo "choose smoke: ok"
