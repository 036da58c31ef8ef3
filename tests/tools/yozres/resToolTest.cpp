// yozres end to end: command lines in; files, output and exit status out.
#include "resTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace restest;
using yoztest::readText;
using yoztest::RunResult;
using yoztest::runTool;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// The tests compare the help text whole, spacing included, so a change to the tool's wording has
// to be made here too. It is expected alone and also after the line about an unknown command.
const std::string kUsage =
    "YOZ Resource Tool\n\n"
    "Usage:\n"
    "  yozres add   <file> <name> <type> <data|@file>\n"
    "  yozres build <file> <manifest.res>\n"
    "  yozres deps  <manifest.res>\n"
    "  yozres list  <file>\n"
    "  yozres get   <file> <name> [outfile]\n"
    "  yozres strip <file>\n\n"
    "Types: icon (or image), text, binary, font (a .YFN, checked)\n\n"
    "For 'add' with type 'text', <data> is the string value.\n"
    "For 'add' with type 'icon', 'binary', or 'font', <data> is a file path.\n\n"
    "Manifest format (one per line):\n"
    "  name  type  data\n"
    "  # lines starting with # are comments\n";

const std::string kRule = "  ------------------------------- -------- --------\n";

// The two resizes pad to fixed columns: the type starts at column 34 and the size at column 43. A
// name of 31 characters, the longest the tool accepts, ends at column 33 and leaves one space
// before the type. A longer name would be cut here instead of pushing the columns along.
std::string row(const std::string &name, const std::string &type, unsigned size) {
  std::string s = "  " + name;
  s.resize(34, ' ');
  s += type;
  s.resize(43, ' ');
  return s + std::to_string(size) + "\n";
}

// The entry count in the heading comes from the number of rows passed in, so a test states each
// expected entry just once. The order of the rows matters, since the result is compared as one
// string.
std::string listing(const std::string &file, const std::vector<std::string> &rows) {
  std::string s = "Resources in " + file + " (" + std::to_string(rows.size()) + " entries):\n" +
                  "  Name                            Type     Size\n" + kRule;
  for (const std::string &r : rows)
    s += r;
  return s;
}

// Fixture for the command tests. GoogleTest builds a new object for each test, so each one starts
// with its own directory and the four files of SetUp, and nothing a test does to PROG.EXE reaches
// the next.
class ResTool : public ::testing::Test {
protected:
  void SetUp() override {
    // The length of 100 is built into figures further down: resource data starts at offset 100,
    // the block reader must report "host 100", and the stripped size is the file size less 100.
    // Changing it means changing those as well.
    host = hostBytes(100);
    writeText(dir / "PROG.EXE", host);
    writeText(dir / "ICON.BIN", "icon-bytes");
    writeText(dir / "EMPTY.BIN", "");
    writeText(dir / "FONT.YFN", buildFont(FontSpec{}));
  }
  // The tool gets the temporary directory along with its arguments, so commands, manifests and
  // expected messages can all use bare file names such as PROG.EXE.
  RunResult run(const std::vector<std::string> &args, const std::string &input = "") {
    return runTool("yozres", args, dir.path(), input);
  }
  // Reads the file afresh on each call, so a test that wants the earlier content must keep a copy
  // before it runs a command.
  std::string file(const std::string &name) { return readText(dir / name); }
  // Runs a command that must fail and checks that PROG.EXE kept every byte
  // and its permission bits.
  RunResult failsUnchanged(const std::vector<std::string> &args) {
    // Content and mode are read before the command, so the helper works with whatever PROG.EXE a
    // test has set up, with or without a block.
    std::string before = file("PROG.EXE");
    unsigned mode = fileMode(dir / "PROG.EXE");
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(file("PROG.EXE"), before);
    EXPECT_EQ(fileMode(dir / "PROG.EXE"), mode);
    // Comparing the directory listing catches scratch files left behind and outputs made by
    // mistake. It needs snapshotNames() to have run after the test made its last file; without
    // that, names is empty or out of date and this check fails.
    EXPECT_EQ(yoztest::listDir(dir.path()), names);
    // The result goes back to the caller, which knows the message to expect. As the helper returns
    // a value it has to use EXPECT checks, because GoogleTest's ASSERT macros need a function
    // returning void.
    return r;
  }
  // All three results are compared exactly. Leaving out err therefore demands an empty error
  // stream, so a successful command that prints a warning fails here.
  void expectRun(const std::vector<std::string> &args, int status, const std::string &out,
                 const std::string &err = "") {
    RunResult r = run(args);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  }
  // Call this after the last setup file is written and before failsUnchanged(), and again whenever
  // a test adds or removes a file in between.
  void snapshotNames() { names = yoztest::listDir(dir.path()); }

  TempDir dir;
  std::string host;
  std::vector<std::string> names;
};

