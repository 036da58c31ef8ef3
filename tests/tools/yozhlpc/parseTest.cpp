// Parsing help sources into records: text gathering, every directive, the
// mode flags, includes and the parser's diagnostics.
#include "hlpcInternal.h"
#include "hlpcTestUtil.h"
#include "yozPlatformUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/stat.h>

using hlpctest::MessageCapture;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// "TYPE/FLAG text" with a NUL shown as "|0|"; "TYPE/FLAG" without text.
std::vector<std::string> blocksOf(const HelpTopic &t) {
  // Doubles as a check on every topic a test passes in, because the stored length of each block is
  // compared with its text on the way.
  std::vector<std::string> out;
  for (const HelpBlock &b : t.blocks) {
    // The length counts a NUL inside the text like any other byte, so a link block for "intro" has
    // length 6. EXPECT is used since ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(b.length, static_cast<int32_t>(b.text.size()));
    std::string s = std::to_string(b.type) + "/" + std::to_string(b.flag);
    // No space is added for an empty text, so a heading without words reads "3/0" and a stray
    // blank would show up as a difference.
    if (!b.text.empty()) {
      s += " ";
      // A NUL has to be made visible, because an expected string written as a plain literal would
      // end at it.
      for (char c : b.text)
        s += c ? std::string(1, c) : std::string("|0|");
    }
    out.push_back(s);
  }
  return out;
}

// Fixture for tests that call the parser directly. The parser keeps its results and settings in
// globals, so every test starts by resetting them, then parses through one() or parse(), and reads
// hlpcRecs, errorCount and the captured messages.
class ParseTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Records add up across parses, so leftovers would shift every index that topic(0) and the
    // other lookups rely on.
    hlpcFreeRecords();
    errorCount = 0;
    // Many tests compare messages.lines as a whole, so nothing but diagnostics may land in it.
    quietMode = true;
    // Becomes the front of each image reference's path, as in "IMG/pic.bmp". No such folder is
    // made: parsing records an image without opening it.
    std::strcpy(imageDir, "IMG");
    currentFile = nullptr;
    currentLine = 0;
    // A path set here makes the parser refuse every .image, so it must be null except in the test
    // that is about joining.
    joinsPath = nullptr;
  }
  void TearDown() override {
    hlpcFreeRecords();
    joinsPath = nullptr;
    quietMode = false;
  }

  // Pass 1 over the inputs, as a compile runs it.
  void parse(const std::vector<std::string> &inputs) {
    // One state serves all inputs in their order, and depth 0 marks a file as an input and not an
    // include. An open topic still does not carry over: a .title at the start of the second input
    // is an error.
    auto state = std::make_unique<ParseState>();
    for (const auto &in : inputs) {
      // parseFile leaves this to its caller. Without it, a .section in one input would still apply
      // to the .toc lines of the next.
      currentSection[0] = '\0';
      parseFile(in.c_str(), state.get(), 0);
    }
  }
  // One source file "a.yhs" with the given text.
  std::string one(const std::string &text) {
    // Each call overwrites the same file and adds to the records already there, so a test that
    // calls this in a loop must free the records between calls. The path is returned for building
    // the expected messages.
    std::string path = dir / "a.yhs";
    writeText(path, text);
    parse({path});
    return path;
  }
  // The index runs over the topics of all inputs since the records were last freed. at() throws
  // for a missing topic, which fails the test instead of reading past the end.
  const HelpTopic &topic(size_t i) { return hlpcRecs.topics.at(i); }

  // New for each test, as gtest builds a fresh fixture every time; sources written by one test are
  // never found by another.
  TempDir dir;
  MessageCapture messages;
};

TEST_F(ParseTest, ParagraphsJoinLinesAndBreakAtEmptyLines) {
  one(".topic t\n"
      "a\n"
      "b  \r\n"
      "\n"
      "# a comment line is dropped and does not break the paragraph\n"
      "c\n"
      "# between\n"
      "d\t \n"
      "\n"
      "\n");
  // Spaces and the CR at the end of a line are trimmed, but a tab stops the trimming: "d\t "
  // becomes "d\t". The comment between c and d leaves them one paragraph, and the empty lines at
  // the end make no empty block.
  EXPECT_EQ(blocksOf(topic(0)), (std::vector<std::string>{"1/0 a b", "1/0 c d\t"}));
  EXPECT_EQ(errorCount, 0);
  EXPECT_TRUE(messages.lines.empty());
}

