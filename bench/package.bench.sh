#!/usr/bin/env bash
# Package speed and memory, against the general tools.
#
# 1. A generated sample tree of about 200 MiB of mixed files (text, program
#    binaries, already-compressed data): `yozpkg build` against `zip -9 -r`
#    plus `sha256sum` of every file (what a build does: compress and hash),
#    and `yozpkg check` against `unzip -t` of the same package. Prints the
#    times, their ratios and the package size against the zip's.
# 2. Peak memory (/usr/bin/time -v) of build, sign, check and verify of a
#    package of 1 GiB. Skipped with PACKAGE_BENCH_MEMORY=0.
#
# Run against a release build: YOZ_BIN_DIR (default build/bin) holds yozpkg.
# The scratch folder is PACKAGE_BENCH_DIR (default: a new one under /tmp).
set -eu
. "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
BIN="${YOZ_BIN_DIR:-$PWD/build/bin}"
YOZPKG="$BIN/yozpkg"
[ -x "$YOZPKG" ] || { echo "no $YOZPKG: build a release first" >&2; exit 1; }
for tool in zip unzip sha256sum python3 bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "package bench needs $tool" >&2; exit 1; }
done
work="${PACKAGE_BENCH_DIR:-$(mktemp -d /tmp/yozpkg-bench.XXXXXX)}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Wall-clock and processor seconds (user + system) of a command, as
# "WALL CPU"; its output is discarded. Processor time is the fairer measure on
# a busy machine, so both are shown.
timed() {
  /usr/bin/time -o times.txt -f '%e %U %S' "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  awk '{printf "%s %.2f", $1, $2 + $3}' times.txt
}
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
# Peak resident memory of a command, in KiB.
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
printf '[package]\r\nid = bench.mix\r\nname = Bench\r\nversion = 1.0\r\nkind = app\r\n' >T.INI

echo "-- build"
t_build=$(timed "$YOZPKG" build T.INI TREE MIX.YPK)
t_zip=$(timed sh -c "cd TREE && zip -9 -r -q ../MIX.ZIP APPS")
t_sha=$(timed sh -c 'cd TREE && find APPS -type f -print0 | xargs -0 sha256sum')
ref_wall=$(echo "$(wall "$t_zip") + $(wall "$t_sha")" | bc -l)
ref_cpu=$(echo "$(cpu "$t_zip") + $(cpu "$t_sha")" | bc -l)
printf '                      wall s   cpu s\n'
printf 'yozpkg build          %7.2f %7.2f\n' $t_build
printf 'zip -9 -r             %7.2f %7.2f\n' $t_zip
printf 'sha256sum every file  %7.2f %7.2f\n' $t_sha
printf 'build / (zip -9 + sha256sum): wall %s, cpu %s (target: at most 1)\n' \
  "$(ratio "$(wall "$t_build")" "$ref_wall")" "$(ratio "$(cpu "$t_build")" "$ref_cpu")"
ypk=$(stat -c %s MIX.YPK)
zipsize=$(stat -c %s MIX.ZIP)
printf 'package %d bytes, zip %d bytes: %s of the zip\n' "$ypk" "$zipsize" "$(ratio "$ypk" "$zipsize")"

echo "-- check"
t_check=$(timed "$YOZPKG" check MIX.YPK)
t_unzip=$(timed unzip -tq MIX.YPK)
printf '                      wall s   cpu s\n'
printf 'yozpkg check          %7.2f %7.2f\n' $t_check
printf 'unzip -t              %7.2f %7.2f\n' $t_unzip
printf 'check / unzip -t: wall %s, cpu %s (target: at most 1.3)\n' \
  "$(ratio "$(wall "$t_check")" "$(wall "$t_unzip")")" "$(ratio "$(cpu "$t_check")" "$(cpu "$t_unzip")")"
rm -rf MIX.ZIP

if [ "${PACKAGE_BENCH_MEMORY:-1}" != 0 ]; then
  echo "-- peak memory with a package of 1 GiB (target: below 16384 KiB each)"
  # Random data does not compress, so the package is as big as the tree.
  mkdir -p BIG/APPS/BENCH/MIX
  for i in 1 2 3 4; do
    head -c $((256 << 20)) /dev/urandom >BIG/APPS/BENCH/MIX/RAND$i.PAK
  done
  cp TREE/APPS/BENCH/MIX/TEXT00/DOC0000.TXT BIG/APPS/BENCH/MIX/README.TXT
  "$YOZPKG" keygen "Bench" KEY >/dev/null
  printf 'build  %6s KiB\n' "$(peak_kib "$YOZPKG" build T.INI BIG BIG.YPK)"
  rm -rf BIG
  printf 'sign   %6s KiB\n' "$(peak_kib "$YOZPKG" sign BIG.YPK KEY.SEC)"
  printf 'check  %6s KiB\n' "$(peak_kib "$YOZPKG" check BIG.YPK)"
  printf 'verify %6s KiB\n' "$(peak_kib "$YOZPKG" verify BIG.YPK KEY.KEY)"
  ls -l BIG.YPK | awk '{print "package: " $5 " bytes"}'
fi
