#!/usr/bin/env bash
# Install benchmarks (release build in $YOZ_BIN_DIR):
#  1. install of a package of 1,000 files (about 100 MiB, half of it
#     compressible text, half random bytes, in ten folders) into an empty
#     tree, and its upgrade (half of the files changed), against `unzip -o`
#     of the same .YPK into an empty folder and over the first version; wall
#     time, median of five runs (paired runs for the fresh install), syncs
#     included (unzip does not sync), with what each kind of sync costs;
#  2. peak memory (/usr/bin/time -v) of installing a 1 GiB package;
#  3. `yozpkg list` of a tree with 1,000 installed packages;
#  4. growth: a 10-file and a 1,200-file install into trees of 10 and of
#     5,000 installed packages, and `list` of 1,000 and of 10,000 packages
#     (trees written by tree.gen.py, checked once against a real install);
#  5. a 2,400-file package (100 files a folder, and all in one folder)
#     against `unzip -o` + `sync -f`, with the system calls of each install
#     per file (strace -c -f).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
GEN="$(cd "$(dirname "$0")" && pwd)/tree.gen.py"
BIN="${YOZ_BIN_DIR:?}/yozpkg"
W=$(mktemp -d "${TMPDIR:-/tmp}/yozbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"
RUNS=5

python3 - <<'EOF'
import os, random
random.seed(7)
words = (b"alpha beta gamma delta window widget theme sound saver font bank help "
         b"the quick brown fox jumps over the lazy dog 0123456789\n").split(b" ")
text = b" ".join(random.choice(words) for _ in range(200000))  # about 1 MiB of text
for version in (1, 2):
    for i in range(1000):
        d = f"v{version}/APPS/ACME/BENCH/D{i % 10}"
        os.makedirs(d, exist_ok=True)
        size = random.Random(i).randint(20000, 190000)
        if version == 2 and i % 2 == 0:
            size += 1000  # every other file changes in the upgrade
        if i % 2:
            data = random.Random(i).randbytes(size)
        else:
            start = random.Random(i * 31 + version).randrange(len(text) - size)
            data = text[start:start + size]
        with open(f"{d}/F{i:04d}.DAT", "wb") as f:
            f.write(data)
EOF
"$BIN" keygen Bench KEY >/dev/null
for v in 1 2; do
  printf '[package]\nid = acme.bench\nname = Bench\nversion = %s.0.0\nkind = app\n' $v >V$v.INI
  "$BIN" build V$v.INI v$v V$v.YPK KEY.SEC >/dev/null
done
mkdir -p base/SYSTEM/KEYS && cp KEY.KEY base/SYSTEM/KEYS/
echo "package: 1000 files, $(du -sm v1 | cut -f1) MiB unpacked, $(($(stat -c %s V1.YPK) / 1048576)) MiB packed"

# syncs PREPARE COMMAND...: what the syncs of one run of the command cost,
# by call and by what they flush (strace -T, only the sync calls traced).
syncs() {
  eval "$1"
  shift
  strace -f -qq -y -T -e trace=fsync,fdatasync,syncfs -o syncs.txt "$@" >/dev/null
  python3 - <<'PY'
import re, collections
cost = collections.OrderedDict()
for line in open("syncs.txt"):
    m = re.search(r"(\w+)\(\d+<([^>]*)>\) = 0 <([\d.]+)>", line)
    if not m:
        continue
    call, path, secs = m.group(1), m.group(2), float(m.group(3))
    base = path.rsplit("/", 1)[-1]
    what = ("whole tree (new files before the journal)" if call == "syncfs" else
            "journal" if base == "PKGOP.JNL" else
            "record file" if base.endswith(".$IN") or "$" in base and "/PACKAGES/" in path else
            "packages folder" if path.endswith("/SYSTEM/PACKAGES") else
            "record folders" if "/SYSTEM/PACKAGES/" in path else
            "package folders (swap, tidy)")
    n, t = cost.get(what, (0, 0.0))
    cost[what] = (n + 1, t + secs)
total = sum(t for _, t in cost.values())
print("  syncs: %d calls, %.0f ms in all" % (sum(n for n, _ in cost.values()), total * 1000))
for what, (n, t) in cost.items():
    print("    %-45s %4d calls %8.1f ms" % (what, n, t * 1000))
PY
}

fresh='rm -rf T U; cp -a base T; mkdir U; sync'
# Paired runs, alternating, so that the load of a shared machine falls on both.
ratios=()
for ((r = 0; r < RUNS; r++)); do
  inst=$(RUNS=1 median_ms "$fresh" "$BIN" install V1.YPK -r T)
  unz=$(RUNS=1 median_ms "$fresh" unzip -o -q V1.YPK -d U)
  ratios+=("$(python3 -c "print(f'{$inst/$unz:.3f}')") $inst $unz")
done
read -r ratio inst unz < <(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
echo "install into an empty tree (durable): yozpkg ${inst} ms, unzip -o ${unz} ms (${ratio}x, median of $RUNS paired runs)"
syncs "$fresh" "$BIN" install V1.YPK -r T

upg='rm -rf T U; cp -a base T; "$BIN" install V1.YPK -r T >/dev/null; unzip -o -q V1.YPK -d U; sync'
inst=$(median_ms "$upg" "$BIN" install V2.YPK -r T)
unz=$(median_ms "$upg" unzip -o -q V2.YPK -d U)
echo "upgrade: yozpkg ${inst} ms, unzip -o ${unz} ms ($(python3 -c "print(f'{$inst/$unz:.2f}')")x)"
syncs "$upg" "$BIN" install V2.YPK -r T
rm -rf T U v1 v2

# A 1 GiB package: sixteen 64 MiB files, stored (python's zipfile), unsigned.
python3 - <<'EOF'
import hashlib, os, zipfile
files = []
block = os.urandom(1 << 20)
for i in range(16):
    h = hashlib.sha256()
    for k in range(64):
        h.update(bytes([i, k]) + block[2:])
    files.append((f"APPS/ACME/HUGE/F{i:02d}.DAT", 64 << 20, h.hexdigest()))
ini = "[package]\r\nformat = 1\r\nid = acme.huge\r\nname = Huge\r\nversion = 1.0.0\r\n" \
      "kind = app\r\nabi = 10\r\n\r\n[files]\r\n" + \
      "".join(f"{p} = {s} {d}\r\n" for p, s, d in files)
with zipfile.ZipFile("HUGE.YPK", "w", zipfile.ZIP_STORED) as z:
    z.writestr("PACKAGE.INI", ini)
    for i, (p, s, d) in enumerate(files):
        with z.open(p, "w", force_zip64=False) as f:
            for k in range(64):
                f.write(bytes([i, k]) + block[2:])
EOF
rm -rf T && cp -a base T
/usr/bin/time -v "$BIN" install HUGE.YPK -r T -y 2>time.txt >/dev/null
echo "install of a 1 GiB package: peak memory $(grep 'Maximum resident' time.txt | awk '{print $NF}') KiB," \
  "wall $(grep 'Elapsed (wall' time.txt | awk '{print $NF}')"
rm -rf T HUGE.YPK

# 1,000 installed packages, ten files each.
python3 - <<'EOF'
import hashlib, os
for i in range(1000):
    vendor, name = f"v{i % 40:03d}", f"pkg{i:04d}"
    d = f"L/SYSTEM/PACKAGES/{vendor}"
    os.makedirs(d, exist_ok=True)
    files = "".join(f"APPS/{vendor.upper()}/{name.upper()}/F{k}.DAT = {k * 100} "
                    f"{hashlib.sha256(f'{i}/{k}'.encode()).hexdigest()}\r\n" for k in range(10))
    text = (f"[package]\r\nformat = 1\r\nid = {vendor}.{name}\r\nname = Package {i}\r\n"
            f"version = 1.{i % 7}.0\r\nkind = app\r\nabi = 10\r\n\r\n[files]\r\n{files}"
            f"\r\n[installed]\r\nexplicit = yes\r\nsigner = \r\n")
    with open(f"{d}/{name}.INI", "w", newline="") as f:
        f.write(text)
EOF
lines=$("$BIN" list -r L | wc -l)
ms=$(median_ms ':' "$BIN" list -r L)
echo "list of $lines installed packages: ${ms} ms"

# 4. Growth with what is installed. tree.gen.py writes records as install
# writes them: checked here once against the record of a real install.
gen() { python3 "$GEN" "$@"; }
mkdir -p g/APPS/ACME/GEN
for k in 0 1 2; do head -c $((k * 100 + 5)) /dev/urandom >g/APPS/ACME/GEN/F$k.DAT; done
printf '[package]\nid = acme.gen\nname = Gen\nversion = 1.0.0\nkind = app\n' >G.INI
"$BIN" build G.INI g G.YPK KEY.SEC >/dev/null
rm -rf T && cp -a base T && "$BIN" install G.YPK -r T >/dev/null
signer=$(sed -n 's/^signer = //p' T/SYSTEM/PACKAGES/acme/gen.INI | tr -d '\r')
entries=$(cd g && for f in APPS/ACME/GEN/*; do echo "$f=$(stat -c %s "$f"):$(sha256sum "$f" | cut -d' ' -f1)"; done)
# shellcheck disable=SC2086
gen --record acme.gen Gen 1.0.0 "$signer" $entries >gen.INI
cmp -s gen.INI T/SYSTEM/PACKAGES/acme/gen.INI || { echo "FAIL: tree.gen.py does not write what install writes"; exit 1; }
echo "tree.gen.py writes the bytes install writes (checked against a real install)"

pkgOf() { # NAME FILES FLAT: a package of FILES small files
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
name, count, flat = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
r = random.Random(count)
for i in range(count):
    d = f"src{name}/APPS/ACME/{name}" + ("" if flat else f"/D{i // 100:02d}")
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/F{i:04d}.DAT", "wb") as f:
        f.write(r.randbytes(r.randint(500, 4000)))
PY
  printf '[package]\nid = acme.%s\nname = %s\nversion = 1.0.0\nkind = app\n' "${1,,}" "$1" >"$1.INI"
  "$BIN" build "$1.INI" "src$1" "$1.YPK" KEY.SEC >/dev/null
}
pkgOf TEN 10 0
pkgOf BIG 1200 0
for n in 10 5000; do
  gen I$n $n 10 --no-files
  cp KEY.KEY I$n/SYSTEM/KEYS/ 2>/dev/null || { mkdir -p I$n/SYSTEM/KEYS && cp KEY.KEY I$n/SYSTEM/KEYS/; }
done
for p in TEN BIG; do
  RUNS=5 pair 'rm -rf T && cp -a I5000 T && sync' "\"$BIN\" install $p.YPK -r T -y" \
    'rm -rf T && cp -a I10 T && sync' "\"$BIN\" install $p.YPK -r T -y"
  files=$([ $p = TEN ] && echo 10 || echo 1,200)
  echo "install of $files files into 5,000 packages: ${PAIR_OURS} s; into 10: ${PAIR_THEIRS} s"
  bench_row "install $files files into 5,000 pkgs" "$PAIR_OURS" "same into 10 pkgs" "$PAIR_THEIRS" \
    "1.3x" - "$PAIR_PEAK"
done
rm -rf I10 I5000 T

gen L1000 1000 10 --no-files
gen L10000 10000 10 --no-files
RUNS=5 pair : "\"$BIN\" list -r L10000" : "\"$BIN\" list -r L1000"
echo "list of 10,000 packages: ${PAIR_OURS} s; of 1,000: ${PAIR_THEIRS} s"
bench_row "list 10,000 pkgs (< 0.3 s)" "$PAIR_OURS" "list 1,000 pkgs" "$PAIR_THEIRS" "10.5x" - \
  "$PAIR_PEAK"
rm -rf L1000 L10000

# 5. Many small files, 100 a folder and all in one folder.
pkgOf MANY 2400 0
pkgOf FLAT 2400 1
for p in MANY FLAT; do
  rm -rf T && cp -a base T
  strace -c -f -o calls.txt "$BIN" install $p.YPK -r T -y >/dev/null
  perFile=$(awk '$NF == "total" { printf "%.1f", $4 / 2400 }' calls.txt)
  RUNS=5 pair 'rm -rf T && cp -a base T && sync' "\"$BIN\" install $p.YPK -r T -y" \
    'rm -rf U && mkdir U && sync' "unzip -o -q $p.YPK -d U && sync -f U"
  how=$([ $p = MANY ] && echo "100 a folder" || echo "one folder")
  echo "install of 2,400 files, $how: ${PAIR_OURS} s; unzip -o + sync -f: ${PAIR_THEIRS} s;" \
    "$perFile system calls a file"
  bench_row "install 2,400 files, $how" "$PAIR_OURS" "unzip -o + sync -f" "$PAIR_THEIRS" "1.0x" \
    "$perFile calls/file (goal 8)" "$PAIR_PEAK"
done
