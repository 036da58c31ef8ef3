// Package jobs: building, checking, signing inside and beside, reading a
// package's information and finding its signer.
#include "pkgManifest.h"
#include "pkgSign.h"
#include "pkgYpk.h"
#include "pkgZip.h"
#include "security.h"
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using yoztest::fileExists;
using yoztest::listDir;
using yoztest::readText;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// One archive member as the reader reports it, kept in a vector so that tests can check the order
// as well as the contents.
struct Entry {
  std::string name;
  uint16_t method = 0;
  std::string data; // uncompressed, or compressed when read packed
};

// The sink for the ZIP reader: ctx is the string that collects the bytes. It returns true each
// time, so reading is not stopped from this side.
bool append(void *ctx, const void *bytes, size_t count) {
  static_cast<std::string *>(ctx)->append(static_cast<const char *>(bytes), count);
  return true;
}

// Every entry of an archive, with its data or (packed) its stored bytes.
std::vector<Entry> entriesOf(const std::string &path, bool packed = false) {
  std::vector<Entry> out;
  FILE *f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  // EXPECT does not leave the function, so the missing file has to be handled here before the
  // reader gets a null handle.
  if (f == nullptr)
    return out;
  // The reader pulls its bytes from f through the callback, so f is closed only after the reader.
  PkgZipReader *r = pkgZipOpen(pkgZipFileRead, f);
  PkgZipEntry e;
  while (pkgZipNext(r, &e) == PkgZipResult::Entry) {
    Entry x{e.name, e.method, ""};
    PkgZipResult rc;
    // Takes up to 65536 bytes a call until the entry reports something other than More. In packed
    // form the bytes arrive as stored, without being inflated.
    while ((rc = packed ? pkgZipDataPacked(r, append, &x.data, 65536)
                        : pkgZipData(r, append, &x.data, 65536)) == PkgZipResult::More) {
    }
    EXPECT_EQ(rc, PkgZipResult::Done) << e.name;
    out.push_back(x);
  }
  // The loop above also ends on a fault, so this tells a clean end of the archive from a broken
  // one.
  EXPECT_EQ(pkgZipProblem(r), 0) << path;
  pkgZipClose(r);
  std::fclose(f);
  return out;
}

std::vector<std::string> namesOf(const std::vector<Entry> &entries) {
  std::vector<std::string> names;
  for (const Entry &e : entries)
    names.push_back(e.name);
  return names;
}

// Writes an archive of the given entries, in order, with the package ZIP writer.
void writeZip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &e) {
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  ASSERT_NE(w, nullptr);
  for (const auto &[name, data] : e) {
    // A trailing slash marks a folder, which gets an entry without data. The emptiness test comes
    // first because back() on an empty string is undefined.
    if (!name.empty() && name.back() == '/')
      ASSERT_TRUE(pkgZipAddFolder(w, name.c_str(), 1700000000)) << name;
    else
      ASSERT_TRUE(pkgZipAddMem(w, name.c_str(), data.data(), data.size(), 1700000000)) << name;
  }
  ASSERT_TRUE(pkgZipFinish(w));
}

// Returns the 32 raw digest bytes and not hex, so the result can be compared with, or copied into,
// the sha256 field of a manifest entry.
std::string digestOf(const std::string &data) {
  uint8_t d[32];
  secSha256(data.data(), static_cast<int32_t>(data.size()), d);
  return std::string(reinterpret_cast<char *>(d), 32);
}

// Holds a template manifest, two key pairs and a sample tree. Tests change these members before
// they call the helpers, which read them at the time of the call, and err keeps the sentence of
// the last failure.
class YpkTest : public ::testing::Test {
protected:
  TempDir dir;
  PkgManifest tmpl{};
  PkgKey key{}, otherKey{};
  PkgSecret secret{}, otherSecret{};
  char err[420] = "";
  // Package path -> contents of the sample tree.
  std::vector<std::pair<std::string, std::string>> files = {
      {"APPS/ACME/EDIT/EDIT.APP", std::string(6000, 'x') + "code"},
      {"APPS/ACME/EDIT/b.txt", "lower case name\n"},
      {"APPS/ACME/EDIT/A.TXT", "first\n"},
      {"APPS/ACME/EDIT/DATA/NOISE.BIN", yoztest::randomBytes(20000, 7)},
      {"APPS/ACME/EDIT/EMPTY.DAT", ""},
  };

  void SetUp() override {
    platformSetLogMemory();
    pkgManifestInit(&tmpl);
    std::strcpy(tmpl.id, "acme.edit");
    std::strcpy(tmpl.name, "Edit");
    tmpl.version[0] = 1;
    tmpl.version[1] = 2;
    tmpl.kind = PkgKindApp;
    std::strcpy(tmpl.summary, "A text editor.");
    pkgManifestAddDepend(&tmpl, "acme.lib", 0x100000001ull); // 1.0.1
    uint8_t seed[32];
    // A fixed seed of 1, 8, 15 and so on up to 218 keeps the keys the same on each run.
    for (int i = 0; i < 32; i++)
      seed[i] = static_cast<uint8_t>(i * 7 + 1);
    pkgKeyMake(seed, "Test key", &key, &secret);
    // Turning the first byte from 1 into 254 is enough for an unrelated second pair.
    seed[0] ^= 0xff;
    pkgKeyMake(seed, "Other key", &otherKey, &otherSecret);
  }
  void TearDown() override { pkgManifestFree(&tmpl); }

