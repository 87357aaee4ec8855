#!/usr/bin/env bash
# Builds the `bench` preset (Release, with the codec harness) and measures
# brelko and unbrelko against zlib alone, Python's zlib and pigz.
#
# usage: scripts/bench.sh [--quick] [run.py options...]
#   --quick   1 and 16 MiB bodies, 3 rounds (about a minute); without it,
#             1, 16 and 128 MiB (about ten minutes)
# See bench/run.py --help for the other options (--markdown for the
# README table, --json FILE for every sample).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
exec python3 bench/run.py --build-dir "$root/build/bench" "$@"
