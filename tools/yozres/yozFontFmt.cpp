// The bitmap font reader: validity checks, strikes, texts, code mapping.
#include "yozFontFmt.h"

#include "platformBytes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Reads a bitmap font from memory or from a file and hands back checked records, glyph bitmaps and
// texts. yfnOpen comes first: it fills a FontInfo from the header and strike records and tests
// them with brokenRule. yfnLoadStrike and yfnLoadText then take that FontInfo with the same source
// and fetch the bytes its offsets point to. A call that needs bytes opens a Reader of its own, so
// no file stays open between calls, and each read is tested against the font's length. Failures
// leave through fail, which builds the message. The table below serves the code mapping in both
// directions.
const uint16_t yfnCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

namespace {

constexpr char sMagic[4] = {'Y', 'O', 'Z', 'F'};
constexpr uint16_t kVersion = 2;

// Always returns false, so a caller can report and leave in one statement. snprintf cuts a message
// that is longer than errSize, and a null or empty buffer is left alone.
bool fail(char *err, size_t errSize, const FontSource *source, const char *reason) {
  if (err && errSize > 0)
    std::snprintf(err, errSize, "%s %s.", source && source->path ? source->path : "A font", reason);
  return false;
}

// A reason followed by the rule the font breaks: "is damaged: strike 2 has
// ...". The words of the reason come first, so whoever reads only them
// still reads what they always said.
bool failBecause(char *err, size_t errSize, const FontSource *source, const char *reason,
                 const std::string &rule) {
  // The joined string is a temporary that lives until fail returns, which is long enough because
  // fail copies the text into err.
  return fail(err, errSize, source, (std::string(reason) + ": " + rule).c_str());
}

// A count with its thousands grouped, as people read sizes: 5,105.
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in 5105 at i = 1, with 3
    // left. The test i > 0 keeps 105 from becoming ",105".
    if (i > 0 && (digits.size() - i) % 3 == 0)
      out += ',';
    out += digits[i];
  }
  return out;
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  // Longer text is cut at 255 characters. The rules built here hold only fixed words and numbers,
  // never a path or a font's name, so they stay well below that.
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return text;
}

// A window over the font's bytes, in memory or in an open file.
class Reader {
public:
  Reader() = default;
  ~Reader() {
    // This also closes a file that open managed to open but then rejected, so the failing paths in
    // open need no cleanup.
    if (mFile)
      std::fclose(mFile);
  }
  // A copy would share mFile, and both destructors would close it.
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  bool open(const FontSource *source) {
    if (!source)
      return false;
    // Bytes win over a path: when both are given, the file is not opened and the path serves only
    // for messages. The bytes are not copied, so they must outlive the Reader.
    if (source->bytes) {
      mBytes = source->bytes;
      mLength = source->length;
      return true;
    }
    if (!source->path)
      return false;
    mFile = std::fopen(source->path, "rb");
    struct stat st;
    // On some systems fopen succeeds on a directory when reading, so directories are turned away
    // here and not at the first read.
    if (!mFile || fstat(fileno(mFile), &st) != 0 || S_ISDIR(st.st_mode))
      return false;
    uint64_t size = uint64_t(st.st_size);
    // This must precede the subtractions below, which would wrap around for a base past the end.
    // With a file of 1,000 bytes and base 200, length 0 gives 800, length 500 gives 500, and
    // length 900 is refused.
    if (size < source->base)
      return false;
    if (source->length == 0)
      mLength = size - source->base;
    else if (size - source->base >= source->length)
      mLength = source->length;
    else
      return false;
    mBase = source->base;
    return true;
  }

  // Written as a subtraction after the test of pos, because pos + count could overflow and pass. A
  // count of 0 fits even at pos == mLength.
  bool fits(uint64_t pos, uint64_t count) const { return pos <= mLength && mLength - pos >= count; }

  bool readAt(uint64_t pos, void *dst, size_t count) const {
    if (!fits(pos, count))
      return false;
    if (mBytes) {
      std::memcpy(dst, mBytes + pos, count);
      return true;
    }
    // It seeks before each read, so reads may come in any order. A short read counts as failure.
    return fseeko(mFile, off_t(mBase + pos), SEEK_SET) == 0 &&
           std::fread(dst, 1, count, mFile) == count;
  }

