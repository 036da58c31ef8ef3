#!/usr/bin/env bash
# make install / make uninstall.
#   install.sh install BUILD PREFIX   installs what BUILD holds under PREFIX and
#                                     adds every file to BUILD/installed.sha256
#   install.sh uninstall BUILD        removes what those lists name
# CMake's own install_manifest.txt cannot serve: every install writes it anew,
# cpack's included (with /usr paths), so it does not say what is on the disk.
# Each file is listed with its SHA-256 (the list reads with sha256sum -c), so
# uninstall removes only files that are still the ones installed; the folders
# an install created are listed too and removed once empty.
set -euo pipefail
die() {
  echo "$me: $*" >&2
  exit 1
}
me="make ${1:-}"
[ $# -ge 2 ] || die "usage: install.sh install BUILD PREFIX | install.sh uninstall BUILD"
build=$2
files="$build/installed.sha256"
dirs="$build/installed.dirs"

install() {
  local prefix=$1 rel d n
  [ -n "$prefix" ] || die "PREFIX is empty; give the folder to install into, e.g. PREFIX=\$HOME/.local"
  case $prefix in *$'\n'*) die "PREFIX holds a line break" ;; esac
  prefix=$(realpath -m -- "$prefix")
  [ -d "$prefix" ] || [ ! -e "$prefix" ] || die "$prefix is not a folder"
  stage=$(mktemp -d "$build/install-stage.XXXXXX")
  trap 'rm -rf "$stage" "$stage".*' EXIT
  trap 'exit 130' INT TERM HUP
  # A rehearsal into a scratch root tells which files and folders the real
  # install makes, before it makes them.
  DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
  (cd "$stage$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$stage.files"
  {
    d=$prefix
    while [ ! -e "$d" ]; do
      echo "$d"
      d=$(dirname "$d")
    done
    (cd "$stage$prefix" && find . -mindepth 1 -type d | sed 's|^\./||') | while IFS= read -r rel; do
      [ -e "$prefix/$rel" ] || echo "$prefix/$rel"
    done
  } >"$stage.dirs"
  # Listed before they are written, so that uninstall finds also what an
  # interrupted install left.
  n=0
  while IFS= read -r rel; do
    printf '%s  %s\n' "$(sha256sum <"$stage$prefix/$rel" | cut -c1-64)" "$prefix/$rel"
    n=$((n + 1))
  done <"$stage.files" >"$stage.sums"
  # A later install of the same file replaces its line.
  touch "$files" "$dirs"
  cat "$files" "$stage.sums" | awk '{last[substr($0, 67)] = $0} END {for (p in last) print last[p]}' |
    LC_ALL=C sort -t ' ' -k3 >"$stage.all"
  cat "$dirs" "$stage.dirs" | LC_ALL=C sort -u >"$stage.alldirs"
  mv "$stage.all" "$files"
  mv "$stage.alldirs" "$dirs"
  cmake --install "$build" --prefix "$prefix"
  echo "Installed $n files into $prefix; make uninstall removes them (list: $files)."
}

uninstall() {
  local removed=0 kept=0 gone=0 sum path
  if [ ! -f "$files" ]; then
    echo "Nothing to uninstall: $files does not exist (make install writes it)."
    return 0
  fi
  : >"$files.keep"
  while IFS= read -r line; do
    sum=${line%% *}
    path=${line:66}
    if [ ! -e "$path" ] && [ ! -L "$path" ]; then
      gone=$((gone + 1))
    elif [ "$(sha256sum -- "$path" 2>/dev/null | cut -c1-64)" = "$sum" ]; then
      rm -f -- "$path"
      echo "-- Removed: $path"
      removed=$((removed + 1))
    else
      echo "$me: $path changed since it was installed; left in place." >&2
      echo "$line" >>"$files.keep"
      kept=$((kept + 1))
    fi
  done <"$files"
  # Deepest first, and only folders left empty: a folder that holds anything
  # else was not only ours.
  if [ -f "$dirs" ]; then
    LC_ALL=C sort -r "$dirs" | while IFS= read -r path; do
      [ -d "$path" ] && rmdir -- "$path" 2>/dev/null && echo "-- Removed: $path/"
      true
    done
  fi
  if [ "$kept" -eq 0 ]; then
    rm -f "$files" "$files.keep" "$dirs"
  else
    mv "$files.keep" "$files"
  fi
  if [ "$gone" -gt 0 ]; then
    echo "Removed $removed installed files ($gone listed were already gone)."
  else
    echo "Removed $removed installed files."
  fi
  if [ "$kept" -gt 0 ]; then
    die "$kept changed files left in place and still listed in $files; remove them by hand if they are not needed"
  fi
}

case ${1:-} in
install) install "${3-}" ;;
uninstall) uninstall ;;
*) die "usage: install.sh install BUILD PREFIX | install.sh uninstall BUILD" ;;
esac
