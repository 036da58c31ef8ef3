#!/usr/bin/env python3
"""Writes a YOZ tree of installed packages for the benchmarks, fast.

    tree.gen.py ROOT COUNT FILES [--signer HEX] [--bytes N] [--no-files]

COUNT packages v<vendor>.p<number>, FILES files each under
APPS/V<vendor>/P<number>/, N bytes a file (default 64). Each record is the
text the install writes (the manifest as the tool formats it, then the
[installed] section), so that the tools read the tree as one installed package
by package; install.bench.sh checks that once against a real install. With
--no-files only the records are written (the files are not looked at by an
install or a list).

    tree.gen.py --record ID NAME VERSION SIGNER PATH=SIZE:SHA256...

prints the record of one package instead, for that check.
"""
import hashlib
import os
import sys


def record(pkg_id, name, version, files, signer=""):
    """The record text: manifest lines, then the [installed] section."""
    lines = ["[package]", "format = 1", f"id = {pkg_id}", f"name = {name}",
             f"version = {version}", "kind = app", "abi = 10"]
    if files:
        lines += ["", "[files]"]
        lines += [f"{path} = {size} {digest}" for path, size, digest in files]
    lines += ["", "[installed]", "explicit = yes", f"signer = {signer}"]
    return ("\r\n".join(lines) + "\r\n").encode()


def package(i):
    return f"v{i % 100:03d}", f"p{i:05d}"


def main(argv):
    if argv and argv[0] == "--record":
        pkg_id, name, version, signer = argv[1:5]
        files = []
        for entry in argv[5:]:
            path, rest = entry.split("=", 1)
            size, digest = rest.split(":")
            files.append((path, int(size), digest))
        sys.stdout.buffer.write(record(pkg_id, name, version, files, signer))
        return 0
    signer, size, write_files = "", 64, True
    args = []
    it = iter(argv)
    for a in it:
        if a == "--signer":
            signer = next(it)
        elif a == "--bytes":
            size = int(next(it))
        elif a == "--no-files":
            write_files = False
        else:
            args.append(a)
    root, count, per = args[0], int(args[1]), int(args[2])
    made = set()
    for i in range(count):
        vendor, name = package(i)
        folder = f"APPS/{vendor.upper()}/{name.upper()}"
        files = []
        for k in range(per):
            data = (f"{vendor}.{name}/{k}\n" * (size // 8 + 1)).encode()[:size]
            path = f"{folder}/F{k:04d}.DAT"
            files.append((path, len(data), hashlib.sha256(data).hexdigest()))
            if write_files:
                if folder not in made:
                    os.makedirs(f"{root}/{folder}", exist_ok=True)
                    made.add(folder)
                with open(f"{root}/{path}", "wb") as f:
                    f.write(data)
        rec_dir = f"{root}/SYSTEM/PACKAGES/{vendor}"
        if rec_dir not in made:
            os.makedirs(rec_dir, exist_ok=True)
            made.add(rec_dir)
        with open(f"{rec_dir}/{name}.INI", "wb") as f:
            f.write(record(f"{vendor}.{name}", f"Package {i}", f"1.{i % 7}.0", files, signer))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
