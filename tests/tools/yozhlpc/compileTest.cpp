// The compile as a host drives it: the checks between the passes, progress,
// stop requests, running out of memory and abandoning a compile.
#include "hlpcTestUtil.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <new>

using hlpctest::compile;
using hlpctest::MessageCapture;
using hlpctest::openFdCount;
using hlpctest::readBack;
using yoztest::listDir;
using yoztest::readText;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Drives the help compile the way a host program does: small sources go into a temp folder, and
// the return value, the exact messages and the files left on disk are checked. CompileTest
// supplies the folder and clears the process-wide settings after a test; CutShortTest adds nested
// includes and old output files to it. A planned tick callback ends a compile at a chosen point,
// by a stop, by running out of memory, by an exception or by a jump, and the tests then look for
// leftover files, descriptors and new-handlers. Plans and paths are handed over as bare pointers,
// so they must outlive the compile that uses them.
std::vector<std::string> tail(const std::vector<std::string> &lines, size_t n) {
  return std::vector<std::string>(lines.end() - static_cast<long>(std::min(n, lines.size())),
                                  lines.end());
}

class CompileTest : public ::testing::Test {
protected:
  // The tick function and the two paths are shared by the whole process and point into objects of
  // the test body, such as a TickPlan or the characters of a string. Those objects are gone once
  // the body ends, so without this reset the next test's compile would follow dangling pointers.
  void TearDown() override {
    hlpcSetTickFn(nullptr, nullptr);
    joinsPath = nullptr;
    idsPath = nullptr;
  }
  // Returns the path it wrote, because messages name a source by that path and the tests build
  // their expected lines from it. Writing a name again replaces the file, which TopicCountLimit
  // relies on to grow a.yhs.
  std::string src(const std::string &name, const std::string &text) {
    writeText(dir / name, text);
    return dir / name;
  }
  TempDir dir;
};

TEST_F(CompileTest, DuplicateTopicIds) {
  std::string a = src("a.yhs", ".topic x\none\n.topic y\n.topic x\ntwo\n");
  std::string b = src("b.yhs", ".topic x\nthree\n.link y\n");
  std::string out = dir / "T.HLP";
  {
    MessageCapture m;
    EXPECT_EQ(compile({a, b}, out.c_str(), HLPC_QUIET), 1);
    // Topic x stands at a:1, a:4 and b:1. Both later ones are reported against the first, not
    // against each other, and the second shows that ids must be unique over all the inputs, not
    // just within one file.
    EXPECT_EQ(m.lines, (std::vector<std::string>{
                           "error: " + a + ":4: topic 'x' is given again (first at " + a + ":1)",
                           "error: " + b + ":1: topic 'x' is given again (first at " + a + ":1)",
                           "Aborting due to 2 error(s).",
                       }));
    EXPECT_FALSE(yoztest::fileExists(out));
  }
  MessageCapture m;
  EXPECT_EQ(compile({a, b}, out.c_str(), HLPC_QUIET | HLPC_LENIENT_LINKS), 0);
  EXPECT_EQ(m.lines, (std::vector<std::string>{
                         "warning: " + a + ":4: topic 'x' is given again (first at " + a +
                             ":1); the first is kept",
                         "warning: " + b + ":1: topic 'x' is given again (first at " + a +
                             ":1); the first is kept",
                     }));
  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  // The lenient compile drops no topic: all four keep their numbers 0 to 3 and their own text,
  // although three of them carry the id x.
  EXPECT_NE(r.out.find("topic 0 'x' ''\n  block 1 0 'one'\ntopic 1 'y' ''\ntopic 2 'x' ''\n  "
                       "block 1 0 'two'\ntopic 3 'x' ''\n  block 1 0 'three'\n"),
            std::string::npos)
      << r.out;
}