TEST_F(ParseTest, CodeAndTableKeepLinesDotsAndHashes) {
  one(".topic t\n"
      ".code\n"
      "\n"
      "x\n"
      "\n"
      ".topic not-a-topic\n"
      "# not a comment\n"
      "  indented\n"
      "\n"
      "\n"
      ".endcodes are directives too\n"
      ".endcode\n"
      "# dropped\n"
      ".table\n"
      "a | b\n"
      ".endcode stays text here\n"
      ".endtable\n"
      ".code\n"
      "one\r\n"
      ".endcode\n");
  // A line that merely begins with ".endcode" is a directive (an unknown one)
  // and ends nothing; the block goes on until the real .endcode.
  std::vector<std::string> blocks = blocksOf(topic(0));
  ASSERT_EQ(blocks.size(), 3u);
  // Empty lines at the start and the end of the block are dropped, while the one between x and the
  // next line stays. The .topic line is kept as text and makes no record, hence the single topic
  // checked below.
  EXPECT_EQ(blocks[0], "11/0 x\n\n.topic not-a-topic\n# not a comment\n  indented");
  // Inside a table only .endtable ends the block, so an .endcode line is one more row of text.
  EXPECT_EQ(blocks[1], "8/0 a | b\n.endcode stays text here");
  // Line ends of CR and LF are reduced in code as well, so the text has no CR.
  EXPECT_EQ(blocks[2], "11/0 one");
  EXPECT_EQ(hlpcRecs.topics.size(), 1u);
  std::string a = dir / "a.yhs";
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{
                "warning: " + a + ":11: unknown directive .endcodes; did you mean .endcode?",
            }));
}

TEST_F(ParseTest, ModeFlagsSelectTheBlockType) {
  one(".topic t\n"
      ".note warnings\n"
      "careful\n"
      ".code\n"
      "in code\n"
      ".endcode\n"
      "note again\n"
      ".endnote\n"
      ".note Tip\n"
      "plain note\n"
      ".note tip\n"
      "a tip\n"
      ".endnote\n"
      ".list\n"
      ".item first\n"
      "goes on\n"
      ".item\n"
      "second\n"
      ".item  third  \n"
      ".endlist\n"
      "after\n"
      ".item loose\n"
      ".list\n"
      "last item at end of file\n");
  // Code inside a note gets type 11 with flag 0, and the note's flag 2 is back after .endcode, so
  // the note mode outlasts the code. "warnings" counts as a warning without a message. A second
  // .note needs no .endnote before it: it closes the paragraph and changes the flag from 0 to 1.
  // Text directly after .list is type 7 even without an .item.
  EXPECT_EQ(blocksOf(topic(0)),
            (std::vector<std::string>{"10/2 careful", "11/0 in code", "10/2 note again",
                                      "10/0 plain note", "10/1 a tip", "7/0 first goes on",
                                      "7/0 second", "7/0 third", "7/0 after", "1/0 loose",
                                      "7/0 last item at end of file"}));
  std::string a = dir / "a.yhs";
  EXPECT_EQ(
      messages.lines,
      (std::vector<std::string>{
          "warning: " + a +
              ":9: unknown note kind 'Tip' makes a plain note (the kinds are tip and "
              "warning, in lower case)",
          "warning: " + a + ":22: .item outside of .list",
          "warning: " + a + ":24: unterminated .list block at end of file (opened at " + a + ":23)",
      }));
  EXPECT_EQ(errorCount, 0);
}

