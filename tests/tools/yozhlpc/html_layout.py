#!/usr/bin/env python3
"""What a reader of a help page meets at one screen width, asked of the browser.

html_layout.py probe PAGE OUT
    Writes OUT: a copy of PAGE with a probe script that, once the page has
    loaded, measures the layout, follows every contents and index link and
    searches for one word, and leaves its findings as JSON in <pre id=layout>.
    The word is chosen here, from the page as written: the longest word that
    stands in the text of exactly one topic and not in its title, so only that
    topic may be found.
html_layout.py frame WIDTH OUT FRAME
    Writes FRAME: a page that shows OUT in a frame WIDTH px wide and, once
    loaded, copies the findings out of it. The browser's windows are at least
    500 px wide, but a frame's own width is what the page's layout answers
    to, as a phone's screen would be.
html_layout.py check DOM WIDTH WORD TOPIC
    Reads the findings from the browser's dump of FRAME.

Exits 1 with one line per problem."""
import html
import html.parser
import json
import re
import sys


class Topics(html.parser.HTMLParser):
    """The text of every topic of a page, as a reader sees it."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0
        self.current = None
        self.topics = {}  # id -> (title, text)
        self.order = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if self.current is not None and tag == "div":
            self.depth += 1
        elif tag == "div" and a.get("class") == "topic":
            self.current = a["id"]
            self.depth = 1
            self.topics[self.current] = [a.get("data-title") or "", ""]
            self.order.append(self.current)
        if tag == "a" and "here" in (a.get("class") or ""):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag == "a" and self.skip:
            self.skip -= 1
        if self.current is not None and tag == "div":
            self.depth -= 1
            if self.depth == 0:
                self.current = None

    def handle_data(self, data):
        if self.current is not None and not self.skip:
            self.topics[self.current][1] += " " + data


PROBE = """<script>
window.addEventListener("load", function () {
  var r = {width: window.innerWidth, scrollWidth: document.documentElement.scrollWidth,
           bodyWidth: document.body.scrollWidth, links: 0, missed: [], hits: null};
  var nav = document.querySelector("nav").getBoundingClientRect();
  var main = document.querySelector("main").getBoundingClientRect();
  r.navAbove = nav.bottom <= main.top + 1;
  r.navBeside = nav.right <= main.left + 1;
  var end = function () {
    return window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2;
  };
  var links = document.querySelectorAll("nav a");
  for (var i = 0; i < links.length; i++) {
    var a = links[i];
    if (a.closest(".search")) continue;
    r.links++;
    window.scrollTo(0, 0);
    a.click();
    var id = decodeURIComponent(a.hash.slice(1));
    var t = document.getElementById(id);
    var top = t ? t.getBoundingClientRect().top : NaN;
    // At the top of the window, or as near as the end of the page allows.
    var landed = t && location.hash === a.hash &&
                 (Math.abs(top) < 2 || (end() && top >= 0 && top < window.innerHeight));
    if (!landed) r.missed.push(a.getAttribute("href") + " (top " + top + ")");
  }
  var input = document.querySelector(".search input");
  if (input) {
    input.value = WORD;
    input.dispatchEvent(new Event("input"));
    r.hits = Array.prototype.map.call(document.querySelectorAll(".search li a"),
                                      function (a) { return a.hash.slice(1); });
  }
  var out = document.createElement("pre");
  out.id = "layout";
  out.textContent = JSON.stringify(r);
  document.body.appendChild(out);
});
</script>
"""


def probe(page_path, out_path):
    page = open(page_path, encoding="utf-8").read()
    t = Topics()
    t.feed(page)
    seen = {}
    for tid in t.order:
        title, text = t.topics[tid]
        for w in set(re.findall(r"[a-z]{6,}", text.lower())):
            seen.setdefault(w, set()).add(tid)
    pick = None
    for w, where in seen.items():
        if len(where) != 1:
            continue
        tid = next(iter(where))
        if w in t.topics[tid][0].lower() or w in tid.lower():
            continue
        if pick is None or (len(w), w) > (len(pick[0]), pick[0]):
            pick = (w, tid)
    if pick is None:
        print("html_layout: no word of the page stands in one topic only")
        return 1
    assert page.count("</body>") == 1
    script = PROBE.replace("WORD", json.dumps(pick[0]))
    open(out_path, "w", encoding="utf-8").write(page.replace("</body>", script + "</body>"))
    print(json.dumps({"word": pick[0], "topic": pick[1]}))
    return 0


FRAME = """<!DOCTYPE html>
<html><body style="margin:0">
<iframe id="page" src="SRC" style="width:WIDTHpx;height:900px;border:0"></iframe>
<script>
window.addEventListener("load", function () {
  var d = document.getElementById("page").contentDocument;
  var p = d && d.getElementById("layout");
  var out = document.createElement("pre");
  out.id = "layout";
  out.textContent = p ? p.textContent : "";
  document.body.appendChild(out);
});
</script>
</body></html>
"""


def frame(width, page, out_path):
    open(out_path, "w", encoding="utf-8").write(
        FRAME.replace("WIDTH", str(width)).replace("SRC", html.escape(page)))
    return 0


def check(dom_path, width, word, topic):
    dom = open(dom_path, encoding="utf-8").read()
    m = re.search(r'<pre id="layout">(.*?)</pre>', dom, re.S)
    problems = []
    if not m:
        print(f"html_layout: at {width} px the probe reported nothing")
        return 1
    if not m.group(1).strip():
        print(f"html_layout: at {width} px the frame could not read the probe's findings")
        return 1
    r = json.loads(html.unescape(m.group(1)))
    if r["width"] != width:
        problems.append(f"the window is {r['width']} px wide, not {width}")
    if r["scrollWidth"] > r["width"] or r["bodyWidth"] > r["width"]:
        problems.append(f"the page scrolls sideways: {r['scrollWidth']} px of content"
                        f" in {r['width']} px")
    if width < 720 and not r["navAbove"]:
        problems.append("the contents do not stand above the text")
    if width >= 720 and not r["navBeside"]:
        problems.append("the contents do not stand beside the text")
    if r["links"] == 0:
        problems.append("there are no contents or index links")
    for miss in r["missed"]:
        problems.append(f"the link {miss} does not land on its topic")
    if r["hits"] is None:
        problems.append("there is no search box")
    elif r["hits"] != [topic]:
        problems.append(f"searching for {word!r} finds {r['hits']}, not [{topic!r}]")
    for p in problems:
        print(f"html_layout: at {width} px: {p}")
    if not problems:
        print(f"html_layout: at {width} px: {r['links']} links land on their topics, no"
              f" sideways scrolling, {word!r} finds {topic}")
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1] == "probe":
        sys.exit(probe(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "frame":
        sys.exit(frame(int(sys.argv[2]), sys.argv[3], sys.argv[4]))
    sys.exit(check(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]))
