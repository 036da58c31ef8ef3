#!/usr/bin/env bash
# Help compiler benchmark (release build in $YOZ_BIN_DIR): help sources of
# 1,000, 10,000 and 50,000 topics (about 2 KB of text each, with contents in
# sections, index keywords, links, lists, code, notes and a few pictures; see
# help.gen.py) compiled to a help file, then again with the HTML page and the
# topic id list as well. For each: wall time (median of three runs), source
# megabytes per second, and the peak memory of one run (/usr/bin/time -v).
# Goals: ten times the topics take at most eleven times the time, and at
# least 50 MB of source per second.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozhlpc"
HERE="$(cd "$(dirname "$0")" && pwd)"
W=$(mktemp -d "${TMPDIR:-/tmp}/yozbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"
RUNS=3

# One timed run: prints "SECONDS KILOBYTES" (wall time, peak resident set).
timed() {
  local s e
  s=$(date +%s%N)
  /usr/bin/time -v -o time.txt "$@" >/dev/null 2>run.err || {
    cat run.err time.txt >&2
    exit 1
  }
  e=$(date +%s%N)
  echo "$(python3 -c "print(f'{($e - $s) / 1e9:.4f}')")" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)"
}

# Median of RUNS timed runs: prints "SECONDS KILOBYTES" (the largest peak).
median() {
  local runs=() peak=0 s k
  for ((i = 0; i < RUNS; i++)); do
    read -r s k < <(timed "$@")
    runs+=("$s")
    ((k > peak)) && peak=$k
  done
  printf '%s\n' "${runs[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p" | tr '\n' ' '
  echo "$peak"
}

declare -A T TH
for n in 1000 10000 50000; do
  python3 "$HERE/help.gen.py" "src$n" "$n"
  bytes=$(cat src$n/*.yhs | wc -c)
  read -r t k < <(median "$BIN" --quiet -i "src$n" -o "H$n.HLP" "@src$n/ALL.LST")
  read -r th kh < <(median "$BIN" --quiet -i "src$n" -o "H$n.HLP" --html "H$n.HTML" \
    --ids "H$n.IDS" "@src$n/ALL.LST")
  T[$n]=$t
  TH[$n]=$th
  python3 - "$n" "$bytes" "$t" "$k" "$th" "$kh" "$(stat -c %s H$n.HLP)" "$(stat -c %s H$n.HTML)" <<'PY'
import sys
n, size, t, k, th, kh, hlp, html = sys.argv[1:]
mb = int(size) / 1e6
print(f"{int(n):6d} topics, {mb:6.1f} MB of source:"
      f" help file {float(t):7.4f} s ({mb / float(t):5.1f} MB/s, {float(t) / mb * 1000:5.1f} ms per MB,"
      f" peak {int(k) / 1024:6.1f} MiB, {int(hlp) / 1e6:.1f} MB);"
      f" with HTML page and ids {float(th):7.4f} s ({mb / float(th):5.1f} MB/s,"
      f" peak {int(kh) / 1024:6.1f} MiB, page {int(html) / 1e6:.1f} MB)")
PY
  rm -rf "src$n" H$n.*
done
python3 - "${T[1000]}" "${T[10000]}" "${T[50000]}" "${TH[1000]}" "${TH[10000]}" "${TH[50000]}" <<'PY'
import sys
a, b, c, ha, hb, hc = map(float, sys.argv[1:])
print(f"growth, help file: 10x topics {b / a:.2f}x time (goal: at most 11x),"
      f" 5x topics {c / b:.2f}x time")
print(f"growth, with HTML: 10x topics {hb / ha:.2f}x time, 5x topics {hc / hb:.2f}x time")
PY
