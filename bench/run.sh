#!/usr/bin/env bash
# Runs every benchmark script in bench/ (bench/*.bench.sh) against the release
# build in build/bin, shows what each prints, and ends with one table of the
# rows they reported (bench_row in bench/lib.sh): each row our time, the other
# tool's time from runs paired in the same run, the ratio, sizes and peak
# memory. BENCH_ONLY="package setupzip" runs only the scripts so named.
set -eu
cd "$(dirname "$0")/.."
export YOZ_BIN_DIR="$PWD/build/bin"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for s in bench/*.bench.sh; do
  [ -e "$s" ] || continue
  if [ -n "${BENCH_ONLY:-}" ]; then
    base=$(basename "$s" .bench.sh)
    case " $BENCH_ONLY " in *" $base "*) ;; *) continue ;; esac
  fi
  echo "== $s"
  bash "$s" | tee -a "$rows" | grep -v '^ROW|' || true
done
echo
echo "== summary ($(nproc) processors; times are medians of paired runs)"
{
  echo "work|ours s|other tool|other s|ratio|goal|sizes|peak KiB"
  grep '^ROW|' "$rows" | cut -d'|' -f2-
} | column -t -s'|'
