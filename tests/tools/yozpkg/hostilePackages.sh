#!/usr/bin/env bash
# Hostile packages, each made from a genuine signed package by a small
# script: whatever other ZIP readers would take from it differently from
# YOZ (a second archive appended, a central directory that disagrees with
# the entries or hides one, a second PACKAGE.INI, a cut directory, a fake
# end record in the comment), a ZIP64 entry, a header that lies about a
# size, and a manifest that lists a file inside another file. check, verify
# and install must each refuse it with its exact sentence and leave the tree
# as it was.
set -eu
. "$(dirname "$0")/scriptSupport.bash"

"$YOZPKG" keygen "Hostile Test" KEY >/dev/null
mkdir -p SRC/APPS/ACME/EDIT
for i in $(seq 1 300); do echo "line $i of the help"; done >SRC/APPS/ACME/EDIT/HELP.TXT
head -c 3000 /dev/urandom >SRC/APPS/ACME/EDIT/NOISE.BIN
printf 'hello\r\n' >SRC/APPS/ACME/EDIT/A.TXT
printf '[package]\r\nid = acme.edit\r\nname = Edit\r\nversion = 1.0\r\nkind = app\r\n' >T.INI
"$YOZPKG" build T.INI SRC GOOD.YPK KEY.SEC >/dev/null

# Writes one file per case and a table "NAME<TAB>expected clause" (the
# clause follows "yozpkg: NAME.YPK: " in check's and verify's message).
"$PY" - GOOD.YPK <<'EOF'
import hashlib, io, struct, sys, zipfile, zlib

good = open(sys.argv[1], "rb").read()

def parse(b):
    end = b.rindex(b"PK\x05\x06")
    _, _, _, count, _, doff, _ = struct.unpack("<HHHHIIH", b[end + 4:end + 22])
    locals_, centrals = [], []
    at = doff
    for _ in range(count):
        n, x, c = struct.unpack("<HHH", b[at + 28:at + 34])
        rec = bytearray(b[at:at + 46 + n + x + c])
        centrals.append(rec)
        off = struct.unpack("<I", rec[42:46])[0]
        ln, lx = struct.unpack("<HH", b[off + 26:off + 30])
        packed = struct.unpack("<I", b[off + 18:off + 22])[0]
        locals_.append(bytearray(b[off:off + 30 + ln + lx + packed]))
        at += len(rec)
    return locals_, centrals

def build(locals_, centrals, comment=b"", fix_offsets=True, tail=b""):
    out = bytearray()
    offsets = []
    for l in locals_:
        offsets.append(len(out))
        out += l
    doff = len(out)
    for i, c in enumerate(centrals):
        if fix_offsets and i < len(offsets):
            c[42:46] = struct.pack("<I", offsets[i])
        out += c
    out += b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(centrals), len(centrals),
                                      len(out) - doff, doff, len(comment)) + comment
    return bytes(out + tail)

def entry(name, data, method=0):
    packed = data if method == 0 else zlib.compress(data)[2:-4]
    crc = zlib.crc32(data)
    n = name.encode()
    l = bytearray(b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, method, 0, 33, crc,
                                              len(packed), len(data), len(n), 0) + n + packed)
    c = bytearray(b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, 0, method, 0, 33, crc,
                                              len(packed), len(data), len(n), 0, 0, 0, 0, 0, 0) + n)
    return l, c

def copy():
    l, c = parse(good)
    return [bytearray(x) for x in l], [bytearray(x) for x in c]

cases = []
def case(name, data, clause):
    open(name + ".YPK", "wb").write(data)
    cases.append((name, clause))

names = [bytes(c[46:46 + struct.unpack("<H", c[28:30])[0]]).decode() for c in copy()[1]]
first = names[2]  # the first file after PACKAGE.INI and PACKAGE.SIG
disagree = "its central directory does not agree with its entries (at %s)."

