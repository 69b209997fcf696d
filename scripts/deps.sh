#!/usr/bin/env bash
# Installs the Debian packages a given task needs, and only those that are missing.
# Usage: scripts/deps.sh run|test|bench|fuzz|real ...
set -euo pipefail

run_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev nlohmann-json3-dev fonts-dejavu-core fonts-noto-mono)
test_pkgs=("${run_pkgs[@]}" libgtest-dev xvfb xauth x11-utils)
bench_pkgs=("${test_pkgs[@]}" python3 imagemagick libxcb1-dev)
fuzz_pkgs=(clang libclang-rt-14-dev nlohmann-json3-dev cmake ninja-build)
# The real-browser suite: the browsers, xdotool to find their windows, import for screenshots.
real_pkgs=("${test_pkgs[@]}" chromium firefox-esr xdotool imagemagick)

wanted=()
for task in "$@"; do
  case "$task" in
    run) wanted+=("${run_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    bench) wanted+=("${bench_pkgs[@]}") ;;
    fuzz) wanted+=("${fuzz_pkgs[@]}") ;;
    real) wanted+=("${real_pkgs[@]}") ;;
    *) echo "deps.sh: unknown task '$task'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Deduplicate while keeping order.
readarray -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