// A command line that is too short gets the full help for a lone command word, but the command's
// own usage line once a file is named. In each case the text goes to the error stream, standard
// output stays empty and the status is 1.
TEST_F(ResTool, UsageAndCommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, kUsage},
      {{"list"}, kUsage},
      {{"frob", "PROG.EXE"}, "Unknown command: frob\n" + kUsage},
      {{"add", "PROG.EXE", "n", "text"}, "Usage: yozres add <file> <name> <type> <data>\n"},
      {{"build", "PROG.EXE"}, "Usage: yozres build <file> <manifest.res>\n"},
      {{"get", "PROG.EXE"}, "Usage: yozres get <file> <name> [outfile]\n"},
  };
  for (const Case &c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// One file is taken through a whole life: six adds, a listing, extractions and two strips. The
// steps build on each other, so the expected listing depends on the order of the adds above it.
TEST_F(ResTool, AddListGetAndStrip) {
  // Text is stored with its closing NUL, which is why the five letters of "hello" count as 6
  // bytes.
  expectRun({"add", "PROG.EXE", "greet", "text", "hello"}, 0,
            "Added 'greet' (text, 6 bytes) to PROG.EXE\n");
  // The message repeats the word "image" as it was typed, while the listing below shows the same
  // entry as "icon". The @ before a file name is optional for types that read a file, as the font
  // add after this one shows.
  expectRun({"add", "PROG.EXE", "icon32", "image", "@ICON.BIN"}, 0,
            "Added 'icon32' (image, 10 bytes) to PROG.EXE\n");
  expectRun({"add", "PROG.EXE", "font", "font", "FONT.YFN"}, 0,
            "Added 'font' (font, " + std::to_string(file("FONT.YFN").size()) +
                " bytes) to PROG.EXE\n");
  // The 10 bytes here are the nine characters of "@ICON.BIN" and a NUL. ICON.BIN happens to hold
  // 10 bytes too, so the size alone would not tell the two readings apart; the listed type does
  // not either.
  expectRun({"add", "PROG.EXE", "note", "text", "@ICON.BIN"}, 0, // text is taken literally
            "Added 'note' (text, 10 bytes) to PROG.EXE\n");
  // A name of 31 characters is the longest allowed, and the surplus argument at the end is
  // ignored.
  expectRun({"add", "PROG.EXE", std::string(31, 'n'), "binary", "ICON.BIN", "extra"}, 0,
            "Added '" + std::string(31, 'n') + "' (binary, 10 bytes) to PROG.EXE\n");
  // Adding a name that exists replaces its data and moves the entry to the end, so "greet" comes
  // last in the listing below, with 8 characters and a NUL making 9 bytes.
  expectRun({"add", "PROG.EXE", "greet", "text", "hi there"}, 0,
            "Added 'greet' (text, 9 bytes) to PROG.EXE\n");

  unsigned fontSize = unsigned(file("FONT.YFN").size());
  expectRun({"list", "PROG.EXE"}, 0,
            listing("PROG.EXE", {row("icon32", "icon", 10), row("font", "font", fontSize),
                                 row("note", "text", 10), row(std::string(31, 'n'), "binary", 10),
                                 row("greet", "text", 9)}));
  // Only the first two lines of the independent reader's output are compared. They show that
  // replacing an entry left the size consistent and the 100 host bytes in front of the block.
  std::string top = "size " + std::to_string(file("PROG.EXE").size()) + "\nhost 100\n";
  EXPECT_EQ(pyLayout(dir / "PROG.EXE").substr(0, top.size()), top);

  // Without an output file the raw data goes to standard output, NUL included. The explicit length
  // 9 is needed because a string built from the bare literal would stop before that NUL.
  expectRun({"get", "PROG.EXE", "greet"}, 0, std::string("hi there\0", 9));
  expectRun({"get", "PROG.EXE", "font", "OUT.YFN"}, 0,
            "Extracted 'font' (" + std::to_string(fontSize) + " bytes) to OUT.YFN\n");
  EXPECT_EQ(file("OUT.YFN"), file("FONT.YFN"));
  expectRun({"get", "PROG.EXE", "nothing"}, 1, "", "Resource not found: nothing\n");
  expectRun({"get", "PROG.EXE", "greet", "."}, 1, "", "Cannot write: .: Is a directory\n");
  // For get, a file without a block and a file that does not exist give the same message. The list
  // and strip commands tell the two apart, as ListAndStripRefuseADamagedBlock checks.
  expectRun({"get", "ICON.BIN", "greet"}, 1, "", "No resources in ICON.BIN\n");
  expectRun({"get", "MISSING.EXE", "greet"}, 1, "", "No resources in MISSING.EXE\n");

  // Taken before the strip, because the message reports how much was removed: everything after the
  // 100 host bytes, so data, directory and trailer together.
  long total = long(file("PROG.EXE").size());
  expectRun({"strip", "PROG.EXE"}, 0,
            "Stripped " + std::to_string(total - 100) + " bytes of resources from PROG.EXE\n");
  EXPECT_EQ(file("PROG.EXE"), host);
  // Stripping a file that has no block is a success with status 0, and so is listing it.
  expectRun({"strip", "PROG.EXE"}, 0, "No resources to strip.\n");
  expectRun({"list", "PROG.EXE"}, 0, "No resources in PROG.EXE\n");
}

TEST_F(ResTool, FailedAddsLeaveTheFileUntouched) {
  // PROG.EXE gets a block first, so the failing adds below must preserve existing resources and
  // not just plain host bytes.
  ASSERT_EQ(run({"add", "PROG.EXE", "keep", "binary", "ICON.BIN"}).status, 0);
  snapshotNames();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"add", "PROG.EXE", "n", "picture", "ICON.BIN"},
       "Unknown resource type: picture (use icon, text, binary, or font)\n"},
      {{"add", "PROG.EXE", "n", "Text", "hi"},
       "Unknown resource type: Text (use icon, text, binary, or font)\n"},
      {{"add", "PROG.EXE", std::string(32, 'n'), "text", "hi"},
       "Resource name too long (max 31 chars)\n"},
      {{"add", "PROG.EXE", "n", "icon", "@NOPE.BIN"},
       "cannot open or read NOPE.BIN: No such file or directory\n"},
      {{"add", "PROG.EXE", "n", "binary", "."}, "cannot open or read .: Is a directory\n"},
      {{"add", "PROG.EXE", "n", "binary", "EMPTY.BIN"}, "nothing to add: EMPTY.BIN is empty\n"},
      {{"add", "PROG.EXE", "n", "font", "ICON.BIN"},
       "ICON.BIN cannot be read.\n"}, // shorter than a font header
  };
  for (const Case &c : cases) {
    // The trace uses arguments 2 to 4, so each case in the table must have at least five.
    SCOPED_TRACE(c.args[2] + " " + c.args[3] + " " + c.args[4]);
    RunResult r = failsUnchanged(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A damaged block is not rewritten, and neither is a missing file made.
  std::string damaged = rawBlock(hostBytes(40) + "abcdef", {{"a", 3, 40, 5}});
  // The body is 46 bytes long and the single entry covers bytes 40 to 44, so byte 45 belongs to no
  // entry although the directory starts at 46. That gap is the damage; the trailer itself names
  // the right offset and count.
  writeText(dir / "BAD.EXE", damaged);
  expectRun({"add", "BAD.EXE", "n", "text", "x"}, 1, "",
            "Corrupt or unreadable resource directory in: BAD.EXE\n");
  EXPECT_EQ(file("BAD.EXE"), damaged);
  expectRun({"add", "NEW.EXE", "n", "text", "x"}, 1, "",
            "Cannot open: NEW.EXE: No such file or directory\n");
  EXPECT_FALSE(yoztest::fileExists(dir / "NEW.EXE"));
  // A device node (it reads as an empty file) is not replaced by a plain one.
  if (mknod((dir / "NULL.DEV").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    // Device 1, 3 is the null device on Linux. Making a node usually needs privileges, so where
    // mknod fails this part is skipped and the test still passes.
    expectRun({"add", "NULL.DEV", "n", "text", "x"}, 1, "",
              "Failed to write resources to: NULL.DEV\n");
    struct stat st;
    // The check uses lstat to look at the node itself. A tool that wrote a new file and renamed it
    // over the node would leave a regular file here.
    ASSERT_EQ(lstat((dir / "NULL.DEV").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// A valid font of sizes 8, 8 (its companion) and 10, and every way of
// breaking the rules a font must meet, each named after the reason; a font
// that opens but whose glyphs its reader could not draw is refused too.
TEST_F(ResTool, FontsAreCheckedBeforeTheyAreStored) {
  const std::string good = buildFont(FontSpec{});
  const std::string size = std::to_string(good.size());
  // The sum is 60 header bytes, 3 records of 24, texts of 27 and 11, 3 glyph tables of 1,536 and
  // bitmaps of 22, 32 and 22. The offsets in the messages below follow from it, so a change to
  // FontSpec's defaults stops the test here first.
  ASSERT_EQ(good.size(), 4854u); // the figures below
  // Works on a copy of the good font and overwrites one 16-bit or 32-bit field, so that a case
  // breaks a single rule. Any width other than 2 writes four bytes.
  auto patched = [&](size_t at, uint32_t v, int width) {
    std::string s = good;
    if (width == 2)
      putU16(s, at, uint16_t(v));
    else
      putU32(s, at, v);
    return s;
  };
  // Builds a complete font from the list, so offsets and sizes agree with each other and only the
  // rules about sizes and companions can fail. In a pair such as {8, 1} the second number is the
  // flags, where bit 0 marks a companion.
  auto strikes = [](std::vector<FontStrikeSpec> list) {
    FontSpec plan;
    plan.strikes = std::move(list);
    return buildFont(plan);
  };
  std::string noNulName = good;
  noNulName.replace(12, 32, std::string(32, 'N'));
  std::string sixtyFive = good;
  // Only the count changes. 65 records would end at byte 60 + 65 * 24 = 1,620, still inside the
  // font, so the limit of 64 has to catch this and not the check for records past the end.
  putU16(sixtyFive, 10, 65);
  // A glyph of 255 x 255 takes 8,160 bytes, 'B' 2 more; the record says 5
  // fewer, which still lie inside the font.
  FontSpec big;
  // A row of 255 pixels takes (255 + 7) / 8 = 32 bytes, and 255 rows make the 8,160. 255 is also
  // the most the one-byte width and height fields can hold.
  big.strikes = {{8, 0, 255, 255}};
  std::string shortBitmaps = buildFont(big);
  putU32(shortBitmaps, strikeAt(0) + 8, 8157);
  const std::string damaged = "is damaged: ";
  const std::string version = "is not a YOZ font file of this version.";
  struct Case {
    const char *what;
    std::string bytes;
    std::string reason; // "" for a valid font
  };
  // Each reason is the message without the file name, which the loop puts in front. Messages count
  // strikes from 1 while strikeAt() counts from 0, so strikeAt(2) belongs to "strike 3". Several
  // figures sit right on a limit: a table at 3,319 ends at 4,855, one byte too far.
  const Case cases[] = {
      {"sizes 8, 8 companion, 10", good, ""},
      {"one size", strikes({{12}}), ""},
      {"empty second text at the very end",
       [&] {
         // The text starts exactly at the end of the font and has length 0. It reaches no byte
         // past the end, so it must be accepted.
         std::string s = patched(52, uint32_t(good.size()), 4);
         putU32(s, 56, 0);
         return s;
       }(),
       ""},
      {"version 1", patched(4, 1, 2), version},
      {"version 1 with no strikes",
       [&] {
         // Two rules are broken at once, and the expected message shows that the version is judged
         // before the strike count.
         std::string s = patched(4, 1, 2);
         putU16(s, 10, 0);
         return s;
       }(),
       version},
      {"other magic", "YOZX" + good.substr(4), version},
      {"shorter than a header", good.substr(0, 59), "cannot be read."},
      {"no strikes", patched(10, 0, 2), damaged + "it counts 0 strikes, not 1 to 64."},
      {"65 strikes", sixtyFive, damaged + "it counts 65 strikes, not 1 to 64."},
      {"strike records cut off", good.substr(0, 100),
       damaged + "its 3 strike records end at byte 132, past the font's end at byte 100."},
      {"name without its NUL", noNulName, damaged + "its name does not end within its 32 bytes."},
      {"first text past the end", patched(44, uint32_t(good.size() + 1), 4),
       damaged + "its first text of 27 bytes at byte 4,855 runs past the font's end at byte "
                 "4,854."},
      {"second text too long", patched(56, 0xFFFFFFFF, 4),
       damaged + "its second text of 4,294,967,295 bytes at byte 159 runs past the font's end "
                 "at byte 4,854."},
      {"first strike a companion", strikes({{8, 1}, {10}}),
       damaged + "strike 1 is marked as the companion of the size before it, and no size comes "
                 "before it."},
      {"flags other than bit 0", patched(strikeAt(2) + 22, 2, 2),
       damaged + "strike 3 has the flags 2; only bit 0 may be set."},
      {"glyph table past the end", patched(strikeAt(1), uint32_t(good.size() - 1535), 4),
       damaged + "the glyph table of strike 2 (1,536 bytes at byte 3,319) runs past the font's "
                 "end at byte 4,854."},
      {"bitmaps past the end", patched(strikeAt(2) + 8, uint32_t(good.size()), 4),
       damaged + "the bitmaps of strike 3 (4,854 bytes at byte 4,832) run past the font's end "
                 "at byte 4,854."},
      {"two companions", strikes({{8}, {8, 1}, {8, 1}}),
       damaged + "strike 3 is marked as a companion of strike 2, which is a companion itself."},
      {"companion of another size", strikes({{8}, {9, 1}}),
       damaged + "strike 2 is the companion of strike 1 but has size 9, not 8."},
      {"falling sizes", strikes({{12}, {8}}),
       damaged + "strike 2 has size 8, not above the 12 before it."},
      {"the same size twice", strikes({{8}, {8}}),
       damaged + "strike 2 has size 8, not above the 8 before it."},
      {"bitmaps 5 bytes short of the glyphs", shortBitmaps,
       "has glyphs that do not match its bitmaps: strike 1 needs 8,162 bytes, its record says "
       "8,157."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeText(dir / "F.YFN", c.bytes);
    if (c.reason.empty()) {
      // Puts the plain host back, so each valid font goes into a file without a block and not over
      // the font of an earlier case.
      writeText(dir / "PROG.EXE", host);
      expectRun({"add", "PROG.EXE", "font", "font", "@F.YFN"}, 0,
                "Added 'font' (font, " + std::to_string(c.bytes.size()) + " bytes) to PROG.EXE\n");
      expectRun({"get", "PROG.EXE", "font"}, 0, c.bytes);
    } else {
      // Taken inside the loop because F.YFN does not exist before the first case writes it.
      snapshotNames();
      RunResult r = failsUnchanged({"add", "PROG.EXE", "font", "font", "@F.YFN"});
      EXPECT_EQ(r.err, "F.YFN " + c.reason + "\n");
      // build checks each font of its manifest alike (shown for a broken
      // rule and for glyphs that do not match).
      if (c.reason.compare(0, 3, "has") == 0 || c.reason.find("not above") != std::string::npos) {
        // Three cases get this far: the short bitmaps, the falling sizes and the size given twice.
        // The extra "F.RES:1: " in the message is the manifest's name and the line that names the
        // font.
        writeText(dir / "F.RES", "font font F.YFN\n");
        // F.RES is new since the last snapshot, so the names are taken again; otherwise the
        // listing check would report it as a leftover.
        snapshotNames();
        r = failsUnchanged({"build", "PROG.EXE", "F.RES"});
        EXPECT_EQ(r.err, "F.RES:1: F.YFN " + c.reason + "\n");
        std::remove((dir / "F.RES").c_str());
      }
    }
  }
}

// What each writing command writes over: add, build and strip rewrite their
// file in place (any file but a key), get writes its output over anything
// but the file it reads or a key. A refusal changes nothing.
TEST_F(ResTool, OutputsNeverReplaceTheirInputsOrAKey) {
  const std::string secret = "[secret]\nid = 0011223344556677\nseed = 00\n";
  const std::string refused = "; it is not written over.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err; // "" when the command works as it always did
  };
  // LINK.EXE is a symbolic link to PROG.EXE, so those cases pass only if the tool recognises the
  // same file under two names. The cases with an empty err hold the other side: ordinary files
  // must still be written.
  const Case cases[] = {
      // The output is one of the inputs.
      {{"add", "PROG.EXE", "me", "binary", "@PROG.EXE"},
       "yozres: PROG.EXE is also the file the data comes from" + refused},
      {{"add", "LINK.EXE", "me", "binary", "PROG.EXE"},
       "yozres: LINK.EXE is also the file the data comes from" + refused},
      {{"build", "M.RES", "M.RES"}, "yozres: M.RES is also the manifest" + refused},
      {{"build", "PROG.EXE", "SELF.RES"},
       "SELF.RES:1: PROG.EXE is also the file the data comes from" + refused},
      {{"get", "PROG.EXE", "icon", "LINK.EXE"},
       "yozres: LINK.EXE is the file the resource comes from" + refused},
      // The output is a secret key.
      {{"add", "acme.SEC", "icon", "icon", "ICON.BIN"},
       "yozres: acme.SEC is a secret key" + refused},
      {{"build", "acme.SEC", "M.RES"}, "yozres: acme.SEC is a secret key" + refused},
      {{"strip", "acme.SEC"}, "yozres: acme.SEC is a secret key" + refused},
      {{"get", "PROG.EXE", "icon", "acme.SEC"}, "yozres: acme.SEC is a secret key" + refused},
      // A text of another kind: rewritten or replaced, as ever.
      {{"add", "NOTES.TXT", "icon", "icon", "ICON.BIN"}, ""},
      {{"build", "NOTES.TXT", "M.RES"}, ""},
      {{"strip", "NOTES.TXT"}, ""},
      {{"get", "PROG.EXE", "icon", "NOTES.TXT"}, ""},
      // The file's own kind.
      {{"add", "PROG.EXE", "more", "text", "x"}, ""},
      {{"build", "PROG.EXE", "M.RES"}, ""},
      {{"strip", "PROG.EXE"}, ""},
      {{"get", "PROG.EXE", "icon", "OUT.BIN"}, ""},
  };
  ASSERT_EQ(run({"add", "PROG.EXE", "icon", "icon", "ICON.BIN"}).status, 0);
  // Kept so that the loop can restore PROG.EXE, with its resource, before each case; some cases
  // strip or rebuild it.
  const std::string withIcon = file("PROG.EXE");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    writeText(dir / "PROG.EXE", withIcon);
    writeText(dir / "acme.SEC", secret);
    writeText(dir / "NOTES.TXT", "notes of mine\n");
    writeText(dir / "OUT.BIN", "old output");
    writeText(dir / "M.RES", "icon icon ICON.BIN\n");
    writeText(dir / "SELF.RES", "me binary PROG.EXE\n");
    // symlink fails when the name is taken, so the link of the previous round has to go first.
    std::remove((dir / "LINK.EXE").c_str());
    ASSERT_EQ(symlink("PROG.EXE", (dir / "LINK.EXE").c_str()), 0);
    // OUT.BIN and NOTES.TXT already exist at this point, so even a command that succeeds adds no
    // name, and the same listing check serves all cases.
    std::vector<std::string> before = yoztest::listDir(dir.path());
    std::string prog = file("PROG.EXE"), notes = file("NOTES.TXT");
    RunResult r = run(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(yoztest::listDir(dir.path()), before);
    // The key and the manifest are compared after successful commands too, since none of the cases
    // may alter them.
    EXPECT_EQ(file("acme.SEC"), secret);
    EXPECT_EQ(file("M.RES"), "icon icon ICON.BIN\n");
    // Only a refusal promises that PROG.EXE and NOTES.TXT stay as they were; the successful cases
    // rewrite one or the other.
    if (!c.err.empty()) {
      EXPECT_EQ(file("PROG.EXE"), prog);
      EXPECT_EQ(file("NOTES.TXT"), notes);
      EXPECT_EQ(r.out, "");
    }
  }
  // A text of another kind carries resources like any file, and gives its
  // text back whole when they are stripped.
  writeText(dir / "NOTES.TXT", "notes of mine\n");
  ASSERT_EQ(run({"add", "NOTES.TXT", "icon", "icon", "ICON.BIN"}).status, 0);
  expectRun({"get", "NOTES.TXT", "icon"}, 0, "icon-bytes");
  ASSERT_EQ(run({"strip", "NOTES.TXT"}).status, 0);
  EXPECT_EQ(file("NOTES.TXT"), "notes of mine\n");
  // This relies on the last case of the table leaving the icon in PROG.EXE, which it does because
  // get only reads the file. With the strip case moved to the end, there would be no resource to
  // extract here.
  ASSERT_EQ(run({"get", "PROG.EXE", "icon", "OUT.BIN"}).status, 0);
  EXPECT_EQ(file("OUT.BIN"), "icon-bytes");
}

TEST_F(ResTool, ReadOnlyFilesStayReadOnly) {
  // The file has no write permission for anyone, yet add and build must succeed and leave the mode
  // at 0444.
  ASSERT_EQ(chmod((dir / "PROG.EXE").c_str(), 0444), 0);
  writeText(dir / "APP.RES", "greet text hello\n");
  expectRun({"add", "PROG.EXE", "icon", "icon", "ICON.BIN"}, 0,
            "Added 'icon' (icon, 10 bytes) to PROG.EXE\n");
  EXPECT_EQ(fileMode(dir / "PROG.EXE"), 0444u);
  expectRun({"build", "PROG.EXE", "APP.RES"}, 0,
            "  greet (text, 6 bytes)\nBuilt 1 resource(s) into PROG.EXE\n");
  EXPECT_EQ(fileMode(dir / "PROG.EXE"), 0444u);
  ASSERT_EQ(chmod((dir / "PROG.EXE").c_str(), 0750), 0);
  // The 70 bytes are 6 of text ("hello" and its NUL), one directory entry of 48 and the trailer of
  // 16. The icon added earlier is not in the sum, because build replaced the whole block.
  expectRun({"strip", "PROG.EXE"}, 0, "Stripped 70 bytes of resources from PROG.EXE\n");
  EXPECT_EQ(fileMode(dir / "PROG.EXE"), 0750u);
  EXPECT_EQ(file("PROG.EXE"), host);
}

TEST_F(ResTool, BuildReplacesTheWholeBlockInManifestOrder) {
  // An old resource that the manifest does not name; it must be gone after the build.
  ASSERT_EQ(run({"add", "PROG.EXE", "stale", "text", "old"}).status, 0);
  // The manifest mixes CR LF with plain LF, tabs with spaces, and ends without a line feed. Spaces
  // inside an unquoted value are kept and those at its end dropped, so "two  words here" is 15
  // characters and a NUL. Text after a closing quote is ignored.
  writeText(dir / "APP.RES", "# resources of the sample program\r\n"
                             "\r\n"
                             "icon32   icon   @ICON.BIN\r\n"
                             "  title\ttext\t\"Hello, world\"  # after the quote\r\n"
                             "banner text   two  words here   \n"
                             "font font FONT.YFN\n"
                             "open text \"open\n"
                             "empty text \"\"\n"
                             "spaced binary \"ICON.BIN\"");
  RunResult r = run({"build", "PROG.EXE", "APP.RES"});
  EXPECT_EQ(r.status, 0) << r.err;
  unsigned fontSize = unsigned(file("FONT.YFN").size());
  EXPECT_EQ(r.out, "  icon32 (icon, 10 bytes)\n"
                   "  title (text, 13 bytes)\n"
                   "  banner (text, 16 bytes)\n"
                   "  font (font, " +
                       std::to_string(fontSize) +
                       " bytes)\n"
                       "  open (text, 5 bytes)\n"
                       "  empty (text, 1 bytes)\n"
                       "  spaced (binary, 10 bytes)\n"
                       "Built 7 resource(s) into PROG.EXE\n");
  EXPECT_EQ(r.err, "APP.RES:7: warning: unterminated quote\n");

  // Every resource checked by the independent reader: the data in manifest
  // order right after the host part, the old block gone.
  std::string icon = hex("icon-bytes");
  // An entry line gives name, type number, offset, size and the data in hex. Each offset is the
  // one before plus its size: 100 + 10 = 110, + 13 = 123, + 16 = 139. After the font come 5, 1 and
  // 10 bytes, so the directory starts at 155 plus the font's size.
  std::string expect = "host 100\n"
                       "entry icon32 1 100 10 " +
                       icon + "\nentry title 2 110 13 " + hex(std::string("Hello, world\0", 13)) +
                       "\nentry banner 2 123 16 " + hex(std::string("two  words here\0", 16)) +
                       "\nentry font 4 139 " + std::to_string(fontSize) + " " +
                       hex(file("FONT.YFN")) + "\nentry open 2 " + std::to_string(139 + fontSize) +
                       " 5 " + hex(std::string("open\0", 5)) + "\nentry empty 2 " +
                       std::to_string(144 + fontSize) + " 1 00\nentry spaced 3 " +
                       std::to_string(145 + fontSize) + " 10 " + icon + "\ntrailer " +
                       std::to_string(155 + fontSize) + " 7\n";
  std::string layout = pyLayout(dir / "PROG.EXE");
  // Everything up to the first line feed is skipped; that is the line with the total file size,
  // which the expected text leaves out.
  EXPECT_EQ(layout.substr(layout.find('\n') + 1), expect);
  EXPECT_EQ(file("PROG.EXE").substr(0, 100), host);
}

TEST_F(ResTool, BuildFromAManifestOfCommentsOnly) {
  writeText(dir / "NONE.RES", "# nothing yet\n\n   # indented comment\n");
  snapshotNames();
  expectRun({"build", "PROG.EXE", "NONE.RES"}, 0,
            "No resources in manifest.\nBuilt 0 resource(s) into PROG.EXE\n");
  // With nothing to store no block is written, not even an empty trailer, so the file equals the
  // host byte for byte.
  EXPECT_EQ(file("PROG.EXE"), host);

  ASSERT_EQ(run({"add", "PROG.EXE", "old", "text", "x"}).status, 0);
  // The same manifest on a file that has a resource removes the block, so building from an empty
  // list works like a strip.
  expectRun({"build", "PROG.EXE", "NONE.RES"}, 0,
            "No resources in manifest.\nBuilt 0 resource(s) into PROG.EXE\n");
  EXPECT_EQ(file("PROG.EXE"), host);

  // An empty block (a trailer with no entries) is removed as well.
  writeText(dir / "PROG.EXE", rawBlock(host, {}));
  // The block here is just a 16-byte trailer with a count of 0 and a directory offset of 100. Its
  // removal must not depend on there being entries.
  expectRun({"build", "PROG.EXE", "NONE.RES"}, 0,
            "No resources in manifest.\nBuilt 0 resource(s) into PROG.EXE\n");
  EXPECT_EQ(file("PROG.EXE"), host);
}

TEST_F(ResTool, BadManifestsLeaveTheFileUntouched) {
  ASSERT_EQ(run({"add", "PROG.EXE", "keep", "text", "kept"}).status, 0);
  struct Case {
    std::string manifest;
    std::string out;
    std::string err;
  };
  const std::string ok = "a text one\n";
  const std::string a = "  a (text, 4 bytes)\n";
  const Case cases[] = {
      {ok + "b text two\nc text three\nb text again\n",
       "  a (text, 4 bytes)\n  b (text, 4 bytes)\n  c (text, 6 bytes)\n",
       "M.RES:4: resource 'b' is named twice (line 2 too)\n"},
      {ok + std::string(1024, 'x') + "\n", a, "M.RES:2: line too long (max 1022 chars)\n"},
      {ok + "lonely\n", a, "M.RES:2: expected: name type data\n"},
      {ok + "lonely   \t\n", a, "M.RES:2: expected: name type data\n"},
      {ok + std::string(32, 'n') + " text x\n", a,
       "M.RES:2: resource name too long (max 31 chars)\n"},
      {ok + "n picture x\n", a, "M.RES:2: unknown type: picture\n"},
      {ok + "n textextextextextext x\n", a, "M.RES:2: unknown type: textextextextextext\n"},
      {ok + "n text   \n", a, "M.RES:2: missing data argument\n"},
      {ok + "n icon @NOPE.BIN\n", a,
       "M.RES:2: cannot open or read NOPE.BIN: No such file or directory\n"},
      {ok + "n font ICON.BIN\n", a, "M.RES:2: ICON.BIN cannot be read.\n"},
  };
  snapshotNames();
  // M.RES is first written inside the loop, after the snapshot, so its name is added by hand. The
  // sort puts it where the directory listing will show it, since the two lists are compared in
  // order.
  names.push_back("M.RES");
  std::sort(names.begin(), names.end());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    writeText(dir / "M.RES", c.manifest);
    RunResult r = failsUnchanged({"build", "PROG.EXE", "M.RES"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  expectRun({"build", "PROG.EXE", "NOPE.RES"}, 1, "",
            "Cannot open manifest: NOPE.RES: No such file or directory\n");
  // A folder is no empty manifest: the resources stay.
  EXPECT_EQ(failsUnchanged({"build", "PROG.EXE", "."}).err,
            "Cannot open manifest: .: Is a directory\n");
  // M.RES still holds the bad manifest of the last case. The empty output and the message about
  // NOPE.EXE show that the target is checked before the manifest is processed.
  expectRun({"build", "NOPE.EXE", "M.RES"}, 1, "",
            "Cannot open: NOPE.EXE: No such file or directory\n");
}

TEST_F(ResTool, LinesUpToTheirLimit) {
  // 1,022 characters and CR LF fill the 1,024 bytes a line may take; a last
  // line without a line feed may use all 1,024.
  std::string longText(1022 - 7, 'y');
  // "a text " and "b text " take 7 characters each, leaving 1,015 and 1,017 for the values. With
  // their NULs they are stored as 1,016 and 1,018 bytes. One more character on either line would
  // pass the limit.
  writeText(dir / "M.RES", "a text " + longText + "\r\nb text " + std::string(1024 - 7, 'z'));
  RunResult r = run({"build", "PROG.EXE", "M.RES"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  a (text, 1016 bytes)\n  b (text, 1018 bytes)\nBuilt 2 resource(s) into "
                   "PROG.EXE\n");
}

// Compares the link's stored text and not the file it resolves to, so a link that was rewritten to
// another path for the same file counts as changed.
bool isLinkTo(const std::string &path, const std::string &to) {
  struct stat st;
  char buf[512];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // lstat is used because stat would follow the link. readlink writes no closing NUL, so the
  // string is made from its count, and the test for n >= 0 comes first because a failure returns
  // -1.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && n >= 0 &&
         std::string(buf, size_t(n)) == to;
}

// Each rewriting command through a symbolic link in another folder (and
// through a chain of two links) changes the file the link leads to, exactly
// as it would change that file named directly: the links stay links, the
// target keeps its mode, and no scratch copy is left in either folder. A
// stale scratch copy beside the target goes, as it does for a file named
// directly.
TEST_F(ResTool, RewritesThroughALinkChangeTheFileItLeadsTo) {
  writeText(dir / "M.RES", "greet text hello\nicon icon ICON.BIN\n");
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "lnk").c_str(), 0755), 0);
  // A relative target is resolved from the folder the link is in, so the "../" starts at lnk and
  // not at the directory the tool runs in.
  ASSERT_EQ(symlink("../bin/PROG.EXE", (dir / "lnk/LINK.EXE").c_str()), 0);
  ASSERT_EQ(symlink("LINK.EXE", (dir / "lnk/CHAIN.EXE").c_str()), 0);
  struct Case {
    std::vector<std::string> args; // FILE stands for the file's name
    bool withBlock;                // the file has a resource before
    std::string out;               // FILE stands for the name given
  };
  // Strip reports 67 bytes: 3 for "hi" and its NUL, 48 for the directory entry and 16 for the
  // trailer.
  const Case cases[] = {
      {{"add", "FILE", "greet", "text", "hello"}, false, "Added 'greet' (text, 6 bytes) to FILE\n"},
      {{"add", "FILE", "greet", "text", "hi"}, true, "Added 'greet' (text, 3 bytes) to FILE\n"},
      {{"build", "FILE", "M.RES"},
       true,
       "  greet (text, 6 bytes)\n  icon (icon, 10 bytes)\nBuilt 2 resource(s) into FILE\n"},
      {{"strip", "FILE"}, true, "Stripped 67 bytes of resources from FILE\n"},
  };
  // Searches from the start after each replacement until no "FILE" is left. The name put in must
  // not contain "FILE" itself, or the loop would not end.
  auto withName = [](std::string s, const std::string &name) {
    for (size_t at; (at = s.find("FILE")) != std::string::npos;)
      s.replace(at, 4, name);
    return s;
  };
  for (const Case &c : cases) {
    for (const std::string link : {"lnk/LINK.EXE", "lnk/CHAIN.EXE"}) {
      SCOPED_TRACE(c.args[0] + " " + link);
      // What the command makes of the file named directly.
      writeText(dir / "REF.EXE", host);
      // The reference file goes through the same steps as the linked one below. Its result becomes
      // the expected content, so the test needs no block layout of its own.
      if (c.withBlock) {
        ASSERT_EQ(run({"add", "REF.EXE", "greet", "text", "hi"}).status, 0);
      }
      std::vector<std::string> args;
      for (const std::string &a : c.args)
        args.push_back(withName(a, "REF.EXE"));
      ASSERT_EQ(run(args).status, 0);
      std::string want = file("REF.EXE");

      writeText(dir / "bin/PROG.EXE", host);
      if (c.withBlock) {
        ASSERT_EQ(run({"add", "bin/PROG.EXE", "greet", "text", "hi"}).status, 0);
      }
      // The mode is set again in each round, after the optional add, so the check below measures
      // only the command run through the link.
      ASSERT_EQ(chmod((dir / "bin/PROG.EXE").c_str(), 0750), 0);
      // This is the stale scratch copy; the listing of bin further down, with PROG.EXE as its only
      // name, shows that it was cleared away.
      writeText(dir / "bin/PROG.$EX", "stale");
      args.clear();
      for (const std::string &a : c.args)
        args.push_back(withName(a, link));
      // The message must repeat the link's name as given on the command line, not the name of the
      // file it leads to.
      expectRun(args, 0, withName(c.out, link));
      EXPECT_EQ(file("bin/PROG.EXE"), want);
      EXPECT_EQ(fileMode(dir / "bin/PROG.EXE"), 0750u);
      EXPECT_TRUE(isLinkTo(dir / "lnk/LINK.EXE", "../bin/PROG.EXE"));
      EXPECT_TRUE(isLinkTo(dir / "lnk/CHAIN.EXE", "LINK.EXE"));
      EXPECT_EQ(yoztest::listDir(dir / "bin"), std::vector<std::string>{"PROG.EXE"});
      EXPECT_EQ(yoztest::listDir(dir / "lnk"), (std::vector<std::string>{"CHAIN.EXE", "LINK.EXE"}));
    }
  }
}

// A link that leads nowhere is refused by name, whatever the command, and
// nothing is made where it points.
TEST_F(ResTool, ADanglingLinkIsRefused) {
  writeText(dir / "M.RES", "greet text hello\n");
  // This test makes no bin folder, so the link's target lacks its folder as well as the file.
  ASSERT_EQ(symlink("bin/GONE.EXE", (dir / "DEAD.EXE").c_str()), 0);
  ASSERT_EQ(symlink("DEAD.EXE", (dir / "CHAIN.EXE").c_str()), 0);
  // A link to itself exists but cannot be resolved, which gives the system's "too many levels"
  // error in place of "does not exist".
  ASSERT_EQ(symlink("LOOP.EXE", (dir / "LOOP.EXE").c_str()), 0);
  snapshotNames();
  const std::vector<std::vector<std::string>> commands = {
      {"add", "FILE", "greet", "text", "hello"}, {"build", "FILE", "M.RES"}, {"strip", "FILE"}};
  struct Case {
    std::string link;
    std::string err;
  };
  // The message names the next step of the link and not the end of the chain, so CHAIN.EXE is
  // reported as leading to DEAD.EXE although it is GONE.EXE that is absent.
  const Case cases[] = {
      {"DEAD.EXE", "Cannot open: DEAD.EXE: it is a symbolic link to bin/GONE.EXE, which does not "
                   "exist\n"},
      {"CHAIN.EXE", "Cannot open: CHAIN.EXE: it is a symbolic link to DEAD.EXE, which does not "
                    "exist\n"},
      {"LOOP.EXE", "Cannot open: LOOP.EXE: it is a symbolic link that cannot be followed: Too many "
                   "levels of symbolic links\n"},
  };
  for (const Case &c : cases) {
    // The command is copied on purpose: its second argument is overwritten with the link's name,
    // and the list must still say FILE for the next link.
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(args[0] + " " + c.link);
      args[1] = c.link;
      expectRun(args, 1, "", c.err);
      EXPECT_EQ(yoztest::listDir(dir.path()), names);
    }
  }
  EXPECT_TRUE(isLinkTo(dir / "DEAD.EXE", "bin/GONE.EXE"));
}

TEST_F(ResTool, ListAndStripRefuseADamagedBlock) {
  // The one entry covers bytes 100 to 104, but the directory starts at 106, so byte 105 is
  // unaccounted for.
  std::string damaged = rawBlock(host + "abcdef", {{"a", 3, 100, 5}});
  writeText(dir / "PROG.EXE", damaged);
  writeText(dir / "M.RES", "a text x\n");
  snapshotNames();
  const std::string why = "Corrupt or unreadable resource directory in: PROG.EXE\n";
  for (const char *cmd : {"list", "strip"}) {
    RunResult r = failsUnchanged({cmd, "PROG.EXE"});
    EXPECT_EQ(r.err, why);
  }
  // The manifest is valid, so the refusal can only come from the block already in PROG.EXE. Even
  // build, which would replace that block entirely, does not write over a damaged one.
  EXPECT_EQ(failsUnchanged({"build", "PROG.EXE", "M.RES"}).err, why);
  expectRun({"list", "NOPE.EXE"}, 1, "", "Cannot open: NOPE.EXE: No such file or directory\n");
  expectRun({"strip", "NOPE.EXE"}, 1, "", "Cannot open: NOPE.EXE: No such file or directory\n");
  expectRun({"list", "."}, 1, "", "Cannot open: .: Is a directory\n");
}

TEST_F(ResTool, DepsListsTheFilesAManifestReads) {
  // None of the files named here exist, so deps must work from the manifest's text alone. The @
  // and the quotes are removed from the output, and a text value is left out even when it starts
  // with @.
  writeText(dir / "APP.RES", "# data files\n"
                             "icon32 icon @ICONS/APP32.ICO\n"
                             "title text @not-a-file\n"
                             "font font \"FONTS/MY FONT.YFN\"\n"
                             "blob binary DATA.BIN\n");
  expectRun({"deps", "APP.RES"}, 0, "ICONS/APP32.ICO\nFONTS/MY FONT.YFN\nDATA.BIN\n");
  writeText(dir / "BAD.RES", "icon32 icon A.ICO\nbroken\nblob binary B.BIN\n");
  // Names before the faulty line have already been printed when the error comes, and B.BIN after
  // it is not reached. A caller must look at the status before using the list.
  expectRun({"deps", "BAD.RES"}, 1, "A.ICO\n", "BAD.RES:2: expected: name type data\n");
  expectRun({"deps", "NOPE.RES"}, 1, "",
            "Cannot open manifest: NOPE.RES: No such file or directory\n");
  expectRun({"deps", "."}, 1, "", "Cannot open manifest: .: Is a directory\n");
}

} // namespace