TEST_F(ParseTest, DirectivesMakeTheirRecords) {
  one(".topic  intro   ignored words\n"
      ".title First\n"
      ".title Second title\n"
      ".default\n"
      ".h1 Head\n"
      ".h2\n"
      ".h3 Three\n"
      ".hr\n"
      ".link intro\n"
      ".link other   Some  text \n"
      ".toc 2 Setup\n"
      ".toc 12 Setup\n"
      ".toc Plain\n"
      ".index Keyword one\n"
      ".image pic.bmp CENTER\n"
      ".image pic.bmp middle\n"
      ".image PIC.BMP   right\n"
      ".image other.png\n"
      ".topic second\n"
      ".image Other.PNG center \n");
  ASSERT_EQ(hlpcRecs.topics.size(), 2u);
  const HelpTopic &t = topic(0);
  EXPECT_STREQ(t.id, "intro");
  // A later .title replaces an earlier one, without a message.
  EXPECT_STREQ(t.title, "Second title");
  EXPECT_TRUE(t.isDefault);
  EXPECT_EQ(t.sourceLine, 1);
  EXPECT_FALSE(topic(1).isDefault);
  EXPECT_STREQ(topic(1).title, "");
  // The image block keeps the name as the line spells it, and its flag is the alignment: 1 for
  // center, 2 for right, 0 otherwise. CENTER in capitals is accepted. A link drops the spaces
  // before its text but keeps those inside and after it.
  EXPECT_EQ(blocksOf(t),
            (std::vector<std::string>{"2/0 Head", "3/0", "4/0 Three", "9/0", "6/0 intro|0|",
                                      "6/0 other|0|Some  text ", "5/1 pic.bmp", "5/0 pic.bmp",
                                      "5/2 PIC.BMP", "5/0 other.png"}));
  // The five letters of "intro" and the NUL that parts the id from the text. The NUL is there even
  // when the link has no text.
  EXPECT_EQ(t.blocks[4].length, 6);
  // "center " with its trailing space is not "center".
  EXPECT_EQ(blocksOf(topic(1)), (std::vector<std::string>{"5/0 Other.PNG"}));

  // Only a single digit followed by a space is a depth. ".toc 2 Setup" gives depth 2, while ".toc
  // 12 Setup" gives depth 1 and leaves "2 Setup" as the title, and no digit means depth 0.
  ASSERT_EQ(hlpcRecs.tocEntries.size(), 3u);
  EXPECT_STREQ(hlpcRecs.tocEntries[0].title, "Setup");
  EXPECT_EQ(hlpcRecs.tocEntries[0].depth, 2);
  EXPECT_STREQ(hlpcRecs.tocEntries[1].title, "2 Setup");
  EXPECT_EQ(hlpcRecs.tocEntries[1].depth, 1);
  EXPECT_STREQ(hlpcRecs.tocEntries[2].title, "Plain");
  EXPECT_EQ(hlpcRecs.tocEntries[2].depth, 0);
  EXPECT_EQ(hlpcRecs.tocEntries[2].topic, 0);

  ASSERT_EQ(hlpcRecs.indexEntries.size(), 1u);
  EXPECT_STREQ(hlpcRecs.indexEntries[0].keyword, "Keyword one");

  // Image names are matched ignoring case: two references for four names.
  ASSERT_EQ(hlpcRecs.imageRefs.size(), 2u);
  EXPECT_STREQ(hlpcRecs.imageRefs[0].name, "pic.bmp");
  EXPECT_STREQ(hlpcRecs.imageRefs[0].path, "IMG/pic.bmp");
  EXPECT_EQ(hlpcRecs.imageRefs[0].sourceLine, 15);
  EXPECT_STREQ(hlpcRecs.imageRefs[1].name, "other.png");

  ASSERT_EQ(hlpcRecs.linkRefs.size(), 2u);
  // A link reference points back by index: topic 0, and block 5 in that topic's list, which is the
  // second .link after three headings, the rule and the first link.
  EXPECT_EQ(hlpcRecs.linkRefs[1].topic, 0);
  EXPECT_EQ(hlpcRecs.linkRefs[1].block, 5);
  EXPECT_EQ(hlpcRecs.linkRefs[1].sourceLine, 10);
  EXPECT_EQ(errorCount, 0);
  // The records are as the language makes them; what looks like a slip is
  // named.
  std::string a = dir / "a.yhs";
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{
                "warning: " + a +
                    ":1: the words after the topic id 'intro' are ignored (a title goes on a "
                    ".title line)",
                "warning: " + a +
                    ":16: unknown image alignment 'middle' leaves the picture left-aligned (use "
                    "center or right)",
                "warning: " + a +
                    ":20: unknown image alignment 'center ' leaves the picture left-aligned (use "
                    "center or right)",
            }));
}