# Another archive after the genuine one: readers that start from the end of
# the file see only the second.
extra = io.BytesIO()
with zipfile.ZipFile(extra, "w") as z:
    z.writestr("APPS/ACME/EDIT/NOTEPAD.APP", b"not the signed program")
case("APPENDED", good + extra.getvalue(), "more data follows its end.")
case("TRAILING", good + b"\0", "more data follows its end.")

# Every field the directory repeats, changed in the directory alone.
for label, at, size, value in [("NAME", 46, 1, b"B"), ("FLAGS", 8, 2, b"\x00\x08"),
                               ("METHOD", 10, 2, b"\x08\x00"), ("CRC", 16, 4, b"\0\0\0\0"),
                               ("PACKED", 20, 4, b"\1\0\0\0"), ("SIZE", 24, 4, b"\1\0\0\0"),
                               ("OFFSET", 42, 4, b"\0\0\0\0")]:
    l, c = copy()
    c[2][at:at + size] = value
    shown = ("B" + first[1:]) if label == "NAME" else first
    case("CD" + label, build(l, c, fix_offsets=label != "OFFSET"), disagree % shown)

# An entry the directory leaves out (readers that go by the directory never
# see it), and one the directory lists that is not there.
l, c = copy()
case("HIDDEN", build(l, c[:2] + c[3:]), disagree % names[3])
l, c = copy()
case("HIDDENLAST", build(l, c[:-1]), "its central directory does not agree with its entries.")
l, c = copy()
nl, nc = entry("APPS/ACME/EDIT/NOTEPAD.APP", b"x")
case("LISTEDONLY", build(l, c + [nc]),
     "its central directory lists an entry it does not hold (APPS/ACME/EDIT/NOTEPAD.APP).")

# A second manifest after the files, in the directory too.
l, c = copy()
il, ic = entry("PACKAGE.INI", b"[package]\r\n")
case("SECONDINI", build(l + [il], c + [ic]),
     "it holds PACKAGE.INI out of place (only its first entry may be PACKAGE.INI, only its "
     "second PACKAGE.SIG).")

# The directory or the end record cut anywhere.
l, c = copy()
whole = build(l, c)
dir_at = whole.rindex(b"PK\x05\x06") - sum(len(x) for x in c)
for i, cut in enumerate([dir_at + 4, dir_at + 30, dir_at + len(c[0]) + 2, len(whole) - 22,
                         len(whole) - 1]):
    case("CUT%d" % i, whole[:cut], "it is damaged.")

# An end record that disagrees with the directory.
case("ENDCOUNT", whole[:-12] + struct.pack("<H", len(c) - 1) + whole[-10:],
     "its central directory does not agree with its entries.")

# A fake end record inside the archive comment, pointing elsewhere.
l, c = copy()
fake = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, 46, 0, 0)
case("FAKEEND", build(l, c, comment=b"note " + fake), "its comment holds a second end record.")

# ZIP64 forms on a later entry: version needed 45, a size left to the ZIP64
# extra field, a ZIP64 end record.
l, c = copy()
l[2][4:6] = c[2][6:8] = struct.pack("<H", 45)
case("ZIP64VERSION", build(l, c), "it uses a form YOZ cannot read.")
l, c = copy()
ext = struct.pack("<HHQQ", 1, 16, 0, 0)
for rec, nlen_at in ((l[2], 26), (c[2], 28)):
    n = struct.unpack("<H", rec[nlen_at:nlen_at + 2])[0]
    head = 30 if rec is l[2] else 46
    rec[head + n:head + n] = ext
    rec[nlen_at + 2:nlen_at + 4] = struct.pack("<H", len(ext))
case("ZIP64EXTRA", build(l, c), "it uses a form YOZ cannot read.")
l, c = copy()
w = bytearray(build(l, c))
endat = w.rindex(b"PK\x05\x06")
z64 = b"PK\x06\x06" + bytes(52)
w[endat:endat] = z64
case("ZIP64END", bytes(w), "it uses a form YOZ cannot read.")

