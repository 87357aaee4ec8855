#!/usr/bin/env bash
# The end-to-end cases with every run of the programs under valgrind's
# memcheck: a memory error or a leak in a program makes it exit with status
# 99, which the case then reports. Builds into build/valgrind, where the
# programs are replaced by wrappers that start them under valgrind; the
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

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
# The wrappers stand where the build puts the programs; removing them makes
# the next build link the real programs again.
remove_wrappers() {
    for program in brelko unbrelko; do
        if [ "$(head -c 2 "$build/$program/$program" 2>/dev/null)" = "#!" ]; then
            rm -f "$build/$program/$program"
        fi
    done
}
remove_wrappers
trap remove_wrappers EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELKO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target e2e_tests brelko unbrelko

# Some cases run the programs as an unprivileged user, who must be able to
# write a report too.
rm -rf "$logs"
mkdir -p "$logs"
chmod 1777 "$logs"
for program in brelko unbrelko; do
    binary=$PWD/$build/$program/$program
    cp "$binary" "$binary.real"
    cat >"$binary" <<WRAPPER
#!/bin/sh
exec valgrind --quiet --tool=memcheck --error-exitcode=99 --leak-check=full \\
    --errors-for-leak-kinds=definite,indirect --track-fds=no \\
    --log-file="$logs/$program.%p.log" "$binary.real" "\$@"
WRAPPER
    chmod 755 "$binary"
done

status=0
"$build/tests/e2e_tests" --gtest_filter="$filter" --gtest_brief=1 || status=$?

# Reports with something in them name the runs that went wrong.
reports=$(find "$logs" -name '*.log' -size +0 | wc -l)
runs=$(find "$logs" -name '*.log' | wc -l)
echo "valgrind: $runs program runs, $reports with a report (in $logs)"
[ "$reports" -eq 0 ] || status=1
exit "$status"
