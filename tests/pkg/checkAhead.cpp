// A check hashes entries on worker threads while the reader inflates the
// next ones (a file above 8 MiB on the reading thread, between them): it
// must still name the first file, in archive order, that differs from the
// manifest, whatever the number of threads.
#include "pkgManifest.h"
#include "pkgYpk.h"
#include "pkgZip.h"
#include "platformThread.h"
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Copies every entry of `from` but its PACKAGE.INI into `out`, after the
// PACKAGE.INI of `manifestOf`: files whose CRCs are sound, against a
// manifest that lists other contents.
void splice(const std::string &manifestOf, const std::string &from, const std::string &out) {
  PkgZipWriter *w = pkgZipCreate(out.c_str());
  ASSERT_NE(w, nullptr);
  for (const std::string &src : {manifestOf, from}) {
    FILE *f = std::fopen(src.c_str(), "rb");
    PkgZipReader *r = pkgZipOpen(pkgZipFileRead, f);
    PkgZipEntry e;
    bool first = true;
    while (pkgZipNext(r, &e) == PkgZipResult::Entry) {
      bool take = (src == manifestOf) == first;
      if (take) {
        ASSERT_TRUE(pkgZipBeginCopy(w, &e));
      }
      PkgZipResult rc;
      while ((rc = take ? pkgZipDataPacked(r, pkgZipCopyWrite, w, INT_MAX)
                        : pkgZipData(r, nullptr, nullptr, INT_MAX)) == PkgZipResult::More) {
      }
      ASSERT_EQ(rc, PkgZipResult::Done);
      first = false;
    }
    pkgZipClose(r);
    std::fclose(f);
  }
  ASSERT_TRUE(pkgZipFinish(w));
}

// The template of the packages these tests build.
PkgManifest editTemplate() {
  PkgManifest tmpl{};
  pkgManifestInit(&tmpl);
  std::strcpy(tmpl.id, "acme.edit");
  std::strcpy(tmpl.name, "Edit");
  tmpl.version[0] = 1;
  tmpl.kind = PkgKindApp;
  return tmpl;
}

TEST(CheckAhead, FirstDifferingFileIsNamedWhateverTheThreads) {
  TempDir dir;
  PkgManifest tmpl = editTemplate();
  const std::vector<std::string> names = {"A.TXT", "B.BIG", "C.TXT", "D.BIN"};
  auto sizeOf = [](const std::string &n) { return n == "B.BIG" ? (9u << 20) : 300000u; };
  // Each variant changes the files marked 1 (same sizes, other bytes).
  struct Case {
    const char *changed;
    const char *named;
  } cases[] = {{"1001", "A.TXT"}, {"0011", "C.TXT"}, {"0001", "D.BIN"},
               {"0000", nullptr}, {"0101", "B.BIG"}, {"0100", "B.BIG"}};
  char err[420];
  for (const std::string &n : names)
    writeText(dir / ("good/APPS/ACME/EDIT/" + n), std::string(sizeOf(n), n[0]) + n);
  ASSERT_TRUE(pkgYpkBuild(&tmpl, (dir / "good").c_str(), (dir / "GOOD.YPK").c_str(), nullptr, err,
                          sizeof err))
      << err;
  for (const Case &c : cases) {
    std::string bad = dir / (std::string("bad") + c.changed);
    for (size_t i = 0; i < names.size(); i++)
      writeText(bad + "/APPS/ACME/EDIT/" + names[i],
                std::string(sizeOf(names[i]), c.changed[i] == '1' ? 'z' : names[i][0]) + names[i]);
    std::string built = bad + ".YPK", spliced = bad + "S.YPK";
    ASSERT_TRUE(pkgYpkBuild(&tmpl, bad.c_str(), built.c_str(), nullptr, err, sizeof err)) << err;
    splice(dir / "GOOD.YPK", built, spliced);
    PkgYpkInfo info;
    ASSERT_TRUE(pkgYpkReadInfo(spliced.c_str(), &info, err, sizeof err)) << err;
    for (int threads : {1, 2, 4}) {
      platformThreadSetCount(threads);
      bool ok = pkgYpkCheckFiles(spliced.c_str(), &info, err, sizeof err);
      if (c.named == nullptr) {
        EXPECT_TRUE(ok) << err;
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(std::string(err), spliced + ": APPS/ACME/EDIT/" + c.named +
                                        " is not the file the manifest lists (it was changed "
                                        "or damaged).")
            << c.changed << " with " << threads << " threads";
      }
    }
    platformThreadSetCount(0);
    pkgYpkInfoFree(&info);
  }
  pkgManifestFree(&tmpl);
}

} // namespace

namespace {

// Flips a byte in the middle of the compressed data of the entry named name.
void damage(const std::string &package, const std::string &name) {
  std::string bytes = yoztest::readText(package);
  size_t header = bytes.find(std::string("PK\x03\x04", 4));
  for (; header != std::string::npos; header = bytes.find(std::string("PK\x03\x04", 4), header + 4))
    if (bytes.compare(header + 30, name.size(), name) == 0)
      break;
  ASSERT_NE(header, std::string::npos) << name;
  auto get16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  size_t packed = get16(header + 18) | get16(header + 20) << 16;
  size_t data = header + 30 + get16(header + 26) + get16(header + 28);
  bytes[data + packed / 2] ^= 0x55;
  writeText(package, bytes);
}

// Builds a package of four text files of about size bytes, damages some
// and checks which one is named.
void checkFirstDamaged(size_t size) {
  TempDir dir;
  PkgManifest tmpl = editTemplate();
  const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT", "D.TXT"};
  char err[420];
  for (const std::string &n : names) {
    std::string text;
    for (int i = 0; text.size() < size; i++)
      text += n + " line " + std::to_string(i * 7919 % 1000) + "\r\n";
    writeText(dir / ("src/APPS/ACME/EDIT/" + n), text);
  }
  ASSERT_TRUE(pkgYpkBuild(&tmpl, (dir / "src").c_str(), (dir / "GOOD.YPK").c_str(), nullptr, err,
                          sizeof err))
      << err;
  struct Case {
    std::vector<std::string> damaged;
    const char *named;
  } cases[] = {{{"C.TXT"}, "C.TXT"}, {{"B.TXT", "D.TXT"}, "B.TXT"}, {{"D.TXT"}, "D.TXT"}};
  for (const Case &c : cases) {
    std::string bad = dir / "BAD.YPK";
    writeText(bad, yoztest::readText(dir / "GOOD.YPK"));
    for (const std::string &n : c.damaged)
      damage(bad, "APPS/ACME/EDIT/" + n);
    PkgYpkInfo info;
    ASSERT_TRUE(pkgYpkReadInfo(bad.c_str(), &info, err, sizeof err)) << err;
    for (int threads : {1, 2, 4}) {
      platformThreadSetCount(threads);
      EXPECT_FALSE(pkgYpkCheckFiles(bad.c_str(), &info, err, sizeof err));
      EXPECT_EQ(std::string(err), bad + ": APPS/ACME/EDIT/" + c.named + ": it is damaged.")
          << threads << " threads";
    }
    platformThreadSetCount(0);
    pkgYpkInfoFree(&info);
  }
  pkgManifestFree(&tmpl);
}

// Entries inflated on worker threads, each alone or small ones together in
// one task: a damaged one is named as when the reader inflates everything in
// turn, the first in archive order.
TEST(CheckAhead, FirstDamagedEntryIsNamedWhateverTheThreads) {
  for (size_t size : {300000, 3000}) {
    SCOPED_TRACE(size);
    checkFirstDamaged(size);
  }
}

} // namespace
