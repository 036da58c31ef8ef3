// Package operations: installs, upgrades and removals run stepwise, and what
// a failure at each stage leaves behind.
#include "opPackages.h"
#include "pkgOp.h"
#include "pkgTrust.h"
#include "platformThread.h"
#include "yozPlatformUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace optest;
using yoztest::fileExists;
using yoztest::readText;
using yoztest::writeText;

namespace {

// Ends in a slash so that a bare file name can be appended: A.TXT becomes APPS/ACME/EDIT/A.TXT.
const char kDir[] = "APPS/ACME/EDIT/";

// Takes the files by value because it rewrites their names. The id and name stay at the defaults
// of Draft, which the tests meet again as acme.edit and Edit. Files outside kDir have to be added
// to the result afterwards.
Draft edit(const std::string &version, std::vector<std::pair<std::string, std::string>> files) {
  Draft s;
  s.version = version;
  for (auto &f : files)
    f.first = kDir + f.first;
  s.files = files;
  return s;
}

// Fixture with a tree T, the set of package records loaded from it and a ring holding the
// publisher's key. Packages are built in pkgs/, outside T, so snapshots of T show what an
// operation did and nothing else. Tests either run an operation whole through install() and
// remove(), or take it from start() and step it to a chosen state, to disturb the tree there.
class Op : public InTempDir {
protected:
  void SetUp() override {
    InTempDir::SetUp();
    writeKey(path("T/SYSTEM/KEYS/K.KEY"), key.key);
    pkgDbLoad(&set, "T");
    EXPECT_TRUE(pkgKeyringLoad(&ring, "T", nullptr, nullptr, 0));
  }
  void TearDown() override {
    pkgKeyringFree(&ring);
    pkgDbFree(&set);
    InTempDir::TearDown();
  }
  std::string package(const std::string &name, const Draft &s) {
    std::string p = path("pkgs/" + name);
    buildPackage(p, s, &key.secret);
    return p;
  }
  // The caller owns the operation and has to pass it to pkgOpFree. A null result is noted with
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  PkgOperation *start(const std::string &pkg, bool isExplicit = true) {
    PkgOperation *op = pkgOpInstallFile(&set, pkg.c_str(), &ring, isExplicit);
    EXPECT_NE(op, nullptr);
    return op;
  }
  // Installs and returns "" on success, else the message.
  std::string install(const std::string &pkg, bool isExplicit = true) {
    PkgOperation *op = start(pkg, isExplicit);
    int rc = runToEnd(op);
    // Message and lists are taken over before pkgOpFree ends the operation they are asked of.
    std::string msg = pkgOpMessage(op);
    kept = pkgOpKept(op);
    left = pkgOpUndeleted(op);
    pkgOpFree(op);
    // An empty string stands for success, so a failure without a message gets a text of its own.
    return rc == 1 ? "" : msg.empty() ? "failed without a message" : msg;
  }
  std::string remove(const char *id, bool force) {
    PkgOperation *op = pkgOpRemove(&set, id, force);
    int rc = runToEnd(op);
    std::string msg = pkgOpMessage(op);
    kept = pkgOpKept(op);
    left = pkgOpUndeleted(op);
    pkgOpFree(op);
    return rc == 1 ? "" : msg;
  }
  std::string file(const std::string &rel) { return readText(path("T/" + rel)); }

