#!/usr/bin/env bash
# Power loss at any point of an install, an upgrade, a reinstall, a removal
# and a recovery, under the strict model (powerloss.py): the next load must
# give exactly the old or the new version. Then the simulator must catch a
# missing sync: without the folder syncs between moving the old files aside
# and moving the new ones in, some crash state loses an old file. Quick
# sampling here; YOZ_THOROUGH=1 runs many more crash states.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozpkg"
SIM="$(cd "$(dirname "$0")" && pwd)/powerloss.py"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
export PL_SAMPLES=${PL_SAMPLES:-30}
[ "${YOZ_THOROUGH:-0}" = 1 ] && export PL_SAMPLES=600
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"

"$BIN" keygen "Power test" KEY >/dev/null
put() { mkdir -p "$(dirname "$1")" && printf '%s' "$2" >"$1"; }
E=APPS/ACME/EDIT
put "v1/$E/EDIT.APP" "program one"
put "v1/$E/EDIT.HLP" "help stays the same"
put "v1/$E/DATA/A.DAT" "data a one"
put "v1/$E/DATA/B.DAT" "data b, dropped later"
put "v1/$E/EMPTY.TXT" ""
put "v2/$E/EDIT.APP" "program two"
put "v2/$E/EDIT.HLP" "help stays the same"
put "v2/$E/DATA/A.DAT" "data a two"
put "v2/$E/DATA/C.DAT" "data c, new"
put "v2/$E/EMPTY.TXT" "no longer empty"
for v in 1 2; do
  printf '[package]\nid = acme.edit\nname = Edit\nversion = %s.0.0\nkind = app\n' $v >V$v.INI
  mkdir -p P$v && "$BIN" build V$v.INI v$v P$v/EDIT.YPK KEY.SEC >/dev/null
done
mkdir -p base/SYSTEM/KEYS && cp KEY.KEY base/SYSTEM/KEYS/
"$BIN" list -r base >/dev/null
cp -a base old && "$BIN" install P1/EDIT.YPK -r old >/dev/null
cp -a old new && "$BIN" install P2/EDIT.YPK -r new >/dev/null
cp -a old removed && "$BIN" remove acme.edit -r removed >/dev/null

sim() { python3 "$SIM" "$BIN" "$@"; }
sim base base old -- install "$W/P1/EDIT.YPK"
sim old old new -- install "$W/P2/EDIT.YPK"
sim new new -- install "$W/P2/EDIT.YPK"
sim old old removed -- remove acme.edit
# Recovery of an upgrade cut after its record (to be finished) and during
# its swap (to be undone).
for cut in unlink,unlinkat:1 rename,renameat,renameat2:8; do
  rm -rf crashed && cp -a old crashed
  strace -f -qq -o /dev/null -e trace="${cut%:*}" -e inject="${cut%:*}":signal=SIGKILL:when="${cut##*:}" \
    "$BIN" install P2/EDIT.YPK -r crashed >/dev/null 2>&1 || true
  [ -e crashed/SYSTEM/PACKAGES/PKGOP.JNL ] || { echo "no journal after a kill at $cut"; exit 1; }
  sim crashed old new -- remove acme.none
done
if PL_DROP_SYNC=1 sim old old new -- install "$W/P2/EDIT.YPK"; then
  echo "the simulator missed the dropped sync"
  exit 1
fi
echo "install_powerloss: every crash state gave one version"
