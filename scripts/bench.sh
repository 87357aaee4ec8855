#!/usr/bin/env bash
# Builds the programs as the packages link them (the `bench` preset: the C++
# runtime static, glibc and zlib shared), the same link of the baseline
# commit in a git worktree beside the tree, and the fully static link for
# information; then judges the programs against their goals (bench/run.py):
# no slower than the baseline, at their floor, ahead of pigz (xz for the
# LZMA rows) where the floor allows, the 1 MiB ZWS rows level with xz or
# ahead, within their memory allowance, and a quick start.
#
# usage: scripts/bench.sh [--quick] [run.py options...]
#   --quick   1 and 16 MiB bodies, 5 rounds (a few minutes); without it,
#             1, 16 and 128 MiB and 21 rounds a row (LZMA rows: up to 16 MiB)
#   --formats zlib|lzma  only the CWS or only the ZWS rows (default both)
#   --directions compress|decompress  only brelko's or only unbrelko's rows
# BRELKO_BENCH_BASELINE names the baseline commit (default 0057b99). See
# bench/run.py --help for the other options (--markdown for the README's
# table, --json FILE for every sample). Exits 1 when a goal is missed; the
# last line says whether all were met.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
baseline=${BRELKO_BENCH_BASELINE:-0057b99}

scripts/install-deps.sh --bench

# Ninja builds on every processor the process may use.
build() { scripts/configure.sh "$1" >/dev/null && cmake --build --preset "$1" >/dev/null; }
build bench
build bench-static

# The baseline's own `release` preset, with the programs linked as ours are,
# generated for Ninja whatever generator its presets name.
baseline_tree=build/baseline-$baseline
if [ ! -d "$baseline_tree" ]; then
    git worktree add --detach "$baseline_tree" "$baseline" >/dev/null
fi
scripts/configure.sh release -S "$baseline_tree" -G Ninja -DBRELKO_NATIVE_LINK=static-runtime >/dev/null
(cd "$baseline_tree" && cmake --build --preset release --target brelko unbrelko >/dev/null)

# The tree rows (bench/tree_bench.py) come before the table of single files;
# BRELKO_BENCH_TREES=0 leaves them out.
if [ "${BRELKO_BENCH_TREES:-1}" != 0 ]; then
    PYTHONPATH="$root/scripts${PYTHONPATH:+:$PYTHONPATH}" python3 bench/tree_bench.py --build build/bench
fi
PYTHONPATH="$root/scripts${PYTHONPATH:+:$PYTHONPATH}" exec python3 bench/run.py --build build/bench --static build/bench-static \
    --baseline "$baseline_tree/build/release" --baseline-name "$baseline" "$@"