TEST_F(ParseTest, FieldsAreCutToTheirSize) {
  std::string longWord(300, 'x');
  one(".topic " + longWord + "\n.title " + longWord + "\n.toc " + longWord + "\n.index " +
      longWord + "\n.section " + longWord + "\n.toc s\n.link " + longWord + "\n");
  // Each limit is one less than a power of two, which leaves room for the terminating NUL: 127
  // characters for an id or keyword, 255 for a title, 63 for a section.
  EXPECT_EQ(std::strlen(topic(0).id), 127u);
  EXPECT_EQ(std::strlen(topic(0).title), 255u);
  EXPECT_EQ(std::strlen(hlpcRecs.tocEntries[0].title), 255u);
  EXPECT_EQ(std::strlen(hlpcRecs.indexEntries[0].keyword), 127u);
  // The second entry is the one to look at, because a .section applies only to the .toc lines
  // after it.
  EXPECT_EQ(std::strlen(hlpcRecs.tocEntries[1].section), 63u);
  // The link id stops at 127 characters; the rest of the word is its text.
  EXPECT_EQ(topic(0).blocks[0].text, std::string(127, 'x') + '\0' + std::string(173, 'x'));
}

TEST_F(ParseTest, DiagnosticsNameTheirPlace) {
  std::string a = one("text before any topic is dropped\n"
                      ".section fine|here\n"
                      ".title Early\n"
                      ".bogus\n"
                      ".topic\n"
                      ".topic t\n"
                      ".include\n"
                      ".image\n"
                      ".link\n"
                      ".index\n"
                      ".frobnicate now\n"
                      ".\n"
                      ".averyveryverylongdirectivenamethatgoesonandon x\n"
                      ".h1 Still here\n"
                      ".table\n"
                      "t\n");
  // Outside a topic a known and an unknown directive are both errors, while plain text is dropped
  // in silence and .section is allowed. Inside a topic an unknown name is only a warning. The long
  // name is cut to 31 characters after the dot.
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{
                "error: " + a + ":3: directive .title outside of a topic",
                "error: " + a + ":4: directive .bogus outside of a topic",
                "error: " + a + ":5: .topic requires an ID",
                "error: " + a + ":7: .include requires a filename",
                "error: " + a + ":8: .image requires a filename",
                "error: " + a + ":9: .link requires a topic ID",
                "error: " + a + ":10: .index requires a keyword",
                "warning: " + a + ":11: unknown directive .frobnicate",
                "warning: " + a + ":12: unknown directive .",
                "warning: " + a + ":13: unknown directive .averyveryverylongdirectivenamet",
                "warning: " + a + ":16: unterminated .table block at end of file (opened at " + a +
                    ":15)",
            }));
  EXPECT_EQ(errorCount, 7);
  EXPECT_EQ(blocksOf(topic(0)), (std::vector<std::string>{"2/0 Still here", "8/0 t"}));
}

TEST_F(ParseTest, UnterminatedCodeWarnsAndIsKept) {
  std::string a = one(".topic t\n.code\nx\n");
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{"warning: " + a +
                                      ":3: unterminated .code block at end of file (opened at " +
                                      a + ":2)"}));
  EXPECT_EQ(blocksOf(topic(0)), (std::vector<std::string>{"11/0 x"}));
}

