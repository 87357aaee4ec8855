#!/usr/bin/env bash
# Lints manual pages with both formatters that read them: each page must
# give no message at all from `groff -ww` (every warning) nor from
# `mandoc -Tlint` (errors, warnings and style).
#
# usage: check_man_pages.sh PAGE...
set -uo pipefail

status=0
for page in "$@"; do
    if [ ! -s "$page" ]; then
        echo "$page: missing or empty" >&2
        status=1
        continue
    fi
    groffOut=$(groff -ww -z -man -- "$page" 2>&1)
    groffStatus=$?
    mandocOut=$(mandoc -Tlint -- "$page" 2>&1)
    mandocStatus=$?
    if [ "$groffStatus" -ne 0 ] || [ -n "$groffOut" ]; then
        echo "$page: groff -ww (status $groffStatus):" >&2
        echo "$groffOut" >&2
        status=1
    fi
    if [ "$mandocStatus" -ne 0 ] || [ -n "$mandocOut" ]; then
        echo "$page: mandoc -Tlint (status $mandocStatus):" >&2
        echo "$mandocOut" >&2
        status=1
    fi
    [ "$status" -ne 0 ] || echo "$page: clean"
done
exit "$status"
