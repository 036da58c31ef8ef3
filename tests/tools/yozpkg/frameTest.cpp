// The yozpkg command frame: which command lines are understood, the usage
// text, the option reader and the yoz template.
#include "pkgCliCommands.h"
#include "pkgTool.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace yoztest;

namespace {

// Pins down how yozpkg reads its command line, at two levels. The FrameTest and ParseOpts cases
// call pkgCliRun and parseOpts inside the test process, where a handled flag and a status show
// what became of the words. The YozpkgProgram cases start the built program in a scratch folder
// and compare its exit status, standard output and standard error, so they also see the messages
// the frame adds. Status 2 stands for words that were not understood, 1 for a command that ran and
// failed. The usage text sits in two constants that must match the program byte for byte.
const std::string kSetupUsage =
    "usage: yozpkg zip FOLDER OUT.ZIP [TIER.LST ...]\n"
    "       yozpkg cd SETUP.EXE PKG.ZIP OUT.EXE\n"
    "       yozpkg split PKG.ZIP OUTDIR DISK1ROOM ROOM\n"
    "       yozpkg info FILE\n"
    "       yozpkg copy FOLDER YOZDIR (into the folders there, whatever their case)\n";

// Kept apart from the setup half because a rejected sign line prints this half alone, while the
// other rejected lines tested below print both, setup half first. That is why it starts with
// spaces where the setup half has "usage:". The word info has a line in each half.
const std::string kPackageUsage =
    "       yozpkg build TEMPLATE.INI FOLDER OUT.YPK [KEY.SEC]\n"
    "       yozpkg sign NAME.YPK KEY.SEC [-d]\n"
    "       yozpkg verify NAME.YPK [-s NAME.SIG] [KEY.KEY ...]\n"
    "       yozpkg info NAME.YPK\n"
    "       yozpkg check NAME.YPK       (the manifest, when every file matches it)\n"
    "       yozpkg describe NAME.YPK    (the same check, then what the package is, a field=value "
    "line each)\n"
    "       yozpkg keygen \"Key name\" BASE\n"
    "       yozpkg sealkey BASE (the server's: its sealing key BASE.SLK and the public half "
    "BASE.SLP)\n"
    "       yozpkg sealcert KEY.SEC BASE.SLP BASE.SLC (the operator's: certify a server's sealing "
    "key with the signing key)\n"
    "       yozpkg sealcheck BASE.SLK BASE.SLC KEY.KEY (the server's: the certificate is of its "
    "key, and KEY.KEY signed it)\n"
    "       yozpkg sealaccept BASE.SLK HELLO ACCEPT SESSION (the server's: answer a client's hello "
    "and make the session)\n"
    "       yozpkg unseal SESSION REQUEST TEXT (the server's: open the session's next request)\n"
    "       yozpkg seal SESSION TEXT REPLY (the server's: seal the reply to the request unseal "
    "opened)\n"
    "       yozpkg sealhello BASE.SLC KEY.KEY HELLO STATE (a client's: check the certificate "
    "KEY.KEY signed and make a hello)\n"
    "       yozpkg sealopen STATE ACCEPT SESSION (a client's: the session, from the server's "
    "accept)\n"
    "       yozpkg sealto SESSION TEXT REQUEST (a client's: seal the session's next request)\n"
    "       yozpkg unsealreply SESSION REPLY TEXT (a client's: open the reply to the request "
    "sealto sealed)\n"
    "       yozpkg yoz TEMPLATE.INI    (YOZ's own package template)\n"
    "       yozpkg install NAME.YPK [-r YOZDIR] [-y]\n"
    "       yozpkg record NAME.YPK YOZDIR [-n] (as installed there, -n: needed by another; prints "
    "the record's name)\n"
    "       yozpkg remove VENDOR.NAME [-r YOZDIR] [-f]\n"
    "       yozpkg list [-r YOZDIR]\n"
    "       yozpkg recover [-r YOZDIR] (finish or undo an interrupted install or removal, delete "
    "its scratch files)\n"
    "       yozpkg audit [VENDOR.NAME ...] [-r YOZDIR] (every installed file against its record: "
    "size and SHA-256)\n"
    "       yozpkg owner PATH ... [-r YOZDIR] (the installed package that lists each path)\n";

// Runs pkgCliRun on words (the program name is added) with cwd in a scratch
// folder, so handlers that do run leave nothing behind.
struct CliRun {
  // False means that no row fitted the words and that the caller still has to deal with them.
  bool handled;
  // What pkgCliRun returned: 2 goes with words it did not take, and the accepted lines below must
  // give something else.
  int status;
};

// The working directory belongs to the whole process, so tests on this fixture must run one after
// another, as gtest does within one program.
class FrameTest : public ::testing::Test {
protected:
  // The old folder has to be read before the change of directory, since TearDown has no other way
  // to know where to return.
  void SetUp() override {
    ASSERT_NE(getcwd(mOldCwd, sizeof mOldCwd), nullptr);
    ASSERT_EQ(chdir(mTmp.path().c_str()), 0);
  }
  // gtest calls this before the fixture is destroyed, so the process has left the scratch folder
  // by the time mTmp goes.
  void TearDown() override { ASSERT_EQ(chdir(mOldCwd), 0); }

