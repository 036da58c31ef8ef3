#!/bin/sh
# Makes seed corpora for the harnesses from real files written by yozpkg.
# Usage: fuzz/seeds.sh YOZPKG OUT   (OUT gets one folder per harness)
set -eu
yozpkg=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$out/.work
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Material: a key pair, packages signed inside, beside and not at all, an
# installed record, a setup archive with its media, sealing texts.
"$yozpkg" keygen "Seed Key" SEED >/dev/null
mkdir -p tree/APPS/ACME/TOOL
printf 'hello program\n' >tree/APPS/ACME/TOOL/TOOL.EXE
i=0
while [ $i -lt 3000 ]; do
  echo "line $i of a text that deflates well, line $i of a text" >>tree/APPS/ACME/TOOL/README.TXT
  i=$((i + 1))
done
head -c 300 /dev/urandom >tree/APPS/ACME/TOOL/DATA.BIN
printf '[package]\nid = acme.tool\nname = Acme Tool\nversion = 1.2.3\nkind = app\nsummary = A tool.\npublisher = Acme\nauthor = Someone\nlicence = MIT\nhomepage = http://example.invalid/\nyoz = 1.0.0\nabi = 1\n\n[depends]\nacme.lib = 1.0.0\n' >TOOL.INI
"$yozpkg" build TOOL.INI tree SIGNED.YPK SEED.SEC >/dev/null
"$yozpkg" build TOOL.INI tree PLAIN.YPK >/dev/null
cp PLAIN.YPK BESIDE.YPK
"$yozpkg" sign BESIDE.YPK SEED.SEC -d >/dev/null
mkdir -p yoz/SYSTEM
"$yozpkg" record SIGNED.YPK yoz >/dev/null
"$yozpkg" zip tree SETUP.ZIP >/dev/null
printf 'MZ setup program' >SETUP.EXE
"$yozpkg" cd SETUP.EXE SETUP.ZIP MEDIUM.EXE >/dev/null
mkdir -p disks
"$yozpkg" split SETUP.ZIP disks 500 400 >/dev/null
"$yozpkg" sealkey SRV >/dev/null
"$yozpkg" sealcert SEED.SEC SRV.SLP SRV.SLC >/dev/null
unzip -p SIGNED.YPK PACKAGE.INI >MANIFEST.INI
unzip -p SIGNED.YPK PACKAGE.SIG >PACKAGE.SIG
record=$(find yoz -name '*.INI' | head -n 1)

# seed NAME PREFIX FILE: PREFIX (printf escapes) followed by FILE's bytes.
seed() {
  mkdir -p "$out/$1"
  { printf "$2"; cat "$3"; } >"$out/$1/$(basename "$3")-$(printf '%s' "$2" | od -An -tx1 | tr -d ' \n')"
}

for f in SIGNED.YPK PLAIN.YPK SETUP.ZIP; do
  seed zipStream '\000\000' $f
  seed zipStream '\220\105' $f
  seed zipStream '\201\303' $f
  seed zipDir '' $f
done
seed zipDir '' MEDIUM.EXE
for f in SIGNED.YPK PLAIN.YPK; do
  seed ypk '\000' $f
  seed ypk '\203' $f
done
seed manifest '\000' MANIFEST.INI
seed manifest '\001' TOOL.INI
seed manifest '\002' "$record"
seed records '' "$record"
seed keys '\000' SEED.KEY
seed keys '\001' SEED.SEC
seed keys '\002' PACKAGE.SIG
seed keys '\002' BESIDE.SIG
seed keys '\003' SRV.SLC
seed keys '\004' SRV.SLP
printf '[some]\nname = n\ntiny = abcd\none = 0a\nfour = 0102aBcD\nzero = z\n' >FIELDS.INI
seed keys '\005' FIELDS.INI
for f in MEDIUM.EXE disks/*; do
  tail -c 68 $f >$(basename $f).HDR
  seed header '' $(basename $f).HDR
  seed header '' $f
done
printf 'YOZ.P07' >PART.TXT
seed header '' PART.TXT
for n in 'TOOL.EXE' 'README.TXT' 'A' 'CON.TXT' 'LONG NAME.TEXT' 'APPS/ACME/TOOL/X.BIN'; do
  printf '%s' "$n" >NAME.TXT
  seed dosName '' NAME.TXT
  mv "$out/dosName/NAME.TXT-" "$out/dosName/$(printf '%s' "$n" | tr '/ ' '__')"
done

# Journals for the recovery harness's tree (its record text is fixed).
sum() { printf '%s' "$1" | sha256sum | cut -c1-64; }
good=$(printf '[package]\r\nformat = 1\r\n' | sha256sum | cut -c1-64)
mkdir -p "$out/journal"
for hash in "$good" "0000$good"; do
  printf 'YOZ package operation 1\nacme.tool\n%s\nAPPS/ACME/TOOL/TOOL.EXE|TOOL.$EX|TOOL.~EX\nAPPS/ACME/TOOL/DATA.DAT|DATA.$DA|\nAPPS/ACME/TOOL/SUB/X.TXT|1 %s\n' \
    "$hash" "$(sum x)" >"$out/journal/jnl-$(printf '%s' "$hash" | cut -c1-8)"
done
# The current forms: an install with its version and content lines (to be
# finished and to be undone), and a removal (plain and forced).
for hash in "$good" "0000$good"; do
  printf 'YOZ package operation 1\nacme.tool\n%s\n*|version 1.2.3\nAPPS/ACME/TOOL/TOOL.EXE|TOOL.$EX|TOOL.~EX\nAPPS/ACME/TOOL/DATA.DAT|DATA.$DA|\nAPPS/ACME/TOOL/TOOL.EXE|= 13 %s 11\nAPPS/ACME/TOOL/DATA.DAT|= 6 %s -\nAPPS/ACME/TOOL/SUB/X.TXT|1 %s\n' \
    "$hash" "$(sum 'newer program')" "$(sum 'data 2')" "$(sum x)" >"$out/journal/content-$(printf '%s' "$hash" | cut -c1-8)"
done
for remove in remove 'remove force'; do
  printf 'YOZ package operation 1\nacme.tool\n%064d\n*|%s\n*|version 1.2.3\nAPPS/ACME/TOOL/TOOL.EXE|11 %s\nAPPS/ACME/TOOL/SUB/X.TXT|1 %s\n' \
    0 "$remove" "$(sum 'new program')" "$(sum x)" >"$out/journal/$(printf '%s' "$remove" | tr ' ' -)"
done
printf 'YOZ package oper' >"$out/journal/cut"

# Sealed messages: the harness's own sessions make valid ones, so only the
# selector bytes are given here, with a few texts.
mkdir -p "$out/seal"
for s in 0 1 2 3 4 5; do
  printf "\\00$s" >"$out/seal/empty-$s"
  { printf "\\00$s"; head -c 200 MANIFEST.INI; } >"$out/seal/text-$s"
done
cd "$out"
rm -rf "$work"
