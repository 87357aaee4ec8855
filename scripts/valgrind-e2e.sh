#!/usr/bin/env bash
# The end-to-end cases with every run of the programs under valgrind's
# memcheck: a memory error or a leak in a program makes it exit with status
# 99, which the case then reports. Builds into build/valgrind; the native
# runner starts each program under valgrind (BRELKO_E2E_RUN_PREFIX). The
# reports are kept in build/valgrind/valgrind-logs.
#
# usage: scripts/valgrind-e2e.sh [GTEST_FILTER]
#   By default every end-to-end case except the damaged-stream sweeps (some
#   2700 runs, which take long under valgrind) and the slow cases.
set -euo pipefail
cd "$(dirname "$0")/.."

filter=${1:--*DamagedStreamTest*}
build=build/valgrind
logs=$PWD/$build/valgrind-logs

valgrind=$(command -v valgrind) || { echo "valgrind is not installed" >&2; exit 2; }
# The native preset's settings, in a folder of its own.
scripts/configure.sh native -B "$build" >/dev/null
cmake --build "$build" --target e2e_tests brelko unbrelko

# Some cases run the programs as an unprivileged user, who must be able to
# write a report too.
rm -rf "$logs"
mkdir -p "$logs"
chmod 1777 "$logs"

status=0
BRELKO_E2E_RUN_PREFIX="$valgrind --quiet --tool=memcheck --error-exitcode=99 --leak-check=full \
--errors-for-leak-kinds=definite,indirect --track-fds=no --log-file=$logs/run.%p.log" \
    "$build/tests/e2e_tests" --gtest_filter="$filter" --gtest_brief=1 || status=$?

# Reports with something in them name the runs that went wrong.
reports=$(find "$logs" -name '*.log' -size +0 | wc -l)
runs=$(find "$logs" -name '*.log' | wc -l)
echo "valgrind: $runs program runs, $reports with a report (in $logs)"
[ "$reports" -eq 0 ] || status=1
exit "$status"
