#!/usr/bin/env bash
# One writer per tree, told apart from readers; queries that answer beside a
# writer; transient errors; stop signals. Each round of the race loops checks
# the tree file by file against its records. Quick passes here; YOZ_THOROUGH=1
# runs each loop for 30 s and the queries beside an install of 1 GiB.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozpkg"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
SECONDS_EACH=3
[ "${YOZ_THOROUGH:-0}" = 1 ] && SECONDS_EACH=30
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
# A command that fails outside the checks says where, so no run ends without a word.
trap 'echo "install_race: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$W"

"$BIN" keygen "Race test" KEY >/dev/null
tmpl() { printf '[package]\nid = acme.%s\nname = %s\nversion = %s\nkind = app\n' "$1" "$1" "$2" >"$1-$2.INI"; }
# pkg NAME VERSION FILES BYTES: a package of FILES files of BYTES random bytes.
pkg() {
  local d="src-$1-$2" i
  mkdir -p "$d/APPS/ACME/${1^^}" pk
  for ((i = 0; i < $3; i++)); do
    head -c "$4" /dev/urandom >"$d/APPS/ACME/${1^^}/F$i.DAT"
  done
  tmpl "$1" "$2"
  "$BIN" build "$1-$2.INI" "$d" "pk/${1^^}$2.YPK" KEY.SEC >/dev/null
}
pkg edit 1 30 4096
pkg edit 2 40 4096
pkg other 1 30 4096
pkg big 1 24 1048576
# childOf PID: the process strace started (none yet is not a failure; the
# loops that call it wait for it).
childOf() { ps -o pid= --ppid "$1" | tr -d ' ' || true; }
# stopChild PID: a SIGINT to it, refused loudly if it is not there.
stopChild() {
  local c
  c=$(childOf "$1")
  [ -n "$c" ] || { echo "no process to stop under $1"; exit 1; }
  kill -INT "$c"
}
mkdir -p base/SYSTEM/KEYS && cp KEY.KEY base/SYSTEM/KEYS/

# check TREE WHAT: every file a record lists is there with its content, every
# file of the tree is listed by a record, and nothing else is left.
check() {
  python3 - "$1" "$2" <<'EOF'
import hashlib, os, sys
root, what = sys.argv[1], sys.argv[2]
listed, bad = {}, []
pk = os.path.join(root, "SYSTEM", "PACKAGES")
for vendor in sorted(os.listdir(pk)) if os.path.isdir(pk) else []:
    vd = os.path.join(pk, vendor)
    if not os.path.isdir(vd):
        if vendor != "PKGOP.LCK":
            bad.append("left: SYSTEM/PACKAGES/" + vendor)
        continue
    for rec in os.listdir(vd):
        section = ""
        for line in open(os.path.join(vd, rec), encoding="latin-1", newline="").read().split("\r\n"):
            if line.startswith("["):
                section = line
            elif section == "[files]" and " = " in line:
                path, rest = line.split(" = ", 1)
                size, sha = rest.split(" ")
                listed[path.upper()] = (int(size), sha)
for d, _, names in os.walk(root):
    for n in names:
        rel = os.path.relpath(os.path.join(d, n), root).replace(os.sep, "/")
        if rel.upper().startswith("SYSTEM/"):
            continue
        data = open(os.path.join(d, n), "rb").read()
        want = listed.pop(rel.upper(), None)
        if want is None:
            bad.append("no record lists " + rel)
        elif want != (len(data), hashlib.sha256(data).hexdigest()):
            bad.append(rel + " is not the file its record lists")
for path in listed:
    bad.append("missing " + path)
if bad:
    print(what + ": " + "; ".join(bad[:5]))
    sys.exit(1)
EOF
}

# Race loops. Every command must succeed (the second writer waits for the
# first) and leave a tree that matches its records.
rounds=0
end=$((SECONDS + SECONDS_EACH))
while [ $SECONDS -lt $end ]; do
  rm -rf t && cp -a base t
  "$BIN" install pk/EDIT1.YPK -r t >a.out 2>&1 &
  a=$!
  "$BIN" install pk/OTHER1.YPK -r t >b.out 2>&1 || { cat b.out; exit 1; }
  wait $a || { cat a.out; exit 1; }
  check t "install against install"
  [ "$("$BIN" list -r t | wc -l)" = 2 ] || { echo "install against install lost one"; exit 1; }
  rounds=$((rounds + 1))
done