  // Returns the dispatch result and leaves the captured text in mOut and mErr, which the next call
  // overwrites; a test must look at them before it calls again.
  CliRun cli(const std::vector<std::string> &words) {
    // The array borrows the characters of words, which is sound because words outlives the call.
    std::vector<const char *> argv{"yozpkg"};
    for (const auto &w : words)
      argv.push_back(w.c_str());
    // Ends the array with a null as main's argv does. The count passed on leaves it out: for
    // {"check", "A.YPK"} the vector holds four entries and the count is 3.
    argv.push_back(nullptr);
    // Starts as false, so a run that never sets the flag counts as not handled.
    bool handled = false;
    // Both captures must be closed again before the function returns, because gtest allows one
    // capture of a stream at a time and the next call would abort.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int status = pkgCliRun(static_cast<int>(argv.size() - 1), argv.data(), nullptr, &handled);
    mErr = testing::internal::GetCapturedStderr();
    mOut = testing::internal::GetCapturedStdout();
    return {handled, status};
  }

  TempDir mTmp;
  char mOldCwd[4096];
  std::string mOut, mErr;
};

} // namespace

// The lines fail for different reasons: an unknown word, the wrong letter case ("BUILD"), too few
// or too many words, an option the command lacks, or -r with nothing after it. In {"owner", "-r",
// "sub"} the option takes sub as its root, which leaves no path. A second -n for record is refused
// as well.
TEST_F(FrameTest, CommandLinesThatFitNoRowAreLeftToTheFrameSilently) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"BUILD", "T.INI", "D", "O.YPK"},
      {"build", "T.INI", "D"},
      {"build", "T.INI", "D", "O.YPK", "K.SEC", "X"},
      {"sign", "A.YPK"},
      {"sign", "A.YPK", "K.SEC", "-d", "X"},
      {"verify"},
      {"check"},
      {"check", "A.YPK", "B.YPK"},
      {"describe", "A.YPK", "B.YPK"},
      {"yoz"},
      {"yoz", "A.INI", "B.INI"},
      {"record", "A.YPK"},
      {"record", "A.YPK", "DIR", "-x"},
      {"record", "A.YPK", "DIR", "-n", "-n"},
      {"info"},
      {"info", "A", "B"},
      {"keygen", "name"},
      {"keygen", "name", "BASE", "X"},
      {"sealkey"},
      {"sealcert", "A", "B"},
      {"sealcheck", "A", "B", "C", "D"},
      {"sealaccept", "A", "B", "C"},
      {"sealhello", "A", "B", "C", "D", "E"},
      {"sealopen", "A", "B"},
      {"sealto", "A", "B", "C", "D"},
      {"unsealreply", "A", "B"},
      {"unseal", "A", "B"},
      {"seal", "A", "B", "C", "D"},
      {"install"},
      {"install", "-r"},
      {"install", "A.YPK", "B.YPK"},
      {"install", "A.YPK", "-x"},
      {"remove", "-f"},
      {"remove", "a.b", "c.d"},
      {"list", "PKG"},
      {"list", "-r"},
      {"audit", "-r"},
      {"audit", "a.b", "-f"},
      {"owner"},
      {"owner", "-r", "sub"},
      {"owner", "X", "-y"},
      {"zip", "D", "O.ZIP"}, // setup-media words are not the library's
  };
  for (const auto &words : cases) {
    // Joins the words for the failure message, as the cases share one loop and could not be told
    // apart otherwise; it is empty for the first case.
    std::string shown;
    for (const auto &w : words)
      shown += w + " ";
    CliRun r = cli(words);
    EXPECT_FALSE(r.handled) << shown;
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(mOut, "") << shown;
    EXPECT_EQ(mErr, "") << shown;
  }
}

