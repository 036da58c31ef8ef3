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
