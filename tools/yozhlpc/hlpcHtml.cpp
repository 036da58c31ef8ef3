// The help as one self-contained HTML page: a contents and index column
// beside the topics, every picture carried inside the page as a data address.
#include "hlpcOutput.h"
#include "platformOwn.h"

#include "hlpcInternal.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <strings.h>
#include <unistd.h>

const char *joinsHtml = nullptr;

namespace {

// Narrow screens (phones) show the text first: the contents and the index
// fold into one collapsed block above it, which opens without any script.
// From 720 px on they stand open in a column beside the text. Printed, the
// page is the topics alone at the paper's full width, headings kept with
// what follows them and blocks kept whole where they fit. A topic out of
// sight is laid out only when it comes near, so that a help of thousands of
// topics opens at once. Colours come from variables so that the dark scheme,
// and paper, only swap their values.
constexpr const char *sStyle =
    ":root { color-scheme: light dark; --bg: #fff; --fg: #1b1b1b; --side: #f0f0f0;\n"
    "        --line: #ccc; --link: #0058b8; --soft: #767676; --code: #f6f6f6;\n"
    "        --note: #fffde7; --mark: #c99700; }\n"
    "@media (prefers-color-scheme: dark) {\n"
    "  :root { --bg: #17191d; --fg: #e3e3e3; --side: #202329; --line: #3b4049;\n"
    "          --link: #80bcff; --soft: #9aa0a8; --code: #1f2227; --note: #2a2714;\n"
    "          --mark: #d9a800; }\n"
    "}\n"
    "*, *::before, *::after { box-sizing: border-box; }\n"
    "html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }\n"
    "body { font-family: sans-serif; line-height: 1.5; margin: 0; padding: 0;\n"
    "       background: var(--bg); color: var(--fg); }\n"
    "a { color: var(--link); }\n"
    "nav { background: var(--side); padding: 4px 16px; border-bottom: 1px solid var(--line); }\n"
    "nav summary { cursor: pointer; padding: 6px 0; font-weight: bold; }\n"
    "nav h3 { margin: 8px 0 4px; }\n"
    "nav ul { list-style: none; padding-left: 16px; margin: 4px 0; }\n"
    "nav > details > ul, .search ul { padding-left: 0; }\n"
    "nav a { text-decoration: none; }\n"
    "nav a:hover { text-decoration: underline; }\n"
    "main { padding: 16px; max-width: 860px; min-width: 0; }\n"
    "p, li, blockquote, h1, h2, h3, nav a { overflow-wrap: anywhere; }\n"
    "h1 { border-bottom: 2px solid var(--fg); padding-bottom: 4px; }\n"
    "h2 { border-bottom: 1px solid var(--soft); padding-bottom: 2px; margin-top: 32px; }\n"
    "h3 { margin-top: 24px; }\n"
    ".here { margin-left: 0.4em; color: var(--soft); text-decoration: none;\n"
    "        font-weight: normal; }\n"
    ".here:hover, .here:focus { color: var(--link); }\n"
    "pre { background: var(--code); border: 1px solid var(--line); padding: 8px;\n"
    "      overflow-x: auto; font-size: 14px; max-width: 100%; }\n"
    ".table { overflow-x: auto; margin: 12px 0; }\n"
    "table { border-collapse: collapse; }\n"
    "td { border: 1px solid var(--line); padding: 4px 10px; vertical-align: top; }\n"
    "blockquote { background: var(--note); border-left: 4px solid var(--mark);\n"
    "             padding: 8px 12px; margin: 12px 0; }\n"
    "hr { border: none; border-top: 1px solid var(--line); margin: 24px 0; }\n"
    "img { max-width: 100%; height: auto; }\n"
    ".topic { margin-bottom: 48px; }\n"
    ".search input { width: 100%; font: inherit; padding: 4px 6px; margin: 6px 0 2px; }\n"
    ".search ul { list-style: none; margin: 0 0 8px; }\n"
    ".search .more { color: var(--soft); }\n"
    "@media screen and (min-width: 720px) {\n"
    "  body { display: flex; }\n"
    "  nav { width: 270px; flex: none; height: 100vh; overflow-y: auto; position: sticky;\n"
    "        top: 0; border-bottom: none; border-right: 1px solid var(--line); padding: 16px; }\n"
    "  nav summary { display: none; }\n"
    "  nav details::details-content { display: block; content-visibility: visible; }\n"
    "  main { flex: 1; padding: 24px 32px; }\n"
    "}\n"
    "@media screen {\n"
    "  .topic { content-visibility: auto; contain-intrinsic-size: auto 600px; }\n"
    "}\n"
    "@media print {\n"
    "  :root { color-scheme: light; --bg: #fff; --fg: #000; --line: #999; --link: #000;\n"
    "          --soft: #555; --code: #f6f6f6; --note: #fff; --mark: #555; }\n"
    "  nav, .here { display: none; }\n"
    "  body { display: block; }\n"
    "  main { max-width: none; padding: 0; }\n"
    "  a { text-decoration: none; }\n"
    "  h1, h2, h3 { break-after: avoid; page-break-after: avoid; }\n"
    "  pre { white-space: pre-wrap; overflow: visible; }\n"
    "  .table { overflow: visible; }\n"
    "  pre, table, blockquote, img, li { break-inside: avoid; page-break-inside: avoid; }\n"
    "  .topic { margin-bottom: 24px; }\n"
    "}\n";

// The search box: made by the script, so a browser without JavaScript shows
// no box that cannot work. Every word typed must stand in a topic's title or
// text; topics rank by where each word stands (a whole word of the title, a
// part of it, a whole word of the text, a part of it), then in their order,
// and the first 50 are listed with the number of the rest. The texts are
// gathered at the first search, so a large page loads no slower for it. On
// a wide screen a browser that cannot open the folded contents by style
// opens them here.
constexpr const char *sScript =
    "(function () {\n"
    "  var nav = document.querySelector('nav');\n"
    "  var topics = document.querySelectorAll('.topic');\n"
    "  if (!nav) return;\n"
    "  var fold = nav.querySelector('details');\n"
    "  var wide = window.matchMedia('screen and (min-width: 720px)');\n"
    "  function unfold() { if (fold && wide.matches) fold.open = true; }\n"
    "  unfold();\n"
    "  if (wide.addEventListener) wide.addEventListener('change', unfold);\n"
    "  if (!topics.length) return;\n"
    "  var box = document.createElement('div');\n"
    "  box.className = 'search';\n"
    "  box.setAttribute('role', 'search');\n"
    "  var input = document.createElement('input');\n"
    "  input.type = 'search';\n"
    "  input.placeholder = 'Search';\n"
    "  input.setAttribute('aria-label', 'Search the help');\n"
    "  var hits = document.createElement('ul');\n"
    "  hits.setAttribute('aria-live', 'polite');\n"
    "  box.appendChild(input);\n"
    "  box.appendChild(hits);\n"
    "  nav.insertBefore(box, nav.firstChild);\n"
    "  var titles = null, texts = null;\n"
    "  function title(t) { return t.getAttribute('data-title') || t.id; }\n"
    "  function gather() {\n"
    "    titles = []; texts = [];\n"
    "    for (var i = 0; i < topics.length; i++) {\n"
    "      titles.push(title(topics[i]).toLowerCase());\n"
    "      texts.push(topics[i].textContent.toLowerCase());\n"
    "    }\n"
    "  }\n"
    "  var letter = /[0-9a-z\\u00c0-\\uffff]/;\n"
    "  // 0 absent, 1 part of a word, 2 a whole word.\n"
    "  function where(text, w) {\n"
    "    var at = text.indexOf(w), found = 0;\n"
    "    while (at >= 0) {\n"
    "      found = 1;\n"
    "      var end = at + w.length;\n"
    "      if ((at === 0 || !letter.test(text.charAt(at - 1))) &&\n"
    "          (end >= text.length || !letter.test(text.charAt(end)))) return 2;\n"
    "      at = text.indexOf(w, at + 1);\n"
    "    }\n"
    "    return found;\n"
    "  }\n"
    "  var most = 50;\n"
    "  input.addEventListener('input', function () {\n"
    "    var words = input.value.toLowerCase().split(/\\s+/).filter(Boolean);\n"
    "    hits.textContent = '';\n"
    "    if (!words.length) return;\n"
    "    if (!texts) gather();\n"
    "    var found = [];\n"
    "    for (var i = 0; i < topics.length; i++) {\n"
    "      var rank = 0;\n"
    "      for (var k = 0; k < words.length && rank >= 0; k++) {\n"
    "        var t = where(titles[i], words[k]);\n"
    "        var x = t ? 0 : where(texts[i], words[k]);\n"
    "        rank = t === 2 ? rank : t ? rank + 1 : x === 2 ? rank + 2 : x ? rank + 3 : -1;\n"
    "      }\n"
    "      if (rank >= 0) found.push([rank, i]);\n"
    "    }\n"
    "    found.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1]; });\n"
    "    for (var n = 0; n < found.length && n < most; n++) {\n"
    "      var topic = topics[found[n][1]];\n"
    "      var li = document.createElement('li'), a = document.createElement('a');\n"
    "      a.href = '#' + topic.id;\n"
    "      a.textContent = title(topic);\n"
    "      li.appendChild(a);\n"
    "      hits.appendChild(li);\n"
    "    }\n"
    "    var rest = found.length - most;\n"
    "    if (!found.length || rest > 0) {\n"
    "      var note = document.createElement('li');\n"
    "      note.className = 'more';\n"
    "      note.textContent = found.length ? 'and ' + rest + ' more topic' +\n"
    "          (rest > 1 ? 's' : '') + '; another word narrows the search.' :\n"
    "          'No topic has ' + input.value.trim() + '.';\n"
    "      hits.appendChild(note);\n"
    "    }\n"
    "  });\n"
    "})();\n";

constexpr char sBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoded pictures are kept for their next use up to this many bytes in all;
// past it a picture is read again wherever it is shown.
constexpr size_t sImageCacheLimit = 64u << 20;

// The page is gathered in a buffer and handed to the stream in large pieces;
// the first failure is kept with its errno.
class Page {
public:
  explicit Page(FILE *f) : mFile(f) { mBuf.reserve(kChunk + 4096); }

