#!/usr/bin/env bash
# A package is a ZIP archive without the 64-bit extensions, so it stays below
# 4 GiB. A file that cannot fit is refused with a sentence that names it, and
# no package or scratch file is left. Sparse files stand in for the large
# ones, so the test needs no disk space: a file too big for any package is
# refused before it is read; one that fits only as the first entry is
# refused when it is added after the manifest.
. "$(dirname "$0")/scriptSupport.bash"

mkdir -p T/APPS/ACME/NOTEPAD
printf '[package]\nid = acme.notepad\nname = Notepad\nversion = 1.0\nkind = app\n' >T.INI
big=T/APPS/ACME/NOTEPAD/ZERO.BIN # 26 characters in the package
four=4294967296
# header (30) + name (26) + data reach 4 GiB: no place in any archive;
# 4 GiB - 1 is also what a reader takes as the 64-bit form's marker.
# 4 GiB - 200 fits alone, not after the manifest's entry; it is hashed
# whole first, a minute under the sanitizers, so only YOZ_THOROUGH=1 runs it.
sizes="$((four + 1)) $four $((four - 1)) $((four - 56))"
[ "${YOZ_THOROUGH:-0}" = 1 ] && sizes="$sizes $((four - 200))"
for size in $sizes; do
  rm -f "$big" && truncate -s "$size" "$big"
  set +e
  "$YOZPKG" build T.INI T OUT.YPK >out.txt 2>err.txt
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$size bytes: status $status"
  [ "$(cat err.txt)" = "yozpkg: $big is too big for a package." ] ||
    fail "$size bytes: said $(cat err.txt)"
  [ -z "$(ls -A | grep -v -x -e T -e T.INI -e out.txt -e err.txt || true)" ] ||
    fail "$size bytes: left $(ls -A)"
done
echo "package limit: ok"
