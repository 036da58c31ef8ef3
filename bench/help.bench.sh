#!/usr/bin/env bash
# Help compiler benchmark (release build in $YOZ_BIN_DIR): help sources of
# 1,000, 5,000, 10,000 and 50,000 topics (about 2 KB of text each, with
# contents in sections, index keywords, links, lists, code, notes and a few
# pictures; see help.gen.py) compiled to a help file, then again with the
# HTML page and the topic id list as well. For each: wall time and CPU time
# (user + system; medians of RUNS runs), source megabytes per second by
# both, and the peak memory of the runs against the source size. Wall time
# includes the sync of the written file; CPU time is the steadier figure
# while other work shares the machine.
# Goals: at least 150 MB of source per second on 50,000 topics, peak memory
# at most 1.5x the source size, ten times the topics at most eleven times
# the time.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozhlpc"
HERE="$(cd "$(dirname "$0")" && pwd)"
W=$(mktemp -d "${TMPDIR:-/tmp}/yozbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"
RUNS=${RUNS:-5}

# One run: prints "WALL CPU KILOBYTES" (seconds, seconds, peak resident set).
# The shell's own timing gives milliseconds (/usr/bin/time, which takes the
# peak, gives hundredths only).
timed() {
  local TIMEFORMAT='%3R %3U %3S'
  { time /usr/bin/time -f '%M' -o peak.txt "$@" >/dev/null 2>run.err; } 2>times.txt || {
    cat run.err >&2
    exit 1
  }
  read -r w u y <times.txt
  echo "$w $(python3 -c "print(f'{$u + $y:.3f}')") $(cat peak.txt)"
}

# Medians of RUNS runs: prints "WALL CPU KILOBYTES" (the largest peak).
median() {
  local walls=() cpus=() peak=0 w c k
  for ((i = 0; i < RUNS; i++)); do
    read -r w c k < <(timed "$@")
    walls+=("$w")
    cpus+=("$c")
    ((k > peak)) && peak=$k
  done
  local mid=$(((RUNS + 1) / 2))
  echo "$(printf '%s\n' "${walls[@]}" | sort -g | sed -n "${mid}p")" \
    "$(printf '%s\n' "${cpus[@]}" | sort -g | sed -n "${mid}p")" "$peak"
}

declare -A T TH C CH
for n in 1000 5000 10000 50000; do
  python3 "$HERE/help.gen.py" "src$n" "$n"
  bytes=$(cat src$n/*.yhs | wc -c)
  read -r t c k < <(median "$BIN" --quiet -i "src$n" -o "H$n.HLP" "@src$n/ALL.LST")
  read -r th ch kh < <(median "$BIN" --quiet -i "src$n" -o "H$n.HLP" --html "H$n.HTML" \
    --ids "H$n.IDS" "@src$n/ALL.LST")
  T[$n]=$t
  TH[$n]=$th
  C[$n]=$c
  CH[$n]=$ch
  python3 - "$n" "$bytes" "$t" "$c" "$k" "$th" "$ch" "$kh" "$(stat -c %s H$n.HLP)" \
    "$(stat -c %s H$n.HTML)" <<'PY'
import sys
n, size, t, c, k, th, ch, kh, hlp, html = sys.argv[1:]
mb = int(size) / 1e6
def rate(s):
    s = float(s)
    return f"{mb / s:6.1f}" if s > 0 else "   inf"
print(f"{int(n):6d} topics, {mb:6.1f} MB of source, help file {int(hlp) / 1e6:.1f} MB,"
      f" page {int(html) / 1e6:.1f} MB")
print(f"   help file:     wall {float(t):7.3f} s ({rate(t)} MB/s), cpu {float(c):6.2f} s"
      f" ({rate(c)} MB/s), peak {int(k) / 1024:6.1f} MiB = {int(k) * 1024 / int(size):.2f}x source")
print(f"   + page, ids:   wall {float(th):7.3f} s ({rate(th)} MB/s), cpu {float(ch):6.2f} s"
      f" ({rate(ch)} MB/s), peak {int(kh) / 1024:6.1f} MiB = {int(kh) * 1024 / int(size):.2f}x source")
PY
  rm -rf "src$n" H$n.*
done
python3 - "${T[1000]}" "${T[10000]}" "${T[5000]}" "${T[50000]}" \
  "${C[1000]}" "${C[10000]}" "${C[5000]}" "${C[50000]}" <<'PY'
import sys
t1, t10, t5, t50, c1, c10, c5, c50 = map(float, sys.argv[1:])
ratio = lambda a, b: f"{b / a:.2f}x" if a > 0 else "n/a"
print(f"growth, help file, 10x topics (goal: at most 11x the time):"
      f" 1,000 -> 10,000 wall {ratio(t1, t10)}, cpu {ratio(c1, c10)};"
      f" 5,000 -> 50,000 wall {ratio(t5, t50)}, cpu {ratio(c5, c50)}")
PY
