#!/usr/bin/env bash
# The MSVC check, for a machine without MSVC: the project configured through CMake's MSVC path
# (windows/msvc-check/toolchain.cmake) and every object of the Windows build compiled by
# clang-cl in MSVC mode against the mingw-w64 headers (windows/msvc-check/clang-cl). It fails on
# an option cl.exe does not take, a POSIX header a project file includes, a GNU extension cl.exe
# refuses, and a compile error in MSVC mode. Nothing is linked: the Windows SDK is not here.
# Usage: scripts/msvc-check.sh [BUILD_DIR]   (default: build-msvc-check)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-msvc-check}"
"$here/scripts/install-deps.sh" windows msvc-check
# The stand-in defines __GNUC__ for the mingw-w64 headers, so a branch of the project's own on it
# would be judged as GCC's, not MSVC's.
if grep -rln '__GNUC__' "$here"/src "$here"/sim/core "$here"/sim/service "$here"/windows "$here"/tools "$here"/include \
     --include='*.cpp' --include='*.h' --include='*.inc'; then
  echo "these files test __GNUC__, which the MSVC check cannot judge" >&2
  exit 1
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/windows/msvc-check/toolchain.cmake" >/dev/null
objects=$(ninja -C "$build" -t targets all | grep -oE '^[^:]+\.(obj|res)' | sort -u)
ninja -C "$build" -k 0 $objects | grep -v '^\[' || true
ninja -C "$build" $objects >/dev/null
echo "MSVC check: $(wc -l <<<"$objects") objects compiled in MSVC mode, every option one of cl.exe's"
