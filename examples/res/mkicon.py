#!/usr/bin/env python3
"""Writes the sample icon: 32 x 32 pixels, one byte per pixel (a palette
index), a framed diagonal cross on a plain background."""
import sys

rows = []
for y in range(32):
    row = bytearray()
    for x in range(32):
        edge = x in (0, 31) or y in (0, 31)
        cross = x == y or x == 31 - y
        row.append(15 if edge else 12 if cross else 1)
    rows.append(bytes(row))
with open(sys.argv[1] if len(sys.argv) > 1 else "ICON32.ICO", "wb") as f:
    f.write(b"".join(rows))