# A header (and directory) size of 4 GiB - 1 for a stored entry of 3000
# bytes, and a deflated one that claims far more than the manifest says.
l, c = copy()
k = names.index("APPS/ACME/EDIT/NOISE.BIN")
l[k][18:26] = c[k][20:28] = struct.pack("<II", 0xFFFFFFFE, 0xFFFFFFFE)
case("LYINGSTORED", build(l, c),
     "APPS/ACME/EDIT/NOISE.BIN is not the file the manifest lists (it was changed or damaged).")
l, c = copy()
k = names.index("APPS/ACME/EDIT/HELP.TXT")
l[k][22:26] = c[k][24:28] = struct.pack("<I", 0xFFFFFFFE)
case("LYINGDEFLATED", build(l, c),
     "APPS/ACME/EDIT/HELP.TXT is not the file the manifest lists (it was changed or damaged).")

with open("cases.txt", "w") as f:
    for name, clause in cases:
        f.write("%s\t%s\n" % (name, clause))
EOF

mkdir -p ROOT/SYSTEM/KEYS
cp KEY.KEY ROOT/SYSTEM/KEYS/
(cd ROOT && find . ! -type d | sort) >tree.before
n=0
while IFS=$'\t' read -r name clause; do
  n=$((n + 1))
  p=$name.YPK
  for cmd in check verify; do
    keys=
    [ $cmd = verify ] && keys=KEY.KEY
    if "$YOZPKG" "$cmd" "$p" $keys >/dev/null 2>err.txt; then
      fail "$cmd accepts $p"
    fi
    [ "$(cat err.txt)" = "yozpkg: $p: $clause" ] || fail "$cmd $p said: $(cat err.txt)"
  done
  if "$YOZPKG" install "$p" -r ROOT -y >/dev/null 2>err.txt; then
    fail "install accepts $p"
  fi
  grep -q "^yozpkg: " err.txt || fail "install $p said: $(cat err.txt)"
  (cd ROOT && find . ! -type d | sort) >tree.after
  cmp -s tree.before tree.after || fail "install of $p left: $(diff tree.before tree.after)"
done <cases.txt
[ "$n" -gt 0 ] || fail "no cases were made"

# The genuine package still passes every command, and installs.
"$YOZPKG" verify GOOD.YPK KEY.KEY >/dev/null || fail "verify refuses the genuine package"
"$YOZPKG" install GOOD.YPK -r ROOT -y >/dev/null || fail "install refuses the genuine package"

# A manifest that lists a file and, below it, another file can never be
# installed; build and check refuse it by the manifest rules.
mkdir -p BAD/APPS/ACME/EDIT
printf 'x' >BAD/APPS/ACME/EDIT/SUB
"$PY" - <<'EOF'
import hashlib, zipfile
files = {"APPS/ACME/EDIT/SUB": b"x", "APPS/ACME/EDIT/SUB/INNER.TXT": b"y"}
ini = "[package]\r\nformat = 1\r\nid = acme.edit\r\nname = Edit\r\nversion = 1.0.0\r\n" \
      "kind = app\r\nabi = 10\r\n\r\n[files]\r\n"
for name in sorted(files, key=str.lower):
    ini += "%s = %d %s\r\n" % (name, len(files[name]), hashlib.sha256(files[name]).hexdigest())
with zipfile.ZipFile("NESTED.YPK", "w") as z:
    z.writestr("PACKAGE.INI", ini)
    for name, data in files.items():
        z.writestr(name, data)
EOF
for cmd in check verify info; do
  if "$YOZPKG" "$cmd" NESTED.YPK >/dev/null 2>err.txt; then
    fail "$cmd accepts NESTED.YPK"
  fi
  [ "$(cat err.txt)" = "yozpkg: APPS/ACME/EDIT/SUB is listed as a file and as the folder of another file." ] ||
    fail "$cmd NESTED.YPK said: $(cat err.txt)"
done
echo "hostile packages: ok ($n cases)"
