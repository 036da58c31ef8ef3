#!/usr/bin/env bash
# The .deb as `make package` makes it: lintian finds no error, and every
# warning or note it gives is one the README lists with its reason; every
# library the programs load is provided by a package in Depends; the files are
# the installed set, with the programs stripped and hardened.
# shellcheck source=tests/packaging/debBuild.bash
. "$(dirname "$0")/debBuild.bash"
deb_build

# lintian: E fails; W and I (hardening is reported at I) only when the README
# names the tag in its table of what lintian still says.
lintian --allow-root -I --fail-on none "$deb" >"$tmp/lintian" 2>"$tmp/lintian.err" ||
  { cat "$tmp/lintian" "$tmp/lintian.err"; fail "lintian did not run"; }
grep '^E: ' "$tmp/lintian" && fail "lintian reports errors"
while read -r level _ tag _; do
  grep -q "^| \`$tag\` |" "$src/README.md" ||
    fail "lintian says $level $tag, which the README's packaging table does not explain"
done < <(grep '^[WI]: ' "$tmp/lintian" || true)

mkdir "$tmp/x"
dpkg-deb -x "$deb" "$tmp/x"
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the .deb has no Depends"
# Depends' package names (versions and architecture qualifiers dropped).
tr ',|' '\n' <<<"$depends" | sed 's/(.*//; s/:.*//; s/ //g' | sort -u >"$tmp/declared"

for tool in yozpkg yozhlpc yozres; do
  bin="$tmp/x/usr/bin/$tool"
  [ -x "$bin" ] || fail "no /usr/bin/$tool"
  # Every library the loader maps for it comes from a declared package.
  ldd "$bin" >"$tmp/ldd"
  needed=0
  for so in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v so="$so" '$1 == so && $3 ~ /^\// {print $3}' "$tmp/ldd")
    [ -n "$path" ] || fail "$tool needs $so, which this machine does not have"
    pkg=$( (dpkg -S "$path" || dpkg -S "/usr${path#/usr}" || dpkg -S "${path#/usr}") 2>/dev/null |
      sed -n '1s/[:,].*//p')
    [ -n "$pkg" ] || fail "no installed package provides $path"
    grep -qx "$pkg" "$tmp/declared" || fail "$tool needs $so from $pkg, which Depends ($depends) lacks"
    needed=$((needed + 1))
  done
  [ "$needed" -gt 0 ] || fail "readelf found no library that $tool needs"
  # Stripped: no symbol table, no debug data. Hardened: all bindings at
  # start (full RELRO), the stack protector and checked string functions.
  readelf -SW "$bin" >"$tmp/sections"
  readelf -dlW --dyn-syms "$bin" >"$tmp/dynamic"
  grep -Eq '\.symtab|\.debug_' "$tmp/sections" && fail "$tool is not stripped"
  grep -q 'BIND_NOW' "$tmp/dynamic" || fail "$tool is not linked with -z now"
  grep -q 'GNU_RELRO' "$tmp/dynamic" || fail "$tool has no RELRO segment"
  grep -q '__stack_chk_fail' "$tmp/dynamic" || fail "$tool has no stack protector"
  grep -q '__[a-z_]*_chk@' "$tmp/dynamic" || fail "$tool is not fortified"
done

# The files are the installed set; manual pages and changelog compressed.
(cd "$tmp/x" && find . ! -type d | LC_ALL=C sort) >"$tmp/listed"
cat >"$tmp/wanted" <<LIST
./usr/bin/yozhlpc
./usr/bin/yozpkg
./usr/bin/yozres
./usr/share/bash-completion/completions/yozhlpc
./usr/share/bash-completion/completions/yozpkg
./usr/share/bash-completion/completions/yozres
./usr/share/doc/yoz-host-tools/changelog.gz
./usr/share/doc/yoz-host-tools/copyright
./usr/share/man/man1/yozhlpc.1.gz
./usr/share/man/man1/yozpkg.1.gz
./usr/share/man/man1/yozres.1.gz
LIST
diff -u "$tmp/wanted" "$tmp/listed" || fail "the .deb holds other files"
version=$(dpkg-deb -f "$deb" Version)
zcat "$tmp/x/usr/share/doc/yoz-host-tools/changelog.gz" >"$tmp/changelog"
[[ $(head -1 "$tmp/changelog") == *"($version)"* ]] ||
  fail "the changelog's newest entry is not version $version"
[ "$("$tmp/x/usr/bin/yozpkg" --version)" = "yozpkg $version" ] || fail "yozpkg --version is not $version"
# The licence travels word for word in the copyright file.
sed -n '/^License: /,$p' "$tmp/x/usr/share/doc/yoz-host-tools/copyright" | sed '1d; s/^ //; s/^\.$//' >"$tmp/lic"
diff <(sed '1,2d' "$src/LICENSE") "$tmp/lic" >/dev/null || fail "the copyright file does not carry LICENSE"
case $(dpkg-deb -f "$deb" Maintainer) in *@localhost* | *localdomain* | "") fail "maintainer address" ;; esac
dpkg-deb -f "$deb" Description >"$tmp/description"
[ "$(wc -l <"$tmp/description")" -ge 5 ] || fail "the long description is missing"
echo "deb: ok ($(basename "$deb"); Depends: $depends)"