  Key key = makeKey(7, "Publisher");
  PkgRecordSet set;
  PkgKeyring ring;
  // What the last install() or remove() kept because it was edited, and what it failed to delete.
  // Both are replaced by the next call, so a test has to look at them in between.
  std::vector<std::string> kept, left;
};

TEST_F(Op, UpgradeReplacesFilesAndDropsTheOldOnesUnlessEdited) {
  std::string v1 = package(
      "V1.YPK",
      edit("1.0.0", {{"A.TXT", "a1"}, {"B.TXT", "b1"}, {"SUB/C.TXT", "c1"}, {"GONE/D.TXT", "d1"}}));
  std::string v2 = package("V2.YPK", edit("1.1.0", {{"A.TXT", "a2"}, {"NEW/E.TXT", "e2"}}));
  ASSERT_EQ(install(v1), "");
  ASSERT_EQ(set.records.size(), 1u);
  // A reference into the vector of records: it is used before the upgrade below, which may replace
  // what it refers to.
  const PkgRecord &r1 = set.records[0];
  EXPECT_TRUE(r1.isExplicit);
  EXPECT_EQ(r1.signedAs, PkgSignedTrusted);
  EXPECT_EQ(memcmp(r1.signer, key.key.id, 8), 0);
  EXPECT_EQ(file("APPS/ACME/EDIT/SUB/C.TXT"), "c1");
  // Taken after the first install, so that the later comparison sees the upgrade alone.
  int changes = platformInstalledChangeCount();

  writeText(path("T/APPS/ACME/EDIT/SUB/C.TXT"), "c1, edited by the user");
  // Not explicit this time; the record must nevertheless keep the mark from the first install.
  ASSERT_EQ(install(v2, false), "");
  EXPECT_GT(platformInstalledChangeCount(), changes);
  // Folders end in a slash and have no content. B.TXT and the whole GONE folder are missing
  // because the new version does not list them and they were unchanged; SUB stays because of the
  // edited file in it.
  std::map<std::string, std::string> expected = {
      {"APPS/", ""},
      {"APPS/ACME/", ""},
      {"APPS/ACME/EDIT/", ""},
      {"APPS/ACME/EDIT/A.TXT", "a2"},
      {"APPS/ACME/EDIT/NEW/", ""},
      {"APPS/ACME/EDIT/NEW/E.TXT", "e2"},
      {"APPS/ACME/EDIT/SUB/", ""},
      {"APPS/ACME/EDIT/SUB/C.TXT", "c1, edited by the user"},
  };
  auto tree = snapshot(path("T"));
  // Leaves keys and records out of the comparison. erase returns the next element, so the loop
  // head does not advance by itself.
  for (auto it = tree.begin(); it != tree.end();)
    it = it->first.rfind("SYSTEM", 0) == 0 ? tree.erase(it) : std::next(it);
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(kept, std::vector<std::string>{"APPS/ACME/EDIT/SUB/C.TXT"});
  EXPECT_TRUE(left.empty());
  EXPECT_NE(log().find("Packages: T/APPS/ACME/EDIT/SUB/C.TXT kept: it changed since it was "
                       "installed\n"),
            std::string::npos);
  EXPECT_TRUE(leftovers(path("T")).empty());
  ASSERT_EQ(set.records.size(), 1u);
  // The new record lists A.TXT and NEW/E.TXT. The kept C.TXT is on the disk but belongs to no
  // package any more.
  EXPECT_EQ(set.records[0].manifest.files.size(), 2u);
  EXPECT_TRUE(set.records[0].isExplicit) << "once asked for, a package stays asked for";
}

TEST_F(Op, RemovalKeepsEditedAndSharedFilesAndTidiesEmptyFolders) {
  Draft one = edit("1.0.0", {{"A.TXT", "a"}, {"SUB/B.TXT", "b"}});
  // Added after edit(), which would have put it below kDir. Both packages list this same path with
  // the same content.
  one.files.push_back({"SYSTEM/SHARED.DAT", "shared"});
  Draft two;
  two.id = "acme.two";
  two.files = {{"APPS/ACME/TWO/T.TXT", "t"}, {"SYSTEM/SHARED.DAT", "shared"}};
  ASSERT_EQ(install(package("ONE.YPK", one)), "");
  ASSERT_EQ(install(package("TWO.YPK", two)), "");
  writeText(path("T/APPS/ACME/EDIT/SUB/B.TXT"), "edited");

  ASSERT_EQ(remove("acme.edit", false), "");
  EXPECT_EQ(kept, std::vector<std::string>{"APPS/ACME/EDIT/SUB/B.TXT"});
  EXPECT_FALSE(fileExists(path("T/APPS/ACME/EDIT/A.TXT")));
  EXPECT_EQ(file("SYSTEM/SHARED.DAT"), "shared") << "acme.two still lists it";
  EXPECT_EQ(pkgDbFind(&set, "acme.edit"), nullptr);
  EXPECT_FALSE(fileExists(path("T/SYSTEM/PACKAGES/acme/edit.INI")));

  // Forced, edited files go too, and every folder the package emptied.
  writeText(path("T/APPS/ACME/TWO/T.TXT"), "edited as well");
  // With acme.edit already gone, no other record lists SHARED.DAT, so this removal deletes it. The
  // edited B.TXT of acme.edit survives even a forced removal, as acme.two never listed it.
  ASSERT_EQ(remove("acme.two", true), "");
  EXPECT_TRUE(kept.empty());
  EXPECT_FALSE(fileExists(path("T/APPS/ACME/TWO")));
  EXPECT_FALSE(fileExists(path("T/SYSTEM/SHARED.DAT")));
  EXPECT_TRUE(fileExists(path("T/APPS/ACME/EDIT/SUB/B.TXT")));
  EXPECT_TRUE(fileExists(path("T/APPS")));
  // The folder of the records goes with the last package of that publisher.
  EXPECT_FALSE(fileExists(path("T/SYSTEM/PACKAGES/acme")));

  EXPECT_EQ(remove("acme.none", false), "acme.none is not installed.");
  // The record of YOZ itself is put straight into the set, without an install, to show that even
  // force does not remove it.
  PkgManifest yoz;
  pkgYozManifest(&yoz);
  char err[420];
  ASSERT_TRUE(pkgDbPut(&set, &yoz, true, PkgSignedSetup, nullptr, err, sizeof err)) << err;
  pkgManifestFree(&yoz);
  EXPECT_EQ(remove("tessik.yoz", true), "YOZ itself is removed with Setup.");
}

TEST_F(Op, RemovingAgainAfterAnInterruptionTidiesTheFoldersOfFilesAlreadyGone) {
  std::string pkg = package("ONE.YPK", edit("1.0.0", {{"A.TXT", "a"}, {"SUB/B.TXT", "b"}}));
  for (bool force : {false, true}) {
    ASSERT_EQ(install(pkg), "");
    // A removal that was stopped had deleted B.TXT but not yet its folder.
    ASSERT_EQ(unlink(path("T/APPS/ACME/EDIT/SUB/B.TXT").c_str()), 0);
    ASSERT_EQ(remove("acme.edit", force), "");
    // A file that is already gone counts neither as kept nor as left to delete.
    EXPECT_TRUE(kept.empty() && left.empty());
    EXPECT_FALSE(fileExists(path("T/APPS/ACME"))) << force;
    // Removal stops below the top folder: APPS stays although nothing is left in it.
    EXPECT_TRUE(fileExists(path("T/APPS")));
  }
}

TEST_F(Op, ADeletionThatFailsIsReportedAsLeft) {
  ASSERT_EQ(install(package("ONE.YPK", edit("1.0.0", {{"A.TXT", "a"}, {"B.TXT", "b"}}))), "");
  // A folder where a file was cannot be deleted like one.
  ASSERT_EQ(unlink(path("T/APPS/ACME/EDIT/B.TXT").c_str()), 0);
  writeText(path("T/APPS/ACME/EDIT/B.TXT/INSIDE"), "x");
  // The first removal succeeds and takes the record away, although B.TXT is left. Writing the
  // record back and loading the set again lets the forced round start from an installed package;
  // by then A.TXT is already gone.
  std::string record = file("SYSTEM/PACKAGES/acme/edit.INI");
  for (bool force : {false, true}) {
    writeText(path("T/SYSTEM/PACKAGES/acme/edit.INI"), record);
    pkgDbLoad(&set, "T");
    ASSERT_EQ(remove("acme.edit", force), "");
    EXPECT_EQ(left, std::vector<std::string>{"APPS/ACME/EDIT/B.TXT"}) << force;
  }
  EXPECT_NE(log().find("Packages: T/APPS/ACME/EDIT/B.TXT could not be deleted (Is a directory)\n"),
            std::string::npos);
}

TEST_F(Op, AnArchiveThatDisagreesWithItsManifestChangesNothing) {
  ASSERT_EQ(install(package("V1.YPK", edit("1.0.0", {{"A.TXT", "old a"}}))), "");
  auto before = snapshot(path("T"));
  // The manifest stays the same for the cases below and only the archive entries differ, so each
  // message comes from comparing the two.
  PkgManifest m = manifestOf(edit("2.0.0", {{"A.TXT", "new a"}, {"B.TXT", "new b"}}));
  std::string text = manifestText(m);
  pkgManifestFree(&m);
  std::string a = std::string(kDir) + "A.TXT", b = std::string(kDir) + "B.TXT";
  // Content is wrong in two ways here: "new A" has the 5 listed bytes, so the digest alone gives
  // it away, while "new a, longer" has 13 and already differs in size.
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string message;
  } cases[] = {
      {{{a, "new a"}, {b, "new b"}, {std::string(kDir) + "X.TXT", "x"}},
       "APPS/ACME/EDIT/X.TXT is in the package but not in its manifest."},
      {{{a, "new a"}}, "APPS/ACME/EDIT/B.TXT is in the manifest but not in the package."},
      {{{a, "new a"}, {b, "new b"}, {a, "new a"}}, "APPS/ACME/EDIT/A.TXT is in the package twice."},
      {{{a, "new A"}, {b, "new b"}},
       "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or damaged)."},
      {{{a, "new a, longer"}, {b, "new b"}},
       "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or damaged)."},
      // The first fault in archive order is named, whichever thread finds it.
      {{{a, "new A"}, {b, "new b, longer"}},
       "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or damaged)."},
      {{{a, "new A"}, {b, "new b"}, {a, "new a"}},
       "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or damaged)."},
      {{{a, "new A"}},
       "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed "
       "or damaged)."},
  };
  // One thread and two must give the same message, although with two a later entry may be found
  // bad first.
  for (int threads : {1, 2}) {
    platformThreadSetCount(threads);
    for (const Case &c : cases) {
      std::string pkg = path("pkgs/LIAR.YPK");
      writeRawPackage(pkg, text, c.entries);
      EXPECT_EQ(install(pkg, true), c.message) << threads << " threads";
      // The snapshot covers SYSTEM as well, so a journal, a scratch list or a changed record left
      // behind would show up too.
      EXPECT_EQ(snapshot(path("T")), before) << c.message;
    }
  }
  // The count set in the loop would otherwise stay in force for the tests that follow.
  platformThreadSetCount(0);
}

