#!/usr/bin/env bash
# The bash completion of brelko and unbrelko, from a table of cases: in a
# temporary folder of movies, other files and folders (and a temporary
# HOME), each case completes the end of one typed command line with
# bash-completion's main script loaded, as an interactive bash does, and
# compares what is offered.
#
# usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
main_script=/usr/share/bash-completion/bash_completion
if [ ! -r "$main_script" ]; then
    echo "$main_script is missing: install the package bash-completion" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/movies" "$work/home" "$work/no-compat"
cd "$work/movies"
mkdir 'sub dir' 'sub dir/deeper' tools
touch movie.swf LOUD.SWF Mixed.Swf 'with space.swf' notes.txt swf movie.swf.bak \
    'x:y.swf' 'x:z.txt' ./-odd.swf \
    'sub dir/inner.swf' 'sub dir/inner.txt' tools/.hidden.swf
mkdir "$work/home/sub" "$work/home/other"
touch "$work/home/sample.swf" "$work/home/s.txt"

# The main script reads the user's and the system's extra completions;
# neither may change what the cases see.
export HOME="$work/home" BASH_COMPLETION_COMPAT_DIR="$work/no-compat"
set +eu
# shellcheck source=/dev/null
source "$main_script"
# shellcheck source=/dev/null
source "$completion"
set -eu

# split_line LINE: sets COMP_WORDS and COMP_CWORD as bash does for LINE
# typed up to the cursor: words end at blanks outside quotes, and each run
# of the characters of COMP_WORDBREAKS (quotes and blanks aside) is a word
# of its own.
split_line() {
    local line=$1 word='' kind=none quote='' char next index
    local breaks=${COMP_WORDBREAKS//[\"\'$' \t\n']/}
    COMP_WORDS=()
    for ((index = 0; index < ${#line}; index++)); do
        char=${line:index:1}
        if [ -n "$quote" ]; then
            word+=$char
            [ "$char" != "$quote" ] || quote=''
            continue
        fi
        if [ "$char" = ' ' ]; then
            [ "$kind" = none ] || COMP_WORDS+=("$word")
            word='' kind=none
            continue
        fi
        next=text
        [[ $breaks != *"$char"* ]] || next='break'
        if [ "$kind" != none ] && [ "$kind" != "$next" ]; then
            COMP_WORDS+=("$word")
            word=''
        fi
        kind=$next
        case $char in
            \\)
                word+=${line:index:2}
                index=$((index + 1))
                ;;
            \" | \') word+=$char quote=$char ;;
            *) word+=$char ;;
        esac
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

failures=0
# expect LINE EXPECTED...: completes LINE (the command and its arguments
# typed so far, the cursor at its end); EXPECTED is what must be offered,
# in any order, as bash receives it (it replaces the text after the last
# blank or word break, such as a colon).
expect() {
    local line=$1
    shift
    local command=${line%% *}
    local function
    function=$(complete -p "$command" 2>/dev/null | sed -n 's/.*-F \([^ ]*\).*/\1/p') || true
    if [ -z "$function" ]; then
        echo "FAIL: no completion for $command" >&2
        failures=$((failures + 1))
        return
    fi
    split_line "$line"
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    set +eu
    "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    set -eu
    local got expected
    got=$( ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
    expected=$( (($# == 0)) || printf '%s\n' "$@" | LC_ALL=C sort)
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line'" >&2
        echo "  offered:  $(echo "$got" | paste -sd '|')" >&2
        echo "  expected: $(echo "$expected" | paste -sd '|')" >&2
        failures=$((failures + 1))
    fi
}

# Movies in any case and folders; no other file.
expect 'brelko ' -odd.swf LOUD.SWF Mixed.Swf movie.swf 'sub dir' tools 'with space.swf' x:y.swf
expect 'unbrelko ' -odd.swf LOUD.SWF Mixed.Swf movie.swf 'sub dir' tools 'with space.swf' x:y.swf
expect 'brelko m' movie.swf
expect 'brelko movie.swf' movie.swf
expect 'brelko L' LOUD.SWF
expect 'brelko M' Mixed.Swf
expect 'brelko n'
expect 'brelko su' 'sub dir'
expect 'brelko w' 'with space.swf'
# A word in single quotes; bash-completion drops the quote itself. (A
# backslash or a double quote is taken off by readline, and only while it
# completes, which this test cannot reproduce.)
expect "brelko 'sub dir/" 'sub dir/deeper' 'sub dir/inner.swf'
expect 'unbrelko tools/.h' tools/.hidden.swf
expect "brelko $work/movies/w" "$work/movies/with space.swf"
# A colon is part of the name: bash puts the rest after it (x:y.swf).
expect 'brelko x:' y.swf
expect 'brelko x:y' y.swf
# The home folder, as ~, which stays in what is offered.
# shellcheck disable=SC2088
expect 'brelko ~/s' '~/sample.swf' '~/sub'
# shellcheck disable=SC2088
expect 'brelko ~/' '~/sample.swf' '~/sub' '~/other'
# Several files are taken: every position offers movies.
expect 'brelko movie.swf m' movie.swf
expect 'unbrelko -c LOUD.SWF M' Mixed.Swf
expect 'brelko a.swf b.swf w' 'with space.swf'
# Options after a dash, never after "--", where a dash starts a name.
expect 'brelko -' -c --stdout -d --decompress -r --recursive -t --test -l --list --json --files0-from -v --verbose -q --quiet --sync -T --threads --memlimit -1 --fast -9 --best -h --help -V --version --format --
expect 'unbrelko -' -c --stdout -z --compress -r --recursive -t --test -l --list --json --files0-from -v --verbose -q --quiet --sync -T --threads --memlimit -1 --fast -9 --best -h --help -V --version --format --
expect 'unbrelko --sy' --sync
# --format takes one of its values, written apart or after "=", in both
# programs (unbrelko's for -z).
expect 'brelko --fo' --format
expect 'brelko --format ' lzma zlib
expect 'brelko --format=' lzma zlib
expect 'brelko --format=l' lzma
expect 'brelko --form z' zlib
expect 'brelko --format lzma m' movie.swf
expect 'unbrelko -z --format=' lzma zlib
expect 'brelko --f' --fast --files0-from --format
# -T, --threads and --memlimit take a number: no movie is offered for it,
# but after it.
expect 'brelko -T '
expect 'brelko --threads '
expect 'brelko --thr='
expect 'brelko --memlimit='
expect 'brelko --mem '
expect 'brelko -T 4 m' movie.swf
expect 'brelko --th' --threads
expect 'brelko --me' --memlimit
expect 'brelko --de' --decompress
expect 'unbrelko --com' --compress
expect 'unbrelko --st' --stdout
expect 'brelko movie.swf --v' --verbose --version
expect 'brelko -- -' -odd.swf
expect 'brelko -- movie.swf --'
# --files0-from takes any file, written apart or after "=".
expect 'unbrelko --files0-from n' notes.txt
expect 'unbrelko --files0-from=n' notes.txt
expect 'unbrelko --fi' --files0-from
expect 'unbrelko --j' --json
expect 'unbrelko --li' --list

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed" >&2
    exit 1
fi
echo "bash completion: every case offered what it should"