TEST_F(CompileTest, LinksToMissingTopics) {
  std::string a = src("a.yhs", ".topic t\n.link t itself\n.link nope see here\n.link gone\n");
  std::string out = dir / "T.HLP";
  {
    MessageCapture m;
    EXPECT_EQ(compile({a}, out.c_str(), HLPC_QUIET), 1);
    EXPECT_EQ(m.lines, (std::vector<std::string>{
                           "error: " + a + ":3: link to missing topic 'nope'",
                           "error: " + a + ":4: link to missing topic 'gone'",
                           "Aborting due to 2 error(s).",
                       }));
  }
  MessageCapture m;
  EXPECT_EQ(compile({a}, out.c_str(), HLPC_QUIET | HLPC_LENIENT_LINKS), 0);
  EXPECT_EQ(m.lines, (std::vector<std::string>{
                         "warning: " + a + ":3: link to missing topic 'nope' shown as plain text",
                         "warning: " + a + ":4: link to missing topic 'gone' shown as plain text",
                     }));
  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  // A good link is a block of type 6 that holds the target and the label with a NUL between them.
  // The two broken ones become paragraphs of type 1, with the label 'see here' where there is one
  // and otherwise the id 'gone' itself.
  EXPECT_NE(r.out.find("topic 0 't' ''\n  block 6 0 't\\x00itself'\n  block 1 0 'see here'\n  "
                       "block 1 0 'gone'\n"),
            std::string::npos)
      << r.out;
}

TEST_F(CompileTest, IdsAlikeInTheirFirstBytes) {
  // Ids are told apart past their first eight bytes, an eight-byte id from
  // its own longer forms, case counts, and bytes above 127 are bytes.
  std::string a = src("a.yhs", ".topic chapter-one\n"
                               ".topic chapter-two\n"
                               ".topic abcdefgh\n"
                               ".topic abcdefghi\n"
                               ".topic chapter-one\n"
                               ".topic \xc3\xa9t\xc3\xa9-long-id\n"
                               ".link chapter-two\n"
                               ".link abcdefgh\n"
                               ".link abcdefghi\n"
                               ".link chapter-three\n"
                               ".link abcdefg\n"
                               ".link abcdefghij\n"
                               ".link \xc3\xa9t\xc3\xa9-long-id\n"
                               ".link \xc3\xa9t\xc3\xa9-long-iD\n");
  MessageCapture m;
  EXPECT_EQ(compile({a}, nullptr, HLPC_QUIET), 1);
  // The five errors are one repeated id and four bad links; the warning is not counted. The three
  // hints name an id that is one letter away, as abcdefgh is from abcdefg. From chapter-three to
  // chapter-two takes four edits, and no hint is given.
  EXPECT_EQ(
      m.lines,
      (std::vector<std::string>{
          "error: " + a + ":5: topic 'chapter-one' is given again (first at " + a + ":1)",
          "error: " + a + ":10: link to missing topic 'chapter-three'",
          "error: " + a + ":11: link to missing topic 'abcdefg'; did you mean 'abcdefgh'?",
          "error: " + a + ":12: link to missing topic 'abcdefghij'; did you mean 'abcdefghi'?",
          "error: " + a +
              ":14: link to missing topic '\xc3\xa9t\xc3\xa9-long-iD'; did you mean "
              "'\xc3\xa9t\xc3\xa9-long-id'?",
          // Its links are its own: they reach nothing else.
          "warning: " + a +
              ":6: topic '\xc3\xa9t\xc3\xa9-long-id' is not reached from the contents, the "
              "index or any link",
          "Aborting due to 5 error(s).",
      }));
}

TEST_F(CompileTest, EveryCheckReportsBeforeTheCompileStops) {
  std::string a = src("a.yhs", ".topic t\n.image missing.bmp\n.link nope\n.topic t\n.bad\n");
  MessageCapture m;
  EXPECT_EQ(compile({a}, nullptr, 0, dir.path().c_str()), 1);
  EXPECT_EQ(m.lines, (std::vector<std::string>{
                         "yozhlpc: YOZ Help Compiler",
                         "Pass 1: Parsing 1 input file(s)...",
                         "  parsing " + a,
                         "warning: " + a + ":5: unknown directive .bad",
                         "error: " + a + ":4: topic 't' is given again (first at " + a + ":1)",
                         "error: " + a + ":3: link to missing topic 'nope'",
                         "error: " + a + ":2: cannot read image '" + (dir / "missing.bmp") +
                             "': No such file or directory",
                         "  2 topic(s), 0 TOC entries, 0 index entries, 1 image(s)",
                         "Aborting due to 3 error(s).",
                     }));
}

