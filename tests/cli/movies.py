#!/usr/bin/env python3
"""The movies of the transcripts' cases, made and shown in the case's folder.

usage: movies.py make KIND FILE [--version V] [--frames N]
       movies.py show FILE...

KIND is fws (the sample movie, uncompressed), cws (the same movie as brelko
compresses it) or damaged (that CWS movie with the end of its stream cut
off). The runner puts this script on the cases' PATH as `make-movie` and
`show-movie`. `show-movie` tells what a run left of each movie: its
signature, version, length field and size.
"""
import argparse
import struct
import sys

from make_sample_swf import movie_body
from swf_samples import cws, fws

# The last bytes of the zlib stream that a damaged movie lacks: the
# Adler-32 trailer and the end of the last deflate block.
DAMAGED_CUT = 20

MAKERS = {
    "fws": fws,
    "cws": cws,
    "damaged": lambda body, version: cws(body, version)[:-DAMAGED_CUT],
}


def make(args):
    data = MAKERS[args.kind](movie_body(args.frames), args.version)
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
    maker.set_defaults(run=make)
    shower = commands.add_parser("show")
    shower.add_argument("files", nargs="+")
    shower.set_defaults(run=show)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
