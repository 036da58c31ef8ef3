#!/bin/sh
# Builds the harnesses and runs every one in turn for the given time (in
# seconds, 600 by default), one at a time, at the lowest priority, each
# starting from its corpus in fuzz/corpus/NAME and the seeds of seeds.sh when
# they are there. Prints each harness's final figures (executions, coverage).
# Usage: fuzz/all.sh [SECONDS] [NAME ...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${FUZZ_OUT:-$(dirname "$here")/build/fuzz}
seconds=${1:-600}
[ $# -gt 0 ] && shift
"$here/build.sh" "$out" >/dev/null
names=$*
if [ -z "$names" ]; then
  names=$(cd "$here" && ls *.cpp | sed 's/\.cpp$//' | grep -vx replay)
fi
status=0
for name in $names; do
  mkdir -p "$out/seeds/$name"
  cp -n "$here/corpus/$name"/* "$out/seeds/$name/" 2>/dev/null || true
  echo "== $name"
  nice -n 19 "$here/run.sh" "$name" "$seconds" || status=1
done
exit $status