  void put(std::string_view s) {
    mBuf.append(s);
    if (mBuf.size() >= kChunk)
      flush();
  }
  void put(char c) {
    mBuf.push_back(c);
    if (mBuf.size() >= kChunk)
      flush();
  }
  void escaped(std::string_view s);
  void base64(const unsigned char *data, size_t len);

  bool flush() {
    if (!mBuf.empty() && mError == 0 &&
        std::fwrite(mBuf.data(), 1, mBuf.size(), mFile) != mBuf.size())
      mError = errno ? errno : EIO;
    mBuf.clear();
    return mError == 0;
  }
  int error() const { return mError; }

private:
  static constexpr size_t kChunk = 1u << 20;
  FILE *mFile;
  std::string mBuf;
  int mError = 0;
};

// True if any of the eight bytes of w is one that HTML text must escape
// (& < > "): a word at a time, since most text has none of them.
constexpr uint64_t sOnes = 0x0101010101010101ull;
constexpr bool hasSpecial(uint64_t w) {
  auto zeroByte = [](uint64_t v) { return (v - sOnes) & ~v & (sOnes << 7); };
  return (zeroByte(w ^ (sOnes * '&')) | zeroByte(w ^ (sOnes * '<')) | zeroByte(w ^ (sOnes * '>')) |
          zeroByte(w ^ (sOnes * '"'))) != 0;
}

void Page::escaped(std::string_view s) {
  const char *p = s.data();
  size_t n = s.size(), run = 0, i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!hasSpecial(w)) {
        i += 8;
        continue;
      }
    }
    const char *rep;
    switch (p[i]) {
    case '&':
      rep = "&amp;";
      break;
    case '<':
      rep = "&lt;";
      break;
    case '>':
      rep = "&gt;";
      break;
    case '"':
      rep = "&quot;";
      break;
    default:
      ++i;
      continue;
    }
    mBuf.append(p + run, i - run);
    mBuf.append(rep);
    run = ++i;
  }
  mBuf.append(p + run, n - run);
  if (mBuf.size() >= kChunk)
    flush();
}