// Warnings of the checks after parsing, the count at the end, and warnings
// that fail the compile when asked to.
TEST_F(CompileTest, WarningsAreCountedAndMayFailTheCompile) {
  // start opens the help; linked is reached by a link, listed by the index;
  // alone by nothing (its link to itself does not count), and its link to
  // "linkd" is a slip the lenient check shows as text.
  std::string a = src("a.yhs", ".topic start\n.link linked\n"
                               ".topic linked\n"
                               ".topic listed\n.index listed\n"
                               ".topic alone\n.link alone\n.link linkd see\n");
  std::string out = dir / "A.HLP", page = dir / "A.HTM", ids = dir / "A.IDS";
  const std::vector<std::string> warnings = {
      "warning: " + a +
          ":8: link to missing topic 'linkd' shown as plain text; did you mean "
          "'linked'?",
      "warning: " + a +
          ":6: topic 'alone' is not reached from the contents, the index or any "
          "link",
  };
  {
    MessageCapture m;
    EXPECT_EQ(compile({a}, out.c_str(), HLPC_LENIENT_LINKS, nullptr, page.c_str()), 0);
    EXPECT_EQ(m.starting("warning: "), warnings);
    // The 8 trigrams are lin, ink, nke and ked from the link to linked, alo, lon and one from the
    // link to alone, and see from the text that replaces the broken link. The misspelt id linkd
    // adds none, as only its label is stored.
    EXPECT_EQ(m.lines.back(), "Done. 4 topic(s), 0 TOC entries, 1 index keywords, 8 trigrams. "
                              "2 warning(s).");
  }
  // The help file has to be read before it is removed. Both outputs are removed so that the folder
  // listing after the failing compile shows whether that compile wrote anything.
  std::string written = readText(out);
  std::remove(out.c_str());
  std::remove(page.c_str());
  // With an id list asked for too, the compile that fails on its warnings has three outputs it
  // could leave behind; the listing below allows none of them.
  idsPath = ids.c_str();
  MessageCapture m;
  EXPECT_EQ(compile({a}, out.c_str(), HLPC_QUIET | HLPC_LENIENT_LINKS | HLPC_WERROR, nullptr,
                    page.c_str()),
            1);
  std::vector<std::string> failed = warnings;
  failed.push_back("Aborting due to 2 warning(s), which fail this compile.");
  EXPECT_EQ(m.lines, failed);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"a.yhs"});
  // Without warnings the flag changes nothing.
  std::string clean = src("b.yhs", ".topic start\n.link linked\n.topic linked\n");
  EXPECT_EQ(compile({clean}, out.c_str(), HLPC_QUIET | HLPC_WERROR), 0);
  EXPECT_FALSE(written.empty());
}

TEST_F(CompileTest, WithoutAnOutputTheSourcesAreOnlyChecked) {
  writeText(dir / "pic.bmp", "x");
  std::string a = src("a.yhs", ".topic t\n.title T\nsome words\n.image pic.bmp\n");
  {
    MessageCapture m;
    EXPECT_EQ(compile({a}, nullptr, 0, dir.path().c_str()), 0);
    // The closing line follows directly on the summary of pass 1, so no string table, search index
    // or output pass reported in between. This is also why "some words" leads to 0 trigrams here.
    EXPECT_EQ(tail(m.lines, 2),
              (std::vector<std::string>{"  1 topic(s), 0 TOC entries, 0 index entries, 1 image(s)",
                                        "Done. 1 topic(s), 0 TOC entries, 0 index keywords, 0 "
                                        "trigrams."}));
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.yhs", "pic.bmp"}));
  }
  // The page and the id list are still written on request.
  std::string page = dir / "HELP.HTM", ids = dir / "HELP.IDS";
  idsPath = ids.c_str();
  MessageCapture m;
  EXPECT_EQ(compile({a}, nullptr, 0, dir.path().c_str(), page.c_str()), 0);
  EXPECT_EQ(tail(m.lines, 4),
            (std::vector<std::string>{"  1 topic(s), 0 TOC entries, 0 index entries, 1 image(s)",
                                      "HTML: wrote " + page, "Topic IDs: wrote " + ids,
                                      "Done. 1 topic(s), 0 TOC entries, 0 index keywords, 0 "
                                      "trigrams."}));
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"HELP.HTM", "HELP.IDS", "a.yhs", "pic.bmp"}));
  // The picture file holds the single byte 'x' (0x78), which is eA== in base64. The page carries
  // the picture's data inside itself, so it does not depend on pic.bmp lying next to it.
  EXPECT_NE(readText(page).find("<p>some words</p>\n<p><img src=\"data:image/bmp;base64,eA==\" "
                                "alt=\"pic.bmp\"></p>\n"),
            std::string::npos);
  EXPECT_EQ(readText(ids), "t\n");
}

