// The yozhlpc program end to end: arguments and response files in; files,
// messages and the exit status out.
#include "hlpcTestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

using hlpctest::readBack;
using yoztest::fileExists;
using yoztest::listDir;
using yoztest::readText;
using yoztest::runTool;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Compared as a whole with what the program prints, so a change to its usage text has to be made
// here too.
const std::string kUsage =
    "Usage: yozhlpc [-o output.hlp] [-i imagedir] [--html out.html] [--ids out.txt] "
    "[--joins ids.txt] [--quiet] input.yhs [@filelist] [...]\n"
    "       [--joins-html page.html] (links into the joined help lead to its HTML page; with "
    "--joins)\n"
    "       [--werror] (any warning fails the compile; nothing is written)\n";

// The "  parsing NAME" lines of a run, in order.
std::vector<std::string> parsed(const std::string &err) {
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = err.find("  parsing ", at)) != std::string::npos) {
    size_t end = err.find('\n', at);
    // The marker "  parsing " is 10 characters long, so the name starts at at + 10. Spaces that
    // belong to the name are kept: "  parsing   #odd.yhs" gives "  #odd.yhs". If the last line has
    // no newline, end is npos, which takes the rest of the text and ends the loop.
    names.push_back(err.substr(at + 10, end - at - 10));
    at = end;
  }
  return names;
}

TEST(YozhlpcCli, BadCommandLinesShowTheUsage) {
  TempDir dir;
  writeText(dir / "a.yhs", ".topic a\n");
  struct Case {
    std::vector<std::string> args;
    std::string before;
  };
  // The first rows lack an input file or the value of their last option and get the usage alone.
  // The later rows name the problem first. They also show that a value cannot be attached to -o,
  // that a lone "-" is not an input, and that option names are case-sensitive.
  const Case cases[] = {
      {{}, ""},
      {{"--quiet", "--html", "x.htm"}, ""},
      {{"-o"}, ""},
      {{"a.yhs", "--joins"}, ""},
      {{"a.yhs", "--joins-html"}, ""},
      {{"a.yhs", "--joins-html", "A.HTM"},
       "error: --joins-html needs --joins, the topic list of the help whose page it is\n"},
      {{"-x", "a.yhs"}, "error: unknown option '-x'\n"},
      {{"a.yhs", "-oOUT.HLP"}, "error: unknown option '-oOUT.HLP'\n"},
      {{"a.yhs", "-"}, "error: unknown option '-'\n"},
      {{"--QUIET", "a.yhs"}, "error: unknown option '--QUIET'\n"},
  };
  for (const Case &c : cases) {
    auto r = runTool("yozhlpc", c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.before + kUsage);
    EXPECT_EQ(r.out, "");
  }
  // Some rows name an output, such as x.htm, so the folder is checked to hold nothing but the
  // source.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"a.yhs"});
}