// RFC 4648 Base64, standard alphabet, with padding and without line breaks.
void appendBase64(std::string &dst, const unsigned char *data, size_t len) {
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    const char quad[4] = {sBase64[v >> 18], sBase64[(v >> 12) & 63], sBase64[(v >> 6) & 63],
                          sBase64[v & 63]};
    dst.append(quad, 4);
  }
  if (i < len) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < len)
      v |= uint32_t(data[i + 1]) << 8;
    const char quad[4] = {sBase64[v >> 18], sBase64[(v >> 12) & 63],
                          i + 1 < len ? sBase64[(v >> 6) & 63] : '=', '='};
    dst.append(quad, 4);
  }
}

void Page::base64(const unsigned char *data, size_t len) {
  constexpr size_t slice = 3 * 16384; // a multiple of 3: no padding inside
  for (size_t done = 0; done < len; done += slice) {
    appendBase64(mBuf, data + done, std::min(slice, len - done));
    if (mBuf.size() >= kChunk)
      flush();
  }
}

void htmlEscapeWrite(Page &out, std::string_view text) {
  out.escaped(text);
}

bool validTopic(const HelpRecords &recs, int32_t topic) {
  return topic >= 0 && static_cast<size_t>(topic) < recs.topics.size();
}

// Writes contents entry i with every deeper entry that follows it nested
// inside; returns the index of the first later entry that is not deeper.
size_t htmlWriteTocEntry(Page &out, const HelpRecords &recs, size_t i) {
  const std::vector<TocEntry> &toc = recs.tocEntries;
  const TocEntry &e = toc[i];
  if (validTopic(recs, e.topic)) {
    out.put("<li><a href=\"#");
    htmlEscapeWrite(out, recs.topics[static_cast<size_t>(e.topic)].id);
    out.put("\">");
    htmlEscapeWrite(out, e.title);
    out.put("</a>");
  } else {
    out.put("<li><strong>");
    htmlEscapeWrite(out, e.title);
    out.put("</strong>");
  }
  size_t next = i + 1;
  if (next < toc.size() && toc[next].depth > e.depth) {
    out.put("\n<ul>\n");
    while (next < toc.size() && toc[next].depth > e.depth)
      next = htmlWriteTocEntry(out, recs, next);
    out.put("</ul>\n");
  }
  out.put("</li>\n");
  return next;
}

