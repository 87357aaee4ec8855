#!/usr/bin/env python3
"""The conversion as a user would script it with Python's zlib module.

A peer for the benchmark: the same in-place conversion as brelko and
unbrelko (read the whole file, check the header, convert the body, rewrite
the file), at the same zlib settings, written the straightforward way.

usage: py_convert.py compress|decompress FILE
"""
import sys
import zlib


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("compress", "decompress"):
        sys.exit(__doc__.strip().splitlines()[-1])
    compress = sys.argv[1] == "compress"
    path = sys.argv[2]
    with open(path, "rb") as source:
        data = source.read()
    header, body = data[:8], memoryview(data)[8:]
    if len(header) < 8 or header[:3] != (b"FWS" if compress else b"CWS") or header[3] < 6:
        sys.exit("not a convertible SWF file: " + path)
    if compress:
        converted = zlib.compress(body, 6)
    else:
        hint = int.from_bytes(header[4:8], "little") - 8
        converted = zlib.decompress(body, bufsize=hint if hint > 0 else zlib.DEF_BUF_SIZE)
    with open(path, "wb") as destination:
        destination.write((b"C" if compress else b"F") + header[1:])
        destination.write(converted)


if __name__ == "__main__":
    main()
