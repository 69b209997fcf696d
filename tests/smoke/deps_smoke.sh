#!/usr/bin/env bash
# scripts/deps.sh as a user who is not root, on systems without apt or sudo: with every
# tool and library present it installs nothing and succeeds; with something missing it
# says what in one sentence and fails. With apt and sudo it installs exactly what is
# missing, the compiler-rt package named after the clang at hand.
#   deps_smoke.sh SOURCE_DIR
set -euo pipefail
src="$1"
work=$(mktemp -d /tmp/tolvane-deps-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A PATH with every command of this system (one folder of links) and stubs: `id -u`
# answers 1000; apt-get, sudo, dpkg-query, apt-cache and clang exist only when a scenario
# adds them. hide/unhide take a command away for one scenario.
path="$work/bin"
mkdir -p "$path"
for d in /usr/local/bin /usr/bin /bin /usr/local/sbin /usr/sbin /sbin; do
  # One ln for the whole folder; names already linked from an earlier folder stay.
  [ -d "$d" ] && ln -s "$d"/* "$path"/ 2>/dev/null || true
done
rm -f "$path"/{apt-get,apt,apt-cache,sudo,dpkg-query,dpkg,id,clang,clang++}
printf '#!/bin/sh\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id "$@"\n' >"$path/id"
chmod +x "$path/id"
hide() { mv "$path/$1" "$work/hidden-$1"; }
unhide() { mv "$work/hidden-$1" "$path/$1"; }
stub() {  # stub DIR NAME BODY
  printf '#!/bin/sh\n%s\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}
run_deps() {  # run_deps PATH TASK...: leaves stdout, stderr and the status in $work
  local path="$1"; shift
  set +e
  env PATH="$path" bash "$src/scripts/deps.sh" "$@" >"$work/stdout" 2>"$work/stderr"
  echo $? >"$work/status"
  set -e
}
status() { cat "$work/status"; }
no_command_not_found() {
  ! grep -q 'command not found' "$work/stderr" || fail "$1: $(cat "$work/stderr")"
}

# 1. Everything present, no dpkg at all (another distribution): silent success.
p="$path"
run_deps "$p" run test
[ "$(status)" = 0 ] || fail "everything present: status $(status): $(cat "$work/stderr")"
[ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] || fail "everything present, yet: $(cat "$work/stdout" "$work/stderr")"

# 2. Everything the build needs, but dpkg knows none of it (built from source, say), and
#    neither apt nor sudo: it still succeeds, and says what it would have installed.
stub "$p" dpkg-query 'exit 1'
run_deps "$p" run
[ "$(status)" = 0 ] || fail "present beside dpkg: status $(status): $(cat "$work/stderr")"
[ "$(wc -l <"$work/stderr")" -le 1 ] || fail "more than one line: $(cat "$work/stderr")"
rm "$p/dpkg-query"

# 3. Something missing and nothing to install it with: one sentence naming it, status 1.
#    (rows: what is taken away, the word the sentence must hold)
while read -r what word; do
  case "$what" in
    CXX) export CXX=/nonexistent/c++ ;;
    *) hide "$what" ;;
  esac
  run_deps "$p" test
  case "$what" in
    CXX) unset CXX ;;
    *) unhide "$what" ;;
  esac
  [ "$(status)" = 1 ] || fail "without $what: status $(status)"
  [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "without $what, not one line: $(cat "$work/stderr")"
  grep -q "$word" "$work/stderr" || fail "without $what, no mention of $word: $(cat "$work/stderr")"
  no_command_not_found "without $what"
done <<'ROWS'
ninja ninja
cmake cmake
Xvfb Xvfb
weston weston
CXX compiler
ROWS

# 4. apt and sudo at hand, dpkg reporting every package missing: installs through sudo,
#    with the compiler-rt package of the clang that is there, or else of the one apt offers.
stub "$p" dpkg-query 'exit 1'
stub "$p" sudo "echo \"\$*\" >>'$work/sudo.log'"
stub "$p" apt-get 'exit 0'
stub "$p" apt-cache 'printf "clang\n  Depends: clang-19\n"'
run_deps "$p" fuzz
[ "$(status)" = 0 ] || fail "with apt: status $(status): $(cat "$work/stderr")"
grep -qx 'apt-get update -qq' "$work/sudo.log" || fail "no apt-get update: $(cat "$work/sudo.log")"
install=$(grep '^apt-get install' "$work/sudo.log") || fail "no install: $(cat "$work/sudo.log")"
for pkg in clang libclang-rt-19-dev nlohmann-json3-dev libicu-dev cmake ninja-build; do
  [[ " $install " == *" $pkg "* ]] || fail "install without $pkg: $install"
done
[[ "$install" != *-14-* && "$install" != *-N-* ]] || fail "pinned or unresolved: $install"
rm "$work/sudo.log"
stub "$p" clang '[ "$1" = -dumpversion ] && echo 17.0.6'
run_deps "$p" fuzz
grep -q '^apt-get install .* libclang-rt-17-dev' "$work/sudo.log" ||
  fail "installed clang 17 wants libclang-rt-17-dev: $(cat "$work/sudo.log")"
echo "deps smoke: ok"
