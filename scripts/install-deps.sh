#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing. Usage:
#   scripts/install-deps.sh [native] [bindings] [windows] [fuzz] [msvc-check] [release]     (default: native)
set -euo pipefail
groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(native)
packages=()
for g in "${groups[@]}"; do
  case "$g" in
    native) packages+=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libedit-dev python3) ;;
    # The bindings' tests: pytest, mypy (the Python package's types), an offline pip install (venv,
    # setuptools, wheel), the C# binding under Mono, the Pascal unit under Free Pascal, the guide's
    # C host for Windows.
    bindings) packages+=(python3 python3-pytest python3-mypy python3-venv python3-setuptools python3-wheel mono-mcs mono-runtime fpc
                         gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest nlohmann-json3-dev wine wine64) ;;
    msvc-check) packages+=(clang llvm nlohmann-json3-dev g++-mingw-w64-x86-64-posix) ;;
    release) packages+=(llvm clang lld zip unzip pkgconf python3) ;;
    fuzz) packages+=(clang libclang-rt-14-dev llvm) ;;
    *) echo "unknown group: $g" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
