#!/usr/bin/env bash
# Sets up, builds and starts Tolvane from its portable application folder.
# The folder (default dist/Tolvane) keeps its profiles/ and logs/ across rebuilds.
#   ./run.sh [--menu-entry] [FOLDER]
# --menu-entry also adds Tolvane to your application menu, pointing at that folder.
set -euo pipefail
cd "$(dirname "$0")"
menu_entry=0
if [ "${1:-}" = "--menu-entry" ]; then menu_entry=1; shift; fi
app_dir="${1:-dist/Tolvane}"

scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF >/dev/null
cmake --build build
# Installing copies the executable, its icon, its desktop entry and add-to-menu.sh: a
# user's library beside them is never touched.
cmake --install build --prefix "$app_dir" >/dev/null
[ "$menu_entry" = 0 ] || "$app_dir/add-to-menu.sh"
exec "$app_dir/tolvane"
