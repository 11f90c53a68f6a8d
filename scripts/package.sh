#!/usr/bin/env bash
# Builds the release bundles into dist/:
#   QelMtpLib-VERSION-windows-x64.zip   bin/QelMtpLib.dll, bin/qelmtp.exe; lib/QelMtpLib.lib (MSVC's
#                                       import library, made by llvm-dlltool from the .def file),
#                                       lib/libQelMtpLib.dll.a (mingw-w64), lib/QelMtpLib.def;
#                                       include/QelMtpLib.h; testing/ (the simulated service, its
#                                       headers, .def file, import libraries and README: every
#                                       function of its control API); bindings/ as
#                                       installed; docs/ (the guides); LICENSE; SHA256SUMS
#   QelMtpLib-VERSION-linux-x64.tar.gz  the tree `cmake --install` lays down
# Both unpack into the folder they are unpacked in (no folder of their own).
#
# Usage: scripts/package.sh [DIST_DIR]     (default: dist)
# NATIVE_BUILD (default: build) and WINDOWS_BUILD (default: build-windows) name builds to reuse
# when they are configured; otherwise release builds without tests are made in build-release and
# build-windows-release.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dist="$(mkdir -p "${1:-$here/dist}" && cd "${1:-$here/dist}" && pwd)"
start=$SECONDS
stamp() { echo "== package: $1 ($((SECONDS - start)) s)"; }
"$here/scripts/install-deps.sh" native windows release

native="${NATIVE_BUILD:-$here/build}"
if [ ! -f "$native/CMakeCache.txt" ]; then
  native="$here/build-release"
  cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$native" -j "$(nproc)" >/dev/null
windows="${WINDOWS_BUILD:-$here/build-windows}"
if [ ! -f "$windows/CMakeCache.txt" ]; then
  windows="$here/build-windows-release"
  "$here/scripts/windows-check.sh" "$windows" -DQEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$windows" -j "$(nproc)" --target QelMtpLib QelMtpSim qelmtp >/dev/null
stamp "builds"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
windows_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows/CMakeCache.txt")
if [ -z "$version" ] || [ "$version" != "$windows_version" ]; then
  echo "the builds disagree on the version: native '$version', Windows '$windows_version'" >&2
  exit 1
fi
# Every file of a bundle carries the time of the last commit, so the same tree packs the same.
epoch=$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# ---- Linux: the installed tree
linux_name="QelMtpLib-$version-linux-x64"
linux="$stage/$linux_name"
cmake --install "$native" --prefix "$linux" --strip >/dev/null
rm -f "$dist/$linux_name.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$linux" -czf "$dist/$linux_name.tar.gz" .
stamp "$linux_name.tar.gz"

# ---- Windows
windows_name="QelMtpLib-$version-windows-x64"
w="$stage/$windows_name"
mkdir -p "$w/bin" "$w/lib" "$w/include" "$w/testing" "$w/docs"
dll_a() {  # the mingw-w64 import library the cross build made for a DLL
  local found
  found=$(find "$windows" -name "lib$1.dll.a" -not -path '*/CMakeFiles/*' | head -1)
  [ -n "$found" ] || { echo "no lib$1.dll.a in $windows" >&2; exit 1; }
  echo "$found"
}
cp "$windows/bin/QelMtpLib.dll" "$windows/bin/qelmtp.exe" "$w/bin/"
cp "$here/src/exports/QelMtpLib.def" "$w/lib/"
llvm-dlltool -m i386:x86-64 -d "$here/src/exports/QelMtpLib.def" -D QelMtpLib.dll -l "$w/lib/QelMtpLib.lib"
cp "$(dll_a QelMtpLib)" "$w/lib/libQelMtpLib.dll.a"
cp "$here/include/QelMtpLib.h" "$w/include/"
# The test service's module definition is the one its build generated from the control API's
# headers: QelMtpSim.lib names exactly what the DLL exports.
cp "$windows/bin/QelMtpSim.dll" "$windows/exports/QelMtpSim.def" "$here/sim/include/QelMtpSim.h" \
  "$here/windows/include/QelMtpSimWindows.h" "$w/testing/"
llvm-dlltool -m i386:x86-64 -d "$windows/exports/QelMtpSim.def" -D QelMtpSim.dll -l "$w/testing/QelMtpSim.lib"
cp "$(dll_a QelMtpSim)" "$w/testing/libQelMtpSim.dll.a"
cp "$here/windows/bundle/testing-README.md" "$w/testing/README.md"
# The host bindings as the native install lays them down (bindings/<language>), when there are any.
if [ -d "$linux/bindings" ]; then cp -R "$linux/bindings" "$w/bindings"; fi
cp "$here/README.md" "$here/LICENSE" "$w/"
cp "$here"/docs/*.md "$w/docs/"
(cd "$w" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS)
find "$w" -exec touch -h -d "@$epoch" {} +
rm -f "$dist/$windows_name.zip"
(cd "$w" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | zip -qX -@ "$dist/$windows_name.zip")
stamp "$windows_name.zip"
ls -l "$dist/$linux_name.tar.gz" "$dist/$windows_name.zip"
