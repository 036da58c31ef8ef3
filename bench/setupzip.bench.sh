#!/usr/bin/env bash
# Builds the setup archive of a generated 200 MiB tree (text, binary and
# already-compressed files with DOS 8.3 names), and of its text files alone,
# with `yozpkg zip` and with `zip -9 -r`, in turn RUNS times (default 3), and
# prints the median times, the sizes and the ratios as rows of the summary
# table of bench/run.sh.
set -eu
. "$(dirname "$0")/lib.sh"
bin="${YOZ_BIN_DIR:-$(dirname "$0")/../build/bin}/yozpkg"
[ -x "$bin" ] || { echo "setupzip.bench.sh: $bin is missing" >&2; exit 1; }
command -v zip >/dev/null || { echo "setupzip.bench.sh: zip is missing" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree="$tmp/TREE"

python3 - "$tree" <<'PY'
import os, random, sys, zlib
root = sys.argv[1]
rng = random.Random(2024)
words = [''.join(rng.choice('etaoinshrdlucmfwypvbgkqjxz') for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
folders = ['SYSTEM', 'SYSTEM/DRIVERS', 'SYSTEM/FONTS', 'APPS/EDIT', 'APPS/PAINT', 'APPS/TERM',
           'LIBS/GUI', 'SHARED/THEMES', 'SHARED/WPAPER', 'SHARED/SOUNDS', 'HELP', 'DOCS']
def text(n):
    out, size = [], 0
    while size < n:
        line = ' '.join(rng.choices(words, k=rng.randint(4, 14))) + '\r\n'
        out.append(line)
        size += len(line)
    return ''.join(out).encode()[:n]
def binary(n):
    # code-like: small integers, repeated opcodes, tables and some noise
    parts, size = [], 0
    while size < n:
        kind = rng.random()
        if kind < 0.5:
            chunk = bytes(rng.choice((0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0xC3, 0x00, 0xFF,
                                      rng.randrange(256))) for _ in range(512))
        elif kind < 0.8:
            chunk = b''.join(rng.randrange(4096).to_bytes(4, 'little') for _ in range(128))
        else:
            chunk = rng.randbytes(512)
        parts.append(chunk)
        size += len(chunk)
    return b''.join(parts)[:n]
def packed(n):
    return rng.randbytes(n)  # stands for images and sounds already compressed
makers = [('TXT', text, 90), ('EXE', binary, 60), ('BMP', packed, 50)]
total, count = 0, 0
for ext, make, mib in makers:
    left = mib * 1024 * 1024
    while left > 0:
        size = min(left, rng.choice((4096, 30000, 200000, 700000, 2000000)))
        folder = os.path.join(root, rng.choice(folders))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'F%05d.%s' % (count, ext)), 'wb') as f:
            f.write(make(size))
        left -= size
        total += size
        count += 1
print('tree: %d files, %.1f MiB' % (count, total / 1048576))
PY

mkdir -p "$tmp/TEXT"
(cd "$tree" && find . -name '*.TXT' -exec cp --parents {} "$tmp/TEXT" \;)
cat -- $(find "$tree" -type f) >/dev/null # both runs read from the page cache
export bin
for t in TREE TEXT; do
  pair "rm -f $tmp/OURS.ZIP" '"$bin" zip '"$tmp/$t $tmp/OURS.ZIP" \
    "rm -f $tmp/THEIRS.ZIP" "cd $tmp/$t && zip -9 -r -q $tmp/THEIRS.ZIP ."
  unzip -tq "$tmp/OURS.ZIP" >/dev/null
  ours=$(stat -c %s "$tmp/OURS.ZIP")
  theirs=$(stat -c %s "$tmp/THEIRS.ZIP")
  label="setup zip, $(du -sm "$tmp/$t" | cut -f1) MiB"
  goal="0.35x; no bigger"
  [ $t = TEXT ] && label="$label of text" && goal="5% smaller"
  bench_row "$label" "$PAIR_OURS" "zip -9 -r" "$PAIR_THEIRS" "$goal" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%d / %d B (%.4fx)", a, b, a / b }')" \
    "$PAIR_PEAK"
done
