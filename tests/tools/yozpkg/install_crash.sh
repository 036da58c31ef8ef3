#!/usr/bin/env bash
# Kills `yozpkg install` with SIGKILL at every rename and at every unlink it
# makes (strace fault injection), then lets `yozpkg list` recover the tree and
# checks that the tree is, byte for byte, either the old version with its old
# record or the new version with its new record, with no journal and no
# sibling file left behind. Done for an upgrade (changed, new and dropped
# files, folders that appear and disappear) and for a reinstall of the same
# version.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozpkg"
# LeakSanitizer cannot run under ptrace; leaks are checked by the other tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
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

snapshot() {
  (cd "$1" && find . -printf '%y %p\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

mkdir -p base/SYSTEM/KEYS && cp KEY.KEY base/SYSTEM/KEYS/
cp -a base old
"$BIN" install PKG1/EDIT.YPK -r old >/dev/null
cp -a old new
"$BIN" install PKG2/EDIT.YPK -r new >/dev/null
snapshot old >old.snap
snapshot new >new.snap
cmp -s old.snap new.snap && { echo "the two versions do not differ"; exit 1; }

tried=0
# run FROM PACKAGE SYSCALLS: injects at every call of each syscall of the set.
run() {
  local from=$1 pkg=$2 set=$3
  rm -rf work && cp -a "$from" work
  strace -f -qq -o counts.txt -e trace="$set" "$BIN" install "$pkg" -r work >/dev/null
  local sys found=0
  for sys in ${set//,/ }; do
    local total
    total=$(grep -c "^[0-9]* *$sys(" counts.txt || true)
    [ "$total" -gt 0 ] || continue
    found=1
    local n
    for ((n = 1; n <= total; n++)); do
      rm -rf work && cp -a "$from" work
      local status=0
      (strace -f -qq -o /dev/null -e trace="$sys" -e inject="$sys":signal=SIGKILL:when=$n \
        "$BIN" install "$pkg" -r work >out.txt 2>&1; exit $?) 2>/dev/null || status=$?
      [ "$status" -ne 0 ] || { echo "$sys #$n: the install was not killed"; exit 1; }
      "$BIN" list -r work >/dev/null
      snapshot work >work.snap
      if ! cmp -s work.snap old.snap && ! cmp -s work.snap new.snap; then
        echo "after a kill at $sys #$n of $pkg the tree is neither version:"
        diff old.snap work.snap || true
        exit 1
      fi
      if find work \( -name 'PKGOP.*' -o -name '*.$*' -o -name '*.~*' \) | grep -q .; then
        echo "after a kill at $sys #$n leftovers remain"
        exit 1
      fi
      tried=$((tried + 1))
    done
  done
  [ "$found" -eq 1 ] || { echo "no call of $set was seen"; exit 1; }
}

run old PKG2/EDIT.YPK rename,renameat,renameat2
run old PKG2/EDIT.YPK unlink,unlinkat
# A reinstall writes the very record that is already there.
cp new.snap old.snap
run new PKG2/EDIT.YPK rename,renameat,renameat2
run new PKG2/EDIT.YPK unlink,unlinkat
echo "install_crash: $tried injection points, every one recovered"
