// The compiled help file, read back by an independent reader (hlpread.py)
// that checks its layout and prints every section, compared with what the
// sources say.
#include "hlpcTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

using hlpctest::compile;
using hlpctest::MessageCapture;
using hlpctest::readBack;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Compiles small sources into help files and checks what was stored, mostly by comparing the
// printed dump of the reader with text worked out by hand. One test looks at the raw bytes
// instead, with readBytes and le32, to fix the offsets and sizes in the header. The tests compile
// into a temp folder, stop early if the compile or the reader fails, and then compare the whole
// dump or the slice of one section. The messages are captured as well, and joinLines turns them
// into the text shown when a compile fails unexpectedly.
std::string joinLines(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines)
    s += l + "\n";
  return s;
}

// Opened as binary so that no byte is translated. A file that cannot be opened gives an empty
// vector rather than an error, so callers have to check the size before they index.
std::vector<unsigned char> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Lowest byte first: 13 0 0 0 gives 13. The top byte is made unsigned before its shift, as a value
// of 128 or more shifted by 24 would not fit an int. There is no range check; at + 3 must lie
// inside the vector.
uint32_t le32(const std::vector<unsigned char> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(HelpFile, EverySectionHoldsWhatTheSourcesSay) {
  TempDir dir;
  writeText(dir / "img/a.png", "\x01\x02\x03");
  writeText(dir / "img/empty.gif", "");
  writeText(dir / "img/b.bmp", "\xff");
  std::string src = dir / "a.yhs";
  writeText(src, ".topic intro\n"
                 ".title Welcome\n"
                 ".default\n"
                 ".toc Start\n"
                 ".index zebra\n"
                 ".index Apple\n"
                 "Disk-Copy 3\n"
                 ".image a.png center\n"
                 ".link second Go on\n"
                 ".hr\n"
                 ".topic second\n"
                 ".section Guide|Basics\n"
                 ".toc Second page\n"
                 ".index apple\n"
                 ".h1 Heading\n"
                 ".list\n"
                 ".item one\n"
                 ".endlist\n"
                 ".note tip\n"
                 "Tip text\n"
                 ".endnote\n"
                 ".code\n"
                 "c\n"
                 ".endcode\n"
                 ".table\n"
                 "t\n"
                 ".endtable\n"
                 ".image A.PNG right\n"
                 ".image empty.gif\n"
                 ".topic bare\n"
                 ".image b.bmp\n"
                 ".section Guide\n"
                 ".toc 1 Guide entry\n");
  std::string out = dir / "out/HELP.HLP";
  // Creates the out folder and also puts a file in the way, so that the compile has to replace an
  // existing output.
  writeText(out, "an older file");
  MessageCapture messages;
  std::string img = dir / "img";
  ASSERT_EQ(compile({src}, out.c_str(), 0, img.c_str()), 0) << joinLines(messages.lines);

  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  // The 13 strings are the empty one, three ids, one title, five contents texts and three
  // keywords; Apple and apple count separately. With their NULs they take the 88 bytes named in
  // the messages below. A picture is shown as offset and size in the picture data: A.PNG finds
  // a.png and shares its bytes at @0+3, so the data is 3 + 0 + 1 = 4 bytes. The trigrams sec, eco,
  // con and ond come from the link's target, second.
  EXPECT_EQ(r.out, "header topics=3 toc=5 index=3 trigrams=22 strings=13 images=4 "
                   "default='intro'\n"
                   "topic 0 'intro' 'Welcome'\n"
                   "  block 1 0 'Disk-Copy 3'\n"
                   "  block 5 1 @0+3 010203\n"
                   "  block 6 0 'second\\x00Go on'\n"
                   "  block 9 0 ''\n"
                   "topic 1 'second' ''\n"
                   "  block 2 0 'Heading'\n"
                   "  block 7 0 'one'\n"
                   "  block 10 1 'Tip text'\n"
                   "  block 11 0 'c'\n"
                   "  block 8 0 't'\n"
                   "  block 5 2 @0+3 010203\n"
                   "  block 5 0 @3+0 \n"
                   "topic 2 'bare' ''\n"
                   "  block 5 0 @3+1 ff\n"
                   "toc 'Start' 0 0\n"
                   "toc 'Guide' - 0\n"
                   "toc 'Guide entry' 2 2\n"
                   "toc 'Basics' - 1\n"
                   "toc 'Second page' 1 2\n"
                   "index 'Apple' 0\n"
                   "index 'apple' 1\n"
                   "index 'zebra' 0\n"
                   "trigram adi 1 1\n"
                   "trigram com 1 0\n"
                   "trigram con 1 0\n"
                   "trigram cop 1 0\n"
                   "trigram din 1 1\n"
                   "trigram dis 1 0\n"
                   "trigram ead 1 1\n"
                   "trigram eco 1 0\n"
                   "trigram elc 1 0\n"
                   "trigram ext 1 1\n"
                   "trigram hea 1 1\n"
                   "trigram ing 1 1\n"
                   "trigram isk 1 0\n"
                   "trigram lco 1 0\n"
                   "trigram ome 1 0\n"
                   "trigram ond 1 0\n"
                   "trigram one 1 1\n"
                   "trigram opy 1 0\n"
                   "trigram sec 1 0\n"
                   "trigram tex 1 1\n"
                   "trigram tip 1 1\n"
                   "trigram wel 1 0\n");

  auto size = std::filesystem::file_size(out);
  // The sources hold four .image lines but three pictures, since a.png and A.PNG are one. Each
  // picture is reported once, in the order of its first use.
  EXPECT_EQ(messages.lines, (std::vector<std::string>{
                                "yozhlpc: YOZ Help Compiler",
                                "Pass 1: Parsing 1 input file(s)...",
                                "  parsing " + src,
                                "  regrouped TOC: 2 sections, 5 entries",
                                "  3 topic(s), 5 TOC entries, 3 index entries, 3 image(s)",
                                "Pass 2: Building string table...",
                                "  13 unique strings, 88 bytes",
                                "Pass 3: Building search index...",
                                "  22 trigrams",
                                "Pass 4: Serializing to " + out + "...",
                                "  image: " + img + "/a.png (3 bytes)",
                                "  image: " + img + "/empty.gif (0 bytes)",
                                "  image: " + img + "/b.bmp (1 bytes)",
                                "  wrote " + std::to_string(size) + " bytes",
                                "Done. 3 topic(s), 5 TOC entries, 3 index keywords, 22 trigrams.",
                            }));
  // The scratch file must be gone once it has become the output.
  EXPECT_EQ(yoztest::listDir(dir / "out"), std::vector<std::string>{"HELP.HLP"});
}

TEST(HelpFile, SmallestHelpHasTheSectionsBackToBack) {
  TempDir dir;
  writeText(dir / "a.yhs", ".topic t\nhello\n");
  std::string out = dir / "T.HLP";
  MessageCapture messages;
  ASSERT_EQ(compile({dir / "a.yhs"}, out.c_str(), HLPC_QUIET), 0);
  EXPECT_TRUE(messages.lines.empty());
  std::vector<unsigned char> b = readBytes(out);
  // The header, one directory entry and the stream are the least the file can hold. The check
  // comes first because the reads below have no range check of their own.
  ASSERT_GE(b.size(), 60u + 20u + 13u);
  // The stream: paragraph "hello" and the end block, at offset 0.
  std::vector<unsigned char> stream(b.begin(), b.begin() + 13);
  // The paragraph has 4 bytes before its text, the last two being the length 5 with the low byte
  // first. With the 5 letters and the 4 bytes of the end block that makes 13.
  EXPECT_EQ(stream,
            (std::vector<unsigned char>{1, 0, 5, 0, 'h', 'e', 'l', 'l', 'o', 255, 0, 0, 0}));
  size_t h = b.size() - 60;
  // The length 8 is given explicitly, as the string would otherwise end at the first NUL of the
  // literal.
  EXPECT_EQ(std::string(b.begin() + h, b.begin() + h + 8), std::string("YPLH\x01\0\0\0", 8));
  EXPECT_EQ(le32(b, h + 8), 1u);      // topics
  EXPECT_EQ(le32(b, h + 12), h - 20); // directory: just before the header
  // Contents and index are empty, so both start at 13, where the stream ends, and so does the
  // search index after them.
  EXPECT_EQ(le32(b, h + 16), 13u);    // contents
  EXPECT_EQ(le32(b, h + 20), 0u);
  EXPECT_EQ(le32(b, h + 24), 13u); // index
  EXPECT_EQ(le32(b, h + 28), 0u);
  EXPECT_EQ(le32(b, h + 32), 13u); // search index: hel, ell, llo
  // Three trigrams with 8 bytes each, three lists of one topic number with 2 bytes each and 4
  // bytes besides make 34, so the strings start at 13 + 34 = 47.
  EXPECT_EQ(le32(b, h + 36), 4u + 3 * 8 + 3 * 2);
  EXPECT_EQ(le32(b, h + 40), 13u + 34); // strings: "", "t"
  // The empty string takes one byte and "t" takes two, each with its NUL.
  EXPECT_EQ(le32(b, h + 44), 3u);
  EXPECT_EQ(le32(b, h + 48), 0u); // images
  EXPECT_EQ(le32(b, h + 52), 0u);
  EXPECT_EQ(le32(b, h + 56), 0u);     // no default topic
  EXPECT_EQ(le32(b, h - 20 + 8), 0u); // the topic's stream offset and size
  EXPECT_EQ(le32(b, h - 20 + 12), 13u);
  EXPECT_EQ(le32(b, h - 20 + 4), 0u); // no title: the empty string
  auto r = readBack(out);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(HelpFile, IndexSortsIgnoringCaseAndKeepsTiesInSourceOrder) {
  // Capitals count as small letters, so "_" (between the capitals and the
  // small letters) comes before every letter; keywords equal but for case
  // stay in the order written; bytes above 127 come last.
  TempDir dir;
  writeText(dir / "a.yhs", ".topic t\n.index beta\n.index Alpha\n.topic u\n.index alpha\n"
                           ".index b\n.index ALPHA\n.index \xc3\xa9t\xc3\xa9\n.index Zeta\n"
                           ".index _under\n.index zeta\n.index a\n");
  std::string out = dir / "T.HLP";
  MessageCapture messages;
  ASSERT_EQ(compile({dir / "a.yhs"}, out.c_str(), HLPC_QUIET), 0);
  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t at = r.out.find("index '");
  ASSERT_NE(at, std::string::npos) << r.out;
  // These topics have no title or text, so no trigram line follows the index. The search then
  // gives npos, and substr cuts the huge count down to the end of the output.
  std::string index = r.out.substr(at, r.out.find("trigram ") - at);
  EXPECT_EQ(index, "index '_under' 1\n"
                   "index 'a' 1\n"
                   "index 'Alpha' 0\n"
                   "index 'alpha' 1\n"
                   "index 'ALPHA' 1\n"
                   "index 'b' 1\n"
                   "index 'beta' 0\n"
                   "index 'Zeta' 1\n"
                   "index 'zeta' 1\n"
                   "index '\\xc3\\xa9t\\xc3\\xa9' 1\n");
}

TEST(HelpFile, TrigramListsStopAt255Topics) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += ".topic t" + std::to_string(i) + "\nCommon" + (i == 299 ? " rare" : "") + "\n";
  writeText(dir / "a.yhs", text);
  std::string out = dir / "T.HLP";
  MessageCapture messages;
  ASSERT_EQ(compile({dir / "a.yhs"}, out.c_str(), HLPC_QUIET), 0);
  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  // Topics 0 to 254 in order: a full list keeps the topics that came first and leaves out the
  // other 45.
  std::string first255;
  for (int i = 0; i < 255; ++i)
    first255 += " " + std::to_string(i);
  // The reader checks that each list starts where the one before ended, so
  // "com" holding 255 numbers puts "mmo" 510 bytes later.
  for (const char *t : {"com", "mmo", "mon", "omm"})
    EXPECT_NE(r.out.find(std::string("trigram ") + t + " 255" + first255 + "\n"), std::string::npos)
        << t;
  // Topic 299 is far past the point where the lists for "Common" are full, but the limit holds for
  // one list at a time, so it is still found by its own word.
  EXPECT_NE(r.out.find("trigram rar 1 299\n"), std::string::npos);
}

TEST(HelpFile, GeneratedHelpMatchesThePlainStringTableAndSearchIndex) {
  // 600 generated topics of varied text (the benchmark's generator): the
  // reader rebuilds the string table and the search index from the file's
  // own topics, byte by byte, and must find what the compiler stored,
  // including many lists cut at 255 topics.
  TempDir dir;
  std::string src = dir / "src";
  auto gen = yoztest::runShell("python3 '" + yoztest::sourceDir() + "/bench/help.gen.py' '" + src +
                               "' 600");
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::string out = dir / "T.HLP";
  MessageCapture messages;
  ASSERT_EQ(compile({src + "/T0000.yhs", src + "/T0001.yhs"}, out.c_str(), HLPC_QUIET, src.c_str()),
            0)
      << joinLines(messages.lines);
  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  // At least one list has to be full and start with the first topics; otherwise the generated text
  // would not have reached the limit that this test is meant to cover.
  EXPECT_NE(r.out.find(" 255 0 1 2 3 "), std::string::npos);
}

TEST(HelpFile, SearchTextSkipsPunctuationPicturesAndRules) {
  TempDir dir;
  writeText(dir / "p.bmp", "x");
  // The ids pic, empty and Ab9 would give trigrams if a topic's own id were searched, and none of
  // them appears below. A link's target does count as text, which is why topic 3 links to an id
  // with an underscore.
  writeText(dir / "a.yhs", ".topic t\nDisk-Copy 3\n"
                           ".topic pic\n.image p.bmp\n.hr\n"
                           ".topic empty\n"
                           ".topic Ab9\n.title Zz\n.link x_y\n"
                           ".topic x_y\n.title \xc3\xa9t\xc3\xa9\n");
  std::string out = dir / "T.HLP";
  MessageCapture messages;
  ASSERT_EQ(compile({dir / "a.yhs"}, out.c_str(), HLPC_QUIET, dir.path().c_str()), 0);
  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string trigrams;
  // The trailing space keeps "trigrams=" in the header line from matching. If there is no trigram
  // at all the string stays empty and the comparison fails with a readable difference, where
  // substr would throw.
  size_t at = r.out.find("trigram ");
  if (at != std::string::npos)
    trigrams = r.out.substr(at);
  // Topic 3's search text is "zz x_y\0 ": no trigram spans the underscore,
  // the NUL or a space, and "zz" is too short. Bytes above 127 count as
  // punctuation.
  EXPECT_EQ(trigrams, "trigram cop 1 0\n"
                      "trigram dis 1 0\n"
                      "trigram isk 1 0\n"
                      "trigram opy 1 0\n");
}

} // namespace
