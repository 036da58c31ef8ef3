#!/usr/bin/env bash
# Kills `yozpkg install` with SIGKILL (strace fault injection) at every call
# of the system calls that change the tree or make it durable, then lets
# the next writer recover, and checks the outcome:
# - once the journal is on disk (kills at every rename and unlink, and at the
#   later writes, syncs and folder removals, up to the sync of the journal's
#   own deletion), the tree is, byte for byte,
#   either the old version with its old record or the new version with its new
#   record, with no journal and no sibling file left behind;
# - before that (kills while unpacking, preparing or writing the journal),
#   every file is as it was, no journal and no scratch sibling is left (each
#   is listed before it is made, so the next writer finds them all), and
#   installing again succeeds.
# Done for an upgrade (changed, new and dropped files, folders that appear and
# disappear) and for a reinstall of the same version. The recovery itself is
# killed at every rename, unlink and folder removal after a kill of the
# upgrade at every unlink, and must still end in one version at the next load.
# A removal killed at every unlink and folder removal ends, after the next
# writer's load (and once run again if it was killed before its journal), as
# an uninterrupted one.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozpkg"
# LeakSanitizer cannot run under ptrace; leaks are checked by the other tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# A kill at the N-th call needs the same calls in every run: the sanitizer
# runtime adds writes of its own when a thread starts, so the install writes
# its files in turn here. The power-loss simulator traces the threaded path.
export YOZ_THREADS=1
command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"

"$BIN" keygen "Crash test" KEY >/dev/null
printf '[package]\nid = acme.edit\nname = Edit\nversion = %s\nkind = app\n' 1.0.0 >V1.INI
printf '[package]\nid = acme.edit\nname = Edit\nversion = %s\nkind = app\n' 1.1.0 >V2.INI

put() { mkdir -p "$(dirname "$1")" && printf '%s' "$2" >"$1"; }
E=APPS/ACME/EDIT
put "v1/$E/EDIT.APP" "program one"
put "v1/$E/EDIT.HLP" "help stays the same"
put "v1/$E/DATA/A.DAT" "data a one"
put "v1/$E/DATA/B.DAT" "data b, dropped later"
put "v1/$E/OLD/X.TXT" "in a folder that goes away"
put "v1/$E/README.TXT" "read me one"
put "v1/SYSTEM/DRIVERS/ACMEEDIT.DRV" "driver one"
put "v2/$E/EDIT.APP" "program two, a little longer"
put "v2/$E/EDIT.HLP" "help stays the same"
put "v2/$E/DATA/A.DAT" "data a two"
put "v2/$E/DATA/C.DAT" "data c, new"
put "v2/$E/NEW/Y.TXT" "in a new folder"
put "v2/$E/README.TXT" "read me two"
put "v2/SYSTEM/DRIVERS/ACMEEDIT.DRV" "driver two"
mkdir -p PKG1 PKG2
"$BIN" build V1.INI v1 PKG1/EDIT.YPK KEY.SEC >/dev/null
"$BIN" build V2.INI v2 PKG2/EDIT.YPK KEY.SEC >/dev/null

