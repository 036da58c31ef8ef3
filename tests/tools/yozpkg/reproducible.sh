#!/usr/bin/env bash
# Reproducible packages and media: with SOURCE_DATE_EPOCH set, build, sign,
# zip and cd of two copies of a tree whose files carry other modification
# times, run at other moments and in other time zones, give the same bytes,
# and no entry is stamped later than that moment. The number of deflate
# threads changes nothing either. Without the variable, entries keep their
# files' times.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozpkg"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"
fail() { echo "FAIL: $*"; exit 1; }

python3 - <<'PY'
import os, random
rng = random.Random(15)
def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
words = [bytes(rng.choice(b"etaoinshr") for _ in range(rng.randint(2, 8))) for _ in range(300)]
put("A/APPS/ACME/EDIT/README.TXT", b" ".join(rng.choice(words) for _ in range(20000)))
# Above one deflate piece, so pieces are joined.
put("A/APPS/ACME/EDIT/EDIT.APP", bytes(rng.choice((0, 1, 2, 0x89, rng.randrange(256)))
                                       for _ in range(5 << 20)))
put("A/APPS/ACME/EDIT/DATA.PAK", rng.randbytes(70000))
put("A/APPS/ACME/EDIT/EMPTY.DAT", b"")
PY
cp -r A B
find A -exec touch -d '2020-01-01 12:00:00' {} +
find B -exec touch -d '2023-06-01 08:30:00' {} +
printf '[package]\r\nid = acme.edit\r\nname = Edit\r\nversion = 1.0\r\nkind = app\r\n' >T.INI
"$BIN" keygen "Repro" KEY >/dev/null
printf 'MZ setup program' >SETUP.EXE

export SOURCE_DATE_EPOCH=946684800 # 2000-01-01 00:00:00 UTC
TZ=UTC "$BIN" build T.INI A A.YPK KEY.SEC >/dev/null
sleep 2 # the manifest and signature entries would carry a later moment
TZ=Asia/Tokyo YOZ_THREADS=1 "$BIN" build T.INI B B.YPK KEY.SEC >/dev/null
cmp A.YPK B.YPK || fail "signed builds differ"
TZ=America/New_York YOZ_THREADS=3 "$BIN" build T.INI B B3.YPK KEY.SEC >/dev/null
cmp A.YPK B3.YPK || fail "builds with 1 and 3 threads differ"

TZ=UTC "$BIN" build T.INI A UA.YPK >/dev/null
TZ=Asia/Tokyo "$BIN" build T.INI B UB.YPK >/dev/null
cmp UA.YPK UB.YPK || fail "unsigned builds differ"
"$BIN" sign UA.YPK KEY.SEC >/dev/null
sleep 2
TZ=Asia/Tokyo "$BIN" sign UB.YPK KEY.SEC >/dev/null
cmp UA.YPK UB.YPK || fail "signed copies differ"
"$BIN" verify UA.YPK KEY.KEY >/dev/null || fail "the signed copy does not verify"

mkdir -p SA SB
cp -r A/APPS SA/ && cp -r B/APPS SB/
find SA -exec touch -d '2021-03-03 03:03:03' {} +
find SB -exec touch -d '2024-04-04 04:04:04' {} +
TZ=UTC "$BIN" zip SA A.ZIP >/dev/null
TZ=Asia/Tokyo YOZ_THREADS=1 "$BIN" zip SB B.ZIP >/dev/null
cmp A.ZIP B.ZIP || fail "setup archives differ"
"$BIN" cd SETUP.EXE A.ZIP A.EXE >/dev/null
sleep 1
"$BIN" cd SETUP.EXE B.ZIP B.EXE >/dev/null
cmp A.EXE B.EXE || fail "setup programs differ"

# Every entry is stamped with the epoch, read in UTC.
for f in A.YPK A.ZIP; do
  python3 - "$f" <<'PY' || fail "stamps of $f"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
bad = [(i.filename, i.date_time) for i in z.infolist() if i.date_time != (2000, 1, 1, 0, 0, 0)]
assert not bad, bad
PY
done

# Without the variable the files' own times are kept (in local time).
unset SOURCE_DATE_EPOCH
TZ=UTC "$BIN" build T.INI A NA.YPK >/dev/null
TZ=UTC python3 - NA.YPK <<'PY' || fail "stamps without SOURCE_DATE_EPOCH"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
files = [i for i in z.infolist() if i.filename.startswith("APPS/")]
assert len(files) == 4 and all(i.date_time == (2020, 1, 1, 12, 0, 0) for i in files), \
    [(i.filename, i.date_time) for i in files]
PY
echo "reproducible: ok"
