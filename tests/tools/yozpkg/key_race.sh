#!/usr/bin/env bash
# Key creation races: several sealkey (or keygen) runs for one name at the
# same moment. Exactly one makes the key and says so; every other run finds
# the file there and says that, with status 1; the key on the disk is the
# winner's, owner-only, and no scratch file is left. A run that looked,
# found nothing, and then wrote would replace the first run's secret.
# YOZ_THOROUGH=1 runs more rounds.
. "$(dirname "$0")/scriptSupport.bash"
rounds=5
[ "${YOZ_THOROUGH:-0}" = 1 ] && rounds=100
racers=4

race() { # what file-made-last -- command...
  local what=$1 made=$2
  shift 3
  local round i wins
  for round in $(seq 1 "$rounds"); do
    rm -rf r && mkdir r
    for i in $(seq 1 "$racers"); do
      (cd r && { "$@" >"../out.$i" 2>"../err.$i" && s=0 || s=$?; } && echo "$s" >"../status.$i") &
    done
    wait
    wins=0
    for i in $(seq 1 "$racers"); do
      case $(cat "status.$i") in
      0) wins=$((wins + 1)) ;;
      1) grep -q "is there already, and a $what is not written over" "err.$i" ||
        fail "round $round: a losing $1 said: $(cat "err.$i")" ;;
      *) fail "round $round: status $(cat "status.$i"): $(cat "err.$i")" ;;
      esac
    done
    [ "$wins" -eq 1 ] || fail "round $round: $wins runs of $* say they made the $what"
    [ "$(stat -c %a "r/$made")" = 600 ] || fail "round $round: $made is not owner-only"
    leftover=$(cd r && ls -A | grep -v -x -e 'BASE.SLK' -e 'BASE.SLP' -e 'BASE.SEC' -e 'BASE.KEY' || true)
    [ -z "$leftover" ] || fail "round $round: left $leftover"
  done
}

race "sealing key" BASE.SLK -- "$YOZPKG" sealkey BASE
race "key" BASE.SEC -- "$YOZPKG" keygen "Race" BASE
# The winner's public half belongs to the secret on the disk: a package
# signed with the secret verifies against it.
mkdir -p T/APPS/ACME/NOTEPAD && echo hello >T/APPS/ACME/NOTEPAD/README.TXT
printf '[package]\nid = acme.notepad\nname = Notepad\nversion = 1.0\nkind = app\n' >T.INI
"$YOZPKG" build T.INI T P.YPK r/BASE.SEC >/dev/null || fail "cannot sign with the winner's secret"
"$YOZPKG" verify P.YPK r/BASE.KEY >/dev/null || fail "the winner's two halves do not pair"
echo "key races: ok"
