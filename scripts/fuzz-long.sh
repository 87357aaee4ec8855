#!/usr/bin/env bash
# A long fuzzing session: builds the fuzz targets (preset "fuzz") and runs
# each for SECONDS (default 3600), as many at once as there are cores. Each
# starts from its seed corpus (fuzz/corpus/TARGET), as the bounded test runs
# do (fuzz/run_bounded.cmake). A target's run is kept under
# build/fuzz/long/TARGET: its log, the corpus it grew, and in artifacts/
# the input of any finding. At the end, a table gives each target's figures
# from libFuzzer's final stats: executions per second, coverage (the
# instrumented edges reached) and features, and the findings.
#
# usage: scripts/fuzz-long.sh [SECONDS] [TARGET...]
#   targets: those listed in build/fuzz/fuzz/targets.txt (all by default)
#   FUZZ_PARALLEL=N    targets run at once (default: the number of cores)
#   FUZZ_KEEP_CORPUS=ON  go on from the corpus of the last session too
#   FUZZ_JOBS=N        fuzzing processes per target (libFuzzer's -fork;
#                      its final stats then give no executions per second)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
shift || true
parallel=${FUZZ_PARALLEL:-$(nproc)}
scripts/configure.sh fuzz >/dev/null
cmake --build --preset fuzz

fuzz=$PWD/build/fuzz/fuzz
long=$PWD/build/fuzz/long
declare -A maxLength
while read -r name length; do
    maxLength[$name]=$length
done <"$fuzz/targets.txt"
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || mapfile -t targets < <(cut -d' ' -f1 "$fuzz/targets.txt")
for target in "${targets[@]}"; do
    [ -n "${maxLength[$target]:-}" ] || { echo "unknown target: $target" >&2; exit 2; }
done

# Runs one target; its output goes to its log, its exit status to a file.
run_target() {
    local target=$1 work=$long/$1
    [ "${FUZZ_KEEP_CORPUS:-OFF}" = ON ] || rm -rf "$work"
    mkdir -p "$work"
    local status=0
    cmake -DFUZZER="$fuzz/$target" -DSEEDS="$PWD/fuzz/corpus/$target" \
        -DWORK="$work" -DSECONDS="$seconds" -DMAX_LENGTH="${maxLength[$target]}" \
        -DKEEP_CORPUS=ON -DJOBS="${FUZZ_JOBS:-1}" \
        -P fuzz/run_bounded.cmake >"$work/log" 2>&1 || status=$?
    echo "$status" >"$work/status"
}

# The value of one of libFuzzer's final stats ("stat::NAME: VALUE").
final_stat() {
    sed -n "s/^stat::$1: *//p" "$2" | tail -n 1
}

# A field ("cov", "ft", "corp") of the last status line libFuzzer printed.
status_field() {
    grep -o "$1: [^ ]*" "$2" | tail -n 1 | cut -d' ' -f2
}

echo "== ${targets[*]}: $seconds s each, $parallel at once"
for target in "${targets[@]}"; do
    while [ "$(jobs -pr | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    run_target "$target" &
done
wait

status=0
printf '%-26s %9s %12s %9s %9s %9s  %s\n' target exec/s executions coverage features \
    corpus findings
for target in "${targets[@]}"; do
    work=$long/$target
    mapfile -t findings < <(find "$work/artifacts" -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
    if [ "$(cat "$work/status")" -ne 0 ] && [ "${#findings[@]}" -eq 0 ]; then
        findings=("(exit status $(cat "$work/status"): see $work/log)")
    fi
    [ "${#findings[@]}" -eq 0 ] || status=1
    printf '%-26s %9s %12s %9s %9s %9s  %s\n' "$target" \
        "$(final_stat average_exec_per_sec "$work/log")" \
        "$(final_stat number_of_executed_units "$work/log")" \
        "$(status_field cov "$work/log")" "$(status_field ft "$work/log")" \
        "$(status_field corp "$work/log")" "${#findings[@]}"
    [ "${#findings[@]}" -eq 0 ] || printf '    %s\n' "${findings[@]}"
done
echo "logs, corpora and findings: $long/TARGET"
exit "$status"
