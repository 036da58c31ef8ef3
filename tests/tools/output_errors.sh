#!/usr/bin/env bash
# Output that could not be written is a failure: every program checks its
# standard output before it ends, so a command whose output went to a full
# disk or into a closed pipe ends with status 1 and one sentence on standard
# error, like cat and printf, instead of reporting success.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
EX="$(cd "$(dirname "$0")/../../examples" && pwd)"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$EX/res/SAMPLE.EXE" P.EXE
"$BIN/yozres" add P.EXE about text "About this program" >/dev/null
"$BIN/yozpkg" build "$EX/app/NOTEPAD.INI" "$EX/app/TREE" P.YPK >/dev/null

# Each command writes something to standard output when it works.
commands=(
  "yozpkg info P.YPK"
  "yozpkg check P.YPK"
  "yozpkg --help"
  "yozres get P.EXE about"
  "yozres list P.EXE"
  "yozhlpc --version"
  "yozhlpc --help"
)
for c in "${commands[@]}"; do
  read -r prog args <<<"$c"
  # shellcheck disable=SC2086
  "$BIN/$prog" $args >out.txt 2>/dev/null || fail "$c fails with a plain output"
  [ -s out.txt ] || fail "$c writes nothing, so its failed output shows nothing"

  set +e
  # shellcheck disable=SC2086
  "$BIN/$prog" $args >/dev/full 2>err.txt
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$c > /dev/full: status $status"
  [ "$(cat err.txt)" = "$prog: Cannot write to standard output: No space left on device." ] ||
    fail "$c > /dev/full said: $(cat err.txt)"

  # A pipe whose reader is gone: the program is not killed in silence by
  # SIGPIPE, it says so and fails.
  # shellcheck disable=SC2086
  python3 - "$BIN/$prog" $args <<'PY' || fail "$c into a closed pipe"
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)
os.close(w)
name = os.path.basename(sys.argv[1])
want = f"{name}: Cannot write to standard output: Broken pipe.\n".encode()
if p.returncode != 1 or p.stderr != want:
    print(f"status {p.returncode}, said {p.stderr!r}", file=sys.stderr)
    sys.exit(1)
PY
done
echo "output errors: ok"
