#!/usr/bin/env bash
# Adds Tolvane to your application menu, pointing at the folder that holds this script:
# writes tolvane.desktop into ${XDG_DATA_HOME:-~/.local/share}/applications, and nothing
# else. Run it again after moving the folder; --remove takes the entry out again.
set -euo pipefail
folder="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"
menu_dir="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$menu_dir/tolvane.desktop"

if [ "${1:-}" = "--remove" ]; then
  rm -f "$entry"
  echo "Removed $entry"
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: add-to-menu.sh [--remove]" >&2; exit 2; }
[ -x "$folder/tolvane" ] || { echo "add-to-menu.sh: no tolvane executable in $folder" >&2; exit 1; }

# String values escape the backslash; Exec also quotes its argument and escapes what a
# quoted argument may not hold as such, and doubles a percent sign.
string_value() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
exec_value() {
  local quoted
  quoted=$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')
  string_value "\"$quoted\""
}

mkdir -p "$menu_dir"
tmp="$(mktemp "$menu_dir/.tolvane.desktop.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
sed -e '/^#/d' \
    -e "s|^Exec=.*|Exec=$(exec_value "$folder/tolvane" | sed 's/[|&\\]/\\&/g')|" \
    -e "s|^TryExec=.*|TryExec=$(string_value "$folder/tolvane" | sed 's/[|&\\]/\\&/g')|" \
    -e "s|^Icon=.*|Icon=$(string_value "$folder/tolvane.svg" | sed 's/[|&\\]/\\&/g')|" \
    "$folder/tolvane.desktop" >"$tmp"
chmod 644 "$tmp"
mv "$tmp" "$entry"
trap - EXIT
echo "Added Tolvane to the application menu: $entry"
