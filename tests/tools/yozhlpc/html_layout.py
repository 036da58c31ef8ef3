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
    Writes FRAME: a page that shows OUT in a frame WIDTH px wide (and as high
    as a phone of that width is, or 900 px) and, once loaded, copies the
    findings out of it. The browser's windows are at least 500 px wide, but a
    frame's own width is what the page's layout answers to, as a phone's
    screen would be.
html_layout.py check DOM WIDTH WORD TOPIC
    Reads the findings from the browser's dump of FRAME.
html_layout.py speed PAGE OUT WORD
    Writes OUT: a copy of PAGE with a probe that, once the page has loaded,
    notes the time since the browser began to load it, searches for WORD and
    notes how long the search took and what it listed.
html_layout.py order DOM ID...
    Reads those findings: the search listed exactly the topics ID..., in
    that order.
html_layout.py speedcheck DOM MOST [CPU]
    Reads those findings: load and search together under MOST milliseconds,
    at most 50 hits listed, and the number of the rest given. When the
    machine is busy, wall time says little about the page: with CPU, the
    milliseconds of processor time the page cost the browser, that figure
    under MOST passes too, and the wall time is only reported.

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
  r.height = window.innerHeight;
  // The first words of the first topic a reader meets without scrolling.
  var first = document.querySelector(".topic p, .topic li, .topic pre, .topic blockquote");
  r.firstText = first ? first.getBoundingClientRect().top : NaN;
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
<iframe id="page" src="SRC" style="width:WIDTHpx;height:HEIGHTpx;border:0"></iframe>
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


def height_of(width):
    return 667 if width < 720 else 900


def frame(width, page, out_path):
    open(out_path, "w", encoding="utf-8").write(
        FRAME.replace("WIDTH", str(width)).replace("HEIGHT", str(height_of(width)))
        .replace("SRC", html.escape(page)))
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
    # On a phone the folded contents leave the text in the first screen.
    if width < 720 and not r["firstText"] < r["height"] - 40:
        problems.append(f"the first topic's text begins {r['firstText']} px down, below the"
                        f" first screen of {r['height']} px")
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
              f" sideways scrolling, the text begins {r['firstText']:.0f} px down,"
              f" {word!r} finds {topic}")
    return 1 if problems else 0


SPEED = """<script>
window.addEventListener("load", function () {
  var r = {load: performance.now()};
  var input = document.querySelector(".search input");
  if (input) {
    var t = performance.now();
    input.value = WORD;
    input.dispatchEvent(new Event("input"));
    r.search = performance.now() - t;
    r.order = Array.prototype.map.call(document.querySelectorAll(".search li a"),
                                       function (a) { return a.hash.slice(1); });
    r.hits = r.order.length;
    var more = document.querySelector(".search li.more");
    r.more = more ? more.textContent : "";
  }
  // The findings alone are left: the browser's dump of the whole page
  // would cost more than loading it.
  var out = document.createElement("pre");
  out.id = "speed";
  out.textContent = JSON.stringify(r);
  document.body.replaceChildren(out);
});
</script>
"""


def speed(page_path, out_path, word):
    page = open(page_path, encoding="utf-8").read()
    assert page.count("</body>") == 1
    open(out_path, "w", encoding="utf-8").write(
        page.replace("</body>", SPEED.replace("WORD", json.dumps(word)) + "</body>"))
    return 0


def speedcheck(dom_path, most, cpu=None):
    dom = open(dom_path, encoding="utf-8").read()
    m = re.search(r'<pre id="speed">(.*?)</pre>', dom, re.S)
    if not m:
        print("html_layout: the speed probe reported nothing")
        return 1
    r = json.loads(html.unescape(m.group(1)))
    problems = []
    if "search" not in r:
        problems.append("there is no search box")
    else:
        total = r["load"] + r["search"]
        if total >= most and (cpu is None or cpu >= most):
            problems.append(f"loading took {r['load']:.0f} ms and the first search"
                            f" {r['search']:.0f} ms: {total:.0f} ms, not under {most:.0f} ms"
                            + (f" (processor time {cpu:.0f} ms)" if cpu is not None else ""))
        if r["hits"] > 50:
            problems.append(f"the search lists {r['hits']} topics, more than 50")
        if not re.fullmatch(r"and \d+ more topics?; another word narrows the search\.", r["more"]):
            problems.append(f"the search does not say how many more topics it found ({r['more']!r})")
    for p in problems:
        print(f"html_layout: {p}")
    if not problems:
        print(f"html_layout: loaded in {r['load']:.0f} ms, searched in {r['search']:.0f} ms"
              + (f" (processor time {cpu:.0f} ms)" if cpu is not None else "")
              + f", {r['hits']} hits listed, {r['more']!r}")
    return 1 if problems else 0


def order(dom_path, ids):
    dom = open(dom_path, encoding="utf-8").read()
    m = re.search(r'<pre id="speed">(.*?)</pre>', dom, re.S)
    got = json.loads(html.unescape(m.group(1))).get("order") if m else None
    if got != ids:
        print(f"html_layout: the search lists {got}, not {ids}")
        return 1
    print(f"html_layout: the search ranks {' '.join(ids)}")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "order":
        sys.exit(order(sys.argv[2], sys.argv[3:]))
    if sys.argv[1] == "speed":
        sys.exit(speed(sys.argv[2], sys.argv[3], sys.argv[4]))
    if sys.argv[1] == "speedcheck":
        sys.exit(speedcheck(sys.argv[2], float(sys.argv[3]),
                            float(sys.argv[4]) if len(sys.argv) > 4 else None))
    if sys.argv[1] == "probe":
        sys.exit(probe(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "frame":
        sys.exit(frame(int(sys.argv[2]), sys.argv[3], sys.argv[4]))
    sys.exit(check(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]))
