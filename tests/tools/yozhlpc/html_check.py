#!/usr/bin/env python3
"""Checks a help page as a browser parsed it, independently of the compiler.

html_check.py DOM PAGE IDS PICTURES TITLE [PROBE]
  DOM       the page's DOM as the browser dumped it (--dump-dom)
  PAGE      the page as written
  IDS       the topic id list written by the same compile
  PICTURES  the folder of the help's pictures
  TITLE     the page title expected
  PROBE     optional: the DOM dump of a copy of the page with a probe script
            that listed each picture as the browser decoded it

Exits 1 with one line per problem."""
import base64
import html.parser
import os
import struct
import sys

problems = []


def problem(text):
    problems.append(text)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.title = ""
        self.in_title = False
        self.nav_heading = None  # "Contents" or "Index" while in the nav
        self.heading_text = None
        self.nav_links = {"Contents": [], "Index": []}
        self.nav_headings = []  # section headings of the contents
        self.topics = []
        self.topic_links = []
        self.images = []
        self.max_nav_depth = 0
        self.ul_depth = 0
        self.probe = None
        self.in_probe = False
        self.headings = []  # (id, the href of the link inside it, the topic)
        self.heading_open = None
        self.lang = None
        self.viewport = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.stack.append(tag)
        in_nav = "nav" in self.stack
        if tag == "html":
            self.lang = a.get("lang")
        elif tag == "meta" and a.get("name") == "viewport":
            self.viewport = a.get("content")
        elif tag in ("h1", "h2", "h3") and not in_nav:
            self.heading_open = [a.get("id"), None, self.topics[-1] if self.topics else None,
                                 a.get("class")]
            self.headings.append(self.heading_open)
        if tag == "a" and self.heading_open is not None:
            self.heading_open[1] = a.get("href")
        if tag == "title":
            self.in_title = True
        elif tag == "h3" and in_nav:
            self.heading_text = ""
        elif tag == "ul" and in_nav:
            self.ul_depth += 1
            self.max_nav_depth = max(self.max_nav_depth, self.ul_depth)
        elif tag == "a" and in_nav:
            self.nav_links[self.nav_heading].append(a.get("href", ""))
        elif tag == "a":
            self.topic_links.append(a.get("href", ""))
        elif tag == "div" and a.get("class") == "topic":
            self.topics.append(a.get("id"))
        elif tag == "img":
            self.images.append((a.get("alt", ""), a.get("src", "")))
        elif tag == "pre" and a.get("id") == "decoded":
            self.in_probe = True
            self.probe = ""
        elif tag == "strong" and in_nav and self.nav_heading == "Contents":
            self.nav_headings.append("")

    def handle_endtag(self, tag):
        while self.stack and self.stack.pop() != tag:
            pass
        if tag in ("h1", "h2", "h3"):
            self.heading_open = None
        if tag == "title":
            self.in_title = False
        elif tag == "h3" and self.heading_text is not None:
            self.nav_heading = self.heading_text
            self.heading_text = None
        elif tag == "ul" and self.ul_depth:
            self.ul_depth -= 1
        elif tag == "pre":
            self.in_probe = False

    def handle_data(self, data):
        if self.in_title:
            self.title += data
        if self.heading_text is not None:
            self.heading_text += data
        if self.in_probe:
            self.probe += data


def parse(path):
    p = Page()
    with open(path, encoding="utf-8") as f:
        p.feed(f.read())
    p.close()
    return p


def picture_size(data):
    """(kind, width, height) read from the picture's own header."""
    if data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR":
        w, h = struct.unpack(">II", data[16:24])
        return "image/png", w, h
    if data[:2] == b"BM" and len(data) >= 26:
        w, h = struct.unpack("<ii", data[18:26])
        return "image/bmp", w, abs(h)
    if data[:6] in (b"GIF87a", b"GIF89a"):
        w, h = struct.unpack("<HH", data[6:10])
        return "image/gif", w, h
    if data[:2] == b"\xff\xd8":
        return "image/jpeg", None, None
    return None, None, None


