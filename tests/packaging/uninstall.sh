#!/usr/bin/env bash
# make install / make uninstall (packaging/install.sh): uninstall removes
# exactly what the installs put in place, in every prefix, even after cpack
# has rewritten CMake's install_manifest.txt with /usr paths; a file changed
# since its install, and anything that was there before, stay.
# shellcheck source=tests/packaging/debBuild.bash
. "$(dirname "$0")/debBuild.bash"
deb_build
dir=$debdir

(
  flock 9
  rm -f "$dir/installed.sha256" "$dir/installed.dirs"
  mkdir -p "$tmp/a/bin"
  echo mine >"$tmp/a/bin/other"
  "$src/packaging/install.sh" install "$dir" "$tmp/a" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "install into a"; }
  "$src/packaging/install.sh" install "$dir" "$tmp/b/deep" >"$tmp/out" 2>&1 ||
    { cat "$tmp/out"; fail "install into b/deep"; }
  grep -q "Installed 11 files into $tmp/b/deep" "$tmp/out" || { cat "$tmp/out"; fail "install's summary"; }
  [ "$("$tmp/b/deep/bin/yozpkg" --version | cut -d' ' -f1)" = yozpkg ] || fail "installed yozpkg does not run"
  sha256sum -c --quiet "$dir/installed.sha256" || fail "the list does not read with sha256sum -c"

  cmake --build "$dir" --target package >/dev/null 2>&1 || fail "cpack after the installs"
  grep -q '^/usr/bin/yozpkg$' "$dir/install_manifest.txt" ||
    fail "cpack no longer rewrites install_manifest.txt; this test lost its point"

  # A file changed since it was installed is kept and named; status 1.
  echo "local note" >>"$tmp/b/deep/share/doc/yoz-host-tools/copyright"
  if "$src/packaging/install.sh" uninstall "$dir" >"$tmp/out" 2>&1; then
    fail "uninstall reported success while it left a changed file"
  fi
  grep -q "doc/yoz-host-tools/copyright changed since it was installed" "$tmp/out" ||
    { cat "$tmp/out"; fail "uninstall did not name the changed file"; }
  (cd "$tmp" && find a b | LC_ALL=C sort) >"$tmp/left"
  cat >"$tmp/wanted" <<LIST
a
a/bin
a/bin/other
b
b/deep
b/deep/share
b/deep/share/doc
b/deep/share/doc/yoz-host-tools
b/deep/share/doc/yoz-host-tools/copyright
LIST
  diff -u "$tmp/wanted" "$tmp/left" || fail "uninstall left other files than the changed one and ours"

  # Once that file is dealt with, uninstall takes the folders it made.
  rm "$tmp/b/deep/share/doc/yoz-host-tools/copyright"
  "$src/packaging/install.sh" uninstall "$dir" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "second uninstall"; }
  [ ! -e "$tmp/b" ] || fail "the folders install made are left: $(find "$tmp/b")"
  [ "$(cat "$tmp/a/bin/other")" = mine ] || fail "a file that was there before is gone"
  [ ! -e "$dir/installed.sha256" ] || fail "the list stays after everything is removed"
  "$src/packaging/install.sh" uninstall "$dir" >"$tmp/out" 2>&1 || fail "uninstall with nothing installed"
  grep -q "Nothing to uninstall" "$tmp/out" || fail "uninstall with nothing installed says: $(cat "$tmp/out")"
) 9>"$dir/.lock"
echo "uninstall: ok"
