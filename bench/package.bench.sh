#!/usr/bin/env bash
# Package speed and memory, against the tools a user would pick instead.
#
# 1. A generated sample tree of about 200 MiB of mixed files (text, program
#    binaries, already-compressed data), and its text alone:
#    - `yozpkg build` against `zip -9 -r` plus `sha256sum` of every file (what
#      a build does: compress and hash), with both sizes; the time goal holds
#      for the mixed tree, the text tree is there for its size (a build
#      deflates text harder than the rest, so it is the slowest kind);
#    - `yozpkg check` and `yozpkg verify` against `unzip -t`;
#    - `yozpkg install` into an empty tree against `unzip -o` followed by a
#      sync of every file it wrote (an install syncs what it writes);
#    - check and install against their computing floor: floor_bench's
#      inflate, CRC-32 and SHA-256 processor time divided by the processors,
#      and for install also `cp -a` + `sync -f` of the unpacked tree.
#    Each pair runs in turn RUNS times (default 3); the medians are reported.
# 2. Peak memory (and time) of build, sign, check, verify and install of a
#    package of one file of 1 GiB and of one of as many files as a manifest
#    can list (2,400: PACKAGE.INI holds at most 256 KiB, about 100 bytes a
#    file). Skipped with PACKAGE_BENCH_MEMORY=0.
#
# Rows for the summary table of bench/run.sh are printed as bench_row lines.
# Run against a release build: YOZ_BIN_DIR (default build/bin) holds yozpkg.
# The scratch folder is PACKAGE_BENCH_DIR (default: a new one under /tmp).
set -eu
. "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
BIN="${YOZ_BIN_DIR:-$PWD/build/bin}"
YOZPKG="$BIN/yozpkg"
[ -x "$YOZPKG" ] || { echo "no $YOZPKG: build a release first" >&2; exit 1; }
for tool in zip unzip sha256sum python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "package bench needs $tool" >&2; exit 1; }
done
work="${PACKAGE_BENCH_DIR:-$(mktemp -d /tmp/yozpkg-bench.XXXXXX)}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
export YOZPKG

size() { stat -c %s "$1"; }
sizes() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d / %d B (%.4fx)", a, b, a / b }'; }

