#!/usr/bin/env bash
# Audit benchmark (release build in $YOZ_BIN_DIR): a tree of 10,000 installed
# files, 1 GiB in all (ten packages of 1,000 files of random bytes, 64 to
# 150 KiB each), checked by `yozpkg audit` against `sha256sum -c` of a list of
# the same files with the same hashes, which is what one would run instead,
# and against plain `sha256sum` of the files.
# Both read from the page cache (one untimed pass of each first). The runs
# alternate, audit then sha256sum, five pairs; the figures are the medians
# and the median of the five ratios, so load from other work on the machine
# hits both sides alike. A third line shows the audit held to one processor
# (taskset), which is how much the workers bring. Last, the growth: audits of
# 500 and of 5,000 installed packages of four small files each (trees by
# tree.gen.py), paired.
#
# The records are written here as the install would write them (the same
# manifest text and [installed] section), since installing 1 GiB only to
# measure the audit would take longer than the benchmark itself.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
GEN="$(cd "$(dirname "$0")" && pwd)/tree.gen.py"
BIN="${YOZ_BIN_DIR:?}/yozpkg"
W=$(mktemp -d "${TMPDIR:-/tmp}/yozbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"
PAIRS=5

python3 - <<'EOF'
import hashlib, os, random
rng = random.Random(15)
sums = open("SUMS", "w")
total = 0
for p in range(10):
    name = f"p{p}"
    folder = f"APPS/BENCH/P{p}"
    os.makedirs(f"T/{folder}", exist_ok=True)
    lines = []
    for i in range(1000):
        size = rng.randint(64 * 1024, 150 * 1024)
        data = rng.randbytes(size)
        path = f"{folder}/F{i:04d}.DAT"
        with open(f"T/{path}", "wb") as f:
            f.write(data)
        digest = hashlib.sha256(data).hexdigest()
        lines.append(f"{path} = {size} {digest}\r\n")
        sums.write(f"{digest}  T/{path}\n")
        total += size
    os.makedirs("T/SYSTEM/PACKAGES/bench", exist_ok=True)
    with open(f"T/SYSTEM/PACKAGES/bench/{name}.INI", "w", newline="") as f:
        f.write("[package]\r\nformat = 1\r\nid = bench." + name + "\r\nname = P\r\n"
                "version = 1.0.0\r\nkind = app\r\nabi = 10\r\n\r\n[files]\r\n" + "".join(lines) +
                "\r\n[installed]\r\nexplicit = yes\r\nsigner = \r\n")
print(f"tree: 10 packages, 10000 files, {total / 2**30:.2f} GiB")
EOF

out=$("$BIN" audit -r T)
[ "$(tail -1 <<<"$out")" = "Audited 10 packages, 10000 files: all as installed." ] || {
  echo "FAIL: the audit did not pass: $(tail -1 <<<"$out")"
  exit 1
}
sha256sum --quiet -c SUMS

ms() {
  local s e
  s=$(date +%s%N)
  "$@" >/dev/null
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}
find T/APPS -type f | sort >FILES
plain() { xargs -d '\n' sha256sum <FILES; }
audit=() sums=() ratios=() one=() plains=()
for ((i = 0; i < PAIRS; i++)); do
  a=$(ms "$BIN" audit -r T)
  s=$(ms sha256sum --quiet -c SUMS)
  p=$(ms plain)
  o=$(ms taskset -c 0 "$BIN" audit -r T)
  audit+=("$a") sums+=("$s") one+=("$o") plains+=("$p")
  ratios+=("$(python3 -c "print(f'{$a/$s:.3f}')")")
done
echo "audit of 10,000 files (1 GiB), $(nproc) processors, median of $PAIRS paired runs:"
echo "  yozpkg audit           $(median "${audit[@]}") ms"
echo "  sha256sum -c           $(median "${sums[@]}") ms"
echo "  sha256sum FILES        $(median "${plains[@]}") ms"
echo "  yozpkg audit, 1 cpu    $(median "${one[@]}") ms"
echo "  audit / sha256sum      $(median "${ratios[@]}")x (below 1: the audit is faster)"

python3 "$GEN" A500 500 4 --bytes 2048
python3 "$GEN" A5000 5000 4 --bytes 2048
RUNS=5 pair : "\"$BIN\" audit -r A5000" : "\"$BIN\" audit -r A500"
echo "audit of 5,000 packages (20,000 files): ${PAIR_OURS} s; of 500: ${PAIR_THEIRS} s"
bench_row "audit 5,000 pkgs" "$PAIR_OURS" "audit 500 pkgs" "$PAIR_THEIRS" "10.5x" - "$PAIR_PEAK"
