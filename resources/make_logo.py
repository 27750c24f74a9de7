#!/usr/bin/python3
"""Writes ID_LOGO, the plug-in's logo picture: a 48 x 48 envelope on a round blue badge, as an
8-bit RGBA PNG. Run from anywhere: ./make_logo.py"""
import os
import struct
import zlib

SIZE = 48


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    if (x - cx) ** 2 + (y - cy) ** 2 > (SIZE / 2 - 1) ** 2:
        return (0, 0, 0, 0)
    # The envelope: a white rectangle with the flap's two lines.
    left, right, top, bottom = 11, 36, 15, 32
    if left <= x <= right and top <= y <= bottom:
        flap = abs((x - left) * (bottom - top) / (right - left) / 2 + top - y) < 1.0 or \
               abs((right - x) * (bottom - top) / (right - left) / 2 + top - y) < 1.0
        edge = x in (left, right) or y in (top, bottom)
        if flap or edge:
            return (0, 61, 122, 255)
        return (255, 255, 255, 255)
    return (0, 102, 204, 255)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ID_LOGO"), "wb") as out:
    out.write(png)
