// yozpkg audit and owner, end to end: packages built and installed with the
// program itself, then the tree changed underneath them.
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace yoztest;
namespace fs = std::filesystem;

namespace {

class Query : public ::testing::Test {
protected:
  void SetUp() override {
    // Many files of mixed sizes, so the workers share them out.
    for (int i = 0; i < 40; i++) {
      char name[64];
      std::snprintf(name, sizeof name, "APPS/ACME/APP/F%02d.DAT", i);
      appFiles.emplace_back(name, randomBytes((size_t)(i * 7919) % 70000, (unsigned)i));
    }
    appFiles.emplace_back("APPS/ACME/APP/APP.EXE", "app");
    build("LIB.YPK", "acme.lib", "library", {{"LIBS/ACME/LIB/LIB.DLL", "lib"}});
    build("APP.YPK", "acme.app", "app", appFiles);
    for (const char *p : {"LIB.YPK", "APP.YPK"}) {
      RunResult r = run({"install", "-y", p, "-r", "T"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  RunResult run(const std::vector<std::string> &args) {
    return runTool("yozpkg", args, dir.path());
  }
  void build(const std::string &file, const std::string &id, const std::string &kind,
             const std::vector<std::pair<std::string, std::string>> &files) {
    writeText(dir / "T.INI",
              "[package]\nid = " + id + "\nname = N\nversion = 1.0.0\nkind = " + kind + "\n");
    for (const auto &f : files)
      writeText(dir / ("src/" + id + "/" + f.first), f.second);
    RunResult r = run({"build", "T.INI", "src/" + id, file});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string tree(const std::string &rel) { return dir / ("T/" + rel); }

  TempDir dir;
  std::vector<std::pair<std::string, std::string>> appFiles;
};

TEST_F(Query, AuditOfAnUntouchedTreeFindsNothing) {
  RunResult r = run({"audit", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Audited 2 packages, 42 files: all as installed.\n");
  EXPECT_EQ(r.err, "");

  // Folders whose letter case changed since the install still hold the files.
  fs::rename(tree("APPS/ACME"), tree("APPS/acme"));
  fs::rename(tree("LIBS"), tree("libs"));
  r = run({"audit", "acme.lib", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Audited 1 package, 1 file: all as installed.\n");
  EXPECT_EQ(run({"audit", "-r", "T"}).status, 0);

  // A folder that holds no tree is said to, and is no clean bill.
  r = run({"audit", "-r", "EMPTY"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "yozpkg: EMPTY holds no YOZ tree (no SYSTEM/PACKAGES folder).\n");
  r = run({"owner", "APPS/X.EXE", "-r", "EMPTY"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: EMPTY holds no YOZ tree (no SYSTEM/PACKAGES folder).\n"
                   "yozpkg: APPS/X.EXE: not owned by any package\n");
}

TEST_F(Query, AuditReportsEveryChangedFileOnceInRecordOrder) {
  // Changes spread over the set: sizes that differ, equal sizes with other
  // bytes (one byte flipped in a large file, so only the hash can tell),
  // files gone, a folder in a file's place, a FIFO that must not stall the
  // audit.
  std::string big = appFiles[39].second;
  ASSERT_GT(big.size(), 1000u);
  big[big.size() / 2] ^= 1;
  writeText(tree("APPS/ACME/APP/F39.DAT"), big);
  writeText(tree("APPS/ACME/APP/APP.EXE"), "APP");
  writeText(tree("APPS/ACME/APP/F05.DAT"), appFiles[5].second + "x");
  fs::remove(tree("APPS/ACME/APP/F10.DAT"));
  fs::remove(tree("APPS/ACME/APP/F11.DAT"));
  fs::create_directories(tree("APPS/ACME/APP/F11.DAT/INSIDE"));
  fs::remove(tree("APPS/ACME/APP/F12.DAT"));
  ASSERT_EQ(mkfifo(tree("APPS/ACME/APP/F12.DAT").c_str(), 0600), 0);
  fs::remove_all(tree("LIBS"));

  // The manifest lists the files sorted by name, APP.EXE first.
  std::string appLines = "acme.app: APPS/ACME/APP/APP.EXE changed since it was installed (its "
                         "SHA-256 differs from the record)\n"
                         "acme.app: APPS/ACME/APP/F05.DAT has " +
                         std::to_string(appFiles[5].second.size() + 1) +
                         " bytes, the record says " + std::to_string(appFiles[5].second.size()) +
                         "\n"
                         "acme.app: APPS/ACME/APP/F10.DAT is missing\n"
                         "acme.app: APPS/ACME/APP/F11.DAT is a folder, not a file\n"
                         "acme.app: APPS/ACME/APP/F12.DAT is not a plain file\n"
                         "acme.app: APPS/ACME/APP/F39.DAT changed since it was installed (its "
                         "SHA-256 differs from the record)\n";
  std::string libLine = "acme.lib: LIBS/ACME/LIB/LIB.DLL is missing\n";
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"audit", "-r", "T"}, appLines + libLine + "Audited 2 packages, 42 files: 7 problems.\n"},
      {{"audit", "-r", "T", "ACME.LIB"}, libLine + "Audited 1 package, 1 file: 1 problem.\n"},
      // Named twice, and in the other order: each package once, as named.
      {{"audit", "acme.lib", "-r", "T", "acme.app", "acme.lib"},
       libLine + appLines + "Audited 2 packages, 42 files: 7 problems.\n"},
  };
  for (const Case &c : cases) {
    RunResult r = run(c.words);
    EXPECT_EQ(r.status, 1) << c.words.back();
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, "");
  }

  // An unknown id checks nothing.
  RunResult r = run({"audit", "acme.app", "acme.zz", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "yozpkg: acme.zz is not installed\n");
}

TEST_F(Query, OwnerFindsThePackageByTreePathAnyCaseOrSeparator) {
  std::string abs = fs::absolute(dir.path()).string();
  struct Case {
    std::string path;
    std::string out; // empty: not owned
    std::string err;
  } cases[] = {
      {"APPS/ACME/APP/APP.EXE", "acme.app: APPS/ACME/APP/APP.EXE\n", ""},
      {"apps\\acme\\app\\app.exe", "acme.app: APPS/ACME/APP/APP.EXE\n", ""},
      {"./LIBS//ACME/x/../LIB/lib.dll", "acme.lib: LIBS/ACME/LIB/LIB.DLL\n", ""},
      {abs + "/T/LIBS/ACME/LIB/LIB.DLL", "acme.lib: LIBS/ACME/LIB/LIB.DLL\n", ""},
      {abs + "/t/./libs/acme/lib/LIB.DLL", "acme.lib: LIBS/ACME/LIB/LIB.DLL\n", ""},
      {"APPS/ACME/APP/NEW.DAT", "", "yozpkg: APPS/ACME/APP/NEW.DAT: not owned by any package\n"},
      {"APPS/ACME/APP", "", "yozpkg: APPS/ACME/APP: not owned by any package\n"},
      {"SYSTEM/PACKAGES/acme/app.INI", "",
       "yozpkg: SYSTEM/PACKAGES/acme/app.INI: not owned by any package\n"},
      {"../T/APPS/ACME/APP/APP.EXE", "",
       "yozpkg: ../T/APPS/ACME/APP/APP.EXE: It is not inside T.\n"},
      {abs + "/APP.YPK", "", "yozpkg: " + abs + "/APP.YPK: It is not inside T.\n"},
      {".", "", "yozpkg: .: It is the tree itself, not a file in it.\n"},
  };
  for (const Case &c : cases) {
    RunResult r = run({"owner", c.path, "-r", "T"});
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << c.path;
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
  }

  // Several paths: each answered, and one that is not owned fails the whole.
  RunResult r = run({"owner", "-r", "T", "LIBS/ACME/LIB/LIB.DLL", "NOPE", "APPS/ACME/APP/F00.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "acme.lib: LIBS/ACME/LIB/LIB.DLL\nacme.app: APPS/ACME/APP/F00.DAT\n");
  EXPECT_EQ(r.err, "yozpkg: NOPE: not owned by any package\n");

  // Without -r the current folder is the tree; a file that was deleted is
  // still the record's.
  fs::remove(tree("APPS/ACME/APP/APP.EXE"));
  r = runTool("yozpkg", {"owner", "APPS/ACME/APP/APP.EXE", abs + "/T/APPS/ACME/APP/APP.EXE"},
              tree(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "acme.app: APPS/ACME/APP/APP.EXE\nacme.app: APPS/ACME/APP/APP.EXE\n");
}

TEST_F(Query, OwnerSeesTheTreeThroughALink) {
  fs::create_symlink(dir / "T", dir / "LINK");
  std::string abs = fs::absolute(dir.path()).string();
  RunResult r = run({"owner", abs + "/LINK/APPS/ACME/APP/APP.EXE", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "acme.app: APPS/ACME/APP/APP.EXE\n");
  r = run({"owner", abs + "/T/APPS/ACME/APP/APP.EXE", "-r", "LINK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "acme.app: APPS/ACME/APP/APP.EXE\n");
}

// Beside a writer (here this process, holding the tree's lock) the queries
// neither wait nor fail: they read the records as they stand, name the
// writer, and audit leaves out the package it changes. Its journal and
// scratch are its own; once no writer holds them, they are what a crash left,
// which audit counts as problems, every writer settles (saying so) and
// recover settles alone.
TEST_F(Query, QueriesAnswerBesideAWriterAndRecoveryIsInPlainSight) {
  std::string interrupted = "YOZ package operation 1\nacme.lib\n" + std::string(64, 'f') +
                            "\n*|version 2.0.0\nLIBS/ACME/LIB/LIB.DLL|LIB.$DL|\n";
  writeText(tree("SYSTEM/PACKAGES/PKGOP.JNL"), interrupted);
  writeText(tree("LIBS/ACME/LIB/LIB.$DL"), "lib 2");
  writeText(tree("SYSTEM/PACKAGES/PKGOP.TMP"), "APPS/ACME/APP/F00.$DA\nAPPS/ACME/NEW/\n");
  writeText(tree("APPS/ACME/APP/F00.$DA"), "");
  fs::create_directories(tree("APPS/ACME/NEW"));
  long pid = 0;
  int lock = platformLockTake(tree("SYSTEM/PACKAGES/PKGOP.LCK").c_str(), true, 0, &pid);
  ASSERT_GE(lock, 0);
  ASSERT_TRUE(platformLockNote(lock, "installing acme.lib 2.0.0"));
  std::string atWork = "yozpkg: process " + std::to_string(getpid()) +
                       " is installing acme.lib 2.0.0 in this tree; the records are read as they "
                       "stand.\n";
  RunResult r = run({"list", "-r", "T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "acme.app           1.0.0        app        N\n"
                   "acme.lib           1.0.0        library    N\n");
  EXPECT_EQ(r.err, atWork);
  r = run({"audit", "-r", "T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Audited 1 package, 41 files: all as installed.\n");
  EXPECT_EQ(r.err, atWork + "yozpkg: acme.lib is not audited: it is being changed.\n");
  r = run({"owner", "LIBS/ACME/LIB/LIB.DLL", "-r", "T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "acme.lib: LIBS/ACME/LIB/LIB.DLL\n" + atWork);
  platformLockRelease(lock);

  r = run({"audit", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "SYSTEM/PACKAGES/PKGOP.JNL: the install of acme.lib 2.0.0 was interrupted "
                   "(yozpkg recover finishes or undoes it)\n"
                   "APPS/ACME/APP/F00.$DA: scratch of an install that was stopped (yozpkg "
                   "recover deletes it)\n"
                   "Audited 2 packages, 42 files: 2 problems.\n");
  std::string journalLine = "yozpkg: The install of acme.lib 2.0.0 was interrupted and is not "
                            "finished or undone yet (T/SYSTEM/PACKAGES/PKGOP.JNL); yozpkg "
                            "recover, or the next yozpkg install or remove in this tree, "
                            "finishes or undoes it.\n";
  EXPECT_EQ(r.err, journalLine);
  EXPECT_EQ(run({"list", "-r", "T"}).err, journalLine);

  // A writer (record too) settles it first and says so, before its own work.
  r = run({"record", "LIB.YPK", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "SYSTEM/PACKAGES/acme/lib.INI\n");
  EXPECT_EQ(r.err, "yozpkg: the install of acme.lib 2.0.0 that was under way is undone.\n"
                   "yozpkg: 1 scratch file of an install that was stopped is deleted.\n");
  EXPECT_FALSE(fs::exists(tree("SYSTEM/PACKAGES/PKGOP.JNL")));
  EXPECT_FALSE(fs::exists(tree("LIBS/ACME/LIB/LIB.$DL")));
  EXPECT_FALSE(fs::exists(tree("APPS/ACME/NEW")));
  EXPECT_FALSE(fs::exists(tree("SYSTEM/PACKAGES/PKGOP.TMP")));

  // recover alone: what it did, on standard output.
  writeText(tree("SYSTEM/PACKAGES/PKGOP.JNL"), interrupted);
  writeText(tree("LIBS/ACME/LIB/LIB.$DL"), "lib 2");
  r = run({"recover", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "The install of acme.lib 2.0.0 that was under way is undone.\n");
  r = run({"recover", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "Nothing to do: no operation was under way in T.\n");
  r = run({"recover", "-r", "EMPTY"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out + r.err, "yozpkg: EMPTY holds no YOZ tree (no SYSTEM/PACKAGES folder).\n");
  EXPECT_FALSE(fs::exists(dir / "EMPTY"));
  r = run({"audit", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A journal no writer can process (edited elsewhere, with CR LF lines): every
// command gives the one sentence that says what to do, and no writer changes
// anything.
TEST_F(Query, AJournalThatCannotBeProcessedGetsOneHonestSentenceFromEveryCommand) {
  writeText(tree("SYSTEM/PACKAGES/PKGOP.JNL"), "YOZ package operation 1\r\nacme.lib\r\n");
  std::string sentence =
      "yozpkg: T/SYSTEM/PACKAGES/PKGOP.JNL is not a journal this yozpkg can process (its first "
      "line is not \"YOZ package operation 1\" ending in a line feed), so nothing can be "
      "installed or removed in this tree: look at it, move it out of the way, then run yozpkg "
      "audit on this tree.\n";
  struct Case {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"list", "-r", "T"}, 0},
      {{"owner", "LIBS/ACME/LIB/LIB.DLL", "-r", "T"}, 0},
      {{"audit", "-r", "T"}, 1},
      {{"install", "-y", "LIB.YPK", "-r", "T"}, 1},
      {{"remove", "acme.app", "-r", "T"}, 1},
      {{"record", "LIB.YPK", "T"}, 1},
      {{"recover", "-r", "T"}, 1},
  };
  for (const Case &c : cases) {
    RunResult r = run(c.words);
    EXPECT_EQ(r.status, c.status) << c.words[0];
    EXPECT_EQ(r.err, sentence) << c.words[0];
  }
  EXPECT_TRUE(fs::exists(tree("APPS/ACME/APP/APP.EXE")));
  EXPECT_EQ(run({"list", "-r", "T"}).out.size(), 2 * 45u);
}

} // namespace
