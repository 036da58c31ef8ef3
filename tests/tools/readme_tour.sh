#!/usr/bin/env bash
# The README's tour runs as written: every indented line of its "Tour of the
# commands" section, in order, in a fresh copy of the top folder whose
# build/bin holds the programs under test; any failing line fails the test.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}"
SRC="${YOZ_SOURCE_DIR:?}"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/top/build"
cp -r "$SRC/examples" "$W/top/examples"
ln -s "$BIN" "$W/top/build/bin"
awk '/^## Tour of the commands/ {on = 1; next}
     /^## / {on = 0}
     on && /^    / {print substr($0, 5)}' "$SRC/README.md" >"$W/tour.sh"
[ "$(grep -c yozpkg "$W/tour.sh")" -ge 20 ] || { echo "FAIL: no tour found in README.md"; exit 1; }
cd "$W/top"
# Each line is echoed before it runs, so a failure shows which one it was.
if ! bash -euxo pipefail "$W/tour.sh" >"$W/log" 2>&1; then
  tail -20 "$W/log"
  echo "FAIL: the README tour stops"
  exit 1
fi
# It did what it says: the record is written and the request unsealed.
[ -f "$W/top/tour/YOZ/SYSTEM/PACKAGES/acme/spell.INI" ] || { echo "FAIL: no record"; exit 1; }
cmp -s "$W/top/tour/question.got" "$W/top/tour/question.txt" || { echo "FAIL: unsealed"; exit 1; }
# The tree the tour leaves is whole: every recorded file is in place.
if ! "$BIN/yozpkg" audit -r "$W/top/tour/YOZ" >"$W/audit" 2>&1; then
  cat "$W/audit"
  echo "FAIL: the tree the tour leaves does not pass audit"
  exit 1
fi
echo "readme tour: ok"
