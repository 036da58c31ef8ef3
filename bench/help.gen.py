#!/usr/bin/env python3
"""Writes a help source of TOPICS topics into FOLDER for the help compiler's
benchmark: about 2 KB of text per topic in paragraphs, headings, lists, code
and notes, contents entries in nested sections, two index keywords and two
links per topic, and a picture in every 40th topic (four distinct pictures).
The topics go to files of 500 topics each, listed in FOLDER/ALL.LST, a
response file for yozhlpc. Usage: help.gen.py FOLDER TOPICS"""
import os
import random
import struct
import sys
import zlib

WORDS = ("package install remove verify signature manifest folder archive disk "
         "setup tier header session request reply key secret public trust help "
         "topic index contents section picture resource icon font text binary "
         "module program desktop window widget theme sound saver bank user system "
         "the a of to and in is it for on with as by from that this which when "
         "every file line byte name path version kind vendor record journal").split()


def paragraph(rng, size):
    out, line, n = [], [], 0
    while n < size:
        w = rng.choice(WORDS)
        line.append(w)
        n += len(w) + 1
        if sum(len(x) + 1 for x in line) > 68:
            out.append(" ".join(line))
            line = []
    if line:
        out.append(" ".join(line))
    return "\n".join(out) + "\n"


def pictures(folder):
    # Four small but real pictures: two PNGs and two 24-bit BMPs.
    def png(w, h, seed):
        rows = b"".join(b"\0" + bytes((x * seed + y) & 255 for x in range(3 * w))
                        for y in range(h))
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body)))
        return (b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))

    def bmp(w, h, seed):
        row = (3 * w + 3) & ~3
        data = b"".join(bytes((x * seed + y) & 255 for x in range(3 * w)) +
                        bytes(row - 3 * w) for y in range(h))
        return (struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54) +
                struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0) +
                data)

    names = []
    for i, (maker, w, h) in enumerate(((png, 64, 48), (png, 160, 100),
                                       (bmp, 48, 48), (bmp, 120, 80))):
        name = f"PIC{i}." + ("PNG" if maker is png else "BMP")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(maker(w, h, i + 3))
        names.append(name)
    return names


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(count)
    pics = pictures(folder)
    per_file = 500
    files = []
    for first in range(0, count, per_file):
        name = f"T{first // per_file:04d}.yhs"
        files.append(name)
        part = []
        for t in range(first, min(first + per_file, count)):
            chapter, group = t // 1000, t // 100
            if t % 100 == 0:
                part.append(f".section Chapter {chapter}|Group {group}\n")
            part.append(f".topic t{t}\n.title Topic {t}: {rng.choice(WORDS)} "
                        f"{rng.choice(WORDS)}\n")
            if t == 0:
                part.append(".default\n")
            part.append(f".toc {t % 3} Topic {t}\n")
            part.append(f".index {rng.choice(WORDS)} {t}\n.index {rng.choice(WORDS)}\n")
            part.append(f".h1 Topic {t}\n")
            part.append(paragraph(rng, 420) + "\n")
            part.append(f".h2 {rng.choice(WORDS).capitalize()} and {rng.choice(WORDS)}\n")
            part.append(paragraph(rng, 360) + "\n")
            part.append(".list\n")
            for _ in range(3):
                part.append(".item " + paragraph(rng, 60))
            part.append(".endlist\n")
            if t % 40 == 0:
                part.append(f".image {pics[(t // 40) % len(pics)]} center\n")
            part.append(".code\n" + paragraph(rng, 200) + ".endcode\n")
            part.append(".note tip\n" + paragraph(rng, 150) + ".endnote\n")
            part.append(paragraph(rng, 380) + "\n")
            for _ in range(2):
                target = rng.randrange(count)
                part.append(f".link t{target} See topic {target}\n")
            part.append(".hr\n")
        with open(os.path.join(folder, name), "w") as f:
            f.write("".join(part))
    with open(os.path.join(folder, "ALL.LST"), "w") as f:
        f.write("# the sources of the benchmark's help\n")
        f.write("".join(os.path.join(folder, n) + "\n" for n in files))


if __name__ == "__main__":
    main()
