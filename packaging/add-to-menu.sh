#!/usr/bin/env bash
# Adds Tolvane to your application menu, pointing at the folder that holds this script:
# writes tolvane.desktop into ${XDG_DATA_HOME:-~/.local/share}/applications, and nothing
# else. Run it again after moving the folder; --remove takes the entry out again.
#   add-to-menu.sh [--remove | --default-browser | --restore-default-browser]
# --default-browser makes this folder's tolvane-open the handler of your http and https
# links: the entry tolvane-open.desktop in the same applications folder, a link to
# tolvane-open in ${XDG_DATA_HOME}/tolvane, and the desktop's default set with xdg-settings
# and xdg-mime; the handler it replaced is noted in this folder, in replaced-browser.txt.
# --restore-default-browser puts that handler back and takes Tolvane's entry out.
set -euo pipefail
folder="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
menu_dir="$data_home/applications"
entry="$menu_dir/tolvane.desktop"

# String values escape the backslash; Exec also quotes its argument and escapes what a
# quoted argument may not hold as such, and doubles a percent sign.
string_value() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
exec_value() {
  local quoted
  quoted=$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')
  string_value "\"$quoted\""
}
# Writes a file whole: aside, then renamed into place.
write_file() {  # PATH, content on standard input
  local tmp
  tmp="$(mktemp "$(dirname "$1")/.$(basename "$1").XXXXXX")"
  if ! { cat >"$tmp" && chmod 644 "$tmp" && mv "$tmp" "$1"; }; then
    rm -f "$tmp"
    return 1
  fi
}

# --- the web-link handler ---------------------------------------------------------------------
handler=tolvane-open.desktop
handler_entry="$menu_dir/$handler"
# Exec names this link, not the folder: Debian's xdg-open (xdg-utils 1.1.3) outside a desktop
# it knows splits Exec at white space and runs no quoted program (xdg-settings and xdg-mime
# skip such an entry too), so the path Exec names must need no quoting, while the folder's own
# path may hold anything. tolvane-open resolves the link to find its folder.
link="$data_home/tolvane/tolvane-open"
memory="$folder/replaced-browser.txt"
mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
# What xdg-settings hands to a new default browser besides web links; tolvane-open refuses
# files and other schemes, so these stay with whatever opened them before.
not_ours=(text/html x-scheme-handler/about x-scheme-handler/unknown)

fail() { echo "add-to-menu.sh: $*" >&2; exit 1; }
plain_path() { [[ "$1" =~ ^[A-Za-z0-9/._+,:@=-]+$ ]]; }

