#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, made from scratch.

Each target gets a directory of small inputs laid out as its fuzzer reads
them (see the comment at the top of each fuzz/*_fuzzer.cpp):

  decompress_body_fuzzer    4-byte size hint, then a zlib body
  decompress_lzma_body_fuzzer  4-byte size hint, then a ZWS body (size
                            field, LZMA properties, LZMA data)
  split_arguments_fuzzer    1 mode byte, then a command line
  convert_in_place_fuzzer   4 control bytes (direction, failing call,
                            share of a failing transfer), then an SWF file
  swf_structure_fuzzer      4-byte length field, then an uncompressed body

The SWF files are valid small movies of both forms, truncations, other
signatures and versions, odd length fields, and the damaged streams that
the tests use, read from DAMAGED_DIR (see fuzz/write_damaged_streams.cpp).
The movie bodies are the shapes of tests/support/make_archive_shapes.py,
decoded, with cuts and other length fields. The output is the same on
every run. The fuzz build's fuzz_corpus target
runs this and keeps, in fuzz/corpus/TARGET, the inputs that add coverage.

usage: make_fuzz_corpus.py OUTPUT_DIR DAMAGED_DIR
"""
import hashlib
import lzma
import struct
import sys
from pathlib import Path

from swf_samples import deflate, incompressible, swf, text_like

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
import make_archive_shapes  # noqa: E402 (found through the line above)
import swf_tag_walk  # noqa: E402


def bodies():
    """Uncompressed bodies of a few kinds and sizes."""
    return {
        "empty": b"",
        "byte": b"\x2a",
        "text100": text_like(100, 1),
        "text3000": text_like(3000, 2),
        "random200": incompressible(200, 3),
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


def damaged_streams(directory):
    """The damaged streams that the tests use (written by
    write_damaged_streams), and a stream with bytes after its end."""
    stream, _ = streams()["text3000"]
    result = {path.name: path.read_bytes() for path in sorted(Path(directory).iterdir())}
    result["trailing"] = stream + b"trailing bytes"
    return result


def decompress_body_seeds(damaged):
    seeds = []
    for stream, body in streams().values():
        for hint in (len(body), 0, -1, len(body) // 3, len(body) * 4 + 1):
            seeds.append(struct.pack("<i", hint) + stream)
    for stream in damaged.values():
        seeds.append(struct.pack("<i", 0) + stream)
        seeds.append(struct.pack("<i", 4000) + stream)
    return seeds


def lzma_body(body, preset=6, size_field=None):
    """A ZWS body: the size field, then the properties and data of a
    ".lzma" file (whose data Python ends with the end marker)."""
    alone = lzma.compress(body, format=lzma.FORMAT_ALONE, preset=preset)
    properties, data = alone[:5], alone[13:]
    field = len(data) if size_field is None else size_field
    return struct.pack("<I", field) + properties + data


def with_properties(zws_body, properties):
    return zws_body[:4] + properties + zws_body[9:]


def decompress_lzma_body_seeds():
    seeds = []
    for name, body in bodies().items():
        zws_body = lzma_body(body, preset=1 if name == "text3000" else 6)
        for hint in (len(body), 0, -1, len(body) // 3, len(body) * 4 + 1):
            seeds.append(struct.pack("<i", hint) + zws_body)
    body = text_like(2000, 5)
    zws_body = lzma_body(body)
    hint = struct.pack("<i", len(body))
    seeds += [hint + lzma_body(body, size_field=field) for field in (0, 1, 0xFFFFFFFF)]
    seeds += [hint + zws_body[:cut] for cut in (0, 4, 8, 9, 10, 14, len(zws_body) - 6)]
    seeds.append(hint + zws_body + b"trailing bytes")
    # A forged dictionary, lc + lp above 4, and a property byte out of range.
    for properties in (b"\x5d\xff\xff\xff\xff", b"\x5d\x00\x00\x00\x00",
                       b"\x6f\x00\x00\x80\x00", b"\xe1\x00\x00\x80\x00"):
        seeds.append(hint + with_properties(zws_body, properties))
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


def convert_in_place_files(damaged):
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
    for stream in damaged.values():
        files.append(swf(b"CWS", 10, 3008, stream))
    return files


def convert_in_place_seeds(damaged):
    seeds = []
    for index, file in enumerate(convert_in_place_files(damaged)):
        direction = 1 if file[:1] == b"C" else 0
        # No fault, then faults at a spread of platform calls.
        for fault in (0, 1 + index % 12):
            seeds.append(bytes([direction]) + struct.pack("<H", fault) + bytes([index * 37 % 256]) + file)
    return seeds


def swf_structure_seeds():
    seeds = []
    for _, _, data, _, _ in make_archive_shapes.shapes():
        if data[:3] not in (b"FWS", b"CWS", b"ZWS") or len(data) < 8:
            continue
        length_field = int.from_bytes(data[4:8], "little")
        decoded = (data[8:], 0) if data[:3] == b"FWS" else \
            swf_tag_walk.decode(data[:3], data[8:], length_field)
        # Within the target's largest input.
        body = decoded[0][:4000]
        for field in (length_field, len(body) + 8, 0, 0xFFFFFFFF):
            seeds.append(struct.pack("<I", field) + body)
        seeds += [struct.pack("<I", len(body) + 8) + body[:cut] for cut in (0, 1, 5, 9, 12, 15)]
    return seeds


def write_corpus(directory, seeds):
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        old.unlink()
    for seed in seeds:
        (directory / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    output = Path(sys.argv[1])
    damaged = damaged_streams(sys.argv[2])
    write_corpus(output / "decompress_body_fuzzer", decompress_body_seeds(damaged))
    write_corpus(output / "decompress_lzma_body_fuzzer", decompress_lzma_body_seeds())
    write_corpus(output / "split_arguments_fuzzer", split_arguments_seeds())
    write_corpus(output / "convert_in_place_fuzzer", convert_in_place_seeds(damaged))
    write_corpus(output / "swf_structure_fuzzer", swf_structure_seeds())


if __name__ == "__main__":
    main()
