#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, made from scratch.

Each target gets a directory of small inputs laid out as its fuzzer reads
them (see the comment at the top of each fuzz/*_fuzzer.cpp):

  decompress_body_fuzzer    4-byte size hint, then a zlib body
  split_arguments_fuzzer    1 mode byte, then a command line
  convert_in_place_fuzzer   4 control bytes (direction, failing call,
                            share of a failing transfer), then an SWF file

The SWF files are valid small movies of both forms, truncations, other
signatures and versions, and odd length fields. The output is the same on
every run.

usage: make_fuzz_corpus.py OUTPUT_DIR
"""
import hashlib
import random
import struct
import sys
import zlib
from pathlib import Path


def text_like(count, seed):
    words = [b"frame ", b"sprite ", b"shape ", b"movie ", b"button ", b"tag ", b"\n"]
    generator = random.Random(seed)
    data = bytearray()
    while len(data) < count:
        data += generator.choice(words)
        if generator.randrange(7) == 0:
            data.append(generator.randrange(256))
    return bytes(data[:count])


def random_bytes(count, seed):
    generator = random.Random(seed)
    return bytes(generator.randrange(256) for _ in range(count))


def deflate(data, level=6, window_bits=15, dictionary=None):
    if dictionary is None:
        compressor = zlib.compressobj(level, zlib.DEFLATED, window_bits)
    else:
        compressor = zlib.compressobj(level, zlib.DEFLATED, window_bits, zdict=dictionary)
    return compressor.compress(data) + compressor.flush()


def swf(signature, version, length_field, body):
    return signature + bytes([version]) + struct.pack("<I", length_field & 0xFFFFFFFF) + body


def bodies():
    """Uncompressed bodies of a few kinds and sizes."""
    return {
        "empty": b"",
        "byte": b"\x2a",
        "text100": text_like(100, 1),
        "text3000": text_like(3000, 2),
        "random200": random_bytes(200, 3),
        "zeros4000": bytes(4000),
    }


def streams():
    """Complete zlib streams, each with the body it inflates to."""
    result = {}
    for name, body in bodies().items():
        result[name] = (deflate(body), body)
    text = text_like(2000, 4)
    result["stored"] = (deflate(text, level=0), text)
    result["best"] = (deflate(text, level=9), text)
    result["window9"] = (deflate(text, window_bits=9), text)
    return result


def damaged_streams():
    """Streams zlib refuses, or accepts only in part."""
    stream, _ = streams()["text3000"]
    flipped = bytearray(stream)
    flipped[len(stream) // 2] ^= 0x10
    return {
        "half": stream[: len(stream) // 2],
        "no_checksum": stream[:-4],
        "last_byte_missing": stream[:-1],
        "header_only": stream[:2],
        "flipped": bytes(flipped),
        "trailing": stream + b"trailing bytes",
        "dictionary": deflate(text_like(500, 5), dictionary=b"frame sprite shape "),
        "raw": deflate(text_like(500, 5), window_bits=-15),
        "gzip": deflate(text_like(500, 5), window_bits=31),
        "random": random_bytes(300, 6),
    }


def decompress_body_seeds():
    seeds = []
    for stream, body in streams().values():
        for hint in (len(body), 0, -1, len(body) // 3, len(body) * 4 + 1):
            seeds.append(struct.pack("<i", hint) + stream)
    for stream in damaged_streams().values():
        seeds.append(struct.pack("<i", 0) + stream)
        seeds.append(struct.pack("<i", 4000) + stream)
    return seeds


def split_arguments_seeds():
    lines = [
        b'"C:\\Program Files\\Brelko\\Brelko.exe" "C:\\Movies\\intro clip.swf"',
        b"Brelko.exe movie.swf",
        b"Brelko.exe  \t movie.swf  ",
        b'Brelko.exe "" movie.swf ""',
        b'Brelko.exe a"b c"d',
        b'Brelko.exe "unclosed quote',
        b'"" "" x',
        b'"',
        b"",
        b"Brelko.exe C:\\dir\\ \\\\server\\share\\m.swf",
        b'Brelko.exe "\x01\x1f" \x7f\xff',
        b"Brelko.exe \x82\xa0\x82\xa2.swf \x81\x22quoted\x22",
        b"Brelko.exe \x81",
    ]
    return [bytes([mode]) + line for line in lines for mode in (0, 1)]


def convert_in_place_files():
    files = []
    for name, (stream, body) in streams().items():
        length = len(body) + 8
        fws = swf(b"FWS", 10, length, body)
        cws = swf(b"CWS", 10, length, stream)
        files += [fws, cws]
        if name == "text100":
            for version in (0, 5, 6, 255):
                files += [swf(b"FWS", version, length, body), swf(b"CWS", version, length, stream)]
            for field in (0, 7, 8, length - 1, length + 1, 0x7FFFFFFF, 0x80000007, 0xFFFFFFFF):
                files += [swf(b"FWS", 9, field, body), swf(b"CWS", 9, field, stream)]
            for signature in (b"fws", b"cws", b"FWT", b"ZWS"):
                files.append(swf(signature, 10, length, body))
            files += [cws[:cut] for cut in (0, 3, 7, 8, 9, 10, len(cws) - 4, len(cws) - 1)]
            files += [fws[:cut] for cut in (0, 3, 7)]
    for stream in damaged_streams().values():
        files.append(swf(b"CWS", 10, 3008, stream))
    return files


def convert_in_place_seeds():
    seeds = []
    for index, file in enumerate(convert_in_place_files()):
        direction = 1 if file[:1] == b"C" else 0
        # No fault, then faults at a spread of platform calls.
        for fault in (0, 1 + index % 12):
            seeds.append(bytes([direction]) + struct.pack("<H", fault) + bytes([index * 37 % 256]) + file)
    return seeds


def write_corpus(directory, seeds):
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        old.unlink()
    for seed in seeds:
        (directory / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    output = Path(sys.argv[1])
    write_corpus(output / "decompress_body_fuzzer", decompress_body_seeds())
    write_corpus(output / "split_arguments_fuzzer", split_arguments_seeds())
    write_corpus(output / "convert_in_place_fuzzer", convert_in_place_seeds())


if __name__ == "__main__":
    main()
