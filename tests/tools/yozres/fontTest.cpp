// The font reader: where a font is read from, strikes and their glyph
// offsets, the two texts, and the code page mapping. (Which damaged fonts
// are refused is checked end to end through `yozres add`.)
#include "resTestUtil.h"
#include "yozFontFmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

using namespace restest;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

class Font : public ::testing::Test {
protected:
  void SetUp() override {
    bytes = buildFont(FontSpec{});
    path = dir / "TEST.YFN";
    writeText(path, bytes);
    yfnSourceFile(&file, path.c_str());
  }
  FontSource memory(const char *name = nullptr) const {
    return FontSource{name, reinterpret_cast<const uint8_t *>(bytes.data()), 0, bytes.size()};
  }
  TempDir dir;
  std::string bytes, path;
  FontSource file{};
  FontInfo font{};
  char err[200] = "untouched";
};

TEST_F(Font, OpensFromAFileFromMemoryAndFromInsideAnotherFile) {
  ASSERT_TRUE(yfnOpen(&file, &font, err, sizeof err)) << err;
  EXPECT_STREQ(err, "untouched");
  EXPECT_EQ(std::string(font.header.name), "Test Sans");
  EXPECT_EQ(font.header.strikeCount, 3);
  EXPECT_EQ(font.length, bytes.size());
  EXPECT_EQ(font.strikes[1].size, 8);
  EXPECT_EQ(font.strikes[1].flags, 1);
  EXPECT_EQ(font.strikes[2].size, 10);

  FontSource mem = memory();
  FontInfo fromMemory;
  ASSERT_TRUE(yfnOpen(&mem, &fromMemory, err, sizeof err)) << err;
  EXPECT_EQ(fromMemory.length, bytes.size());

  // Inside a larger file, as a font resource is: base and length pick it out.
  std::string outer = dir / "OUTER.EXE";
  writeText(outer, hostBytes(77) + bytes + "trailing bytes");
  FontSource inside{outer.c_str(), nullptr, 77, bytes.size()};
  FontInfo embedded;
  ASSERT_TRUE(yfnOpen(&inside, &embedded, err, sizeof err)) << err;
  EXPECT_EQ(embedded.length, bytes.size());
  FontStrike strike;
  ASSERT_TRUE(yfnLoadStrike(&inside, &embedded, 2, &strike, err, sizeof err)) << err;
  EXPECT_EQ(strike.glyphs['A'].width, 9);
  yfnFreeStrike(&strike);
  char *text = yfnLoadText(&inside, &embedded, 1, err, sizeof err);
  ASSERT_NE(text, nullptr) << err;
  EXPECT_STREQ(text, "Free to use");
  std::free(text);

  // Length 0 reads up to the end of the file.
  inside.length = 0;
  ASSERT_TRUE(yfnOpen(&inside, &embedded, err, sizeof err)) << err;
  EXPECT_EQ(embedded.length, bytes.size() + 14);
}

TEST_F(Font, SourcesThatCannotBeOpenedOrRead) {
  std::string p = dir / "TEST.YFN";
  std::string shortFile = dir / "SHORT.YFN";
  writeText(shortFile, bytes.substr(0, 59));
  struct Case {
    FontSource source;
    std::string message;
  };
  const Case cases[] = {
      {{"NOPE.YFN", nullptr, 0, 0}, "NOPE.YFN cannot be opened."},
      {{dir.path().c_str(), nullptr, 0, 0}, dir.path() + " cannot be opened."},
      {{p.c_str(), nullptr, bytes.size() + 1, 0}, p + " cannot be opened."},
      {{p.c_str(), nullptr, 10, bytes.size()}, p + " cannot be opened."},
      {{shortFile.c_str(), nullptr, 0, 0}, shortFile + " cannot be read."},
      {{nullptr, reinterpret_cast<const uint8_t *>(bytes.data()), 0, 59}, "A font cannot be read."},
      {{nullptr, nullptr, 0, 0}, "A font cannot be opened."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    char msg[300] = "";
    EXPECT_FALSE(yfnOpen(&c.source, &font, msg, sizeof msg));
    EXPECT_EQ(std::string(msg), c.message);
  }
  // The buffer is optional, and a short one gets a cut, terminated sentence.
  FontSource missing{"NOPE.YFN", nullptr, 0, 0};
  EXPECT_FALSE(yfnOpen(&missing, &font, err, 0));
  EXPECT_STREQ(err, "untouched");
  EXPECT_FALSE(yfnOpen(&missing, &font, nullptr, 50));
  char small[6];
  EXPECT_FALSE(yfnOpen(&missing, &font, small, sizeof small));
  EXPECT_STREQ(small, "NOPE.");
}

TEST_F(Font, StrikesGiveEachGlyphItsBitmapOffset) {
  ASSERT_TRUE(yfnOpen(&file, &font, err, sizeof err)) << err;
  struct Case {
    int index;
    uint32_t bOffset; // where 'B' begins: after the 9 x 10 'A'
    uint32_t total;
  };
  // 9 pixels of 10 rows take 2 bytes a row, or 3 at double width; 'B' is 3 x 2.
  for (const Case &c : {Case{0, 20, 22}, Case{1, 30, 32}, Case{2, 20, 22}}) {
    SCOPED_TRACE(c.index);
    FontStrike strike;
    ASSERT_TRUE(yfnLoadStrike(&file, &font, c.index, &strike, err, sizeof err)) << err;
    EXPECT_EQ(strike.record.bitmapSize, c.total);
    EXPECT_EQ(strike.bitmapOffsets['A'], 0u);
    EXPECT_EQ(strike.bitmapOffsets['B'], c.bOffset);
    EXPECT_EQ(strike.bitmapOffsets['C'], c.total);
    EXPECT_EQ(strike.bitmapOffsets[255], c.total);
    EXPECT_EQ(strike.glyphs['A'].lead, 0x5A);
    ASSERT_NE(strike.bitmaps, nullptr);
    std::string expect;
    for (uint32_t b = 0; b < c.total; ++b)
      expect += char((b * 7 + uint32_t(c.index)) & 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(strike.bitmaps), c.total), expect);
    yfnFreeStrike(&strike);
    EXPECT_EQ(strike.bitmaps, nullptr);
  }

  FontStrike strike;
  for (int index : {-1, 3}) {
    EXPECT_FALSE(yfnLoadStrike(&file, &font, index, &strike, err, sizeof err));
    EXPECT_EQ(std::string(err), path + " has no such size.");
  }

  // A bitmap size that the glyphs do not add up to (still inside the font).
  std::string bad = bytes;
  putU32(bad, strikeAt(0) + 8, 21);
  writeText(path, bad);
  ASSERT_TRUE(yfnOpen(&file, &font, err, sizeof err)) << err;
  EXPECT_FALSE(yfnLoadStrike(&file, &font, 0, &strike, err, sizeof err));
  EXPECT_EQ(std::string(err), path + " has glyphs that do not match its bitmaps: strike 1 needs "
                                     "22 bytes, its record says 21.");
  EXPECT_EQ(strike.bitmaps, nullptr);

  // The file changed after it was opened: the glyph table is gone.
  ASSERT_TRUE(yfnOpen(&file, &font, err, sizeof err)) << err;
  writeText(path, bytes.substr(0, 200));
  EXPECT_FALSE(yfnLoadStrike(&file, &font, 2, &strike, err, sizeof err));
  EXPECT_EQ(std::string(err), path + " cannot be read.");
}

