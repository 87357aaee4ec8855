#!/usr/bin/env bash
# Builds and packages the programs as users install them.
#
# usage: scripts/package.sh native    # build/native: brelko-VERSION-Linux.tar.gz
#                                     #               brelko_VERSION_ARCH.deb
#        scripts/package.sh windows   # build/windows: Brelko-VERSION-win64.zip
#
# Each is the configure, build and package presets of that name in turn;
# the packages are left at the top of the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case "${1:-}" in
    native | windows) preset=$1 ;;
    *)
        echo "usage: scripts/package.sh native|windows" >&2
        exit 2
        ;;
esac

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
cpack --preset "$preset"
