// The help as one self-contained HTML page: a contents and index column
// beside the topics, every picture carried inside the page as a data address.
#include "hlpcOutput.h"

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
#include <vector>

#include <strings.h>
#include <unistd.h>

namespace {

constexpr const char *sStyle =
    "body { font-family: sans-serif; margin: 0; padding: 0; display: flex; }\n"
    "nav { width: 250px; min-width: 250px; background: #f0f0f0; padding: 16px;\n"
    "      border-right: 1px solid #ccc; height: 100vh; overflow-y: auto;\n"
    "      position: sticky; top: 0; box-sizing: border-box; }\n"
    "nav ul { list-style: none; padding-left: 16px; margin: 4px 0; }\n"
    "nav > ul { padding-left: 0; }\n"
    "nav a { text-decoration: none; color: #0066cc; }\n"
    "nav a:hover { text-decoration: underline; }\n"
    "main { flex: 1; padding: 24px 32px; max-width: 800px; }\n"
    "h1 { border-bottom: 2px solid #333; padding-bottom: 4px; }\n"
    "h2 { border-bottom: 1px solid #999; padding-bottom: 2px; margin-top: 32px; }\n"
    "h3 { margin-top: 24px; }\n"
    "pre { background: #f8f8f8; border: 1px solid #ddd; padding: 8px;\n"
    "      overflow-x: auto; font-size: 14px; }\n"
    "blockquote { background: #fffde7; border-left: 4px solid #ffc107;\n"
    "             padding: 8px 12px; margin: 12px 0; }\n"
    "hr { border: none; border-top: 1px solid #ccc; margin: 24px 0; }\n"
    "img { max-width: 100%; }\n"
    ".topic { margin-bottom: 48px; }\n";

constexpr char sBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoded pictures are kept for their next use up to this many bytes in all;
// past it a picture is read again wherever it is shown.
constexpr size_t sImageCacheLimit = 64u << 20;

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};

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
  std::unique_ptr<char, decltype(&std::free)> bytes(nullptr, &std::free);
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

void writeBlock(Page &out, Images &images, const HelpBlock &b) {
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
    out.put("<h");
    out.put(level);
    out.put('>');
    htmlEscapeWrite(out, text);
    out.put("</h");
    out.put(level);
    out.put(">\n");
    break;
  }
  case HLPC_BLOCK_IMAGE:
    images.write(out, b);
    break;
  case HLPC_BLOCK_LINK: {
    size_t nul = text.find('\0');
    std::string_view id = text.substr(0, nul);
    std::string_view label =
        nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    out.put("<p><a href=\"#");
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
    out.put("<pre>");
    htmlEscapeWrite(out, text);
    out.put("</pre>\n");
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
  out.put("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
  htmlEscapeWrite(out, title);
  out.put("</title>\n<style>\n");
  out.put(sStyle);
  out.put("</style>\n</head>\n<body>\n");

  out.put("<nav>\n<h3>Contents</h3>\n<ul>\n");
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
  out.put("</nav>\n<main>\n");

  Images images(recs);
  for (const HelpTopic &t : recs.topics) {
    out.put("<div class=\"topic\" id=\"");
    htmlEscapeWrite(out, t.id);
    out.put("\">\n");
    bool inList = false;
    for (const HelpBlock &b : t.blocks) {
      bool item = b.type == HLPC_BLOCK_LIST_ITEM;
      if (item && !inList)
        out.put("<ul>\n");
      else if (!item && inList)
        out.put("</ul>\n");
      inList = item;
      writeBlock(out, images, b);
    }
    if (inList)
      out.put("</ul>\n");
    out.put("</div>\n");
  }
  out.put("</main>\n</body>\n</html>\n");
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
  std::unique_ptr<FILE, FileCloser> file(std::fopen(scratchPath, "w"));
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
