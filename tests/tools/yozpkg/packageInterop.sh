#!/usr/bin/env bash
# Packages against independent tools: what yozpkg builds, unzip and python's
# zipfile read; what python's zipfile writes, yozpkg accepts; archives with
# so do packages from Info-ZIP, 7-Zip and Go; archives with data descriptors
# are refused; signatures check out with openssl's Ed25519.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scriptSupport.bash"

# Key pair and a tree with text, random (incompressible) and empty files.
"$YOZPKG" keygen "Interop Key" KEY >/dev/null
mkdir -p SRC/APPS/ACME/EDIT/DATA
for i in $(seq 1 400); do echo "line $i of the editor's help text"; done >SRC/APPS/ACME/EDIT/HELP.TXT
head -c 50000 /dev/urandom >SRC/APPS/ACME/EDIT/DATA/NOISE.BIN
: >SRC/APPS/ACME/EDIT/EMPTY.DAT
printf 'x' >SRC/APPS/ACME/EDIT/ONE.CFG
printf '[package]\r\nid = acme.edit\r\nname = Edit\r\nversion = 1.0\r\nkind = app\r\n' >T.INI
"$YOZPKG" build T.INI SRC EDIT.YPK KEY.SEC >/dev/null

# unzip tests every entry's CRC; python reads names, methods and contents.
unzip -tq EDIT.YPK >/dev/null || fail "unzip -t refuses the built package"
"$PY" - EDIT.YPK SRC <<'EOF' || fail "python's zipfile disagrees with the built package"
import hashlib, os, sys, zipfile
path, src = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(path)
infos = z.infolist()
names = [i.filename for i in infos]
files = sorted((os.path.relpath(os.path.join(d, f), src) for d, _, fs in os.walk(src) for f in fs),
               key=str.lower)
assert names == ["PACKAGE.INI", "PACKAGE.SIG"] + files, names
assert all(i.flag_bits == 0 and not i.extra for i in infos)
ini = z.read("PACKAGE.INI").decode()
assert ini.startswith("[package]\r\nformat = 1\r\n"), ini
for f in files:
    data = open(os.path.join(src, f), "rb").read()
    assert z.read(f) == data, f
    assert "%s = %d %s\r\n" % (f, len(data), hashlib.sha256(data).hexdigest()) in ini, f
methods = {i.filename: i.compress_type for i in infos}
assert methods["APPS/ACME/EDIT/HELP.TXT"] == zipfile.ZIP_DEFLATED
assert methods["APPS/ACME/EDIT/DATA/NOISE.BIN"] == zipfile.ZIP_STORED
assert methods["APPS/ACME/EDIT/EMPTY.DAT"] == zipfile.ZIP_STORED
EOF

# openssl checks the signature over the exact PACKAGE.INI bytes with the
# public key of the .KEY file; a changed byte must not verify.
"$PY" - EDIT.YPK KEY.KEY <<'EOF'
import base64, re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
open("ini.bin", "wb").write(z.read("PACKAGE.INI"))
sig = re.search(r"sig = ([0-9a-f]{128})", z.read("PACKAGE.SIG").decode()).group(1)
open("sig.bin", "wb").write(bytes.fromhex(sig))
pub = re.search(r"public = ([0-9a-f]{64})", open(sys.argv[2]).read()).group(1)
der = bytes.fromhex("302a300506032b6570032100" + pub)
open("pub.pem", "w").write("-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----\n"
                           % base64.b64encode(der).decode())
ini = bytearray(z.read("PACKAGE.INI")); ini[-3] ^= 1
open("bad.bin", "wb").write(ini)
EOF
openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in ini.bin -sigfile sig.bin >/dev/null ||
  fail "openssl does not verify the package's signature"
if openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in bad.bin -sigfile sig.bin >/dev/null 2>&1; then
  fail "openssl verifies a changed manifest"
fi

# Signing again copies the entries raw; the result is still a sound ZIP.
"$YOZPKG" keygen "Second Key" KEY2 >/dev/null
"$YOZPKG" sign EDIT.YPK KEY2.SEC >/dev/null
unzip -tq EDIT.YPK >/dev/null || fail "unzip -t refuses the re-signed package"
"$PY" - EDIT.YPK <<'EOF' || fail "python's zipfile disagrees with the re-signed package"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.read("PACKAGE.INI") == open("ini.bin", "rb").read()
assert "key = " in z.read("PACKAGE.SIG").decode()
assert z.testzip() is None
EOF

