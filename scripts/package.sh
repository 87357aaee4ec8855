#!/usr/bin/env bash
# Builds the packages from clean build folders and puts them, with
# SHA256SUMS, into build/dist (emptied first):
#
#   native    brelko-VERSION-Linux.tar.gz, brelko_VERSION_ARCH.deb
#             (preset "release", with Debian's build flags: hardening, and
#             the source folder mapped away from the debugging information)
#   windows   Brelko-VERSION-win64.zip: Brelko.exe, Unbrelko.exe, README.txt
#             (preset "windows-release")
#
# usage: scripts/package.sh [native] [windows]     (both by default)
#
# Every date in the packages and programs is SOURCE_DATE_EPOCH: the time of
# the last commit unless it is set. Two runs on the same commit, in folders
# of any name, make the same bytes (scripts/check-reproducible.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

kinds=("$@")
[ "${#kinds[@]}" -gt 0 ] || kinds=(native windows)
for kind in "${kinds[@]}"; do
    case "$kind" in
        native | windows) ;;
        *)
            echo "usage: scripts/package.sh [native] [windows]" >&2
            exit 2
            ;;
    esac
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
        echo "not a git checkout: set SOURCE_DATE_EPOCH to the release time" >&2
        exit 2
    }
fi
export SOURCE_DATE_EPOCH
# File modes in the packages come from the install rules; the umask only
# reaches the folders CPack makes.
umask 022

dist=build/dist
rm -rf "$dist"
mkdir -p "$dist"

for kind in "${kinds[@]}"; do
    if [ "$kind" = native ]; then
        preset=release
    else
        preset=windows-release
    fi
    build=build/package/$kind
    rm -rf "$build"
    (
        if [ "$kind" = native ]; then
            command -v dpkg-buildflags >/dev/null ||
                { echo "dpkg-buildflags (package dpkg-dev) is missing" >&2; exit 1; }
            # Read by CMake when it first configures the folder. The flags
            # map the current folder, the source root, to ".".
            eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
            export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
        fi
        cmake --preset "$preset" -B "$build" >/dev/null
    )
    if [ "$kind" = native ]; then
        # From DEBFULLNAME and DEBEMAIL (see README.md).
        echo "maintainer: $(sed -n 's/^BRELKO_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")"
    fi
    cmake --build "$build"
    (cd "$build" && cpack -C Release)
    find "$build" -maxdepth 1 -type f \( -name '*.tar.gz' -o -name '*.deb' -o -name '*.zip' \) \
        -exec cp {} "$dist" \;
done

(cd "$dist" && sha256sum -- * >SHA256SUMS && cat SHA256SUMS)
