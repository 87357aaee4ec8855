#!/usr/bin/env python3
"""The movies of the transcripts' cases, made and shown in the case's folder.

usage: movies.py make KIND FILE [--version V] [--frames N]
                      [--frame XMIN,XMAX,YMIN,YMAX] [--rate FPS] [--as3 | --no-attributes]
                      [--cut N] [--trailer N]
       movies.py show FILE...

KIND is fws (the sample movie, uncompressed), cws (the same movie as brelko
compresses it), zws (the same movie as LZMA data with an end marker) or
damaged (that CWS movie with the end of its stream cut off). --frame (in
twips), --rate, --as3 (the FileAttributes flag set) and --no-attributes (no
FileAttributes tag) change the sample movie's header; --cut drops the last
N bytes of the file, --trailer appends N bytes after it. The runner puts this script on the cases' PATH as `make-movie` and
`show-movie`. `show-movie` tells what a run left of each movie: its
signature, version, length field and size.
"""
import argparse
import lzma
import struct
import sys

from make_sample_swf import movie_body, rect, tag
from swf_samples import cws, fws, swf

# The last bytes of the zlib stream that a damaged movie lacks: the
# Adler-32 trailer and the end of the last deflate block.
DAMAGED_CUT = 20



def zws(body, version=10):
    """The LZMA movie of `body`: data with an end marker after the 4-byte
    data length and the five properties (a dictionary of 64 KiB)."""
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": 1 << 16}]
    alone = lzma.compress(body, format=lzma.FORMAT_ALONE, filters=filters)
    data = alone[13:]
    return swf(b"ZWS", version, len(body) + 8, struct.pack("<I", len(data)) + alone[:5] + data)


MAKERS = {
    "fws": fws,
    "cws": cws,
    "zws": zws,
    "damaged": lambda body, version: cws(body, version)[:-DAMAGED_CUT],
}

# Where the sample movie's body puts its FileAttributes tag: after the
# frame rectangle of 550 x 400 pixels, the rate and the count.
SAMPLE_FRAME_SIZE = len(rect(0, 550 * 20, 0, 400 * 20))


def sample_body(args):
    """The sample movie's body with the frame header and first tag asked for."""
    body = movie_body(args.frames)
    rest = body[SAMPLE_FRAME_SIZE + 4 + len(tag(69, bytes(4))):]
    frame = rect(*args.frame) if args.frame else rect(0, 550 * 20, 0, 400 * 20)
    header = frame + struct.pack("<HH", round(args.rate * 256), args.frames)
    if args.no_attributes:
        return header + rest
    return header + tag(69, struct.pack("<I", 0x08 if args.as3 else 0)) + rest


def make(args):
    data = MAKERS[args.kind](sample_body(args), args.version)
    if args.cut:
        data = data[:-args.cut]
    data += bytes(range(args.trailer))
    with open(args.file, "wb") as output:
        output.write(data)


def show(args):
    for name in args.files:
        with open(name, "rb") as movie:
            data = movie.read()
        if len(data) < 8:
            print(f"{name}: {len(data)} bytes, no SWF header")
            continue
        signature = data[:3].decode("ascii", "backslashreplace")
        (length_field,) = struct.unpack("<I", data[4:8])
        print(f"{name}: {signature} version {data[3]}, length field {length_field},"
              f" {len(data)} bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    maker = commands.add_parser("make")
    maker.add_argument("kind", choices=sorted(MAKERS))
    maker.add_argument("file")
    maker.add_argument("--version", type=int, default=10)
    maker.add_argument("--frames", type=int, default=20)
    maker.add_argument("--frame", type=lambda text: [int(n) for n in text.split(",")])
    maker.add_argument("--rate", type=float, default=24.0)
    maker.add_argument("--as3", action="store_true")
    maker.add_argument("--no-attributes", action="store_true")
    maker.add_argument("--cut", type=int, default=0)
    maker.add_argument("--trailer", type=int, default=0)
    maker.set_defaults(run=make)
    shower = commands.add_parser("show")
    shower.add_argument("files", nargs="+")
    shower.set_defaults(run=show)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