# A package written by python's zipfile (stored and deflated entries,
# PACKAGE.INI first), signed by openssl with the seed of the .SEC file.
"$PY" - KEY.SEC <<'EOF'
import base64, hashlib, re, zipfile
files = {"APPS/ACME/EDIT/EDIT.APP": b"program " * 500, "APPS/ACME/EDIT/RAW.BIN": bytes(range(256)),
         "APPS/ACME/EDIT/A.TXT": b"hello\r\n"}
ini = "[package]\r\nformat = 1\r\nid = acme.edit\r\nname = Python Edit\r\nversion = 2.0.0\r\n" \
      "kind = app\r\nabi = 10\r\n\r\n[files]\r\n"
for name in sorted(files, key=str.lower):
    ini += "%s = %d %s\r\n" % (name, len(files[name]), hashlib.sha256(files[name]).hexdigest())
open("py.ini", "wb").write(ini.encode())
seed = re.search(r"seed = ([0-9a-f]{64})", open("KEY.SEC").read()).group(1)
der = bytes.fromhex("302e020100300506032b657004220420" + seed)
open("sec.pem", "w").write("-----BEGIN PRIVATE KEY-----\n%s\n-----END PRIVATE KEY-----\n"
                           % base64.b64encode(der).decode())
for name, data in files.items():
    open(name.replace("/", "_"), "wb").write(data)
EOF
openssl pkeyutl -sign -inkey sec.pem -rawin -in py.ini -out py.sig
"$PY" - KEY.KEY <<'EOF'
import re, zipfile
key_id = re.search(r"id = ([0-9a-f]{16})", open("KEY.KEY").read()).group(1)
sig = "[signature]\r\nkey = %s\r\nsig = %s\r\n" % (key_id, open("py.sig", "rb").read().hex())
with zipfile.ZipFile("PY.YPK", "w") as z:
    z.writestr(zipfile.ZipInfo("PACKAGE.INI", (2024, 5, 6, 7, 8, 10)), open("py.ini", "rb").read(),
               zipfile.ZIP_DEFLATED)
    z.writestr("PACKAGE.SIG", sig, zipfile.ZIP_STORED)
    z.write("APPS_ACME_EDIT_EDIT.APP", "APPS/ACME/EDIT/EDIT.APP", zipfile.ZIP_DEFLATED)
    z.write("APPS_ACME_EDIT_RAW.BIN", "APPS/ACME/EDIT/RAW.BIN", zipfile.ZIP_STORED)
    z.write("APPS_ACME_EDIT_A.TXT", "APPS/ACME/EDIT/A.TXT", zipfile.ZIP_DEFLATED)
