#!/usr/bin/python3
"""Writes the single-byte charset tables embedded into the plug-in.

Each table is a sequence of 16-bit little-endian words made of records:
  0                                          end of the table
  1, nB, nU, bytes..., units...              one byte sequence <-> one unit sequence
  2, nB, nU, low bytes, low units, high bytes, high units
                                             a range mapped offset for offset
The mappings come from Python's codecs (latin-1 and mac_roman, the latter being Apple's
published Mac OS Roman table). Run from anywhere: ./make_charset_tables.py
"""
import codecs
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def unit_of(byte, codec):
    text = codecs.decode(bytes([byte]), codec)
    assert len(text) == 1 and ord(text) <= 0xFFFF, (codec, byte, text)
    return ord(text)


def write(name, words):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(struct.pack("<%dH" % len(words), *words))


def iso_8859_1():
    assert all(unit_of(b, "latin-1") == b for b in range(256))
    return [2, 1, 1, 0x00, 0x0000, 0xFF, 0x00FF, 0]


def mac_roman():
    assert all(unit_of(b, "mac_roman") == b for b in range(0x80))
    words = [2, 1, 1, 0x00, 0x0000, 0x7F, 0x007F]
    for b in range(0x80, 0x100):
        words += [1, 1, 1, b, unit_of(b, "mac_roman")]
    return words + [0]


if __name__ == "__main__":
    write("CS_ISO_8859_1", iso_8859_1())
    write("CS_MACROMAN", mac_roman())
