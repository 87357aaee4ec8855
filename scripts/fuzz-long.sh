#!/usr/bin/env bash
# A long fuzzing session: builds the fuzz targets (preset "fuzz") and runs
# each for SECONDS (default 3600), one after the other. Unlike the bounded
# runs of the test suite, the corpus grows across sessions: it is kept in
# build/fuzz/long/TARGET/corpus, and findings land in .../artifacts.
#
# usage: scripts/fuzz-long.sh [SECONDS] [TARGET...]
#   targets: decompress_body_fuzzer split_arguments_fuzzer convert_in_place_fuzzer
#   FUZZ_JOBS=N runs N fuzzing processes per target (libFuzzer's -fork).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] ||
    targets=(decompress_body_fuzzer split_arguments_fuzzer convert_in_place_fuzzer)
jobs=${FUZZ_JOBS:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

declare -A maxLength=([decompress_body_fuzzer]=8192 [split_arguments_fuzzer]=1024
    [convert_in_place_fuzzer]=8192)
status=0
for target in "${targets[@]}"; do
    [ -n "${maxLength[$target]:-}" ] || { echo "unknown target: $target" >&2; exit 2; }
    work=build/fuzz/long/$target
    mkdir -p "$work/corpus" "$work/artifacts"
    fork=()
    [ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_crashes=1)
    echo "== $target for $seconds s"
    if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="${maxLength[$target]}" \
        -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 "${fork[@]}" \
        -artifact_prefix="$work/artifacts/" "$work/corpus" "build/fuzz/fuzz/seeds/$target"; then
        echo "== $target: finding, see $work/artifacts" >&2
        status=1
    fi
done
exit "$status"