# Every entry with the content of every file (the tree's lock file aside: it
# holds the id of the last process that wrote).
snapshot() {
  (cd "$1" && find . ! -path ./SYSTEM/PACKAGES/PKGOP.LCK -printf '%y %p\n' | LC_ALL=C sort &&
    find . -type f ! -path ./SYSTEM/PACKAGES/PKGOP.LCK -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
# A writer's load, which finishes or undoes an interrupted install (readers
# such as list leave it alone); the removal itself refuses.
recover() {
  "$BIN" remove acme.none -r "$1" >/dev/null 2>&1 || true
}
# The files only, scratch siblings left out.
files() {
  (cd "$1" && find . -type f ! -name '*.$*' ! -name '*.~*' ! -name PKGOP.LCK -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

mkdir -p base/SYSTEM/KEYS && cp KEY.KEY base/SYSTEM/KEYS/
cp -a base old
"$BIN" install PKG1/EDIT.YPK -r old >/dev/null
cp -a old new
"$BIN" install PKG2/EDIT.YPK -r new >/dev/null
cp -a old removed
"$BIN" remove acme.edit -r removed >/dev/null
snapshot old >old.snap
snapshot new >new.snap
snapshot removed >removed.snap
files new >new.files
cmp -s old.snap new.snap && { echo "the two versions do not differ"; exit 1; }

tried=0
# calls SET COMMAND...: how many calls of each syscall of SET the command makes
# (one line "syscall count" each).
calls() {
  local set=$1
  shift
  strace -f -qq -o counts.txt -e trace="$set" "$@" >/dev/null
  local sys
  for sys in ${set//,/ }; do
    echo "$sys $(grep -c "^[0-9]* *$sys(" counts.txt || true)"
  done
}

# killAt SYS N COMMAND...: runs the command, killed at the N-th call of SYS.
killAt() {
  local sys=$1 n=$2
  shift 2
  local status=0
  (strace -f -qq -o /dev/null -e trace="$sys" -e inject="$sys":signal=SIGKILL:when=$n \
    "$@" >out.txt 2>&1; exit $?) 2>/dev/null || status=$?
  [ "$status" -ne 0 ] || { echo "$* was not killed at $sys #$n"; exit 1; }
}

# oneVersion WHAT: after a load, work must hold the old or the new version
# and nothing else.
oneVersion() {
  recover work
  snapshot work >work.snap
  if ! cmp -s work.snap old.snap && ! cmp -s work.snap new.snap; then
    echo "after a kill at $1 the tree is neither version:"
    diff old.snap work.snap || true
    exit 1
  fi
  if find work \( -name 'PKGOP.*' ! -name PKGOP.LCK -o -name '*.$*' -o -name '*.~*' \) | grep -q .; then
    echo "after a kill at $1 leftovers remain"
    exit 1
  fi
}

# untouched WHAT PACKAGE FROM: a kill before the journal was on disk changed
# no file of FROM, and the install can be run again.
untouched() {
  recover work
  if [ -e work/SYSTEM/PACKAGES/PKGOP.JNL ]; then
    echo "after a kill at $1 the journal remains"
    exit 1
  fi
  files "$3" >from.files
  files work >work.files
  cmp -s from.files work.files || { echo "after a kill at $1 files changed:"; diff from.files work.files; exit 1; }
  if find work \( -name '*.$*' -o -name '*.~*' \) | grep .; then
    echo "after a kill at $1 scratch siblings remain"
    exit 1
  fi
  "$BIN" install "$2" -r work >/dev/null || { echo "after a kill at $1 the install fails again"; exit 1; }
  files work >work.files
  cmp -s new.files work.files || { echo "after a kill at $1 the new install differs:"; diff new.files work.files; exit 1; }
}

# run FROM PACKAGE SYSCALLS: kills the install at every call of each syscall of the set.
run() {
  local from=$1 pkg=$2 set=$3
  rm -rf work && cp -a "$from" work
  local sys total found=0
  while read -r sys total; do
    [ "$total" -gt 0 ] || continue
    found=1
    for ((n = 1; n <= total; n++)); do
      rm -rf work && cp -a "$from" work
      killAt "$sys" "$n" "$BIN" install "$pkg" -r work
      # With its journal on disk, or past it (killed while syncing the
      # journal's deletion), the install must end in one version.
      if [ "$(head -c 23 work/SYSTEM/PACKAGES/PKGOP.JNL 2>/dev/null)" = "YOZ package operation 1" ] ||
        cmp -s new.files <(files work); then
        oneVersion "$sys #$n of $pkg"
      else
        untouched "$sys #$n of $pkg" "$pkg" "$from"
      fi
      tried=$((tried + 1))
    done
  done < <(calls "$set" "$BIN" install "$pkg" -r work)
  [ "$found" -eq 1 ] || { echo "no call of $set was seen"; exit 1; }
}

# Kills the upgrade at every unlink (while swapping, cleaning and dropping: a
# recovery of either direction), then the recovery at each of its renames,
# unlinks and folder removals; the load after that must still end in one version.
runRecovery() {
  local n total sys rtotal m
  total=$(rm -rf work && cp -a old work && calls unlink "$BIN" install PKG2/EDIT.YPK -r work | cut -d' ' -f2)
  for ((n = 1; n <= total; n++)); do
    rm -rf crashed && cp -a old crashed
    killAt unlink "$n" "$BIN" install PKG2/EDIT.YPK -r crashed
    rm -rf work && cp -a crashed work
    while read -r sys rtotal; do
      for ((m = 1; m <= rtotal; m++)); do
        rm -rf work && cp -a crashed work
        killAt "$sys" "$m" "$BIN" remove acme.none -r work
        oneVersion "unlink #$n of the upgrade, then $sys #$m of its recovery"
        tried=$((tried + 1))
      done
    done < <(calls rename,unlink,rmdir "$BIN" remove acme.none -r work)
  done
}

# Kills the removal at every unlink and folder removal; removing again (when
# the record is still there) must end as an uninterrupted removal.
runRemove() {
  local sys total n
  rm -rf work && cp -a old work
  while read -r sys total; do
    for ((n = 1; n <= total; n++)); do
      rm -rf work && cp -a old work
      killAt "$sys" "$n" "$BIN" remove acme.edit -r work
      # The next writer finishes a removal that left its journal.
      recover work
      if "$BIN" list -r work 2>/dev/null | grep -q acme.edit; then
        "$BIN" remove acme.edit -r work >/dev/null 2>&1 || true
      fi
      # A kill just before the record's emptied vendor folder is removed
      # leaves that folder; nothing reads an empty one.
      find work/SYSTEM/PACKAGES -mindepth 1 -type d -empty -delete
      snapshot work >work.snap
      cmp -s work.snap removed.snap || { echo "after a kill at $sys #$n of the removal:"; diff removed.snap work.snap; exit 1; }
      tried=$((tried + 1))
    done
  done < <(calls unlink,rmdir "$BIN" remove acme.edit -r work)
}

for from in old new; do
  run $from PKG2/EDIT.YPK rename,renameat,renameat2
  run $from PKG2/EDIT.YPK unlink,unlinkat
  run $from PKG2/EDIT.YPK write,fsync,fdatasync,syncfs,rmdir
  # A reinstall writes the very record that is already there.
  cp new.snap old.snap
done
snapshot old >old.snap
runRecovery
runRemove
echo "install_crash: $tried injection points, every one recovered"
