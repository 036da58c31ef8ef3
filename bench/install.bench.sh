#!/usr/bin/env bash
# Install benchmarks (release build in $YOZ_BIN_DIR):
#  1. install of a package of 1,000 files (about 100 MiB, half of it
#     compressible text, half random bytes, in ten folders) into an empty
#     tree, and its upgrade (half of the files changed), against `unzip -o`
#     of the same .YPK into an empty folder and over the first version; wall
#     time, median of five runs (paired runs for the fresh install), syncs
#     included (unzip does not sync), with what each kind of sync costs;
#  2. peak memory (/usr/bin/time -v) of installing a 1 GiB package;
#  3. `yozpkg list` of a tree with 1,000 installed packages.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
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
