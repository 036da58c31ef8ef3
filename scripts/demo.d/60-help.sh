# Help: the help of the three host tools in examples/help/ compiled to a help
# file, one HTML page and its topic id list; then a small help that joins it.
# (Sourced by scripts/demo.sh, which defines BIN, OUT, say and run.)
say "help"
HELP="$OUT/help"
mkdir -p "$HELP"
run "$BIN/yozhlpc" -o "$HELP/YOZ.HLP" -i examples/help --html "$HELP/YOZ.HTML" \
  --ids "$HELP/YOZ.IDS" examples/help/YOZ.yhs
run head -n 5 "$HELP/YOZ.IDS"
run "$BIN/yozhlpc" --quiet -o "$HELP/TIPS.HLP" --html "$HELP/TIPS.HTML" \
  --joins "$HELP/YOZ.IDS" examples/help/join/TIPS.yhs
run ls -l "$HELP"
echo "open the help in a browser: file://$HELP/YOZ.HTML"
