#!/usr/bin/env python3
"""Draws a program icon and writes it as a Windows .ico file.

Both icons are a rounded tile with two arrowheads: pointing at each other
for the compressor ("squeeze"), pointing apart for the decompressor. Each
size is drawn on its own with 4x4 supersampling, so that small sizes stay
sharp. Sizes up to 48 pixels are stored as 32-bit bitmaps, 256 as PNG.
"""

import argparse
import struct
import zlib

STYLES = {
    # top colour, bottom colour of the tile; arrowheads point inward or not
    "compress": ((0x1F, 0x8A, 0x70), (0x0B, 0x4F, 0x45), True),
    "decompress": ((0xF2, 0xA5, 0x3A), (0xB8, 0x5C, 0x10), False),
}
SIZES = (16, 24, 32, 48, 256)
SUPERSAMPLING = 4


def inside_rounded_square(x, y, inset, radius):
    """True when (x, y) lies inside the square [inset, 1 - inset]^2 with
    corners rounded to `radius`."""
    low, high = inset + radius, 1.0 - inset - radius
    nearest_x = min(max(x, low), high)
    nearest_y = min(max(y, low), high)
    if x < inset or x > 1.0 - inset or y < inset or y > 1.0 - inset:
        return False
    return (x - nearest_x) ** 2 + (y - nearest_y) ** 2 <= radius**2


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def arrowheads(inward):
    """Two triangles in unit coordinates, mirrored about the centre."""
    half_height = 0.22
    if inward:
        left = ((0.14, 0.5 - half_height), (0.14, 0.5 + half_height), (0.44, 0.5))
    else:
        left = ((0.44, 0.5 - half_height), (0.44, 0.5 + half_height), (0.14, 0.5))
    right = tuple((1.0 - px, py) for px, py in left)
    return left, right


def shade(x, y, style):
    """The colour (r, g, b, a) at unit coordinates (x, y), y growing down."""
    top, bottom, inward = STYLES[style]
    if not inside_rounded_square(x, y, 0.03, 0.2):
        return (0, 0, 0, 0)
    left, right = arrowheads(inward)
    if inside_triangle(x, y, *left) or inside_triangle(x, y, *right):
        return (0xFF, 0xFF, 0xFF, 0xFF)
    # A bar between (or beside) the arrowheads: the stream of data.
    if 0.46 <= y <= 0.54 and 0.1 <= x <= 0.9:
        return (0xFF, 0xFF, 0xFF, 0xC0)
    mix = y
    return tuple(round(t + (b - t) * mix) for t, b in zip(top, bottom)) + (0xFF,)


def render(size, style):
    """Rows of (r, g, b, a) pixels, top row first."""
    rows = []
    for row in range(size):
        pixels = []
        for column in range(size):
            total = [0, 0, 0, 0]
            for sub_y in range(SUPERSAMPLING):
                for sub_x in range(SUPERSAMPLING):
                    x = (column + (sub_x + 0.5) / SUPERSAMPLING) / size
                    y = (row + (sub_y + 0.5) / SUPERSAMPLING) / size
                    r, g, b, a = shade(x, y, style)
                    # Premultiply so that transparent samples add no colour.
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / SUPERSAMPLING**2
            if total[3] == 0:
                pixels.append((0, 0, 0, 0))
            else:
                pixels.append(tuple(round(c / total[3]) for c in total[:3]) + (round(alpha),))
        rows.append(pixels)
    return rows


def bitmap_image(rows):
    """A 32-bit BGRA DIB as an icon stores it: header of double height,
    rows bottom-up, then an all-zero AND mask (the alpha channel rules)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row_bytes = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row_bytes * size)


def png_image(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def icon_file(style):
    images = []
    for size in SIZES:
        rows = render(size, style)
        images.append((size, png_image(rows) if size >= 256 else bitmap_image(rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(image), offset)
        data += image
        offset += len(image)
    return directory + entries + data


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--style", choices=sorted(STYLES), required=True)
    parser.add_argument("--output", required=True)
    arguments = parser.parse_args()
    with open(arguments.output, "wb") as output:
        output.write(icon_file(arguments.style))


if __name__ == "__main__":
    main()
