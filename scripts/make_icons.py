#!/usr/bin/env python3
"""Draws Mirel's icon and writes it in the sizes the program and its packaging use.

Outputs (paths relative to the repository root):
  desktop/assets/mirel-icon.png  64 x 64, the splash page's icon
  icons/icon.png                 512 x 512, the packaging icon and the default window icon
  icons/icon.ico                 16, 32, 48 and 256 pixel PNG images in one ICO file

The icon is a rounded square with a diagonal teal-to-blue gradient and a white "M" drawn as one
stroke with round joins. Every size is rendered directly from the shapes' distance functions
(one-pixel anti-aliased edges), so small sizes stay sharp. Standard library only; the output is
byte-for-byte reproducible for a given zlib.

Usage: python3 scripts/make_icons.py
"""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TOP_LEFT = (0x12, 0xB8, 0x86)  # teal
BOTTOM_RIGHT = (0x19, 0x71, 0xC2)  # blue
CORNER = 0.22  # corner radius, as a share of the side
MARGIN = 0.04  # transparent border, as a share of the side
STROKE = 0.095  # width of the letter's stroke, as a share of the side
LETTER = [(0.29, 0.70), (0.29, 0.32), (0.50, 0.56), (0.71, 0.32), (0.71, 0.70)]


def rounded_square_distance(x, y):
    """Signed distance (in side units) from the rounded square; negative inside."""
    half = 0.5 - MARGIN
    qx = abs(x - 0.5) - (half - CORNER)
    qy = abs(y - 0.5) - (half - CORNER)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - CORNER


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def letter_distance(x, y):
    nearest = min(segment_distance(x, y, a, b) for a, b in zip(LETTER, LETTER[1:]))
    return nearest - STROKE / 2


def coverage(distance, pixel):
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def render(size):
    """Returns size x size RGBA pixels, rows top to bottom, as bytes."""
    pixel = 1.0 / size
    out = bytearray()
    for row in range(size):
        y = (row + 0.5) * pixel
        for column in range(size):
            x = (column + 0.5) * pixel
            shape = coverage(rounded_square_distance(x, y), pixel)
            if shape == 0.0:
                out += b"\0\0\0\0"
                continue
            mark = coverage(letter_distance(x, y), pixel)
            t = (x + y) / 2
            for start, end in zip(TOP_LEFT, BOTTOM_RIGHT):
                base = start + (end - start) * t
                out.append(round(base + (255 - base) * mark))
            out.append(round(255 * shape))
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def exif_dimensions(width, height):
    """A big-endian Exif block whose Exif IFD gives the pixel dimensions."""
    ifd0 = struct.pack(">H", 1) + struct.pack(">HHII", 0x8769, 4, 1, 26) + struct.pack(">I", 0)
    exif_ifd = (
        struct.pack(">H", 2)
        + struct.pack(">HHII", 0xA002, 4, 1, width)
        + struct.pack(">HHII", 0xA003, 4, 1, height)
        + struct.pack(">I", 0)
    )
    return b"MM\0*" + struct.pack(">I", 8) + ifd0 + exif_ifd


def png(size):
    pixels = render(size)
    stride = size * 4
    raw = b"".join(b"\0" + pixels[r * stride : (r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"sRGB", b"\0")  # perceptual rendering intent
        + chunk(b"eXIf", exif_dimensions(size, size))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico(sizes):
    images = [png(size) for size in sizes]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, image in zip(sizes, images):
        side = size if size < 256 else 0  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def write(relative, data):
    path = os.path.join(ROOT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{relative}: {len(data)} bytes")


def main():
    write("desktop/assets/mirel-icon.png", png(64))
    write("icons/icon.png", png(512))
    write("icons/icon.ico", ico([16, 32, 48, 256]))


if __name__ == "__main__":
    main()
