#!/usr/bin/env bash
# Seals and opens a 64 MiB request with the yozpkg commands: MB/s and peak
# memory of each step (peak should stay near twice the text), then the
# in-memory benchmark of the same path.
set -eu
BIN="${YOZ_BIN_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
y() { "$BIN/yozpkg" "$@" >/dev/null; }

y keygen "Bench operator" OP
y sealkey SRV
y sealcert OP.SEC SRV.SLP SRV.SLC
y sealhello SRV.SLC OP.KEY HELLO STATE
y sealaccept SRV.SLK HELLO ACCEPT S.SES
y sealopen STATE ACCEPT C.SES
head -c 67108864 /dev/urandom >TEXT
head -c 67108864 /dev/urandom >ANSWER
mb=64

# step: name, then the command; prints seconds, MB/s and peak resident memory.
step() {
  local name="$1"
  shift
  /usr/bin/time -f "%e %M" -o TIME "$BIN/yozpkg" "$@" >/dev/null
  read -r secs kb <TIME
  awk -v n="$name" -v s="$secs" -v kb="$kb" -v mb="$mb" 'BEGIN {
    r = (s > 0) ? mb / s : 0
    printf "%-12s 64 MiB  %6.2f s  %8.1f MB/s  peak %6.1f MiB (%.2f x text)\n", n, s, r, kb / 1024, kb / 1024 / mb }'
}

step sealto sealto C.SES TEXT REQ
step unseal unseal S.SES REQ GOT
cmp -s TEXT GOT || { echo "unseal gave other bytes" >&2; exit 1; }
step seal seal S.SES ANSWER REP
step unsealreply unsealreply C.SES REP GOTREP
cmp -s ANSWER GOTREP || { echo "unsealreply gave other bytes" >&2; exit 1; }

if [ -x "$BIN/seal_bench" ]; then
  "$BIN/seal_bench" --benchmark_min_time=1
fi
