#!/usr/bin/env bash
# Configures a preset's build folder: `cmake --preset PRESET ARGS...` from
# the source root. The presets generate for Ninja, and CMake refuses to
# change the generator of a folder it has configured, so a folder that an
# older configuration generated for another (Makefiles, before the presets
# named Ninja) is removed first: once, as the folder configured again is
# Ninja's. The folder is the one `-B` names, or else the preset's own,
# SOURCE/build/PRESET (every preset's binaryDir), SOURCE being the folder
# `-S` names or this tree.
#
# usage: scripts/configure.sh PRESET [CMAKE ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: scripts/configure.sh PRESET [CMAKE ARGS...]" >&2; exit 2; }
preset=$1
shift

source_dir=
folder=
arguments=("$@")
for ((index = 0; index < ${#arguments[@]}; index++)); do
    case "${arguments[index]}" in
        -S) source_dir=${arguments[index + 1]:-} ;;
        -S*) source_dir=${arguments[index]#-S} ;;
        -B) folder=${arguments[index + 1]:-} ;;
        -B*) folder=${arguments[index]#-B} ;;
    esac
done
folder=${folder:-${source_dir:+$source_dir/}build/$preset}

cache=$folder/CMakeCache.txt
if [ -f "$cache" ]; then
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
    if [ "$generator" != Ninja ]; then
        echo "configure.sh: $folder was generated for ${generator:-an unknown generator}:" \
            "removed, to be generated for Ninja" >&2
        rm -rf "$folder"
    fi
fi
exec cmake --preset "$preset" "$@"
