#!/usr/bin/env bash
# Times our SHA-256 against `openssl dgst -sha256` (which uses the processor's
# SHA instructions where present) on the same 256 MiB file, one core each,
# in paired runs: each round runs ours and openssl back to back, and the
# median of the rounds is shown. Our portable code (YOZ_SHA256=portable) and
# sha256sum are shown beside them. CPU time (user + system) is the figure
# compared, since other work on the machine stretches wall time. Goal: ours
# at least 0.9x openssl's throughput.
set -eu
bin="${YOZ_BIN_DIR:-$(dirname "$0")/../build/bin}/sha256_bench"
[ -x "$bin" ] || { echo "sha256.bench.sh: $bin is missing (build with -DYOZ_BENCH=ON)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "sha256.bench.sh: openssl is missing" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file="$tmp/data.bin"
mib=256
rounds=${RUNS:-5}
head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null # every run reads from the page cache

# cpu NAME CMD...: appends the CPU seconds of one run to $tmp/NAME.cpu and
# keeps its output in $tmp/NAME.out.
cpu() {
  local name=$1
  shift
  local TIMEFORMAT='%U %S'
  { time "$@" >"$tmp/$name.out"; } 2>"$tmp/$name.t"
  awk '{ print $1 + $2 }' "$tmp/$name.t" >>"$tmp/$name.cpu"
}
for ((r = 0; r < rounds; r++)); do
  cpu ours "$bin" --hash "$file"
  cpu openssl openssl dgst -sha256 -r "$file"
  cpu portable env YOZ_SHA256=portable "$bin" --hash "$file"
  cpu sha256sum sha256sum "$file"
done
ref=$(cut -d' ' -f1 "$tmp/openssl.out")
for name in ours portable sha256sum; do
  got=$(cut -d' ' -f1 "$tmp/$name.out")
  if [ "$got" != "$ref" ]; then
    echo "sha256.bench.sh: $name digest $got differs from openssl's $ref" >&2
    exit 1
  fi
done
med() { sort -g "$tmp/$1.cpu" | sed -n "$(((rounds + 1) / 2))p"; }
awk -v mib=$mib -v o="$(med ours)" -v s="$(med openssl)" -v p="$(med portable)" \
    -v u="$(med sha256sum)" -v rounds=$rounds 'BEGIN {
  mb = mib * 1.048576
  printf "SHA-256 of %d MiB, median CPU time of %d paired rounds\n", mib, rounds
  printf "  secSha256 (as chosen)        %6.3f s  %7.1f MB/s\n", o, mb / o
  printf "  openssl dgst -sha256          %6.3f s  %7.1f MB/s\n", s, mb / s
  printf "  secSha256 (forced portable)  %6.3f s  %7.1f MB/s\n", p, mb / p
  printf "  sha256sum                     %6.3f s  %7.1f MB/s\n", u, mb / u
  printf "ratio, our throughput / openssl: %.2f (goal: at least 0.90)\n", s / o
}'
