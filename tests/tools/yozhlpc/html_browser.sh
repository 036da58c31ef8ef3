#!/usr/bin/env bash
# The sample help (examples/help) compiled to an HTML page and opened in a
# real browser (headless chromium): the page loads, every contents, index and
# topic link leads to a topic that exists, the pictures are the files
# themselves and decode to their sizes, and tidy finds no errors. A missing
# browser or tidy fails the test: scripts/setup.sh installs both.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozhlpc"
SRC="${YOZ_SOURCE_DIR:?}"
HERE="$SRC/tests/tools/yozhlpc"
for tool in chromium tidy python3; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing (scripts/setup.sh installs it)"
    exit 1
  }
done
W=$(mktemp -d "${TMPDIR:-/tmp}/yozhtml.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"

"$BIN" --quiet -o YOZ.HLP -i "$SRC/examples/help" --html YOZ.HTML --ids YOZ.IDS \
  "$SRC/examples/help/YOZ.yhs"

# tidy: 0 clean, 1 warnings only, 2 errors.
status=0
tidy -e -q YOZ.HTML >tidy.txt 2>&1 || status=$?
if [ "$status" -ge 2 ] || grep -q 'Error:' tidy.txt; then
  cat tidy.txt
  echo "FAIL: tidy finds errors in the page"
  exit 1
fi

browse() {
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$W/profile" --dump-dom "file://$W/$1" 2>>chromium.err || {
    tail -20 chromium.err
    echo "FAIL: chromium could not open $1"
    exit 1
  }
}

# The page as written, and a copy of it with a probe that lists every
# picture as the browser decoded it once the page (pictures included) loaded.
browse YOZ.HTML >dom.html
python3 - <<'EOF'
page = open("YOZ.HTML", encoding="utf-8").read()
probe = """<script>
window.addEventListener("load", function () {
  var out = document.createElement("pre");
  out.id = "decoded";
  for (var i of document.images)
    out.textContent += i.alt + " " + i.complete + " " + i.naturalWidth + " " + i.naturalHeight + "\\n";
  document.body.appendChild(out);
});
</script>
"""
assert page.count("</body>") == 1
open("PROBE.HTML", "w", encoding="utf-8").write(page.replace("</body>", probe + "</body>"))
EOF
browse PROBE.HTML >probe.html
if ! grep -q '</main>' dom.html; then
  tail -20 chromium.err
  echo "FAIL: the browser did not load the page"
  exit 1
fi
python3 "$HERE/html_check.py" dom.html YOZ.HTML YOZ.IDS "$SRC/examples/help" "YOZ host tools" \
  probe.html
