#!/usr/bin/env bash
# Refusals that keep a user's files: an existing key pair is not written over,
# and the help compiler writes no output that is one of the files it reads
# (an input, a response file, an included file, the joined list), whatever
# the path or hard link it is given by, nor one named like a help source, nor
# an existing file of another kind than the output.
# Every refusal exits 1, names the file, and leaves every file as it was.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir "$W/t"
cd "$W/t"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$BIN/yozpkg" keygen "Old key" OLD >/dev/null
echo secret >LONE.SEC
echo public >LONE2.KEY
mkdir -p sub
printf '.topic a\n.title A\nText.\n.include part.yhs\n.include empty.yhs\n' >a.yhs
printf 'More text.\n' >part.yhs
: >empty.yhs
printf 'a.yhs\n' >list.rsp
printf 'ids\n' >J.IDS
ln a.yhs hard.txt
ln -s ../part.yhs sub/link.txt
ln -s ../empty.yhs sub/empty.txt
snapshot() { find . -type f -o -type l | sort | while read -r f; do echo "$f $(md5sum <"$f")"; done; }
before=$(snapshot)

refused() { # expected-text -- command...
  local text=$1 status; shift 2
  set +e
  "$@" >"$W/out" 2>"$W/err"
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$*: status $status"
  grep -qF -- "$text" "$W/err" || fail "$*: said $(cat "$W/err")"
  [ "$(snapshot)" = "$before" ] || fail "$*: a file changed or appeared"
}

K="$BIN/yozpkg"
H="$BIN/yozhlpc"
refused "yozpkg: OLD.SEC is there already, and a key is not written over" -- $K keygen New OLD
refused "yozpkg: LONE.SEC is there already" -- $K keygen New LONE
refused "yozpkg: LONE2.KEY is there already" -- $K keygen New LONE2
refused "the output 'hard.txt' is the input 'a.yhs'" -- $H --quiet -o hard.txt a.yhs
refused "the output './sub/../hard.txt' is the input 'a.yhs'" -- $H --quiet --ids ./sub/../hard.txt a.yhs
refused "the output 'list.rsp' is the response file 'list.rsp'" -- $H --quiet --html list.rsp @list.rsp
refused "the output 'J.IDS' is the joined id list 'J.IDS'" -- $H --quiet --ids J.IDS --joins J.IDS a.yhs
refused "the output 'sub/link.txt' is a file of another kind, not a compiled help" -- \
  $H --quiet -o sub/link.txt a.yhs
# An empty file may become any output, but not one the compile reads.
refused "the output 'sub/empty.txt' is the source 'empty.yhs'" -- $H --quiet -o sub/empty.txt a.yhs
refused "the output 'a.yhs' is named like a help source" -- $H --html a.yhs part.yhs
refused "the output 'NEW.YHS' is named like a help source" -- $H -o NEW.YHS a.yhs
echo "refusals: ok"