// Slips of an author: each is named at its line (and where the block it
// concerns was opened), and the records stay what the language makes of
// them. {a} and {part} stand for the paths of a.yhs and sub/part.yhs.
TEST_F(ParseTest, SlipsAreNamedAndChangeNothing) {
  // One source with the slip, and what is expected of it. An empty list of warnings means that the
  // parser must say nothing at all.
  struct Case {
    const char *what;
    std::string source;
    std::string part; // sub/part.yhs, when the source includes it
    std::vector<std::string> warnings;
    std::vector<std::string> blocks; // of the first topic
  };
  const std::string swallowed = " is code text, not a directive (is .endcode missing?)";
  // Whether a directive inside .code is a slip depends on what follows it. A .topic in a block
  // that is closed properly passes in silence, but the same line is named when the file ends first
  // or another .code comes before the end. The first case also shows that an open block outlasts
  // its included file: "more" from a.yhs joins the code.
  const Case cases[] = {
      {"code left open in an included file swallows the topics after it",
       ".topic a\n.include sub/part.yhs\nmore\n",
       ".code\nx\n.topic b\n.link a\n",
       {"{part}:3: .topic inside the .code block opened at {part}:1" + swallowed,
        "{part}:4: .link inside the .code block opened at {part}:1" + swallowed,
        "{a}:3: unterminated .code block at end of file (opened at {part}:1)"},
       {"11/0 x\n.topic b\n.link a\nmore"}},
      {"code opened again inside itself: an end was missing before",
       ".topic a\n.code\nx\n.topic b\n.code\ny\n.endcode\n",
       "",
       {"{a}:4: .topic inside the .code block opened at {a}:2" + swallowed,
        "{a}:5: .code inside the .code block opened at {a}:2" + swallowed},
       {"11/0 x\n.topic b\n.code\ny"}},
      {"directives shown in a closed block are meant",
       ".topic a\n.code\n.topic b\n.endcode\n",
       "",
       {},
       {"11/0 .topic b"}},
      {"a list without .endlist takes the paragraphs after it",
       ".topic a\n.list\n.item one\n\nlater text\n.topic b\n",
       "",
       {"{a}:6: unterminated .list block at the next .topic (opened at {a}:2)"},
       {"7/0 one", "7/0 later text"}},
      {"a note left open at the end of the file",
       ".topic a\n.note tip\nx\n",
       "",
       {"{a}:3: unterminated .note block at end of file (opened at {a}:2)"},
       {"10/1 x"}},
      {"an indented directive",
       ".topic a\n  .title x\n",
       "",
       {"{a}:2: an indented .title is text, not a directive (start the line with the dot)"},
       {"1/0   .title x"}},
      {"ends of blocks that are not open",
       ".topic a\n.endlist\n.endcode\n.endnote\n.endtable\n",
       "",
       {"{a}:2: .endlist without an open .list", "{a}:3: .endcode without an open .code",
        "{a}:4: .endnote without an open .note", "{a}:5: .endtable without an open .table"},
       {}},
      {"a note kind in capitals",
       ".topic a\n.note Tip\nx\n.endnote\n",
       "",
       {"{a}:2: unknown note kind 'Tip' makes a plain note (the kinds are tip and warning, in "
        "lower case)"},
       {"10/0 x"}},
      {"an alignment that is none",
       ".topic a\n.image X.PNG middle\n",
       "",
       {"{a}:2: unknown image alignment 'middle' leaves the picture left-aligned (use center "
        "or right)"},
       {"5/0 X.PNG"}},
      {"a contents entry without a title",
       ".topic a\n.toc 2\n",
       "",
       {"{a}:2: .toc without a title makes an empty contents entry"},
       {}},
      {"words after a topic id",
       ".topic a Getting started\n",
       "",
       {"{a}:1: the words after the topic id 'a' are ignored (a title goes on a .title line)"},
       {}},
      {"two default topics",
       ".topic a\n.default\n.topic b\n.default\n",
       "",
       {"{a}:4: a second .default; the first, at {a}:2 in topic 'a', stays the default"},
       {}},
      {"a table whose columns do not line up",
       ".topic a\n.table\nkey  value\nlonger key value\n.endtable\n",
       "",
       {"{a}:2: the columns of this .table do not line up in every line, so it shows as "
        "preformatted text"},
       {"8/0 key  value\nlonger key value"}},
      {"a misspelt directive",
       ".topic a\n.titel x\n.lnk b\n.frobnicate\n",
       "",
       {"{a}:2: unknown directive .titel; did you mean .title?",
        "{a}:3: unknown directive .lnk; did you mean .link?",
        "{a}:4: unknown directive .frobnicate"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One fixture serves all cases, so what SetUp did once is repeated here; otherwise topic(0)
    // would stay the topic of the first case.
    hlpcFreeRecords();
    errorCount = 0;
    messages.lines.clear();
    std::string part = dir / "sub/part.yhs";
    // A part left by an earlier case may remain on disk, since only a source that includes it will
    // read it.
    if (!c.part.empty())
      writeText(part, c.part);
    std::string a = one(c.source);
    std::vector<std::string> want;
    // Taken by value because the placeholders are replaced in place and the cases are const.
    for (std::string w : c.warnings) {
      for (const auto &[name, path] : {std::pair<std::string, std::string>{"{part}", part},
                                       std::pair<std::string, std::string>{"{a}", a}})
        for (size_t at; (at = w.find(name)) != std::string::npos;)
          w.replace(at, name.size(), path);
      want.push_back("warning: " + w);
    }
    // Compares the whole list, so an extra warning or a different order fails too.
    EXPECT_EQ(messages.lines, want);
    EXPECT_EQ(errorCount, 0);
    EXPECT_EQ(blocksOf(topic(0)), c.blocks);
  }
}

TEST_F(ParseTest, LongLinesAndNulBytesAreDropped) {
  std::string ok(4095, 'a');
  std::string tooLong(4096, 'b');
  // The line of 4,095 characters makes 4,096 bytes with its newline and is still taken. The longer
  // one is dropped to its end, so "more of the same line" does not turn up as a line of its own.
  // The NUL is added as a counted string, because a literal would stop at it.
  std::string a = one(".topic t\n" + ok + "\n\n" + tooLong + "more of the same line\nnext\n" + "x" +
                      std::string(1, '\0') + "y\n" + "after\n" + tooLong);
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{"error: " + a + ":4: line exceeds 4094 characters",
                                      "error: " + a + ":6: NUL byte in line"}));
  // The last line has 4,096 bytes and nothing after them: it is taken whole.
  EXPECT_EQ(blocksOf(topic(0)),
            (std::vector<std::string>{"1/0 " + ok, "1/0 next after " + tooLong}));
}