TEST_F(CompileTest, TopicCountLimit) {
  std::string text;
  // Each topic gets a contents entry of its own, since a topic that nothing reaches would draw a
  // warning and the message list has to stay empty.
  for (int i = 0; i < 65535; ++i)
    text += ".topic t" + std::to_string(i) + "\n.toc t" + std::to_string(i) + "\n";
  {
    MessageCapture m;
    EXPECT_EQ(compile({src("a.yhs", text)}, nullptr, HLPC_QUIET), 0);
    EXPECT_TRUE(m.lines.empty()) << m.lines[0];
  }
  // One topic more, and after it what would be errors if it were read: the
  // compile stops at that topic.
  std::string a = src("a.yhs", text + ".topic past\n.link nowhere\n");
  MessageCapture m;
  EXPECT_EQ(compile({a, dir / "gone.yhs"}, nullptr, HLPC_QUIET), 1);
  EXPECT_EQ(m.lines, (std::vector<std::string>{
                         "error: <unknown>:0: too many topics (65536, max 65535); the first past "
                         "the limit is 'past' at " +
                             a + ":131071",
                         "Aborting due to 1 error(s).",
                     }));
}

TEST_F(CompileTest, ContentsAreRegroupedBySection) {
  std::string a = src("a.yhs", ".topic t\n"
                               ".section A\n"
                               ".toc In A\n"
                               ".section A|B\n"
                               ".toc 1 In B\n"
                               ".section |Lost\n"
                               ".toc Dropped\n"
                               ".section\n"
                               ".toc No section\n"
                               ".section C|D\n"
                               ".toc Deep\n"
                               ".section A\n"
                               ".toc Second in A\n");
  std::string out = dir / "T.HLP";
  MessageCapture m;
  ASSERT_EQ(compile({a}, out.c_str(), 0), 0);
  // The 9 entries are the headings A, B, C and D plus five of the six .toc lines; the one under
  // "|Lost" is not among them.
  EXPECT_TRUE(m.has("  regrouped TOC: 5 sections, 9 entries"));
  auto r = readBack(out);
  ASSERT_EQ(r.status, 0) << r.err;
  // The space matters: the reader's header line contains "toc=", which must not be taken for the
  // first entry. There is no searchable text in this source, so the search for "trigram " finds
  // nothing and the slice runs to the end of the output.
  size_t at = r.out.find("toc ");
  ASSERT_NE(at, std::string::npos);
  // Entries without a section come first, then the sections in the order they were first named,
  // with a section's own entries before its subsections. That is how 'Second in A' moves up from
  // the last line to stand before 'B'. The last number is the depth, the section's depth plus the
  // entry's own level: 'In B' has level 1 under the two names A|B, which gives 3. Headings have
  // "-" in place of a topic number.
  EXPECT_EQ(r.out.substr(at, r.out.find("trigram ") - at), "toc 'No section' 0 0\n"
                                                           "toc 'A' - 0\n"
                                                           "toc 'In A' 0 1\n"
                                                           "toc 'Second in A' 0 1\n"
                                                           "toc 'B' - 1\n"
                                                           "toc 'In B' 0 3\n"
                                                           "toc 'C' - 0\n"
                                                           "toc 'D' - 1\n"
                                                           "toc 'Deep' 0 2\n");
}