# The value of TYPE in the user's [Default Applications], empty when there is none.
default_of() {
  [ -f "$mimeapps" ] || return 0
  awk -v key="$1=" '/^\[/ { section = $0 }
    section == "[Default Applications]" && index($0, key) == 1 { print substr($0, length(key) + 1); exit }' \
    "$mimeapps"
}
# Puts TYPE's line back to VALUE as it was, or takes it out when VALUE is empty.
put_default() {
  [ -f "$mimeapps" ] || [ -n "$2" ] || return 0
  mkdir -p "$(dirname "$mimeapps")" && touch "$mimeapps"
  awk -v key="$1=" -v value="$2" '
    function add() { if (value != "" && !done) print key value; done = 1 }
    /^\[/ { if (section == "[Default Applications]") add(); section = $0 }
    section == "[Default Applications]" && index($0, key) == 1 { add(); next }
    { print }
    END { if (!done && value != "") { if (section != "[Default Applications]") print "[Default Applications]"; add() } }' \
    "$mimeapps" | write_file "$mimeapps"
}
# The entry; MIME_TYPES beyond http and https only while xdg-settings runs, which would
# otherwise write them into the entry itself and wait four seconds after each.
write_handler_entry() {  # EXEC_PATH [MORE_MIME_TYPES]
  local exec_path="$1" tryexec
  tryexec=$(string_value "$1")
  # A path that needs no quoting stays bare, which every opener runs.
  plain_path "$1" || exec_path=$(exec_value "$1")
  write_file "$handler_entry" <<EOF
[Desktop Entry]
Type=Application
Name=Tolvane
Comment=Opens web links under the identity Tolvane's rules pick
Exec=$exec_path %u
TryExec=$tryexec
Icon=$(string_value "$folder/tolvane.svg")
NoDisplay=true
Terminal=false
MimeType=${2:-}x-scheme-handler/http;x-scheme-handler/https;
EOF
}

default_browser() {
  [ -x "$folder/tolvane-open" ] || fail "no tolvane-open executable in $folder"
  if ! command -v xdg-settings >/dev/null || ! command -v xdg-mime >/dev/null; then
    fail "xdg-settings and xdg-mime are missing: install xdg-utils, then run this again"
  fi
  mkdir -p "$menu_dir" "$(dirname "$link")"
  # A second run keeps what the first one replaced.
  if [ ! -f "$memory" ]; then
    local browser http https
    browser=$(xdg-settings get default-web-browser 2>/dev/null || true)
    http=$(default_of x-scheme-handler/http)
    https=$(default_of x-scheme-handler/https)
    [ "$browser" != "$handler" ] || browser=""
    [ "$http" != "$handler" ] || http=""
    [ "$https" != "$handler" ] || https=""
    printf '%s\n' "# What add-to-menu.sh --default-browser replaced; --restore-default-browser puts it back." \
      "default-web-browser=$browser" "x-scheme-handler/http=$http" "x-scheme-handler/https=$https" |
      write_file "$memory"
  fi
  ln -sfn "$folder/tolvane-open" "$link.new" && mv -T "$link.new" "$link"
  write_handler_entry "$link" "text/html;x-scheme-handler/about;x-scheme-handler/unknown;"
  local type i kept=()
  for type in "${not_ours[@]}"; do kept+=("$(default_of "$type")"); done
  # xdg-settings cannot find a program whose path needs quoting; the note below tells.
  if ! xdg-settings set default-web-browser "$handler" && plain_path "$link"; then
    echo "add-to-menu.sh: xdg-settings could not make Tolvane the desktop's web browser; xdg-open and gio still send links to it" >&2
  fi
  xdg-mime default "$handler" x-scheme-handler/http x-scheme-handler/https
  for i in "${!not_ours[@]}"; do put_default "${not_ours[$i]}" "${kept[$i]}"; done
  write_handler_entry "$link"
  [ "$(default_of x-scheme-handler/https)" = "$handler" ] ||
    fail "xdg-mime did not make $handler the handler of https links"
  echo "Tolvane opens your http and https links now: $handler_entry"
  plain_path "$link" || echo "add-to-menu.sh: note: the path $link holds a space or another character" \
    "that needs quoting: gio, GNOME and KDE open links through it, but xdg-open outside a desktop" \
    "it knows (no XDG_CURRENT_DESKTOP) cannot, and gives links to another browser" >&2
}

restore_default_browser() {
  if [ -L "$link" ] && [ "$(readlink "$link")" != "$folder/tolvane-open" ]; then
    fail "Tolvane's links go to $(readlink "$link") now; run the add-to-menu.sh beside it"
  fi
  local browser="" http="" https="" type i kept=() ours=()
  if [ -f "$memory" ]; then
    browser=$(sed -n 's/^default-web-browser=//p' "$memory")
    http=$(sed -n 's|^x-scheme-handler/http=||p' "$memory")
    https=$(sed -n 's|^x-scheme-handler/https=||p' "$memory")
  fi
  for type in "${not_ours[@]}"; do kept+=("$(default_of "$type")"); done
  # Only what still names Tolvane goes back: a browser chosen since then stays.
  for type in http https; do
    if [ "$(default_of "x-scheme-handler/$type")" = "$handler" ]; then ours+=("$type"); fi
  done
  if [ -n "$browser" ] && [ "$(xdg-settings get default-web-browser 2>/dev/null)" = "$handler" ]; then
    xdg-settings set default-web-browser "$browser" ||
      echo "add-to-menu.sh: xdg-settings could not make $browser the web browser again" >&2
  fi
  for type in "${ours[@]}"; do
    if [ "$type" = http ]; then put_default x-scheme-handler/http "$http"; else put_default x-scheme-handler/https "$https"; fi
  done
  for i in "${!not_ours[@]}"; do put_default "${not_ours[$i]}" "${kept[$i]}"; done
  # A list that holds nothing any more goes, as it was before the first --default-browser.
  if [ -f "$mimeapps" ] && ! grep -qv -e '^[[:space:]]*$' -e '^\[Default Applications\]$' "$mimeapps"; then
    rm -f "$mimeapps"
  fi
  rm -f "$handler_entry" "$link" "$memory" "$data_home/xfce4/helpers/$handler"
  rmdir "$(dirname "$link")" 2>/dev/null || true
  [ -n "$browser" ] || browser="the one your desktop picks"
  echo "Tolvane no longer opens your links; the web browser is $browser again"
}

case "${1:-}" in
  --remove)
    rm -f "$entry"
    echo "Removed $entry"
    exit 0
    ;;
  --default-browser) default_browser; exit 0 ;;
  --restore-default-browser) restore_default_browser; exit 0 ;;
esac
[ $# -eq 0 ] || { echo "usage: add-to-menu.sh [--remove | --default-browser | --restore-default-browser]" >&2; exit 2; }
[ -x "$folder/tolvane" ] || { echo "add-to-menu.sh: no tolvane executable in $folder" >&2; exit 1; }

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
