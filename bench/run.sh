#!/usr/bin/env bash
# Runs every benchmark script in bench/ (bench/*.bench.sh) against the release
# build in build/bin.
set -eu
cd "$(dirname "$0")/.."
export YOZ_BIN_DIR="$PWD/build/bin"
for s in bench/*.bench.sh; do
  [ -e "$s" ] || continue
  echo "== $s"
  bash "$s"
done