const char *mediaType(const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (dot) {
    if (strcasecmp(dot, ".png") == 0)
      return "image/png";
    if (strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0)
      return "image/jpeg";
    if (strcasecmp(dot, ".gif") == 0)
      return "image/gif";
  }
  return "image/bmp";
}

// Image names compare as paths do (case and separator kind ignored, one
// trailing separator ignored); this key is equal exactly for such names, so
// a picture shown in many topics is found without a search each time.
std::string imageKey(std::string_view name) {
  std::string key(name);
  for (char &c : key)
    c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!key.empty() && key.back() == '/')
    key.pop_back();
  return key;
}

class Images {
public:
  explicit Images(const HelpRecords &recs) : mRecs(recs), mCache(recs.imageRefs.size()) {
    for (size_t i = 0; i < recs.imageRefs.size(); ++i)
      mByKey.emplace(imageKey(recs.imageRefs[i].name), i);
  }

  void write(Page &out, const HelpBlock &b);

private:
  struct Cached {
    bool unreadable = false;
    bool kept = false; // base64 holds the encoded picture
    std::string base64;
  };
  const HelpRecords &mRecs;
  std::unordered_map<std::string, size_t> mByKey;
  std::vector<Cached> mCache;
  size_t mCachedBytes = 0;
};

void Images::write(Page &out, const HelpBlock &b) {
  const std::string &name = b.text;
  auto found = mByKey.find(imageKey(name));
  if (found == mByKey.end() ||
      !platformPathSame(mRecs.imageRefs[found->second].name, name.c_str())) {
    out.put("<p><em>[Image: ");
    htmlEscapeWrite(out, name);
    out.put(" not found]</em></p>\n");
    return;
  }
  const ImageRef &ref = mRecs.imageRefs[found->second];
  Cached &c = mCache[found->second];
  if (c.unreadable) {
    out.put("<p><em>[Image: ");
    htmlEscapeWrite(out, name);
    out.put(" could not be read]</em></p>\n");
    return;
  }
  UniqueMalloc<char> bytes;
  uint32_t size = 0;
  if (!c.kept) {
    errno = 0;
    bytes.reset(platformReadFile(ref.path, &size));
    if (!bytes) {
      // Out of memory ends the compile like any other failed allocation,
      // rather than leaving a page that silently lacks the picture.
      if (errno == ENOMEM)
        fatalOom();
      c.unreadable = true;
      write(out, b);
      return;
    }
  }
  out.put(b.flag == 1   ? "<p style=\"text-align:center\">"
          : b.flag == 2 ? "<p style=\"text-align:right\">"
                        : "<p>");
  out.put("<img src=\"data:");
  out.put(mediaType(name.c_str()));
  out.put(";base64,");
  if (c.kept) {
    out.put(c.base64);
  } else {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.get());
    size_t encoded = (size_t(size) + 2) / 3 * 4;
    if (mCachedBytes + encoded <= sImageCacheLimit) {
      // Encode once into the cache and copy from there from now on.
      c.base64.reserve(encoded);
      appendBase64(c.base64, data, size);
      c.kept = true;
      mCachedBytes += encoded;
      out.put(c.base64);
    } else {
      out.base64(data, size);
    }
  }
  out.put("\" alt=\"");
  htmlEscapeWrite(out, name);
  out.put("\"></p>\n");
}