// A file that cannot be written fails the install by name and leaves the
// tree as it was, with the files written on a worker thread or in turn. The
// write fails past a size limit of the process, set in a child.
TEST_F(Op, AFileThatCannotBeWrittenIsNamed) {
  ASSERT_EQ(install(package("V1.YPK", edit("1.0.0", {{"A.TXT", "old a"}}))), "");
  auto before = snapshot(path("T"));
  // Packed before the child sets its limit of 2 MiB. Of the three files just B.BIN, with 3 MiB,
  // goes past it; C.BIN would fit, so the message has to name B.BIN.
  std::string pkg = package("V2.YPK", edit("2.0.0", {{"A.TXT", "new a"},
                                                     {"B.BIN", std::string(3u << 20, 'b')},
                                                     {"C.BIN", std::string(1u << 20, 'c')}}));
  for (int threads : {1, 2}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The limit would hamper the rest of the test run, and a lowered hard limit cannot be raised
    // again without privileges. It therefore dies with the child, which sends its message back
    // through the pipe.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(fds[0]);
      // By default this signal ends the process when a write passes the limit. Ignored, it lets
      // the write fail with an error the install can report.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {2u << 20, 2u << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      platformThreadSetCount(threads);
      std::string msg = install(pkg);
      (void)!write(fds[1], msg.data(), msg.size());
      // Leaves at once, so that the child does not go on to TearDown or to further tests on a tree
      // the parent still uses.
      _exit(0);
    }
    // The parent's copy of the write end has to be closed, or the read loop would never see the
    // end of the pipe.
    close(fds[1]);
    std::string msg;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      msg.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed, or whose install succeeded, sends nothing and fails here as well.
    EXPECT_EQ(msg, "Cannot write APPS/ACME/EDIT/B.BIN: File too large.") << threads;
    EXPECT_EQ(snapshot(path("T")), before) << threads;
  }
}

