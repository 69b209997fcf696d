#!/usr/bin/env bash
# Takes docs/screenshot.png: the real window under Xvfb, filled with sample data; and
# docs/chooser.png, the chooser tolvane-open asks with for a link no rule knows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF -DTOLVANE_TOOLS=ON >/dev/null
# The module that names the browser Tolvane replaced, as the window shows it.
cmake --build build --target tolvane_screenshot tolvane-desktop-entry
# Each shot gets its own server from the shared runner; the tool keeps the window up for
# 4 seconds, time enough for it to be painted before the shot.
shoot() {
  scripts/with_xvfb.sh --size 1280x860x24 bash -c '
    build/tolvane_screenshot 4 $2 &
    tool=$!
    sleep 2.5
    import -window root "$1"
    wait $tool' shoot "$1" "${2:-}"
}
shoot docs/screenshot.png
shoot docs/screenshot-dropdown.png --dropdown
echo "wrote docs/screenshot.png and docs/screenshot-dropdown.png"

# The same window at twice the scale, as on a HiDPI screen: docs/screenshot-2x.png.
scripts/with_xvfb.sh --size 2560x1720x24 bash -c '
  QT_SCALE_FACTOR=2 build/tolvane_screenshot 4 &
  tool=$!
  sleep 2.5
  import -window root docs/screenshot-2x.png
  wait $tool'
echo "wrote docs/screenshot-2x.png"

# The chooser's window alone (no window manager draws a frame around it).
scripts/with_xvfb.sh --size 1280x860x24 bash -c '
  build/tolvane_screenshot 4 --chooser >"$1.id" &
  tool=$!
  sleep 2.5
  import -window "$(head -n 1 "$1.id")" "$1"
  rm -f "$1.id"
  wait $tool' shoot docs/chooser.png
echo "wrote docs/chooser.png"
