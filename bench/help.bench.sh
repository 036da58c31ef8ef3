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
# the time. On 50,000 topics the compile runs once more on one thread
# (YOZ_THREADS=1), in turns with the default, so that both meet the same
# load.
# HELP_SIZES="50000" limits the run to the sizes named. HELP_BASE=PATH names
# another build of yozhlpc (an older one, say): on 50,000 topics it runs in
# turns with this one, and the two are compared (a change may cost at most
# 5%).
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

# Runs in turns with the default number of threads and with one: prints
# "WALL CPU KILOBYTES WALL1 CPU1 KILOBYTES1" (medians; the largest peaks).
paired_threads() {
  local wa=() ca=() wb=() cb=() pa=0 pb=0 w c k
  for ((i = 0; i < RUNS; i++)); do
    read -r w c k < <(timed "$@")
    wa+=("$w") ca+=("$c")
    ((k > pa)) && pa=$k
    read -r w c k < <(YOZ_THREADS=1 timed "$@")
    wb+=("$w") cb+=("$c")
    ((k > pb)) && pb=$k
  done
  local mid=$(((RUNS + 1) / 2)) m
  m() { printf '%s\n' "$@" | sort -g | sed -n "${mid}p"; }
  echo "$(m "${wa[@]}") $(m "${ca[@]}") $pa $(m "${wb[@]}") $(m "${cb[@]}") $pb"
}

# Runs the command with $BIN and, in turns, with HELP_BASE in its place:
# prints "WALL CPU WALL_BASE CPU_BASE" (medians).
paired_base() {
  local wa=() ca=() wb=() cb=() w c k
  for ((i = 0; i < RUNS; i++)); do
    read -r w c k < <(timed "$BIN" "$@")
    wa+=("$w") ca+=("$c")
    read -r w c k < <(timed "$HELP_BASE" "$@")
    wb+=("$w") cb+=("$c")
  done
  local mid=$(((RUNS + 1) / 2)) m
  m() { printf '%s\n' "$@" | sort -g | sed -n "${mid}p"; }
  echo "$(m "${wa[@]}") $(m "${ca[@]}") $(m "${wb[@]}") $(m "${cb[@]}")"
}

declare -A T TH C CH
for n in ${HELP_SIZES:-1000 5000 10000 50000}; do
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
  if [ "$n" = 50000 ]; then
    read -r t2 c2 k2 t1 c1 k1 < <(paired_threads "$BIN" --quiet -i "src$n" -o "H$n.HLP" \
      "@src$n/ALL.LST")
    python3 - "$bytes" "$t2" "$c2" "$k2" "$t1" "$c1" "$k1" "$(nproc)" <<'PY'
import sys
size, t2, c2, k2, t1, c1, k1, cpus = sys.argv[1:]
mb = int(size) / 1e6
for name, t, c, k in ((f"{cpus} threads", t2, c2, k2), ("1 thread ", t1, c1, k1)):
    print(f"   in turns, {name}: wall {float(t):7.3f} s ({mb / float(t):6.1f} MB/s), cpu"
          f" {float(c):6.2f} s ({mb / float(c):6.1f} MB/s), peak {int(k) * 1024 / int(size):.2f}x source")
PY
    if [ -n "${HELP_BASE:-}" ]; then
      read -r tn cn tb cb < <(paired_base --quiet -i "src$n" -o "H$n.HLP" "@src$n/ALL.LST")
      python3 - "$tn" "$cn" "$tb" "$cb" "$HELP_BASE" <<'PY'
import sys
tn, cn, tb, cb = map(float, sys.argv[1:5])
print(f"   in turns with {sys.argv[5]}: wall {tn:.3f} s against {tb:.3f} s ({tn / tb:.3f}x),"
      f" cpu {cn:.2f} s against {cb:.2f} s ({cn / cb:.3f}x)")
PY
    fi
    . "$HERE/lib.sh"
    bench_row "help, 50,000 topics ($(python3 -c "print(f'{$bytes / 1e6:.1f}')") MB)" "$t2" \
      "one thread" "$t1" ">= 150 MB/s, peak <= 1.5x" \
      "$(python3 -c "print(f'{$bytes / 1e6 / $t2:.0f} MB/s')")" "$k2"
  fi
  rm -rf "src$n" H$n.*
done
# (HELP_SIZES picks sizes for a quick look; the growth needs all four.)
[ -n "${T[1000]:-}" ] && [ -n "${T[5000]:-}" ] && [ -n "${T[10000]:-}" ] &&
  [ -n "${T[50000]:-}" ] || exit 0
python3 - "${T[1000]}" "${T[10000]}" "${T[5000]}" "${T[50000]}" \
  "${C[1000]}" "${C[10000]}" "${C[5000]}" "${C[50000]}" <<'PY'
import sys
t1, t10, t5, t50, c1, c10, c5, c50 = map(float, sys.argv[1:])
ratio = lambda a, b: f"{b / a:.2f}x" if a > 0 else "n/a"
print(f"growth, help file, 10x topics (goal: at most 11x the time):"
      f" 1,000 -> 10,000 wall {ratio(t1, t10)}, cpu {ratio(c1, c10)};"
      f" 5,000 -> 50,000 wall {ratio(t5, t50)}, cpu {ratio(c5, c50)}")
PY
