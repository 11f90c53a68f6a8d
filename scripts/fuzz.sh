#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets of fuzz/ with clang (coverage, AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer) and runs each for a bounded time from a copy of
# its seed corpus. Any crash, leak, hang, sanitizer report or failed check fails the script.
#   scripts/fuzz.sh [seconds per target, default 60] [build dir, default build-fuzz]
# Needs the Debian packages clang and libclang-rt-14-dev (libFuzzer and the sanitizer runtimes).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$here/build-fuzz}"
targets=(fuzz_hostile_device fuzz_upload_names fuzz_device_list fuzz_scenario fuzz_folder_device)
"$here/scripts/install-deps.sh" native fuzz

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQEL_FUZZ=ON -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for t in "${targets[@]}"; do
  corpus="$work/corpus-$t"
  mkdir -p "$corpus"
  cp "$here/fuzz/corpus/$t/"* "$corpus/" 2>/dev/null || true
  echo "== $t: ${seconds} s"
  # -timeout: an input that runs this long is a hang, and a finding.
  if "$build/bin/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=1024 -len_control=0 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$t-" "$corpus" > "$work/$t.log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t.log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work/$t.log" || true
  else
    status=1
    echo "!! $t failed; the end of its log:"
    tail -60 "$work/$t.log"
    for a in "$work/artifacts/$t-"*; do
      [ -e "$a" ] || continue
      echo "!! input $(basename "$a") (base64):"
      base64 -w0 "$a"; echo
    done
  fi
done
exit "$status"