// A file above what is unpacked whole is written in pieces, on worker
// threads one after another, or in turn: byte for byte what was packed.
TEST_F(Op, AFileReadInAStreamLandsWhole) {
  // 9 MiB and 12345 bytes are 9449529 in total. The odd size leaves a short last piece, and with
  // random content pieces that are swapped or repeated do not go unnoticed.
  std::string big = yoztest::randomBytes((9u << 20) + 12345, 5);
  std::string pkg = package("BIG.YPK", edit("1.0.0", {{"A.TXT", "a"}, {"BIG.DAT", big}}));
  for (int threads : {1, 3}) {
    platformThreadSetCount(threads);
    ASSERT_EQ(install(pkg), "") << threads << " threads";
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(file("APPS/ACME/EDIT/BIG.DAT") == big) << threads << " threads";
    // Without the removal the second round would write over a file that is already right.
    ASSERT_EQ(remove("acme.edit", true), "");
  }
  platformThreadSetCount(0);
}

TEST_F(Op, UnpackingStopsAtTheListedSizeOfAFile) {
  // A 64 MiB entry (it deflates to little) where the manifest lists 10 bytes.
  PkgManifest m = manifestOf(edit("1.0.0", {{"A.TXT", "0123456789"}}));
  std::string text = manifestText(m);
  pkgManifestFree(&m);
  std::string huge(64u << 20, 'x');
  std::string pkg = path("pkgs/HUGE.YPK");
  writeRawPackage(pkg, text, {{std::string(kDir) + "A.TXT", huge}});
  // Clearing alone may keep the 64 MiB allocated; shrink_to_fit asks for them to be given back
  // before the install runs.
  huge.clear();
  huge.shrink_to_fit();
  PkgOperation *op = start(pkg);
  int steps = 0, rc;
  while ((rc = pkgOpStep(op)) == 0)
    steps++;
  EXPECT_EQ(rc, 2);
  EXPECT_STREQ(pkgOpMessage(op),
               "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or "
               "damaged).");
  // The result and the message would be the same if the whole entry were unpacked first, so the
  // number of steps is what shows that unpacking stopped early.
  EXPECT_LT(steps, 8) << "the whole entry was unpacked";
  pkgOpFree(op);
  EXPECT_TRUE(leftovers(path("T")).empty());
  EXPECT_FALSE(fileExists(path("T/APPS/ACME")));
}

