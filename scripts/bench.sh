#!/usr/bin/env bash
# Builds the `bench` preset (Release, programs linked fully static, with the
# codec harness) and measures brelko and unbrelko against their goals: zlib
# alone, pigz, Python's zlib, /bin/true for the start, and a batch of small
# movies. The programs as the .deb links them (glibc and zlib shared) are
# built too, and their start is shown beside, for information.
#
# usage: scripts/bench.sh [--quick] [run.py options...]
#   --quick   1 and 16 MiB bodies, 3 rounds, 100 pairs (a few minutes);
#             without it, 1, 16 and 128 MiB (about a quarter of an hour)
# See bench/run.py --help for the other options (--markdown for the
# README tables, --json FILE for every sample). Exits 1 when a goal is
# missed; the last line says which.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh --bench

cmake --preset bench >/dev/null
cmake --build --preset bench -j2 >/dev/null
deb_link=build/bench-deb-link
cmake -S . -B "$deb_link" -DCMAKE_BUILD_TYPE=Release -DBRELKO_BUILD_TESTS=OFF \
    -DBRELKO_NATIVE_LINK=static-runtime >/dev/null
cmake --build "$deb_link" -j2 --target brelko unbrelko >/dev/null
exec python3 bench/run.py --build-dir "$root/build/bench" --deb-link-build "$root/$deb_link" "$@"
