#!/usr/bin/env bash
# Cross-compiles the Windows build with mingw-w64 (QelMtpLib.dll against the UCRT, QelMtpSim.dll,
# and the Windows suite unless -DQEL_BUILD_TESTS=OFF is given) and checks the library's export
# table: the fifteen names at ordinals 1 to 15, as the .def file gives them, and the UCRT as its
# C runtime. Usage: scripts/windows-check.sh [BUILD_DIR] [CMAKE_ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-mingw}"
[ $# -gt 0 ] && shift
"$here/scripts/install-deps.sh" windows
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/windows/mingw-w64-x86_64.cmake" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
dll="$build/bin/QelMtpLib.dll"
table=$(x86_64-w64-mingw32-objdump -p "$dll")
base=$(sed -n 's/^Ordinal Base[[:space:]]*//p' <<<"$table")
found=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' |
  awk -v b="$base" '{print $1 + b, $2}' | sort -n)
wanted=$(sed -n 's/^[[:space:]]*\(QelMtp_[A-Za-z]*\)[[:space:]]*@\([0-9]*\).*/\2 \1/p' "$here/src/exports/QelMtpLib.def" | sort -n)
if [ "$found" != "$wanted" ]; then
  echo "QelMtpLib.dll exports differ from the .def file:"; diff <(echo "$wanted") <(echo "$found") || true
  exit 1
fi
echo "QelMtpLib.dll: $(wc -l <<<"$found") exports at ordinals 1-15, as the .def file lists"
# The C runtime an MSVC build has: the UCRT's API sets, never msvcrt.dll.
dlls=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$table")
if grep -qi '^msvcrt\.dll$' <<<"$dlls" || ! grep -qi '^api-ms-win-crt-' <<<"$dlls"; then
  if ! grep -q 'QEL_WINDOWS_CRT:STRING=msvcrt' "$build/CMakeCache.txt"; then
    echo "QelMtpLib.dll does not import the UCRT:"; echo "$dlls"
    exit 1
  fi
fi
echo "QelMtpLib.dll imports: $(tr '\n' ' ' <<<"$dlls")"
