#!/bin/sh
# Builds the fuzz harnesses with clang's libFuzzer, AddressSanitizer and
# UBSan into build/fuzz (or the folder given as $1). Needs clang-14 and
# libclang-rt-14-dev.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
out=${1:-$src/build/fuzz}
cxx=${CXX_FUZZ:-clang++-14}
flags="-std=c++20 -Wall -Wextra -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
incs="-I$src/platform -I$src/security -I$src/pkg -I$src/tools/yozhlpc -I$src/tools/yozres -I$here"
mkdir -p "$out/obj"

# The libraries, once, without the fuzzer's main.
for f in "$src"/platform/*.cpp "$src"/security/*.cpp "$src"/pkg/*.cpp "$src"/tools/yozhlpc/*.cpp \
  "$src"/tools/yozres/*.cpp; do
  [ "$(basename "$f")" = main.cpp ] && continue
  o="$out/obj/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o"
  if [ ! -f "$o" ] || [ "$f" -nt "$o" ]; then
    echo "$f $o"
  fi
done | xargs -r -n 2 -P 2 sh -c "$cxx $flags -fsanitize=fuzzer-no-link $incs $(pkg-config --cflags libsodium) -c \"\$0\" -o \"\$1\""
rm -f "$out/libyozfuzz.a"
ar rcs "$out/libyozfuzz.a" "$out"/obj/*.o

for h in "$here"/*.cpp; do
  name=$(basename "$h" .cpp)
  [ "$name" = replay ] && continue
  $cxx $flags -fsanitize=fuzzer $incs "$h" "$out/libyozfuzz.a" -ldeflate -lz $(pkg-config --libs libsodium) \
    -o "$out/fuzz_$name"
  echo "built $out/fuzz_$name"
done