  // Writes the current contents of files below the named folder and returns its path, so a test
  // that wants other contents must replace the list first.
  std::string tree(const std::string &name = "src") {
    for (const auto &[path, data] : files)
      writeText(dir / (name + "/" + path), data);
    return dir / name;
  }
  // A null secret builds an unsigned package.
  bool build(const std::string &folder, const std::string &out, const PkgSecret *s) {
    return pkgYpkBuild(&tmpl, folder.c_str(), out.c_str(), s, err, sizeof err);
  }
  // Reads the information of a package, expecting success.
  void info(const std::string &path, PkgYpkInfo *out) {
    // A failed ASSERT returns from this helper only, and the calling test goes on with an unfilled
    // struct.
    ASSERT_TRUE(pkgYpkReadInfo(path.c_str(), out, err, sizeof err)) << err;
  }
  // Releases the information after a failed read too, since a fault can be found after part of it
  // was filled in.
  std::string readInfoError(const std::string &path) {
    PkgYpkInfo i;
    bool ok = pkgYpkReadInfo(path.c_str(), &i, err, sizeof err);
    pkgYpkInfoFree(&i);
    return ok ? "" : err;
  }
  // "" when the package passes the check, else the sentence.
  std::string checkError(const std::string &path) {
    PkgYpkInfo i;
    // The prefix keeps a failure to read the manifest apart from a failure of the file check, so a
    // test cannot pass on the wrong one.
    if (!pkgYpkReadInfo(path.c_str(), &i, err, sizeof err))
      return std::string("read: ") + err;
    bool ok = pkgYpkCheckFiles(path.c_str(), &i, err, sizeof err);
    pkgYpkInfoFree(&i);
    return ok ? "" : err;
  }
  // A valid PACKAGE.INI listing the given files.
  std::string manifestFor(const std::vector<std::pair<std::string, std::string>> &listed) {
    // Built through the manifest functions themselves, so the text is valid and a test can be sure
    // that a refusal is due to the archive around it.
    PkgManifest m{};
    pkgManifestInit(&m);
    std::strcpy(m.id, "acme.edit");
    std::strcpy(m.name, "Edit");
    m.version[0] = 1;
    m.kind = PkgKindApp;
    m.abi = 10;
    // Size and digest come from the data given here. A test that packs other data under the same
    // path therefore gets a mismatch. The temporary digest string lives until the call has copied
    // from it.
    for (const auto &[path, data] : listed)
      pkgManifestAddFile(&m, path.c_str(), static_cast<uint32_t>(data.size()),
                         reinterpret_cast<const uint8_t *>(digestOf(data).data()));
    int len = 0;
    char *text = pkgManifestFormat(&m, &len);
    // Copied by length before the block from the formatter is freed.
    std::string s(text, static_cast<size_t>(len));
    std::free(text);
    pkgManifestFree(&m);
    return s;
  }
};

