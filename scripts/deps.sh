#!/usr/bin/env bash
# Installs the Debian packages a given task needs, and only those that are missing.
# Usage: scripts/deps.sh run|links|test|bench|fuzz|real ...
# When the tools and libraries the build needs are already there (installed by any means,
# on any distribution), it installs nothing and needs neither apt nor root. When something
# is missing and it cannot install, it says what to install in one sentence and exits 1.
set -euo pipefail

# "a|b": the first of these that apt knows (Qt's SVG plugins, for the icon, have a package of
# their own since Debian 13).
# libicu-dev: the headers of ICU's international host names (the library comes with Qt).
# libglib2.0-dev: GIO, which starts the browser a user had before for the links no rule claims.
# libpsl-dev, publicsuffix: the headers of libpsl and the system's Public Suffix List, which
# give the chooser "the whole domain" of a link's host (the library comes with libpsl5).
# libxcb1-dev: the headers of the X calls the chooser makes through the libxcb Qt loads.
run_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev "qt6-svg-plugins|libqt6svg6" qt6-wayland
  nlohmann-json3-dev libicu-dev libglib2.0-dev libpsl-dev publicsuffix libxcb1-dev
  fonts-dejavu-core fonts-noto-mono)
# What makes Tolvane the handler of web links (the window's links switch, ./run.sh
# --default-browser) and tells whether it is: xdg-settings, xdg-mime.
links_pkgs=(xdg-utils)
# locales: the timing test reads its number under a German locale, generated below.
test_pkgs=("${run_pkgs[@]}" libgtest-dev xvfb xauth x11-utils x11-apps weston desktop-file-utils
  locales "${links_pkgs[@]}")
bench_pkgs=("${test_pkgs[@]}" python3 imagemagick libxcb1-dev)
# The compiler-rt package carries clang's major version in its name; it is chosen when
# installing, to match the clang of the system at hand.
fuzz_pkgs=(clang libclang-rt-N-dev nlohmann-json3-dev libicu-dev libpsl-dev publicsuffix cmake ninja-build)
# The real-browser suite: the browsers (chromium-sandbox lets chromium run as an ordinary user
# where user namespaces are off), xdotool to find their windows, import for screenshots, and
# the openers a clicked link goes through: xdg-open and GLib's gio, and a session bus
# (dbus-run-session), through which Firefox hands a link to its running instance.
real_pkgs=("${test_pkgs[@]}" chromium chromium-sandbox firefox-esr xdotool imagemagick
  "${links_pkgs[@]}" libglib2.0-bin dbus-daemon)

wanted=()
probe_tasks=()
for task in "$@"; do
  case "$task" in
    run) wanted+=("${run_pkgs[@]}") ;;
    links) wanted+=("${links_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    bench) wanted+=("${bench_pkgs[@]}") ;;
    fuzz) wanted+=("${fuzz_pkgs[@]}") ;;
    real) wanted+=("${real_pkgs[@]}") ;;
    *) echo "deps.sh: unknown task '$task'" >&2; exit 2 ;;
  esac
  probe_tasks+=("$task")
done

# The major version of the clang that is installed, or else of the one apt would install.
clang_major() {
  local version=""
  if command -v clang >/dev/null 2>&1; then
    version=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
  elif command -v apt-cache >/dev/null 2>&1; then
    version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  printf '%s' "$version"
}

# Whether apt has heard of a package (its lists may still be empty on a fresh system).
apt_knows() {
  command -v apt-cache >/dev/null 2>&1 && [ -n "$(apt-cache show --no-all-versions "$1" 2>/dev/null)" ]
}

