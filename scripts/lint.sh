#!/usr/bin/env bash
# Static checks: formatting, clang-tidy and cppcheck over the project's code.
# Needs a configured native build for compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/native
[ -f "$build/compile_commands.json" ] || cmake --preset native >/dev/null

windows_build=build/windows
[ -f "$windows_build/compile_commands.json" ] || cmake --preset windows >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t product < <(git ls-files 'common/*.cpp' 'brelko/*.cpp' 'unbrelko/*.cpp' 'platform/linux/*.cpp' |
    grep -v 'main_windows\.cpp$')
mapfile -t windows_product < <(git ls-files 'platform/windows/*.cpp' '*/main_windows.cpp')

echo "clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "clang-tidy"
clang-tidy --quiet -p "$build" --warnings-as-errors='*' "${product[@]}"
# The Windows sources with the cross build's flags and MinGW's headers: the
# C++ library of MinGW's GCC, clang's own compiler headers.
mingw_headers=()
while read -r directory; do
    case "$directory" in
    */include | */include-fixed) [[ "$directory" == */c++* || "$directory" == */mingw32/include ]] ||
        continue ;;
    esac
    mingw_headers+=("--extra-arg=-isystem$directory")
done < <(x86_64-w64-mingw32-g++-win32 -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/{/^ /p}')
clang-tidy --quiet -p "$windows_build" --warnings-as-errors='*' \
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ "${mingw_headers[@]}" \
    "${windows_product[@]}"

echo "cppcheck"
cppcheck --error-exitcode=1 --quiet --std=c++20 --inline-suppr \
    --enable=warning,style,performance,portability --library=googletest \
    --suppress='unusedStructMember:tests/*' \
    -I common -I brelko -I unbrelko -I platform/linux -I tests/support -I tests/e2e -I fuzz \
    --language=c++ common brelko unbrelko platform tests/unit tests/support tests/e2e fuzz bench
echo "clean"
