#!/usr/bin/env bash
# Times our SHA-256 against sha256sum on the same 256 MiB file (one core
# each) and prints both times, both speeds and the ratio. CPU time (user +
# system) is the figure compared, since other work on the machine stretches
# wall time; wall time is shown beside it.
set -eu
bin="${YOZ_BIN_DIR:-$(dirname "$0")/../build/bin}/sha256_bench"
[ -x "$bin" ] || { echo "sha256.bench.sh: $bin is missing (build with -DYOZ_BENCH=ON)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file="$tmp/data.bin"
mib=256
head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null # both runs read from the page cache

TIMEFORMAT='%R %U %S'
{ time "$bin" --hash "$file" >"$tmp/ours" ; } 2>"$tmp/ours.time"
{ time sha256sum "$file" >"$tmp/theirs" ; } 2>"$tmp/theirs.time"
ours=$(cut -d' ' -f1 "$tmp/ours")
theirs=$(cut -d' ' -f1 "$tmp/theirs")
if [ "$ours" != "$theirs" ]; then
  echo "sha256.bench.sh: digests differ: $ours vs $theirs" >&2
  exit 1
fi
read -r oWall oUser oSys <"$tmp/ours.time"
read -r tWall tUser tSys <"$tmp/theirs.time"
awk -v mib=$mib -v ow="$oWall" -v ou="$oUser" -v os="$oSys" \
    -v tw="$tWall" -v tu="$tUser" -v ts="$tSys" 'BEGIN {
  mb = mib * 1.048576
  oc = ou + os
  tc = tu + ts
  printf "secSha256  cpu %6.3f s  %7.1f MB/s   (wall %6.3f s)\n", oc, mb / oc, ow
  printf "sha256sum  cpu %6.3f s  %7.1f MB/s   (wall %6.3f s)\n", tc, mb / tc, tw
  printf "ratio (sha256sum cpu time / ours): %.2f\n", tc / oc
}'
