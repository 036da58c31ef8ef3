# Packages: a signing key pair, a signed package built from the sample app
# tree in examples/app/ with its template, checked against the key, then what
# the package says about itself. The key pair and the package stay in $OUT
# under fixed names for the later demo pieces.
# (Sourced by scripts/demo.sh, which defines BIN, OUT, say and run.)
say "packages"
run "$BIN/yozpkg" keygen "Demo publisher" "$OUT/demo"
run "$BIN/yozpkg" build examples/app/NOTEPAD.INI examples/app/TREE "$OUT/NOTEPAD.YPK" "$OUT/demo.SEC"
run "$BIN/yozpkg" verify "$OUT/NOTEPAD.YPK" "$OUT/demo.KEY"
run "$BIN/yozpkg" info "$OUT/NOTEPAD.YPK"
run "$BIN/yozpkg" describe "$OUT/NOTEPAD.YPK"
run unzip -l "$OUT/NOTEPAD.YPK"
printf 'public key:  %s\nsecret key:  %s\npackage:     %s\n' \
  "$OUT/demo.KEY" "$OUT/demo.SEC" "$OUT/NOTEPAD.YPK"
