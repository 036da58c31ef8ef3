// Installed-package records: their text, loading a tree's set, writing and
// dropping records.
#include "opPackages.h"
#include "pkgDb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace optest;
using yoztest::fileExists;
using yoztest::readText;
using yoztest::writeText;

namespace {

// Builds a draft whose one file follows from the id: tessik.edit gives APPS/TESSIK/EDIT/EDIT.APP.
// The id needs a dot, or vendor and name would both become the whole id. The version is part of
// the file's contents, so two versions of a package differ in their data too.
Draft editSpec(const std::string &id = "tessik.edit", const std::string &version = "1.0.0") {
  Draft s;
  s.id = id;
  s.version = version;
  std::string vendor = id.substr(0, id.find('.')), name = id.substr(id.find('.') + 1);
  // The cast matters because toupper is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (char &c : vendor)
    c = (char)toupper((unsigned char)c);
  for (char &c : name)
    c = (char)toupper((unsigned char)c);
  s.files = {{"APPS/" + vendor + "/" + name + "/" + name + ".APP", "program " + version}};
  return s;
}

// Copies the formatted text by its returned length and frees the buffer, so callers can compare
// plain strings. signer may be null when signedAs is PkgSignedNone, as putRecordFile does.
std::string recordText(const PkgManifest &m, bool isExplicit, int signedAs, const uint8_t *signer) {
  int len = 0;
  char *t = pkgDbFormat(&m, isExplicit, signedAs, signer, &len);
  std::string s(t, (size_t)len);
  free(t);
  return s;
}

const uint8_t kSigner[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// All five cases pass kSigner, but the text may show it just for PkgSignedTrusted; the others
// leave signer empty and tell their state by a signed or setup line, or by none at all.
TEST(DbRecord, TextRoundTripsEverySigningFact) {
  PkgManifest m = manifestOf(editSpec());
  std::string manifest = manifestText(m);
  struct Case {
    bool isExplicit;
    int signedAs;
    const char *tail;
  } cases[] = {
      {true, PkgSignedTrusted, "explicit = yes\r\nsigner = 0123456789abcdef\r\n"},
      {false, PkgSignedNone, "explicit = no\r\nsigner = \r\n"},
      {true, PkgSignedUntrusted, "explicit = yes\r\nsigner = \r\nsigned = untrusted\r\n"},
      {false, PkgSignedUnfit, "explicit = no\r\nsigner = \r\nsigned = unfit\r\n"},
      {true, PkgSignedSetup, "explicit = yes\r\nsigner = \r\nsetup = yes\r\n"},
  };
  for (const Case &c : cases) {
    std::string text = recordText(m, c.isExplicit, c.signedAs, kSigner);
    EXPECT_EQ(text, manifest + "\r\n[installed]\r\n" + c.tail);
    PkgRecord r;
    char err[420] = "";
    ASSERT_TRUE(pkgDbParse(text.data(), (int)text.size(), &r, err, sizeof err)) << err;
    EXPECT_EQ(r.isExplicit, c.isExplicit);
    EXPECT_EQ(r.signedAs, c.signedAs);
    // The other states write no signer, so there is nothing to compare after parsing.
    if (c.signedAs == PkgSignedTrusted) {
      EXPECT_EQ(memcmp(r.signer, kSigner, 8), 0);
    }
    EXPECT_EQ(manifestText(r.manifest), manifest);
    pkgManifestFree(&r.manifest);
  }
  pkgManifestFree(&m);
}

TEST(DbRecord, ParseReadsTheInstalledSectionLeniently) {
  PkgManifest m = manifestOf(editSpec());
  std::string manifest = manifestText(m);
  pkgManifestFree(&m);
  // A missing section means not explicit and unsigned. Section name, keys and values match in any
  // case, and lines may end in LF alone. Values that make no sense (sure, maybe, a signer of 4
  // digits) fall back to the defaults instead of failing the parse, and setup = YES wins over a
  // full signer.
  struct Case {
    const char *section;
    bool isExplicit;
    int signedAs;
  } cases[] = {
      {"", false, PkgSignedNone},
      {"\r\n[installed]\r\nsigner = \r\nsigned = unfit\r\n", false, PkgSignedUnfit},
      {"\n[Installed]\nEXPLICIT = Yes\nsigner = 0123456789ABCDEF\n", true, PkgSignedTrusted},
      {"\n[installed]\nexplicit = sure\nsigner = 0123\nsigned = maybe\n", false, PkgSignedNone},
      {"\n[installed]\nsigner = 0123456789abcdef\nsetup = YES\n", false, PkgSignedSetup},
  };
  for (const Case &c : cases) {
    std::string text = manifest + c.section;
    PkgRecord r;
    char err[420] = "";
    ASSERT_TRUE(pkgDbParse(text.data(), (int)text.size(), &r, err, sizeof err)) << c.section;
    EXPECT_EQ(r.isExplicit, c.isExplicit) << c.section;
    EXPECT_EQ(r.signedAs, c.signedAs) << c.section;
    pkgManifestFree(&r.manifest);
  }
  // A record must hold a valid manifest that meets the rules.
  std::string bad = "[package]\r\nformat = 1\r\nid = Tessik.edit\r\nname = E\r\nversion = 1\r\n"
                    "kind = app\r\nabi = 10\r\n\r\n[files]\r\nAPPS/TESSIK/EDIT/E.APP = 1 " +
                    std::string(64, '0') + "\r\n";
  PkgRecord r;
  char err[420] = "";
  // The capital T breaks the id rule: lookups ignore case, but a stored id may not use capitals.
  EXPECT_FALSE(pkgDbParse(bad.data(), (int)bad.size(), &r, err, sizeof err));
  EXPECT_NE(std::string(err).find("is not vendor.name"), std::string::npos) << err;
}

// Gives each test an empty set and a temporary folder. Files are written through path() while the
// set is loaded from the relative name T, so both must lead to the same tree.
class Db : public InTempDir {
protected:
  void TearDown() override {
    pkgDbFree(&set);
    InTempDir::TearDown();
  }
  // Writes the record straight to rel without pkgDbPut, so a test can place it where it does not
  // belong. The record is explicit and unsigned.
  void putRecordFile(const std::string &rel, const Draft &s) {
    PkgManifest m = manifestOf(s);
    writeText(path(rel), recordText(m, true, PkgSignedNone, nullptr));
    pkgManifestFree(&m);
  }
  PkgRecordSet set;
};

TEST_F(Db, LoadKeepsOnlyRecordsThatLieWhereTheyBelong) {
  putRecordFile("T/SYSTEM/PACKAGES/TESSIK/EDIT.ini", editSpec("tessik.edit"));
  putRecordFile("T/SYSTEM/PACKAGES/OTHER/PAINT.INI", editSpec("tessik.paint"));
  putRecordFile("T/SYSTEM/PACKAGES/acme/zed.INI", editSpec("acme.zed"));
  putRecordFile("T/SYSTEM/PACKAGES/acme/notes.txt", editSpec("acme.notes"));
  writeText(path("T/SYSTEM/PACKAGES/acme/broken.INI"), "[package]\r\nformat = 1\r\n");
  mkdir(path("T/SYSTEM/PACKAGES/acme/dir.INI").c_str(), 0755);
  // Opening a pipe for reading normally blocks until a writer comes, so a load that treated it as
  // a plain file would hang here.
  ASSERT_EQ(mkfifo(path("T/SYSTEM/PACKAGES/acme/pipe.INI").c_str(), 0644), 0);
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  ASSERT_EQ(set.records.size(), 2u);
  EXPECT_STREQ(set.records[0].manifest.id, "acme.zed");
  EXPECT_STREQ(set.records[1].manifest.id, "tessik.edit");
  EXPECT_TRUE(set.records[1].isExplicit);
  // The result points into set.records, so it holds just until a put or drop moves the records.
  EXPECT_EQ(pkgDbFind(&set, "TESSIK.EDIT"), &set.records[1]);
  EXPECT_EQ(pkgDbOwner(&set, "apps/tessik/edit/edit.app", nullptr), &set.records[1]);
  // Leaving out the sole owner gives no owner; this is how a package can ask whether someone else
  // lists its file.
  EXPECT_EQ(pkgDbOwner(&set, "APPS/TESSIK/EDIT/EDIT.APP", "tessik.edit"), nullptr);

  // this-> is needed: inside its own initializer, log already means the new variable.
  std::string log = this->log();
  for (const char *line : {
           "Packages: T/SYSTEM/PACKAGES/OTHER/PAINT.INI skipped: it is the record of "
           "tessik.paint\n",
           "Packages: T/SYSTEM/PACKAGES/acme/broken.INI skipped: The manifest needs an id, a "
           "name, a version, and a kind.\n",
           "Packages: cannot read T/SYSTEM/PACKAGES/acme/dir.INI\n",
           "Packages: cannot read T/SYSTEM/PACKAGES/acme/pipe.INI\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  // A file without the INI extension is passed over silently, not reported as skipped.
  EXPECT_EQ(log.find("notes"), std::string::npos);

  // A missing tree is an empty set.
  ASSERT_TRUE(pkgDbLoad(&set, "nowhere"));
  // The set still held two records from T, so a load must also clear what was there.
  EXPECT_TRUE(set.records.empty());
}

// The two paths differ in case alone, so this needs a file system that tells them apart. Which
// version stays is not checked, just that one does and the other is logged.
TEST_F(Db, TheFirstOfTwoRecordsForOneIdRemains) {
  putRecordFile("T/SYSTEM/PACKAGES/tessik/edit.INI", editSpec("tessik.edit", "1.0.0"));
  putRecordFile("T/SYSTEM/PACKAGES/TESSIK/EDIT.INI", editSpec("tessik.edit", "2.0.0"));
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  ASSERT_EQ(set.records.size(), 1u);
  EXPECT_NE(log().find(" skipped: tessik.edit has a record already\n"), std::string::npos);
}

TEST_F(Db, PutReplacesInPlaceKeepsOrderAndDropRemovesEmptyVendorFolders) {
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  char err[420] = "";
  // The ids go in out of order on purpose; the set must come out sorted by id.
  for (const char *id : {"tessik.edit", "acme.zed", "acme.app"}) {
    PkgManifest m = manifestOf(editSpec(id));
    ASSERT_TRUE(pkgDbPut(&set, &m, false, PkgSignedNone, nullptr, err, sizeof err)) << err;
    pkgManifestFree(&m);
  }
  // An id already in the set is replaced, so the count stays at 3 and the new version, signer and
  // explicit flag reach the file on disk as well.
  PkgManifest m = manifestOf(editSpec("acme.zed", "2.0.0"));
  ASSERT_TRUE(pkgDbPut(&set, &m, true, PkgSignedTrusted, kSigner, err, sizeof err)) << err;
  ASSERT_EQ(set.records.size(), 3u);
  EXPECT_STREQ(set.records[0].manifest.id, "acme.app");
  EXPECT_STREQ(set.records[1].manifest.id, "acme.zed");
  EXPECT_STREQ(set.records[2].manifest.id, "tessik.edit");
  EXPECT_EQ(set.records[1].manifest.version[0], 2);
  EXPECT_EQ(readText(path("T/SYSTEM/PACKAGES/acme/zed.INI")),
            recordText(m, true, PkgSignedTrusted, kSigner));
  pkgManifestFree(&m);

  char rec[260];
  ASSERT_TRUE(pkgDbRecordPath("", "tessik.edit", rec, sizeof rec));
  EXPECT_STREQ(rec, "SYSTEM/PACKAGES/tessik/edit.INI");
  // tessik.edit is the vendor's last record, so its folder goes too; dropping acme.app must leave
  // the acme folder, which still holds zed.INI.
  ASSERT_TRUE(pkgDbDrop(&set, "tessik.edit", err, sizeof err)) << err;
  EXPECT_FALSE(fileExists(path("T/SYSTEM/PACKAGES/tessik")));
  ASSERT_TRUE(pkgDbDrop(&set, "acme.app", err, sizeof err)) << err;
  EXPECT_TRUE(fileExists(path("T/SYSTEM/PACKAGES/acme/zed.INI")));
  ASSERT_EQ(set.records.size(), 1u);
  // A record already gone counts as dropped.
  ASSERT_TRUE(pkgDbDrop(&set, "acme.app", err, sizeof err)) << err;

  // A well-formed id without a record succeeds, but a malformed one is an error.
  EXPECT_FALSE(pkgDbDrop(&set, "not-an-id", err, sizeof err));
  EXPECT_STREQ(err, "not-an-id is not a package id.");
  Draft bad = editSpec();
  PkgManifest badManifest = manifestOf(bad);
  // The id is spoiled after the manifest is built, because editSpec needs a dot to split at.
  snprintf(badManifest.id, sizeof badManifest.id, "%s", "nodot");
  EXPECT_FALSE(pkgDbPut(&set, &badManifest, false, PkgSignedNone, nullptr, err, sizeof err));
  EXPECT_STREQ(err, "nodot is not a package id.");
  pkgManifestFree(&badManifest);
}

// A set of many records, loaded by the workers in runs of a vendor folder,
// answers as one: every id and every path finds its record, a path that two
// records list finds both in set order, and the answers follow every put and
// drop.
TEST_F(Db, FindAndOwnerAnswerForEveryRecordAndFollowEveryChange) {
  // Every third id is a zeta one, from zeta.p0 on, which makes 50 of them and 100 of acme. Both
  // vendors have 4 letters, so substr(0, 4) and substr(5) split each id around its dot.
  std::vector<std::string> ids;
  for (int i = 0; i < 150; i++)
    ids.push_back((i % 3 ? "acme.p" : "zeta.p") + std::to_string(i));
  for (const std::string &id : ids)
    putRecordFile("T/SYSTEM/PACKAGES/" + id.substr(0, 4) + "/" + id.substr(5) + ".INI",
                  editSpec(id));
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  ASSERT_EQ(set.records.size(), ids.size());
  // Strictly less also rules out duplicates. The order is by bytes, not by number: acme.p10 comes
  // before acme.p2.
  for (size_t i = 1; i < set.records.size(); i++)
    EXPECT_LT(strcmp(set.records[i - 1].manifest.id, set.records[i].manifest.id), 0);
  for (const std::string &id : ids) {
    std::string upper = id;
    for (char &c : upper)
      c = (char)toupper((unsigned char)c);
    PkgRecord *r = pkgDbFind(&set, upper.c_str());
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->manifest.id, id);
    std::string file = editSpec(id).files[0].first;
    EXPECT_EQ(pkgDbOwner(&set, file.c_str(), nullptr), r) << file;
  }
  // Number 0 went to zeta, so this id has no record although zeta.p0 does.
  EXPECT_EQ(pkgDbFind(&set, "acme.p0"), nullptr);

  // Two font packages of one vendor list one font: both own it, the first
  // in set order first; leaving one out gives the other.
  char err[420] = "";
  std::string shared = "SHARED/FONTS/ACME/SANS.YFN";
  // acme.two is put first, so set order and order of arrival differ. id + 5 skips "acme." and
  // gives each package a second file of its own.
  for (const char *id : {"acme.two", "acme.one"}) {
    Draft font = editSpec(id);
    font.kind = PkgKindFont;
    font.files = {{shared, "font"}, {std::string("SHARED/FONTS/ACME/") + (id + 5) + ".YFN", "x"}};
    PkgManifest m = manifestOf(font);
    ASSERT_TRUE(pkgDbPut(&set, &m, false, PkgSignedNone, nullptr, err, sizeof err)) << err;
    // The set outlives this manifest, so the path lookups below also show that it does not depend
    // on the caller's file list.
    pkgManifestFree(&m);
  }
  // A path matches in any case, with backslashes or with a slash at its end, and except ignores
  // case too. The last row asks for a folder: being the start of a listed path does not make it
  // owned.
  struct Ask {
    const char *path;
    const char *except;
    const char *owner; // nullptr: none
  } asks[] = {
      {"shared/fonts/acme/sans.yfn", nullptr, "acme.one"},
      {"SHARED\\FONTS\\ACME\\SANS.YFN", "acme.one", "acme.two"},
      {"Shared/Fonts/Acme/Sans.Yfn/", "ACME.TWO", "acme.one"},
      {"SHARED/FONTS/ACME/TWO.YFN", "acme.two", nullptr},
      {"SHARED/FONTS/ACME/TWO.YFN", nullptr, "acme.two"},
      {"apps/acme/p1/P1.APP", nullptr, "acme.p1"},
      {"APPS/ACME/P1", nullptr, nullptr},
  };
  for (const Ask &a : asks) {
    PkgRecord *r = pkgDbOwner(&set, a.path, a.except);
    EXPECT_EQ(r ? std::string(r->manifest.id) : "-", a.owner ? a.owner : "-") << a.path;
  }
  std::vector<PkgDbListing> both = pkgDbOwners(&set, shared.c_str());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_STREQ(both[0].record->manifest.id, "acme.one");
  EXPECT_STREQ(both[1].record->manifest.id, "acme.two");
  EXPECT_EQ(both[1].file->path, shared);

  // acme.one sorts before the acme.p records and acme.two, so its removal shifts them all down; a
  // lookup still using old positions would now give the wrong record.
  ASSERT_TRUE(pkgDbDrop(&set, "acme.one", err, sizeof err)) << err;
  EXPECT_EQ(pkgDbFind(&set, "acme.one"), nullptr);
  ASSERT_NE(pkgDbOwner(&set, shared.c_str(), nullptr), nullptr);
  EXPECT_STREQ(pkgDbOwner(&set, shared.c_str(), nullptr)->manifest.id, "acme.two");
  EXPECT_EQ(pkgDbOwners(&set, shared.c_str()).size(), 1u);
}

// A new record would go to SYSTEM/PACKAGES/tessik/edit.INI, but here the folders and the file
// exist in another case and must be used as they are spelled.
TEST_F(Db, PutIntoAnExistingFolderOfAnotherCaseReusesIt) {
  putRecordFile("T/system/packages/TESSIK/EDIT.INI", editSpec("tessik.edit", "1.0.0"));
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  PkgManifest m = manifestOf(editSpec("tessik.edit", "1.1.0"));
  char err[420] = "";
  ASSERT_TRUE(pkgDbPut(&set, &m, true, PkgSignedNone, nullptr, err, sizeof err)) << err;
  pkgManifestFree(&m);
  EXPECT_EQ(yoztest::listDir(path("T/system/packages")),
            (std::vector<std::string>{"PKGOP.LCK", "TESSIK"}));
  // A single entry shows that the old file was replaced, with no edit.INI or temporary file left
  // beside it.
  EXPECT_EQ(yoztest::listDir(path("T/system/packages/TESSIK")),
            std::vector<std::string>{"EDIT.INI"});
  // Loading again reads the version back from disk instead of trusting the set in memory.
  ASSERT_TRUE(pkgDbLoad(&set, "T"));
  ASSERT_EQ(set.records.size(), 1u);
  EXPECT_EQ(set.records[0].manifest.version[1], 1);
}

} // namespace