TEST_F(ParseTest, ParagraphsStopAt65535Bytes) {
  std::string line(4000, 'p');
  std::string text = ".topic t\n";
  for (int i = 0; i < 17; ++i)
    text += line + "\n";
  text += "\nshort\n";
  std::string a = one(text);
  // 16 lines and 15 spaces make 64,015 bytes; the 17th line gets a space and
  // the 1,519 bytes that fit.
  EXPECT_EQ(messages.lines, (std::vector<std::string>{"error: " + a +
                                                      ":18: paragraph exceeds 65536 bytes; "
                                                      "truncated"}));
  // The cut ends with its paragraph: after the empty line, "short" starts a new block that is
  // complete.
  ASSERT_EQ(topic(0).blocks.size(), 2u);
  EXPECT_EQ(topic(0).blocks[0].length, 65535);
  EXPECT_EQ(topic(0).blocks[1].text, "short");
}

TEST_F(ParseTest, IncludesAreRelativeAndScoped) {
  writeText(dir / "sub/part.yhs", ".section Inner\n"
                                  ".toc in part\n"
                                  ".include deeper/more.yhs\n"
                                  ".topic opened\n"
                                  "text of opened\n");
  writeText(dir / "sub/deeper/more.yhs", ".toc deeper\n");
  writeText(dir / "b.yhs", "dropped: no topic at the start of an input\n.title x\n");
  std::string a = dir / "a.yhs";
  // The included file sets its own section, which its own include inherits, and Outer is back once
  // it returns. The spaces after the file name are not part of the name.
  writeText(a, ".section Outer\n"
               ".topic t\n"
               ".list\n"
               ".item pending\n"
               ".include sub/part.yhs  \n"
               "continues opened\n"
               ".toc after\n");
  // The second input starts without a topic although the first left one open, so its text is
  // dropped and its .title is an error.
  parse({a, dir / "b.yhs"});
  ASSERT_EQ(hlpcRecs.topics.size(), 2u);
  // The pending item is flushed by the .include; the topic opened inside
  // the included file outlives it (and its .topic ended the list).
  EXPECT_EQ(blocksOf(topic(0)), (std::vector<std::string>{"7/0 pending"}));
  EXPECT_EQ(blocksOf(topic(1)), (std::vector<std::string>{"1/0 text of opened continues opened"}));
  ASSERT_EQ(hlpcRecs.tocEntries.size(), 3u);
  EXPECT_STREQ(hlpcRecs.tocEntries[0].section, "Inner");
  EXPECT_STREQ(hlpcRecs.tocEntries[1].section, "Inner");
  EXPECT_STREQ(hlpcRecs.tocEntries[2].section, "Outer");
  // The entry stands in a.yhs but belongs to the topic that the included file opened, index 1.
  EXPECT_EQ(hlpcRecs.tocEntries[2].topic, 1);
  // Names are listed in the order in which the files are opened, an include before the rest of the
  // file that names it.
  EXPECT_EQ(hlpcRecs.sourceNames,
            (std::deque<std::string>{a, dir / "sub/part.yhs", dir / "sub/deeper/more.yhs",
                                     dir / "b.yhs"}));
  // Compares pointers, not characters: a topic borrows its file name from sourceNames. This holds
  // because a deque does not move its elements when more are added at the end; in a vector of
  // strings the pointer could be left dangling.
  EXPECT_EQ(topic(1).sourceFile, hlpcRecs.sourceNames[1].c_str());
  EXPECT_EQ(topic(1).sourceLine, 4);
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{
                "warning: " + (dir / "sub/part.yhs") +
                    ":4: unterminated .list block at the next .topic (opened at " + a + ":3)",
                "error: " + (dir / "b.yhs") + ":2: directive .title outside of a topic"}));
}