// A failed install takes away the folders it made, up to the tree's root,
// and none that were there before it, empty or not.
TEST_F(Op, AFailedInstallRemovesExactlyTheFoldersItMade) {
  Draft d = edit("1.0.0", {{"SUB/A.TXT", "the listed content"}});
  PkgManifest m = manifestOf(d);
  std::string text = manifestText(m);
  pkgManifestFree(&m);
  std::string pkg = path("pkgs/LIAR.YPK");
  // The entry has 23 bytes where the manifest lists 18, so the install fails after it has begun to
  // unpack, when the folders may already exist.
  writeRawPackage(pkg, text, {{std::string(kDir) + "SUB/A.TXT", "other content, same len"}});
  for (bool appsThere : {false, true}) {
    // Each round starts from a known state: first without APPS, then with an empty one. An empty
    // APPS that was there before must survive, while one made by the install must go.
    std::filesystem::remove_all(path("T/APPS"));
    if (appsThere)
      std::filesystem::create_directories(path("T/APPS"));
    EXPECT_EQ(install(pkg), "APPS/ACME/EDIT/SUB/A.TXT is not the file the manifest lists (it "
                            "was changed or damaged).");
    EXPECT_EQ(fileExists(path("T/APPS")), appsThere);
    EXPECT_FALSE(fileExists(path("T/APPS/ACME")));
    EXPECT_TRUE(fileExists(path("T/SYSTEM/KEYS/K.KEY")));
  }
}

TEST_F(Op, TheJournalNamesEveryFileAndTheRecordToCome) {
  ASSERT_EQ(install(package("V1.YPK", edit("1.0.0", {{"EDIT.APP", "app 1"}, {"B.TXT", "b1"}}))),
            "");
  PkgOperation *op =
      start(package("V2.YPK", edit("1.1.0", {{"EDIT.APP", "app 2"}, {"NEW.HLP", "help"}})));
  while (pkgOpState(op) != PkgOpSwap)
    ASSERT_EQ(pkgOpStep(op), 0);
  // Read in the middle of the operation, because a finished one leaves no journal. The digest of
  // the new record in it can be checked later, once that record is on the disk.
  std::string journal = readText(path("T/SYSTEM/PACKAGES/PKGOP.JNL"));
  EXPECT_EQ(runToEnd(op), 1);
  pkgOpFree(op);
  // Each file's new size and digest and its old size follow in lines that
  // a reader of the sibling lines alone skips, then the old version's B.TXT,
  // which the upgrade deletes, with its size and digest.
  EXPECT_EQ(journal, "YOZ package operation 1\nacme.edit\n" +
                         sha256Hex(file("SYSTEM/PACKAGES/acme/edit.INI")) +
                         "\n*|version 1.1.0\nAPPS/ACME/EDIT/EDIT.APP|EDIT.$AP|EDIT.~AP\n"
                         "APPS/ACME/EDIT/NEW.HLP|NEW.$HL|\n"
                         "APPS/ACME/EDIT/EDIT.APP|= 5 " +
                         sha256Hex("app 2") + " 5\nAPPS/ACME/EDIT/NEW.HLP|= 4 " +
                         sha256Hex("help") + " -\nAPPS/ACME/EDIT/B.TXT|2 " + sha256Hex("b1") +
                         "\n");
}

TEST_F(Op, AFailedSwapPutsEveryFileBack) {
  ASSERT_EQ(install(package("V1.YPK", edit("1.0.0", {{"A.TXT", "a1"}, {"B.TXT", "b1"}}))), "");
  auto before = snapshot(path("T"));
  std::string v2 =
      package("V2.YPK",
              edit("2.0.0", {{"A.TXT", "a2"}, {"B.TXT", "b2"}, {"C.TXT", "c2"}, {"D.TXT", "d2"}}));
  PkgOperation *op = start(v2);
  // Stops when the new contents lie beside their targets and the journal is written, but no file
  // has been moved yet.
  while (pkgOpState(op) != PkgOpSwap)
    ASSERT_EQ(pkgOpStep(op), 0);
  EXPECT_TRUE(fileExists(path("T/SYSTEM/PACKAGES/PKGOP.JNL")));
  // The third file's new content vanishes before it is moved in.
  ASSERT_EQ(unlink(path("T/APPS/ACME/EDIT/C.$TX").c_str()), 0);
  EXPECT_EQ(runToEnd(op), 2);
  EXPECT_STREQ(pkgOpMessage(op),
               "Cannot put T/APPS/ACME/EDIT/C.TXT in place: No such file or directory.");
  pkgOpFree(op);
  // A.TXT and B.TXT must hold their old content again, D.TXT must not appear, and journal and
  // scratch files must be gone.
  EXPECT_EQ(snapshot(path("T")), before);
  // The set in memory has to agree with the disk: it still holds version 1.0.0.
  EXPECT_EQ(set.records[0].manifest.version[0], 1);
}

