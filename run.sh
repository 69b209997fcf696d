#!/usr/bin/env bash
# Sets up, builds and starts Tolvane from its portable application folder.
# The folder (default dist/Tolvane) keeps its profiles/ and logs/ across rebuilds.
#   ./run.sh [--menu-entry] [--default-browser] [FOLDER]
#   ./run.sh --restore-default-browser [FOLDER]
# --menu-entry also adds Tolvane to your application menu, pointing at that folder.
# --default-browser also makes that folder's tolvane-open the handler of your http and https
# links, so the rules pick the identity of every link you click; --restore-default-browser
# puts back the handler it replaced, and only that: it builds and starts nothing.
set -euo pipefail
cd "$(dirname "$0")"
options=()
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --menu-entry | --default-browser | --restore-default-browser) options+=("$1") ;;
    *) echo "usage: ./run.sh [--menu-entry] [--default-browser | --restore-default-browser] [FOLDER]" >&2
       exit 2 ;;
  esac
  shift
done
app_dir="${1:-dist/Tolvane}"

if [[ " ${options[*]} " == *" --restore-default-browser "* ]]; then
  [ ${#options[@]} -eq 1 ] || { echo "run.sh: --restore-default-browser goes alone" >&2; exit 2; }
  [ -x "$app_dir/add-to-menu.sh" ] || { echo "run.sh: no Tolvane is installed in $app_dir" >&2; exit 1; }
  exec "$app_dir/add-to-menu.sh" --restore-default-browser
fi

# xdg-utils too: the window's switch "Tolvane opens links from other applications" asks the
# desktop through it, as --default-browser does.
scripts/deps.sh run links
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF >/dev/null
cmake --build build
# Installing copies the executables, the icon, the desktop entry and add-to-menu.sh: a
# user's library beside them is never touched.
cmake --install build --prefix "$app_dir" >/dev/null
for option in "${options[@]}"; do
  if [ "$option" = --menu-entry ]; then
    "$app_dir/add-to-menu.sh"
  else
    "$app_dir/add-to-menu.sh" "$option"
  fi
done
exec "$app_dir/tolvane"
