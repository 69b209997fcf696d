#!/usr/bin/env bash
# Sets up, builds and starts Tolvane from its portable application folder.
# The folder (default dist/Tolvane) keeps its profiles/ and logs/ across rebuilds.
set -euo pipefail
cd "$(dirname "$0")"
app_dir="${1:-dist/Tolvane}"

scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF >/dev/null
cmake --build build
# Installing copies only the executable: a user's library beside it is never touched.
cmake --install build --prefix "$app_dir" >/dev/null
exec "$app_dir/tolvane"
