#!/usr/bin/env bash
# Static checks: formatting, clang-tidy and cppcheck over the project's code.
# Needs a configured native build for compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/native
[ -f "$build/compile_commands.json" ] || cmake --preset native >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t product < <(git ls-files 'common/*.cpp' 'brelko/*.cpp' 'unbrelko/*.cpp' 'platform/posix/*.cpp')

echo "clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "clang-tidy"
clang-tidy --quiet -p "$build" --warnings-as-errors='*' "${product[@]}"

echo "cppcheck"
cppcheck --error-exitcode=1 --quiet --std=c++20 --inline-suppr \
    --enable=warning,style,performance,portability --library=googletest \
    --suppress='unusedStructMember:tests/*' \
    -I common -I brelko -I unbrelko -I platform/posix -I tests/support \
    common brelko unbrelko platform tests/unit tests/support
echo "clean"