TEST_F(Op, AFileThatCannotBePutBackIsReportedAndItsJournalKept) {
  ASSERT_EQ(install(package("V1.YPK", edit("1.0.0", {{"A.TXT", "a1"}, {"B.TXT", "b1"}}))), "");
  auto before = snapshot(path("T"));
  std::string v2 = package("V2.YPK", edit("2.0.0", {{"A.TXT", "a2"}, {"B.TXT", "b2"}}));
  PkgOperation *op = start(v2);
  // At this point the files are already swapped, so a failure to write the record forces the
  // operation to undo finished moves.
  while (pkgOpState(op) != PkgOpRecord)
    ASSERT_EQ(pkgOpStep(op), 0);
  // The record cannot be written (a folder stands in its place), and while
  // undoing, A.TXT meets a new copy beside it as well as its old content.
  std::string record = path("T/SYSTEM/PACKAGES/acme/edit.INI");
  // Moved out of T, to be put back further down; the later comparison with the first snapshot
  // needs the very same record.
  ASSERT_EQ(rename(record.c_str(), path("REC").c_str()), 0);
  ASSERT_EQ(mkdir(record.c_str(), 0755), 0);
  writeText(path("T/APPS/ACME/EDIT/A.$TX"), "a2 once more");
  EXPECT_EQ(runToEnd(op), 2);
  EXPECT_STREQ(pkgOpMessage(op), "Cannot write T/SYSTEM/PACKAGES/acme/edit.INI: Permission "
                                 "denied. T/APPS/ACME/EDIT/A.TXT could not be put back: it is "
                                 "kept as A.~TX.");
  pkgOpFree(op);
  EXPECT_NE(log().find("Packages: T/APPS/ACME/EDIT/A.TXT could not be put back: it is kept as "
                       "T/APPS/ACME/EDIT/A.~TX\n"),
            std::string::npos);
  // One file that cannot be put back does not keep the others from being restored.
  EXPECT_EQ(file("APPS/ACME/EDIT/B.TXT"), "b1");
  EXPECT_EQ(file("APPS/ACME/EDIT/A.~TX"), "a1");
  ASSERT_TRUE(fileExists(path("T/SYSTEM/PACKAGES/PKGOP.JNL")));

  // The journal naming the old content is never written over, and waiting
  // would not remove it.
  ASSERT_EQ(rmdir(record.c_str()), 0);
  ASSERT_EQ(rename(path("REC").c_str(), record.c_str()), 0);
  // Unlike the message for an install still running in this process, this one asks for a recovery,
  // as trying again later would not help.
  EXPECT_EQ(install(v2), "T/SYSTEM/PACKAGES/PKGOP.JNL is there from an operation that was "
                         "interrupted; run yozpkg recover on this tree first.");
  EXPECT_EQ(file("APPS/ACME/EDIT/A.~TX"), "a1");

  // Once the stray copy is gone, the next load puts A.TXT back.
  ASSERT_EQ(unlink(path("T/APPS/ACME/EDIT/A.$TX").c_str()), 0);
  // Loading the records also finishes what the journal describes, so no separate recovery call is
  // needed here.
  pkgDbLoad(&set, "T");
  EXPECT_EQ(snapshot(path("T")), before);
}

TEST_F(Op, OneInstallHoldsTheJournalAndFreeingMidSwapFinishesIt) {
  std::vector<std::pair<std::string, std::string>> many;
  // Twelve files are more than one step swaps, so the operation can be caught half way through.
  for (int i = 0; i < 12; i++)
    many.push_back({"F" + std::to_string(i) + ".TXT", "file " + std::to_string(i)});
  std::string first = package("MANY.YPK", edit("1.0.0", many));
  Draft other;
  other.id = "acme.other";
  other.files = {{"APPS/ACME/OTHER/O.TXT", "o"}};
  std::string second = package("OTHER.YPK", other);

  PkgOperation *op = start(first);
  while (pkgOpState(op) != PkgOpSwap)
    ASSERT_EQ(pkgOpStep(op), 0);
  ASSERT_EQ(pkgOpStep(op), 0); // eight files swapped, four to go
  ASSERT_EQ(pkgOpState(op), PkgOpSwap);

  // The refusal comes while the first operation is between steps, and it must not leave even a
  // folder of the second package.
  EXPECT_EQ(install(second), "Another package is being installed. Try again when it is done.");
  EXPECT_FALSE(fileExists(path("T/APPS/ACME/OTHER")));

  // Freed half way, the operation completes the remaining moves and writes its record instead of
  // leaving a mixture of old and new.
  pkgOpFree(op);
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(file("APPS/ACME/EDIT/F" + std::to_string(i) + ".TXT"), "file " + std::to_string(i));
  EXPECT_NE(pkgDbFind(&set, "acme.edit"), nullptr);
  EXPECT_TRUE(leftovers(path("T")).empty());
  // The first operation gave the journal up when it was freed, so the same package now goes in.
  ASSERT_EQ(install(second), "");
}

