#!/usr/bin/env python3
"""Writes into OUTDIR one file of each shape that archives of Flash movies
hold, and manifest.json: for each file its form, version and length field,
what it was made to be, and the verdict of the tag walk (swf_tag_walk.py)
on the file as written. manifest.tsv holds the same verdicts, one file a
line, for the C++ tests.

    make_archive_shapes.py OUTDIR

Every shape is made to have a given verdict; the walk must agree with it,
or nothing is written and the maker fails.
"""
import json
import lzma
import random
import sys
import zlib
from pathlib import Path

import swf_tag_walk

SHOW_FRAME, SET_BACKGROUND_COLOR, FILE_ATTRIBUTES, DEFINE_BINARY_DATA = 1, 9, 69, 87
DEFINE_BITS = 6
AS3_FLAGS = 0x08
MEBIBYTE = 1 << 20


def rectangle(bits, fields):
    """A RECT of `bits`-bit fields, padded to a whole byte."""
    stream = format(bits, "05b") + "".join(format(value % (1 << bits), f"0{bits}b") if bits else ""
                                           for value in fields)
    stream += "0" * (-len(stream) % 8)
    return bytes(int(stream[index:index + 8], 2) for index in range(0, len(stream), 8))


RATES = (24.0, 0.5, 12.0, 12.5, 25.0, 30.0, 60.0, 120.0)


def frame_header(seed):
    """A frame header that differs with `seed`: the usual 550 x 400 pixel
    stage (in twips), moved left and up by some twips, and one of the
    usual frame rates."""
    fields = (-20 * seed, 11000 + 3 * seed, -seed, 8000)
    bits = max(max(value.bit_length() + 1 for value in fields), 1)
    rate = round(RATES[seed % len(RATES)] * 256)
    return (rectangle(bits, fields) + rate.to_bytes(2, "little") +
            (seed + 1).to_bytes(2, "little"))


def tag(code, body=b"", long_form=False):
    if long_form or len(body) >= 63:
        return ((code << 6) | 63).to_bytes(2, "little") + len(body).to_bytes(4, "little") + body
    return ((code << 6) | len(body)).to_bytes(2, "little") + body


def payload(size, seed):
    """Bytes that compress somewhat, as a movie's shapes and scripts do."""
    rng = random.Random(seed)
    words = [bytes(rng.choices(b"etaoinshrdlu", k=rng.randint(2, 8))) for _ in range(200)]
    text = b" ".join(rng.choices(words, k=size))
    return text[:size]


def tags(version, seed, size=3000):
    """The tags of a small movie, without its End tag: FileAttributes first
    from version 8 on, then a background, some data, the frame."""
    first = tag(FILE_ATTRIBUTES, bytes([AS3_FLAGS if version >= 9 else 0, 0, 0, 0])) \
        if version >= 8 else b""
    return (first + tag(SET_BACKGROUND_COLOR, b"\xff\xff\xff") +
            tag(DEFINE_BINARY_DATA, b"\x01\x00\x00\x00\x00\x00" + payload(size, seed)) +
            tag(SHOW_FRAME))


def movie_body(version, seed, end_tag=True, size=3000):
    return frame_header(seed) + tags(version, seed, size) + (tag(0) if end_tag else b"")


def header(signature, version, length_field):
    return signature + bytes([version]) + (length_field % (1 << 32)).to_bytes(4, "little")


def fws(body, version, length_field=None):
    return header(b"FWS", version, len(body) + 8 if length_field is None else length_field) + body


def cws(body, version, length_field=None, trailer=b""):
    length = len(body) + 8 if length_field is None else length_field
    return header(b"CWS", version, length) + zlib.compress(body) + trailer


def zws(body, version, length_field=None, dictionary=8 * MEBIBYTE, trailer=b""):
    """A ZWS movie whose LZMA data end with an end marker (as every ZWS of
    the archives does), with properties that claim `dictionary`. The data
    are made with a dictionary of 1 MiB, larger than any body here, so that
    they decode the same with the larger one claimed."""
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": MEBIBYTE}]
    alone = lzma.compress(body, format=lzma.FORMAT_ALONE, filters=filters)
    # The ".lzma" file: 5 properties, the 64-bit size (unknown), the data.
    properties = alone[:1] + dictionary.to_bytes(4, "little")
    data = alone[13:]
    length = len(body) + 8 if length_field is None else length_field
    return (header(b"ZWS", version, length) + len(data).to_bytes(4, "little") + properties +
            data + trailer)