TEST_F(YpkTest, BuildWritesManifestSignatureThenSortedFiles) {
  std::string out = dir / "EDIT.YPK";
  ASSERT_TRUE(build(tree(), out, &secret)) << err;

  std::vector<Entry> entries = entriesOf(out);
  // The manifest must be first and its signature second, because reading the information looks
  // only there. The files follow sorted without regard to case: b.txt falls between A.TXT and
  // DATA, where a byte-wise sort would put it last.
  EXPECT_EQ(namesOf(entries),
            (std::vector<std::string>{"PACKAGE.INI", "PACKAGE.SIG", "APPS/ACME/EDIT/A.TXT",
                                      "APPS/ACME/EDIT/b.txt", "APPS/ACME/EDIT/DATA/NOISE.BIN",
                                      "APPS/ACME/EDIT/EDIT.APP", "APPS/ACME/EDIT/EMPTY.DAT"}));
  for (const auto &[path, data] : files) {
    for (const Entry &e : entries) {
      if (e.name == path) {
        EXPECT_EQ(e.data, data) << path;
      }
    }
  }
  EXPECT_EQ(entries[6].method, 0); // empty: stored
  EXPECT_EQ(entries[5].method, 8); // repetitive: deflated

  PkgYpkInfo i;
  info(out, &i);
  // The text is kept exactly as stored, since the signature covers these bytes and not the parsed
  // values.
  EXPECT_EQ(std::string(i.text, i.length), entries[0].data);
  EXPECT_EQ(i.manifest.format, 1);
  EXPECT_EQ(i.manifest.abi, pkgAbiVersion); // an app template without abi gets the current one
  ASSERT_EQ(i.manifest.depends.size(), 1u);
  EXPECT_STREQ(i.manifest.depends[0].id, "acme.lib");
  ASSERT_EQ(i.manifest.files.size(), files.size());
  // Looks each file up by path, because the manifest is sorted and the sample list is not. A path
  // without a match leaves the data empty and fails the size or digest comparison.
  for (const PkgFile &f : i.manifest.files) {
    std::string data;
    for (const auto &[path, d] : files)
      if (path == f.path)
        data = d;
    EXPECT_EQ(f.size, data.size()) << f.path;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.sha256), 32), digestOf(data)) << f.path;
  }
  ASSERT_TRUE(i.isSigned);
  EXPECT_EQ(std::memcmp(i.signature.keyId, key.id, 8), 0);
  PkgKey keys[] = {otherKey, key};
  // The result points into the caller's array, so the address tells which key signed. With a count
  // of 1 only the other key is offered, and the answer is null.
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, keys, 2), &keys[1]);
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, keys, 1), nullptr);
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, keys, 0), nullptr);
  pkgYpkInfoFree(&i);
  EXPECT_EQ(checkError(out), "");
  // Nothing but the package and its source is left, so the build cleaned up its scratch file.
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"EDIT.YPK", "src"}));

  // Unsigned: no PACKAGE.SIG and no signer.
  std::string plain = dir / "PLAIN.YPK";
  ASSERT_TRUE(build(dir / "src", plain, nullptr)) << err;
  // Without a signature the first file moves up to index 1.
  EXPECT_EQ(namesOf(entriesOf(plain))[1], "APPS/ACME/EDIT/A.TXT");
  info(plain, &i);
  EXPECT_FALSE(i.isSigned);
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, &key, 1), nullptr);
  pkgYpkInfoFree(&i);
}

TEST_F(YpkTest, BuildInsideThePackedFolderLeavesOutOldPackageAndTopManifest) {
  std::string src = tree();
  // Written in lower case to show that the top-level manifest is recognized in either case. It is
  // replaced by a generated one, so its contents do not matter.
  writeText(src + "/package.ini", "[package]\r\nignored = yes\r\n");
  writeText(src + "/PACKAGE.SIG", "ignored");
  writeText(src + "/APPS/ACME/EDIT/PACKAGE.INI", "a file like any other");
  // The output lies in the folder being packed. On the second build the first result is there to
  // be found, and packing it would make the package contain its own older self.
  std::string out = src + "/APPS/ACME/EDIT/EDIT.YPK";
  ASSERT_TRUE(build(src, out, nullptr)) << err;
  ASSERT_TRUE(build(src, out, nullptr)) << err; // over the first one, in the packed folder

  PkgYpkInfo i;
  info(out, &i);
  std::set<std::string> listed;
  for (const PkgFile &f : i.manifest.files)
    listed.insert(f.path);
  pkgYpkInfoFree(&i);
  // Five sample files plus the PACKAGE.INI deeper in the tree, which is an ordinary file there.
  EXPECT_EQ(listed.size(), files.size() + 1);
  EXPECT_TRUE(listed.count("APPS/ACME/EDIT/PACKAGE.INI"));
  EXPECT_FALSE(listed.count("APPS/ACME/EDIT/EDIT.YPK"));
  EXPECT_EQ(checkError(out), "");
}

