#!/usr/bin/env bash
# Builds the native programs, makes a sample movie, compresses it,
# decompresses it again and checks that the round trip is exact (the
# building and the round trip are those of scripts/check-third-party.sh).
# Needs only what a build without tests needs (installed when missing) and
# Python.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --minimal
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/scripts/make_sample_swf.py" "$work/sample.swf"
"$root/scripts/check-third-party.sh" "$work/sample.swf"