echo "-- sample tree of about 200 MiB (in $work)"
python3 - <<'EOF'
import os, random, shutil
rng = random.Random(20240506)
base = "TREE/APPS/BENCH/MIX"
def put(path, data):
    full = os.path.join(base, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
# Text: sentences from a small vocabulary, 100 files of 0.1 to 1.5 MiB (~80 MiB).
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(3000)]
for i in range(100):
    size = rng.randint(100_000, 1_500_000)
    lines, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        line = line.capitalize() + ". %d\r\n" % rng.randint(0, 99999)
        lines.append(line)
        n += len(line)
    put("TEXT%02d/DOC%04d.TXT" % (i // 25, i), "".join(lines).encode())
# Program binaries of this machine (~60 MiB).
total, k = 0, 0
for folder in ("/usr/bin", "/usr/lib/x86_64-linux-gnu"):
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        if total >= 60 << 20 or os.path.islink(p) or not os.path.isfile(p):
            continue
        with open(p, "rb") as f:
            head = f.read(4)
        if head != b"\x7fELF" or os.path.getsize(p) > 8 << 20:
            continue
        folder_out = os.path.join(base, "BIN%02d" % (k // 100))
        os.makedirs(folder_out, exist_ok=True)
        shutil.copyfile(p, os.path.join(folder_out, "PROG%04d.BIN" % k))
        total += os.path.getsize(p)
        k += 1
# Already-compressed data: random bytes, 30 files of 2 MiB (60 MiB).
for i in range(30):
    put("PACKED/DATA%04d.PAK" % i, rng.randbytes(2 << 20))
EOF
du -sm TREE | awk '{print "tree: " $1 " MiB"}'
find TREE -type f | wc -l | awk '{print "files: " $1}'
mkdir -p TEXT/APPS/BENCH/MIX
cp -r TREE/APPS/BENCH/MIX/TEXT* TEXT/APPS/BENCH/MIX/
printf '[package]\r\nid = bench.mix\r\nname = Bench\r\nversion = 1.0\r\nkind = app\r\n' >T.INI
"$YOZPKG" keygen "Bench" KEY >/dev/null
cat -- $(find TREE -type f) >/dev/null # both sides read from the page cache

for tree in TREE TEXT; do
  pair 'rm -f OURS.YPK' '"$YOZPKG" build T.INI '$tree' OURS.YPK' \
    'rm -f THEIRS.ZIP' 'cd '$tree' && zip -9 -r -q ../THEIRS.ZIP APPS && find APPS -type f -print0 | xargs -0 sha256sum'
  label="build, $(du -sm $tree | cut -f1) MiB"
  goal="0.35x; no bigger"
  [ $tree = TEXT ] && label="$label of text" && goal="5% smaller"
  bench_row "$label" "$PAIR_OURS" "zip -9 -r + sha256sum" "$PAIR_THEIRS" "$goal" \
    "$(sizes "$(size OURS.YPK)" "$(size THEIRS.ZIP)")" "$PAIR_PEAK"
  [ $tree = TREE ] && mv OURS.YPK MIX.YPK
  rm -f OURS.YPK THEIRS.ZIP
done

"$YOZPKG" sign MIX.YPK KEY.SEC >/dev/null
pair '' '"$YOZPKG" check MIX.YPK' '' 'unzip -tq MIX.YPK'
bench_row "check" "$PAIR_OURS" "unzip -t" "$PAIR_THEIRS" "0.35x" - "$PAIR_PEAK"
check_s=$PAIR_OURS check_peak=$PAIR_PEAK
pair '' '"$YOZPKG" verify MIX.YPK KEY.KEY' '' 'unzip -tq MIX.YPK'
bench_row "verify" "$PAIR_OURS" "unzip -t" "$PAIR_THEIRS" "0.35x" - "$PAIR_PEAK"
pair 'rm -rf ROOT; mkdir -p ROOT/SYSTEM/KEYS; cp KEY.KEY ROOT/SYSTEM/KEYS/' \
  '"$YOZPKG" install MIX.YPK -r ROOT -y' \
  'rm -rf OUT; mkdir OUT' 'unzip -o -q MIX.YPK -d OUT && find OUT -type f -exec sync {} +'
bench_row "install, empty tree" "$PAIR_OURS" "unzip -o + sync" "$PAIR_THEIRS" "0.5x" - "$PAIR_PEAK"

# The computing floor: inflate, CRC-32 and SHA-256 of every entry on one
# thread (floor_bench), divided by the processors; for install also a copy
# of the unpacked tree made durable (cp -a + sync -f), paired with it.
floors=()
for ((i = 0; i < ${RUNS:-3}; i++)); do
  floors+=("$("$BIN/floor_bench" MIX.YPK | cut -d' ' -f2)")
done
floor=$(median "${floors[@]}")
bench_row "check, against its floor" "$check_s" "inflate+CRC+SHA CPU / processors" "$floor" "1.2x" - "$check_peak"
pair 'rm -rf ROOT; mkdir -p ROOT/SYSTEM/KEYS; cp KEY.KEY ROOT/SYSTEM/KEYS/' \
  '"$YOZPKG" install MIX.YPK -r ROOT -y' \
  'rm -rf COPY' 'cp -a TREE COPY && sync -f COPY'
install_floor=$(awk -v a="$floor" -v b="$PAIR_THEIRS" 'BEGIN { printf "%.2f", a + b }')
bench_row "install, against its floor" "$PAIR_OURS" "the same + cp -a + sync -f" "$install_floor" "1.3x" - "$PAIR_PEAK"
rm -rf ROOT OUT TEXT COPY

if [ "${PACKAGE_BENCH_MEMORY:-1}" != 0 ]; then
  echo "-- peak memory: a package of one file of 1 GiB, and one of 2,400 files"
  rm -rf TREE
  mkdir -p BIG/APPS/BENCH/MIX
  # Random data does not compress, so the package is as big as the tree.
  head -c $((1 << 30)) /dev/urandom >BIG/APPS/BENCH/MIX/RAND.PAK
  python3 - <<'PY'
import os, random
rng = random.Random(7)
words = ["".join(rng.choice("etaoinshrdlu") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
for i in range(2400):
    d = "MANY/APPS/BENCH/MIX/D%02d" % (i // 100)
    os.makedirs(d, exist_ok=True)
    with open("%s/F%05d.TXT" % (d, i), "w") as f:
        f.write(" ".join(rng.choice(words) for _ in range(rng.randint(50, 800))))
PY
  for kind in BIG MANY; do
    what="1 GiB, one file"
    [ $kind = MANY ] && what="2,400 files"
    r=$(run_once "$YOZPKG" build T.INI $kind $kind.YPK)
    bench_row "build, $what" "${r% *}" - - "64 MiB" "$(size $kind.YPK) B" "${r#* }"
    rm -rf $kind
    r=$(run_once "$YOZPKG" sign $kind.YPK KEY.SEC)
    bench_row "sign, $what" "${r% *}" - - "64 MiB" - "${r#* }"
    r=$(run_once "$YOZPKG" check $kind.YPK)
    bench_row "check, $what" "${r% *}" - - "64 MiB" - "${r#* }"
    r=$(run_once "$YOZPKG" verify $kind.YPK KEY.KEY)
    bench_row "verify, $what" "${r% *}" - - "64 MiB" - "${r#* }"
    mkdir -p ROOT/SYSTEM/KEYS && cp KEY.KEY ROOT/SYSTEM/KEYS/
    r=$(run_once "$YOZPKG" install $kind.YPK -r ROOT -y)
    bench_row "install, $what" "${r% *}" - - "64 MiB" - "${r#* }"
    rm -rf ROOT $kind.YPK
  done
fi
