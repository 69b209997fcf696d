#!/usr/bin/env bash
# Puts the tables that the test suite and the benchmarks print into docs/, in place of the
# ones there, so that no figure is typed by hand. Each table stands between the lines
# "<!-- table:NAME -->" and "<!-- /table:NAME -->" of its document.
#
#   scripts/doc_tables.sh tests [BUILD_DIR]  tests per ctest label, from a built BUILD_DIR
#                                            (default build-test) -> docs/reliability.md
#   scripts/doc_tables.sh real [LOG]         first-request times and the [reveals] rows of the
#                                            real-browser suite -> docs/browsers.md; LOG is
#                                            ctest's log (default
#                                            build-test/Testing/Temporary/LastTest.log) or the
#                                            output of real_browser_tests run by hand
#   scripts/doc_tables.sh bench [RESULTS]    the benchmark table (default
#                                            build-bench/bench-work/results.md)
#                                            -> docs/performance.md
#   scripts/doc_tables.sh picture            docs/rules-panel.png, cut from docs/screenshot.png
#
# Run `./test.sh` (or `ctest -L real`), `bench/run` or `scripts/screenshot.sh` first.
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "doc_tables.sh: $*" >&2
  exit 1
}

# splice DOCUMENT NAME FILE: the lines between the two markers become FILE's lines.
splice() {
  local document=$1 name=$2 content=$3
  grep -qxF "<!-- table:$name -->" "$document" || die "$document has no <!-- table:$name --> line"
  grep -qxF "<!-- /table:$name -->" "$document" || die "$document has no <!-- /table:$name --> line"
  [ -s "$content" ] || die "nothing found for the table $name"
  local next
  next=$(mktemp "$document.XXXXXX")
  awk -v begin="<!-- table:$name -->" -v end="<!-- /table:$name -->" -v content="$content" '
    $0 == begin { print; while ((getline line < content) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }' "$document" >"$next"
  mv "$next" "$document"
  echo "doc_tables.sh: $document: table $name replaced"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "${1:-}" in
tests)
  build_dir=${2:-build-test}
  [ -f "$build_dir/CTestTestfile.cmake" ] || die "$build_dir is not a configured build folder"
  {
    echo "| Label | Tests |"
    echo "|---|---|"
    total=0
    for label in unit widget reliability smoke real; do
      # The test programs list their own cases, so the build must be complete.
      count=$(ctest --test-dir "$build_dir" -N -L "^$label\$" 2>/dev/null | sed -n 's/^Total Tests: //p')
      [ -n "$count" ] || die "ctest listed no tests for the label $label"
      total=$((total + count))
      echo "| \`$label\` | $count |"
    done
    echo "| all | $total |"
  } >"$work/tests"
  splice docs/reliability.md tests-per-label "$work/tests"
  ;;
real)
  log=${2:-build-test/Testing/Temporary/LastTest.log}
  [ -f "$log" ] || die "no log at $log"
  # ctest's log holds the snap cases too; their launches are timed in their own process, so
  # only the real_browsers part counts. Output of the program run by hand is taken whole;
  # `ctest -V` puts "NUMBER: " before each line.
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { inside = ($0 ~ /Testing: real_browsers$/); seen = 1; next }
    !seen || inside { sub(/^[0-9]+: /, ""); print }' "$log" >"$work/output"
  sed -n 's/^\[reveals\] //p' "$work/output" >"$work/reveals"
  {
    echo "| Launch | Launches | Min | Median | Max |"
    echo "|---|---|---|---|---|"
    sed -n 's/^\[timing\] \(.*\): time to first request over \([0-9]*\) launches: min \([0-9.]*\) s, median \([0-9.]*\) s, max \([0-9.]*\) s$/| \1 | \2 | \3 s | \4 s | \5 s |/p' \
      "$work/output"
  } >"$work/timing"
  [ "$(wc -l <"$work/timing")" -gt 2 ] || : >"$work/timing"
  splice docs/browsers.md reveals "$work/reveals"
  splice docs/browsers.md first-request "$work/timing"
  ;;
bench)
  results=${2:-build-bench/bench-work/results.md}
  [ -f "$results" ] || die "no benchmark results at $results; run bench/run first"
  cp "$results" "$work/bench"
  splice docs/performance.md bench "$work/bench"
  ;;
picture)
  # The Rules Engine panel of the full window shot.
  convert docs/screenshot.png -crop 506x368+764+8 +repage docs/rules-panel.png
  echo "doc_tables.sh: wrote docs/rules-panel.png"
  ;;
*)
  sed -n '2,17s/^# \{0,1\}//p' "$0" >&2
  exit 2
  ;;
esac
