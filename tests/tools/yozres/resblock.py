#!/usr/bin/env python3
"""Reads the resource block at the end of a file on its own terms and prints
what it found, so the tests can hold the C++ writer against a second reader.

Output, one item a line:
  size N                       the file size
  host N                       bytes before the first resource
  entry NAME TYPE OFFSET SIZE HEX   one per directory entry, in directory order
  trailer DIROFFSET COUNT
A file without a block prints only "size" and "host". A block that breaks the
layout rules prints "bad: WHY" and exits with status 1.
"""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    size = len(data)
    print(f"size {size}")
    if size < 16 or data[-16:-12] != b"YOZR":
        print(f"host {size}")
        return 0
    magic, dir_offset, count, reserved = struct.unpack("<4sIII", data[-16:])
    if reserved != 0:
        return bad("trailer reserved field is not 0")
    if dir_offset + 48 * count != size - 16:
        return bad("directory does not end at the trailer")
    entries = []
    for i in range(count):
        raw = data[dir_offset + 48 * i: dir_offset + 48 * (i + 1)]
        name, etype, offset, length, zero = struct.unpack("<32sIIII", raw)
        if name[31] != 0:
            return bad("name field not terminated")
        if zero != 0:
            return bad("entry reserved field is not 0")
        if any(name[name.index(0):]):
            return bad("name not NUL-padded")
        entries.append((name.rstrip(b"\0").decode("latin-1"), etype, offset, length))
    host = dir_offset
    if entries:
        host = min(e[2] for e in entries)
        pos = host
        for e in sorted((e for e in entries if e[3]), key=lambda e: e[2]):
            if e[2] != pos:
                return bad("gap or overlap in the resource data")
            pos += e[3]
        if pos != dir_offset:
            return bad("resource data do not reach the directory")
    print(f"host {host}")
    for name, etype, offset, length in entries:
        print(f"entry {name} {etype} {offset} {length} {data[offset:offset + length].hex()}")
    print(f"trailer {dir_offset} {count}")
    return 0


def bad(why):
    print(f"bad: {why}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
