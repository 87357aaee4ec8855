#!/usr/bin/env bash
# A long fuzzing session: builds the fuzz targets (preset "fuzz") and runs
# each for SECONDS (default 3600), one after the other, as the bounded test
# runs do (fuzz/run_bounded.cmake) but with the corpus grown across
# sessions: it is kept in build/fuzz/long/TARGET/corpus, and findings land
# in .../artifacts.
#
# usage: scripts/fuzz-long.sh [SECONDS] [TARGET...]
#   targets: those listed in build/fuzz/fuzz/targets.txt (all by default)
#   FUZZ_JOBS=N runs N fuzzing processes per target (libFuzzer's -fork).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

fuzz=$PWD/build/fuzz/fuzz
declare -A maxLength
while read -r name length; do
    maxLength[$name]=$length
done <"$fuzz/targets.txt"
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || mapfile -t targets < <(cut -d' ' -f1 "$fuzz/targets.txt")

status=0
for target in "${targets[@]}"; do
    [ -n "${maxLength[$target]:-}" ] || { echo "unknown target: $target" >&2; exit 2; }
    echo "== $target for $seconds s"
    if ! cmake -DFUZZER="$fuzz/$target" -DSEEDS="$fuzz/seeds/$target" \
        -DWORK="$PWD/build/fuzz/long/$target" -DSECONDS="$seconds" \
        -DMAX_LENGTH="${maxLength[$target]}" -DKEEP_CORPUS=ON -DJOBS="${FUZZ_JOBS:-1}" \
        -P fuzz/run_bounded.cmake; then
        status=1
    fi
done
exit "$status"
