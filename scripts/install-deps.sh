#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where they are
# missing: the native toolchain and GoogleTest, the MinGW-w64 cross compiler
# with its zlib, Wine to run the Windows programs, and clang for fuzzing.
set -euo pipefail

packages=(
    cmake g++ make python3 zlib1g-dev libgtest-dev
    g++-mingw-w64-x86-64-win32 libz-mingw-w64-dev wine wine64
    clang-14 libclang-rt-14-dev strace
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
