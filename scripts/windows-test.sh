#!/usr/bin/env bash
# The Windows build, checked on this machine: the mingw-w64 cross build (QelMtpLib.dll against the
# UCRT, the simulated service as an in-process COM server), its export table, the suite under Wine
# in a throwaway prefix of the build, the differential check of the runtime (the same program
# against the simulated runtime of a native build and against Wine's), and the host check (one
# host session through the exports, its status records and files compared with the native one's;
# the command-line host qelmtp.exe against the native qelmtp).
#
# Usage: scripts/windows-test.sh [BUILD_DIR] [--record]
#   BUILD_DIR    the cross build (default: build-windows)
#   --record     write Wine's answers to tests/windows/runtime_diff_wine.txt, the table the native
#                suite compares the simulated runtime with
# NATIVE_BUILD names the native build whose runtime_diff and host_diff are compared (default: build, where
# scripts/test.sh builds; the target is built there when missing, or a build of its own is made).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-windows"
record=""
for arg in "$@"; do
  case "$arg" in
    --record) record="$here/tests/windows/runtime_diff_wine.txt" ;;
    -*) echo "unknown option: $arg" >&2; exit 2 ;;
    *) build="$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")" ;;
  esac
done
native="${NATIVE_BUILD:-$here/build}"
jobs="$(nproc)"
start=$SECONDS
stamp() { echo "== windows-test: $1 ($((SECONDS - start)) s)"; }

# Debian's packages for the cross build, GoogleTest's sources, the JSON header and Wine.
packages=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest
          nlohmann-json3-dev wine wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  stamp "installed ${missing[*]}"
fi

# The native half of the differential check.
if [ ! -f "$native/CMakeCache.txt" ]; then
  native="$build-native"
  cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$native" -j "$jobs" --target runtime_diff host_diff qelmtp >/dev/null
stamp "native runtime_diff, host_diff and qelmtp"

"$here/scripts/windows-check.sh" "$build" -DQEL_NATIVE_RUNTIME_DIFF="$native/bin/runtime_diff" \
  -DQEL_NATIVE_HOST_DIFF="$native/bin/host_diff" -DQEL_NATIVE_QELMTP="$native/bin/qelmtp" \
  -DQEL_RECORD_RUNTIME_DIFF="$record"
stamp "cross build and export table"

# Under load Wine now and then fails to start a test's process (the test fails in 0.01 s with no
# output, and passes when run again): a failed test runs once more, so a real failure fails twice.
ctest --test-dir "$build" -j "$jobs" --timeout 300 --output-on-failure --repeat until-pass:2
stamp "suite, differential check and host check under Wine"