TEST_F(CompileTest, ProgressAlwaysReachesItsTotal) {
  std::string a = src("a.yhs", ".topic a\n");
  std::string b = src("b.yhs", ".topic b\n");
  std::string out = dir / "T.HLP";
  using Steps = std::vector<std::pair<int, int>>;
  // The lambda captures nothing, so that it converts to the plain function pointer the compile
  // takes; the list to fill travels through the context pointer instead.
  auto record = [](void *ctx, int done, int total) {
    static_cast<Steps *>(ctx)->push_back({done, total});
  };
  const char *inputs[] = {a.c_str(), b.c_str()};
  // The total is the number of inputs plus three: 5 for these two inputs, and 4 for the single one
  // further down.
  Steps all = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
  MessageCapture m;
  // A compile without an output does less work, yet it must report the same steps, so that a host
  // can size its bar without knowing which kind of compile it runs.
  for (const char *target : {out.c_str(), static_cast<const char *>(nullptr)}) {
    Steps steps;
    EXPECT_EQ(hlpcCompile(inputs, 2, target, nullptr, nullptr, HLPC_QUIET, record, &steps), 0);
    EXPECT_EQ(steps, all);
  }
  // A failed compile fills the bar too.
  std::string bad = src("c.yhs", ".title no topic\n");
  const char *badInputs[] = {bad.c_str()};
  Steps steps;
  EXPECT_EQ(hlpcCompile(badInputs, 1, out.c_str(), nullptr, nullptr, HLPC_QUIET, record, &steps),
            1);
  EXPECT_EQ(steps, (Steps{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

TEST_F(CompileTest, OutputProblemsLeaveTheOldFile) {
  std::string a = src("a.yhs", ".topic t\n.image gone.bmp\n");
  std::string out = dir / "T.HLP";
  writeText(out, "old");
  {
    MessageCapture m;
    EXPECT_EQ(compile({a}, out.c_str(), HLPC_QUIET, dir.path().c_str()), 1);
    // With an output given, the unreadable picture ends the compile with this one message and no
    // "Aborting" line, unlike the check without an output, which counts it among its errors.
    EXPECT_EQ(m.lines,
              (std::vector<std::string>{"error: " + a + ":2: cannot read image '" +
                                        (dir / "gone.bmp") + "': No such file or directory"}));
    EXPECT_EQ(readText(out), "old");
    // The old file must not only keep its text; the listing also shows that no temp file stays
    // beside it.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"T.HLP", "a.yhs"}));
  }
  std::string plain = src("b.yhs", ".topic t\n");
  std::string missing = dir / "nofolder/T.HLP";
  {
    MessageCapture m;
    EXPECT_EQ(compile({plain}, missing.c_str(), HLPC_QUIET), 1);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"error: cannot make a temp file for '" + missing +
                                                 "': No such file or directory"}));
  }
  std::string folder = dir / "ISDIR.HLP";
  // Writing a file inside it makes ISDIR.HLP a folder that is not empty, which a rename cannot
  // replace with a file.
  writeText(folder + "/keep", "");
  MessageCapture m;
  EXPECT_EQ(compile({plain}, folder.c_str(), HLPC_QUIET), 1);
  // The temp file has the output's name with the extension $HL and lies in the same folder. The
  // rename comes after the writing, so a failure here happens with a finished temp file on disk,
  // and the listing below checks that it is removed.
  EXPECT_EQ(m.lines, (std::vector<std::string>{"error: cannot rename '" + (dir / "ISDIR.$HL") +
                                               "' to '" + folder + "': Permission denied"}));
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"ISDIR.HLP", "T.HLP", "a.yhs", "b.yhs"}));
}

TEST_F(CompileTest, JoiningAnotherHelp) {
  // The list may hold comment lines and blank lines. The ids shared and elsewhere are what counts:
  // the first clashes with a topic of this help, the second makes a link valid although no source
  // here defines it.
  std::string ids = src("OTHER.IDS", "# ids of the other help\nshared\n\nelsewhere\n");
  std::string a = src("a.yhs", ".topic shared\n.topic mine\n.link elsewhere\n.link nowhere\n");
  joinsPath = ids.c_str();
  // Leniency softens the missing link to a warning but not the clash with the other help, so the
  // error count falls from 2 to 1 and the compile still fails.
  for (unsigned flags : {0u, static_cast<unsigned>(HLPC_LENIENT_LINKS)}) {
    MessageCapture m;
    EXPECT_EQ(compile({a}, nullptr, HLPC_QUIET | flags), 1);
    std::string link = flags ? "warning: " + a +
                                   ":4: link to missing topic 'nowhere' shown as "
                                   "plain text"
                             : "error: " + a + ":4: link to missing topic 'nowhere'";
    EXPECT_EQ(m.lines, (std::vector<std::string>{
                           "error: " + a +
                               ":1: topic 'shared' is already in the help this one "
                               "joins",
                           link,
                           "warning: " + a +
                               ":2: topic 'mine' is not reached from the contents, the index or "
                               "any link",
                           "Aborting due to " + std::string(flags ? "1" : "2") + " error(s).",
                       }));
  }
  // A topic list that cannot be read is an error even though b.yhs needs nothing from it, and no
  // help file is written.
  std::string gone = dir / "GONE.IDS";
  joinsPath = gone.c_str();
  std::string b = src("b.yhs", ".topic fine\n");
  MessageCapture m;
  EXPECT_EQ(compile({b}, (dir / "B.HLP").c_str(), HLPC_QUIET), 1);
  EXPECT_EQ(m.lines, (std::vector<std::string>{"error: cannot read the topic list '" + gone +
                                                   "': No such file or directory",
                                               "Aborting due to 1 error(s)."}));
  EXPECT_FALSE(yoztest::fileExists(dir / "B.HLP"));
}

