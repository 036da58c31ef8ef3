// Helpers of the resource and font tests: little-endian patching, hand-made
// resource blocks, the independent block reader, and a small font builder.
#pragma once

#include "testSupport.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace restest {

inline void putU16(std::string &s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

inline void putU32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

inline void appendU32(std::string &s, uint32_t v) {
  s.append(4, '\0');
  putU32(s, s.size() - 4, v);
}

struct RawEntry {
  std::string name;
  uint32_t type;
  uint32_t offset;
  uint32_t size;
};

// body (host part and resource data) followed by the given directory and a
// trailer naming dirOffset and count (defaults: the body's end, the entries).
inline std::string rawBlock(const std::string &body, const std::vector<RawEntry> &entries,
                            int64_t dirOffset = -1, int64_t count = -1) {
  std::string s = body;
  for (const RawEntry &e : entries) {
    std::string name = e.name;
    name.resize(32, '\0');
    s += name;
    appendU32(s, e.type);
    appendU32(s, e.offset);
    appendU32(s, e.size);
    appendU32(s, 0);
  }
  s += "YOZR";
  appendU32(s, uint32_t(dirOffset < 0 ? int64_t(body.size()) : dirOffset));
  appendU32(s, uint32_t(count < 0 ? int64_t(entries.size()) : count));
  appendU32(s, 0);
  return s;
}

// What the independent reader (resblock.py) sees in the file.
inline std::string pyLayout(const std::string &path) {
  yoztest::RunResult r = yoztest::runShell("python3 '" + yoztest::sourceDir() +
                                           "/tests/tools/yozres/resblock.py' '" + path + "'");
  return r.out + (r.status == 0 ? "" : "(status " + std::to_string(r.status) + ")\n");
}

inline std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline unsigned fileMode(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFu;
}

// A host part that looks like anything but a block.
inline std::string hostBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = char((i * 37 + 11) & 0xFF);
  return s;
}

// Fonts: header, strike records, the two texts, then each strike's glyph
// table and bitmaps. Every strike draws two glyphs: 'A' (wide x rows) and
// 'B' (3 x 2); all other codes are empty.
struct FontStrikeSpec {
  uint16_t size;
  uint16_t flags = 0;
  uint8_t wide = 9;
  uint8_t rows = 10;
};

struct FontSpec {
  std::string name = "Test Sans";
  std::string text1 = "Test Sans, a font for tests";
  std::string text2 = "Free to use";
  std::vector<FontStrikeSpec> strikes{{8}, {8, 1}, {10}};
};

inline constexpr size_t kStrikeAt = 60; // first strike record
inline size_t strikeAt(size_t i) {
  return kStrikeAt + 24 * i;
}

inline uint32_t glyphBytes(unsigned width, unsigned rows, unsigned flags) {
  unsigned f = (flags & 1) ? 2 : 1;
  return rows * ((width * f + 7) / 8);
}

inline std::string buildFont(const FontSpec &plan) {
  std::string s(60 + 24 * plan.strikes.size(), '\0');
  s.replace(0, 4, "YOZF");
  putU16(s, 4, 2);
  putU16(s, 10, uint16_t(plan.strikes.size()));
  std::string name = plan.name;
  name.resize(32, '\0');
  s.replace(12, 32, name);
  putU32(s, 44, uint32_t(s.size()));
  putU32(s, 48, uint32_t(plan.text1.size()));
  s += plan.text1;
  putU32(s, 52, uint32_t(s.size()));
  putU32(s, 56, uint32_t(plan.text2.size()));
  s += plan.text2;
  for (size_t i = 0; i < plan.strikes.size(); ++i) {
    const FontStrikeSpec &k = plan.strikes[i];
    size_t rec = strikeAt(i);
    std::string table(1536, '\0');
    table[65 * 6 + 1] = char(k.wide);
    table[65 * 6 + 2] = char(k.rows);
    table[66 * 6 + 1] = 3;
    table[66 * 6 + 2] = 2;
    table[65 * 6 + 0] = char(0x5A); // a field the reader must keep as it is
    putU32(s, rec, uint32_t(s.size()));
    s += table;
    uint32_t bitmapSize = glyphBytes(k.wide, k.rows, k.flags) + glyphBytes(3, 2, k.flags);
    putU32(s, rec + 4, uint32_t(s.size()));
    putU32(s, rec + 8, bitmapSize);
    for (uint32_t b = 0; b < bitmapSize; ++b)
      s += char((b * 7 + i) & 0xFF);
    putU16(s, rec + 12, k.size);
    putU16(s, rec + 22, k.flags);
  }
  return s;
}

} // namespace restest
