#!/usr/bin/env bash
# Runs the fuzz targets of a -DTINTORA_FUZZ=ON build: first every committed seed and regression
# input once, then each target fuzzes for SECONDS (all targets side by side, one job each).
# A finding fails the run; its input is kept in BUILD/fuzz-findings/ and belongs, once fixed,
# in tests/fuzz/regressions/<target>/.
#   scripts/fuzz.sh [BUILD=build-fuzz] [SECONDS=60] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-build-fuzz}" && pwd)"
seconds="${2:-60}"
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/tests/fuzz/fuzz_*; do targets+=("${exe##*/fuzz_}"); done
fi
# Leaks are not findings here: the route target keeps a service running for the whole run.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/fuzz-findings"

pids=()
for name in "${targets[@]}"; do
  exe="$build/tests/fuzz/fuzz_$name"
  seeds="$here/tests/fuzz/corpus/$name"
  regressions="$here/tests/fuzz/regressions/$name"
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  (
    cd "$build"
    inputs=()
    for f in "$seeds"/* "$regressions"/*; do [ -f "$f" ] && inputs+=("$f"); done
    if [ ${#inputs[@]} -gt 0 ]; then
      "$exe" -rss_limit_mb=4096 "${inputs[@]}" > "$build/fuzz-$name-replay.log" 2>&1
    fi
    "$exe" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-findings/$name-" "$work" "$seeds" > "$build/fuzz-$name.log" 2>&1
  ) &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  name="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$name.log" | grep -o '[0-9]*$' || true)"
    echo "fuzz_$name: no finding in ${seconds}s (${runs:-?} runs)"
  else
    echo "fuzz_$name: FINDING — see $build/fuzz-$name.log and $build/fuzz-findings/"
    tail -40 "$build/fuzz-$name.log" "$build/fuzz-$name-replay.log" 2>/dev/null || true
    status=1
  fi
done
exit $status