// The output names given to keygen, sealkey and yoz lie below sub, which the test does not create.
// Options a command has no use for still fit, as -y and -f do with list, and so does a repeated -r
// with audit. The longer verify line ends in a bare -s, which the dispatch accepts at this level.
TEST_F(FrameTest, EveryRowAcceptsItsWordCounts) {
  // The handlers run (and fail on the missing files); only the dispatch is
  // looked at here.
  const std::vector<std::vector<std::string>> cases = {
      {"build", "T.INI", "D", "O.YPK"},
      {"build", "T.INI", "D", "O.YPK", "K.SEC"},
      {"sign", "A.YPK", "K.SEC"},
      {"sign", "A.YPK", "K.SEC", "-d"},
      {"verify", "A.YPK"},
      {"verify", "A.YPK", "-s", "A.SIG", "K1.KEY", "K2.KEY", "-s"},
      {"check", "A.YPK"},
      {"describe", "A.YPK"},
      {"yoz", "sub/T.INI"},
      {"record", "A.YPK", "DIR"},
      {"record", "A.YPK", "DIR", "-n"},
      {"info", "A.YPK"},
      {"keygen", "Key name", "sub/BASE"},
      {"sealkey", "sub/BASE"},
      {"sealcert", "K.SEC", "B.SLP", "B.SLC"},
      {"sealcheck", "B.SLK", "B.SLC", "K.KEY"},
      {"sealaccept", "B.SLK", "HELLO", "ACCEPT", "SESSION"},
      {"sealhello", "B.SLC", "K.KEY", "HELLO", "STATE"},
      {"sealopen", "STATE", "ACCEPT", "SESSION"},
      {"sealto", "SESSION", "TEXT", "REQUEST"},
      {"unsealreply", "SESSION", "REPLY", "TEXT"},
      {"unseal", "SESSION", "REQUEST", "TEXT"},
      {"seal", "SESSION", "TEXT", "REPLY"},
      {"install", "-y", "A.YPK", "-r", "sub"},
      {"remove", "a.b", "-f", "-r", "sub"},
      {"list", "-r", "sub", "-y", "-f"},
      {"audit"},
      {"audit", "a.b", "-r", "sub", "c.d", "-r", "sub"},
      {"owner", "X", "-r", "sub", "Y"},
  };
  for (const auto &words : cases) {
    CliRun r = cli(words);
    EXPECT_TRUE(r.handled) << words[0];
    // Compared against 2 instead of for a fixed value, because what a handler returns on missing
    // files is outside this test; even success would pass.
    EXPECT_NE(r.status, 2) << words[0] << ": " << mErr;
  }
}

