// Recovery of an install that a crash interrupted: a child process runs an
// install up to some state and ends there as a crash would; loading the set
// afterwards must finish or undo it. Hand-written journals check the rules
// for damaged, foreign and hostile journals.
#include "opPackages.h"
#include "pkgOp.h"
#include "pkgTrust.h"
#include "yozPlatformUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace optest;
using yoztest::fileExists;
using yoztest::readText;
using yoztest::writeText;

namespace {

const char kJournal[] = "T/SYSTEM/PACKAGES/PKGOP.JNL";

Draft edit(const std::string &version, std::vector<std::pair<std::string, std::string>> files) {
  Draft s;
  s.version = version;
  for (auto &f : files)
    f.first = "APPS/ACME/EDIT/" + f.first;
  s.files = files;
  return s;
}

void installInto(const std::string &root, const std::string &pkg) {
  PkgRecordSet set;
  pkgDbLoad(&set, root.c_str());
  PkgKeyring ring;
  PkgOperation *op = pkgOpInstallFile(&set, pkg.c_str(), &ring, true);
  EXPECT_EQ(runToEnd(op), 1) << pkgOpMessage(op);
  pkgOpFree(op);
  pkgDbFree(&set);
}

// Installs pkg into root in a child process that stops dead once the
// operation reaches state.
void crashAt(const std::string &root, const std::string &pkg, int state) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PkgRecordSet set;
    pkgDbLoad(&set, root.c_str());
    PkgKeyring ring;
    PkgOperation *op = pkgOpInstallFile(&set, pkg.c_str(), &ring, true);
    while (pkgOpState(op) != state && pkgOpStep(op) == 0) {
    }
    _exit(pkgOpState(op) == state ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child missed the state";
}

class Recover : public InTempDir {
protected:
  void SetUp() override {
    InTempDir::SetUp();
    v1 = path("p/V1.YPK");
    v2 = path("p/V2.YPK");
    buildPackage(v1, edit("1.0.0", {{"A.TXT", "a1"}, {"B.TXT", "b1"}, {"OLD/C.TXT", "c1"}}));
    buildPackage(v2, edit("2.0.0", {{"A.TXT", "a2"}, {"B.TXT", "b1"}, {"NEW/D.TXT", "d2"}}));
    installInto("T", v1);
    installInto("R", v1);
    oldTree = snapshot(path("T"));
    installInto("R", v2);
    newTree = snapshot(path("R"));
  }
  void TearDown() override {
    pkgDbFree(&set);
    InTempDir::TearDown();
  }
  std::string v1, v2;
  std::map<std::string, std::string> oldTree, newTree;
  PkgRecordSet set;
};

TEST_F(Recover, ACrashBeforeTheRecordIsUndoneAndOneAfterItFinished) {
  struct Case {
    int state;
    bool finished;
  } cases[] = {{PkgOpSwap, false},
               {PkgOpRecord, false},
               {PkgOpClean, true},
               {PkgOpDrop, true},
               {PkgOpTidy, true}};
  for (const Case &c : cases) {
    crashAt("T", v2, c.state);
    EXPECT_TRUE(fileExists(path(kJournal))) << c.state;
    int changes = platformInstalledChangeCount();
    ASSERT_TRUE(pkgDbLoad(&set, "T"));
    EXPECT_GT(platformInstalledChangeCount(), changes);
    EXPECT_EQ(snapshot(path("T")), c.finished ? newTree : oldTree) << c.state;
    ASSERT_EQ(set.records.size(), 1u);
    EXPECT_EQ(set.records[0].manifest.version[0], c.finished ? 2 : 1);
    std::string line = std::string("Packages: the install of acme.edit that was under way is ") +
                       (c.finished ? "finished\n" : "undone\n");
    EXPECT_NE(log().find(line), std::string::npos) << c.state;
    if (c.finished) { // back to the old version for the next case
      std::filesystem::remove_all(path("T"));
      installInto("T", v1);
    }
  }
}

// What recovery did is reported, and an old file it cannot delete is left
// and named, as an install that was not interrupted leaves it.
TEST_F(Recover, AFinishedInstallSaysWhatItDidAndWhatItCouldNotDelete) {
  crashAt("T", v2, PkgOpClean);
  std::filesystem::remove(path("T/APPS/ACME/EDIT/OLD/C.TXT"));
  writeText(path("T/APPS/ACME/EDIT/OLD/C.TXT/INSIDE"), "a folder where the old file was");
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_EQ(set.recovery.done, "the install of acme.edit 2.0.0 that was under way is finished");
  EXPECT_EQ(set.recovery.left, std::vector<std::string>{"T/APPS/ACME/EDIT/OLD/C.TXT"});
  EXPECT_TRUE(set.unfinished.empty()) << set.unfinished;
  EXPECT_FALSE(fileExists(path(kJournal)));
  EXPECT_EQ(readText(path("T/APPS/ACME/EDIT/NEW/D.TXT")), "d2");
  pkgDbFree(&set);
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_EQ(set.recovery.done, "");
}

TEST_F(Recover, TheScratchOfACrashWhilePreparingGoesWithTheNextWriter) {
  crashAt("T", v2, PkgOpPrepare);
  EXPECT_FALSE(fileExists(path(kJournal)));
  EXPECT_FALSE(leftovers(path("T")).empty());
  // A reader leaves it: the scratch may still be a live writer's.
  PkgRecordSet reader;
  ASSERT_TRUE(pkgDbOpen(&reader, "T", PkgDbUse::Read, nullptr, 0));
  pkgDbFree(&reader);
  EXPECT_FALSE(leftovers(path("T")).empty());
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_EQ(log(), "Packages: scratch files of an install that was stopped are deleted\n");
  EXPECT_EQ(set.recovery.scratch, 3u); // the new files, unpacked before preparing
  EXPECT_EQ(leftovers(path("T")), std::vector<std::string>{});
  // The folders made for new files go too: they were listed before made.
  EXPECT_EQ(snapshot(path("T")), oldTree);
}

TEST_F(Recover, JournalsThatAreNotAnInstallsAreLeftAloneOrDropped) {
  writeText(path(kJournal), "YOZ package operation 1\r\nacme.edit\r\n");
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_TRUE(fileExists(path(kJournal)));
  EXPECT_NE(log().find("Packages: T/SYSTEM/PACKAGES/PKGOP.JNL is not an install's journal: left "
                       "alone\n"),
            std::string::npos);
  EXPECT_EQ(snapshot(path("T")).size(), oldTree.size() + 1);

  std::string before = log();
  writeText(path(kJournal), "YOZ package operation 1\nacme.edit\n");
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_FALSE(fileExists(path(kJournal)));
  EXPECT_EQ(log(), before);
  EXPECT_EQ(snapshot(path("T")), oldTree);
}

TEST_F(Recover, AJournalCutWithinItsFirstLineIsDeletedSoInstallsGoOn) {
  // What a kill or a power loss while the journal is being written leaves.
  struct Case {
    std::string text;
    bool deleted;
  } cases[] = {
      {"", true},
      {"YOZ pack", true},
      {std::string("YOZ package\0\0\0\0", 15), true},
      {std::string("YOZ package operation 1\0\0", 25), true},
      {"YOZ package operation 2\n", false},
      {"YOZ package opera\n", false},
  };
  for (const Case &c : cases) {
    std::string shown = c.text.substr(0, c.text.find('\0'));
    writeText(path(kJournal), c.text);
    std::string before = log();
    ASSERT_TRUE(pkgDbLoad(&set, "T"));
    EXPECT_EQ(fileExists(path(kJournal)), !c.deleted) << shown;
    EXPECT_EQ(log().substr(before.size()),
              c.deleted ? "Packages: T/SYSTEM/PACKAGES/PKGOP.JNL was never completed: deleted\n"
                        : "Packages: T/SYSTEM/PACKAGES/PKGOP.JNL is not an install's journal: "
                          "left alone\n")
        << shown;
  }
  std::filesystem::remove(path(kJournal));
  EXPECT_EQ(snapshot(path("T")), oldTree);
  writeText(path(kJournal), "");
  installInto("T", v2);
  EXPECT_EQ(snapshot(path("T")), newTree);
}

TEST_F(Recover, AFileThatCannotBePutBackKeepsTheJournalForTheNextLoad) {
  // Both the target and its old sibling hold content, and the new one exists.
  writeText(path("T/APPS/ACME/EDIT/A.$TX"), "new a");
  writeText(path("T/APPS/ACME/EDIT/A.~TX"), "old a");
  writeText(path("T/APPS/ACME/EDIT/E.$TX"), "new e");
  writeText(path(kJournal), "YOZ package operation 1\nacme.edit\n" + std::string(64, '0') +
                                "\nAPPS/ACME/EDIT/E.TXT|E.$TX|\n"
                                "APPS/ACME/EDIT/A.TXT|A.$TX|A.~TX\n");
  for (int load = 1; load <= 2; load++) {
    ASSERT_TRUE(pkgDbLoad(&set, "T"));
    EXPECT_TRUE(fileExists(path(kJournal)));
    EXPECT_EQ(readText(path("T/APPS/ACME/EDIT/A.~TX")), "old a");
    EXPECT_FALSE(fileExists(path("T/APPS/ACME/EDIT/E.$TX"))) << "lines before it are put back";
    EXPECT_EQ(readText(path("T/APPS/ACME/EDIT/B.TXT")), "b1");
    std::string log = this->log();
    size_t n = 0;
    for (size_t at = 0; (at = log.find("is not undone yet\n", at)) != std::string::npos; at++)
      n++;
    EXPECT_EQ(n, (size_t)load);
    EXPECT_NE(log.find("Packages: T/APPS/ACME/EDIT/A.TXT could not be put back: it is kept as "
                       "T/APPS/ACME/EDIT/A.~TX\n"),
              std::string::npos);
  }
}

// Whatever subset of an upgrade's renames and deletions a power loss kept,
// recovery knows each file by its size and digest: it never moves the empty
// placeholder over a target, nor takes the new content for the old.
TEST_F(Recover, EachSiblingIsKnownByItsContentNotByItsName) {
  const char *absent = nullptr;
  struct Case {
    bool finished;
    const char *target, *fresh, *aside; // A.TXT, A.$TX, A.~TX
    const char *want;
  } cases[] = {
      {false, "a1", "a2", "", "a1"},       // not swapped yet
      {false, absent, "a2", "a1", "a1"},   // moved aside
      {false, "a2", absent, "a1", "a1"},   // moved in
      {false, "a1", absent, "", "a1"},     // the .$ deleted by hand, placeholder kept
      {false, "a1", absent, absent, "a1"}, // put back already
      {true, "a2", absent, "a1", "a2"},    // moved in, old content not yet deleted
      {true, absent, "a2", "a1", "a2"},    // the move-in lost
      {true, "a2", absent, "", "a2"},      // placeholder's deletion lost
      {true, "a2", "a2", absent, "a2"},    // a reinstall's leftover
  };
  const std::string dir = "T/APPS/ACME/EDIT/";
  std::string record = readText(path("T/SYSTEM/PACKAGES/acme/edit.INI"));
  for (const Case &c : cases) {
    std::string where = std::string(c.finished ? "finished " : "undone ") +
                        (c.target ? c.target : "-") + " " + (c.fresh ? c.fresh : "-") + " " +
                        (c.aside ? c.aside : "-");
    const char *files[] = {"A.TXT", "A.$TX", "A.~TX"};
    const char *contents[] = {c.target, c.fresh, c.aside};
    for (int i = 0; i < 3; i++) {
      std::filesystem::remove(path(dir + files[i]));
      if (contents[i] != nullptr)
        writeText(path(dir + files[i]), contents[i]);
    }
    writeText(path(kJournal), "YOZ package operation 1\nacme.edit\n" +
                                  (c.finished ? sha256Hex(record) : std::string(64, 'f')) +
                                  "\nAPPS/ACME/EDIT/A.TXT|A.$TX|A.~TX\nAPPS/ACME/EDIT/A.TXT|= 2 " +
                                  sha256Hex("a2") + " 2\n");
    ASSERT_TRUE(pkgDbLoad(&set, "T")) << where;
    EXPECT_TRUE(set.unfinished.empty()) << where << ": " << set.unfinished;
    EXPECT_EQ(readText(path(dir + "A.TXT")), c.want) << where;
    EXPECT_FALSE(fileExists(path(dir + "A.$TX"))) << where;
    EXPECT_FALSE(fileExists(path(dir + "A.~TX"))) << where;
    EXPECT_FALSE(fileExists(path(kJournal))) << where;
  }
}

TEST_F(Recover, ScratchCopiesOfTheNewRecordAreDeleted) {
  // A kill inside the record's write leaves its scratch copy, full or empty.
  const std::string record = "[package]\r\nthe record the install was writing\r\n";
  const std::string dir = "T/SYSTEM/PACKAGES/acme/";
  writeText(path(dir + "edit.$IN"), record);
  writeText(path(dir + "edit.$00"), "");
  writeText(path(dir + "edit.$01"), "someone else's text");
  writeText(path(kJournal), "YOZ package operation 1\nacme.edit\n" + sha256Hex(record) + "\n");
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_FALSE(fileExists(path(dir + "edit.$IN")));
  EXPECT_FALSE(fileExists(path(dir + "edit.$00")));
  EXPECT_EQ(readText(path(dir + "edit.$01")), "someone else's text");
  EXPECT_FALSE(fileExists(path(kJournal)));
}

TEST_F(Recover, AHostileJournalCannotReachOutsideTheTreeNorDeleteByNamingATargetTwice) {
  writeText(path("OUTSIDE.TXT"), "not the tree's");
  writeText(path("T/APPS/ACME/EDIT/B.$TX"), "a new file that was never moved in");
  std::string lines[] = {
      "../OUTSIDE.TXT|OUTSIDE.$TX|",
      path("OUTSIDE.TXT") + "|OUTSIDE.$TX|",
      "APPS/ACME/EDIT/A.TXT|../../../../OUTSIDE.TXT|",
      "APPS/ACME/EDIT/A.TXT|A.TXT|",
      "APPS/ACME/EDIT/A.TXT|A.$TX|../../../../OUTSIDE.TXT",
      "APPS/ACME/EDIT/A.TXT|a.$tx|A.$TX",
      "C:OUTSIDE.TXT|OUTSIDE.$TX|",
      "APPS/ACME/EDIT/A.TXT|SUB/A.$TX|",
      "APPS/ACME/EDIT/A.TXT|A.$TX|B.TXT", // a file of the tree as the old content
      "APPS/ACME/EDIT/A.TXT|B.$TX|",      // another target's new file
      "APPS/ACME/EDIT/A.TXT|A.$TX|A.~T",  // cut short
  };
  std::string text = "YOZ package operation 1\nacme.edit\n" + std::string(64, 'f') + "\n";
  for (const std::string &l : lines)
    text += l + "\n";
  text += "APPS/ACME/EDIT/B.TXT|B.$TX|\n"; // a sound line among them
  writeText(path(kJournal), text);
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_EQ(readText(path("OUTSIDE.TXT")), "not the tree's");
  EXPECT_EQ(snapshot(path("T")), oldTree);
  std::string log = this->log();
  for (int line = 4; line < 4 + (int)std::size(lines); line++)
    EXPECT_NE(log.find("Packages: T/SYSTEM/PACKAGES/PKGOP.JNL line " + std::to_string(line) +
                       " skipped: it names no file of this tree\n"),
              std::string::npos)
        << line << "\n"
        << log;
  EXPECT_NE(log.find("is undone\n"), std::string::npos);

  // Without a hash to match, no record can show that the install finished.
  writeText(path("T/APPS/ACME/EDIT/A.$TX"), "never moved in");
  writeText(path(kJournal), "YOZ package operation 1\nacme.none\n\nAPPS/ACME/EDIT/A.TXT|A.$TX|\n");
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  EXPECT_EQ(snapshot(path("T")), oldTree);
}

} // namespace
