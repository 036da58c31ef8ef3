# Helpers shared by the benchmark scripts (sourced, not run).

# Median wall time in milliseconds of RUNS runs (default 5) of:
# prepare (a shell text, evaluated first each time); command.
median_ms() {
  local prepare=$1 runs=${RUNS:-5}
  shift
  local times=()
  for ((i = 0; i < runs; i++)); do
    eval "$prepare"
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    times+=($(((e - s) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# Peak resident size in KiB of one run of the command.
peak_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

# One run of a command: prints "WALL_SECONDS PEAK_KIB"; its output is
# discarded. Fails when the command fails.
run_once() {
  local t
  t=$(mktemp)
  if ! /usr/bin/time -o "$t" -f '%e %M' "$@" >/dev/null 2>&1; then
    rm -f "$t"
    echo "failed: $*" >&2
    return 1
  fi
  tail -n 1 "$t"
  rm -f "$t"
}

# Median of the numbers given as arguments.
median() {
  printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"
}

# Runs two commands in turn RUNS times (default 3), each after its own
# preparation (shell texts, evaluated first), so that both meet the same load
# on a shared machine. Sets PAIR_OURS and PAIR_THEIRS (median wall seconds)
# and PAIR_PEAK (largest peak KiB of ours).
# pair PREPARE_OURS OURS PREPARE_THEIRS THEIRS   (OURS and THEIRS are shell texts)
pair() {
  local po=$1 ours=$2 pt=$3 theirs=$4 runs=${RUNS:-3} a=() b=() peak=0 r
  for ((i = 0; i < runs; i++)); do
    eval "$po"
    r=$(run_once sh -c "$ours") || return 1
    a+=("${r% *}")
    [ "${r#* }" -gt "$peak" ] && peak=${r#* }
    eval "$pt"
    r=$(run_once sh -c "$theirs") || return 1
    b+=("${r% *}")
  done
  PAIR_OURS=$(median "${a[@]}")
  PAIR_THEIRS=$(median "${b[@]}")
  PAIR_PEAK=$peak
}

# One row of the table that bench/run.sh prints at the end:
# bench_row WORK OURS_S OTHER_TOOL OTHER_S GOAL SIZES PEAK_KIB
# (OTHER_TOOL, OTHER_S, GOAL, SIZES and PEAK_KIB may be "-").
bench_row() {
  local ratio=-
  if [ "$4" != - ]; then
    ratio=$(awk -v a="$2" -v b="$4" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')
  fi
  printf 'ROW|%s|%s|%s|%s|%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" "$ratio" "$5" "$6" "$7"
}
