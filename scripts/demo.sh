#!/usr/bin/env bash
# Runs the main jobs of the tools on the samples in examples/ and tells where
# the outputs are. Outputs go to demo-out/.
set -eu
cd "$(dirname "$0")/.."
BIN="$PWD/build/bin"
OUT="$PWD/demo-out"
rm -rf "$OUT"
mkdir -p "$OUT"
say() { printf '\n== %s\n' "$*"; }
run() { printf '$'; printf ' %q' "$@"; printf '\n'; "$@"; }

for part in scripts/demo.d/*.sh; do
  [ -e "$part" ] || continue
  . "$part"
done
say "outputs are in $OUT"
