# Resources: the sample program in examples/res/ gets an icon, a text, a font
# (made by examples/res/mkfont.py) and a binary from the manifest APP.RES;
# then its resources are listed, one is taken out, one is added, and the
# block is stripped again, giving the program back byte for byte.
# (Sourced by scripts/demo.sh, which defines BIN, OUT, say and run.)
say "resources"
RES="$OUT/res"
RES_SRC="$PWD/examples/res"
mkdir -p "$RES"
cp "$RES_SRC/SAMPLE.EXE" "$RES_SRC/APP.RES" "$RES_SRC/ICON32.ICO" "$RES_SRC/DATA.BIN" "$RES/"
run python3 "$RES_SRC/mkfont.py" "$RES/DEMO.YFN"
(
  cd "$RES"
  run "$BIN/yozres" deps APP.RES
  run "$BIN/yozres" build SAMPLE.EXE APP.RES
  run "$BIN/yozres" list SAMPLE.EXE
  run "$BIN/yozres" get SAMPLE.EXE about ABOUT.TXT
  run "$BIN/yozres" add SAMPLE.EXE version text "1.0.0"
  run "$BIN/yozres" get SAMPLE.EXE version | tr -d '\0'
  echo
  cp SAMPLE.EXE SAMPLE.RES.EXE
  run "$BIN/yozres" strip SAMPLE.EXE
  run cmp SAMPLE.EXE "$RES_SRC/SAMPLE.EXE"
)
printf 'program with resources: %s\nextracted text:          %s\n' \
  "$RES/SAMPLE.RES.EXE" "$RES/ABOUT.TXT"
