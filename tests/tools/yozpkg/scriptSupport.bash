# Sourced by the yozpkg end-to-end scripts (a name not ending in .sh, so it is
# no test of its own): the program under test, a python to check formats
# with, a scratch folder that the script runs in and that goes when it ends,
# and fail.
set -eu
YOZPKG="$YOZ_BIN_DIR/yozpkg"
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