// What the topics' blocks need to know of the page as a whole: which ids are
// this help's own, where links into a joined help go, and the ids already
// given to headings.
struct Body {
  Page &out;
  Images &images;
  std::unordered_set<std::string_view> topicIds;
  std::unordered_set<std::string> anchors;
  std::string joinedPage; // escaped for an address, "" when none was named
};

// The address of a page as the user named it, with the characters that an
// address cannot hold as they stand written as %XX; '\' becomes '/'.
std::string addressOf(const char *page) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(page); *p; ++p) {
    unsigned char c = *p;
    if (c == '\\') {
      out += '/';
    } else if (c <= ' ' || c == 0x7f || c == '"' || c == '#' || c == '%' || c == '<' || c == '>' ||
               c == '?' || c == '`' || c == '{' || c == '}' || c == '|' || c == '^') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A heading's id: the topic's id, a dash and the heading's words in lower
// case joined by dashes; made unique against every topic id and every
// heading id given before it.
std::string headingId(Body &body, const char *topicId, std::string_view text) {
  std::string slug;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c >= 0x80) {
      slug += static_cast<char>(std::tolower(c));
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-')
    slug.pop_back();
  std::string base = std::string(topicId) + "-" + (slug.empty() ? "part" : slug);
  std::string id = base;
  for (int n = 2; body.topicIds.count(id) || body.anchors.count(id); ++n)
    id = base + "-" + std::to_string(n);
  body.anchors.insert(id);
  return id;
}

} // namespace

