# Sourced by the packaging tests: strict mode, the source tree in $src, a
# scratch folder $tmp removed at exit, fail, and deb_build.
# deb_build builds the .deb as `make package` does (a release build with the
# hardening flags, stripped by cpack) in $debdir, apart from the test build,
# and copies it into $tmp, its path in $deb. The tests share that folder under
# a lock: the first builds, the next finds the programs built and only packs.
set -euo pipefail
src=${YOZ_SOURCE_DIR:?}
debdir="$src/build/deb-release"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

deb_build() {
  local out=$tmp dir=$debdir
  mkdir -p "$dir"
  (
    flock 9
    if command -v ccache >/dev/null; then
      export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    fi
    rm -f "$dir"/*.deb
    # Configured once; the build runs CMake again when a CMakeLists changed.
    : >"$dir/test-build.log"
    if { [ ! -f "$dir/CMakeCache.txt" ] &&
      ! cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DYOZ_TESTS=OFF >>"$dir/test-build.log" 2>&1; } ||
      ! cmake --build "$dir" -j2 --target package >>"$dir/test-build.log" 2>&1; then
      tail -30 "$dir/test-build.log"
      echo "FAIL: the release build or cpack failed (log: $dir/test-build.log)"
      exit 1
    fi
    cp "$dir"/*.deb "$out/"
  ) 9>"$dir/.lock" || exit 1
  deb=$(echo "$out"/*.deb)
  [ -f "$deb" ] || { echo "FAIL: cpack made no single .deb"; exit 1; }
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
