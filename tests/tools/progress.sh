#!/usr/bin/env bash
# The progress line of long jobs: on a terminal (script(1) gives the program a
# pseudo-terminal) one line is redrawn in place, at most ten times a second,
# and erased at the end, and standard output is what it is through a pipe;
# through a pipe standard error gets nothing of it.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
command -v script >/dev/null || { echo "script is missing"; exit 1; }
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p TREE/APPS/ACME/NOTEPAD
head -c 16000000 /dev/urandom >TREE/APPS/ACME/NOTEPAD/BIG.BIN
printf '[package]\nid = acme.notepad\nname = Notepad\nversion = 1.0.0\nkind = app\n' >T.INI
"$BIN/yozpkg" keygen K K >/dev/null

# One job on a terminal and through a pipe: what each shows.
onBoth() { # what required|if-slow -- command...
  local what=$1 required=$2; shift 3
  "$@" >"$W/pipe.out" 2>"$W/pipe.err"
  [ -s "$W/pipe.err" ] && fail "$what: a pipe got $(cat "$W/pipe.err")"
  local start end
  start=$(date +%s.%N)
  script -qec "$(printf '%q ' "$@")" /dev/null >"$W/tty.raw" </dev/null
  end=$(date +%s.%N)
  python3 - "$what" "$start" "$end" "$W/tty.raw" "$W/pipe.out" "$required" <<'PY'
import re, sys
what, start, end, raw, piped, required = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
text = open(raw, "rb").read().decode("latin-1")
draws = re.findall(r"\r(" + re.escape(what) + r": [^\r\n\x1b]*)\x1b\[K", text)
if not draws and required == "required":
    sys.exit(f"{what}: no progress line on the terminal in {end - start:.2f} s: {text!r}")
line = re.compile(r"[0-9.]+ (bytes|KB|MB|GB) of [0-9.]+ (bytes|KB|MB|GB), [0-9.]+ (bytes|KB|MB|GB)/s"
                  r"(, [0-9]+ (s|min [0-9]+ s) left)?$")
for d in draws:
    if not line.search(d):
        sys.exit(f"{what}: odd progress line {d!r}")
if len(draws) > (end - start) * 10 + 1:
    sys.exit(f"{what}: {len(draws)} redraws in {end - start:.2f} s")
if draws and "\r\x1b[K" not in text[text.rfind(draws[-1]):]:
    sys.exit(f"{what}: the line was not erased at the end")
# Without the progress line the terminal shows exactly what the pipe got
# (the terminal turns each line feed into CR LF).
plain = re.sub(r"\r[^\r\n]*\x1b\[K", "", text).replace("\r\n", "\n")
if plain != open(piped, "rb").read().decode("latin-1"):
    sys.exit(f"{what}: standard output differs: {plain!r}")
PY
}

onBoth "building OUT.YPK" required -- "$BIN/yozpkg" build T.INI TREE OUT.YPK K.SEC
# The portable hash on one thread keeps the check long enough for a line.
onBoth "checking OUT.YPK" required -- env YOZ_SHA256=portable YOZ_THREADS=1 "$BIN/yozpkg" verify OUT.YPK K.KEY
# Each run of the pair starts from an empty tree, so both print the same.
onBoth "installing acme.notepad" required -- env YOZ_SHA256=portable YOZ_THREADS=1 sh -c 'rm -rf YOZ && exec "$0" install OUT.YPK -r YOZ -y' "$BIN/yozpkg"
onBoth "removing acme.notepad" if-slow -- sh -c 'rm -rf YOZ && "$0" install OUT.YPK -r YOZ -y >/dev/null 2>&1 && exec "$0" remove acme.notepad -r YOZ' "$BIN/yozpkg"
onBoth "packing SETUP.ZIP" required -- "$BIN/yozpkg" zip TREE SETUP.ZIP
# Writing the setup program or the parts of a 16 MB archive may end within
# the first tenth of a second; a line that does show is checked.
printf 'MZ' >SETUP.EXE
onBoth "writing OUT.EXE" if-slow -- "$BIN/yozpkg" cd SETUP.EXE SETUP.ZIP OUT.EXE
mkdir -p DISKS
onBoth "splitting SETUP.ZIP" if-slow -- "$BIN/yozpkg" split SETUP.ZIP DISKS 1457664 1457664
# Copying the host part may take less than the first tenth of a second; the
# line is checked when it shows.
head -c 100000000 /dev/zero >PROG.EXE
onBoth "writing PROG.EXE" if-slow -- "$BIN/yozres" add PROG.EXE about text "Sample"
echo "progress: ok"
