#!/usr/bin/env bash
# Packs and reads back a generated 1 GiB file with the package ZIP layer and
# prints the times and the peak resident size, which must stay well below
# 16 MiB; then times zip -9 on the same file for comparison.
set -eu
bin="${YOZ_BIN_DIR:-$(dirname "$0")/../build/bin}/zip_bench"
[ -x "$bin" ] || { echo "zip.bench.sh: $bin is missing (build with -DYOZ_BENCH=ON)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mib=${ZIP_BENCH_MIB:-1024}
"$bin" --big "$mib" "$tmp" | tee "$tmp/out"
peak=$(sed -n 's/.*KiB before, \([0-9]*\) KiB after.*/\1/p' "$tmp/out")
if [ "$peak" -ge 16384 ]; then
  echo "zip.bench.sh: peak resident size $peak KiB is not below 16 MiB" >&2
  exit 1
fi
if command -v zip >/dev/null; then
  TIMEFORMAT='%R'
  t=$( { time zip -q -9 -j "$tmp/THEIRS.ZIP" "$tmp/BIG.BIN" ; } 2>&1 )
  echo "zip -9 on the same file: $t s, $(stat -c %s "$tmp/THEIRS.ZIP") bytes (ours $(stat -c %s "$tmp/BIG.ZIP"))"
fi
