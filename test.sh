#!/usr/bin/env bash
# Installs what is missing, builds twice (normal, and AddressSanitizer +
# UndefinedBehaviorSanitizer), runs the whole ctest suite in both, then the
# libFuzzer targets for a short bounded time. Exits non-zero on any failure.
#
#   ./test.sh            everything
#   QM_FUZZ_SECONDS=300 ./test.sh     longer fuzzing runs
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

scripts/install-deps.sh

run_suite() {  # dir, cmake options...
  local dir=$1; shift
  echo "=== configure $dir"
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  echo "=== build $dir"
  cmake --build "$dir" -j"$jobs"
  echo "=== test $dir"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DQM_SANITIZE=ON
CC=clang CXX=clang++ run_suite build-fuzz -DQM_FUZZ=ON

echo "=== all suites passed"
