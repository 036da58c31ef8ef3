#!/usr/bin/env bash
# The sample help (examples/help) compiled to an HTML page and opened in a
# real browser (headless chromium): the page loads, every contents, index and
# topic link leads to a topic that exists, the pictures are the files
# themselves and decode to their sizes, and tidy finds no errors. At a phone's
# width (375 px) and a desktop's (1280 px) the page does not scroll sideways,
# the contents stand above (folded, the first topic's text within the first
# screen) or beside the text, every contents and index link lands on its
# topic and the search box finds a topic by a word of its text. Printed to
# PDF, the page is its topics alone, whole, at the paper's width. A page of
# 5,000 topics loads and answers a first search in under 2 s. The small help
# that joins it links into its page. A missing browser, tidy or pdftotext
# fails the test: scripts/setup.sh installs them.
set -euo pipefail
BIN="${YOZ_BIN_DIR:?}/yozhlpc"
SRC="${YOZ_SOURCE_DIR:?}"
HERE="$SRC/tests/tools/yozhlpc"
for tool in chromium tidy python3 pdftotext; do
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
"$BIN" --quiet --joins YOZ.IDS --joins-html YOZ.HTML --html TIPS.HTML \
  "$SRC/examples/help/join/TIPS.yhs"

# tidy: 0 clean, 1 warnings only, 2 errors.
for page in YOZ.HTML TIPS.HTML; do
  status=0
  tidy -e -q "$page" >tidy.txt 2>&1 || status=$?
  if [ "$status" -ge 2 ] || grep -q 'Error:' tidy.txt; then
    cat tidy.txt
    echo "FAIL: tidy finds errors in $page"
    exit 1
  fi
done

# The joined help's links lead to topics of the page it was told to link to.
python3 - <<'EOF'
import re, sys
tips = open("TIPS.HTML", encoding="utf-8").read()
ids = set(open("YOZ.IDS").read().split())
links = re.findall(r'<p><a href="([^"]*)">', tips.split("<main>")[1])
if not links:
    sys.exit("FAIL: the joined help has no links")
for href in links:
    page, _, topic = href.partition("#")
    if page != "YOZ.HTML" or topic not in ids:
        sys.exit(f"FAIL: the joined help links to {href!r}, not to a topic of YOZ.HTML")
EOF

browse() {
  timeout 120 ${TIMED:-} chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$W/profile" --allow-file-access-from-files --window-size=1400,1000 \
    --hide-scrollbars --dump-dom "file://$W/$1" 2>>chromium.err || {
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

# Without JavaScript there is no search box: the script makes it.
if grep -q '<input' YOZ.HTML; then
  echo "FAIL: the page as written holds a search box that needs JavaScript"
  exit 1
fi
probe=$(python3 "$HERE/html_layout.py" probe YOZ.HTML LAYOUT.HTML)
word=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["word"])' "$probe")
topic=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["topic"])' "$probe")
for width in 375 1280; do
  python3 "$HERE/html_layout.py" frame "$width" LAYOUT.HTML "FRAME$width.HTML"
  browse "FRAME$width.HTML" >"layout$width.html"
  python3 "$HERE/html_layout.py" check "layout$width.html" "$width" "$word" "$topic"
done

# Printed: the topics alone, every word of them, over the paper's width.
timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$W/profile" --no-pdf-header-footer --print-to-pdf="$W/YOZ.PDF" \
  "file://$W/YOZ.HTML" 2>>chromium.err || {
  tail -20 chromium.err
  echo "FAIL: chromium could not print YOZ.HTML"
  exit 1
}
python3 "$HERE/html_print.py" YOZ.PDF YOZ.HTML

# The search ranks a whole word of a title first, then a part of one, then a
# whole word of the text, then a part of one; ties keep the topics' order.
cat >RANK.yhs <<'END'
.topic part-text
.toc Part of a word in the text
The diskette tools.
.topic whole-text
.toc A word of the text
A disk copy; the diskette tools.
.topic part-title
.title Diskettes
.toc Part of a word in the title
Nothing here.
.topic whole-title
.title Disk
.toc A word of the title
Nothing here.
END
"$BIN" --quiet --html RANK.HTML RANK.yhs
python3 "$HERE/html_layout.py" speed RANK.HTML RANKSPEED.HTML disk
browse RANKSPEED.HTML >rank.html
python3 "$HERE/html_layout.py" order rank.html whole-title part-title whole-text part-text

# A page of 5,000 topics stays usable: it loads and answers a first search
# in under 2 s. Wall time on a busy machine says little about the page, so
# the processor time it costs the browser beyond the small sample's counts
# too; the best of three tries is taken.
python3 "$SRC/bench/help.gen.py" big 5000
"$BIN" --quiet -i big --html BIG.HTML @big/ALL.LST
python3 "$HERE/html_layout.py" speed BIG.HTML BIGSPEED.HTML disk
python3 "$HERE/html_layout.py" speed YOZ.HTML SMALLSPEED.HTML disk
cpu_ms() { python3 -c 'import sys; print(round(sum(map(float, sys.argv[1].split(":"))) * 1000))' "$(cat cpu.txt)"; }
small=""
for try in 1 2 3; do
  TIMED="/usr/bin/time -f %U:%S -o $W/cpu.txt" browse BIGSPEED.HTML >speed.html
  big=$(cpu_ms)
  if python3 "$HERE/html_layout.py" speedcheck speed.html 2000 >speed.txt; then
    cat speed.txt
    exit 0
  fi
  if [ -z "$small" ]; then
    TIMED="/usr/bin/time -f %U:%S -o $W/cpu.txt" browse SMALLSPEED.HTML >/dev/null
    small=$(cpu_ms)
  fi
  if python3 "$HERE/html_layout.py" speedcheck speed.html 2000 $((big - small)); then
    exit 0
  fi
done
exit 1