def main():
    dom_path, page_path, ids_path, pictures, title = sys.argv[1:6]
    probe_path = sys.argv[6] if len(sys.argv) > 6 else None
    dom = parse(dom_path)
    written = parse(page_path)
    with open(ids_path) as f:
        ids = f.read().splitlines()

    if dom.title != title:
        problem(f"the browser shows the title {dom.title!r}, not {title!r}")
    if not ids:
        problem("the id list is empty")
    if dom.topics != ids:
        problem(f"the browser found the topics {dom.topics[:5]}..., the id list has {ids[:5]}...")
    if written.topics != dom.topics:
        problem("the browser's DOM does not hold every topic of the page as written")
    if len(set(ids)) != len(ids):
        problem("a topic id is given twice")
    known = set(ids)
    if dom.lang != "en":
        problem(f"the page's language is {dom.lang!r}")
    if not dom.viewport or "width=device-width" not in dom.viewport:
        problem(f"the page has no viewport for small screens ({dom.viewport!r})")
    if not dom.headings:
        problem("the topics have no headings")
    anchors = set()
    for hid, href, topic, cls in dom.headings:
        # A topic without a heading of its own is headed by its title, which
        # links to the topic.
        if cls == "title" and hid is None:
            if href != "#" + str(topic):
                problem(f"the title heading of {topic!r} links to {href!r}")
            continue
        if not hid or href != "#" + hid:
            problem(f"the heading {hid!r} has no link to itself ({href!r})")
        if hid in known or hid in anchors:
            problem(f"the heading id {hid!r} is taken twice")
        anchors.add(hid)

    contents, index = dom.nav_links["Contents"], dom.nav_links["Index"]
    if not contents:
        problem("the contents have no links")
    if not index:
        problem("the index has no links")
    if dom.max_nav_depth < 3:
        problem(f"the contents are not nested (depth {dom.max_nav_depth})")
    if not dom.nav_headings:
        problem("the contents have no section headings")
    for kind, hrefs, targets in (("contents", contents, known), ("index", index, known),
                                 ("topic", dom.topic_links, known | anchors)):
        for href in hrefs:
            if not href.startswith("#") or href[1:] not in targets:
                problem(f"{kind} link {href!r} points at no topic")
    linked = {h[1:] for h in contents}
    for topic in ids:
        if topic not in linked:
            problem(f"the topic {topic} is not in the contents")

    if not dom.images:
        problem("the page shows no pictures")
    decoded = {}
    for alt, src in dom.images:
        head, sep, data = src.partition(";base64,")
        if not head.startswith("data:") or not sep:
            problem(f"the picture {alt} is not a Base64 data address")
            continue
        try:
            raw = base64.b64decode(data, validate=True)
        except ValueError as e:
            problem(f"the picture {alt} is not valid Base64: {e}")
            continue
        kind, w, h = picture_size(raw)
        if kind != head[5:]:
            problem(f"the picture {alt} is {kind} but is given as {head[5:]}")
        with open(os.path.join(pictures, alt), "rb") as f:
            if f.read() != raw:
                problem(f"the picture {alt} in the page differs from its file")
        decoded.setdefault(alt, (w, h))

    if probe_path:
        probe = parse(probe_path).probe
        if probe is None:
            problem("the probe page reported nothing")
        else:
            lines = [l.split() for l in probe.splitlines() if l.strip()]
            if len(lines) != len(dom.images):
                problem(f"the browser listed {len(lines)} pictures, the page has {len(dom.images)}")
            for alt, complete, w, h in lines:
                want = decoded.get(alt)
                if complete != "true" or not want or (int(w), int(h)) != want:
                    problem(f"the browser decoded {alt} as {w}x{h} (complete: {complete}),"
                            f" its header says {want}")

    for p in problems:
        print("html_check:", p)
    if not problems:
        print(f"html_check: {len(ids)} topics, {len(contents)} contents and {len(index)} index"
              f" links, {len(dom.images)} pictures: all good")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
