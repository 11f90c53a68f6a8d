#!/usr/bin/env bash
# Sanitizer builds: the whole suite under AddressSanitizer with UndefinedBehaviorSanitizer and
# LeakSanitizer, and the cross-thread tests under ThreadSanitizer. Any report fails.
#   scripts/sanitize.sh address|thread [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kind="$1"
build="${2:-$here/build-$kind}"
"$here/scripts/install-deps.sh" native
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE="$kind" -DQEL_BUILD_BENCH=OFF
case "$kind" in
  address)
    cmake --build "$build" -j "$(nproc)"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
    ;;
  thread)
    cmake --build "$build" -j "$(nproc)" --target lib_tests sim_tests
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    ctest --test-dir "$build" -j "$(nproc)" --output-on-failure -R 'CrossThread'
    ;;
  *) echo "address or thread" >&2; exit 2 ;;
esac