EOF
"$YOZPKG" check PY.YPK >check.out || fail "check refuses python's package"
cmp -s check.out py.ini || fail "check does not print python's PACKAGE.INI unchanged"
out=$("$YOZPKG" verify PY.YPK KEY.KEY) || fail "verify refuses python's package"
id=$(sed -n 's/^id = //p' KEY.KEY | tr -d '\r')
[ "$out" = "PY.YPK: every file matches its manifest
signed by Interop Key (key $id)" ] || fail "verify of python's package said: $out"
out=$("$YOZPKG" info PY.YPK) || fail "info refuses python's package"
[ "$(echo "$out" | head -1)" = "acme.edit 2.0.0 (app): Python Edit" ] || fail "info said: $out"
echo "$out" | grep -qx "  signed by key $id" || fail "info does not see the signature: $out"

# Info-ZIP at every level, without extra fields, with folder entries from
# -r, and with an archive comment: the central directory it writes agrees
# with its entries, so the package reads as python's did. A ZIP64 package
# (zip -fz, python's force_zip64) is a form YOZ does not read.
mkdir -p IZ/APPS/ACME/EDIT
cp py.ini IZ/PACKAGE.INI
"$PY" - <<'EOF'
import re
key_id = re.search(r"id = ([0-9a-f]{16})", open("KEY.KEY").read()).group(1)
open("IZ/PACKAGE.SIG", "w", newline="").write(
    "[signature]\r\nkey = %s\r\nsig = %s\r\n" % (key_id, open("py.sig", "rb").read().hex()))
EOF
for f in EDIT.APP RAW.BIN A.TXT; do cp "APPS_ACME_EDIT_$f" "IZ/APPS/ACME/EDIT/$f"; done
files="PACKAGE.INI PACKAGE.SIG APPS/ACME/EDIT/A.TXT APPS/ACME/EDIT/EDIT.APP APPS/ACME/EDIT/RAW.BIN"
for opts in -0 -1 -9 -X -r -z; do
  rm -f IZ.YPK
  case $opts in
  -r) (cd IZ && zip -q -r ../IZ.YPK PACKAGE.INI PACKAGE.SIG APPS) ;;
  -z) (cd IZ && echo "a comment on the archive" | zip -q -z ../IZ.YPK $files) ;;
  *) (cd IZ && zip -q "$opts" ../IZ.YPK $files) ;;
  esac
  out=$("$YOZPKG" verify IZ.YPK KEY.KEY 2>&1) || fail "verify refuses zip $opts: $out"
  [ "$out" = "IZ.YPK: every file matches its manifest
signed by Interop Key (key $id)" ] || fail "verify of zip $opts said: $out"
done
# 7-Zip, deflating (-mx=9) and copying (-mx=0). It sorts what it adds, so the
# manifest and signature go in under names that sort first and are renamed
# in place; it adds folder entries and timestamp extra fields.
rm -rf SZ && cp -r IZ SZ && mv SZ/PACKAGE.INI 'SZ/!1' && mv SZ/PACKAGE.SIG 'SZ/!2'
for level in 9 0; do
  rm -f SZ.YPK
  (cd SZ && 7zz a -tzip -mx=$level ../SZ.YPK '!1' '!2' APPS >/dev/null &&
    7zz rn ../SZ.YPK '!1' PACKAGE.INI '!2' PACKAGE.SIG >/dev/null)
  out=$("$YOZPKG" verify SZ.YPK KEY.KEY 2>&1) || fail "verify refuses 7-Zip -mx=$level: $out"
  [ "$out" = "SZ.YPK: every file matches its manifest
signed by Interop Key (key $id)" ] || fail "verify of 7-Zip -mx=$level said: $out"
done

# Go's archive/zip with CreateRaw: deflated by Go's own compressor, sizes and
# CRC in the local headers, no data descriptors.
(cd IZ && GOCACHE="$work/gocache" GO111MODULE=off go run "$here/interop/rawzip.go" ../GO.YPK $files) ||
  fail "go could not write its archive"
out=$("$YOZPKG" verify GO.YPK KEY.KEY 2>&1) || fail "verify refuses Go's package: $out"
[ "$out" = "GO.YPK: every file matches its manifest
signed by Interop Key (key $id)" ] || fail "verify of Go's package said: $out"

(cd IZ && zip -q -fz ../Z64A.YPK $files)
"$PY" - <<'EOF'
import zipfile
with zipfile.ZipFile("Z64B.YPK", "w") as z:
    for name in ["PACKAGE.INI", "PACKAGE.SIG", "APPS/ACME/EDIT/A.TXT"]:
        with z.open(name, "w", force_zip64=True) as f:
            f.write(open("IZ/" + name, "rb").read())
EOF
for p in Z64A.YPK Z64B.YPK; do
  for cmd in check verify info; do
    if "$YOZPKG" "$cmd" "$p" >/dev/null 2>err.txt; then
      fail "$cmd accepts $p, which uses ZIP64"
    fi
    grep -qx "yozpkg: The manifest of $p cannot be read: it uses a form YOZ cannot read\." err.txt ||
      fail "$cmd $p said: $(cat err.txt)"
  done
done

# Data descriptors: python writing to a pipe, and zip -fd.
"$PY" - <<'EOF' | cat >DD1.YPK
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, "w") as z:
    z.writestr("PACKAGE.INI", open("py.ini", "rb").read(), zipfile.ZIP_DEFLATED)
    z.writestr("APPS/ACME/EDIT/A.TXT", b"hello\r\n")
EOF
"$PY" -c 'import zipfile,sys; assert zipfile.ZipFile("DD1.YPK").infolist()[0].flag_bits & 8' ||
  fail "python did not write a data descriptor"
mkdir -p DD/APPS/ACME/EDIT
cp py.ini DD/PACKAGE.INI
printf 'hello\r\n' >DD/APPS/ACME/EDIT/A.TXT
(cd DD && zip -q -fd ../DD2.YPK PACKAGE.INI APPS/ACME/EDIT/A.TXT)
for p in DD1.YPK DD2.YPK; do
  for cmd in check verify info; do
    if "$YOZPKG" "$cmd" "$p" >/dev/null 2>err.txt; then
      fail "$cmd accepts $p, which uses data descriptors"
    fi
    grep -q "it uses a form YOZ cannot read\.$" err.txt || fail "$cmd $p said: $(cat err.txt)"
  done
done
echo "package interop: ok"
