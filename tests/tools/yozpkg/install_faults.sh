#!/usr/bin/env bash
# Fails each file-system call of install, upgrade, reinstall, remove, record
# and two recoveries once (strace inject, faults.py) and judges every run:
# no hang, no crash, success only when the work is done, otherwise a message
# and a tree the next writer settles as the old or the new version. The quick
# pass fails, with EIO, every call that changes the tree or makes it durable
# and a sample of the others; YOZ_THOROUGH=1 fails every call with EIO (and
# with ENOSPC where a call can run out of room) in every case, then every
# call on the tree again on a FAT file system (fusefat).
set -o pipefail
DRIVER="$(cd "$(dirname "$0")" && pwd)/faults.py"
# shellcheck source=scriptSupport.bash
. "$(dirname "$0")/scriptSupport.bash"
BIN=$YOZPKG
W=$work
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The same calls in every run: the files are written in turn.
export YOZ_THREADS=1
command -v strace >/dev/null || fail "strace is missing"

"$BIN" keygen "Fault test" KEY >/dev/null
# Version 1.1.0 and 1.2.0 of acme.edit: a file changed, one dropped, one
# new, a folder that goes and one that comes.
while IFS='|' read -r file text; do
  mkdir -p "$(dirname "$file")" && printf '%s' "$text" >"$file"
done <<'FILES'
v1/APPS/ACME/EDIT/EDIT.APP|program one
v1/APPS/ACME/EDIT/DATA/A.DAT|data a one
v1/APPS/ACME/EDIT/DATA/B.DAT|data b, dropped later
v1/APPS/ACME/EDIT/OLD/X.TXT|in a folder that goes away
v2/APPS/ACME/EDIT/EDIT.APP|program two
v2/APPS/ACME/EDIT/DATA/A.DAT|data a two
v2/APPS/ACME/EDIT/DATA/C.DAT|data c, new
v2/APPS/ACME/EDIT/NEW/Y.TXT|in a new folder
FILES
for v in 1 2; do
  printf '[package]\nid = acme.edit\nname = Edit\nversion = 1.%s.0\nkind = app\n' $v >V$v.INI
  mkdir -p P$v && "$BIN" build V$v.INI v$v P$v/EDIT.YPK KEY.SEC >/dev/null
done
# Another package of the same maker: its record shares the maker's folder
# in SYSTEM/PACKAGES, which must stay when acme.edit goes.
mkdir -p v3/APPS/ACME/VIEW && printf 'viewer' >v3/APPS/ACME/VIEW/VIEW.APP
printf '[package]\nid = acme.view\nname = View\nversion = 1.0.0\nkind = app\n' >V3.INI
mkdir -p P3 && "$BIN" build V3.INI v3 P3/VIEW.YPK KEY.SEC >/dev/null

# trees ROOT: the trees the cases start from and may end in, made in ROOT.
trees() {
  (
    cd "$1"
    # Copies of files and folders alone: FAT keeps no modes.
    mkdir -p base/SYSTEM/KEYS && cp "$W/KEY.KEY" base/SYSTEM/KEYS/
    cp -r base old && "$BIN" install "$W/P1/EDIT.YPK" -r old >/dev/null
    cp -r old new && "$BIN" install "$W/P2/EDIT.YPK" -r new >/dev/null
    cp -r old removed && "$BIN" remove acme.edit -r removed >/dev/null
    cp -r old recorded && "$BIN" record "$W/P2/EDIT.YPK" recorded >/dev/null
    cp -r old shared && "$BIN" install "$W/P3/VIEW.YPK" -r shared >/dev/null
    cp -r shared sharedgone && "$BIN" remove acme.edit -r sharedgone >/dev/null
    # Folders in another letter case than the package's paths: the install
    # reads them to find their names (where names have a case).
    if [ "$1" = host ]; then
      cp -r old oldcase && mv oldcase/APPS oldcase/apps && mv oldcase/apps/ACME oldcase/apps/acme
      cp -r oldcase newcase && "$BIN" install "$W/P2/EDIT.YPK" -r newcase >/dev/null
    fi
    # An upgrade killed during its swap (to be undone) and after its record
    # (to be finished).
    for cut in undo:rename,renameat,renameat2:3 finish:unlink,unlinkat:1; do
      IFS=: read -r name calls n <<<"$cut"
      cp -r old "crashed-$name"
      (strace -f -qq -o /dev/null -e trace="$calls" -e inject="$calls":signal=SIGKILL:when="$n" \
        "$BIN" install "$W/P2/EDIT.YPK" -r "crashed-$name" >/dev/null 2>&1; exit $?) 2>/dev/null || true
      [ -e "crashed-$name/SYSTEM/PACKAGES/PKGOP.JNL" ] || fail "no journal in crashed-$name"
    done
  )
}

cat >cases.txt <<CASES
install|base|base,old|old|install|$W/P1/EDIT.YPK|-r|{T}
upgrade|old|old,new|new|install|$W/P2/EDIT.YPK|-r|{T}
upgrade-case|oldcase|oldcase,newcase|newcase|install|$W/P2/EDIT.YPK|-r|{T}
reinstall|new|new|new|install|$W/P2/EDIT.YPK|-r|{T}
remove|old|old,removed|removed|remove|acme.edit|-r|{T}
remove-shared|shared|shared,sharedgone|sharedgone|remove|acme.edit|-r|{T}
record|old|old,recorded|recorded|record|$W/P2/EDIT.YPK|{T}
undo|crashed-undo|old|old|recover|-r|{T}
finish|crashed-finish|new|new|recover|-r|{T}
CASES