TEST_F(Font, TextsAndATextAtTheVeryEnd) {
  FontSource mem = memory("MEM.YFN");
  ASSERT_TRUE(yfnOpen(&mem, &font, err, sizeof err)) << err;
  struct Case {
    int which;
    const char *text;
  };
  for (const Case &c :
       {Case{0, "Test Sans, a font for tests"}, Case{1, "Free to use"}, Case{7, "Free to use"}}) {
    char *text = yfnLoadText(&mem, &font, c.which, err, sizeof err);
    ASSERT_NE(text, nullptr) << err;
    EXPECT_STREQ(text, c.text);
    std::free(text);
  }

  // An empty second text whose offset is exactly the font's end is valid.
  std::string atEnd = bytes;
  putU32(atEnd, 52, uint32_t(atEnd.size()));
  putU32(atEnd, 56, 0);
  FontSource endSource{nullptr, reinterpret_cast<const uint8_t *>(atEnd.data()), 0, atEnd.size()};
  ASSERT_TRUE(yfnOpen(&endSource, &font, err, sizeof err)) << err;
  char *text = yfnLoadText(&endSource, &font, 1, err, sizeof err);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  std::free(text);

  // A text that can no longer be read.
  ASSERT_TRUE(yfnOpen(&file, &font, err, sizeof err)) << err;
  std::remove(path.c_str());
  EXPECT_EQ(yfnLoadText(&file, &font, 0, err, sizeof err), nullptr);
  EXPECT_EQ(std::string(err), path + " cannot be read.");
}

TEST(FontMapping, CodePageTableAndTheThreeMappings) {
  // The upper half against an independent table of code page 437.
  yoztest::RunResult r =
      yoztest::runShell("python3 -c \"print(' '.join('%04X' % ord(bytes([c]).decode('cp437')) "
                        "for c in range(128, 256)))\"");
  ASSERT_EQ(r.status, 0) << r.err;
  std::ostringstream mine;
  for (int c = 128; c < 256; ++c) {
    char hexCode[8];
    std::snprintf(hexCode, sizeof hexCode, "%04X", yfnCp437[c]);
    mine << (c > 128 ? " " : "") << hexCode;
  }
  EXPECT_EQ(mine.str() + "\n", r.out);
  for (int c = 32; c < 127; ++c)
    EXPECT_EQ(yfnCp437[c], c);
  EXPECT_EQ(yfnCp437[0], 0);
  EXPECT_EQ(yfnCp437[1], 0x263A);
  EXPECT_EQ(yfnCp437[10], 0x25D9);
  EXPECT_EQ(yfnCp437[31], 0x25BC);
  EXPECT_EQ(yfnCp437[127], 0x2302);
  // Every code 1..255 has its own value, so the reverse mapping finds it.
  for (int c = 1; c < 256; ++c)
    EXPECT_EQ(yfnFromUnicode(yfnCp437[c]), c) << c;

  EXPECT_EQ(yfnFromUnicode(0), -1);
  EXPECT_EQ(yfnFromUnicode(0x0A), -1);
  EXPECT_EQ(yfnFromUnicode(0x263A), 1);
  EXPECT_EQ(yfnTextFromUnicode(0x0A), 10);
  EXPECT_EQ(yfnTextFromUnicode('A'), 65);
  EXPECT_EQ(yfnTextFromUnicode(0xE9), 130);
  EXPECT_EQ(yfnTextFromUnicode(0x263A), 1);
  EXPECT_EQ(yfnTextFromUnicode(0x20AC), -1);
  EXPECT_EQ(yfnTextToUnicode(10), 10u);
  EXPECT_EQ(yfnTextToUnicode(1), 1u);
  EXPECT_EQ(yfnTextToUnicode(130), 0xE9u);
  EXPECT_EQ(yfnTextToUnicode(255), 0xA0u);
}

} // namespace
