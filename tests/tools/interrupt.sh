#!/usr/bin/env bash
# Interrupts every long job at several points (strace delivers SIGINT,
# SIGTERM or SIGHUP when the job makes its Nth read or write) and checks that
# it stopped through its own stop path: status 1, one sentence, the old
# output byte for byte, no scratch file left. A scratch file that an earlier
# run left behind is removed by the next run of the same command.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
# LeakSanitizer cannot run under ptrace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"
fail() { echo "FAIL: $*" >&2; exit 1; }
sum() { cat "$@" | md5sum; }

# How many calls of a kind a whole run makes.
calls() { # syscall -- command...
  local call=$1; shift
  strace -f -qq -o "$W/trace" -e trace="$call" "$@" >/dev/null 2>&1 || true
  grep -c "^[0-9]* *$call(" "$W/trace" || true
}

# Runs the command with a signal delivered at the Nth call; then the status,
# the single line on stderr, the outputs and the absence of scratch files are
# checked. outputs: the files whose old bytes must stay.
checkStop() { # signal syscall n expected-line outputs -- command...
  local sig=$1 call=$2 n=$3 line=$4 outputs=$5; shift 6
  local before status
  before=$(sum $outputs)
  set +e
  strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=$sig:when=$n" \
    "$@" >"$W/out" 2>"$W/err"
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$* ($sig at $call $n): status $status: $(cat "$W/err")"
  [ "$(cat "$W/err")" = "$line" ] || fail "$* ($sig at $call $n): said $(cat "$W/err")"
  [ "$(sum $outputs)" = "$before" ] || fail "$* ($sig at $call $n): the old output changed"
  if find . -name '*$*' | grep -q .; then
    fail "$* ($sig at $call $n): scratch left: $(find . -name '*$*')"
  fi
}

# Stops at a quarter, a half and three quarters of the calls, with each of
# the three signals in turn; STOP in the line is the signal's word.
stopsThroughout() { # syscall expected-line outputs -- command...
  local call=$1 line=$2 outputs=$3; shift 4
  local total sigs=(INT TERM HUP) i=0
  # The counting run must not change what the stops are checked against.
  for f in $outputs; do cp -p "$f" "$W/keep.${f//\//_}"; done
  total=$(calls "$call" "$@")
  for f in $outputs; do mv "$W/keep.${f//\//_}" "$f"; done
  [ "$total" -ge 8 ] || fail "$*: only $total $call calls"
  local words=(interrupted terminated "hung up")
  for part in 1 2 3; do
    checkStop "SIG${sigs[$i]}" "$call" $((total * part / 4)) "${line/STOP/${words[$i]}}" \
      "$outputs" -- "$@"
    i=$((i + 1))
  done
}

mkdir -p TREE/APPS/ACME/NOTEPAD SMALL/APPS/ACME/NOTEPAD
head -c 3000000 /dev/urandom >TREE/APPS/ACME/NOTEPAD/BIG.BIN
head -c 1000000 /dev/urandom >TREE/APPS/ACME/NOTEPAD/MORE.BIN
echo small >SMALL/APPS/ACME/NOTEPAD/A.TXT
printf '[package]\nid = acme.notepad\nname = Notepad\nversion = 1.0.0\nkind = app\n' >T.INI
"$BIN/yozpkg" keygen K K >/dev/null

# build: the old package stays.
"$BIN/yozpkg" build T.INI SMALL OUT.YPK >/dev/null
stopsThroughout write "yozpkg: STOP; OUT.YPK is as it was" OUT.YPK -- \
  "$BIN/yozpkg" build T.INI TREE OUT.YPK K.SEC
checkStop SIGINT read "$(($(calls read "$BIN/yozpkg" build T.INI TREE X.YPK) / 2))" \
  "yozpkg: interrupted; OUT.YPK is as it was" OUT.YPK -- "$BIN/yozpkg" build T.INI TREE OUT.YPK
rm -f X.YPK

# sign inside: the unsigned package stays.
"$BIN/yozpkg" build T.INI TREE BIG.YPK >/dev/null
stopsThroughout write "yozpkg: STOP; BIG.YPK is as it was" BIG.YPK -- \
  "$BIN/yozpkg" sign BIG.YPK K.SEC