// Columns are runs of two or more spaces that stand at the same place in
// every line (tabs counted to the next multiple of eight, characters rather
// than bytes).
std::vector<std::vector<std::string>> hlpcTableCells(std::string_view text) {
  // Each line as its characters (UTF-8 sequences kept whole), tabs expanded.
  std::vector<std::vector<std::string_view>> lines;
  static constexpr std::string_view sSpace = " ";
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(at, end - at);
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < line.size();) {
      size_t n = 1;
      while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80)
        ++n;
      if (line[i] == '\t') {
        do
          chars.push_back(sSpace);
        while (chars.size() % 8 != 0);
      } else {
        chars.push_back(line.substr(i, n));
      }
      i += n;
    }
    while (!chars.empty() && chars.back() == sSpace)
      chars.pop_back();
    if (!chars.empty())
      lines.push_back(std::move(chars));
    at = end + 1;
  }
  size_t width = 0;
  for (const auto &l : lines)
    width = std::max(width, l.size());
  std::vector<bool> blank(width, true);
  for (const auto &l : lines)
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i] != sSpace)
        blank[i] = false;
  // Column starts: after each run of two or more blank places that has text
  // on both sides.
  std::vector<size_t> starts{0};
  size_t firstText = 0;
  while (firstText < width && blank[firstText])
    ++firstText;
  for (size_t i = firstText; i < width;) {
    if (!blank[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < width && blank[j])
      ++j;
    if (j - i >= 2 && j < width)
      starts.push_back(j);
    i = j;
  }
  std::vector<std::vector<std::string>> rows;
  if (starts.size() < 2)
    return rows;
  for (const auto &l : lines) {
    std::vector<std::string> row;
    for (size_t c = 0; c < starts.size(); ++c) {
      size_t from = std::min(starts[c], l.size());
      size_t to = c + 1 < starts.size() ? std::min(starts[c + 1], l.size()) : l.size();
      std::string cell;
      for (size_t i = from; i < to; ++i)
        cell += l[i];
      size_t a = cell.find_first_not_of(' ');
      size_t b = cell.find_last_not_of(' ');
      row.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

void writeTable(Page &out, std::string_view text) {
  std::vector<std::vector<std::string>> rows = hlpcTableCells(text);
  if (rows.empty()) {
    out.put("<pre>");
    htmlEscapeWrite(out, text);
    out.put("</pre>\n");
    return;
  }
  out.put("<div class=\"table\"><table>\n");
  for (const auto &row : rows) {
    out.put("<tr>");
    for (const std::string &cell : row) {
      out.put("<td>");
      htmlEscapeWrite(out, cell);
      out.put("</td>");
    }
    out.put("</tr>\n");
  }
  out.put("</table></div>\n");
}

void writeBlock(Body &body, const HelpTopic &t, const HelpBlock &b) {
  Page &out = body.out;
  std::string_view text(b.text.data(), b.text.size());
  switch (b.type) {
  case HLPC_BLOCK_PARAGRAPH:
    out.put("<p>");
    htmlEscapeWrite(out, text);
    out.put("</p>\n");
    break;
  case HLPC_BLOCK_H1:
  case HLPC_BLOCK_H2:
  case HLPC_BLOCK_H3: {
    char level = static_cast<char>('1' + (b.type - HLPC_BLOCK_H1));
    std::string id = headingId(body, t.id, text);
    out.put("<h");
    out.put(level);
    out.put(" id=\"");
    htmlEscapeWrite(out, id);
    out.put("\">");
    htmlEscapeWrite(out, text);
    out.put("<a class=\"here\" href=\"#");
    htmlEscapeWrite(out, id);
    out.put("\" title=\"Link to this heading\">#</a></h");
    out.put(level);
    out.put(">\n");
    break;
  }
  case HLPC_BLOCK_IMAGE:
    body.images.write(out, b);
    break;
  case HLPC_BLOCK_LINK: {
    size_t nul = text.find('\0');
    std::string_view id = text.substr(0, nul);
    std::string_view label =
        nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    out.put("<p><a href=\"");
    // A topic of the joined help lives on that help's page, when the user
    // named it.
    if (!body.joinedPage.empty() && !body.topicIds.count(id))
      htmlEscapeWrite(out, body.joinedPage);
    out.put('#');
    htmlEscapeWrite(out, id);
    out.put("\">");
    htmlEscapeWrite(out, label);
    out.put("</a></p>\n");
    break;
  }
  case HLPC_BLOCK_LIST_ITEM:
    out.put("<li>");
    htmlEscapeWrite(out, text);
    out.put("</li>\n");
    break;
  case HLPC_BLOCK_TABLE:
    writeTable(out, text);
    break;
  case HLPC_BLOCK_RULE:
    out.put("<hr>\n");
    break;
  case HLPC_BLOCK_NOTE:
    out.put(b.flag == 1   ? "<blockquote><strong>Tip:</strong> "
            : b.flag == 2 ? "<blockquote><strong>Warning:</strong> "
                          : "<blockquote><strong>Note:</strong> ");
    htmlEscapeWrite(out, text);
    out.put("</blockquote>\n");
    break;
  case HLPC_BLOCK_CODE:
    out.put("<pre><code>");
    htmlEscapeWrite(out, text);
    out.put("</code></pre>\n");
    break;
  default:
    break;
  }
}

void writePage(Page &out, const HelpRecords &recs) {
  const char *title = "YOZ Help";
  for (const HelpTopic &t : recs.topics) {
    if (t.isDefault && t.title[0]) {
      title = t.title;
      break;
    }
  }
  out.put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta name=\"color-scheme\" content=\"light dark\">\n<title>");
  htmlEscapeWrite(out, title);
  out.put("</title>\n<style>\n");
  out.put(sStyle);
  out.put("</style>\n</head>\n<body>\n");

  out.put(recs.indexEntries.empty() ? "<nav>\n<details>\n<summary>Contents</summary>\n"
                                    : "<nav>\n<details>\n<summary>Contents and index</summary>\n");
  out.put("<h3>Contents</h3>\n<ul>\n");
  const std::vector<TocEntry> &toc = recs.tocEntries;
  // Each call returns the first later entry no deeper than the one it
  // wrote: the next top-level item.
  for (size_t i = 0; i < toc.size();)
    i = htmlWriteTocEntry(out, recs, i);
  out.put("</ul>\n");
  if (!recs.indexEntries.empty()) {
    out.put("<h3>Index</h3>\n<ul>\n");
    for (const IndexEntry &e : recs.indexEntries) {
      if (!validTopic(recs, e.topic))
        continue;
      out.put("<li><a href=\"#");
      htmlEscapeWrite(out, recs.topics[static_cast<size_t>(e.topic)].id);
      out.put("\">");
      htmlEscapeWrite(out, e.keyword);
      out.put("</a></li>\n");
    }
    out.put("</ul>\n");
  }
  out.put("</details>\n</nav>\n<main>\n");

  Images images(recs);
  Body body{out, images, {}, {}, joinsHtml ? addressOf(joinsHtml) : std::string()};
  for (const HelpTopic &t : recs.topics)
    body.topicIds.insert(t.id);
  for (const HelpTopic &t : recs.topics) {
    out.put("<div class=\"topic\" id=\"");
    htmlEscapeWrite(out, t.id);
    if (t.title[0]) {
      out.put("\" data-title=\"");
      htmlEscapeWrite(out, t.title);
    }
    out.put("\">\n");
    // A topic that gives no heading of its own is headed by its title, so
    // that on the page (and on paper) it does not run on from the one before.
    bool headed = std::any_of(t.blocks.begin(), t.blocks.end(),
                              [](const HelpBlock &b) { return b.type == HLPC_BLOCK_H1; });
    if (!headed && t.title[0]) {
      out.put("<h1 class=\"title\">");
      htmlEscapeWrite(out, t.title);
      out.put("<a class=\"here\" href=\"#");
      htmlEscapeWrite(out, t.id);
      out.put("\" title=\"Link to this topic\">#</a></h1>\n");
    }
    bool inList = false;
    for (const HelpBlock &b : t.blocks) {
      bool item = b.type == HLPC_BLOCK_LIST_ITEM;
      if (item && !inList)
        out.put("<ul>\n");
      else if (!item && inList)
        out.put("</ul>\n");
      inList = item;
      writeBlock(body, t, b);
    }
    if (inList)
      out.put("</ul>\n");
    out.put("</div>\n");
  }
  out.put("</main>\n<script>\n");
  out.put(sScript);
  out.put("</script>\n</body>\n</html>\n");
}

} // namespace

int hlpcWriteHtml(const HelpRecords &recs, const char *htmlPath, char *scratchPath,
                  size_t scratchSize) {
  if (!platformScratchFile(scratchPath, scratchSize, htmlPath, ".$$H")) {
    int e = errno;
    if (scratchSize > 0)
      scratchPath[0] = '\0';
    diag("error: cannot make a temp file for '%s': %s\n", htmlPath, std::strerror(e));
    return 1;
  }
  auto discard = [&]() {
    std::remove(scratchPath);
    scratchPath[0] = '\0';
    return 1;
  };
  UniqueFile file(std::fopen(scratchPath, "w"));
  if (!file) {
    diag("error: cannot open %s for writing\n", scratchPath);
    return discard();
  }
  Page out(file.get());
  writePage(out, recs);
  int err = out.flush() ? 0 : out.error();
  // The page goes to the disk before it can replace an older one, so that a
  // crash after the rename cannot leave an empty page in its place.
  if (err == 0 &&
      (std::fflush(file.get()) != 0 || std::ferror(file.get()) || fsync(fileno(file.get())) != 0))
    err = errno ? errno : EIO;
  if (std::fclose(file.release()) != 0 && err == 0)
    err = errno ? errno : EIO;
  if (err != 0) {
    diag("error: cannot write %s: %s\n", scratchPath, std::strerror(err));
    return discard();
  }
  return 0;
}
