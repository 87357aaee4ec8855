#!/usr/bin/env bash
# Static checks: formatting, clang-tidy and cppcheck over the project's code.
# Configures the native and the Windows build for their compile_commands.json
# (scripts/configure.sh). clang-tidy checks one file per processor the
# process may use (`nproc`).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/native
scripts/configure.sh native >/dev/null

windows_build=build/windows
scripts/configure.sh windows >/dev/null

# The files are listed, not their folders, so that a new folder of the
# programs is checked as soon as git knows its files: the programs' own
# sources are every .cpp but those of the tests, the fuzz targets and the
# bench (cppcheck's alone) and the Windows ones, which clang-tidy checks
# with the cross build's flags.
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t windows_product < <(git ls-files 'platform/windows/*.cpp' '*_windows.cpp')
mapfile -t product < <(git ls-files '*.cpp' ':!:tests/' ':!:fuzz/' ':!:bench/' \
    ':!:platform/windows/' ':!:*_windows.cpp')
# cppcheck's include folders: those of the native sources; its sources: every
# top folder of the programs' sources.
mapfile -t product_folders < <(for file in "${product[@]}"; do dirname "$file"; done | sort -u)
mapfile -t product_roots < <(printf '%s\n' "${product[@]}" "${windows_product[@]}" |
    cut -d/ -f1 | sort -u)

# clang-tidy OPTIONS... -- FILES...: one process per file, as many at once as
# there are processors; a file's findings are printed whole when its check
# ends, and any finding fails the run.
tidy_each() {
    local options=()
    while [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    # shellcheck disable=SC2016 # expanded by the inner shell, per file
    printf '%s\0' "$@" | xargs -0 -n 1 -P "$(nproc)" sh -c \
        'report=$(clang-tidy "$@" 2>&1) && exit 0; printf "%s\n" "$report"; exit 1' \
        clang-tidy "${options[@]}"
}

echo "clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "clang-tidy"
tidy_each --quiet -p "$build" --warnings-as-errors='*' -- "${product[@]}"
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
tidy_each --quiet -p "$windows_build" --warnings-as-errors='*' \
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ "${mingw_headers[@]}" \
    -- "${windows_product[@]}"

echo "cppcheck"
includes=()
for folder in "${product_folders[@]}" tests/support tests/e2e fuzz; do
    includes+=(-I "$folder")
done
cppcheck --error-exitcode=1 --quiet --std=c++20 --inline-suppr \
    --enable=warning,style,performance,portability --library=googletest \
    --suppress='unusedStructMember:tests/*' \
    "${includes[@]}" \
    --language=c++ "${product_roots[@]}" tests/unit tests/support tests/e2e fuzz bench
echo "clean"
