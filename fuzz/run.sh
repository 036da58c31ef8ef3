#!/bin/sh
# Runs one harness for a while on its corpus and seeds.
# Usage: fuzz/run.sh NAME SECONDS [libFuzzer options...]
# Folders (under build/fuzz unless FUZZ_OUT says otherwise): corpus/NAME
# grows, seeds/NAME is read (see seeds.sh), crashes/NAME-* receives the
# inputs that failed, logs/NAME.txt the output.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=${FUZZ_OUT:-$(dirname "$here")/build/fuzz}
name=$1
seconds=$2
shift 2
mkdir -p "$out/corpus/$name" "$out/seeds/$name" "$out/crashes" "$out/logs"
"$out/fuzz_$name" "$out/corpus/$name" "$out/seeds/$name" -max_total_time="$seconds" \
  -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
  -artifact_prefix="$out/crashes/$name-" "$@" >"$out/logs/$name.txt" 2>&1 &
pid=$!
wait $pid
rc=$?
rm -rf "/dev/shm/yozfuzz.$pid" "/tmp/yozfuzz.$pid"
grep -E '^(Done|stat::|SUMMARY|==[0-9]+==ERROR)' "$out/logs/$name.txt"
exit $rc
