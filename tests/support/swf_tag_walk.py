#!/usr/bin/env python3
"""The verdict on an SWF movie's structure, from a walk over its tags written
apart from the programs' own reader, so that the tests can hold one against
the other.

walk(body, length_field) takes the uncompressed body (the bytes after the
8-byte header) and the header's length field, and gives a dict:

  verdict               "whole" or "damaged"
  reason                None, or why the movie is damaged: "FrameHeaderCut"
                        (too short for the rectangle, the rate and the count),
                        "TagHeaderCut", "TagBodyCut" (a tag's header or body
                        runs past the end of the body), "CutShort" (the tags
                        stop at a tag boundary without an End tag, before the
                        size the length field announces)
  no_end_tag            the tags end with the body, at a tag boundary, and the
                        body is at least as long as the length field says
  length_field_differs  the length field less 8 is not the movie's size (to
                        the end of its End tag, or of the body without one)
  bytes_after_end_tag   how many bytes follow the End tag

header_fields(body) gives the frame header's fields and the first tag's.

read_movie(data) does both for a whole file: it decodes a CWS or ZWS body
first and also gives "trailing_after_data", the bytes after the compressed
data; a file without a movie signature gets the verdict "no movie".

Run as a program, it prints the verdict of each FILE as one JSON line.
"""
import json
import lzma
import sys
import zlib

END = 0


def frame_header_size(body):
    """The bytes the rectangle, the rate and the count take, or None."""
    if not body:
        return None
    bits = body[0] >> 3
    rectangle = -(-(5 + 4 * bits) // 8)
    size = rectangle + 4
    return size if len(body) >= size else None


def walk(body, length_field):
    result = {"verdict": "whole", "reason": None, "no_end_tag": False,
              "length_field_differs": False, "bytes_after_end_tag": 0}

    def damaged(reason):
        result.update(verdict="damaged", reason=reason,
                      length_field_differs=length_field != len(body) + 8)
        return result

    position = frame_header_size(body)
    if position is None:
        return damaged("FrameHeaderCut")
    while position != len(body):
        if len(body) - position < 2:
            return damaged("TagHeaderCut")
        code, length = divmod(int.from_bytes(body[position:position + 2], "little"), 64)
        position += 2
        if length == 63:
            if len(body) - position < 4:
                return damaged("TagHeaderCut")
            length = int.from_bytes(body[position:position + 4], "little")
            position += 4
        if position + length > len(body):
            return damaged("TagBodyCut")
        position += length
        if code == END:
            result["length_field_differs"] = length_field != position + 8
            result["bytes_after_end_tag"] = len(body) - position
            return result
    if len(body) + 8 < length_field:
        return damaged("CutShort")
    result["no_end_tag"] = True
    result["length_field_differs"] = length_field != len(body) + 8
    return result


def header_fields(body):
    """The frame header's fields and the first tag's, where the body holds
    them: the rectangle's four fields in twips, the frame rate as stored
    (8.8 fixed point), the frame count, the first tag's code and, when that
    tag is FileAttributes, its first byte."""
    fields = {"rectangle": None, "frame_rate": None, "frame_count": None, "first_tag": None,
              "file_attributes": None}
    position = frame_header_size(body)
    if position is None:
        return fields
    bits = body[0] >> 3
    stream = "".join(format(byte, "08b") for byte in body[:position - 4])
    rectangle = []
    for index in range(4):
        raw = stream[5 + index * bits:5 + (index + 1) * bits]
        value = int(raw, 2) if raw else 0
        if raw and raw[0] == "1":
            value -= 1 << bits
        rectangle.append(value)
    fields["rectangle"] = rectangle
    fields["frame_rate"] = int.from_bytes(body[position - 4:position - 2], "little")
    fields["frame_count"] = int.from_bytes(body[position - 2:position], "little")
    if len(body) - position >= 2:
        code, length = divmod(int.from_bytes(body[position:position + 2], "little"), 64)
        fields["first_tag"] = code
        first_byte = position + (6 if length == 63 else 2)
        if length == 63 and len(body) >= position + 6:
            length = int.from_bytes(body[position + 2:position + 6], "little")
        if code == 69 and length > 0 and len(body) > first_byte:
            fields["file_attributes"] = body[first_byte]
    return fields


def decode(signature, compressed, length_field):
    """The body a CWS or ZWS file's data decode to, and the bytes after
    those data; None where the codec refuses them."""
    if signature == b"CWS":
        inflater = zlib.decompressobj()
        try:
            body = inflater.decompress(compressed)
        except zlib.error:
            return None
        return (body, len(inflater.unused_data)) if inflater.eof else None
    # ZWS: the 4-byte size of the data, the 5 properties, the data; an
    # ".lzma" file is the properties, a 64-bit size, the data. The length
    # field's size first, then (all ones) to the end marker.
    if len(compressed) < 9:
        return None
    for size in (length_field - 8, -1):
        if size < 0 and size != -1:
            continue
        alone = compressed[4:9] + (size % (1 << 64)).to_bytes(8, "little") + compressed[9:]
        decoder = lzma.LZMADecompressor(lzma.FORMAT_ALONE)
        try:
            body = decoder.decompress(alone)
        except lzma.LZMAError:
            continue
        if decoder.eof:
            return body, len(decoder.unused_data)
    return None


def read_movie(data):
    signature = data[:3]
    if len(data) < 8 or signature not in (b"FWS", b"CWS", b"ZWS"):
        return {"verdict": "no movie"}
    length_field = int.from_bytes(data[4:8], "little")
    if signature == b"FWS":
        body, trailing = data[8:], 0
    else:
        decoded = decode(signature, data[8:], length_field)
        if decoded is None:
            return {"verdict": "not decoded"}
        body, trailing = decoded
    result = walk(body, length_field)
    result["trailing_after_data"] = trailing
    result["body_size"] = len(body)
    result.update(header_fields(body))
    return result


def main(paths):
    for path in paths:
        with open(path, "rb") as movie:
            print(json.dumps({"file": path, **read_movie(movie.read())}))


if __name__ == "__main__":
    main(sys.argv[1:])
