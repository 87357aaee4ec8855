#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root).
#
# usage: scripts/install-deps.sh [--minimal | --bench]
#   --minimal   what building the programs needs: CMake, a C++ compiler and
#               zlib (and Python for the sample movie)
#   --bench     that, and what scripts/bench.sh needs: pigz as the peer to beat
#   default     everything the full test run needs, over 1 GiB:
#               GoogleTest and strace; the MinGW-w64 cross compiler with its zlib and
#               Wine for the Windows programs; clang for fuzzing; dpkg-dev,
#               lintian, mandoc and groff for the packages and man pages;
#               clang-format, clang-tidy and cppcheck for scripts/lint.sh;
#               valgrind for scripts/valgrind-e2e.sh
set -euo pipefail

packages=(cmake g++ make zlib1g-dev python3)
case "${1:-}" in
    --minimal) ;;
    --bench) packages+=(pigz) ;;
    "")
        packages+=(
            libgtest-dev
            g++-mingw-w64-x86-64-win32 libz-mingw-w64-dev wine wine64
            clang-14 libclang-rt-14-dev strace
            git dpkg-dev lintian mandoc groff-base
            clang-format clang-tidy cppcheck valgrind
        )
        ;;
    *)
        echo "usage: scripts/install-deps.sh [--minimal | --bench]" >&2
        exit 2
        ;;
esac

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
