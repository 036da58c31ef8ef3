#!/usr/bin/env bash
# Every job that uses worker threads goes on without them when the system
# refuses them: build, check, verify, install, audit, setup zip and a help
# compile, run under a process limit of one (RLIMIT_NPROC binds root only
# once it runs as another user, hence setpriv), give the same status, output
# and files as with threads, and leave no scratch behind. With YOZ_THREADS=1
# none of them starts a thread at all.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
SRC="${YOZ_SOURCE_DIR:?}"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
chmod 777 "$W"
cd "$W"
fail() { echo "FAIL: $*" >&2; exit 1; }

export YOZ_THREADS=4 SOURCE_DATE_EPOCH=946684800
# The leak checker of a sanitized build needs a thread of its own at exit.
limited() {
  local asan="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1 env "$asan" "$@"
  else
    prlimit --nproc=1 env "$asan" "$@"
  fi
}
# The build may lie in a folder only its owner can enter (a private
# checkout): the other user then runs copies of the programs.
if [ "$(id -u)" -eq 0 ] && ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$BIN/yozpkg"; then
  mkdir "$W/bin"
  cp "$BIN/yozpkg" "$BIN/yozhlpc" "$W/bin/"
  chmod -R a+rX "$W/bin"
  BIN=$W/bin
fi
# The limit must bind, or this test proves nothing.
if limited sh -c 'true & wait' 2>/dev/null; then
  fail "a process limit of one does not stop a fork here"
fi

mkdir -p TREE/APPS/ACME/EDIT
python3 - TREE/APPS/ACME/EDIT <<'PY'
import random, sys
rng = random.Random(7)
folder = sys.argv[1]
words = [bytes(rng.choice(b"etaoinshr") for _ in range(rng.randint(2, 8))) for _ in range(300)]
files = {"DOC%d.TXT" % i: b" ".join(rng.choice(words) for _ in range(30000)) for i in range(6)}
# Above one deflate piece (4 MiB), and above what is inflated whole (8 MiB).
files["EDIT.APP"] = bytes(rng.choice((0, 1, 2, rng.randrange(256))) for _ in range(9 << 20))
files["DATA.PAK"] = rng.randbytes(300000)
for name, data in files.items():
    with open(folder + "/" + name, "wb") as f:
        f.write(data)
PY
printf '[package]\r\nid = acme.edit\r\nname = Edit\r\nversion = 1.0\r\nkind = app\r\n' >T.INI
"$BIN/yozpkg" keygen "Threads" KEY >/dev/null
# A copy of the example help, for the same reason as the programs' copies.
cp -r "$SRC/examples/help" help
chmod -R a+rwX "$W"

# Runs a command line in folder free/ and in folder refused/ (the latter
# under the limit) and compares status and output; the folders start the
# same.
both() {
  local out1 out2 s1=0 s2=0
  out1=$(cd free && "$@" 2>&1) || s1=$?
  out2=$(cd refused && limited "$@" 2>&1) || s2=$?
  [ "$s1" = 0 ] || fail "$* failed with threads: $out1"
  [ "$s2" = 0 ] || fail "$* failed without threads (status $s2): $out2"
  [ "$out1" = "$out2" ] || fail "$* says other things without threads: $out1 / $out2"
}
for d in free refused; do
  mkdir -p $d/YOZ/SYSTEM/KEYS
  cp KEY.KEY $d/YOZ/SYSTEM/KEYS/
done
chmod -R a+rwX "$W"

both "$BIN/yozpkg" build ../T.INI ../TREE E.YPK ../KEY.SEC
cmp free/E.YPK refused/E.YPK || fail "the packages differ"
both "$BIN/yozpkg" check E.YPK
both "$BIN/yozpkg" verify E.YPK ../KEY.KEY
both "$BIN/yozpkg" install E.YPK -r YOZ
diff -r -x PKGOP.LCK free/YOZ refused/YOZ || fail "the installed trees differ"
both "$BIN/yozpkg" audit -r YOZ
both "$BIN/yozpkg" zip ../TREE S.ZIP
cmp free/S.ZIP refused/S.ZIP || fail "the setup archives differ"
both "$BIN/yozhlpc" -o H.HLP -i "$W/help" "$W/help/YOZ.yhs" --quiet
cmp free/H.HLP refused/H.HLP || fail "the help files differ"

# One thread asked for: not a single clone.
one() {
  (cd free && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" YOZ_THREADS=1 \
    strace -f -qq -e trace=clone,clone3 -o ../clones "$@" >/dev/null 2>&1) || fail "$* failed"
  [ ! -s clones ] || fail "$* started a thread with YOZ_THREADS=1: $(cat clones)"
}
one "$BIN/yozpkg" build ../T.INI ../TREE E1.YPK ../KEY.SEC
one "$BIN/yozpkg" verify E1.YPK ../KEY.KEY
one "$BIN/yozpkg" install E1.YPK -r YOZ
one "$BIN/yozpkg" audit -r YOZ
one "$BIN/yozpkg" zip ../TREE S1.ZIP
one "$BIN/yozhlpc" -o H1.HLP -i "$W/help" "$W/help/YOZ.yhs" --quiet

leftovers=$(find free refused -name '*.$*' -o -name '*.~*' -o -name PKGOP.JNL -o -name PKGOP.TMP)
[ -z "$leftovers" ] || fail "left behind: $leftovers"
echo "ok"