// ---------------------------------------------------------------------------
// Compiles cut short
// ---------------------------------------------------------------------------

// a.yhs includes sub/b.yhs, which includes c.yhs: while c.yhs is read, three
// sources are open. Ticks: 3 in pass 1 (lines 64, 128 and 192 of c.yhs), then
// one per topic (2) in pass 3 and in pass 4.
class CutShortTest : public CompileTest {
protected:
  void SetUp() override {
    // The link makes topic c reachable. An include is looked up from the folder of the file that
    // contains it: sub/b.yhs names c.yhs and gets sub/c.yhs.
    a = src("a.yhs", ".topic a\n.link c more\n.include sub/b.yhs\n");
    src("sub/b.yhs", ".include c.yhs\n");
    std::string c = ".topic c\n";
    for (int i = 0; i < 199; ++i)
      c += "word " + std::to_string(i) + "\n";
    src("sub/c.yhs", c);
    out = dir / "HELP.HLP";
    html = dir / "HELP.HTM";
    writeText(out, "old help");
    writeText(html, "old page");
  }
  // Nothing new is left on disk and the old outputs are whole.
  void expectUntouched() {
    // The sources are part of the listing as well, so a scratch file of either output would show
    // up as an extra name in this folder.
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"HELP.HLP", "HELP.HTM", "a.yhs", "sub"}));
    EXPECT_EQ(readText(out), "old help");
    EXPECT_EQ(readText(html), "old page");
  }
  std::string a, out, html;
};

// The ways a tick can end a compile: return false, call the new-handler, throw what a failed
// allocation throws, or throw something of the host's own that the compile lets through.
enum class Ending { Stop, NewHandler, BadAlloc, HostEscape };

// Passed by pointer as the tick context and counted up during the compile, so afterwards calls
// tells how many ticks came. With at set to 0 the plan never fires and only counts, because the
// first tick already compares 1 with 0.
struct TickPlan {
  int at; // tick number (from 1) that ends the compile
  Ending how;
  int calls = 0;
};

// A type of the host's own, unrelated to std::exception, so that the test can tell it from errors
// the compile turns into a return value.
struct HostEscape {};

// Returning true lets the compile go on and false stops it. The plan fires on one tick only; a
// compile that kept ticking after its end would raise calls above at, which the tests compare.
bool plannedTick(void *ctx) {
  TickPlan *plan = static_cast<TickPlan *>(ctx);
  if (++plan->calls != plan->at)
    return true;
  switch (plan->how) {
  case Ending::Stop:
    return false;
  case Ending::NewHandler:
    // What operator new does when an allocation fails.
    std::get_new_handler()();
    return true;
  case Ending::BadAlloc:
    throw std::bad_alloc();
  case Ending::HostEscape:
    throw HostEscape();
  }
  return true;
}

// Stands for a handler the host had before the compile. It must not run during one: if the compile
// left it in place, the NewHandler ending would call it and kill the test. Its address also serves
// to check that the compile puts the host's handler back.
void hostNewHandler() {
  std::abort();
}