TEST_F(Op, StoppingWhileUnpackingOrPreparingUndoesEverything) {
  ASSERT_EQ(install(package("V1.YPK", edit("1.0.0", {{"A.TXT", "a1"}}))), "");
  auto before = snapshot(path("T"));
  std::string v2 = package("V2.YPK", edit("2.0.0", {{"A.TXT", "a2"}, {"N/B.TXT", "b2"}}));
  // The first round stops with one of the two files unpacked, the second after both are. In either
  // case the folder N that the new version brings must be gone again.
  for (int state : {PkgOpUnpack, PkgOpPrepare}) {
    PkgOperation *op = start(v2);
    while (pkgOpState(op) != state)
      ASSERT_EQ(pkgOpStep(op), 0);
    if (state == PkgOpUnpack) {
      ASSERT_EQ(pkgOpStep(op), 0); // one entry in
    }
    pkgOpStop(op);
    // Stopping undoes the work at once and ends in the failed state; no further step is needed
    // before the operation is freed.
    EXPECT_EQ(pkgOpState(op), PkgOpFailed);
    EXPECT_STREQ(pkgOpMessage(op), "The install was stopped.");
    pkgOpFree(op);
    EXPECT_EQ(snapshot(path("T")), before);
  }
}

TEST_F(Op, RefusalsBeforeAnythingIsTouched) {
  Draft yozOwn;
  yozOwn.id = "tessik.extra";
  yozOwn.name = "Extra";
  yozOwn.files = {{"APPS/TESSIK/EXTRA/X.APP", "x"}};
  std::string p = path("pkgs/EXTRA.YPK");
  // Built without a key. The id begins with tessik, and that claim is what calls for YOZ's
  // signature; an unsigned package with another id is not refused for this.
  buildPackage(p, yozOwn); // unsigned
  EXPECT_EQ(install(p), "Extra says it is part of YOZ, but it is not signed by YOZ's key.");
  EXPECT_EQ(install(path("pkgs/MISSING.YPK")),
            "Cannot read " + path("pkgs/MISSING.YPK") + ": No such file or directory.");

  // Creates a folder by the name of the file to be installed. It must be noticed before unpacking,
  // with its content left alone.
  writeText(path("T/APPS/ACME/EDIT/A.TXT/KEEP"), "a folder stands where the file goes");
  auto before = snapshot(path("T"));
  EXPECT_EQ(install(package("V1.YPK", edit("1.0.0", {{"A.TXT", "a"}}))),
            "T/APPS/ACME/EDIT/A.TXT is a folder.");
  EXPECT_EQ(snapshot(path("T")), before);
}

TEST_F(Op, APackageLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsTouched) {
  struct statvfs fs;
  ASSERT_EQ(statvfs(path("T").c_str(), &fs), 0);
  // f_bavail counts blocks of f_frsize bytes that are open to ordinary users. The cast makes the
  // product 64 bits wide even where the fields are narrower.
  uint64_t avail = (uint64_t)fs.f_frsize * fs.f_bavail;
  // The manifest alone decides: files of the largest size, one more than fits.
  PkgManifest m = manifestOf(edit("1.0.0", {}));
  uint64_t total = 0;
  uint8_t digest[32] = {};
  // Adds files of 4294967295 bytes until the sum passes the free space. With 10 GiB free
  // (10737418240 bytes) two files make 8589934590, so a third is added, for 12884901885.
  for (int i = 0; total <= avail; i++) {
    std::string name = std::string(kDir) + "F" + std::to_string(i) + ".DAT";
    pkgManifestAddFile(&m, name.c_str(), 0xFFFFFFFFu, digest);
    total += 0xFFFFFFFFu;
  }
  std::string text = manifestText(m);
  pkgManifestFree(&m);
  std::string pkg = path("pkgs/HUGE.YPK");
  // The archive holds none of the listed files. The check for room has to come first, or the
  // install would complain about a missing file instead.
  writeRawPackage(pkg, text, {});
  auto before = snapshot(path("T"));
  std::string msg = install(pkg);
  // The need is given in whole KB, one above the rounded-down quotient: 12884901885 bytes are
  // shown as 12582912 KB.
  std::string head = "There is not enough room on the disk: Edit needs " +
                     std::to_string(total / 1024 + 1) + " KB and ";
  // Has to stop the test on a mismatch, because std::stoull throws when no number follows.
  ASSERT_EQ(msg.substr(0, head.size()), head);
  unsigned long long freeKb = std::stoull(msg.substr(head.size()));
  // stoull stops at the first character that is no digit, so the length of the number printed
  // again tells where the rest of the message starts.
  EXPECT_EQ(msg.substr(head.size() + std::to_string(freeKb).size()), " KB are free.");
  // Other tests may write meanwhile.
  EXPECT_NEAR((double)freeKb, (double)(avail / 1024), (double)(avail / 1024) / 100 + 1024);
  EXPECT_EQ(snapshot(path("T")), before);
}

