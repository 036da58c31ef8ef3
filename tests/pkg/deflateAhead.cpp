// The writer's deflate on pieces and worker threads: large files are cut into
// pieces whose deflate streams are joined into one, files announced with
// pkgZipPlan are deflated ahead, and none of it may change a single byte of
// the archive or what the reader and other tools get back.
#include "pkgZip.h"
#include "platformThread.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using yoztest::TempDir;

namespace {

struct Source {
  const char *name;
  std::string data;
  uint16_t method; // expected
};

// Bytes like program code: small values and repeats, some noise.
std::string codeLike(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char &c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    unsigned k = x & 7;
    c = char(k < 5 ? k : x >> 24);
  }
  return s;
}

std::string textLike(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    s += std::string(1 + rng() % 7, char('a' + rng() % 6));
    s += (rng() % 12 == 0) ? "\r\n" : " ";
  }
  s.resize(n);
  return s;
}

constexpr size_t kPiece = 4u << 20;
constexpr char kIni[] = "[package]\r\nid = a.b\r\n";

std::vector<Source> sources() {
  std::vector<Source> v;
  v.push_back({"EMPTY.DAT", "", 0});
  v.push_back({"ONE.TXT", "x", 0}); // deflate cannot make one byte smaller
  v.push_back({"SMALL.TXT", textLike(300000, 1), 8});
  v.push_back({"PIECE.BIN", codeLike(kPiece, 2), 8});
  v.push_back({"PIECE1.BIN", codeLike(kPiece + 1, 3), 8});
  v.push_back({"RANDOM.PAK", yoztest::randomBytes(kPiece + 4096, 3), 0});
  // Several multi-piece files, so that the first piece's stream ends at
  // different bit positions before the join.
  for (unsigned i = 0; i < 4; i++) {
    static const char *names[] = {"C0.BIN", "C1.BIN", "C2.BIN", "C3.BIN"};
    v.push_back({names[i], codeLike(kPiece + 1000 * i + 7, 10 + i), 8});
  }
  // Above the reader's whole-entry bound: read back through the stream.
  v.push_back({"LONG.BIN", codeLike(2 * kPiece + kPiece / 3, 4), 8});
  return v;
}

// Writes every source as a file entry (with a plan when asked) after one
// memory entry, with the given number of threads; returns the archive bytes.
std::string writeArchive(const TempDir &dir, const std::vector<Source> &srcs, int threads,
                         bool plan, const std::string &out, bool textHarder = false) {
  std::vector<std::string> paths;
  for (const Source &s : srcs) {
    paths.push_back(dir / s.name);
    if (!yoztest::fileExists(paths.back()))
      yoztest::writeText(paths.back(), s.data);
  }
  platformThreadSetCount(threads);
  PkgZipWriter *w = pkgZipCreate(out.c_str());
  EXPECT_NE(w, nullptr);
  pkgZipTextHarder(w, textHarder);
  if (plan)
    pkgZipPlan(w, paths);
  EXPECT_TRUE(pkgZipAddMem(w, "PACKAGE.INI", kIni, sizeof kIni - 1, 1000000000));
  for (size_t i = 0; i < srcs.size(); i++) {
    EXPECT_TRUE(pkgZipBeginFile(w, srcs[i].name, paths[i].c_str())) << srcs[i].name;
    PkgZipResult rc;
    while ((rc = pkgZipStep(w, 1 << 20)) == PkgZipResult::More) {
    }
    EXPECT_EQ(rc, PkgZipResult::Done) << srcs[i].name;
  }
  EXPECT_TRUE(pkgZipFinish(w));
  platformThreadSetCount(0);
  return yoztest::readText(out);
}

bool appendSink(void *context, const void *bytes, size_t count) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(bytes), count);
  return true;
}

TEST(DeflateAhead, SameArchiveWhateverTheThreadsAndEveryEntryReadsBack) {
  TempDir dir;
  std::vector<Source> srcs = sources();
  std::string one = writeArchive(dir, srcs, 1, true, dir / "ONE.ZIP");
  std::string four = writeArchive(dir, srcs, 4, true, dir / "FOUR.ZIP");
  std::string own = writeArchive(dir, srcs, 4, false, dir / "OWN.ZIP");
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == four) << "1 and 4 threads";
  EXPECT_TRUE(one == own) << "with and without a plan";

  FILE *f = std::fopen((dir / "FOUR.ZIP").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  PkgZipReader *r = pkgZipOpen(pkgZipFileRead, f);
  PkgZipEntry e;
  ASSERT_EQ(pkgZipNext(r, &e), PkgZipResult::Entry);
  ASSERT_EQ(pkgZipData(r, nullptr, nullptr, INT_MAX), PkgZipResult::Done);
  for (const Source &s : srcs) {
    ASSERT_EQ(pkgZipNext(r, &e), PkgZipResult::Entry) << pkgZipProblemText(r);
    EXPECT_STREQ(e.name, s.name);
    EXPECT_EQ(e.method, s.method) << s.name;
    if (s.method == 8) {
      EXPECT_LT(e.packed, e.size) << s.name;
    }
    std::string got;
    PkgZipResult rc;
    while ((rc = pkgZipData(r, appendSink, &got, 300000)) == PkgZipResult::More) {
    }
    EXPECT_EQ(rc, PkgZipResult::Done) << s.name << ": " << pkgZipProblemText(r);
    EXPECT_TRUE(got == s.data) << s.name;
  }
  EXPECT_EQ(pkgZipNext(r, &e), PkgZipResult::End);
  pkgZipClose(r);
  std::fclose(f);

  // An independent inflater and CRC check over the joined streams.
  yoztest::RunResult py =
      yoztest::runShell("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                        "print(z.testzip()); print(sum(len(z.read(i)) for i in z.namelist()))\" " +
                        (dir / "FOUR.ZIP"));
  size_t total = sizeof kIni - 1;
  for (const Source &s : srcs)
    total += s.data.size();
  EXPECT_EQ(py.out, "None\n" + std::to_string(total) + "\n") << py.err;
}

