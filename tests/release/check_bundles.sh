#!/usr/bin/env bash
# The release bundles, each unpacked into an empty folder and used alone:
#   Linux    the files of the installed tree; a C host built through the bundle's pkg-config
#            files (and nothing else on the pkg-config path) and run against the simulated demo;
#            bin/qelmtp --version
#   Windows  the files and SHA256SUMS; the DLL's export table and both import libraries against
#            the fifteen functions the bundle's header declares, the test service's export table
#            and both its import libraries against the functions its two headers declare
#            (llvm-readobj, llvm-nm: every member of each import library); the version resource
#            of each module (llvm-readobj); the C host built with mingw-w64 against the bundle's
#            headers and its .dll.a files, and again against its .lib files, each run under Wine
#            with the bundle's DLLs, the simulated service registered for the process only, in a
#            fresh prefix; a host compiled in MSVC mode and linked by lld-link (link.exe's command
#            line) against QelMtpLib.lib and QelMtpSim.lib, run under Wine through the demo phone;
#            qelmtp.exe --version; qelmtp.exe against the test service by the commands of
#            testing/README.md, run as they stand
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
  include/QelMtpLib.h testing/QelMtpSim.dll testing/QelMtpSim.h testing/QelMtpSimWindows.h testing/QelMtpSim.lib \
  testing/libQelMtpSim.dll.a testing/QelMtpSim.def testing/README.md \
  docs/host-guide.md docs/building-on-windows.md LICENSE SHA256SUMS
(cd "$b" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS"
unlisted=$(cd "$b" && comm -23 <(find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort) \
  <(sed 's/^[0-9a-f]*  //' SHA256SUMS | LC_ALL=C sort))
[ -z "$unlisted" ] || fail "files SHA256SUMS does not list: $unlisted"

# The fifteen functions, as the bundle's header declares them.
declared=$(sed -n 's/.*QELMTP_CALL \(QelMtp_[A-Za-z]*\)(.*/\1/p' "$b/include/QelMtpLib.h" | LC_ALL=C sort)
[ "$(wc -l <<<"$declared")" = 15 ] || fail "the header declares $(wc -l <<<"$declared") functions"
exported=$(llvm-readobj --coff-exports "$b/bin/QelMtpLib.dll" | sed -n 's/^ *Name: //p' | LC_ALL=C sort)
[ "$exported" = "$declared" ] || fail "QelMtpLib.dll exports: $(tr '\n' ' ' <<<"$exported")"
import_names() {  # the functions an import library names: its __imp_ symbols, and its thunks
  llvm-nm "$1" | awk 'NF == 3 && $2 != "U" && $3 ~ /^__imp_/ { sub(/^__imp_/, "", $3); print $3 }' | LC_ALL=C sort
}
thunk_names() {
  llvm-nm "$1" | awk '$2 == "T" && $3 !~ /^__imp_/ { print $3 }' | LC_ALL=C sort
}
import_members() {  # MSVC's form, one line per member: "DLL type name-type function"
  llvm-readobj "$1" | awk '/^File: / { dll = $2 } /^Format: / { short = $2 == "COFF-import-file" }
    /^Type: / { type = $2 } /^Name type: / { how = $3 }
    /^Symbol: / && short && $2 !~ /^__imp_/ { print dll, type, how, $2 }' | LC_ALL=C sort
}
check_import_libraries() {  # DLL, the functions it must be linked by, its .lib, its .dll.a
  local dll="$1" names="$2" msvc="$3" mingw="$4" lib
  for lib in "$msvc" "$mingw"; do
    [ "$(import_names "$b/$lib")" = "$names" ] || fail "$lib imports: $(import_names "$b/$lib" | tr '\n' ' ')"
    [ "$(thunk_names "$b/$lib")" = "$names" ] || fail "$lib thunks: $(thunk_names "$b/$lib" | tr '\n' ' ')"
  done
  # Short import members of the DLL, each a function imported by name.
  [ "$(import_members "$b/$msvc")" = "$(sed "s/^/$dll code name /" <<<"$names")" ] ||
    fail "$msvc members: $(import_members "$b/$msvc" | tr '\n' ';')"
  [ "$(llvm-objdump -a "$b/$msvc" | grep -c 'file format coff-x86-64')" -gt 0 ] || fail "$msvc: not x86-64"
}
check_import_libraries QelMtpLib.dll "$declared" lib/QelMtpLib.lib lib/libQelMtpLib.dll.a

# The test service: the control API its two headers declare, exported beside the COM server's
# entry points (which no host links), and in both import libraries.
sim_declared=$(cat "$b/testing/QelMtpSim.h" "$b/testing/QelMtpSimWindows.h" |
  sed -n 's/^QELMTPSIM_API .*[ *]\(QelMtpSim_[A-Za-z0-9_]*\)(.*/\1/p' | LC_ALL=C sort)
[ -n "$sim_declared" ] || fail "the test service's headers declare no function"
echo "test service: $(wc -l <<<"$sim_declared") functions declared by its headers"
com_entries=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
sim_exported=$(llvm-readobj --coff-exports "$b/testing/QelMtpSim.dll" | sed -n 's/^ *Name: //p' | LC_ALL=C sort)
[ "$sim_exported" = "$(LC_ALL=C sort <<<"$sim_declared"$'\n'"$com_entries")" ] ||
  fail "QelMtpSim.dll exports: $(tr '\n' ' ' <<<"$sim_exported")"
check_import_libraries QelMtpSim.dll "$sim_declared" testing/QelMtpSim.lib testing/libQelMtpSim.dll.a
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

# The C host with mingw-w64, against each form of the import libraries: the .dll.a files, and the
# .lib files (the mingw-w64 linker reads COFF import libraries as MSVC's linker does). Each run
# starts in an empty folder; the prefix registers nothing, so the host registers the test service
# for its own process.
for form in dll.a lib; do
  case "$form" in
    dll.a) libraries=("$b/lib/libQelMtpLib.dll.a" "$b/testing/libQelMtpSim.dll.a") ;;
    lib) libraries=("$b/lib/QelMtpLib.lib" "$b/testing/QelMtpSim.lib") ;;
  esac
  mkdir -p "$work/mingw-$form"
  if ! x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -I"$b/include" -I"$b/testing" \
    "$here/tests/release/bundle_host.c" "${libraries[@]}" -o "$work/mingw-$form/host.exe"; then
    fail "the mingw-w64 host does not link against the .$form files"
  else
    (cd "$work/mingw-$form" && "$wine" host.exe 2>/dev/null | tr -d '\r') || fail "the mingw-w64 host on the .$form files under Wine"
  fi
