#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz and runs each one for a bounded number of
# inputs. Exits non-zero when any target crashes or breaks one of its properties.
#   FUZZ_RUNS  inputs per target (default 200000)
#   FUZZ_TIME  upper bound in seconds per target (default 60)
#   FUZZ_TARGETS  space-separated subset (default: all)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$repo/build-fuzz"
runs="${FUZZ_RUNS:-200000}"
time_limit="${FUZZ_TIME:-60}"
targets=(${FUZZ_TARGETS:-json_parse wildcard_match host_of link})

bash "$repo/scripts/deps.sh" fuzz

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2

# New inputs go to a scratch folder so the committed seeds stay small and reviewed.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for target in "${targets[@]}"; do
  scratch="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$scratch" "$artifacts"
  echo "== fuzz_$target: up to $runs runs or ${time_limit}s"
  if ! "$build/fuzz_$target" -runs="$runs" -max_total_time="$time_limit" -max_len=4096 \
      -dict="$here/dict/$target.dict" -artifact_prefix="$artifacts" -print_final_stats=1 \
      "$scratch" "$here/corpus/$target" 2>"$build/fuzz_$target.log"; then
    tail -n 40 "$build/fuzz_$target.log" >&2
    failed+=("$target")
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' \
      "$build/fuzz_$target.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, no crash"