# Replaces the version placeholder and picks among alternatives; a name that cannot be
# resolved yet stays as it is.
resolve_names() {
  local pkg major="" alternative
  for pkg in "$@"; do
    if [ "$pkg" = libclang-rt-N-dev ]; then
      [ -n "$major" ] || major=$(clang_major)
      [ -n "$major" ] && pkg="libclang-rt-$major-dev"
    elif [[ "$pkg" == *"|"* ]]; then
      for alternative in ${pkg//|/ }; do
        if apt_knows "$alternative"; then pkg="$alternative"; break; fi
      done
    fi
    printf '%s\n' "$pkg"
  done | awk '!seen[$0]++'
}

# What the build itself looks for, found the way it finds it: commands on PATH and a
# CMake project with the same find_package calls. Prints one name per missing thing.
probe_missing() {
  local need_test=0 need_bench=0 need_fuzz=0 need_real=0 need_links=0 task
  for task in "${probe_tasks[@]}"; do
    case "$task" in
      links) need_links=1 ;;
      test) need_test=1; need_links=1 ;;
      bench) need_test=1; need_bench=1 ;;
      fuzz) need_fuzz=1 ;;
      real) need_test=1; need_real=1; need_links=1 ;;
    esac
  done
  local cmd
  for cmd in cmake ninja; do command -v "$cmd" >/dev/null 2>&1 || echo "$cmd"; done
  if [ "$need_test" = 1 ]; then
    command -v Xvfb >/dev/null 2>&1 || echo "Xvfb"
    command -v weston >/dev/null 2>&1 || echo "weston"
  fi
  if [ "$need_links" = 1 ]; then
    for cmd in xdg-settings xdg-mime xdg-open; do command -v "$cmd" >/dev/null 2>&1 || echo "$cmd"; done
  fi
  if [ "$need_real" = 1 ]; then
    command -v gio >/dev/null 2>&1 || echo "gio"
    command -v chromium >/dev/null 2>&1 || echo "chromium"
    command -v firefox >/dev/null 2>&1 || command -v firefox-esr >/dev/null 2>&1 || echo "firefox"
    command -v xdotool >/dev/null 2>&1 || echo "xdotool"
    command -v import >/dev/null 2>&1 || echo "ImageMagick"
    command -v dbus-run-session >/dev/null 2>&1 || echo "dbus-run-session"
  fi
  if [ "$need_bench" = 1 ]; then
    command -v python3 >/dev/null 2>&1 || echo "python3"
    command -v import >/dev/null 2>&1 || echo "ImageMagick"
  fi
  command -v cmake >/dev/null 2>&1 && command -v ninja >/dev/null 2>&1 || return 0
  local dir
  dir=$(mktemp -d)
  local qt_components="Widgets"
  [ "$need_test" = 1 ] && qt_components="Widgets Test"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(tolvane_probe LANGUAGES CXX)'
    echo 'find_package(nlohmann_json 3.10 QUIET)'
    echo 'if(NOT nlohmann_json_FOUND)'
    echo '  message(STATUS "tolvane-missing: nlohmann-json 3.10 or newer")'
    echo 'endif()'
    echo 'find_package(ICU 60 QUIET COMPONENTS uc)'
    echo 'if(NOT ICU_FOUND)'
    echo '  message(STATUS "tolvane-missing: ICU 60 or newer (its development files)")'
    echo 'endif()'
    if [ "$need_fuzz" = 0 ] || [ ${#probe_tasks[@]} -gt 1 ]; then
      echo 'find_package(PkgConfig QUIET)'
      echo 'if(PkgConfig_FOUND)'
      echo '  pkg_check_modules(GIO QUIET gio-unix-2.0)'
      echo 'endif()'
      echo 'if(NOT GIO_FOUND)'
      echo '  message(STATUS "tolvane-missing: GIO (gio-unix-2.0, with pkg-config)")'
      echo 'endif()'
      echo 'if(PkgConfig_FOUND)'
      echo '  pkg_check_modules(PSL QUIET libpsl)'
      echo 'endif()'
      echo 'if(NOT PSL_FOUND)'
      echo '  message(STATUS "tolvane-missing: libpsl (its development files, with pkg-config)")'
      echo 'endif()'
      echo 'find_path(XCB_HEADER xcb/xcb.h)'
      echo 'if(NOT XCB_HEADER)'
      echo '  message(STATUS "tolvane-missing: libxcb (its development files)")'
      echo 'endif()'
      echo "find_package(Qt6 QUIET COMPONENTS $qt_components)"
      echo 'if(NOT Qt6_FOUND)'
      echo "  message(STATUS \"tolvane-missing: Qt 6 ($qt_components)\")"
      echo 'endif()'
    fi
    if [ "$need_test" = 1 ]; then
      echo 'find_package(GTest QUIET)'
      echo 'if(NOT GTest_FOUND)'
      echo '  message(STATUS "tolvane-missing: GoogleTest")'
      echo 'endif()'
    fi
  } >"$dir/CMakeLists.txt"
  local out status=0
  out=$(cmake -S "$dir" -B "$dir/build" -G Ninja 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "a C++ compiler"
  else
    printf '%s\n' "$out" | sed -n 's/^-- tolvane-missing: //p'
  fi
  if [ "$need_fuzz" = 1 ]; then
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
      >"$dir/fuzz.cpp"
    clang++ -fsanitize=fuzzer "$dir/fuzz.cpp" -o "$dir/fuzz" >/dev/null 2>&1 \
      || echo "clang with libFuzzer"
  fi
  rm -rf "$dir"
}

# The tests' German locale (a comma for the decimal point), generated where this script may
# change the system; elsewhere the one test that needs it says it is skipped.
test_locale_wanted=0
for task in "${probe_tasks[@]}"; do
  case "$task" in test | bench | real) test_locale_wanted=1 ;; esac
done
ensure_test_locale() {
  [ "$test_locale_wanted" = 1 ] || return 0
  command -v locale-gen >/dev/null 2>&1 && [ -f /etc/locale.gen ] || return 0
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && return 0
  local run_as=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null || return 0
    run_as=(sudo)
  fi
  if grep -q '^# *de_DE.UTF-8 UTF-8' /etc/locale.gen; then
    "${run_as[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | "${run_as[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${run_as[@]}" locale-gen >/dev/null
}

missing=()
if command -v dpkg-query >/dev/null 2>&1; then
  readarray -t wanted < <(resolve_names "${wanted[@]}")
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    ensure_test_locale
    exit 0
  fi
fi

sudo_cmd=()
can_install=1
command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1 || can_install=0
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo_cmd=(sudo); else can_install=0; fi
fi

if [ "$can_install" = 0 ]; then
  readarray -t absent < <(probe_missing)
  if [ ${#absent[@]} -eq 0 ]; then
    [ ${#missing[@]} -eq 0 ] ||
      echo "deps.sh: the build finds everything it needs; not installed, for a closer look: ${missing[*]}." >&2
    exit 0
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "deps.sh: missing ${absent[*]}; install the packages ${missing[*]} as root (apt-get install), then run this again." >&2
  else
    echo "deps.sh: missing ${absent[*]}; install them with your system's package manager (README.md, \"Requirements\" lists the package names), then run this again." >&2
  fi
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# The placeholder resolves only once apt knows which clang it would install.
readarray -t missing < <(resolve_names "${missing[@]}")
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_test_locale