// The two leading words are the program and the command, so parseOpts has to start at the third. A
// later -r replaces an earlier one: "-r /A -r /B" gives the root /B. Letters cannot be joined, so
// "-yf" is refused, and so are a lone "-" and a second target.
TEST(ParseOpts, ReadsOptionsAndTheTargetInAnyOrder) {
  struct Case {
    std::vector<const char *> words; // after "yozpkg install"
    // When this is false the fields after it are placeholders: the loop moves on without comparing
    // them, so nothing is promised about the options after a failure.
    bool ok;
    // Without -r the root must be an empty string and not null, since EXPECT_STREQ tells the two
    // apart.
    const char *root;
    const char *target; // null: none
    bool yes, force;
  };
  const std::vector<Case> cases = {
      {{}, true, "", nullptr, false, false},
      {{"A.YPK"}, true, "", "A.YPK", false, false},
      {{"-y", "A.YPK", "-r", "/X"}, true, "/X", "A.YPK", true, false},
      {{"-r", "/A", "-r", "/B", "-f", "-f"}, true, "/B", nullptr, false, true},
      {{"-r", "-y"}, true, "-y", nullptr, false, false}, // the word after -r is the root
      {{"-r", ""}, true, "", nullptr, false, false},
      {{"-r"}, false, "", nullptr, false, false},
      {{"A.YPK", "-r"}, false, "", nullptr, false, false},
      {{"A.YPK", "B.YPK"}, false, "", nullptr, false, false},
      {{"-x"}, false, "", nullptr, false, false},
      {{"-"}, false, "", nullptr, false, false},
      {{"-Y"}, false, "", nullptr, false, false},
      {{"-yf"}, false, "", nullptr, false, false},
  };
  for (const auto &c : cases) {
    std::vector<const char *> argv{"yozpkg", "install"};
    // The pointers are copied, not the text; they point at string literals, so they stay valid.
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    std::string shown;
    for (const char *w : c.words)
      shown += std::string(w) + " ";
    PkgCliOptions o;
    o.yes = o.force = true; // must be reset
    ASSERT_EQ(parseOpts(static_cast<int>(argv.size()), argv.data(), &o), c.ok) << shown;
    if (!c.ok)
      continue;
    EXPECT_STREQ(o.root, c.root) << shown;
    if (c.target == nullptr)
      EXPECT_EQ(o.target, nullptr) << shown;
    else
      EXPECT_STREQ(o.target, c.target) << shown;
    EXPECT_EQ(o.yes, c.yes) << shown;
    EXPECT_EQ(o.force, c.force) << shown;
  }
}

// Both buffers start zeroed, so a function that reports success without writing would leave them
// equal and fail. Two honest draws of 64 bytes agree with a chance of 1 in 2 to the power 512.
TEST(HostRandom, FillsTheWholeBuffer) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_TRUE(hostRandom(a, sizeof a));
  ASSERT_TRUE(hostRandom(b, sizeof b));
  // The length is given because random bytes may contain a zero, at which a string built from the
  // pointer alone would end.
  EXPECT_NE(std::string(reinterpret_cast<char *>(a), 64),
            std::string(reinterpret_cast<char *>(b), 64));
  EXPECT_NE(std::string(reinterpret_cast<char *>(a), 64), std::string(64, '\0'));
  // Asking for no bytes counts as success, not as an error.
  EXPECT_TRUE(hostRandom(a, 0));
}

