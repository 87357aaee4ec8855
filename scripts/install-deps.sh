#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root).
#
# usage: scripts/install-deps.sh [--minimal | --bench]
#   --minimal   what building the programs needs: CMake, Ninja, a C++
#               compiler, zlib, liblzma and nettle (the listing's SHA-256),
#               and Python for the sample movie
#   --bench     that, and what scripts/bench.sh needs: pigz and xz-utils as
#               the peers to beat
#   default     everything the full test run needs, over 1 GiB:
#               GoogleTest and strace; the MinGW-w64 cross compiler with its zlib and
#               Wine for the Windows programs; clang for fuzzing; dpkg-dev,
#               lintian, mandoc and groff for the packages and man page;
#               bash-completion for the completion's test;
#               clang-format, clang-tidy and cppcheck for scripts/lint.sh;
#               valgrind for scripts/valgrind-e2e.sh; acl and attr to give
#               test movies ACLs and extended attributes; jq for the
#               transcripts of --json; and the source of the installed zlib and liblzma, which the
#               fuzz build compiles with its instrumentation (see fetch_source)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ zlib1g-dev liblzma-dev nettle-dev python3)
withSources=false
case "${1:-}" in
    --minimal) ;;
    --bench) packages+=(pigz xz-utils) ;;
    "")
        packages+=(
            libgtest-dev
            g++-mingw-w64-x86-64-win32 libz-mingw-w64-dev wine wine64
            clang-14 libclang-rt-14-dev strace
            git dpkg-dev lintian mandoc groff-base bash-completion
            clang-format clang-tidy cppcheck valgrind
            acl attr jq
        )
        withSources=true
        ;;
    *)
        echo "usage: scripts/install-deps.sh [--minimal | --bench]" >&2
        exit 2
        ;;
esac

# The fuzz build finds zlib's source in .cache/zlib-source
# (cmake/FuzzZlib.cmake) and liblzma's in .cache/xz-source
# (cmake/FuzzLzma.cmake); the Debian version each was fetched for is kept
# beside it, in DIR.version.
# The apt source entries this script adds, when Debian's archive has none.
sourceEntries=/etc/apt/sources.list.d/brelko-deb-src
# Where apt's index targets came from: FILE:STANZA or FILE:LINE.
# shellcheck disable=SC2016 # a field of apt's format, not the shell's
entryField='$(SOURCESENTRY)'

as_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$1 (run scripts/install-deps.sh as root)" >&2
        exit 1
    fi
}

# A deb-src entry beside each binary entry of Debian's archive, so that
# apt-get source works: deb822 stanzas copied with their options (keyring
# included, as apt wants the same one for both), one-line entries likewise.
# An archive that already has source entries is left alone.
add_debian_source_entries() {
    local others
    others=$(apt-get indextargets --format "$entryField" 'Identifier: Sources' |
        grep -v "^$sourceEntries" || true)
    [ -z "$others" ] || return 0
    local stanzas="" lines="" entry file index
    while IFS= read -r entry; do
        file=${entry%:*}
        index=${entry##*:}
        case "$file" in
            *.sources)
                # The index counts stanzas, a stanza of comments alone not.
                stanzas+=$(awk -v wanted="$index" 'BEGIN { RS = ""; FS = "\n" }
                    {
                        kept = ""
                        for (i = 1; i <= NF; i++) {
                            if ($i ~ /^#/) continue
                            if ($i ~ /^Types:/) $i = "Types: deb-src"
                            kept = kept $i "\n"
                        }
                        if (kept != "" && ++count == wanted) printf "%s\n", kept
                    }' "$file")$'\n\n'
                ;;
            *) lines+=$(sed -n "${index}s/^deb\([[:space:]]\)/deb-src\1/p" "$file")$'\n' ;;
        esac
    done < <(apt-get indextargets --format "$entryField" 'Identifier: Packages' 'Origin: Debian' |
        sort -u)
    if [ -z "$stanzas$lines" ]; then
        echo "no entry of Debian's archive in apt's sources: cannot fetch the sources" >&2
        exit 1
    fi
    rm -f "$sourceEntries.sources" "$sourceEntries.list"
    [ -z "$stanzas" ] || printf '%s' "$stanzas" >"$sourceEntries.sources"
    [ -z "$lines" ] || printf '%s' "$lines" >"$sourceEntries.list"
    apt-get update
}

# The source of an installed library, Debian's patches applied, for the
# fuzz build: fetched again only when the installed version changes.
# usage: fetch_source BINARY_PACKAGE DIRECTORY
fetch_source() {
    local version directory=$2
    version=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$1")
    [ "$(cat "$directory.version" 2>/dev/null)" != "$version" ] || return 0
    as_root "missing: the source of $version for the fuzz build"
    if ! apt-get source --print-uris "$version" >/dev/null 2>&1; then
        apt-get update
        add_debian_source_entries
    fi
    # An installed revision that the archive no longer has: the archive's
    # revision of the same upstream version (the fuzz build checks that).
    local wanted=$version
    apt-get source --print-uris "$wanted" >/dev/null 2>&1 || wanted=${version%%=*}
    local download
    download=$(mktemp -d .cache/source-download.XXXXXX)
    (cd "$download" && apt-get source "$wanted")
    rm -rf "$directory"
    mv "$download"/"${version%%=*}"-*/ "$directory"
    rm -rf "$download"
    echo "$version" >"$directory.version"
}

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    as_root "missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
if "$withSources"; then
    mkdir -p .cache
    fetch_source zlib1g .cache/zlib-source
    fetch_source liblzma5 .cache/xz-source
fi
