#!/usr/bin/env bash
# Round-trips SWF files through the native programs (built first), made by
# other tools or by scripts/try-sample.sh.
#
# With no argument it takes the compressed SWF players that Debian's
# texlive-latex-extra package ships (downloaded, not installed). Each file is
# decompressed, compressed and decompressed again; the two decompressed forms
# must be identical, and each decompressed body must be what Python's zlib
# makes of the original stream.
#
# usage: check-third-party.sh [FILE.swf ...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release"
"$root/scripts/configure.sh" release >/dev/null
(cd "$root" && cmake --build --preset release --target brelko unbrelko >/dev/null)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
    (cd "$work" && apt-get download texlive-latex-extra >/dev/null &&
        dpkg-deb -x texlive-latex-extra_*.deb extracted)
    mapfile -t files < <(find "$work/extracted" -iname '*.swf' | sort)
fi

failed=0
for file in "${files[@]}"; do
    copy="$work/$(basename "$file")"
    cp "$file" "$copy"
    signature=$(head -c 3 "$copy")
    if [ "$signature" = CWS ]; then
        "$bin/unbrelko/unbrelko" "$copy"
    fi
    cp "$copy" "$work/plain.swf"
    "$bin/brelko/brelko" "$copy"
    compressed=$(stat -c %s "$copy")
    "$bin/unbrelko/unbrelko" "$copy"
    if ! cmp -s "$copy" "$work/plain.swf"; then
        echo "MISMATCH: $file"
        failed=1
        continue
    fi
    if [ "$signature" = CWS ]; then
        python3 - "$file" "$copy" <<'PY' || failed=1
import sys, zlib
original, plain = (open(p, "rb").read() for p in sys.argv[1:3])
expected = original[8:]
expected = zlib.decompressobj().decompress(expected)
if plain[:1] != b"F" or plain[1:8] != original[1:8] or plain[8:] != expected:
    sys.exit("MISMATCH against Python's zlib: " + sys.argv[1])
PY
    fi
    echo "ok  $signature $(stat -c %s "$file") -> CWS $compressed -> FWS $(stat -c %s "$copy") bytes" \
        "$(basename "$file")"
done
exit "$failed"