TEST_F(YpkTest, FailedOrCancelledBuildLeavesOlderPackageAsItWas) {
  std::string src = tree();
  std::string out = dir / "OUT/EDIT.YPK";
  // The output gets a folder of its own, apart from the source, so that its listing shows any
  // scratch file left behind.
  writeText(dir / "OUT/KEEP.TXT", "k");
  ASSERT_TRUE(build(src, out, &secret)) << err;
  const std::string old = readText(out);
  // Run after each failure: the old package must be the same in every byte, and its folder must
  // hold nothing new.
  auto unchanged = [&] {
    EXPECT_EQ(readText(out), old);
    EXPECT_EQ(listDir(dir / "OUT"), (std::vector<std::string>{"EDIT.YPK", "KEEP.TXT"}));
  };

  // The manifest rules refuse the files.
  tmpl.kind = PkgKindFont;
  // The kind alone decides here. The same files are fine for an app, and A.TXT is blamed because
  // it comes first in sorted order.
  EXPECT_FALSE(build(src, out, nullptr));
  EXPECT_STREQ(err, "This font package may not put a file at APPS/ACME/EDIT/A.TXT.");
  unchanged();
  tmpl.kind = PkgKindApp;

  // A source that cannot be read.
  PkgYpkSource missing{"APPS/ACME/EDIT/GONE.TXT", dir / "GONE.TXT"};
  // Goes round the folder scan, which could not list a file that does not exist, and so reaches
  // the error for opening a source.
  EXPECT_FALSE(pkgYpkBuildFiles(&tmpl, &missing, 1, out.c_str(), nullptr, err, sizeof err));
  EXPECT_EQ(std::string(err), "Cannot read " + (dir / "GONE.TXT") + ": No such file or directory.");
  unchanged();

  // An output that may not be replaced is refused before anything is written.
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  // Renaming over a file needs only write permission on its folder, so a read-only package would
  // be replaced unless its own mode is respected.
  EXPECT_FALSE(build(src, out, nullptr));
  EXPECT_EQ(std::string(err), "Cannot create " + out + ".");
  unchanged();
  // Made writable again, or the cancelled builds below would be refused before they start.
  ASSERT_EQ(chmod(out.c_str(), 0644), 0);

  // A folder that cannot be listed.
  EXPECT_FALSE(build(dir / "NOPE", out, nullptr));
  EXPECT_EQ(std::string(err), "Cannot read the folder " + (dir / "NOPE") + ".");
  unchanged();

  // Cancelled while adding the files, and while writing the manifest.
  std::vector<PkgYpkSource> list;
  // An empty prefix means names relative to the folder itself; another test passes null for the
  // same effect.
  ASSERT_TRUE(pkgYpkFolderFiles(src.c_str(), "", &list));
  // The two stops cover a scratch archive with an entry half written and one whose files are in
  // but whose manifest is not.
  for (int stopAt : {PKG_YPK_ADD, PKG_YPK_HEADER}) {
    PkgYpkJob *job = pkgYpkBuildStart(&tmpl, list.data(), static_cast<int>(list.size()),
                                      out.c_str(), &secret, err, sizeof err);
    ASSERT_NE(job, nullptr);
    // Steps until the wanted state is reached. If the job ends or fails earlier, the ASSERT stops
    // the loop, which would otherwise never finish.
    while (pkgYpkJobState(job) != stopAt)
      ASSERT_EQ(pkgYpkJobStep(job, 1000), PkgStepMore);
    if (stopAt == PKG_YPK_ADD)
      (void)pkgYpkJobStep(job, 1000); // an entry under way
    // Freeing an unfinished job is how it is cancelled, so this call has to remove the partial
    // output.
    pkgYpkJobFree(job);
    unchanged();
  }
  pkgYpkFilesFree(&list);
}

TEST_F(YpkTest, BuildProgressAndCurrentName) {
  // Four files of equal size make the percentages below easy to work out. The list must be
  // replaced before tree() writes it.
  files = {{"APPS/ACME/EDIT/A.TXT", std::string(10000, 'a')},
           {"APPS/ACME/EDIT/B.TXT", std::string(10000, 'b')},
           {"APPS/ACME/EDIT/C.TXT", std::string(10000, 'c')},
           {"APPS/ACME/EDIT/D.TXT", std::string(10000, 'd')}};
  std::vector<PkgYpkSource> list;
  ASSERT_TRUE(pkgYpkFolderFiles(tree().c_str(), nullptr, &list));
  std::string out = dir / "P.YPK";
  PkgYpkJob *job = pkgYpkBuildStart(&tmpl, list.data(), 4, out.c_str(), nullptr, err, sizeof err);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(pkgYpkJobPercent(job), 0);
  std::vector<int> hashing, later;
  std::set<std::string> names;
  int rc;
  // With 4096 bytes a step each file of 10000 takes several steps, so state, name and percentage
  // can be watched between them.
  while ((rc = pkgYpkJobStep(job, 4096)) == PkgStepMore) {
    names.insert(pkgYpkJobCurrent(job));
    (pkgYpkJobState(job) == PKG_YPK_HASH ? hashing : later).push_back(pkgYpkJobPercent(job));
  }
  ASSERT_EQ(rc, PkgStepDone) << pkgYpkJobMessage(job);
  EXPECT_EQ(pkgYpkJobPercent(job), 100);
  // A finished job may be stepped again and keeps giving the same answer.
  EXPECT_EQ(pkgYpkJobStep(job, 4096), PkgStepDone);
  pkgYpkJobFree(job);
  pkgYpkFilesFree(&list);

  // Hashing is the first tenth of the job and moves on with each whole file: after one of four it
  // is 10 * 1 / 4 = 2, then 5, 7 and 10, rounded down. A value such as 1 or 3 would mean that
  // parts of files were counted.
  EXPECT_EQ(std::set<int>(hashing.begin(), hashing.end()), (std::set<int>{0, 2, 5, 7, 10}));
  ASSERT_FALSE(later.empty());
  // The next phase goes on from 10 where hashing ended, and from there the number may stand still
  // but not fall.
  EXPECT_EQ(later.front(), 10);
  for (size_t k = 1; k < later.size(); k++)
    EXPECT_LE(later[k - 1], later[k]);
  EXPECT_GT(std::set<int>(later.begin(), later.end()).size(), 4u); // moves while adding
  // The current name follows the sources and, at the end, the manifest that is written after them.
  EXPECT_TRUE(names.count("APPS/ACME/EDIT/C.TXT"));
  EXPECT_TRUE(names.count("PACKAGE.INI"));
}

