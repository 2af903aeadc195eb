#!/usr/bin/env python3
"""Draws the Zorvik "Z" mark and writes icon.ico beside this script.

The icon holds seven PNG images (16, 24, 32, 48, 64, 128 and 256 pixels square),
8-bit RGB without alpha. Only the standard library is used, so the icon can be
remade anywhere: python3 icons/make_icon.py
"""

import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, for anti-aliased edges

TOP = (0x2E, 0x3A, 0xB8)     # indigo at the top edge
BOTTOM = (0x6A, 0x2F, 0xC2)  # violet at the bottom edge
MARK = (0xFF, 0xFF, 0xFF)

LEFT, RIGHT = 0.24, 0.76
BAR = 0.13        # thickness of the two bars
TOP_Y, BOTTOM_Y = 0.22, 0.78
STROKE = 0.095    # half the horizontal width of the diagonal


def in_mark(x, y):
    if not (LEFT <= x <= RIGHT and TOP_Y <= y <= BOTTOM_Y):
        return False
    if y <= TOP_Y + BAR or y >= BOTTOM_Y - BAR:
        return True
    # The diagonal runs from the top bar's right end to the bottom bar's left end.
    t = (y - (TOP_Y + BAR)) / ((BOTTOM_Y - BAR) - (TOP_Y + BAR))
    centre = (RIGHT - STROKE) - t * ((RIGHT - STROKE) - (LEFT + STROKE))
    return abs(x - centre) <= STROKE


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    covered += in_mark(x, y)
            cover = covered / (SAMPLES * SAMPLES)
            t = (py + 0.5) / size
            for c in range(3):
                background = TOP[c] + (BOTTOM[c] - TOP[c]) * t
                row.append(round(background + (MARK[c] - background) * cover))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)  # 8-bit RGB, not interlaced
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        side = 0 if size == 256 else size  # the format writes 256 as 0
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return directory + entries + blobs


def main():
    images = [(size, png(size, render(size))) for size in SIZES]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.ico")
    with open(out, "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