  uint64_t length() const { return mLength; }

private:
  const uint8_t *mBytes = nullptr;
  FILE *mFile = nullptr;
  uint64_t mBase = 0;
  uint64_t mLength = 0;
};

// Needs kYfnHeaderSize bytes at p and checks nothing. The little-endian loads give the same values
// on any host. The name is copied raw, so it may be used as a C string only after brokenRule has
// found its NUL.
void decodeHeader(const uint8_t *p, FontHeader *h) {
  std::memcpy(h->magic, p, 4);
  h->version = platformLoadLe16(p + 4);
  std::memcpy(h->extra, p + 6, 4);
  h->strikeCount = platformLoadLe16(p + 10);
  std::memcpy(h->name, p + 12, 32);
  h->textOffset[0] = platformLoadLe32(p + 44);
  h->textLength[0] = platformLoadLe32(p + 48);
  h->textOffset[1] = platformLoadLe32(p + 52);
  h->textLength[1] = platformLoadLe32(p + 56);
}

void decodeStrike(const uint8_t *p, FontStrikeRecord *s) {
  s->glyphTableOffset = platformLoadLe32(p);
  s->bitmapOffset = platformLoadLe32(p + 4);
  s->bitmapSize = platformLoadLe32(p + 8);
  s->size = platformLoadLe16(p + 12);
  std::memcpy(s->extra, p + 14, 8);
  s->flags = platformLoadLe16(p + 22);
}

bool inside(uint64_t offset, uint64_t length, uint64_t fontLength) {
  return offset <= fontLength && fontLength - offset >= length;
}

// The first rule of a valid font that font breaks, or "" when it breaks
// none. Strikes are numbered from 1, as a person counts them.
std::string brokenRule(const FontInfo *font, uint64_t length) {
  const FontHeader &h = font->header;
  if (!std::memchr(h.name, '\0', sizeof h.name))
    return "its name does not end within its 32 bytes";
  static const char *const sTextNames[2] = {"first", "second"};
  for (int t = 0; t < 2; ++t)
    if (!inside(h.textOffset[t], h.textLength[t], length))
      return format("its %s text of %s bytes at byte %s runs past the font's end at byte %s",
                    sTextNames[t], grouped(h.textLength[t]).c_str(),
                    grouped(h.textOffset[t]).c_str(), grouped(length).c_str());
  // Tested apart from the loop, since strike 1 has no predecessor to compare with.
  if (font->strikes[0].flags & 1)
    return "strike 1 is marked as the companion of the size before it, and no size comes "
           "before it";
  for (int i = 0; i < h.strikeCount; ++i) {
    const FontStrikeRecord &s = font->strikes[i];
    const int n = i + 1;
    if (s.flags > 1)
      return format("strike %d has the flags %u; only bit 0 may be set", n, unsigned(s.flags));
    if (!inside(s.glyphTableOffset, kYfnGlyphTableSize, length))
      return format(
          "the glyph table of strike %d (%s bytes at byte %s) runs past the font's end at "
          "byte %s",
          n, grouped(kYfnGlyphTableSize).c_str(), grouped(s.glyphTableOffset).c_str(),
          grouped(length).c_str());
    if (!inside(s.bitmapOffset, s.bitmapSize, length))
      return format(
          "the bitmaps of strike %d (%s bytes at byte %s) run past the font's end at byte %s", n,
          grouped(s.bitmapSize).c_str(), grouped(s.bitmapOffset).c_str(), grouped(length).c_str());
    if (i == 0)
      continue;
    const FontStrikeRecord &prev = font->strikes[i - 1];
    // Together the next three tests allow at most one companion per size and make plain sizes
    // strictly rise. Sizes 8, 12, 12 (companion), 16 pass; a second 12 without the flag fails.
    // Comparing with a companion works too, since it has the size of the strike before it.
    if ((s.flags & 1) && (prev.flags & 1))
      return format("strike %d is marked as a companion of strike %d, which is a companion "
                    "itself",
                    n, n - 1);
    if ((s.flags & 1) && s.size != prev.size)
      return format("strike %d is the companion of strike %d but has size %u, not %u", n, n - 1,
                    unsigned(s.size), unsigned(prev.size));
    if (!(s.flags & 1) && s.size <= prev.size)
      return format("strike %d has size %u, not above the %u before it", n, unsigned(s.size),
                    unsigned(prev.size));
  }
  return std::string();
}

} // namespace

