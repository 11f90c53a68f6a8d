#!/usr/bin/env bash
# Builds the command-line host and runs a short session against the built-in demo device:
# devices, ls, tree, get with progress, a backup of the camera folder by path and its re-run,
# then put, rename, mkdir and rm in one shell session.
#   scripts/demo.sh [--no-build] [build-dir]      (default build-dir: build)
# Installs what is missing first (Debian, as root), through scripts/install-deps.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_it=1
if [ "${1:-}" = "--no-build" ]; then
  build_it=0
  shift
fi
build="${1:-$here/build}"

if [ "$build_it" = 1 ]; then
  "$here/scripts/install-deps.sh" native
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QEL_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build" --target qelmtp -j "$(nproc)"
fi
qelmtp="$build/bin/qelmtp"
work="$(mktemp -d "${TMPDIR:-/tmp}/qelmtp-demo.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
quoted() {
  local a out=""
  for a in "$@"; do
    if [[ $a =~ ^[A-Za-z0-9_./:@=+-]+$ ]]; then out+=" $a"; else out+=" '${a//\'/\'\\\'\'}'"; fi
  done
  printf '%s' "${out# }"
}
step() { printf '\n%s$ qelmtp %s%s\n' "$bold" "$(quoted "$@")" "$plain"; }
show() { step "$@"; "$qelmtp" "$@"; }
# An ID from the demo device's listing, by name (column 3 of the object list, ID in column 1).
id_of() { "$qelmtp" --tsv tree | awk -F'\t' -v name="$1" '$3 == name { print $1; exit }'; }

printf 'qelmtp: %s\nlibraries: %s\n' "$qelmtp" "$build/lib"
show devices
show ls
storage="$("$qelmtp" --tsv ls | awk -F'\t' 'NR == 1 { print $1 }')"
show ls "$storage"
show tree

# The simulated platform copies as fast as memory does; --stream-delay (a testing aid) slows
# it down so that the progress bar on the terminal can be seen.
largest="$("$qelmtp" --tsv tree | awk -F'\t' '$2 == "FILE" { print $8 "\t" $1 "\t" $3 }' | sort -n | tail -n 1)"
IFS=$'\t' read -r _ file_id file_name <<< "$largest"
show get "$file_id" "$work/$file_name" --stream-delay 100000
printf '%s: %s bytes\n' "$work/$file_name" "$(wc -c < "$work/$file_name")"

# The job people have: back the camera folder up by its path, then again; the re-run skips
# what the first copied.
storage_name="$("$qelmtp" --tsv ls | awk -F'\t' 'NR == 1 { print $3 }')"
show get -r "/$storage_name/DCIM" "$work/backup"
show get -r "/$storage_name/DCIM" "$work/backup" --skip-existing
(cd "$work" && find backup -type f | sort)

# Edits last as long as the process that loaded the demo device: one shell session.
documents="$(id_of Documents)"
documents="${documents:-$storage}"
printf 'Written on the computer, sent to the phone.\n' > "$work/hello.txt"
session="put $documents '$work/hello.txt'
rename @new 'hello (renamed).txt'
ls $documents
rm @new
mkdir $storage 'Holiday 2024'
ls $storage
rm @new
ls $storage"
printf '\n%s$ qelmtp shell    # reading these lines:%s\n' "$bold" "$plain"
printf '%s\n' "$session" | sed 's/^/    /'
printf '%s\n' "$session" | "$qelmtp" shell

printf '\nDone. Next: %s --help; --folder DIR shows a directory as a device; --scenario FILE loads a scenario.\n' \
  "$qelmtp"