TEST(YozhlpcCli, CompilesEveryOutput) {
  TempDir dir;
  writeText(dir / "pics/p.png", "PNG");
  writeText(dir / "a.yhs", ".topic a\n.title Start\n.default\n.toc Start\nText.\n.image p.png\n");
  writeText(dir / "b.yhs", ".topic b\n.link a back\n.index b\n");
  // Options and inputs may be mixed. With -o given twice the last one counts, so FIRST.HLP must
  // not appear.
  auto r = runTool("yozhlpc",
                   {"--quiet", "-o", "FIRST.HLP", "a.yhs", "-i", "pics", "--html", "HELP.HTM",
                    "--ids", "HELP.IDS", "-o", "HELP.HLP", "b.yhs"},
                   dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fileExists(dir / "FIRST.HLP"));
  // One id per line, in the order in which the topics were read.
  EXPECT_EQ(readText(dir / "HELP.IDS"), "a\nb\n");
  EXPECT_NE(readText(dir / "HELP.HTM").find("<title>Start</title>"), std::string::npos);
  auto back = readBack(dir / "HELP.HLP");
  ASSERT_EQ(back.status, 0) << back.err;
  // The picture file holds just the letters PNG, which come back unchanged as the bytes 50 4e 47
  // at offset 0 with length 3. The link block holds the target and its label with a NUL between
  // them, which the listing shows as \x00.
  EXPECT_NE(back.out.find("topic 0 'a' 'Start'\n  block 1 0 'Text.'\n  block 5 0 @0+3 504e47\n"
                          "topic 1 'b' ''\n  block 6 0 'a\\x00back'\n"),
            std::string::npos)
      << back.out;

  // Progress goes to standard error without --quiet.
  r = runTool("yozhlpc", {"a.yhs", "-i", "pics"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // This run reads only a.yhs, so the .index entry of b.yhs is missing from the counts. Progress
  // is printed although no output was named.
  EXPECT_EQ(r.err, "yozhlpc: YOZ Help Compiler\n"
                   "Pass 1: Parsing 1 input file(s)...\n"
                   "  parsing a.yhs\n"
                   "  1 topic(s), 1 TOC entries, 0 index entries, 1 image(s)\n"
                   "Done. 1 topic(s), 1 TOC entries, 0 index keywords, 0 trigrams.\n");
}

TEST(YozhlpcCli, FailuresExitWithOne) {
  TempDir dir;
  writeText(dir / "a.yhs", ".topic a\n.link nowhere\n");
  // An older compiled help (its header is all that is checked).
  const std::string old = std::string("YPLH\x01", 5) + std::string(55, '\0');
  writeText(dir / "HELP.HLP", old);
  // HELP.HLP already holds something that passes for a compiled help, so the run gets as far as
  // the broken link and is not refused because of the kind of file it would replace.
  auto r =
      runTool("yozhlpc", {"--quiet", "-o", "HELP.HLP", "--ids", "HELP.IDS", "a.yhs"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: a.yhs:2: link to missing topic 'nowhere'\n"
                   "Aborting due to 1 error(s).\n");
  // A failed compile leaves the old help as it was, byte for byte, and does not create HELP.IDS.
  EXPECT_EQ(readText(dir / "HELP.HLP"), old);
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"HELP.HLP", "a.yhs"}));

  r = runTool("yozhlpc", {"--quiet", "missing.yhs"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // The file was never opened, so the message has no source position and shows <unknown>:0 in its
  // place.
  EXPECT_EQ(r.err, "error: <unknown>:0: cannot open 'missing.yhs': No such file or directory\n"
                   "Aborting due to 1 error(s).\n");
}

TEST(YozhlpcCli, ResponseFilesAddPathsInPlace) {
  TempDir dir;
  // Sources without topics still compile with status 0, so the test can look at the parsing order
  // alone.
  for (const char *name : {"one.yhs", "two.yhs", "three.yhs", "four.yhs", "  #odd.yhs", "@at.yhs"})
    writeText(dir / name, "# no topics\n");
  // Comment lines and blank lines are skipped, and trailing spaces and the CR are cut off. Leading
  // spaces stay, so "  #odd.yhs" is a file name and not a comment. "@at.yhs" inside a list is also
  // a plain name and does not open another list. The last line counts although it has no newline.
  writeText(dir / "LIST", "# a comment\n"
                          "\n"
                          "three.yhs  \r\n"
                          "  #odd.yhs\n"
                          "@at.yhs\n"
                          "four.yhs");
  auto r = runTool("yozhlpc", {"one.yhs", "@LIST", "two.yhs"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The names from LIST stand where @LIST stood, between one.yhs and two.yhs.
  EXPECT_EQ(parsed(r.err), (std::vector<std::string>{"one.yhs", "three.yhs", "  #odd.yhs",
                                                     "@at.yhs", "four.yhs", "two.yhs"}));

  // A folder is no list: its inputs must not go missing silently.
  for (const auto &[list, why] :
       {std::pair{"NOLIST", "No such file or directory"}, std::pair{".", "Is a directory"}}) {
    r = runTool("yozhlpc", {"one.yhs", std::string("@") + list}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("error: cannot open response file '") + list + "': " + why + "\n");
  }
}

TEST(YozhlpcCli, ResponseFileLinesAreChecked) {
  TempDir dir;
  // Paths of 258 and 259 characters made of short folder names.
  std::string p258, p259;
  for (int i = 0; i < 64; ++i)
    p258 += "sub/";
  // 64 times "sub/" makes 256 characters. p259 adds three to that and has to be built before p258
  // gets its own two.
  p259 = p258 + "ppp";
  p258 += "pp";
  struct Case {
    std::string list;
    std::string err;
  };
  // The CR counts towards the limit: 258 characters and a CR pass, 259 and a CR do not, while 259
  // with a bare LF pass. A bad line stops the run before any input is opened, as no message about
  // the missing x is expected with it. The NUL is added as a separate string because a literal
  // would end there.
  const Case cases[] = {
      // 258 characters and CR LF fit; the file does not exist.
      {"x\r\n" + p258 + "\r\n", "error: <unknown>:0: cannot open 'x': No such file or directory\n"
                                "error: <unknown>:0: cannot open '" +
                                    p258 +
                                    "': No such file or directory\n"
                                    "Aborting due to 2 error(s).\n"},
      {"x\r\n" + p259 + "\r\n", "error: LIST:2: path longer than 258 characters\n"},
      {"x\n" + p259 + "\n", ""},
      {"x\ny" + std::string(1, '\0') + "z\n", "error: LIST:2: NUL byte in line\n"},
  };
  for (const Case &c : cases) {
    writeText(dir / "LIST", c.list);
    auto r = runTool("yozhlpc", {"--quiet", "@LIST"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // An empty err means that the run still fails, since x does not exist, but must not complain
    // about the length of the path.
    if (!c.err.empty())
      EXPECT_EQ(r.err, c.err);
    else
      EXPECT_EQ(r.err.find("path longer"), std::string::npos) << r.err;
  }
}

TEST(YozhlpcCli, AtMost256Inputs) {
  TempDir dir;
  writeText(dir / "e.yhs", "# nothing\n");
  // The same file may be named repeatedly, and each mention counts as one input.
  std::vector<std::string> args(256, "e.yhs");
  args.push_back("--quiet");
  auto r = runTool("yozhlpc", args, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;

  // The --quiet before it does not count, so this is input 257.
  args.push_back("e.yhs");
  r = runTool("yozhlpc", args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: too many input files\n");

  // Inputs from a list count together with those on the command line: 200 + 57 = 257 is one too
  // many.
  std::string list;
  for (int i = 0; i < 57; ++i)
    list += "e.yhs\n";
  writeText(dir / "LIST", list);
  std::vector<std::string> mixed(200, "e.yhs");
  mixed.push_back("@LIST");
  r = runTool("yozhlpc", mixed, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: too many input files\n");
  mixed.pop_back();
  mixed.push_back("--quiet");
  // "e.yhs\n" has 6 characters, so this drops one line and leaves 200 + 56 = 256. The @LIST
  // argument itself is not counted.
  writeText(dir / "LIST", list.substr(6));
  mixed.push_back("@LIST");
  EXPECT_EQ(runTool("yozhlpc", mixed, dir.path()).status, 0);
}

TEST(YozhlpcCli, OneHelpJoinsAnother) {
  TempDir dir;
  writeText(dir / "a.yhs", ".topic base\nBase help.\n");
  writeText(dir / "b.yhs", ".topic extra\n.link base Back to the base\n");
  writeText(dir / "c.yhs", ".topic base\n");
  writeText(dir / "d.yhs", ".topic more\n.image p.png\n.toc More\n");
  // Without -o only the id list is written.
  auto r = runTool("yozhlpc", {"--quiet", "a.yhs", "--ids", "A.IDS"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"A.IDS", "a.yhs", "b.yhs", "c.yhs", "d.yhs"}));

  // b.yhs links to base without defining it. The link resolves only because A.IDS, written by the
  // run before, lists that id.
  r = runTool("yozhlpc", {"--quiet", "--joins", "A.IDS", "b.yhs", "-o", "B.HLP"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readBack(dir / "B.HLP").status, 0);

  // The compiled help or a source of the joined help is no list of its ids.
  for (const char *wrong : {"B.HLP", "a.yhs"}) {
    // The refused list supplies no ids, so the link to base is reported as missing as well, which
    // makes two errors.
    r = runTool("yozhlpc", {"--quiet", "--joins", wrong, "b.yhs"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("error: the topic list '") + wrong + "' is " +
                         (wrong[0] == 'B' ? "a compiled help" : "a help source") +
                         ", not a list of topic ids; give the list that --ids wrote\n"
                         "error: b.yhs:2: link to missing topic 'base'\n"
                         "Aborting due to 2 error(s).\n");
  }

  r = runTool("yozhlpc", {"--quiet", "--joins", "A.IDS", "c.yhs", "d.yhs"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // The picture in d.yhs is reported before the repeated topic in c.yhs, although c.yhs comes
  // first on the command line. The .toc line in d.yhs causes no error.
  EXPECT_EQ(r.err, "error: d.yhs:2: .image: YOZ rebuilds the help this joins with its own "
                   "pictures only, so it would not find this one\n"
                   "error: c.yhs:1: topic 'base' is already in the help this one joins\n"
                   "Aborting due to 2 error(s).\n");
}

// Each output replaces only a file of its own kind, and never a file the
// command reads or a key: refused before anything is read, with nothing
// changed.
TEST(YozhlpcCli, OutputsReplaceOnlyTheirOwnKind) {
  TempDir dir;
  writeText(dir / "a.yhs", ".topic a\nText.\n");
  // A real compile makes the old help, so its bytes can serve both as a file to replace and as the
  // expected result further down.
  ASSERT_EQ(runTool("yozhlpc", {"--quiet", "a.yhs", "-o", "OLD.HLP"}, dir.path()).status, 0);
  const std::string oldHelp = readText(dir / "OLD.HLP");
  writeText(dir / "acme.SEC", "[secret]\nid = 0011223344556677\nseed = 00\n");
  writeText(dir / "NOTES.TXT", "some notes of mine\n");
  // The link has a different name but leads to the input. Comparing names alone would miss it, and
  // writing through it would destroy the source.
  ASSERT_EQ(symlink("a.yhs", (dir / "LINK.OUT").c_str()), 0);
  struct Output {
    const char *option;
    const char *kind;
    std::string same;  // a file of its own kind, which it replaces
    std::string check; // what the written output begins with
  };
  // The check for -o is empty because the new help is compared as a whole with oldHelp.
  const Output outputs[] = {
      {"-o", "a compiled help", oldHelp, ""},
      {"--html", "an HTML page", "<!DOCTYPE html>\n<p>old page</p>\n", "<!DOCTYPE html>"},
      {"--ids", "a topic id list", "old\nids\n", "a\n"},
  };
  for (const Output &o : outputs) {
    SCOPED_TRACE(o.option);
    struct Case {
      std::string target;
      std::string err; // "" when the output is written
    };
    const Case cases[] = {
        {"LINK.OUT", "error: the output 'LINK.OUT' is the input 'a.yhs', which is not written "
                     "over\n"},
        {"acme.SEC", "error: the output 'acme.SEC' is a secret key; it is not written over\n"},
        {"NOTES.TXT", "error: the output 'NOTES.TXT' is a file of another kind, not " +
                          std::string(o.kind) +
                          "; it is not written over (name a new file or remove it first)\n"},
        {".", "error: the output '.' is a folder, not " + std::string(o.kind) +
                  "; it is not written over (name a new file or remove it first)\n"},
        {"SAME", ""},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.target);
      // Written anew for each target, since an earlier round may have replaced it, and before the
      // listing is taken, so that SAME is part of it in the first round too.
      writeText(dir / "SAME", o.same);
      std::vector<std::string> before = listDir(dir.path());
      std::string kept = readText(dir / c.target);
      auto r = runTool("yozhlpc", {"--quiet", "a.yhs", o.option, c.target}, dir.path());
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
      // Holds for both outcomes: a refusal adds no file, and a successful write replaces SAME
      // without leaving a temporary file beside it.
      EXPECT_EQ(listDir(dir.path()), before);
      // A refused target keeps its bytes. For -o the written file must equal oldHelp, which also
      // means that compiling the same source twice gives identical output.
      if (!c.err.empty())
        EXPECT_EQ(readText(dir / c.target), kept);
      else if (!o.check.empty())
        EXPECT_EQ(readText(dir / "SAME").compare(0, o.check.size(), o.check), 0);
      else
        EXPECT_EQ(readText(dir / "SAME"), oldHelp);
    }
  }
  // A warning fails the compile with --werror, and nothing is written.
  writeText(dir / "w.yhs", ".topic w\n.note Tip\n.endnote\n");
  auto r = runTool("yozhlpc", {"--quiet", "--werror", "w.yhs", "-o", "W.HLP"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // Only the closing line is compared, so the wording of the warning itself can change without
  // breaking this test.
  EXPECT_EQ(r.err.substr(r.err.rfind("Aborting")),
            "Aborting due to 1 warning(s), which fail this compile.\n");
  EXPECT_FALSE(fileExists(dir / "W.HLP"));
}

} // namespace