void yfnSourceFile(FontSource *source, const char *path) {
  if (!source)
    return;
  // Only the pointer is kept, so the path must live as long as the source is used.
  source->path = path;
  source->bytes = nullptr;
  source->base = 0;
  source->length = 0;
}

bool yfnOpen(const FontSource *source, FontInfo *font, char *err, size_t errSize) {
  if (!font)
    return fail(err, errSize, source, "cannot be opened");
  // Length is set last, so after a failure it is still 0, although the header and strikes may
  // already hold the rejected values.
  std::memset(font, 0, sizeof *font);
  Reader r;
  if (!r.open(source))
    return fail(err, errSize, source, "cannot be opened");
  uint8_t raw[kYfnHeaderSize];
  if (!r.readAt(0, raw, sizeof raw))
    return fail(err, errSize, source, "cannot be read");
  decodeHeader(raw, &font->header);
  if (std::memcmp(font->header.magic, sMagic, 4) != 0 || font->header.version != kVersion)
    return fail(err, errSize, source, "is not a YOZ font file of this version");
  int count = font->header.strikeCount;
  uint8_t strikes[kYfnMaxStrikes * kYfnStrikeSize];
  // This has to come before the records are read: the buffer above has room for 64 records, 1,536
  // bytes, and count comes straight from the font.
  if (count < 1 || count > kYfnMaxStrikes)
    return failBecause(err, errSize, source, "is damaged",
                       format("it counts %d strikes, not 1 to %d", count, kYfnMaxStrikes));
  const uint64_t records = kYfnHeaderSize + uint64_t(count) * kYfnStrikeSize;
  // Tested apart from the read so that a font cut short is reported as damaged, not as unreadable.
  // Three strikes need 60 + 3 x 24 = 132 bytes, so a font of 100 bytes fails here.
  if (!r.fits(kYfnHeaderSize, records - kYfnHeaderSize))
    return failBecause(
        err, errSize, source, "is damaged",
        format("its %d strike records end at byte %s, past the font's end at byte %s", count,
               grouped(records).c_str(), grouped(r.length()).c_str()));
  if (!r.readAt(kYfnHeaderSize, strikes, size_t(count) * kYfnStrikeSize))
    return fail(err, errSize, source, "cannot be read");
  for (int i = 0; i < count; ++i)
    decodeStrike(strikes + size_t(i) * kYfnStrikeSize, &font->strikes[i]);
  if (std::string rule = brokenRule(font, r.length()); !rule.empty())
    return failBecause(err, errSize, source, "is damaged", rule);
  font->length = r.length();
  return true;
}

