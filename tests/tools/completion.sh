#!/usr/bin/env bash
# The bash completion of the three programs, driven as bash drives it
# (COMP_WORDS and COMP_CWORD in, COMPREPLY out) for a table of command lines:
# every command and option is offered, a name with spaces stays one word,
# folders are offered as file names (so the shell gives them a "/" and no
# space), options count wherever they stand, and remove and audit offer the
# installed ids of the tree -r names. The completion file and this script
# are shellcheck clean.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
SRC="${YOZ_SOURCE_DIR:?}"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v shellcheck >/dev/null || fail "shellcheck is not installed (scripts/setup.sh test)"
(cd "$SRC" && shellcheck -x -s bash completion/yoz.bash tests/tools/completion.sh) || fail "shellcheck"

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"
PATH="$BIN:$PATH"
E="$SRC/examples/install"
yozpkg build "$E/SPELL.INI" "$E/SPELL" SPELL.YPK >/dev/null
yozpkg build "$E/NOTEPAD.INI" "$E/NOTEPAD" NOTEPAD.YPK >/dev/null
yozpkg record SPELL.YPK YOZ >/dev/null
yozpkg record SPELL.YPK "Other Tree" >/dev/null
yozpkg record NOTEPAD.YPK "Other Tree" >/dev/null
mkdir v2
touch "My Notepad.YPK" old.ypk v2/A.YPK T.INI K.SEC A.SIG notes.txt SETUP.EXE YOZ.P01 a.yhs \
  OUT.HLP P.HTM Q.html APP.RES
rm SPELL.YPK NOTEPAD.YPK

# shellcheck source=completion/yoz.bash
source "$SRC/completion/yoz.bash"
COMPOPT=""
compopt() { COMPOPT+=" $*"; }

# check WANT WORD...: completes the last word of the line (the words as they
# are typed, quotes included); WANT is what is offered, joined by |.
# A WANT that ends in " /" also wants the offers taken as file names.
check() {
  local want=$1 files="" got
  shift
  [[ $want == *" /" ]] && files=1 want=${want% /}
  [[ -z $want ]] || want=$(tr '|' '\n' <<<"$want" | LC_ALL=C sort -u | paste -sd'|')
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  COMPOPT=""
  "_$1"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | paste -sd'|')
  [[ $got == "$want" ]] || fail "$*: offered '$got', not '$want'"
  [[ -z $files || $COMPOPT == *"-o filenames"* ]] || fail "$*: not offered as file names"
}

commands="audit|build|cd|check|copy|describe|info|install|keygen|list|owner|record|recover|remove"
commands+="|seal|sealaccept|sealcert|sealcheck|sealhello|sealkey|sealopen|sealto|sign|split|unseal"
commands+="|unsealreply|verify|yoz|zip"
folders="Other Tree|YOZ|v2"
check "$commands" yozpkg ""
check "record|recover|remove" yozpkg re
check "--help|--version" yozpkg --
check "My Notepad.YPK|$folders|old.ypk /" yozpkg install ""
check "v2 /" yozpkg install v
check "My Notepad.YPK /" yozpkg install 'My\ N'
check "My Notepad.YPK /" yozpkg install "'My N"
check "v2/A.YPK /" yozpkg check v2/
check "--|--dry-run|--help|-f|-h|-r|-y" yozpkg install -
check "--|--help|-d|-h" yozpkg sign A.YPK -
check "$folders /" yozpkg install X.YPK -r ""
check "A.SIG|$folders /" yozpkg verify X.YPK -s ""
check "My Notepad.YPK|SETUP.EXE|YOZ.P01|$folders|old.ypk /" yozpkg info ""
check "K.SEC|$folders /" yozpkg build T.INI v2 OUT.YPK ""
check "" yozpkg list ""
check "" yozpkg keygen ""
# Installed ids of the tree -r names, wherever -r stands.
check "" yozpkg remove ""
check "acme.spell" yozpkg remove -r YOZ a
check "acme.spell" yozpkg -r YOZ remove ""
check "acme.notepad|acme.spell" yozpkg audit -r Other\ Tree acme.spell ""
check "acme.notepad" yozpkg audit -r "'Other Tree'" acme.n
# owner takes paths in the tree.
check "SYSTEM/" yozpkg owner -r YOZ S
check "SYSTEM/PACKAGES/acme/" yozpkg owner -r YOZ SYSTEM/PACKAGES/a
# After "--" a word that begins with "-" is a file.
check "" yozpkg check -- -

check "OUT.HLP|$folders /" yozhlpc -o ""
check "P.HTM|Q.html|$folders /" yozhlpc a.yhs --html ""
check "$folders|a.yhs /" yozhlpc --quiet ""
check "--werror" yozhlpc --w
check "$folders /" yozhlpc -i ""
check "add|build|deps|get|list|strip" yozres ""
check "binary|font|icon|image|text" yozres add SETUP.EXE NAME ""
check "" yozres add SETUP.EXE NAME text ""
check "APP.RES|$folders /" yozres build SETUP.EXE ""
check "APP.RES|$folders /" yozres -- build SETUP.EXE ""
check "--|--help|-h" yozres list -
echo "completion: ok"
