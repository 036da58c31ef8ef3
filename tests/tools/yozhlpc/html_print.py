#!/usr/bin/env python3
"""Checks a help page as the browser printed it, against the page as written.

html_print.py PDF PAGE
  PDF   the page printed to PDF by the browser
  PAGE  the page as written

What is printed is read back with pdftotext (poppler): the words on each page
and their boxes. The checks:
- the print begins with the first topic: no contents, index or search box;
- every word of the topics is printed as often as the page holds it, so no
  box cut its text off (a printer shows only what fits a box that scrolls);
- the text uses the paper's width: on every full page it runs from near the
  left edge to near the right one, not in a column beside an empty one.

Exits 1 with one line per problem."""
import html.parser
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


class Topics(html.parser.HTMLParser):
    """The text of the topics as a reader sees it: no picture, no heading mark."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.text = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("br", "hr", "img", "meta", "input"):
            return
        self.stack.append(tag)
        if tag == "a" and "here" in (a.get("class") or "").split():
            self.skip += 1
        elif tag in ("script", "style"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag not in self.stack:
            return
        while self.stack:
            top = self.stack.pop()
            if top in ("script", "style") or (top == "a" and self.skip and tag == "a"):
                self.skip -= 1
            if top == tag:
                break

    def handle_data(self, data):
        if "main" in self.stack and not self.skip:
            self.text.append(data)


def words(text):
    return re.findall(r"[0-9A-Za-z]+", text)


def main():
    pdf, page = sys.argv[1:3]
    t = Topics()
    with open(page, encoding="utf-8") as f:
        t.feed(f.read())
    wanted = words(" ".join(t.text))
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True,
                         check=True).stdout
    # The bbox output is XHTML; the namespace is dropped for plain names.
    root = ET.fromstring(re.sub(r'\sxmlns="[^"]*"', "", out, count=1))
    pages = []
    for p in root.iter("page"):
        width = float(p.get("width"))
        boxes = [(float(w.get("xMin")), float(w.get("xMax")), w.text or "")
                 for w in p.iter("word")]
        pages.append((width, boxes))
    printed = [b[2] for _, boxes in pages for b in boxes]
    problems = []
    if not wanted:
        problems.append("the page has no topic text")
    if not printed:
        problems.append("nothing is printed")
    flat = "".join(printed)
    head = "".join(words(" ".join(printed[:5])))
    if wanted and not "".join(wanted).startswith(head):
        problems.append(f"the print begins with {' '.join(printed[:5])!r}, not with the first"
                        f" topic ({' '.join(wanted[:5])!r})")
    # Words split or joined at line ends read alike once the spaces are gone.
    flat = "".join(words(flat))
    whole = "".join(wanted)
    short = []
    for w in sorted(set(wanted)):
        if len(w) >= 4 and flat.count(w) < whole.count(w):
            short.append(w)
    if short:
        problems.append(f"{len(short)} words of the topics are not printed as often as the page"
                        f" holds them (cut off?): {short[:8]}")
    for n, (width, boxes) in enumerate(pages, 1):
        if len(boxes) < 150:
            continue  # a page that is not full may hold short lines only
        left = min(b[0] for b in boxes)
        right = max(b[1] for b in boxes)
        if left > 0.12 * width or right < 0.8 * width:
            problems.append(f"page {n}: the text runs from {left:.0f} to {right:.0f} pt of"
                            f" {width:.0f}, not over the paper's width")
    for p in problems:
        print(f"html_print: {p}")
    if not problems:
        print(f"html_print: {len(pages)} pages, {len(printed)} words, the topics whole and"
              f" at the paper's width")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
