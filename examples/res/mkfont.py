#!/usr/bin/env python3
"""Writes the sample bitmap font DEMO.YFN: sizes 8 and 10, with a bold
companion of size 8 whose glyphs take two bits a pixel. Every printable
ASCII code gets a framed box with its code's low bits inside; the other codes
are empty.

Layout (little-endian): a 60-byte header ("YOZF", version 2, strike count,
name, the offsets and lengths of two texts), 24-byte strike records, the
texts, then each strike's 256 six-byte glyph entries and its bitmaps."""
import struct
import sys

NAME = b"Demo"
TEXTS = (b"Demo - the sample font of the resource example", b"Free to use and change")
STRIKES = ((8, 0), (8, 1), (10, 0))  # (size, flags); flag bit 0: companion


def glyph_rows(code, width, rows, bits):
    """Rows of a framed box, each row packed MSB first in whole bytes."""
    out = bytearray()
    for y in range(rows):
        line = 0
        for x in range(width):
            on = x in (0, width - 1) or y in (0, rows - 1) or (code >> (x % 7)) & 1 and y == rows // 2
            line = (line << bits) | (((1 << bits) - 1) if on else 0)
        nbits = width * bits
        nbytes = (nbits + 7) // 8
        out += (line << (nbytes * 8 - nbits)).to_bytes(nbytes, "big")
    return bytes(out)


def strike_data(size, flags):
    width, rows = size * 3 // 4, size
    bits = 2 if flags & 1 else 1
    table, bitmaps = bytearray(), bytearray()
    for code in range(256):
        if 32 < code < 127:
            table += bytes((0, width, rows, 0, 0, 0))
            bitmaps += glyph_rows(code, width, rows, bits)
        elif code == 32:
            table += bytes((0, width, 0, 0, 0, 0))  # a space: width, no rows
        else:
            table += bytes(6)
    return bytes(table), bytes(bitmaps)


def build():
    count = len(STRIKES)
    pos = 60 + 24 * count
    text_at = []
    for t in TEXTS:
        text_at.append((pos, len(t)))
        pos += len(t)
    records, blobs = b"", b""
    for size, flags in STRIKES:
        table, bitmaps = strike_data(size, flags)
        table_at = pos
        bitmap_at = pos + len(table)
        pos = bitmap_at + len(bitmaps)
        records += struct.pack("<IIIH8xH", table_at, bitmap_at, len(bitmaps), size, flags)
        blobs += table + bitmaps
    header = struct.pack("<4sH4xH32sIIII", b"YOZF", 2, count, NAME,
                         text_at[0][0], text_at[0][1], text_at[1][0], text_at[1][1])
    return header + records + b"".join(TEXTS) + blobs


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "DEMO.YFN", "wb") as f:
        f.write(build())
