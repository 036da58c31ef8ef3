#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and make package need
# (dpkg-dev and file for the .deb's computed Depends); "setup.sh test" adds
# what only the tests and the benchmarks use.
# As root it installs what is missing; otherwise it prints the one line to run.
set -eu
need="cmake make g++ pkg-config zlib1g-dev libdeflate-dev libsodium-dev python3 unzip dpkg-dev file"
if [ "${1:-}" = test ]; then
  need="$need libgtest-dev libbenchmark-dev clang-format zip 7zip golang-go openssl python3-nacl
python3-cryptography strace util-linux time chromium tidy man-db bsdutils dpkg lintian shellcheck
poppler-utils fusefat mtools"
fi
missing=""
for p in $need; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "setup: missing packages; run as root:"
  echo "  apt-get update && apt-get install -y$missing"
  exit 1
fi
