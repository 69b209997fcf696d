#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra CMake options may be passed, e.g.
#   ./test.sh -DTOLVANE_WERROR=ON
set -euo pipefail
cd "$(dirname "$0")"
build_dir="${BUILD_DIR:-build-test}"

scripts/deps.sh test real
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir"
cd "$build_dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