def shapes():
    """(file name, what it was made for, its bytes, the verdict it must get:
    whole or the damage, with its anomalies)."""
    made = []

    def add(name, about, data, verdict, **anomalies):
        made.append((name, about, data, verdict, anomalies))

    # Healthy movies without an End tag: FileAttributes first, a ShowFrame
    # last that ends exactly where the length field says.
    for version in range(9, 18):
        body = movie_body(version, version, end_tag=False)
        add(f"no-end-fws-v{version}.swf", "no End tag, ShowFrame at the length field",
            fws(body, version), "whole", no_end_tag=True)
        add(f"no-end-cws-v{version}.swf", "no End tag, ShowFrame at the length field",
            cws(body, version), "whole", no_end_tag=True)

    # Movies whose last tag runs past the end of the body.
    whole = movie_body(10, 1, size=25000)
    cut = whole[:12000]
    add("past-end-fws-v10.swf", "last tag runs past the end of the body",
        fws(cut, 10, len(whole) + 8), "TagBodyCut", length_field_differs=True)
    add("past-end-cws-v10.swf", "whole stream of a movie cut inside its last tag",
        cws(cut, 10, len(whole) + 8), "TagBodyCut", length_field_differs=True)
    long_cut = frame_header(2) + tag(DEFINE_BITS, payload(100, 2), long_form=True)[:-1]
    add("past-end-fws-v6-long-form.swf", "long-form tag one byte past the end",
        fws(long_cut, 6), "TagBodyCut")
    at_boundary = frame_header(3) + tags(10, 3)
    add("cut-short-fws-v10.swf", "tags stop at a boundary, 400 bytes short of the length field",
        fws(at_boundary, 10, len(at_boundary) + 408), "CutShort", length_field_differs=True)

    # Files that are no movie.
    add("not-movie-png.swf", "a PNG picture",
        b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
        b"\x00\x1f\x15\xc4\x89", "no movie")
    add("not-movie-text.swf", "a short text", b"404 Not Found\n", "no movie")
    add("not-movie-html.swf", "a short text", b"<html><body>Moved</body></html>\n", "no movie")
    add("not-movie-empty.swf", "an empty file", b"", "no movie")

    # Old versions: compressed ones of 4 and 5, uncompressed of 1 to 5.
    for version in (4, 5):
        add(f"old-cws-v{version}.swf", "CWS older than version 6",
            cws(movie_body(version, version), version), "whole")
    for version in range(1, 6):
        add(f"old-fws-v{version}.swf", "FWS older than version 6",
            fws(movie_body(version, version, size=500), version), "whole")

    add("as2-fws-v8.swf", "FileAttributes first, without the ActionScript 3 flag",
        fws(movie_body(8, 8), 8), "whole")

    # Bytes after the compressed data.
    add("trailer-cws-v10.swf", "16 bytes after the zlib stream",
        cws(movie_body(10, 4), 10, trailer=bytes(range(16))), "whole", trailing_after_data=16)
    add("trailer-zws-v13.swf", "16 bytes after the LZMA end marker",
        zws(movie_body(13, 5), 13, trailer=bytes(range(16))), "whole", trailing_after_data=16)

    # ZWS with an end marker, claiming dictionaries of 2 to 64 MiB.
    for dictionary_mib in (2, 8, 64):
        add(f"zws-v13-dictionary-{dictionary_mib}mib.swf",
            f"ZWS with an end marker, dictionary of {dictionary_mib} MiB",
            zws(movie_body(13, dictionary_mib), 13, dictionary=dictionary_mib * MEBIBYTE),
            "whole")
    for length_field, name in ((0xFFFFFFFF, "ffffffff"), (1, "1")):
        add(f"zws-v17-length-{name}.swf", f"ZWS with an end marker, length field {length_field:#x}",
            zws(movie_body(17, 6), 17, length_field=length_field, dictionary=2 * MEBIBYTE),
            "whole", length_field_differs=True)

    # Wrong length fields of FWS movies with an End tag.
    body = movie_body(10, 7)
    for name, length_field in (("plus400", len(body) + 408), ("zero", 0),
                               ("minus2", len(body) + 6), ("minus30", len(body) - 22)):
        add(f"length-{name}-fws-v10.swf", f"FWS with length field {length_field}",
            fws(body, 10, length_field), "whole", length_field_differs=True)
    add("end-trailer-fws-v10.swf", "16 bytes after the End tag",
        fws(body + bytes(16), 10, len(body) + 8), "whole", bytes_after_end_tag=16)
    return made


def expected(verdict, anomalies):
    if verdict == "no movie":
        return {"verdict": verdict}
    whole = verdict == "whole"
    return {"verdict": "whole" if whole else "damaged", "reason": None if whole else verdict,
            "no_end_tag": anomalies.get("no_end_tag", False),
            "length_field_differs": anomalies.get("length_field_differs", False),
            "bytes_after_end_tag": anomalies.get("bytes_after_end_tag", 0),
            "trailing_after_data": anomalies.get("trailing_after_data", 0)}


def tsv_value(value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, list):
        return ",".join(map(str, value))
    return str(value)


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: make_archive_shapes.py OUTDIR")
    directory = Path(argv[1])
    entries = []
    made = shapes()
    for name, about, data, verdict, anomalies in made:
        walked = swf_tag_walk.read_movie(data)
        wanted = expected(verdict, anomalies)
        got = {key: walked.get(key) for key in wanted}
        if got != wanted:
            sys.exit(f"{name}: the walk gives {got}, the shape was made for {wanted}")
        movie = data[:3] in (b"FWS", b"CWS", b"ZWS") and len(data) >= 8
        entries.append({"file": name, "shape": about,
                        "signature": data[:3].decode("ascii") if movie else None,
                        "version": data[3] if movie else None,
                        "length_field": int.from_bytes(data[4:8], "little") if movie else None,
                        "size": len(data), **walked})
    directory.mkdir(parents=True, exist_ok=True)
    for (name, _, data, _, _) in made:
        (directory / name).write_bytes(data)
    (directory / "manifest.json").write_text(json.dumps(entries, indent=1) + "\n")
    columns = ("file", "signature", "length_field", "verdict", "reason", "no_end_tag",
               "length_field_differs", "bytes_after_end_tag", "trailing_after_data",
               "rectangle", "frame_rate", "frame_count", "first_tag", "file_attributes")
    lines = ["\t".join(columns)]
    for entry in entries:
        lines.append("\t".join(tsv_value(entry.get(column)) for column in columns))
    (directory / "manifest.tsv").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