bool yfnLoadStrike(const FontSource *source, const FontInfo *font, int index, FontStrike *strike,
                   char *err, size_t errSize) {
  if (!strike)
    return fail(err, errSize, source, "has no such size");
  // Clears the strike without freeing it, so a strike that is already loaded must go through
  // yfnFreeStrike before it is reused, or its bitmaps leak. On success the caller owns the new
  // bitmaps.
  std::memset(strike, 0, sizeof *strike);
  // The second upper bound matters when yfnOpen failed: the header can then still hold a rejected
  // count above the 64 records of the array.
  if (!font || index < 0 || index >= font->header.strikeCount || index >= kYfnMaxStrikes)
    return fail(err, errSize, source, "has no such size");
  strike->record = font->strikes[index];
  Reader r;
  if (!r.open(source))
    return fail(err, errSize, source, "cannot be opened");
  uint8_t table[kYfnGlyphTableSize];
  if (!r.readAt(strike->record.glyphTableOffset, table, sizeof table))
    return fail(err, errSize, source, "cannot be read");
  for (int c = 0; c < 256; ++c) {
    const uint8_t *g = table + c * kYfnGlyphSize;
    FontGlyph &glyph = strike->glyphs[c];
    glyph.lead = g[0];
    glyph.width = g[1];
    glyph.rows = g[2];
    std::memcpy(glyph.extra, g + 3, 3);
  }
  uint32_t bitmapSize = strike->record.bitmapSize;
  if (bitmapSize > 0) {
    // The range is checked before allocating, so a damaged size cannot ask
    // for more memory than the font has bytes.
    if (!r.fits(strike->record.bitmapOffset, bitmapSize))
      return fail(err, errSize, source, "cannot be read");
    strike->bitmaps = static_cast<uint8_t *>(std::malloc(bitmapSize));
    if (!strike->bitmaps || !r.readAt(strike->record.bitmapOffset, strike->bitmaps, bitmapSize)) {
      yfnFreeStrike(strike);
      return fail(err, errSize, source, "cannot be read");
    }
  }
  // Bitmaps carry no offsets of their own in the font, so each one is the sum of the sizes before
  // it. A glyph 9 wide with 12 rows takes 2 bytes a row, 24 in all; in a companion strike its rows
  // are 18 wide and take 3 bytes, 36 in all.
  unsigned factor = (strike->record.flags & 1) ? 2 : 1;
  uint64_t total = 0;
  for (int c = 0; c < 256; ++c) {
    strike->bitmapOffsets[c] = uint32_t(total);
    const FontGlyph &g = strike->glyphs[c];
    total += uint64_t(g.rows) * ((g.width * factor + 7) / 8);
  }
  // Exact equality is required, so each offset plus its glyph's size stays within bitmaps. Even
  // the largest glyphs total 4,177,920 bytes, so the 32-bit offsets cannot overflow.
  if (total != bitmapSize) {
    yfnFreeStrike(strike);
    return failBecause(err, errSize, source, "has glyphs that do not match its bitmaps",
                       format("strike %d needs %s bytes, its record says %s", index + 1,
                              grouped(total).c_str(), grouped(bitmapSize).c_str()));
  }
  return true;
}

bool yfnCheck(const FontSource *source, char *err, size_t errSize) {
  FontInfo font;
  if (!yfnOpen(source, &font, err, errSize))
    return false;
  for (int i = 0; i < font.header.strikeCount; ++i) {
    FontStrike strike;
    // A failed load has already released its bitmaps, so there is nothing to free on this path.
    if (!yfnLoadStrike(source, &font, i, &strike, err, errSize))
      return false;
    yfnFreeStrike(&strike);
  }
  return true;
}

void yfnFreeStrike(FontStrike *strike) {
  if (!strike)
    return;
  std::free(strike->bitmaps);
  // Makes a second call harmless. The strike must have been through yfnLoadStrike or been zeroed,
  // as free would otherwise get a stray pointer.
  strike->bitmaps = nullptr;
}

char *yfnLoadText(const FontSource *source, const FontInfo *font, int which, char *err,
                  size_t errSize) {
  if (!font) {
    fail(err, errSize, source, "cannot be read");
    return nullptr;
  }
  int t = which == 0 ? 0 : 1;
  uint32_t length = font->header.textLength[t];
  // Widened before adding 1, so with a 64-bit size_t the largest length does not wrap to 0. The
  // extra byte holds the NUL.
  char *text = static_cast<char *>(std::malloc(size_t(length) + 1));
  if (!text) {
    fail(err, errSize, source, "has a text too big for the memory left");
    return nullptr;
  }
  // An empty text gives "" without opening the source.
  if (length > 0) {
    Reader r;
    if (!r.open(source) || !r.readAt(font->header.textOffset[t], text, length)) {
      std::free(text);
      fail(err, errSize, source, "cannot be read");
      return nullptr;
    }
  }
  text[length] = '\0';
  return text;
}

int yfnFromUnicode(uint32_t codePoint) {
  // Starts at 1, so U+0000 yields -1 and not code 0. Entries have 16 bits, so code points above
  // U+FFFF find no match either.
  for (int c = 1; c < 256; ++c)
    if (yfnCp437[c] == codePoint)
      return c;
  return -1;
}

int yfnTextFromUnicode(uint32_t codePoint) {
  // A line feed gives 10 here, while yfnFromUnicode(10) gives -1 because the table holds U+25D9 at
  // that place.
  return codePoint < 128 ? int(codePoint) : yfnFromUnicode(codePoint);
}

uint32_t yfnTextToUnicode(uint8_t code) {
  // Not a full inverse of yfnTextFromUnicode: U+263A becomes code 1, which comes back as U+0001.
  return (code & 0x80) ? yfnCp437[code] : code;
}