mkdir host && trees host
# A file-system driver that stops answering (fusefat has been seen to spin
# on an unlink) must end the pass with a word, not hang it.
inject() {
  local rc=0
  timeout -k 10 "${FI_PASS_TIMEOUT:-5400}" python3 "$DRIVER" "$BIN" "$@" cases.txt || rc=$?
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    fail "the fault pass on $1 did not end within ${FI_PASS_TIMEOUT:-5400} s (a file system that stopped answering?)"
  fi
  return "$rc"
}
# The FAT row runs every case on a FAT file system of its own, made anew
# (a copy of a freshly formatted image, mounted by fusefat) before every run:
# the driver has been seen to spin for good on an unlink, and one run's
# driver fault must not spoil the runs after it. The trees the cases start
# from and end in are made on FAT once and copied out, for the driver-free
# snapshots and copies; only the tree under test lives on the mount, and
# only its calls are failed.
#   Known driver behaviour, none of it a fault of ours: fusefat writes 0x8000
# into the FAT's second entry at every mount (even one that only lists the
# root: `fusefat -o rw+ IMG M; ls M; fusermount -u M`), which mtools then
# refuses ("Initial bytes of fat is not 0xff", "Error reading FAT") unless
# MTOOLS_SKIP_CHECK=1; it gives a folder named A the short name "~1"; and it
# refuses to remove a folder that is not empty with EPERM, not ENOTEMPTY
# (`mkdir M/D; touch M/D/F; rmdir M/D`: "Operation not permitted"), which a
# removal must not take for a folder it failed to delete (remove-shared).
fat_mounted() {
  # Not mountpoint(1): it stats the mount, which hangs when the driver does.
  awk -v m="$FAT_MNT" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo
}
fat_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}
# Unmounts the FAT file system, lazily when it does not answer, and ends
# its driver (the one remake_fat started, by its id).
unmount_fat() {
  local pid
  if fat_mounted; then
    timeout -k 1 5 fusermount -u "$FAT_MNT" 2>/dev/null || fusermount -u -z "$FAT_MNT"
  fi
  # A driver that took a call and never answers it keeps the caller waiting
  # even through SIGKILL; only its end frees it.
  pid=$(cat "$FAT_PID" 2>/dev/null) || return 0
  for _ in $(seq 50); do
    fat_alive "$pid" || break
    sleep 0.1
  done
  if fat_alive "$pid"; then kill -9 "$pid"; fi
  rm -f "$FAT_PID"
}
remake_fat() {
  unmount_fat
  cp --sparse=always "$FAT_CLEAN" "$FAT_IMG" || return 1
  # -s: one thread, so a driver stuck on one call answers none, which the
  # pass sees. hard_remove: a file deleted while open goes at once, as on
  # DOS, instead of becoming a hidden file that keeps its folder from being
  # removed (a close failed by strace stays open, which no real close does).
  fusefat -f -s -o rw+,hard_remove "$FAT_IMG" "$FAT_MNT" </dev/null >/dev/null 2>&1 &
  echo $! >"$FAT_PID"
  for _ in $(seq 200); do
    fat_mounted && return 0
    fat_alive $! || break
    sleep 0.05
  done
  echo "fusefat did not mount $FAT_IMG on $FAT_MNT" >&2
  return 1
}
if [ "${YOZ_THOROUGH:-0}" = 1 ]; then
  FI_ERRORS=EIO,ENOSPC inject host
  command -v fusefat >/dev/null || fail "fusefat is missing"
  export FAT_CLEAN=$W/clean.img FAT_IMG=$W/fat.img FAT_MNT=$W/fat FAT_PID=$W/fat.pid
  export -f fat_mounted fat_alive unmount_fat remake_fat
  truncate -s 64M "$FAT_CLEAN" && mformat -i "$FAT_CLEAN" :: && mkdir fat fattrees
  trap 'unmount_fat; rm -rf "$W"' EXIT
  remake_fat || fail "cannot mount a FAT file system"
  trees fat
  cp -r fat/. fattrees/
  FI_ERRORS=EIO,ENOSPC FI_TREE=$FAT_MNT/t FI_SCOPE=$FAT_MNT FI_REMAKE=remake_fat \
    FI_CASES=install,upgrade,reinstall,remove,remove-shared,record,undo,finish inject fattrees
else
  # Every call that changes the tree or makes it durable, in the cases that
  # reach every kind of step; every fourth listing, every twentieth of the
  # rest.
  export FI_CASES=upgrade,remove,record,undo,finish
  FI_ONLY=rename,unlink,mkdir,rmdir,fsync,syncfs,fchmod inject host
  FI_CASES=$FI_CASES,upgrade-case FI_ONLY=getdents64 FI_STRIDE=4 inject host
  FI_ONLY=openat,newfstatat,read,write,close,fcntl,lseek,pwrite64,ftruncate FI_STRIDE=20 inject host
fi
# Permission bits a file system cannot hold (ENOSYS from FAT) are no reason
# to fail.
FI_CASES=upgrade,record FI_ONLY=fchmod FI_ERRORS=ENOSYS FI_MUST_SUCCEED=1 inject host
