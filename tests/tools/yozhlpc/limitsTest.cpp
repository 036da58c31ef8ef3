// Bounds of one compile: the work that includes may cause, and the sizes that
// the compiled file's offsets can reach.
#include "hlpcInternal.h"
#include "hlpcTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using hlpctest::compile;
using hlpctest::MessageCapture;
using yoztest::listDir;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

class LimitsTest : public ::testing::Test {
protected:
  void TearDown() override {
    includeBudget = kHlpcIncludeBudget;
    maxStringBytes = kHlpcMaxStringBytes;
    maxFileBytes = kHlpcMaxFileBytes;
  }
  std::string src(const std::string &name, const std::string &text) {
    writeText(dir / name, text);
    return dir / name;
  }
  TempDir dir;
};

// Each file includes the next twice: the last one would be read 2^levels
// times. Every include counts at least 4 KiB against 256 MiB, so the compile
// gives up at the 65,537th include, with one error at the include that
// crossed the bound, and writes nothing. Sixteen levels are the deepest that
// valid sources reach; at twenty the includes below the sixteenth level are
// refused for their depth as before, and count as well.
TEST_F(LimitsTest, IncludeFanOutEndsTheCompileAtTheBound) {
  struct Case {
    int levels;
    // The 65,537th include in depth-first order: in L01.yhs, to L02.yhs.
    int line;
    size_t errors, parsed;
  } cases[] = {
      // Line 1: the second visit of L01.yhs, after the first visit made
      // 65,534 includes below it.
      {16, 1, 1, 1 + 65536},
      // Line 2: half the includes were refused for their depth.
      {20, 2, 1 + 32768, 1 + 32768},
  };
  std::string out = dir / "HELP.HLP", html = dir / "HELP.HTM";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels");
    TempDir srcDir;
    auto name = [&](int i) {
      char n[16];
      std::snprintf(n, sizeof n, "L%02d.yhs", i);
      return std::string(n);
    };
    std::string top = srcDir / name(0);
    writeText(top, ".topic top\nSome text.\n.include L01.yhs\n.include L01.yhs\n");
    for (int i = 1; i < c.levels; ++i)
      writeText(srcDir / name(i), ".include " + name(i + 1) + "\n.include " + name(i + 1) + "\n");
    writeText(srcDir / name(c.levels), "A line of the innermost file.\n");
    MessageCapture m;
    EXPECT_EQ(compile({top}, out.c_str(), 0, nullptr, html.c_str()), 1);

    std::vector<std::string> errors = m.starting("error: ");
    ASSERT_EQ(errors.size(), c.errors);
    EXPECT_EQ(errors.back(), "error: " + srcDir / name(1) + ":" + std::to_string(c.line) +
                                 ": including '" + srcDir / name(2) +
                                 "' goes past 256 MiB read through includes in one compile "
                                 "(each include counts at least 4096 bytes)");
    EXPECT_EQ(m.lines.back(), "Aborting due to " + std::to_string(c.errors) + " error(s).");
    // Bounded work: every file opened is reported as it is parsed.
    EXPECT_EQ(m.starting("  parsing ").size(), c.parsed);
    EXPECT_TRUE(listDir(dir.path()).empty());
  }

  // One include less per level compiles.
  TempDir srcDir;
  for (int i = 0; i < 16; ++i)
    writeText(srcDir / ("L" + std::to_string(i) + ".yhs"),
              std::string(i == 0 ? ".topic top\n" : "") + ".include L" + std::to_string(i + 1) +
                  ".yhs\n");
  writeText(srcDir / "L16.yhs", "Text.\n");
  MessageCapture m;
  EXPECT_EQ(compile({srcDir / "L0.yhs"}, out.c_str(), HLPC_QUIET, nullptr, html.c_str()), 0);
  EXPECT_TRUE(m.lines.empty());
}

// The bytes of included files count with their size; the budget is lowered
// here so that a few small files reach it.
TEST_F(LimitsTest, IncludedBytesCountAgainstTheBudget) {
  includeBudget = 1u << 20;
  std::string part;
  while (part.size() < 300000)
    part += "A paragraph of a part that the help includes four times over.\n\n";
  src("part.yhs", part);
  std::string top = src("top.yhs", ".topic top\n.include part.yhs\n.include part.yhs\n"
                                   ".include part.yhs\n.include part.yhs\n");
  std::string out = dir / "HELP.HLP";
  MessageCapture m;
  EXPECT_EQ(compile({top}, out.c_str(), HLPC_QUIET), 1);
  std::vector<std::string> errors = m.starting("error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("error: " + top + ":5: including '" + dir / "part.yhs" +
                                "' goes past 1 MiB read through includes",
                            0),
            0u)
      << errors[0];
  EXPECT_FALSE(yoztest::fileExists(out));

  // Three of them fit; the budget is for one compile, not for the program.
  src("top.yhs", ".topic top\n.include part.yhs\n.include part.yhs\n.include part.yhs\n");
  for (int run = 0; run < 2; ++run) {
    MessageCapture fits;
    EXPECT_EQ(compile({top}, out.c_str(), HLPC_QUIET), 0) << "run " << run;
  }
}