done

# MSVC's route as far as it goes here: a host without a C runtime, compiled in MSVC mode and
# linked by lld-link against QelMtpLib.lib and QelMtpSim.lib; it reads the status record through
# the DLL, then goes through the demo phone of the test service it registers. The bundle's header
# includes <wchar.h>, which only MSVC's runtime has: a one-line stand-in.
mkdir -p "$work/msvc/include" "$work/msvc/run"
echo '#include <stddef.h>' >"$work/msvc/include/wchar.h"
printf 'LIBRARY kernel32.dll\nEXPORTS\n    ExitProcess\n' >"$work/msvc/kernel32.def"
llvm-dlltool -m i386:x86-64 -d "$work/msvc/kernel32.def" -l "$work/msvc/kernel32.lib"
clang --target=x86_64-pc-windows-msvc -fms-compatibility -ffreestanding -O1 -isystem "$work/msvc/include" \
  -I"$b/include" -I"$b/testing" -c "$here/tests/release/msvc_link_host.c" -o "$work/msvc/host.obj"
if ! lld-link /nologo /entry:HostEntry /subsystem:console /nodefaultlib "$work/msvc/host.obj" "$b/lib/QelMtpLib.lib" \
  "$b/testing/QelMtpSim.lib" "$work/msvc/kernel32.lib" /out:"$work/msvc/host.exe"; then
  fail "the lld-link host does not link against QelMtpLib.lib and QelMtpSim.lib"
else
  imports=$(llvm-readobj --coff-imports "$work/msvc/host.exe" | sed -n 's/^ *Name: //p' | LC_ALL=C sort | tr '\n' ' ')
  [ "$imports" = "QelMtpLib.dll QelMtpSim.dll kernel32.dll " ] || fail "the lld-link host imports $imports"
  (cd "$work/msvc/run" && "$wine" ../host.exe 2>/dev/null) && echo "lld-link host: passed" ||
    fail "the lld-link host under Wine (step $?)"
fi

shown=$("$wine" "$b/bin/qelmtp.exe" --version 2>/dev/null | tr -d '\r')
[ "$shown" = "qelmtp $version" ] || fail "qelmtp.exe --version: $shown"

# qelmtp.exe against the test service: the block of testing/README.md, run as it stands in the
# bundle's folder (it copies the service into bin/ and makes a prefix of its own there), with the
# machine's Wine as `wine` and nothing of this script's Wine setting but the quiet ones.
readme_block=$(awk '/^<!-- qelmtp-under-wine/ { marked = 1; next } marked && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit } inside { print }' "$b/testing/README.md")
if [ -z "$readme_block" ]; then
  fail "testing/README.md: no qelmtp-under-wine block"
else
  mkdir -p "$work/wine-command"
  ln -sf "$wine" "$work/wine-command/wine"
  rc=0
  shown=$(cd "$b" && env -u WINEPREFIX -u WINEPATH PATH="$work/wine-command:$PATH" bash -euo pipefail -c "$readme_block" 2>&1 |
    tr -d '\r') || rc=$?
  if [ $rc -ne 0 ] || ! grep -q "Demo Phone" <<<"$shown" || ! grep -q "Internal storage" <<<"$shown"; then
    fail "qelmtp.exe as testing/README.md says (exit $rc): $shown"
  else
    echo "qelmtp.exe as testing/README.md says: the demo phone and its tree"
  fi
fi
stamp "Windows bundle: hosts under Wine"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of the bundles failed"
  exit 1
fi
echo "bundles of QelMtpLib $version: every check passed"