end=$((SECONDS + SECONDS_EACH))
while [ $SECONDS -lt $end ]; do
  rm -rf t && cp -a base t
  "$BIN" install pk/EDIT1.YPK -r t >/dev/null
  "$BIN" install pk/EDIT2.YPK -r t >a.out 2>&1 &
  a=$!
  while kill -0 $a 2>/dev/null; do
    "$BIN" list -r t >l.out 2>&1 || { cat l.out; exit 1; }
    grep -Eq '^acme.edit +[12]\.0\.0 ' l.out || { echo "list during an upgrade:"; cat l.out; exit 1; }
  done
  wait $a || { cat a.out; exit 1; }
  check t "upgrade against list"
  grep -q '2.0.0' <("$BIN" list -r t) || { echo "the upgrade was undone"; exit 1; }
  rounds=$((rounds + 1))
done

end=$((SECONDS + SECONDS_EACH))
while [ $SECONDS -lt $end ]; do
  rm -rf t && cp -a base t
  "$BIN" install pk/EDIT1.YPK -r t >/dev/null
  "$BIN" install pk/EDIT2.YPK -r t >a.out 2>&1 &
  a=$!
  "$BIN" remove acme.edit -r t >r.out 2>&1 || { cat r.out; exit 1; }
  wait $a || { cat a.out; exit 1; }
  check t "upgrade against removal"
  rounds=$((rounds + 1))
done

# Queries beside a writer: list, audit and owner loop while a large install
# runs; each answers within a second, none fails, each answer is the tree
# before or after the install, and each names the writer at work. The quick
# pass slows the install's writes instead of making it large.
rm -rf t && cp -a base t
"$BIN" install pk/EDIT1.YPK -r t >/dev/null
"$BIN" install pk/OTHER1.YPK -r t >/dev/null
if [ "${YOZ_THOROUGH:-0}" = 1 ]; then
  pkg huge 1 16 67108864
  strace -f -qq -o /dev/null -e trace=none "$BIN" install pk/HUGE1.YPK -r t >a.out 2>&1 &
  id=acme.huge
else
  strace -f -qq -o /dev/null -e trace=write -e inject=write:delay_exit=40000 \
    "$BIN" install pk/BIG1.YPK -r t >a.out 2>&1 &
  id=acme.big
fi
a=$!
ID=${id#acme.}
ID=${ID^^}
ms() { echo $(($(date +%s%N) / 1000000)); }
queries=0
seen=0
while kill -0 $a 2>/dev/null; do
  for q in "list" "audit" "owner APPS/ACME/EDIT/F1.DAT APPS/ACME/$ID/F1.DAT"; do
    start=$(ms)
    status=0
    # shellcheck disable=SC2086
    "$BIN" $q -r t >q.out 2>q.err || status=$?
    took=$(($(ms) - start))
    [ $took -lt 1000 ] || { echo "$q beside an install took $took ms"; exit 1; }
    grep -q "^yozpkg: process [0-9]* is installing $id 1.0.0 in this tree; the records are read as they stand.$" q.err &&
      seen=$((seen + 1))
    case "$q" in
    list)
      [ $status = 0 ] && grep -q '^acme.edit ' q.out && grep -q '^acme.other ' q.out &&
        ! grep -Ev "^(acme.edit|acme.other|$id) " q.out >/dev/null ||
        { echo "list beside an install ($status):"; cat q.out q.err; exit 1; } ;;
    audit)
      [ $status = 0 ] && grep -Eq "^Audited [23] packages, [0-9]+ files: all as installed.$" q.out ||
        { echo "audit beside an install ($status):"; cat q.out q.err; exit 1; } ;;
    owner*)
      grep -qx "acme.edit: APPS/ACME/EDIT/F1.DAT" q.out &&
        { grep -qx "$id: APPS/ACME/$ID/F1.DAT" q.out ||
          grep -qx "yozpkg: APPS/ACME/$ID/F1.DAT: not owned by any package" q.err; } ||
        { echo "owner beside an install ($status):"; cat q.out q.err; exit 1; } ;;
    esac
    queries=$((queries + 1))
  done
done
wait $a || { cat a.out; exit 1; }
[ $seen -gt 0 ] || { echo "no query named the install at work"; exit 1; }
check t "queries beside an install"
grep -q "^$id " <("$BIN" list -r t) || { echo "the install beside queries was lost"; exit 1; }

