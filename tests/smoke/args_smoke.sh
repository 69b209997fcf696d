#!/usr/bin/env bash
# The program takes no arguments and ignores any it is given: none may reach Qt. Starts the
# real executable on the X display in DISPLAY (run it under scripts/with_xvfb.sh) once
# plainly and once with Qt's own options, and compares the two windows pixel for pixel.
#   args_smoke.sh TOLVANE
set -euo pipefail
exe="$1"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: needs DISPLAY (run under with_xvfb.sh)" >&2; exit 1; }
work=$(mktemp -d /tmp/tolvane-args-XXXXXX)
app_pid=""
cleanup() {
  # Their own exit statuses (143 after SIGTERM) are not the test's.
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -s "$work/out.txt" ] && tail -n 20 "$work/out.txt" >&2; exit 1; }

mkdir -p "$work/app"
cp "$exe" "$work/app/tolvane"
title="Tolvane v${TOLVANE_VERSION:?the project version}"

# How many bytes two dumps of the screen differ in. cmp says 1 whenever they differ at all,
# which must not end the script (set -e, pipefail); a dump that is missing must.
differing_bytes() {
  [ -s "$1" ] && [ -s "$2" ] || fail "no screen dump to compare: $1 $2"
  { cmp -l "$1" "$2" 2>/dev/null || true; } | wc -l
}

# Starts the program with the given arguments and leaves a settled dump of the screen in
# $work/$name.xwd: taken again every 0.2 s until two in a row agree (the caret may blink).
run_and_shoot() {
  local name="$1"; shift
  (cd "$work" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$work/app/tolvane" "$@" \
    >"$work/out.txt" 2>&1) &
  app_pid=$!
  local deadline=$((SECONDS + 60)) mapped=0 settled=0
  while ((SECONDS < deadline)); do
    kill -0 "$app_pid" 2>/dev/null || fail "$name: the program ended (arguments: $*)"
    xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable' && { mapped=1; break; }
    sleep 0.1
  done
  ((mapped)) || fail "$name: no window titled \"$title\" (arguments: $*)"
  xwininfo -name "$title" >"$work/$name.info"
  xwd -root -silent >"$work/$name.prev.xwd"
  deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    sleep 0.2
    xwd -root -silent >"$work/$name.xwd"
    [ "$(differing_bytes "$work/$name.prev.xwd" "$work/$name.xwd")" -lt 2000 ] && { settled=1; break; }
    mv "$work/$name.xwd" "$work/$name.prev.xwd"
  done
  ((settled)) || fail "$name: the screen never settled"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

run_and_shoot plain
# Qt's own options (mirrored layout, another style, size, title, platform, style sheet),
# and some that nothing knows.
run_and_shoot with_arguments -reverse -style windows -geometry 300x200+40+40 -title Wrong \
  -qwindowtitle Wrong -stylesheet /nonexistent -platform offscreen --help -- extra "a b"

for name in plain with_arguments; do
  grep -q 'Width: 1280' "$work/$name.info" && grep -q 'Height: 860' "$work/$name.info" ||
    fail "$name: the window is not 1280x860: $(grep -E 'Width|Height' "$work/$name.info" | tr -s ' \n' ' ')"
done
size=$(stat -c %s "$work/plain.xwd")
diff=$(differing_bytes "$work/plain.xwd" "$work/with_arguments.xwd")
# A blinking caret changes a few hundred bytes; a mirrored or restyled window, most of them.
[ "$diff" -lt $((size / 200)) ] || fail "the window looks different with arguments ($diff of $size bytes)"
echo "args smoke: ok ($diff of $size bytes differ)"