TEST_F(ParseTest, IncludeDepthSixteenIsTheLimit) {
  // f0 includes f1 ... each file includes the next; f16 is the sixteenth
  // level, f17 one too many.
  for (int i = 0; i <= 17; ++i)
    writeText(dir / ("f" + std::to_string(i) + ".yhs"),
              ".topic t" + std::to_string(i) + "\n.include f" + std::to_string(i + 1) + ".yhs\n");
  parse({dir / "f0.yhs"});
  EXPECT_EQ(hlpcRecs.topics.size(), 17u);
  EXPECT_EQ(messages.lines, (std::vector<std::string>{"error: " + (dir / "f16.yhs") +
                                                      ":2: include depth exceeded (max 16)"}));
}

TEST_F(ParseTest, MissingFilesAreReportedWhereTheyAreNamed) {
  std::string a = one(".topic t\n.include gone.yhs\n");
  // Not reset in between, so the messages and the error count of both parses add up. The include
  // is reported at the line that names it; an input has no such line.
  parse({dir / "nothing.yhs"});
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{"error: " + a + ":2: cannot open '" + (dir / "gone.yhs") +
                                          "': No such file or directory",
                                      "error: <unknown>:0: cannot open '" + (dir / "nothing.yhs") +
                                          "': No such file or directory"}));
  EXPECT_EQ(errorCount, 2);
}

TEST_F(ParseTest, ImagesAreRefusedWhenJoiningAnotherHelp) {
  // No such file exists here. For the parser it is enough that the path is set.
  joinsPath = "other.txt";
  std::string a = one(".topic t\n.image pic.bmp\n");
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{"error: " + a +
                                      ":2: .image: YOZ rebuilds the help this joins with its own "
                                      "pictures only, so it would not find this one"}));
  // The refused picture leaves neither a block nor a reference, so later steps have nothing to
  // look for.
  EXPECT_TRUE(topic(0).blocks.empty());
  EXPECT_TRUE(hlpcRecs.imageRefs.empty());
}

