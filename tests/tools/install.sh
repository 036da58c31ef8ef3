#!/usr/bin/env bash
# The install rules end to end: the three programs, their manual pages and
# bash completion land under a temporary prefix and work from there (the .deb
# is checked in tests/packaging/); every program answers -h, --help and
# --version on standard output and names an unknown word.
set -euo pipefail
build=$(cd "$YOZ_BIN_DIR/.." && pwd)
src=${YOZ_SOURCE_DIR:?}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/pfx" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the build"

for tool in yozpkg yozhlpc yozres; do
  bin="$tmp/pfx/bin/$tool"
  [ -x "$bin" ] || fail "$tool not installed"
  [ "$("$bin" --version)" = "$tool $version" ] || fail "$tool --version"
  for h in -h --help; do
    out=$("$bin" $h 2>"$tmp/err") || fail "$tool $h status"
    [ -s "$tmp/err" ] && fail "$tool $h wrote to standard error"
    case $out in *"$tool"*) ;; *) fail "$tool $h prints no usage" ;; esac
  done
  # An unknown word is named before the usage text, which goes to stderr.
  set +e
  "$bin" frobnicate x >"$tmp/out" 2>"$tmp/err"
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "$tool accepted an unknown word"
  [ -s "$tmp/out" ] && fail "$tool printed to standard output for an unknown word"
  grep -q frobnicate "$tmp/err" || fail "$tool did not name the unknown word"
  set +e
  "$bin" list --frob >/dev/null 2>"$tmp/err"
  set -e
  [ "$tool" = yozhlpc ] || grep -q -- --frob "$tmp/err" || fail "$tool did not name an unknown option"

  page="$tmp/pfx/share/man/man1/$tool.1.gz"
  [ -f "$page" ] || fail "no manual page for $tool"
  MANWIDTH=200 man -l "$page" >"$tmp/page" 2>"$tmp/err" || fail "man -l $tool.1"
  [ -s "$tmp/err" ] && { cat "$tmp/err"; fail "man -l $tool.1 warned"; }
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" "$tmp/page" || fail "$tool.1 has no $section"
  done
  [ -f "$tmp/pfx/share/bash-completion/completions/$tool" ] || fail "no completion for $tool"
done

# Every command and every option of the usage text is in the manual page.
man -l "$tmp/pfx/share/man/man1/yozpkg.1.gz" >"$tmp/page" 2>/dev/null
for word in $("$tmp/pfx/bin/yozpkg" --help | awk '{print $2}' | sort -u); do
  grep -qw -- "$word" "$tmp/page" || fail "yozpkg.1 misses the command $word"
done
for opt in -d -s -r -y -f -n --help --version; do
  grep -q -- "$opt" "$tmp/page" || fail "yozpkg.1 misses the option $opt"
done
man -l "$tmp/pfx/share/man/man1/yozhlpc.1.gz" >"$tmp/page" 2>/dev/null
for opt in -o -i --html --ids --joins --quiet; do
  grep -q -- "$opt" "$tmp/page" || fail "yozhlpc.1 misses the option $opt"
done
man -l "$tmp/pfx/share/man/man1/yozres.1.gz" >"$tmp/page" 2>/dev/null
for cmd in add build deps list get strip; do
  grep -qw "$cmd" "$tmp/page" || fail "yozres.1 misses the command $cmd"
done

# Completion: commands, options of the command at hand, and file kinds.
(
  cd "$tmp"
  PATH="$tmp/pfx/bin:$PATH" # yozpkg's completion asks the installed yozpkg
  touch A.YPK B.KEY C.SEC
  # shellcheck disable=SC1090
  source "$tmp/pfx/share/bash-completion/completions/yozpkg"
  COMP_WORDS=(yozpkg ver); COMP_CWORD=1; _yozpkg
  [ "${COMPREPLY[*]}" = verify ] || fail "completion of a command: ${COMPREPLY[*]}"
  COMP_WORDS=(yozpkg install -); COMP_CWORD=2; _yozpkg
  [[ " ${COMPREPLY[*]} " == *" -y "* && " ${COMPREPLY[*]} " == *" -r "* ]] ||
    fail "completion of install's options: ${COMPREPLY[*]}"
  COMP_WORDS=(yozpkg sign ""); COMP_CWORD=2; _yozpkg
  [[ " ${COMPREPLY[*]} " == *" A.YPK "* && " ${COMPREPLY[*]} " != *"B.KEY"* ]] ||
    fail "completion of a package: ${COMPREPLY[*]}"
  COMP_WORDS=(yozres add F N ""); COMP_CWORD=4; _yozres
  [[ " ${COMPREPLY[*]} " == *" font "* ]] || fail "completion of a resource type: ${COMPREPLY[*]}"
)

echo "install: ok"
