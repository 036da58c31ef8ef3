#!/usr/bin/env bash
# Every yozpkg command that writes a file replaces only a file of the kind it
# writes: for each, the output word is given as one of its inputs, as a
# secret key, as a foreign text file and as a file of its own kind. The
# first three are refused (status 1, one sentence that ends "it is not
# written over.", no file changed); the last is replaced as it always was. A
# command whose output is an opened text takes a foreign text as its kind.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
SRC="${YOZ_SOURCE_DIR:?}"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir "$W/t"
cd "$W/t"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
Y="$BIN/yozpkg"
# The files the rows need; other tests look at these runs, so leaks are not
# looked for here, which halves their time.
q() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$Y" "$@" >/dev/null; }

# One file of every kind the commands read or write.
cp -r "$SRC/examples/install/SPELL" "$SRC/examples/install/SPELL.INI" .
q keygen "Acme Software" acme
q build SPELL.INI SPELL S.YPK acme.SEC
q sign S.YPK acme.SEC -d
q sealkey SRV
q sealcert acme.SEC SRV.SLP SRV.SLC
q sealhello SRV.SLC acme.KEY HELLO STATE
q sealaccept SRV.SLK HELLO ACCEPT S0.SES
q sealopen STATE ACCEPT C0.SES
printf 'list\n' >TEXT
cp C0.SES C1.SES
q sealto C1.SES TEXT REQ
cp S0.SES S1.SES
q unseal S1.SES REQ GOT
q seal S1.SES TEXT REP
mkdir TREE PARTS
printf 'a\n' >TREE/F.TXT
printf 'MZ' >SETUP.EXE
q zip TREE A.ZIP
q cd SETUP.EXE A.ZIP OUT.EXE
q split A.ZIP PARTS 100000 100000
printf 'Notes of mine.\n' >NOTES.TXT

snapshot() { find . -type f -print0 | sort -z | xargs -0 md5sum; }

# try STATUS TEXT WORD...: yozpkg with the words; the status and a text of
# its message must be as given, and a refusal changes no file.
try() {
  local want=$1 text=$2 status before
  shift 2
  before=$(snapshot)
  set +e
  "$Y" "$@" >"$W/out" 2>"$W/err"
  status=$?
  set -e
  [ "$status" -eq "$want" ] || fail "$*: status $status: $(cat "$W/err")"
  grep -qF -- "$text" "$W/err" || [ -z "$text" ] || fail "$*: said $(cat "$W/err")"
  [ "$want" -eq 0 ] || [ "$(snapshot)" = "$before" ] || fail "$*: a file changed"
}

# The words with "@" replaced by $1, in WORDS.
with() {
  local out=$1 w
  shift
  WORDS=()
  for w in "$@"; do
    [ "$w" = @ ] && w=$out
    WORDS+=("$w")
  done
}

prep() { :; } # made anew before each run where a run uses up a file

# row IN SAME TEXT WORD...: the command line whose output word is "@"; IN is
# one of its inputs, SAME a file of its output's kind; TEXT "refused" or
# "written": what becomes of a foreign text file there.
row() {
  local in=$1 same=$2 foreign=$3
  shift 3
  prep
  if [ "$in" != - ]; then
    with "$in" "$@"
    try 1 "; it is not written over." "${WORDS[@]}"
  fi
  cp acme.SEC X.OUT
  with X.OUT "$@"
  try 1 "yozpkg: X.OUT is a secret key, not " "${WORDS[@]}"
  cp NOTES.TXT X.OUT
  prep
  if [ "$foreign" = refused ]; then
    try 1 "yozpkg: X.OUT is not " "${WORDS[@]}"
  else
    try 0 "" "${WORDS[@]}"
  fi
  cp "$same" X.OUT
  prep
  try 0 "" "${WORDS[@]}"
  rm -f X.OUT
}

row SPELL.INI S.YPK refused build SPELL.INI SPELL @
row acme.SEC S.YPK refused build SPELL.INI SPELL @ acme.SEC
row - SPELL.INI refused yoz @
row SRV.SLP SRV.SLC refused sealcert acme.SEC SRV.SLP @
row SRV.SLC HELLO refused sealhello SRV.SLC acme.KEY @ X.ST
row acme.KEY STATE refused sealhello SRV.SLC acme.KEY X.HI @
row HELLO ACCEPT refused sealaccept SRV.SLK HELLO @ X.SES
row SRV.SLK S0.SES refused sealaccept SRV.SLK HELLO X.ACC @
row STATE C0.SES refused sealopen STATE ACCEPT @
prep() { cp C0.SES CW.SES; }
row TEXT REQ refused sealto CW.SES TEXT @
prep() { cp C1.SES CW.SES; }
row CW.SES GOT written unsealreply CW.SES REP @
prep() { cp S0.SES SW.SES; }
row REQ GOT written unseal SW.SES REQ @
prep() { cp S1.SES SW.SES; }
row TEXT REP refused seal SW.SES TEXT @
prep() { :; }
# A client's secrets, told by their bytes, are not taken for messages or
# texts, whatever their names.
cp C1.SES CW.SES
cp S1.SES SW.SES
try 1 "yozpkg: C0.SES is a sealed session, not a sealed request;" sealto CW.SES TEXT C0.SES
try 1 "yozpkg: STATE is a hello's state, not a sealed reply;" seal SW.SES TEXT STATE
try 1 "yozpkg: C0.SES is a sealed session, not an opened text;" unsealreply CW.SES REP C0.SES
row TREE/F.TXT A.ZIP refused zip TREE @
row A.ZIP OUT.EXE refused cd SETUP.EXE A.ZIP @

# Outputs named after another word: the signature beside a package, the
# public half of a sealing key, the disk parts.
try 1 "yozpkg: S.SIG is the same file as S.SIG" sign S.YPK S.SIG -d
try 1 "yozpkg: SPELL/LIBS/ACME/SPELL/SPELL.LIB lies in SPELL, whose files this command reads" \
  build SPELL.INI SPELL SPELL/LIBS/ACME/SPELL/SPELL.LIB
try 1 "yozpkg: PARTS/YOZ.P01 is the same file as PARTS/YOZ.P01" split PARTS/YOZ.P01 PARTS 100000 100000
cp S.YPK X.YPK
mkdir P2
for kind in secret foreign same; do
  case $kind in
    secret) from=acme.SEC text="is a secret key, not" ;;
    foreign) from=NOTES.TXT text="is not" ;;
    same) from="" text="" ;;
  esac
  want=1
  if [ -z "$from" ]; then
    want=0
    cp S.SIG X.SIG
    cp SRV.SLP NB.SLP
    cp PARTS/YOZ.P01 P2/YOZ.P01
  else
    cp "$from" X.SIG
    cp "$from" NB.SLP
    cp "$from" P2/YOZ.P01
  fi
  try "$want" "${text:+X.SIG $text a signature}" sign X.YPK acme.SEC -d
  try "$want" "${text:+NB.SLP $text the public half of a sealing key}" sealkey NB
  try "$want" "${text:+P2/YOZ.P01 $text a disk part}" split A.ZIP P2 100000 100000
  rm -f NB.SLK
done
echo "output kinds: ok"