TEST_F(Op, SiblingsNeverTakeTheNameOfAFileOfThePackage) {
  // The scratch name of A.TXT would be A.$TX, which the package installs too.
  std::string pkg = package("ODD.YPK", edit("1.0.0", {{"A.TXT", "plain"}, {"A.$TX", "odd"}}));
  ASSERT_EQ(install(pkg), "");
  EXPECT_EQ(file("APPS/ACME/EDIT/A.TXT"), "plain");
  EXPECT_EQ(file("APPS/ACME/EDIT/A.$TX"), "odd");
  // The full listing shows that no scratch or backup file under a substitute name has stayed
  // behind.
  EXPECT_EQ(yoztest::listDir(path("T/APPS/ACME/EDIT")),
            (std::vector<std::string>{"A.$TX", "A.TXT"}));
  // The second time both files exist already, so names for the old contents are needed too, and
  // these must not hit A.$TX either.
  ASSERT_EQ(install(pkg), ""); // and again, over themselves
  EXPECT_EQ(file("APPS/ACME/EDIT/A.$TX"), "odd");
  EXPECT_EQ(yoztest::listDir(path("T/APPS/ACME/EDIT")),
            (std::vector<std::string>{"A.$TX", "A.TXT"}));
}

// Every scratch sibling is in the scratch list before it exists, so a kill
// can leave none the next writer does not know of (install_crash.sh kills at
// every write). A list that cannot be written stops the install before any
// scratch exists; a name someone else holds is passed over, kept and never
// listed.
TEST_F(Op, TheScratchListComesBeforeEveryScratchFile) {
  std::string pkg = package("V1.YPK", edit("1.0.0", {{"A.TXT", "a"}, {"B.TXT", "b"}}));
  // A folder in place of the scratch list makes writing the list fail.
  ASSERT_EQ(platformMkdirRecursive(path("T/SYSTEM/PACKAGES/PKGOP.TMP").c_str()), 0);
  auto before = snapshot(path("T"));
  EXPECT_EQ(install(pkg), "Cannot write T/SYSTEM/PACKAGES/PKGOP.TMP: Is a directory.");
  EXPECT_EQ(snapshot(path("T")), before);
  ASSERT_EQ(rmdir(path("T/SYSTEM/PACKAGES/PKGOP.TMP").c_str()), 0);

  writeText(path("T/APPS/ACME/EDIT/A.$TX"), "someone's");
  PkgOperation *op = start(pkg);
  while (pkgOpState(op) == PkgOpUnpack)
    ASSERT_EQ(pkgOpStep(op), 0);
  // A.$TX is taken by a foreign file, so A.TXT gets A.$00 instead; B.TXT gets the usual B.$TX. The
  // foreign name must not be listed, as it would then pass for a scratch file of the install.
  EXPECT_EQ(file("SYSTEM/PACKAGES/PKGOP.TMP"), "APPS/ACME/EDIT/A.$00\nAPPS/ACME/EDIT/B.$TX\n");
  EXPECT_EQ(runToEnd(op), 1);
  pkgOpFree(op);
  EXPECT_EQ(file("APPS/ACME/EDIT/A.TXT"), "a");
  EXPECT_EQ(file("APPS/ACME/EDIT/A.$TX"), "someone's");
  EXPECT_FALSE(fileExists(path("T/SYSTEM/PACKAGES/PKGOP.TMP")));
}

TEST_F(Op, ProgressCountsTheFilesAndTheDropList) {
  ASSERT_EQ(install(package("V1.YPK", edit("1.0.0", {{"A.TXT", "12345"},
                                                     {"B.TXT", "1234"},
                                                     {"C.TXT", "12"},
                                                     {"D.TXT", "1234567"}}))),
            "");
  // Dropped files that grew or shrank since: kept, counted at their listed size.
  writeText(path("T/APPS/ACME/EDIT/C.TXT"), std::string(40000, 'c'));
  writeText(path("T/APPS/ACME/EDIT/D.TXT"), "1");
  PkgOperation *op = start(package("V2.YPK", edit("2.0.0", {{"A.TXT", "123"}})));
  // Start values that are no valid progress, so a call that sets nothing is noticed.
  int64_t done = -1, total = -1;
  pkgOpProgress(op, &done, &total);
  EXPECT_EQ(done, 0);
  // The new A.TXT counts with 3 bytes, the dropped B.TXT, C.TXT and D.TXT with their listed 4, 2
  // and 7, which makes 16. The old A.TXT with its 5 bytes is replaced, not dropped, and does not
  // count.
  EXPECT_EQ(total, 3 + 4 + 2 + 7);
  EXPECT_EQ(runToEnd(op), 1);
  pkgOpProgress(op, &done, &total);
  // Must meet exactly although C.TXT now has 40000 bytes and D.TXT just one; counting the sizes on
  // the disk would miss the total.
  EXPECT_EQ(done, total);
  EXPECT_STREQ(pkgOpMessage(op), "");
  pkgOpFree(op);
}

} // namespace