// Unlike pkgCliRun, the program explains the refusal, and it knows the setup words zip, cd, split
// and copy too. With no words at all there is nothing to name, so the usage text stands alone. For
// split the limits are tested just outside the range: 0 lies below 1, and 4294967296 is one more
// than the largest value allowed.
TEST(YozpkgProgram, RejectedCommandLinesNameTheWordThenPrintTheUsageTextAndExitTwo) {
  TempDir tmp;
  const struct {
    std::vector<std::string> words;
    std::string line; // the line before the usage text
  } cases[] = {
      {{}, ""},
      {{"nosuchcommand"}, "yozpkg: unknown command nosuchcommand\n"},
      {{"--frob"}, "yozpkg: unknown option --frob\n"},
      {{"verify"}, "yozpkg: verify: wrong number of words\n"},
      {{"check", "A.YPK", "B.YPK"}, "yozpkg: check: wrong number of words\n"},
      {{"install", "-r"}, "yozpkg: -r needs a word after it\n"},
      {{"install", "A.YPK", "B.YPK"}, "yozpkg: install: wrong number of words\n"},
      {{"list", "PKG"}, "yozpkg: list: wrong number of words\n"},
      {{"record", "A.YPK", "DIR", "-x"}, "yozpkg: unknown option -x for record\n"},
      // A word beginning with "-" is never taken for a file.
      {{"verify", "N.YPK", "--key", "A.KEY"}, "yozpkg: unknown option --key for verify\n"},
      {{"verify", "N.YPK", "-s"}, "yozpkg: -s needs a word after it\n"},
      {{"check", "-"}, "yozpkg: unknown option - for check\n"},
      {{"keygen", "name", "-o"}, "yozpkg: unknown option -o for keygen\n"},
      {{"zip", "D", "O.ZIP", "-v"}, "yozpkg: unknown option -v for zip\n"},
      {{"split", "A.ZIP", "OUT", "0", "1000"},
       "yozpkg: 0 is not a number of bytes from 1 to 4294967295\n"},
      {{"split", "A.ZIP", "OUT", "100", "1000x"},
       "yozpkg: 1000x is not a number of bytes from 1 to 4294967295\n"},
      {{"split", "A.ZIP", "OUT", "100", "4294967296"},
       "yozpkg: 4294967296 is not a number of bytes from 1 to 4294967295\n"},
      {{"split", "A.ZIP", "OUT", "", "1000"},
       "yozpkg:  is not a number of bytes from 1 to 4294967295\n"},
      {{"zip", "D"}, "yozpkg: zip: wrong number of words\n"},
      {{"zip", "D", "O.ZIP", "T1.LST", "T2.LST"}, "yozpkg: zip: wrong number of words\n"},
      {{"cd", "S.EXE", "P.ZIP"}, "yozpkg: cd: wrong number of words\n"},
      {{"copy", "D"}, "yozpkg: copy: wrong number of words\n"},
  };
  for (const auto &c : cases) {
    RunResult r = runTool("yozpkg", c.words, tmp.path());
    std::string shown;
    for (const auto &w : c.words)
      shown += w + " ";
    EXPECT_EQ(r.status, 2) << shown;
    // An exact comparison, so a change to a usage line in the program needs the same change in the
    // constants above.
    EXPECT_EQ(r.err, c.line + kSetupUsage + kPackageUsage) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
  // A negative room is refused before strtoull could wrap it round.
  RunResult r = runTool("yozpkg", {"split", "A.ZIP", "OUT", "1000", "--", "-18446744073709551615"},
                        tmp.path());
  // The "--" makes the negative number an operand; without it the leading "-" would mark it as an
  // option. strtoull would turn this value, minus (2^64 - 1), into 1, which lies inside the
  // permitted range, so a check made after the conversion could not catch it.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("yozpkg: -18446744073709551615 is not a number"), 0u) << r.err;
}

// Requested help is a success, so the text that accompanies an error on standard error goes to
// standard output here, with status 0.
TEST(YozpkgProgram, HelpAndVersionGoToStandardOutput) {
  TempDir tmp;
  for (const char *word : {"-h", "--help"}) {
    RunResult r = runTool("yozpkg", {word}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSetupUsage + kPackageUsage);
    EXPECT_EQ(r.err, "");
  }
  // After a command, help prints just that command's lines, each with its own "usage:", and wins
  // over the other words wherever it stands. The command is matched as a whole word: seal must not
  // bring in sealkey or sealcert. As info is in both halves of the usage text, it gives two lines.
  const struct {
    std::vector<std::string> words;
    std::string out;
  } commands[] = {
      {{"build", "--help"}, "usage: yozpkg build TEMPLATE.INI FOLDER OUT.YPK [KEY.SEC]\n"},
      {{"verify", "A.YPK", "-h"}, "usage: yozpkg verify NAME.YPK [-s NAME.SIG] [KEY.KEY ...]\n"},
      {{"info", "-h"}, "usage: yozpkg info FILE\nusage: yozpkg info NAME.YPK\n"},
      {{"seal", "-h"},
       "usage: yozpkg seal SESSION TEXT REPLY (the server's: seal the reply to the "
       "request unseal opened)\n"},
      {{"list", "-r", "X", "--help"}, "usage: yozpkg list [-r YOZDIR]\n"},
  };
  for (const auto &c : commands) {
    RunResult r = runTool("yozpkg", c.words, tmp.path());
    EXPECT_EQ(r.status, 0) << c.words[0];
    EXPECT_EQ(r.out, c.out) << c.words[0];
    EXPECT_EQ(r.err, "") << c.words[0];
  }
  RunResult r = runTool("yozpkg", {"--version"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  // The expected number comes from the build's own macro, so a new version needs no edit here.
  EXPECT_EQ(r.out, std::string("yozpkg ") + YOZ_VERSION + "\n");
}

TEST(YozpkgProgram, OptionsAreRecognisedWhereTheyStand) {
  TempDir tmp;
  // With the option first the command still reads its files in order: the
  // failure names the package, so the words were understood.
  RunResult r = runTool("yozpkg", {"sign", "-d", "NONE.YPK", "NONE.SEC"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  // NONE.SEC is the second operand, so naming it as the key shows that -d was not counted as a
  // file. Neither file exists; sign reports the key.
  EXPECT_EQ(r.err, "yozpkg: NONE.SEC: Cannot read NONE.SEC: No such file or directory.\n");
  r = runTool("yozpkg", {"record", "-n", "NONE.YPK", "DIR"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("yozpkg: NONE.YPK: Cannot read NONE.YPK"), 0u) << r.err;
  r = runTool("yozpkg", {"verify", "-s", "NONE.SIG", "NONE.YPK"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  // The word after -s was taken as the signature file, which left NONE.YPK as the package.
  EXPECT_EQ(r.err, "yozpkg: NONE.SIG: Cannot read NONE.SIG: No such file or directory.\n");
  // After "--" a name beginning with "-" is a file.
  r = runTool("yozpkg", {"check", "--", "-A.YPK"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  // The name comes back with "./" in front: the same file, but a path that no longer starts with
  // "-".
  EXPECT_EQ(r.err, "yozpkg: Cannot read ./-A.YPK: No such file or directory.\n");
}

// The refusal line has the same form as for the other commands, but the setup half of the usage
// text must be absent; the exact comparison would fail if it were printed.
TEST(YozpkgProgram, SignWithAnOddFifthWordPrintsOnlyThePackageLines) {
  TempDir tmp;
  RunResult r = runTool("yozpkg", {"sign", "A.YPK", "K.SEC", "-x"}, tmp.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "yozpkg: unknown option -x for sign\n" + kPackageUsage);
  EXPECT_EQ(r.out, "");
}

TEST(YozpkgProgram, AFailingCommandPrintsOneLineAndExitsOne) {
  TempDir tmp;
  for (const char *word : {"check", "describe", "info"}) {
    RunResult r = runTool("yozpkg", {word, "MISSING.YPK"}, tmp.path());
    EXPECT_EQ(r.status, 1) << word;
    // Also rules out silence. For empty text the newline check below would compare npos with npos
    // and pass, while this one fails.
    EXPECT_EQ(r.err.rfind("yozpkg: ", 0), 0u) << word << ": " << r.err;
    // The first newline must be the last character, which means exactly one line that is properly
    // ended.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << word << ": " << r.err;
    EXPECT_EQ(r.out, "") << word;
  }
}

// The file is compared byte for byte, CR LF line ends included, so a new version or abi number in
// the program's template has to be entered here too.
TEST(YozpkgProgram, YozWritesTheSystemTemplate) {
  TempDir tmp;
  RunResult r = runTool("yozpkg", {"yoz", "OUT.INI"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readText(tmp / "OUT.INI"), "[package]\r\n"
                                       "format = 1\r\n"
                                       "id = tessik.yoz\r\n"
                                       "name = YOZ\r\n"
                                       "version = 1.0.0\r\n"
                                       "kind = system\r\n"
                                       "summary = The YOZ desktop and its programs.\r\n"
                                       "publisher = Tessik Orchard Studios\r\n"
                                       "licence = MIT\r\n"
                                       "abi = 10\r\n");

  // The command does not create missing folders: NOFOLDER does not exist, so the write fails with
  // status 1.
  r = runTool("yozpkg", {"yoz", "NOFOLDER/OUT.INI"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: NOFOLDER/OUT.INI cannot be written\n");
}
