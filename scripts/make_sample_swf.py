#!/usr/bin/env python3
"""Writes a small but well-formed uncompressed SWF movie (signature "FWS").

The movie has a stage rectangle, a frame rate, a few frames with a
background colour, a shape, some embedded text data and an End tag: enough
structure to look like a real file to the converters and to any SWF reader.

usage: make_sample_swf.py OUTPUT [--frames N] [--version V]
"""
import argparse
import struct

from swf_samples import fws


def bits(value, width):
    return format(value & ((1 << width) - 1), "0{}b".format(width))


def rect(xmin, xmax, ymin, ymax):
    """A RECT record: 5-bit field width, then four signed twip values."""
    nbits = max(v.bit_length() for v in (xmin, xmax, ymin, ymax)) + 1
    stream = bits(nbits, 5) + "".join(bits(v, nbits) for v in (xmin, xmax, ymin, ymax))
    stream += "0" * (-len(stream) % 8)
    return bytes(int(stream[i:i + 8], 2) for i in range(0, len(stream), 8))


def tag(code, payload=b""):
    if len(payload) < 0x3F:
        return struct.pack("<H", (code << 6) | len(payload)) + payload
    return struct.pack("<HI", (code << 6) | 0x3F, len(payload)) + payload


def movie_body(frames):
    body = rect(0, 550 * 20, 0, 400 * 20)
    body += struct.pack("<HH", 24 << 8, frames)  # 24 fps (8.8 fixed), frame count
    body += tag(69, struct.pack("<I", 0))  # FileAttributes
    body += tag(9, bytes((0x33, 0x66, 0x99)))  # SetBackgroundColor
    # DefineShape: id 1, bounds, one solid fill, a rectangle outline.
    shape = struct.pack("<H", 1) + rect(0, 2000, 0, 1000)
    shape += bytes((1, 0x00, 0xFF, 0xCC, 0x00, 0))  # one fill style, no line styles
    shape += bytes((0x10, 0x00, 0x00, 0x00, 0x00))
    body += tag(2, shape)
    text = "".join("Frame {} of the sample movie. ".format(n) for n in range(frames)).encode()
    body += tag(87, struct.pack("<HI", 2, 0) + text)  # DefineBinaryData
    for frame in range(frames):
        place = bytes((0x06,)) + struct.pack("<HH", 1, 1) + bytes((0x00,))
        body += tag(26, place)  # PlaceObject2
        body += tag(1)  # ShowFrame
    body += tag(0)  # End
    return body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--version", type=int, default=10)
    args = parser.parse_args()
    with open(args.output, "wb") as output:
        output.write(fws(movie_body(args.frames), args.version))


if __name__ == "__main__":
    main()
