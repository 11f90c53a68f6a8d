#!/usr/bin/env bash
# The command-line host on both platforms: qelmtp.exe under Wine (against the registered service)
# and a native build's qelmtp must print the same for the same commands on the demo device, and
# download the same bytes.
#   qelmtp_diff.sh NATIVE_QELMTP WINE_RUN QELMTP_EXE WORKDIR HOST_DRIVE
set -euo pipefail
native="$1" wine_run="$2" exe="$3" work="$4" drive="$5"
rm -rf "$work" && mkdir -p "$work/native" "$work/windows"
failures=0
compare() {
  local name="$1"; shift
  local rc=0
  "$native" "$@" > "$work/native/$name.out" 2>&1 || rc=$?
  echo "exit $rc" >> "$work/native/$name.out"
  rc=0
  "$wine_run" "$exe" "$@" > "$work/windows/$name.raw" 2>&1 || rc=$?
  # The console's line ends are the platform's own.
  tr -d '\r' < "$work/windows/$name.raw" > "$work/windows/$name.out"
  echo "exit $rc" >> "$work/windows/$name.out"
  if ! cmp -s "$work/native/$name.out" "$work/windows/$name.out"; then
    echo "DIFFERENCE: qelmtp $*"
    diff "$work/native/$name.out" "$work/windows/$name.out" | head -20 || true
    failures=$((failures + 1))
  fi
}
compare devices devices
compare tsv-devices --tsv devices
compare ls ls
compare tree tree
compare tsv-tree --tsv tree
compare depth tree --depth 1
compare unknown ls no-such-object
compare usage frobnicate
"$native" get o7 "$work/native/song.mp3" >/dev/null
"$wine_run" "$exe" get o7 "$drive$work/windows/song.mp3" >/dev/null
cmp "$work/native/song.mp3" "$work/windows/song.mp3" || failures=$((failures + 1))
echo "qelmtp native against windows: $failures differences"
[ "$failures" = 0 ]
