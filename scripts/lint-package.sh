#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh native) and checks it with
# lintian at every level: any error, warning, info or pedantic tag fails.
# The package carries no overrides.
#
# usage: scripts/lint-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/package.sh native
mapfile -t packages < <(find build/dist -maxdepth 1 -name '*.deb')
[ "${#packages[@]}" -eq 1 ] || { echo "expected one .deb in build/dist" >&2; exit 1; }
echo "lintian ${packages[0]}"
lintian --display-experimental --display-info --display-level '+pedantic' \
    --fail-on error,warning,info,pedantic "${packages[0]}"
echo "lintian: clean, at every level"
