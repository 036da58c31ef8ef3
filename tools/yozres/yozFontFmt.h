// Bitmap font files (.YFN): opening and checking a font, loading one of its
// sizes (a strike) with the glyph bitmaps, its two texts, and the mapping
// between the font's 8-bit codes and Unicode.
//
// Layout (little-endian, offsets from the font's first byte):
//   header, 60 bytes: "YOZF", version 2 (u16), 4 bytes, strike count 1..64
//     (u16), name (32 bytes, NUL within), first text offset and length,
//     second text offset and length (u32 each);
//   strike records from offset 60, 24 bytes each: glyph table offset,
//     bitmap offset, bitmap size (u32 each), size (u16), 8 bytes, flags (u16;
//     bit 0 marks the companion strike of the size before it);
//   glyph table: 256 entries of 6 bytes, byte 1 the width, byte 2 the rows.
// A glyph's bitmap is rows x ((width x f + 7) / 8) bytes, f = 2 in a
// companion strike and 1 otherwise; the bitmaps follow each other in code
// order.
//
// Operations that can fail write one sentence "<path> <reason>." ("A font"
// when the source has no path) into the caller's buffer when it is given
// with a size above 0, and return false or null. Nothing prints.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kYfnMaxStrikes = 64;
inline constexpr size_t kYfnHeaderSize = 60;
inline constexpr size_t kYfnStrikeSize = 24;
inline constexpr size_t kYfnGlyphSize = 6;
inline constexpr size_t kYfnGlyphTableSize = 256 * kYfnGlyphSize;

// Where a font is read from: a whole file (path, no bytes, base 0, length 0),
// a font inside a file (base = its offset there, length = its size; 0 = up
// to the end of the file), or bytes in memory (the bytes begin with the
// font, length is their count, base is not applied). The path is used in
// messages and may be null for bytes in memory.
struct FontSource {
  const char *path;
  const uint8_t *bytes;
  uint64_t base;
  uint64_t length;
};

struct FontHeader {
  char magic[4];
  uint16_t version;
  uint8_t extra[4]; // bytes 6-9, kept for the renderer
  uint16_t strikeCount;
  char name[32];
  uint32_t textOffset[2];
  uint32_t textLength[2];
};

struct FontStrikeRecord {
  uint32_t glyphTableOffset;
  uint32_t bitmapOffset;
  uint32_t bitmapSize;
  uint16_t size;
  uint8_t extra[8]; // bytes 14-21, kept for the renderer
  uint16_t flags;
};

struct FontGlyph {
  uint8_t lead; // byte 0, kept for the renderer
  uint8_t width;
  uint8_t rows;
  uint8_t extra[3]; // bytes 3-5, kept for the renderer
};

struct FontInfo {
  FontHeader header;
  FontStrikeRecord strikes[kYfnMaxStrikes];
  uint64_t length; // the font's length in bytes
};

struct FontStrike {
  FontStrikeRecord record;
  FontGlyph glyphs[256];
  uint32_t bitmapOffsets[256]; // of each code's bitmap within bitmaps
  uint8_t *bitmaps;            // bitmapSize bytes (null when 0); yfnFreeStrike
};

// The graphic form of code page 437: code 0 -> U+0000, 1..31 and 127 the
// graphic symbols, 32..126 ASCII, 128..255 the usual characters.
extern const uint16_t yfnCp437[256];

void yfnSourceFile(FontSource *source, const char *path);
// Reads and checks the header and all strike records. A broken rule is
// named after the reason: "F.YFN is damaged: strike 2 has size 8, not above
// the 12 before it."
bool yfnOpen(const FontSource *source, FontInfo *font, char *err, size_t errSize);
// Opens the font and loads every strike as a reader would: true only for a
// font that every operation here can read.
bool yfnCheck(const FontSource *source, char *err, size_t errSize);
// Loads strike index (0-based) with its glyph table and bitmaps.
bool yfnLoadStrike(const FontSource *source, const FontInfo *font, int index, FontStrike *strike,
                   char *err, size_t errSize);
void yfnFreeStrike(FontStrike *strike);
// Text 0 or, for any other which, text 1, as a malloc'ed NUL-terminated
// string (the caller frees it).
char *yfnLoadText(const FontSource *source, const FontInfo *font, int which, char *err,
                  size_t errSize);

// The font code 1..255 whose table value is the code point, or -1.
int yfnFromUnicode(uint32_t codePoint);
// Code points below 128 stay as they are (so a line feed stays one);
// otherwise as yfnFromUnicode.
int yfnTextFromUnicode(uint32_t codePoint);
// Codes 128..255 through the table; others stay as they are.
uint32_t yfnTextToUnicode(uint8_t code);
