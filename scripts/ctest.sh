#!/usr/bin/env bash
# Runs a test preset on as many jobs as this process may use processors
# (`nproc`, which honours taskset and the affinity mask): what the presets
# cannot say, since a preset's count of jobs is a fixed number and ctest
# without one runs one test at a time. The scripts and CI run the tests
# through it, and so does the quick loop (README.md).
#
# usage: scripts/ctest.sh PRESET [CTEST ARGS...]
#   e.g. scripts/ctest.sh quick; scripts/ctest.sh native -R InterruptTest
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: scripts/ctest.sh PRESET [CTEST ARGS...]" >&2; exit 2; }
preset=$1
shift
exec ctest --preset "$preset" -j"$(nproc)" "$@"