// Text deflated harder (as package builds ask) is smaller, the rest is byte
// for byte what the default writes, and the archive is still the same
// whatever the threads, with text cut into pieces too.
TEST(DeflateAhead, TextDeflatedHarderIsSmallerAndTheSameWhateverTheThreads) {
  TempDir dir;
  std::vector<Source> srcs = sources();
  srcs.push_back({"BIG.TXT", textLike(kPiece + 70000, 7), 8});
  std::string plain = writeArchive(dir, srcs, 1, true, dir / "PLAIN.ZIP");
  std::string one = writeArchive(dir, srcs, 1, true, dir / "ONE.ZIP", true);
  std::string four = writeArchive(dir, srcs, 4, true, dir / "FOUR.ZIP", true);
  std::string own = writeArchive(dir, srcs, 3, false, dir / "OWN.ZIP", true);
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == four) << "1 and 4 threads";
  EXPECT_TRUE(one == own) << "with and without a plan";

  PkgZipDir harder, before;
  ASSERT_EQ(pkgZipDirRead((dir / "FOUR.ZIP").c_str(), &harder), PKG_ZIP_DIR_OK);
  ASSERT_EQ(pkgZipDirRead((dir / "PLAIN.ZIP").c_str(), &before), PKG_ZIP_DIR_OK);
  ASSERT_EQ(harder.entries.size(), before.entries.size());
  for (size_t i = 0; i < harder.entries.size(); i++) {
    const PkgZipDirEntry &h = harder.entries[i], &b = before.entries[i];
    SCOPED_TRACE(h.name);
    EXPECT_EQ(h.crc, b.crc);
    EXPECT_EQ(h.method, b.method);
    bool text =
        h.name.size() > 4 && h.name.compare(h.name.size() - 4, 4, ".TXT") == 0 && h.size > 1;
    if (text) {
      EXPECT_LT(h.packed, b.packed);
    } else {
      EXPECT_EQ(h.packed, b.packed);
      // The data follow the local header and name (no extra field).
      size_t hd = h.offset + 30 + h.name.size(), bd = b.offset + 30 + b.name.size();
      EXPECT_TRUE(four.compare(hd, h.packed, plain, bd, b.packed) == 0);
    }
  }
  yoztest::RunResult t = yoztest::runShell("unzip -tq " + (dir / "FOUR.ZIP"));
  EXPECT_EQ(t.status, 0) << t.out << t.err;
}

TEST(DeflateAhead, AbortWhileWorkersDeflateLeavesNothing) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; i++) {
    paths.push_back(dir / ("F" + std::to_string(i) + ".BIN"));
    yoztest::writeText(paths.back(), codeLike(kPiece + 5, 20 + i));
  }
  platformThreadSetCount(3);
  std::string out = dir / "OUT.ZIP";
  PkgZipWriter *w = pkgZipCreate(out.c_str());
  pkgZipPlan(w, paths);
  ASSERT_TRUE(pkgZipBeginFile(w, "F0.BIN", paths[0].c_str()));
  EXPECT_EQ(pkgZipStep(w, 1), PkgZipResult::More);
  pkgZipAbort(w);
  platformThreadSetCount(0);
  EXPECT_FALSE(yoztest::fileExists(out));
}

TEST(DeflateAhead, FileBegunOutOfPlanOrderIsStillWritten) {
  TempDir dir;
  std::string a = dir / "A.TXT", b = dir / "B.TXT";
  yoztest::writeText(a, textLike(100000, 5));
  yoztest::writeText(b, textLike(5000, 6));
  platformThreadSetCount(2);
  std::string out = dir / "OUT.ZIP";
  PkgZipWriter *w = pkgZipCreate(out.c_str());
  pkgZipPlan(w, {a, b});
  for (const std::string &p : {b, a}) {
    ASSERT_TRUE(pkgZipBeginFile(w, p == a ? "A.TXT" : "B.TXT", p.c_str()));
    PkgZipResult rc;
    while ((rc = pkgZipStep(w, INT_MAX)) == PkgZipResult::More) {
    }
    EXPECT_EQ(rc, PkgZipResult::Done);
  }
  EXPECT_TRUE(pkgZipFinish(w));
  platformThreadSetCount(0);
  yoztest::RunResult t = yoztest::runShell("unzip -tq " + out);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
}

} // namespace