TEST_F(YpkTest, CheckComparesEveryEntryWithTheManifest) {
  const std::string a = "alpha\n", b = std::string(3000, 'b');
  // Lists exactly two files. Each case below packs this same manifest with entries that agree with
  // it or differ in one way.
  const std::string ini = manifestFor({{"APPS/ACME/EDIT/A.TXT", a}, {"APPS/ACME/EDIT/B.TXT", b}});
  // A name with terminal control bytes. The message must show a question mark for each.
  const std::string evil = "APPS/ACME/EDIT/\x1b]0;owned\x07.TXT";
  struct Case {
    const char *what;
    // The accepted case has the files in another order, one name in lower case and a folder entry,
    // so none of these counts as a difference. The changed file keeps its length of 6 and is
    // caught by its digest alone, while the longer one has 7 bytes. A repeated name is found even
    // when its case differs. Absolute and climbing names need no rule of their own: they are not
    // in the manifest, and that is enough to refuse them.
    std::vector<std::pair<std::string, std::string>> entries;
    // The sentence without the package path, which the loop puts in front. In the UTF-8 case a
    // control character of two bytes becomes a single question mark.
    std::string error;
  } cases[] = {
      {"matching, with a folder entry",
       {{"PACKAGE.INI", ini},
        {"APPS/ACME/EDIT/B.TXT", b},
        {"APPS/", ""},
        {"apps/acme/edit/a.txt", a}},
       ""},
      {"changed",
       {{"PACKAGE.INI", ini}, {"APPS/ACME/EDIT/A.TXT", "alpHa\n"}, {"APPS/ACME/EDIT/B.TXT", b}},
       "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or damaged)."},
      {"longer",
       {{"PACKAGE.INI", ini}, {"APPS/ACME/EDIT/A.TXT", a + "!"}, {"APPS/ACME/EDIT/B.TXT", b}},
       "APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or damaged)."},
      {"extra",
       {{"PACKAGE.INI", ini},
        {"APPS/ACME/EDIT/A.TXT", a},
        {"APPS/ACME/EDIT/C.TXT", "c"},
        {"APPS/ACME/EDIT/B.TXT", b}},
       "APPS/ACME/EDIT/C.TXT is in the package but not in its manifest."},
      {"missing",
       {{"PACKAGE.INI", ini}, {"APPS/ACME/EDIT/B.TXT", b}},
       "APPS/ACME/EDIT/A.TXT is in the manifest but not in the package."},
      {"twice",
       {{"PACKAGE.INI", ini},
        {"APPS/ACME/EDIT/A.TXT", a},
        {"APPS/ACME/EDIT/B.TXT", b},
        {"APPS/ACME/EDIT/a.txt", a}},
       "APPS/ACME/EDIT/a.txt is in the package twice."},
      {"hostile name",
       {{"PACKAGE.INI", ini}, {evil, "x"}},
       "APPS/ACME/EDIT/?]0;owned?.TXT is in the package but not in its manifest."},
      {"C1 control encoded in UTF-8 (0xC2 0x9B opens a terminal command)",
       {{"PACKAGE.INI", ini},
        {"APPS/ACME/EDIT/\xc2\x9b"
         "2J\xc2\x85.TXT",
         "x"}},
       "APPS/ACME/EDIT/?2J?.TXT is in the package but not in its manifest."},
      {"absolute form of a listed name",
       {{"PACKAGE.INI", ini},
        {"APPS/ACME/EDIT/A.TXT", a},
        {"APPS/ACME/EDIT/B.TXT", b},
        {"/APPS/ACME/EDIT/A.TXT", a}},
       "/APPS/ACME/EDIT/A.TXT is in the package but not in its manifest."},
      {"climbing out",
       {{"PACKAGE.INI", ini}, {"APPS/ACME/EDIT/../../../AUTOEXEC.BAT", a}},
       "APPS/ACME/EDIT/../../../AUTOEXEC.BAT is in the package but not in its manifest."},
  };
  for (const Case &c : cases) {
    std::string path = dir / "C.YPK";
    writeZip(path, c.entries);
    EXPECT_EQ(checkError(path), c.error.empty() ? "" : path + ": " + c.error) << c.what;
  }

  // The signature over the unchanged PACKAGE.INI still verifies; only the
  // check notices the changed file.
  PkgSig sig;
  // Signs the manifest text only. The digests inside it are what ties the files to the signature,
  // so both the signer and the files have to be checked before a package is accepted.
  pkgSign(&secret, ini.data(), static_cast<int32_t>(ini.size()), &sig);
  int len = 0;
  char *sigText = pkgSigFormat(&sig, &len);
  std::string path = dir / "S.YPK";
  writeZip(path, {{"PACKAGE.INI", ini},
                  {"PACKAGE.SIG", std::string(sigText, static_cast<size_t>(len))},
                  {"APPS/ACME/EDIT/A.TXT", "alpHa\n"},
                  {"APPS/ACME/EDIT/B.TXT", b}});
  std::free(sigText);
  PkgYpkInfo i;
  info(path, &i);
  // The key is found although A.TXT was altered, because this call does not look at the files.
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, &key, 1), &key);
  pkgYpkInfoFree(&i);
  EXPECT_EQ(checkError(path),
            path + ": APPS/ACME/EDIT/A.TXT is not the file the manifest lists (it was changed or "
                   "damaged).");
}

