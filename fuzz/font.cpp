// Font files from memory and from a file: header and strike records, every
// strike's glyph table and bitmaps, both texts. Checks that both sources
// give the same verdicts, that a loaded strike's bitmaps stay inside the
// strike's bitmap area, and that the check `yozres add` makes (yfnCheck)
// accepts exactly the fonts whose every strike loads.
#include "fuzzSupport.h"
#include "yozFontFmt.h"

namespace {

// The verdicts and contents of one source, to compare the two.
std::string walk(const FontSource *source, size_t size) {
  std::string seen;
  FontInfo font{};
  char err[256];
  char checked[256] = "";
  const bool accepted = yfnCheck(source, checked, sizeof checked);
  if (!accepted && checked[0] == '\0')
    abort();
  if (!yfnOpen(source, &font, err, sizeof err)) {
    if (err[0] == '\0' || accepted)
      abort();
    return "refused";
  }
  bool everyStrike = true;
  if (font.header.strikeCount > kYfnMaxStrikes || font.length != size)
    abort();
  for (int i = 0; i < font.header.strikeCount; i++) {
    FontStrike strike{};
    if (!yfnLoadStrike(source, &font, i, &strike, err, sizeof err)) {
      everyStrike = false;
      seen += "s-";
      continue;
    }
    for (int c = 0; c < 256; c++) {
      unsigned factor = (strike.record.flags & 1) ? 2 : 1;
      uint64_t bytes =
          uint64_t(strike.glyphs[c].rows) * ((strike.glyphs[c].width * factor + 7u) / 8u);
      if (bytes > 0 && uint64_t(strike.bitmapOffsets[c]) + bytes > strike.record.bitmapSize)
        abort();
    }
    if (strike.record.bitmapSize > 0)
      seen.append(reinterpret_cast<const char *>(strike.bitmaps), strike.record.bitmapSize);
    yfnFreeStrike(&strike);
  }
  if (accepted != everyStrike)
    abort();
  for (int which = 0; which < 2; which++) {
    char *text = yfnLoadText(source, &font, which, err, sizeof err);
    seen += text ? text : "t-";
    free(text);
  }
  return seen;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = fuzz::scratch() + "/F.YFN";
  FontSource memory{nullptr, data, 0, size};
  std::string a = walk(&memory, size);
  if (!fuzz::writeBytes(path, data, size))
    abort();
  FontSource file{};
  yfnSourceFile(&file, path.c_str());
  std::string b = walk(&file, size);
  if (a != b)
    abort();
  return 0;
}