# zip, cd and split: the old archive, program and parts stay.
"$BIN/yozpkg" zip SMALL OLD.ZIP >/dev/null
cp OLD.ZIP Z.ZIP
stopsThroughout write "yozpkg: STOP; Z.ZIP is as it was" Z.ZIP -- "$BIN/yozpkg" zip TREE Z.ZIP
"$BIN/yozpkg" zip TREE BIG.ZIP >/dev/null
head -c 5000 /dev/urandom >SETUP.EXE
"$BIN/yozpkg" cd SETUP.EXE OLD.ZIP OUT.EXE >/dev/null
checkStop SIGTERM write 1 "yozpkg: terminated; OUT.EXE is as it was" OUT.EXE -- \
  "$BIN/yozpkg" cd SETUP.EXE BIG.ZIP OUT.EXE
mkdir DISKS
"$BIN/yozpkg" split OLD.ZIP DISKS 1457664 1457664 >/dev/null
for n in 1 2 3; do
  checkStop SIGHUP write $n "yozpkg: hung up; the set of parts in DISKS is as it was" DISKS/YOZ.P01 \
    -- "$BIN/yozpkg" split BIG.ZIP DISKS 1000000 1000000
  [ "$(ls DISKS)" = YOZ.P01 ] || fail "split left $(ls DISKS)"
done

# yozres add, build and strip: the file stays byte for byte.
head -c 3000000 /dev/urandom >PROG.EXE
"$BIN/yozres" add PROG.EXE about text "Sample" >/dev/null
printf 'big binary TREE/APPS/ACME/NOTEPAD/BIG.BIN\n' >APP.RES
stopsThroughout write "yozres: STOP; PROG.EXE is as it was" PROG.EXE -- \
  "$BIN/yozres" add PROG.EXE big binary TREE/APPS/ACME/NOTEPAD/MORE.BIN
stopsThroughout write "yozres: STOP; PROG.EXE is as it was" PROG.EXE -- \
  "$BIN/yozres" build PROG.EXE APP.RES
stopsThroughout write "yozres: STOP; PROG.EXE is as it was" PROG.EXE -- \
  "$BIN/yozres" strip PROG.EXE

# yozhlpc: the compile stops through its stop path; old outputs stay.
python3 - <<'PY'
with open("BIG.yhs", "w") as f:
    for i in range(4000):
        f.write(f".topic t{i}\n.title Topic {i}\n")
        f.write("Some text of the topic, long enough to be indexed well. " * 4 + "\n")
PY
printf '.topic a\n.title A\nOld.\n' >OLD.yhs
"$BIN/yozhlpc" --quiet -o HELP.HLP --html HELP.HTML --ids HELP.IDS OLD.yhs
total=$(calls read "$BIN/yozhlpc" --quiet -o X.HLP BIG.yhs)
rm -f X.HLP
# The last reads are the source's (the sanitizer's reads come first).
for n in $((total - 12)) $((total - 4)); do
  checkStop SIGINT read "$n" "Stopped." "HELP.HLP HELP.HTML HELP.IDS" -- \
    "$BIN/yozhlpc" --quiet -o HELP.HLP --html HELP.HTML --ids HELP.IDS BIG.yhs
done

# What an earlier run could not remove, the next run of the command does.
for stale in OUT.\$YP BIG.\$PK Z.\$ZI PROG.\$EX HELP.\$HL HELP.\$\$H HELP.\$ID; do
  echo left >"$stale"
done
"$BIN/yozpkg" build T.INI SMALL OUT.YPK >/dev/null
"$BIN/yozpkg" sign BIG.YPK K.SEC >/dev/null
"$BIN/yozpkg" zip SMALL Z.ZIP >/dev/null
"$BIN/yozres" strip PROG.EXE >/dev/null
"$BIN/yozhlpc" --quiet -o HELP.HLP --html HELP.HTML --ids HELP.IDS OLD.yhs
if find . -name '*$*' | grep -q .; then fail "stale scratch files stay: $(find . -name '*$*')"; fi
echo "interrupt: ok"