TEST_F(CutShortTest, StopAndOutOfMemoryLeaveNothingHalfMade) {
  struct Case {
    int at;
    Ending how;
    std::vector<std::string> last;
  };
  const std::vector<std::string> stopped = {"Stopped."};
  const std::vector<std::string> oom = {"error: out of memory", "Aborting: out of memory."};
  // Ticks 1 to 3 fall in pass 1, 4 and 5 in pass 3, 6 and 7 in pass 4, so the cases cut the
  // compile while sources are open, while the search index is built and while the output is
  // written.
  const Case cases[] = {
      {1, Ending::Stop, stopped},   {4, Ending::Stop, stopped},   {6, Ending::Stop, stopped},
      {1, Ending::NewHandler, oom}, {5, Ending::NewHandler, oom}, {7, Ending::NewHandler, oom},
      {2, Ending::BadAlloc, oom},   {6, Ending::BadAlloc, oom},
  };
  std::new_handler before = std::set_new_handler(hostNewHandler);
  // Taken before the first compile, so that a source or scratch file left open by one of the cases
  // shows as a higher count.
  int fds = openFdCount();
  for (const Case &c : cases) {
    SCOPED_TRACE("tick " + std::to_string(c.at) + " ending " +
                 std::to_string(static_cast<int>(c.how)));
    TickPlan plan{c.at, c.how};
    hlpcSetTickFn(plannedTick, &plan);
    MessageCapture m;
    EXPECT_EQ(compile({a}, out.c_str(), 0, nullptr, html.c_str()), 1);
    EXPECT_EQ(tail(m.lines, c.last.size()), c.last);
    // No tick may follow the one that ended the compile.
    EXPECT_EQ(plan.calls, c.at);
    expectUntouched();
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_EQ(std::get_new_handler(), hostNewHandler);
  }
  // The same sources compile when nothing cuts them short.
  TickPlan none{0, Ending::Stop};
  // This compile also runs after eight that were cut short in the same process, so it shows that
  // they left no state behind that would spoil a later one.
  hlpcSetTickFn(plannedTick, &none);
  MessageCapture m;
  EXPECT_EQ(compile({a}, out.c_str(), HLPC_QUIET, nullptr, html.c_str()), 0);
  // Three ticks in pass 1 and one for each of the two topics in pass 3 and again in pass 4 make 7.
  EXPECT_EQ(none.calls, 7);
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"HELP.HLP", "HELP.HTM", "a.yhs", "sub"}));
  EXPECT_EQ(readBack(out).status, 0);
  std::set_new_handler(before);
}

TEST_F(CutShortTest, AHostWithoutMemoryForTheMessage) {
  // The host's message callback needs memory to keep a line and gets none
  // for the out-of-memory message: the compile ends once, cleaned up.
  struct Host {
    std::vector<std::string> lines;
    int calls = 0;
  } host;
  // Calling the handler for the first message acts out a failed allocation inside the callback.
  // The handler does not come back here, so that line is never stored, while the second message
  // is.
  auto take = [](void *ctx, const char *text) {
    Host *h = static_cast<Host *>(ctx);
    // Bounded, so that a compile that reports again and again fails here
    // rather than by running out of stack.
    if (++h->calls < 100 && std::string(text) == "error: out of memory")
      std::get_new_handler()();
    h->lines.push_back(text);
  };
  std::new_handler before = std::set_new_handler(hostNewHandler);
  int fds = openFdCount();
  // Tick 5 is the last one of pass 3, so the compile runs out of memory there and then once more
  // while it reports that.
  TickPlan plan{5, Ending::NewHandler};
  hlpcSetTickFn(plannedTick, &plan);
  hlpcSetMessageFn(take, &host);
  EXPECT_EQ(compile({a}, out.c_str(), HLPC_QUIET, nullptr, html.c_str()), 1);
  hlpcSetMessageFn(nullptr, nullptr);
  // One call for the message that could not be kept and one for the closing line. A higher count
  // would mean that the second failure was reported as a new one.
  EXPECT_EQ(host.calls, 2);
  EXPECT_EQ(host.lines, std::vector<std::string>{"Aborting: out of memory."});
  expectUntouched();
  EXPECT_EQ(openFdCount(), fds);
  EXPECT_EQ(std::get_new_handler(), hostNewHandler);
  std::set_new_handler(before);
}

TEST_F(CutShortTest, AbandonCleansUpAfterAHostLeftTheCompile) {
  int fds = openFdCount();
  MessageCapture m;
  // Nothing armed: nothing changes, the callbacks stay set.
  TickPlan counting{0, Ending::Stop};
  hlpcSetTickFn(plannedTick, &counting);
  hlpcAbandon();
  EXPECT_EQ(compile({a}, nullptr, 0), 0);
  // Without an output only pass 1 ticks, hence 3 rather than 7. That the count moves at all shows
  // that hlpcAbandon kept the tick callback when there was no compile to abandon.
  EXPECT_EQ(counting.calls, 3);
  EXPECT_FALSE(m.lines.empty());

  // Tick 2 comes while c.yhs and the two files that include it are open. Tick 6 comes in pass 4,
  // when the scratch files of the help and of the page both exist.
  for (int at : {2, 6}) {
    TickPlan plan{at, Ending::HostEscape};
    hlpcSetTickFn(plannedTick, &plan);
    hlpcSetMessageFn(nullptr, nullptr);
    MessageCapture during;
    bool escaped = false;
    try {
      compile({a}, out.c_str(), HLPC_QUIET, nullptr, html.c_str());
    } catch (const HostEscape &) {
      escaped = true;
    }
    ASSERT_TRUE(escaped);
    // Left in the middle: sources (pass 1) or the scratch files (pass 4).
    if (at == 6)
      EXPECT_EQ(listDir(dir.path()).size(), 6u);
    else
      EXPECT_GT(openFdCount(), fds);
    hlpcAbandon();
    expectUntouched();
    EXPECT_EQ(openFdCount(), fds);

    // The callbacks went with the compile: the next one neither ticks nor
    // reaches the old message callback.
    during.lines.clear();
    int calls = plan.calls;
    // Run without HLPC_QUIET on purpose: it has lines to report, so an empty list means that the
    // callback is gone and not merely that there was nothing to say.
    EXPECT_EQ(compile({a}, nullptr, 0), 0);
    EXPECT_EQ(plan.calls, calls);
    EXPECT_TRUE(during.lines.empty());
  }
}

