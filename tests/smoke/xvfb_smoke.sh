#!/usr/bin/env bash
# Starts the real executable under Xvfb through a symbolic link placed in another folder,
# with the logging switch saved on, and checks where it keeps its data and what it logs.
# Run it through scripts/with_xvfb.sh, which provides the display in DISPLAY.
set -euo pipefail
exe="$1"
work=$(mktemp -d /tmp/tolvane-smoke-XXXXXX)
display="${DISPLAY:?run this under scripts/with_xvfb.sh}"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/real/profiles" "$work/elsewhere"
cp "$exe" "$work/real/tolvane"
ln -s "$work/real/tolvane" "$work/elsewhere/tolvane"
printf '{\n  "logging_enabled": true\n}\n' > "$work/real/profiles/tolvane_state.json"

# Without any display the program must refuse in one sentence, not abort.
set +e
no_display=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/elsewhere/tolvane" 2>&1)
status=$?
set -e
[ "$status" -ne 0 ] || fail "started without a display"
[ "$status" -lt 128 ] || fail "crashed without a display (status $status)"
echo "$no_display" | grep -q "cannot open its window" || fail "unclear message: $no_display"
rm -rf "$work/real/logs"

(cd "$work" && env -u QT_QPA_PLATFORM DISPLAY="$display" "$work/elsewhere/tolvane" >"$work/out.txt" 2>&1) &
app_pid=$!

log=""
for _ in $(seq 100); do
  log=$(ls "$work"/real/logs/tolvane_*.log 2>/dev/null | head -n 1 || true)
  if [ -n "$log" ] && [ "$(wc -l < "$log")" -ge 2 ]; then break; fi
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/out.txt" >&2; fail "the program ended early"; }
  sleep 0.1
done
[ -n "$log" ] || fail "no session log beside the real executable"
[ ! -e "$work/elsewhere/logs" ] || fail "logs were written beside the link"
[ ! -e "$work/elsewhere/profiles" ] || fail "documents were written beside the link"

name=$(basename "$log")
[[ "$name" =~ ^tolvane_[0-9]{8}_[0-9]{6}\.log$ ]] || fail "odd log name $name"
line1=$(sed -n 1p "$log")
line2=$(sed -n 2p "$log")
[[ "$line1" =~ ^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\]\ System\ logging\ restored:\ $name$ ]] \
  || fail "first line: $line1"
[[ "$line2" =~ \]\ Tolvane\ initialized\ on\ Linux\  ]] || fail "second line: $line2"
kill -0 "$app_pid" 2>/dev/null || fail "the window did not stay open"
echo "smoke: ok ($name)"