TEST_F(YpkTest, CheckOfADamagedArchiveNamesTheEntry) {
  std::string out = dir / "D.YPK";
  ASSERT_TRUE(build(tree(), out, nullptr)) << err;
  std::string bytes = readText(out);
  // Random bytes do not shrink, so the entry is stored as it is and its first 64 bytes can be
  // found in the archive. Compressible data would not appear there in plain form.
  size_t at = bytes.find(files[3].second.substr(0, 64)); // the stored noise
  ASSERT_NE(at, std::string::npos);
  // Changes one bit well inside the 20000 bytes of the entry, away from any ZIP header, so the
  // archive still opens and only the contents are wrong.
  bytes[at + 5000] ^= 1;
  writeText(out, bytes);
  EXPECT_EQ(checkError(out), out + ": APPS/ACME/EDIT/DATA/NOISE.BIN: it is damaged.");

  PkgYpkInfo i;
  info(out, &i);
  PkgYpkJob *job = pkgYpkCheckStart(out.c_str(), &i.manifest, err, sizeof err);
  // The information is freed before the first step, so the job must not depend on the manifest it
  // was started with.
  pkgYpkInfoFree(&i);
  ASSERT_NE(job, nullptr);
  int rc, last = 0;
  // Small steps make the job return many times before it meets the damage, which shows that the
  // percentage does not fall on the way.
  while ((rc = pkgYpkJobStep(job, 512)) == PkgStepMore) {
    EXPECT_GE(pkgYpkJobPercent(job), last);
    last = pkgYpkJobPercent(job);
  }
  EXPECT_EQ(rc, PkgStepFailed);
  // A failed job stays failed when it is stepped again.
  EXPECT_EQ(pkgYpkJobStep(job, 512), PkgStepFailed);
  // The damaged entry holds 20000 of the 26026 bytes in the tree, so a good part of the work is
  // done by the time the fault is certain.
  EXPECT_GT(last, 30);
  pkgYpkJobFree(job);
}

TEST_F(YpkTest, ReadInfoRefusesWhatIsNotAReadablePackage) {
  const std::string ini = manifestFor({{"APPS/ACME/EDIT/A.TXT", "a"}});
  std::string p = dir / "X.YPK";
  // A first entry whose header announces a data descriptor (flag bit 3).
  std::string descriptor("PK\x03\x04\x14\x00\x08\x00\x00\x00", 10);
  // Completes the fixed part of a ZIP local header: 10 bytes above, 16 zeros and 4 more make 30.
  // The 0x0b is the length of the name that follows, 11 letters. The name is right, so the refusal
  // can only come from the flag.
  descriptor += std::string(16, '\0') + std::string("\x0b\x00\x00\x00", 4) + "PACKAGE.INI";
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> entries; // empty: raw text below
    // Used when the entry list is empty, for inputs the ZIP writer would not produce.
    std::string raw;
    // Faults in the archive name the package. Faults in the text of the manifest or the signature
    // carry the parser's own sentence without a path. The two oversized cases, 262144 filler bytes
    // and a signature of 1025 spaces, show that both entries have a size limit.
    std::string error;
  } cases[] = {
      {"first entry is another file",
       {{"APPS/ACME/EDIT/A.TXT", "a"}, {"PACKAGE.INI", ini}},
       "",
       p + " is not a YOZ package (it does not start with PACKAGE.INI)."},
      {"not a ZIP",
       {},
       "just text",
       p + " is not a YOZ package (it does not start with PACKAGE.INI)."},
      {"data descriptor",
       {},
       descriptor,
       "The manifest of " + p + " cannot be read: it uses a form YOZ cannot read."},
      {"manifest too big",
       {{"PACKAGE.INI", ini + "; " + std::string(262144, 'x') + "\r\n"}},
       "",
       "The manifest of " + p + " cannot be read: it is damaged."},
      {"not a manifest",
       {{"PACKAGE.INI", "[package]\r\nid = acme.edit\r\n"}},
       "",
       "The manifest has no format number: it is not a YOZ package manifest."},
      {"signature too big",
       {{"PACKAGE.INI", ini}, {"PACKAGE.SIG", std::string(1025, ' ')}},
       "",
       "The signature of " + p + " cannot be read."},
      {"signature not a signature",
       {{"PACKAGE.INI", ini}, {"PACKAGE.SIG", "[other]\r\n"}},
       "",
       "This is not a [signature] file (or it lacks part of one)."},
  };
  for (const Case &c : cases) {
    if (c.entries.empty())
      writeText(p, c.raw);
    else
      writeZip(p, c.entries);
    // The same path is written anew for each case, so nothing is left over from the one before.
    EXPECT_EQ(readInfoError(p), c.error) << c.what;
  }
  EXPECT_EQ(readInfoError(dir / "NONE.YPK"),
            "Cannot read " + (dir / "NONE.YPK") + ": No such file or directory.");

  // A second entry that is not PACKAGE.SIG leaves the package unsigned.
  writeZip(p, {{"PACKAGE.INI", ini}, {"APPS/ACME/EDIT/A.TXT", "a"}});
  PkgYpkInfo i;
  info(p, &i);
  // A missing signature is not a fault: the read succeeds and only the flag tells.
  EXPECT_FALSE(i.isSigned);
  EXPECT_EQ(std::string(i.text, i.length), ini);
  pkgYpkInfoFree(&i);
}

