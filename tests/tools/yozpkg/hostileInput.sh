#!/usr/bin/env bash
# Setup archives and package paths a user did not mean: a tree too big for
# a setup archive is refused before anything is written, a ZIP64 archive is
# named as such, an end record in the archive comment does not win over the
# real one, a FIFO under a package's name is refused instead of blocking, and
# a random source that gives only zeros makes no key.
set -eu
. "$(dirname "$0")/scriptSupport.bash"

# One sparse file of 4,294,967,260 bytes: the archive would pass 4 GiB once
# its directory is written. Nothing may be written at all.
mkdir -p BIG OUT
truncate -s 4294967260 BIG/HUGE.DAT
if "$YOZPKG" zip BIG OUT/B.ZIP >/dev/null 2>err.txt; then
  fail "zip accepts a tree past 4 GiB"
fi
[ "$(cat err.txt)" = "yozpkg: cannot make OUT/B.ZIP: its files could come to 4294967376 bytes, and a setup archive must stay below 4 GiB" ] ||
  fail "zip of a tree past 4 GiB said: $(cat err.txt)"
[ -z "$(ls -A OUT)" ] || fail "zip of a tree past 4 GiB left: $(ls -A OUT)"
rm -rf BIG

# A setup archive of eight files.
mkdir -p T/SYSTEM
for i in 1 2 3 4 5 6 7 8; do echo "file $i" >T/SYSTEM/F$i.TXT; done
"$YOZPKG" zip T S.ZIP >/dev/null
printf 'MZ setup program' >SETUP.EXE
"$YOZPKG" cd SETUP.EXE S.ZIP OUT.EXE >good.txt || fail "cd refuses the setup archive"
grep -q "^tiers 0-0: 8 files" good.txt || fail "cd said: $(cat good.txt)"

# An end record in the comment whose own comment does not reach the end of
# the file is only comment; one that does makes two candidates, which is no
# archive YOZ will read.
"$PY" - <<'PYEOF'
import struct
b = bytearray(open("S.ZIP", "rb").read())
end = b.rindex(b"PK\x05\x06")
def with_comment(c):
    return bytes(b[:end + 20]) + struct.pack("<H", len(c)) + c
fake = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0, 0, 0, 0, 0)
open("LOOSE.ZIP", "wb").write(with_comment(fake + b"more comment"))
open("FAKE.ZIP", "wb").write(with_comment(b"x" + fake))
PYEOF
"$YOZPKG" cd SETUP.EXE LOOSE.ZIP OUT2.EXE >loose.txt || fail "cd refuses an archive with a comment"
grep -q "^tiers 0-0: 8 files" loose.txt || fail "cd of LOOSE.ZIP said: $(cat loose.txt)"
for cmd in "cd SETUP.EXE FAKE.ZIP OUT3.EXE" "split FAKE.ZIP PARTS 100000 100000"; do
  if "$YOZPKG" $cmd >/dev/null 2>err.txt; then
    fail "$cmd accepts a fake end record in the comment"
  fi
  [ "$(cat err.txt)" = "yozpkg: FAKE.ZIP is not a ZIP file" ] || fail "$cmd said: $(cat err.txt)"
done

# ZIP64 is a form, not damage.
(cd T && zip -q -r -fz ../Z64.ZIP SYSTEM)
for cmd in "cd SETUP.EXE Z64.ZIP OUT4.EXE" "split Z64.ZIP PARTS 100000 100000"; do
  if "$YOZPKG" $cmd >/dev/null 2>err.txt; then
    fail "$cmd accepts a ZIP64 archive"
  fi
  [ "$(cat err.txt)" = "yozpkg: Z64.ZIP is a ZIP64 archive, a form YOZ cannot read" ] ||
    fail "$cmd said: $(cat err.txt)"
done

# A FIFO named like a package: every command that reads a package refuses it
# at once (timeout's status 124 would mean it blocked).
mkfifo X.YPK
"$YOZPKG" keygen "Fifo Test" KEY >/dev/null
for cmd in "info X.YPK" "check X.YPK" "verify X.YPK KEY.KEY" "sign X.YPK KEY.SEC -d" "sign X.YPK KEY.SEC"; do
  rc=0
  timeout 20 "$YOZPKG" $cmd >/dev/null 2>err.txt || rc=$?
  [ $rc = 1 ] || fail "$cmd on a FIFO ended with status $rc"
  [ "$(cat err.txt)" = "yozpkg: Cannot read X.YPK (it is not a plain file)." ] ||
    fail "$cmd on a FIFO said: $(cat err.txt)"
done
# getrandom(2) replaced by one that fills zeros: keygen refuses and writes
# nothing. (A sanitizer runtime, when the program has one, must come first.)
cat >zero.c <<'CEOF'
#include <string.h>
#include <sys/types.h>
ssize_t getrandom(void *buf, size_t len, unsigned flags) {
  (void)flags;
  memset(buf, 0, len);
  return (ssize_t)len;
}
CEOF
cc -shared -fPIC -o zero.so zero.c
preload=$(ldd "$YOZPKG" | awk '/libasan/ {print $3}')
mkdir ZK
if (cd ZK && LD_PRELOAD="$preload $work/zero.so" "$YOZPKG" keygen "Zero Key" Z >/dev/null 2>../err.txt); then
  fail "keygen takes an all-zero random draw"
fi
[ "$(cat err.txt)" = "yozpkg: no source of random bytes for a key" ] || fail "keygen said: $(cat err.txt)"
[ -z "$(ls -A ZK)" ] || fail "keygen with zero random bytes left: $(ls -A ZK)"
echo "hostile input: ok"