# A writer that waits too long refuses, naming the process that works on the tree.
# The holder sleeps 12 s in its sync: the 5 s a writer waits, and room for a
# slow start of the second writer on a loaded machine.
rm -rf t && cp -a base t
strace -f -qq -o /dev/null -e trace=syncfs -e inject=syncfs:delay_exit=12000000 \
  "$BIN" install pk/EDIT1.YPK -r t >a.out 2>&1 &
a=$!
for _ in $(seq 150); do
  holder=$(childOf $a)
  [ -n "$holder" ] && [ -s t/SYSTEM/PACKAGES/PKGOP.TMP ] && break
  sleep 0.1
done
status=0
"$BIN" install pk/OTHER1.YPK -r t >b.out 2>b.err || status=$?
[ $status = 1 ] || { echo "a second writer got through ($status)"; exit 1; }
want="yozpkg: Another yozpkg (process $holder) is working on the YOZ tree in t; try again when it is done."
[ "$(cat b.err)" = "$want" ] || { echo "busy tree: $(cat b.err)"; exit 1; }
[ ! -s b.out ] || { echo "a refused writer printed a plan"; exit 1; }
wait $a || { cat a.out; exit 1; }
check t "a refused writer"

# Transient errors: an unreadable record during recovery leaves the journal
# and the tree alone and fails the command; so does an unreadable packages
# folder while loading. Once the error is gone, the finished upgrade stays.
snap() { (cd "$1" && find . -type f ! -name PKGOP.LCK -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }
rm -rf t && cp -a base t
"$BIN" install pk/EDIT1.YPK -r t >/dev/null
status=0
strace -f -qq -o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:signal=SIGKILL:when=1 \
  "$BIN" install pk/EDIT2.YPK -r t >/dev/null 2>&1 || status=$?
[ $status != 0 ] && [ -e t/SYSTEM/PACKAGES/PKGOP.JNL ] || { echo "the upgrade was not cut"; exit 1; }
snap t >before.snap
T=$PWD/t
for error in EIO EMFILE; do
  status=0
  strace -f -qq -o /dev/null -P "$T/SYSTEM/PACKAGES/acme/edit.INI" -e trace=openat \
    -e inject=openat:error=$error "$BIN" remove acme.none -r "$T" >o.out 2>o.err || status=$?
  reason=$(python3 -c "import errno, os; print(os.strerror(errno.$error))")
  [ $status = 1 ] && [ "$(cat o.err)" = "yozpkg: Cannot read $T/SYSTEM/PACKAGES/acme/edit.INI: $reason." ] ||
    { echo "$error on the record: $status $(cat o.err)"; exit 1; }
  snap t >after.snap
  cmp -s before.snap after.snap || { echo "$error on the record changed the tree"; exit 1; }
done
for error in EIO EMFILE; do
  status=0
  strace -f -qq -o /dev/null -P "$T/SYSTEM/PACKAGES" -e trace=openat -e inject=openat:error=$error \
    "$BIN" install pk/EDIT2.YPK -r "$T" >o.out 2>o.err || status=$?
  reason=$(python3 -c "import errno, os; print(os.strerror(errno.$error))")
  [ $status = 1 ] && [ "$(cat o.err)" = "yozpkg: Cannot read $T/SYSTEM/PACKAGES: $reason." ] &&
    [ ! -s o.out ] || { echo "$error on the packages folder: $status $(cat o.out o.err)"; exit 1; }
done
"$BIN" remove acme.none -r t >/dev/null 2>&1 || true
[ ! -e t/SYSTEM/PACKAGES/PKGOP.JNL ] || { echo "the journal stayed"; exit 1; }
grep -q '2.0.0' <("$BIN" list -r t) || { echo "the finished upgrade was undone"; exit 1; }
check t "after transient errors"

# Stop signals: an install interrupted while unpacking leaves the tree as it
# was and no scratch; a removal interrupted runs to its end first, and says so.
noScratch() {
  if find t \( -name '*.$*' -o -name '*.~*' -o -name PKGOP.JNL -o -name PKGOP.TMP \) | grep .; then
    echo "$1 left scratch"
    exit 1
  fi
}
rm -rf t && cp -a base t
"$BIN" install pk/EDIT1.YPK -r t >/dev/null
snap t >before.snap
# Each write of the unpacked files (256 KiB) takes 0.2 s: the stop comes long
# before the last.
strace -f -qq -o /dev/null -e trace=write -e inject=write:delay_exit=200000 \
  "$BIN" install pk/BIG1.YPK -r t >a.out 2>a.err &
a=$!
for _ in $(seq 200); do
  [ -n "$(find t -name '*.$*' -size +0 | head -1)" ] && break
  sleep 0.05
done
stopChild $a
status=0
wait $a || status=$?
[ $status = 1 ] || { echo "an interrupted install ended with $status"; exit 1; }
grep -qx 'yozpkg: acme.big: The install was stopped.' a.err &&
  grep -qx 'yozpkg: interrupted: nothing more was changed.' a.err || { cat a.err; exit 1; }
noScratch "an interrupted install"
snap t >after.snap
cmp -s before.snap after.snap || { echo "an interrupted install changed the tree"; exit 1; }
find t/APPS/ACME/BIG >/dev/null 2>&1 && { echo "an interrupted install left its folder"; exit 1; }

"$BIN" install pk/BIG1.YPK -r t >/dev/null
strace -f -qq -o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:delay_exit=100000 \
  "$BIN" remove acme.big -r t >a.out 2>a.err &
a=$!
for _ in $(seq 200); do
  [ -e t/SYSTEM/PACKAGES/PKGOP.JNL ] && break
  sleep 0.05
done
stopChild $a
status=0
wait $a || status=$?
# The removal had begun to delete, so it was finished: no failure to report.
[ $status = 0 ] && grep -qx 'yozpkg: interrupted, but the work under way was finished first.' a.err ||
  { echo "an interrupted removal: $status $(cat a.err)"; exit 1; }
noScratch "an interrupted removal"
check t "an interrupted removal"

# A kill before the journal leaves the scratch; the next writer deletes it.
status=0
strace -f -qq -o /dev/null -e trace=syncfs -e inject=syncfs:signal=SIGKILL:when=1 \
  "$BIN" install pk/BIG1.YPK -r t >/dev/null 2>&1 || status=$?
[ $status != 0 ] && [ -n "$(find t -name '*.$*' | head -1)" ] || { echo "no scratch after a kill"; exit 1; }
"$BIN" install pk/OTHER1.YPK -r t >/dev/null
noScratch "the install after a kill"
check t "the install after a kill"
# Stuck: a journal whose file cannot be put back (the target holds neither
# content and its old content is aside) is shown by every command; a writer
# refuses to go on, naming the file and where its old content is kept.
rm -rf t && cp -a base t
"$BIN" install pk/EDIT1.YPK -r t >/dev/null
E=t/APPS/ACME/EDIT
cp $E/F0.DAT $E/F0.~DA
printf 'changed by hand, the same length\n' | head -c 4096 >$E/F0.DAT
{
  printf 'YOZ package operation 1\nacme.edit\n%064d\n' 0
  printf 'APPS/ACME/EDIT/F0.DAT|F0.$DA|F0.~DA\n'
  printf 'APPS/ACME/EDIT/F0.DAT|= 4096 %s 4096\n' "$(sha256sum src-edit-2/APPS/ACME/EDIT/F0.DAT | cut -c1-64)"
} >t/SYSTEM/PACKAGES/PKGOP.JNL
"$BIN" list -r t >l.out 2>l.err || { echo "list of a stuck tree failed"; exit 1; }
grep -q '^acme.edit ' l.out &&
  [ "$(cat l.err)" = "yozpkg: The install of acme.edit was interrupted and is not finished or undone yet (t/SYSTEM/PACKAGES/PKGOP.JNL); yozpkg recover, or the next yozpkg install or remove in this tree, finishes or undoes it." ] ||
  { echo "list of a stuck tree: $(cat l.out l.err)"; exit 1; }
stuck="yozpkg: The install of acme.edit that was under way could not be undone: t/APPS/ACME/EDIT/F0.DAT could not be put back (two files could each be its old content) and its old content is kept as t/APPS/ACME/EDIT/F0.~DA; free or repair it, then run yozpkg recover on this tree (t/SYSTEM/PACKAGES/PKGOP.JNL stays until then)."
for cmd in "install pk/OTHER1.YPK" "recover"; do
  status=0
  # shellcheck disable=SC2086
  "$BIN" $cmd -r t >o.out 2>o.err || status=$?
  [ $status = 1 ] && [ ! -s o.out ] && [ "$(cat o.err)" = "$stuck" ] ||
    { echo "$cmd on a stuck tree: $status $(cat o.out o.err)"; exit 1; }
done
[ -e t/SYSTEM/PACKAGES/PKGOP.JNL ] || { echo "a stuck journal went"; exit 1; }
echo "install_race: $rounds race rounds, every one consistent"