TEST_F(YpkTest, SigningInsideReplacesOnlyTheSignature) {
  std::string out = dir / "EDIT.YPK";
  ASSERT_TRUE(build(tree(), out, nullptr)) << err;
  // Read in packed form, so the comparison below proves that signing copies the stored bytes and
  // does not compress them again.
  std::vector<Entry> before = entriesOf(out, true);

  // Signs with the other key first, so that the next signature has one to replace. Adding instead
  // of replacing would leave two extra entries.
  ASSERT_TRUE(pkgYpkSign(out.c_str(), &otherSecret, false, err, sizeof err)) << err;
  // The second signing runs as a job, to watch its progress as the steps go by.
  PkgYpkJob *job = pkgYpkSignStart(out.c_str(), &secret, err, sizeof err);
  ASSERT_NE(job, nullptr) << err;
  int rc, last = 0;
  while ((rc = pkgYpkJobStep(job, 2000)) == PkgStepMore) {
    EXPECT_GE(pkgYpkJobPercent(job), last);
    last = pkgYpkJobPercent(job);
  }
  ASSERT_EQ(rc, PkgStepDone) << pkgYpkJobMessage(job);
  EXPECT_EQ(pkgYpkJobPercent(job), 100);
  pkgYpkJobFree(job);

  std::vector<Entry> after = entriesOf(out, true);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after[0].name, "PACKAGE.INI");
  EXPECT_EQ(after[1].name, "PACKAGE.SIG");
  // Starts at 1 because the manifest stays in place. The signature was put in behind it, so each
  // later entry has moved up by one.
  for (size_t k = 1; k < before.size(); k++) {
    EXPECT_EQ(after[k + 1].name, before[k].name);
    EXPECT_EQ(after[k + 1].method, before[k].method);
    EXPECT_EQ(after[k + 1].data, before[k].data) << before[k].name;
  }
  PkgYpkInfo i;
  info(out, &i);
  EXPECT_EQ(std::string(i.text, i.length), entriesOf(out)[0].data);
  EXPECT_EQ(std::string(i.text, i.length), entriesOf(dir / "EDIT.YPK")[0].data);
  PkgKey keys[] = {otherKey, key};
  // The later signature counts and nothing is left of the first, or the other key at index 0 could
  // have been returned.
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, keys, 2), &keys[1]);
  pkgYpkInfoFree(&i);
  EXPECT_EQ(checkError(out), "");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"EDIT.YPK", "src"}));
}

TEST_F(YpkTest, FailedOrCancelledSigningLeavesThePackage) {
  std::string out = dir / "EDIT.YPK";
  ASSERT_TRUE(build(tree(), out, nullptr)) << err;
  const std::string good = readText(out);

  // Cancelled half way: no scratch file.
  PkgYpkJob *job = pkgYpkSignStart(out.c_str(), &secret, err, sizeof err);
  ASSERT_NE(job, nullptr) << err;
  // Signs in small steps until entries are being copied, when the scratch file is only partly
  // written.
  while (pkgYpkJobState(job) != PKG_YPK_COPY)
    ASSERT_EQ(pkgYpkJobStep(job, 1000), PkgStepMore);
  (void)pkgYpkJobStep(job, 1000);
  pkgYpkJobFree(job);
  EXPECT_EQ(readText(out), good);
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"EDIT.YPK", "src"}));

  // A damaged entry.
  std::string bad = good;
  size_t at = bad.find(files[3].second.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // The noise is stored without compression, so this bit lies in the contents of that entry.
  bad[at + 100] ^= 1;
  writeText(out, bad);
  // Copying checks each entry, so a damaged package is not given a new signature.
  EXPECT_FALSE(pkgYpkSign(out.c_str(), &secret, false, err, sizeof err));
  EXPECT_EQ(std::string(err),
            out + " cannot be rewritten: APPS/ACME/EDIT/DATA/NOISE.BIN: it is damaged.");
  // The damaged package is left as it was found and not repaired or removed.
  EXPECT_EQ(readText(out), bad);
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"EDIT.YPK", "src"}));

  // A package that may not be replaced: the signed copy stays beside it.
  writeText(out, good);
  // Read-only, so the signed copy can be completed but may not take the place of the original.
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  EXPECT_FALSE(pkgYpkSign(out.c_str(), &secret, false, err, sizeof err));
  std::string copy = dir / "EDIT.$PK";
  // The finished copy is worth keeping, so it is not deleted and the message says where it is.
  EXPECT_EQ(std::string(err), "Cannot replace " + out + " (the signed copy is " + copy + ").");
  EXPECT_EQ(readText(out), good);
  PkgYpkInfo i;
  info(copy, &i);
  // The copy is a complete package: it has its signer and passes the file check.
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, &key, 1), &key);
  pkgYpkInfoFree(&i);
  EXPECT_EQ(checkError(copy), "");

  // A scratch name that is taken is not overwritten.
  chmod(out.c_str(), 0644);
  // The copy from the failed attempt still holds the usual scratch name, so this signing has to
  // succeed by way of another one.
  ASSERT_TRUE(pkgYpkSign(out.c_str(), &secret, false, err, sizeof err)) << err;
  EXPECT_TRUE(fileExists(copy));
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"EDIT.$PK", "EDIT.YPK", "src"}));
}

