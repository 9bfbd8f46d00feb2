#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite twice: a normal build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer. Then the service's tests under
# ThreadSanitizer, and each fuzz target for FUZZ_SECONDS (default 60).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/install-deps.sh

jobs="$(nproc)"

# One throwaway PostgreSQL server for every stage: the storage suites run against it as well as
# against SQLite.
pg_dir="$(mktemp -d)"
trap 'tests/support/pg_cluster.sh remove "$pg_dir/cluster"; rm -rf "$pg_dir"' EXIT
TINTORA_TEST_DATABASE_URL="$(tests/support/pg_cluster.sh start "$pg_dir/cluster")"
export TINTORA_TEST_DATABASE_URL
run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-})
}

echo "== normal build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== sanitizer build (ASan + UBSan) =="
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The browser, desktop and package suites drive external programs; their C++ side is covered
# above.
CTEST_ARGS="-LE browser|desktop|package" run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTINTORA_SANITIZE=ON \
  -DTINTORA_BUILD_BENCH=OFF

echo "== thread sanitizer build: the service and its concurrency tests =="
# Only the service's test program is built: its tests run analyses side by side over HTTP.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTORA_SANITIZE=thread \
  -DTINTORA_BUILD_BENCH=OFF -DTINTORA_BUILD_DESKTOP=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target test_service tintora
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$here/tests/tsan.supp" \
  ctest --output-on-failure -j "$jobs" -L service)

echo "== fuzz targets (clang, libFuzzer + ASan + UBSan) =="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTINTORA_FUZZ=ON -DTINTORA_BUILD_TESTS=OFF -DTINTORA_BUILD_BENCH=OFF \
  -DTINTORA_BUILD_DESKTOP=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-60}"