TEST_F(ParseTest, SourcesThatAreNoFilesAreRefusedWhereTheyAreNamed) {
  std::string folder = dir / "folder.yhs";
  // Writing a file below it creates the folder.
  writeText(folder + "/x", "");
  std::string fifo = dir / "fifo.yhs";
  // Nothing ever opens the other end, so a parser that simply opened this for reading would hang
  // the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The include below names this file and one character more.
  std::string longName = std::string(kPlatformPathSize - 1 - (dir / "").size(), 'n');
  writeText(dir / longName, ".topic wrong\n");
  // Closes a cycle with a.yhs for the check after the loop. The cases in the loop do not include
  // it.
  writeText(dir / "b.yhs", ".topic b\n.include a.yhs\n");
  struct Case {
    std::string include;         // argument of the .include on line 2 of a.yhs
    std::vector<std::string> at; // what follows "error: a.yhs:2: "
  };
  const Case cases[] = {
      {"folder.yhs", {"cannot open '" + folder + "': Is a directory"}},
      // Neither waits for a writer nor reads without end.
      {"fifo.yhs", {"cannot open '" + fifo + "': Not a regular file"}},
      {"/dev/zero", {"cannot open '/dev/zero': Not a regular file"}},
      // One character more than a path can hold is not cut to another name.
      {longName + "x", {"cannot open '" + (dir / longName) + "x': File name too long"}},
      // Reading itself again ends at once, as the depth limit would; twice
      // in a row must not double the work with every level.
      {"a.yhs\n.include ./a.yhs", {"include depth exceeded (max 16)"}},
  };
  // Needed before each parse below, as all of them share the fixture's records and messages.
  auto fresh = [&] {
    hlpcFreeRecords();
    errorCount = 0;
    messages.lines.clear();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.include);
    fresh();
    std::string a = one(".topic a\n.include " + c.include + "\n");
    std::vector<std::string> want;
    for (size_t i = 0; i < c.at.size(); ++i)
      want.push_back("error: " + a + ":2: " + c.at[i]);
    if (c.include.find('\n') != std::string::npos)
      want.push_back("error: " + a + ":3: include depth exceeded (max 16)");
    EXPECT_EQ(messages.lines, want);
    EXPECT_EQ(errorCount, static_cast<int>(want.size()));
    // Only the topic of a.yhs itself, so no refused include was read even in part.
    EXPECT_EQ(hlpcRecs.topics.size(), 1u);
  }
  // The same through another file: the error stands where the cycle closes.
  fresh();
  one(".topic a\n.include b.yhs\n");
  EXPECT_EQ(messages.lines, (std::vector<std::string>{"error: " + (dir / "b.yhs") +
                                                      ":2: include depth exceeded (max 16)"}));
  EXPECT_EQ(hlpcRecs.topics.size(), 2u);
  // A folder named as an input.
  fresh();
  parse({folder});
  EXPECT_EQ(messages.lines, (std::vector<std::string>{"error: <unknown>:0: cannot open '" + folder +
                                                      "': Is a directory"}));
}

TEST_F(ParseTest, IncludePathsMayUseEitherSeparator) {
  writeText(dir / "sub/deeper/c.yhs", ".topic c\n");
  // The path is relative to the folder of b.yhs, which was itself reached through "sub\b.yhs".
  // Finding c.yhs therefore needs the backslash to count as a separator in the name of the
  // including file too.
  writeText(dir / "sub/b.yhs", ".topic b\n.include deeper\\c.yhs\n");
  std::string a = one(".include sub\\b.yhs\n");
  // Stops here with the parser's messages when an include was not found, before topic(1) and
  // sourceNames[2] are read.
  ASSERT_EQ(hlpcRecs.topics.size(), 2u) << ::testing::PrintToString(messages.lines);
  EXPECT_STREQ(topic(1).id, "c");
  // Names are kept as written, for the messages.
  EXPECT_EQ(hlpcRecs.sourceNames[2], dir / "sub\\deeper\\c.yhs");
}

} // namespace
