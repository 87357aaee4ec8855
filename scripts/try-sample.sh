#!/usr/bin/env bash
# Builds the native programs, makes a sample movie, compresses it,
# decompresses it again and checks that the round trip is exact. Needs only
# what a build without tests needs (installed when missing) and Python.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --minimal
cmake --preset release -S "$root" >/dev/null
cmake --build --preset release --target brelko unbrelko >/dev/null
bin="$root/build/release"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/scripts/make_sample_swf.py" "$work/sample.swf"
cp "$work/sample.swf" "$work/original.swf"

size() { stat -c %s "$1"; }
signature() { head -c 3 "$1"; }

echo "sample movie:      $(signature "$work/sample.swf"), $(size "$work/sample.swf") bytes"
"$bin/brelko/brelko" "$work/sample.swf"
echo "after brelko:      $(signature "$work/sample.swf"), $(size "$work/sample.swf") bytes"
"$bin/unbrelko/unbrelko" "$work/sample.swf"
echo "after unbrelko:    $(signature "$work/sample.swf"), $(size "$work/sample.swf") bytes"
cmp "$work/original.swf" "$work/sample.swf"
echo "round trip:        identical to the original, byte for byte"
