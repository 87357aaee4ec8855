#!/usr/bin/env bash
# The bash completion of brelko and unbrelko, from a table of cases: in a
# temporary folder of movies, other files and folders, each case completes
# one word and compares what is offered.
#
# usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir 'sub dir' 'sub dir/deeper' tools
touch movie.swf LOUD.SWF Mixed.Swf 'with space.swf' notes.txt swf movie.swf.bak \
    'sub dir/inner.swf' 'sub dir/inner.txt' tools/.hidden.swf

# shellcheck source=/dev/null
source "$completion"

failures=0
# expect COMMAND CWORD WORD EXPECTED...: completes WORD as argument CWORD
# of COMMAND; EXPECTED is what must be offered, in any order.
expect() {
    local command=$1 cword=$2 word=$3
    shift 3
    local function
    function=$(complete -p "$command" 2>/dev/null | sed -n 's/.*-F \([^ ]*\).*/\1/p') || true
    if [ -z "$function" ]; then
        echo "FAIL: no completion for $command" >&2
        failures=$((failures + 1))
        return
    fi
    COMP_WORDS=("$command")
    local index
    for ((index = 1; index < cword; index++)); do COMP_WORDS+=(earlier.swf); done
    COMP_WORDS+=("$word")
    COMP_CWORD=$cword
    COMPREPLY=()
    "$function" "$command" "$word" "${COMP_WORDS[cword - 1]}"
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
    expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $command, argument $cword, word '$word'" >&2
        echo "  offered:  $(echo "$got" | paste -sd '|')" >&2
        echo "  expected: $(echo "$expected" | paste -sd '|')" >&2
        failures=$((failures + 1))
    fi
}

# Movies in any case and folders; no other file.
expect brelko 1 '' LOUD.SWF Mixed.Swf movie.swf 'sub dir' tools 'with space.swf'
expect unbrelko 1 '' LOUD.SWF Mixed.Swf movie.swf 'sub dir' tools 'with space.swf'
expect brelko 1 m movie.swf
expect brelko 1 movie.swf movie.swf
expect brelko 1 L LOUD.SWF
expect brelko 1 M Mixed.Swf
expect brelko 1 n
expect brelko 1 su 'sub dir'
expect brelko 1 'sub dir/' 'sub dir/deeper' 'sub dir/inner.swf'
expect unbrelko 1 tools/.h tools/.hidden.swf
expect brelko 1 "$work/w" "$work/with space.swf"
# One argument only: nothing more is offered.
expect brelko 2 ''
expect unbrelko 2 m

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed" >&2
    exit 1
fi
echo "bash completion: every case offered what it should"