TEST_F(YpkTest, ARebuiltOrSignedPackageKeepsItsPermissions) {
  std::string src = tree();
  std::string out = dir / "EDIT.YPK";
  ASSERT_TRUE(build(src, out, nullptr)) << err;
  // The mask 07777 takes in the set-id and sticky bits as well as the nine permission bits.
  auto modeOf = [&] {
    struct stat st;
    EXPECT_EQ(stat(out.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  // Neither mode is what a new file gets under the common mask, so each has to be carried over
  // from the old package to the one replacing it.
  for (mode_t mode : {0600, 0640}) {
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    ASSERT_TRUE(build(src, out, nullptr)) << err;
    EXPECT_EQ(modeOf(), mode) << "build";
    // Set again so that the signing part starts from the right mode even if the build part failed.
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    ASSERT_TRUE(pkgYpkSign(out.c_str(), &secret, false, err, sizeof err)) << err;
    EXPECT_EQ(modeOf(), mode) << "sign";
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"EDIT.YPK", "src"}));
}

TEST_F(YpkTest, SigningBesideWritesASigFileAndLeavesThePackage) {
  std::string out = dir / "EDIT.YPK";
  ASSERT_TRUE(build(tree(), out, nullptr)) << err;
  const std::string before = readText(out);
  // True asks for a separate file, named after the package with SIG in place of its extension.
  ASSERT_TRUE(pkgYpkSign(out.c_str(), &secret, true, err, sizeof err)) << err;
  EXPECT_EQ(readText(out), before);

  PkgSig sig;
  ASSERT_TRUE(pkgSigRead((dir / "EDIT.SIG").c_str(), &sig, err, sizeof err)) << err;
  PkgYpkInfo i;
  info(out, &i);
  EXPECT_FALSE(i.isSigned);
  PkgKey keys[] = {otherKey, key};
  // The package is unsigned inside, so the key is found only through the signature passed as the
  // second argument. Without that argument the answer is null for the same keys.
  EXPECT_EQ(pkgYpkSigner(&i, &sig, keys, 2), &keys[1]);
  EXPECT_EQ(pkgYpkSigner(&i, &sig, keys, 1), nullptr);
  EXPECT_EQ(pkgYpkSigner(&i, &sig, keys, 0), nullptr);
  EXPECT_EQ(pkgYpkSigner(&i, nullptr, keys, 2), nullptr);
  pkgYpkInfoFree(&i);

  // There is nothing to sign without a package, so the read error is passed on.
  EXPECT_FALSE(pkgYpkSign((dir / "NONE.YPK").c_str(), &secret, true, err, sizeof err));
  EXPECT_EQ(std::string(err), "Cannot read " + (dir / "NONE.YPK") + ": No such file or directory.");
}

TEST_F(YpkTest, FolderFilesPrefixesAndSorts) {
  std::string src = tree();
  writeText(src + "/PACKAGE.SIG", "skipped at the top");
  std::vector<PkgYpkSource> list;
  // The scan starts two folders down, and the prefix puts those two back in front, so each name is
  // the path in the package while path stays the place on disk.
  ASSERT_TRUE(pkgYpkFolderFiles((src + "/APPS/ACME").c_str(), "APPS/ACME", &list));
  std::vector<std::string> names;
  for (const PkgYpkSource &s : list) {
    names.push_back(s.name);
    // Looks up the contents by package name. An unknown name gives a question mark, which none of
    // the sample files contains as its whole text, so it fails the comparison.
    EXPECT_EQ(readText(s.path), [&] {
      for (const auto &[p, d] : files)
        if (p == s.name)
          return d;
      return std::string("?");
    }()) << s.name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"APPS/ACME/EDIT/A.TXT", "APPS/ACME/EDIT/b.txt",
                                      "APPS/ACME/EDIT/DATA/NOISE.BIN", "APPS/ACME/EDIT/EDIT.APP",
                                      "APPS/ACME/EDIT/EMPTY.DAT"}));
  // Freeing also empties the list, so the same variable can be used for the next call.
  pkgYpkFilesFree(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(pkgYpkFolderFiles((dir / "NONE").c_str(), nullptr, &list));
}

} // namespace