TEST_F(LimitsTest, RealHelpsStayWellWithinTheIncludeBudget) {
  // The sample help, which includes its chapters.
  std::string examples = yoztest::sourceDir() + "/examples/help";
  std::string out = dir / "YOZ.HLP";
  {
    MessageCapture m;
    EXPECT_EQ(compile({examples + "/YOZ.yhs"}, out.c_str(), HLPC_QUIET, examples.c_str()), 0);
    EXPECT_TRUE(m.starting("error: ").empty());
  }
  // The benchmark's help of 50,000 topics, its 100 files included by one
  // source (about 100 MB through includes), checked without output.
  auto gen = yoztest::runShell("python3 '" + yoztest::sourceDir() + "/bench/help.gen.py' '" +
                               dir / "bench" + "' 50000");
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::string all;
  for (int i = 0; i < 100; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, ".include bench/T%04d.yhs\n", i);
    all += line;
  }
  std::string top = src("all.yhs", all);
  std::string pictures = dir / "bench";
  MessageCapture m;
  EXPECT_EQ(compile({top}, nullptr, HLPC_QUIET, pictures.c_str()), 0);
  EXPECT_TRUE(m.starting("error: ").empty());
  EXPECT_EQ(m.lines, std::vector<std::string>{}) << "not even a warning";
}

// The size check: the string table's offsets are signed 32-bit, the file's
// unsigned 32-bit.
TEST_F(LimitsTest, OutputSizesAtTheirLimits) {
  constexpr uint64_t kGiB = 1u << 30;
  struct Case {
    uint64_t strings, file;
    HlpcFit fit;
  } cases[] = {
      {0, 60, HlpcFit::kFits},
      {2 * kGiB, 2 * kGiB + 1000, HlpcFit::kFits},
      {2 * kGiB + 1, 2 * kGiB + 1000, HlpcFit::kStringsTooLarge},
      {3 * kGiB, 3 * kGiB + 1000, HlpcFit::kStringsTooLarge},
      {1000, 4 * kGiB - 1, HlpcFit::kFits},
      {1000, 4 * kGiB, HlpcFit::kFileTooLarge},
      {2 * kGiB, 4 * kGiB - 1, HlpcFit::kFits},
      {2 * kGiB, 4 * kGiB, HlpcFit::kFileTooLarge},
      {5 * kGiB, 6 * kGiB, HlpcFit::kStringsTooLarge},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hlpcOutputFits(c.strings, c.file), c.fit) << c.strings << " " << c.file;
}

// The compile asks before it writes: with the limits lowered, a help past
// them leaves nothing, neither the file nor its page nor the id list, and the
// old file stays.
TEST_F(LimitsTest, AnOutputPastTheLimitsIsRefusedBeforeWriting) {
  std::string text;
  for (int i = 0; i < 50; ++i)
    text += ".topic topic" + std::to_string(i) + "\n.title The title of topic " +
            std::to_string(i) + "\nSome text of the topic.\n";
  std::string in = src("a.yhs", text);
  std::string out = dir / "HELP.HLP", html = dir / "HELP.HTM", ids = dir / "HELP.IDS";
  struct Case {
    uint64_t strings, file;
    const char *message;
  } cases[] = {
      {1000, kHlpcMaxFileBytes,
       "error: cannot write '%s': its string table would take more than 1000 bytes, the most "
       "that the help file's string offsets reach"},
      {kHlpcMaxStringBytes, 3000,
       "error: cannot write '%s': it would take more than 3000 bytes, the most that the help "
       "file's offsets reach"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    writeText(out, "old help");
    maxStringBytes = c.strings;
    maxFileBytes = c.file;
    idsPath = ids.c_str();
    MessageCapture m;
    EXPECT_EQ(compile({in}, out.c_str(), 0, nullptr, html.c_str()), 1);
    idsPath = nullptr;
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, out.c_str());
    EXPECT_TRUE(m.has(expected));
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"HELP.HLP", "a.yhs"}));
    EXPECT_EQ(yoztest::readText(out), "old help");
  }
  // Within the limits the same help compiles.
  maxStringBytes = kHlpcMaxStringBytes;
  maxFileBytes = kHlpcMaxFileBytes;
  MessageCapture m;
  EXPECT_EQ(compile({in}, out.c_str(), HLPC_QUIET), 0);
  EXPECT_EQ(hlpctest::readBack(out).status, 0);
}

} // namespace
