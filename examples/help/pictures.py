#!/usr/bin/env python3
"""Draws the two pictures of the sample help: TOOLS.BMP (the three tools and
what they make, a 24-bit BMP) and FLOW.PNG (the life of a package, a PNG).
Run it in this folder to make them again; it needs nothing but python3."""
import os
import struct
import zlib

# A 5x7 font for the few letters the pictures need; each row is five bits.
FONT = {
    "A": "01110 10001 10001 11111 10001 10001 10001",
    "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01111 10000 10000 10000 10000 10000 01111",
    "D": "11110 10001 10001 10001 10001 10001 11110",
    "E": "11111 10000 10000 11110 10000 10000 11111",
    "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01111 10000 10000 10011 10001 10001 01111",
    "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110",
    "K": "10001 10010 10100 11000 10100 10010 10001",
    "L": "10000 10000 10000 10000 10000 10000 11111",
    "M": "10001 11011 10101 10101 10001 10001 10001",
    "N": "10001 11001 10101 10011 10001 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110",
    "P": "11110 10001 10001 11110 10000 10000 10000",
    "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110",
    "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110",
    "V": "10001 10001 10001 10001 10001 01010 00100",
    "X": "10001 10001 01010 00100 01010 10001 10001",
    "Y": "10001 10001 01010 00100 00100 00100 00100",
    "Z": "11111 00001 00010 00100 01000 10000 11111",
    ".": "00000 00000 00000 00000 00000 01100 01100",
    " ": "00000 00000 00000 00000 00000 00000 00000",
}


class Canvas:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.px = [[colour] * width for _ in range(height)]

    def box(self, x, y, w, h, fill, edge=None):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                border = edge and (yy in (y, y + h - 1) or xx in (x, x + w - 1))
                self.px[yy][xx] = edge if border else fill

    def text(self, x, y, words, colour):
        for ch in words:
            for row, bits in enumerate(FONT[ch].split()):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.px[y + row][x + col] = colour
            x += 6

    def centred(self, x, y, w, words, colour):
        self.text(x + (w - (6 * len(words) - 1)) // 2, y, words, colour)

    def arrow(self, x0, x1, y, colour):
        for xx in range(x0, x1):
            self.px[y][xx] = colour
        for d in range(1, 4):
            self.px[y - d][x1 - 1 - d] = colour
            self.px[y + d][x1 - 1 - d] = colour


def write_bmp(path, c):
    """An uncompressed BMP with a palette of 256 colours (one byte a pixel)."""
    colours = sorted({p for line in c.px for p in line})
    index = {p: i for i, p in enumerate(colours)}
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    palette += bytes(4 * 256 - len(palette))
    row = (c.width + 3) & ~3
    data = bytearray()
    for y in range(c.height - 1, -1, -1):  # a BMP stores its rows bottom up
        line = bytes(index[p] for p in c.px[y])
        data += line + bytes(row - len(line))
    start = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", start + len(data), 0, 0, start)
    info = struct.pack("<IiiHHIIiiII", 40, c.width, c.height, 1, 8, 0, len(data),
                       2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + data)


def write_png(path, c):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    raw = b"".join(b"\0" + bytes(v for p in line for v in p) for line in c.px)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", c.width, c.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


WHITE, INK, EDGE = (255, 255, 255), (32, 32, 48), (96, 96, 112)
BLUE, GREEN, GOLD = (200, 222, 255), (204, 240, 204), (255, 236, 179)


def tools():
    c = Canvas(240, 120, WHITE)
    for i, (name, makes, fill) in enumerate((("YOZPKG", "PACKAGES", BLUE),
                                             ("YOZHLPC", "HELP", GREEN),
                                             ("YOZRES", "RESOURCES", GOLD))):
        x = 8 + i * 78
        c.box(x, 12, 68, 30, fill, EDGE)
        c.centred(x, 24, 68, name, INK)
        c.box(x + 33, 42, 2, 26, EDGE)
        c.box(x, 68, 68, 30, WHITE, EDGE)
        c.centred(x, 80, 68, makes, INK)
    c.centred(0, 106, 240, "ONE PLATFORM LAYER", EDGE)
    return c


def flow():
    c = Canvas(320, 64, WHITE)
    steps = ("KEYGEN", "BUILD", "VERIFY", "INSTALL")
    for i, step in enumerate(steps):
        x = 6 + i * 80
        c.box(x, 16, 60, 30, (BLUE, GREEN, GOLD, BLUE)[i], EDGE)
        c.centred(x, 28, 60, step, INK)
        if i + 1 < len(steps):
            c.arrow(x + 62, x + 78, 31, INK)
    return c


if __name__ == "__main__":
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    write_bmp("TOOLS.BMP", tools())
    write_png("FLOW.PNG", flow())
