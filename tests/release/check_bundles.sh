#!/usr/bin/env bash
# The release bundles, each unpacked into an empty folder and used alone:
#   Linux    the files of the installed tree; a C host built through the bundle's pkg-config
#            files (and nothing else on the pkg-config path) and run against the simulated demo;
#            bin/qelmtp --version
#   Windows  the files and SHA256SUMS; the DLL's export table and both import libraries against
#            the fourteen functions the bundle's header declares (llvm-readobj, llvm-nm); the
#            version resource of each module (llvm-readobj); the C host built with mingw-w64
#            against the bundle's header and .dll.a files and run under Wine with the bundle's
#            DLLs, the simulated service registered for the process only, in a fresh prefix; a
#            host compiled in MSVC mode and linked by lld-link (link.exe's command line) against
#            QelMtpLib.lib, run under Wine; qelmtp.exe --version
# Usage: tests/release/check_bundles.sh [DIST_DIR]   (default: dist; scripts/package.sh makes it)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
dist="$(cd "${1:-$here/dist}" && pwd)"
version=$(sed -n 's/^project(QelMtpLib VERSION \([0-9][0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
need_files() {  # folder, files
  local root="$1"; shift
  for f in "$@"; do [ -f "$root/$f" ] || fail "$(basename "$root"): no $f"; done
}
start=$SECONDS
stamp() { echo "== bundles: $1 ($((SECONDS - start)) s)"; }

# ---- Linux
linux="$work/linux"
mkdir -p "$linux" "$work/linux-run"
tar -xzf "$dist/QelMtpLib-$version-linux-x64.tar.gz" -C "$linux"
need_files "$linux" include/QelMtpLib.h include/QelMtpSim.h lib/libQelMtpLib.so lib/libQelMtpSim.so bin/qelmtp \
  lib/pkgconfig/qelmtplib.pc lib/pkgconfig/qelmtpsim.pc lib/cmake/QelMtpLib/QelMtpLibConfig.cmake \
  lib/cmake/QelMtpLib/QelMtpLibConfigVersion.cmake share/doc/QelMtpLib/LICENSE share/doc/QelMtpLib/host-guide.md
export PKG_CONFIG_PATH="$linux/lib/pkgconfig" PKG_CONFIG_LIBDIR="$linux/lib/pkgconfig"
[ "$(pkg-config --modversion qelmtplib)" = "$version" ] || fail "qelmtplib.pc: version $(pkg-config --modversion qelmtplib)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$here/tests/release/bundle_host.c" -o "$work/linux-host" \
  $(pkg-config --cflags --libs qelmtplib qelmtpsim) -Wl,-rpath,"$(pkg-config --variable=libdir qelmtplib)"
(cd "$work/linux-run" && "$work/linux-host") || fail "the Linux host"
[ "$("$linux/bin/qelmtp" --version)" = "qelmtp $version" ] || fail "qelmtp --version: $("$linux/bin/qelmtp" --version)"
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
stamp "Linux bundle"

# ---- Windows
b="$work/windows"
mkdir -p "$b" "$work/windows-run"
unzip -q "$dist/QelMtpLib-$version-windows-x64.zip" -d "$b"
need_files "$b" bin/QelMtpLib.dll bin/qelmtp.exe lib/QelMtpLib.lib lib/libQelMtpLib.dll.a lib/QelMtpLib.def \
  include/QelMtpLib.h testing/QelMtpSim.dll testing/QelMtpSim.h testing/QelMtpSimWindows.h testing/README.md \
  docs/host-guide.md docs/building-on-windows.md LICENSE SHA256SUMS
(cd "$b" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS"
unlisted=$(cd "$b" && comm -23 <(find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort) \
  <(sed 's/^[0-9a-f]*  //' SHA256SUMS | LC_ALL=C sort))
[ -z "$unlisted" ] || fail "files SHA256SUMS does not list: $unlisted"

# The fourteen functions, as the bundle's header declares them.
declared=$(sed -n 's/.*QELMTP_CALL \(QelMtp_[A-Za-z]*\)(.*/\1/p' "$b/include/QelMtpLib.h" | LC_ALL=C sort)
[ "$(wc -l <<<"$declared")" = 14 ] || fail "the header declares $(wc -l <<<"$declared") functions"
exported=$(llvm-readobj --coff-exports "$b/bin/QelMtpLib.dll" | sed -n 's/^ *Name: //p' | LC_ALL=C sort)
[ "$exported" = "$declared" ] || fail "QelMtpLib.dll exports: $(tr '\n' ' ' <<<"$exported")"
import_names() {  # the functions an import library names: its __imp_ symbols, and its thunks
  llvm-nm "$1" | awk 'NF == 3 && $2 != "U" && $3 ~ /^__imp_/ { sub(/^__imp_/, "", $3); print $3 }' | LC_ALL=C sort
}
thunk_names() {
  llvm-nm "$1" | awk '$2 == "T" && $3 !~ /^__imp_/ { print $3 }' | LC_ALL=C sort
}
for lib in lib/QelMtpLib.lib lib/libQelMtpLib.dll.a; do
  [ "$(import_names "$b/$lib")" = "$declared" ] || fail "$lib imports: $(import_names "$b/$lib" | tr '\n' ' ')"
  [ "$(thunk_names "$b/$lib")" = "$declared" ] || fail "$lib thunks: $(thunk_names "$b/$lib" | tr '\n' ' ')"
done
# MSVC's form: short import members of QelMtpLib.dll, each imported by name.
members=$(llvm-readobj "$b/lib/QelMtpLib.lib")
[ "$(grep -c '^Format: COFF-import-file' <<<"$members")" = 14 ] || fail "QelMtpLib.lib: not 14 import members"
[ "$(grep -c '^Name type: name$' <<<"$members")" = 14 ] || fail "QelMtpLib.lib: not every import by name"
[ "$(llvm-objdump -a "$b/lib/QelMtpLib.lib" | grep -c 'file format coff-x86-64')" -gt 0 ] || fail "QelMtpLib.lib: not x86-64"
for module in bin/QelMtpLib.dll testing/QelMtpSim.dll bin/qelmtp.exe; do
  llvm-readobj --coff-resources "$b/$module" | python3 "$here/tests/release/version_resource.py" "$version" "$module" ||
    fail "$module: version resource"
done
stamp "Windows bundle: files, exports, import libraries, version resources"

# Wine, in a prefix of its own, finding the DLLs on WINEPATH: the bundle's folders as they are.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { echo "Z:${1//\//\\}"; }
export WINEPATH="$(winpath "$b/bin");$(winpath "$b/testing")"

x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -I"$b/include" -I"$b/testing" \
  "$here/tests/release/bundle_host.c" "$b/lib/libQelMtpLib.dll.a" "$b/testing/libQelMtpSim.dll.a" -o "$work/host.exe"
(cd "$work/windows-run" && "$wine" "$work/host.exe" 2>/dev/null | tr -d '\r') || fail "the Windows host under Wine"

# MSVC's route as far as it goes here: a host without a C runtime, compiled in MSVC mode and
# linked by lld-link against QelMtpLib.lib; it reads the status record through the DLL. The
# bundle's header includes <wchar.h>, which only MSVC's runtime has: a one-line stand-in.
mkdir -p "$work/msvc/include"
echo '#include <stddef.h>' >"$work/msvc/include/wchar.h"
printf 'LIBRARY kernel32.dll\nEXPORTS\n    ExitProcess\n' >"$work/msvc/kernel32.def"
llvm-dlltool -m i386:x86-64 -d "$work/msvc/kernel32.def" -l "$work/msvc/kernel32.lib"
clang --target=x86_64-pc-windows-msvc -fms-compatibility -ffreestanding -O1 -isystem "$work/msvc/include" \
  -I"$b/include" -c "$here/tests/release/msvc_link_host.c" -o "$work/msvc/host.obj"
lld-link /nologo /entry:HostEntry /subsystem:console /nodefaultlib "$work/msvc/host.obj" "$b/lib/QelMtpLib.lib" \
  "$work/msvc/kernel32.lib" /out:"$work/msvc/host.exe"
"$wine" "$work/msvc/host.exe" 2>/dev/null && echo "lld-link host: passed" || fail "the lld-link host under Wine ($?)"

shown=$("$wine" "$b/bin/qelmtp.exe" --version 2>/dev/null | tr -d '\r')
[ "$shown" = "qelmtp $version" ] || fail "qelmtp.exe --version: $shown"
stamp "Windows bundle: hosts under Wine"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of the bundles failed"
  exit 1
fi
echo "bundles of QelMtpLib $version: every check passed"