TEST_F(CompileTest, NoRoomForAPictureIsOutOfMemory) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "needs the address sanitizer's allocation limit";
#else
  // The sanitizer's allocator refuses blocks above 2 MiB, so reading the
  // 3 MB picture whole fails for want of memory: the compile ends as out of
  // memory instead of writing a page without the picture or blaming the file.
  writeText(dir / "big.png", std::string(3000000, 'p'));
  src("a.yhs", ".topic t\n.image big.png\n");
  // The page and the help file each need the picture's bytes, so both ways of asking for an output
  // are tried.
  for (const char *output : {"--html PAGE.HTM", "-o HELP.HLP"}) {
    // The tool runs as a process of its own, so that the allocation limit applies to it alone and
    // not to the test program.
    auto r =
        yoztest::runShell("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=2 '" +
                              yoztest::binDir() + "/yozhlpc' --quiet " + output + " a.yhs",
                          dir.path());
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_NE(r.err.find("error: out of memory\nAborting: out of memory.\n"), std::string::npos)
        << output << "\n"
        << r.err;
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.yhs", "big.png"})) << output;
  }
#endif
}

// A host written in C leaves a compile by a non-local jump out of its tick
// callback, the way its own error recovery works, and then compiles again
// without abandoning the first compile. The jump comes at the fourth tick:
// three in pass 1, then the first of pass 3, once the page's scratch file is
// written; nothing on that path has a destructor to skip but the compile's
// own guard.
std::jmp_buf sHostRecovery;

// The jump skips destructors of the frames it leaves, so the counter is a plain int reached
// through the context pointer and this function keeps no objects.
bool jumpAtFourthTick(void *ctx) {
  if (++*static_cast<int *>(ctx) == 4)
    std::longjmp(sHostRecovery, 1);
  return true;
}

TEST_F(CutShortTest, TheNextCompileCleansUpAfterAJumpOut) {
  int fds = openFdCount();
  std::new_handler before = std::set_new_handler(hostNewHandler);
  MessageCapture m;
  // Static, because an automatic variable changed between setjmp and longjmp has no certain value
  // afterwards. The variables fds and before are set earlier and not changed in between, so they
  // keep theirs.
  static int ticks = 0;
  hlpcSetTickFn(jumpAtFourthTick, &ticks);
  // No object of this frame lives across the jump.
  const char *inputs[] = {a.c_str()};
  // setjmp returns 0 at first and 1 after the jump, so the second time the block is skipped. The
  // compile is called directly and not through the helper, whose strings and vectors the jump
  // would leave without running their destructors.
  if (setjmp(sHostRecovery) == 0) {
    hlpcCompile(inputs, 1, out.c_str(), nullptr, html.c_str(), HLPC_QUIET, nullptr, nullptr);
    ADD_FAILURE() << "the compile returned";
  }
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(listDir(dir.path()).size(), 5u) << "the page's scratch file is left";
  hlpcSetTickFn(nullptr, nullptr);
  // hlpcAbandon is not called here, so this compile itself has to clear away what the first one
  // left. It must also not take the first compile's handler, still installed, for the host's, or
  // the check of the handler below would fail.
  EXPECT_EQ(compile({a}, nullptr, HLPC_QUIET), 0);
  expectUntouched();
  EXPECT_EQ(openFdCount(), fds);
  EXPECT_EQ(std::get_new_handler(), hostNewHandler);
  std::set_new_handler(before);
}

} // namespace
