// The package ZIP layer against itself: round trips through the writer and
// the streaming reader, every reader problem, the writer's limits and
// fallback, raw copies, DOS stamps and the central-directory reader.
#include "pkgZip.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using yoztest::TempDir;

namespace {

// A byte source over a string that hands out at most `piece` bytes per call
// and can fail instead of ending.
struct MemSource {
  // Passed as the read context by address, so the object has to stay in place until the reader
  // over it is closed.
  std::string data;
  // Never runs past data.size(), because memRead adds only what it has copied. The subtraction in
  // memRead depends on this: it is unsigned and would wrap to a huge count.
  size_t pos = 0;
  // The default sets no limit. With 1 each call gives a single byte, so the reader meets a short
  // read inside every header field.
  size_t piece = SIZE_MAX;
  // Turns the end of the data into a read error: memRead then returns -1 where it would return 0.
  // The bytes before the end are still delivered normally.
  bool failAtEnd = false;
};

int memRead(void *context, void *buffer, int capacity) {
  auto *s = static_cast<MemSource *>(context);
  // The smallest of three limits wins. With 40 bytes of data, pos 30, no piece limit and room for
  // 65536, the result is 10. A negative capacity would become a huge size_t, so callers must not
  // pass one.
  size_t n = std::min({size_t(capacity), s->piece, s->data.size() - s->pos});
  if (n == 0 && s->failAtEnd)
    return -1;
  memcpy(buffer, s->data.data() + s->pos, n);
  s->pos += n;
  return int(n);
}

// Takes the count as given, so NUL bytes in binary data are kept. The context must point to a
// std::string, and data of successive calls is joined in order.
bool appendSink(void *context, const void *bytes, size_t count) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(bytes), count);
  return true;
}

// Stands in for a full disk: returning false makes the reader stop with PKG_ZIP_PROBLEM_KEEP.
bool refuseSink(void *, const void *, size_t) {
  return false;
}

// One entry as the walk saw it. For an entry that failed midway, data holds whatever the sink had
// received up to then.
struct Item {
  PkgZipEntry entry;
  std::string data;
};

struct ReadResult {
  std::vector<Item> items;
  // Never stays Entry: the walk ends with End or Failed from pkgZipNext, or with the result of the
  // data call that broke it off.
  std::optional<PkgZipResult> last; // the result that ended the walk
  int problem = 0;                  // the reader's problem code at the end
  std::string text;
  uint64_t offsetAtEnd = 0;
};

// Walks an archive entry by entry, collecting data (compressed data when
// packed is set).
ReadResult readArchive(const std::string &bytes, int budget = 65536, size_t piece = SIZE_MAX,
                       bool packed = false) {
  // The reader is handed only the address of src, which therefore has to outlive r. Both live in
  // this function, and r is closed before it returns.
  MemSource src{bytes, 0, piece, false};
  PkgZipReader *r = pkgZipOpen(memRead, &src);
  ReadResult res;
  PkgZipEntry e;
  // The result is stored and tested in one step, so the value that ends the loop, End or Failed,
  // is already in res.last afterwards.
  while ((res.last = pkgZipNext(r, &e)) == PkgZipResult::Entry) {
    Item item{e, {}};
    PkgZipResult rc;
    uint64_t done = 0;
    // The data call runs at least once for every entry, folders and empty files included, because
    // pkgZipNext fails when data of the current entry is still unread.
    do {
      rc = packed ? pkgZipDataPacked(r, appendSink, &item.data, budget)
                  : pkgZipData(r, appendSink, &item.data, budget);
      if (rc == PkgZipResult::More) {
        // Progress may stand still between two calls but not go back. The count starts again for
        // each entry, which is why done is declared inside the outer loop.
        EXPECT_GE(pkgZipDoneBytes(r), done);
        done = pkgZipDoneBytes(r);
      }
    } while (rc == PkgZipResult::More);
    // Stored before rc is checked, so an entry whose data turns out bad still counts. The entries
    // column in ReaderProblems relies on that: 1 there can mean one entry whose data failed.
    res.items.push_back(item);
    if (rc != PkgZipResult::Done) {
      // Replaces the Entry left by the loop condition; otherwise the caller would not see that the
      // data failed.
      res.last = rc;
      break;
    }
  }
  // Problem, text and offset are asked of the reader, so they must be fetched before pkgZipClose.
  // The text is copied into a std::string.
  res.problem = pkgZipProblem(r);
  res.text = pkgZipProblemText(r);
  res.offsetAtEnd = pkgZipOffset(r);
  pkgZipClose(r);
  return res;
}

// Only seven different lines occur, each 38 bytes long, so the pattern repeats after 266 bytes and
// deflate shrinks it well. 3000 lines give 114000 bytes.
std::string repeatedLines(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; i++)
    s += "line " + std::to_string(i % 7) + " of a text that repeats itself\r\n";
  return s;
}

// Computed with zlib directly over the original data, as a reference that does not pass through
// the archive code.
uint32_t crcOf(const std::string &s) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

// Reads little-endian, as ZIP stores its numbers: bytes 50 4B give 0x4B50. The uint8_t casts
// matter where char is signed, since a byte of 0x80 or more would otherwise extend its sign into
// the upper bits. at + 1 must lie inside the string.
uint16_t get16(const std::string &s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
// The low half comes first: 50 4B 03 04 gives 0x4B50 and 0x0403, together 0x04034B50. The upper
// half is widened to uint32_t before the shift, because a promoted int could overflow there.
uint32_t get32(const std::string &s, size_t at) {
  return uint32_t(get16(s, at)) | uint32_t(get16(s, at + 2)) << 16;
}
// Writes only the low 16 bits of v and drops the rest; set32 counts on this when it passes its
// whole value for the low half.
void set16(std::string &s, size_t at, uint32_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}
void set32(std::string &s, size_t at, uint32_t v) {
  set16(s, at, v);
  set16(s, at + 2, v >> 16);
}

// ASSERT_EQ needs a function returning void, and when it fails it leaves only this helper; the
// calling test goes on with its next statement.
void stepToEnd(PkgZipWriter *w, int budget = INT_MAX) {
  PkgZipResult rc;
  while ((rc = pkgZipStep(w, budget)) == PkgZipResult::More) {
  }
  ASSERT_EQ(rc, PkgZipResult::Done);
}

const time_t sWhen = 1700000000; // a fixed moment for stamps

// An archive of one entry from memory, as bytes.
std::string oneEntry(const std::string &name, const std::string &data) {
  // The writer works on a path, so the archive goes through a real file. Its bytes are read into
  // the return value before dir is destroyed.
  TempDir dir;
  std::string path = dir / "one.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  EXPECT_TRUE(pkgZipAddMem(w, name.c_str(), data.data(), data.size(), sWhen));
  EXPECT_TRUE(pkgZipFinish(w));
  return yoztest::readText(path);
}

// The folder entry has no data, which lets ReaderProblems give it a size by patching the header
// and expect the reader to refuse it.
std::string folderOnly() {
  TempDir dir;
  std::string path = dir / "f.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  EXPECT_TRUE(pkgZipAddFolder(w, "F", sWhen));
  EXPECT_TRUE(pkgZipFinish(w));
  return yoztest::readText(path);
}

} // namespace

// Writes five entries that cover both methods and both ways of adding, then reads the same bytes
// under many budgets and piece sizes, and last compares the local headers with the central
// directory.
TEST(ZipFormat, RoundTripAcrossBudgetsAndSourcePieces) {
  TempDir dir;
  const std::string text = repeatedLines(3000);
  const std::string noise = yoztest::randomBytes(70000, 1);
  yoztest::writeText(dir / "empty.bin", "");
  yoztest::writeText(dir / "text.txt", text);
  std::string path = dir / "a.zip";

  PkgZipWriter *w = pkgZipCreate(path.c_str());
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pkgZipAddMem(w, "PACKAGE.INI", text.data(), 500, sWhen));
  // A file entry is only opened here; the steps after it do the work. With a budget of 1000, the
  // 114000 bytes of text.txt need many of them.
  ASSERT_TRUE(pkgZipBeginFile(w, "DOC/TEXT.TXT", (dir / "text.txt").c_str()));
  stepToEnd(w, 1000);
  ASSERT_TRUE(pkgZipBeginFile(w, "EMPTY.BIN", (dir / "empty.bin").c_str()));
  stepToEnd(w);
  ASSERT_TRUE(pkgZipAddMem(w, "NOISE.BIN", noise.data(), noise.size(), sWhen));
  // A single byte cannot get smaller by deflating, so this entry is expected with method 0
  // although it was not empty.
  ASSERT_TRUE(pkgZipAddMem(w, "ONE", "x", 1, sWhen));
  ASSERT_TRUE(pkgZipFinish(w));
  std::string bytes = yoztest::readText(path);

  // What the reader must report, in the order of writing. Method 8 is deflate and 0 is stored: the
  // repeating text shrinks, while the noise, the single byte and the empty file do not.
  struct Want {
    const char *name;
    std::string data;
    uint16_t method;
  } const want[] = {
      {"PACKAGE.INI", text.substr(0, 500), 8},
      {"DOC/TEXT.TXT", text, 8},
      {"EMPTY.BIN", "", 0},
      {"NOISE.BIN", noise, 0},
      {"ONE", "x", 0},
  };

  // Small budgets and a source that dribbles bytes exercise every resume
  // point of the reader; the results must not depend on them.
  const int budgets[] = {1, 7, 4096, INT_MAX};
  const size_t pieces[] = {1, 5, 16384, SIZE_MAX};
  for (int budget : budgets) {
    for (size_t piece : pieces) {
      // Leaves out two of the sixteen pairs, piece 1 with budget 4096 and with INT_MAX, so
      // fourteen runs remain.
      if (piece == 1 && budget > 7)
        continue; // slow and adds nothing over the other small cases
      SCOPED_TRACE("budget " + std::to_string(budget) + " piece " + std::to_string(piece));
      ReadResult res = readArchive(bytes, budget, piece);
      ASSERT_EQ(res.last, PkgZipResult::End) << res.text;
      ASSERT_EQ(res.items.size(), std::size(want));
      for (size_t i = 0; i < std::size(want); i++) {
        const PkgZipEntry &e = res.items[i].entry;
        EXPECT_STREQ(e.name, want[i].name);
        EXPECT_FALSE(e.folder);
        EXPECT_EQ(e.method, want[i].method) << e.name;
        EXPECT_EQ(e.size, want[i].data.size());
        EXPECT_EQ(e.crc, crcOf(want[i].data));
        // Compared inside EXPECT_TRUE so that a mismatch prints the entry name and not up to
        // 114000 bytes of content.
        EXPECT_TRUE(res.items[i].data == want[i].data) << e.name;
      }
      // The walk ends with the archive, its directory and end record read.
      EXPECT_EQ(res.offsetAtEnd, bytes.size());
    }
  }

  // Local headers were rewritten with the final CRC and sizes, and agree
  // with the central directory.
  PkgZipDir zd;
  ASSERT_EQ(pkgZipDirRead(path.c_str(), &zd), PKG_ZIP_DIR_OK);
  ASSERT_EQ(zd.entries.size(), std::size(want));
  for (const PkgZipDirEntry &c : zd.entries) {
    // The directory's offset leads to the local header of the same entry; the fields below are
    // then read at their fixed places from there.
    size_t at = c.offset;
    EXPECT_EQ(get32(bytes, at), 0x04034B50u);
    // With bit 3 of the flags clear there is no data descriptor behind the data, so the CRC and
    // both sizes in the local header itself have to be right.
    EXPECT_EQ(get16(bytes, at + 6), 0) << "flags";
    EXPECT_EQ(get16(bytes, at + 8), c.method);
    EXPECT_EQ(get32(bytes, at + 14), c.crc) << c.name;
    EXPECT_EQ(get32(bytes, at + 18), c.packed) << c.name;
    EXPECT_EQ(get32(bytes, at + 22), c.size) << c.name;
    EXPECT_EQ(get16(bytes, at + 28), 0) << "extra field";
    EXPECT_EQ(c.comment, "");
    if (c.method == 8) {
      // Strictly smaller: an entry whose deflated form is not shorter than its data must not keep
      // method 8.
      EXPECT_LT(c.packed, c.size);
    } else {
      EXPECT_EQ(c.packed, c.size);
    }
  }
}

TEST(ZipFormat, EveryHeaderFieldAsWritten) {
  // The desktop reads these records field by field: each one, at its
  // offset, for a stored and a deflated entry.
  TempDir dir;
  std::string path = dir / "h.zip";
  const std::string text = repeatedLines(50);
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  ASSERT_TRUE(pkgZipAddMem(w, "A.TXT", "abc", 3, sWhen));
  ASSERT_TRUE(pkgZipAddMem(w, "DIR/B.TXT", text.data(), text.size(), sWhen));
  ASSERT_TRUE(pkgZipFinish(w));
  const std::string z = yoztest::readText(path);
  // The expected stamp comes from the same conversion, so this test checks where the stamp is
  // placed. Whether the conversion is right is checked in DosStampsInLocalTime with numbers worked
  // out by hand.
  uint16_t date, time;
  pkgZipDosStamp(sWhen, &date, &time);

  // Entry A takes a 30-byte header, a 5-byte name and 3 data bytes, so B starts at 38.
  const size_t a = 0, b = 30 + 5 + 3;
  // The deflated length is not known in advance and is taken from the header. The size check below
  // proves it: a wrong value would shift the computed end of the archive.
  const uint32_t bPacked = get32(z, b + 18);
  // Each directory record is 46 bytes plus its name, with no extra field or comment. The directory
  // begins at 77 + bPacked, its second record 51 bytes later, and the end record 55 bytes after
  // that.
  const size_t dir0 = b + 30 + 9 + bPacked, dir1 = dir0 + 46 + 5, end = dir1 + 46 + 9;
  ASSERT_EQ(z.size(), end + 22);
  EXPECT_LT(bPacked, text.size());
  EXPECT_EQ(z.substr(a + 30, 8), "A.TXTabc");
  EXPECT_EQ(z.substr(b + 30, 9), "DIR/B.TXT");
  EXPECT_EQ(z.substr(dir0 + 46, 5), "A.TXT");
  EXPECT_EQ(z.substr(dir1 + 46, 9), "DIR/B.TXT");

  // One header field: its absolute offset in z, its width of 2 or 4 bytes and the value it must
  // hold.
  struct Field {
    const char *what;
    size_t at;
    int width;
    uint32_t value;
  } const fields[] = {
      // Local headers.
      {"A signature", a, 4, 0x04034B50},
      {"A needs", a + 4, 2, 20},
      {"A flags", a + 6, 2, 0},
      {"A method", a + 8, 2, 0},
      {"A time", a + 10, 2, time},
      {"A date", a + 12, 2, date},
      {"A crc", a + 14, 4, crcOf("abc")},
      {"A packed", a + 18, 4, 3},
      {"A size", a + 22, 4, 3},
      {"A name", a + 26, 2, 5},
      {"A extra", a + 28, 2, 0},
      {"B signature", b, 4, 0x04034B50},
      {"B needs", b + 4, 2, 20},
      {"B flags", b + 6, 2, 0},
      {"B method", b + 8, 2, 8},
      {"B crc", b + 14, 4, crcOf(text)},
      {"B size", b + 22, 4, uint32_t(text.size())},
      {"B name", b + 26, 2, 9},
      {"B extra", b + 28, 2, 0},
      // Central directory.
      {"CA signature", dir0, 4, 0x02014B50},
      {"CA made by", dir0 + 4, 2, 20},
      {"CA needs", dir0 + 6, 2, 20},
      {"CA flags", dir0 + 8, 2, 0},
      {"CA method", dir0 + 10, 2, 0},
      {"CA time", dir0 + 12, 2, time},
      {"CA date", dir0 + 14, 2, date},
      {"CA crc", dir0 + 16, 4, crcOf("abc")},
      {"CA packed", dir0 + 20, 4, 3},
      {"CA size", dir0 + 24, 4, 3},
      {"CA name", dir0 + 28, 2, 5},
      {"CA extra", dir0 + 30, 2, 0},
      {"CA comment", dir0 + 32, 2, 0},
      {"CA disk", dir0 + 34, 2, 0},
      {"CA internal", dir0 + 36, 2, 0},
      {"CA external", dir0 + 38, 4, 0},
      {"CA offset", dir0 + 42, 4, a},
      {"CB method", dir1 + 10, 2, 8},
      {"CB time", dir1 + 12, 2, time},
      {"CB date", dir1 + 14, 2, date},
      {"CB crc", dir1 + 16, 4, crcOf(text)},
      {"CB packed", dir1 + 20, 4, bPacked},
      {"CB size", dir1 + 24, 4, uint32_t(text.size())},
      {"CB external", dir1 + 38, 4, 0},
      {"CB offset", dir1 + 42, 4, uint32_t(b)},
      // End record.
      {"end signature", end, 4, 0x06054B50},
      {"end disk", end + 4, 2, 0},
      {"end directory disk", end + 6, 2, 0},
      {"end entries here", end + 8, 2, 2},
      {"end entries", end + 10, 2, 2},
      {"end directory size", end + 12, 4, uint32_t(end - dir0)},
      {"end directory offset", end + 16, 4, uint32_t(dir0)},
      {"end comment", end + 20, 2, 0},
  };
  for (const Field &f : fields)
    EXPECT_EQ(f.width == 2 ? get16(z, f.at) : get32(z, f.at), f.value) << f.what;
}

// The writer deflates first and finds out only on the way that it does not pay. This test follows
// the progress through that switch and then checks the file left behind.
TEST(ZipFormat, IncompressibleEntryFallsBackToStoring) {
  TempDir dir;
  const std::string noise = yoztest::randomBytes(200000, 2);
  yoztest::writeText(dir / "noise.bin", noise);
  std::string path = dir / "n.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  ASSERT_TRUE(pkgZipBeginFile(w, "NOISE.BIN", (dir / "noise.bin").c_str()));
  uint64_t last = 0;
  bool fellBack = false;
  PkgZipResult rc;
  while ((rc = pkgZipStep(w, 4096)) == PkgZipResult::More) {
    // Must be asked between steps, while the entry is open; once the entry is done the count is
    // back at 0, as checked after the loop.
    uint64_t added = pkgZipAdded(w);
    EXPECT_GE(added, last) << "progress never goes back";
    last = added;
    // Once the whole size is reported before the end, it is the fallback.
    fellBack = fellBack || added == noise.size();
    // fellBack stays set once it is true, so from then on each step must report the full 200000
    // bytes: storing the data again does not start the progress anew.
    if (fellBack) {
      EXPECT_EQ(added, noise.size());
    }
  }
  ASSERT_EQ(rc, PkgZipResult::Done);
  EXPECT_TRUE(fellBack);
  EXPECT_EQ(pkgZipAdded(w), 0u);
  ASSERT_TRUE(pkgZipFinish(w));

  // Header and name take 39 bytes, the directory record 55 and the end record 22, so with 200000
  // data bytes the file must have exactly 200116.
  std::string bytes = yoztest::readText(path);
  // Nothing of the abandoned deflate output is left behind.
  EXPECT_EQ(bytes.size(), (30 + 9) + noise.size() + (46 + 9) + 22);
  ReadResult res = readArchive(bytes);
  ASSERT_EQ(res.last, PkgZipResult::End);
  ASSERT_EQ(res.items.size(), 1u);
  EXPECT_EQ(res.items[0].entry.method, 0);
  EXPECT_EQ(res.items[0].entry.packed, noise.size());
  EXPECT_TRUE(res.items[0].data == noise);
}

TEST(ZipFormat, EmptyFileIsStoredAndCompleteAtOnce) {
  TempDir dir;
  yoztest::writeText(dir / "e", "");
  std::string path = dir / "e.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  // Stepping with nothing open is no error, so a caller may step once more after an entry has
  // ended.
  EXPECT_EQ(pkgZipStep(w, 1), PkgZipResult::Done) << "no entry open";
  ASSERT_TRUE(pkgZipBeginFile(w, "E", (dir / "e").c_str()));
  EXPECT_EQ(pkgZipStep(w, 1), PkgZipResult::Done);
  ASSERT_TRUE(pkgZipFinish(w));
  std::string bytes = yoztest::readText(path);
  // The first local header starts at 0, so 8 is its method, 14 the CRC, 18 the packed size and 22
  // the size. The CRC of no data is 0.
  EXPECT_EQ(get16(bytes, 8), 0);
  EXPECT_EQ(get32(bytes, 14), 0u);
  EXPECT_EQ(get32(bytes, 18), 0u);
  EXPECT_EQ(get32(bytes, 22), 0u);
}

TEST(ZipFormat, StoredEntryCompletesInTheCallThatFinishesIt) {
  // A budget used up exactly by the last stored byte still ends the entry.
  TempDir dir;
  std::string path = dir / "x.zip";
  const std::string noise = yoztest::randomBytes(4096, 4);
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  // Opened with Begin, not Add, so that the test sets the budget of the step itself. The budget
  // counts both passes: 4096 bytes deflated plus 4096 stored make 8192.
  ASSERT_TRUE(pkgZipBeginMem(w, "N.BIN", noise.data(), noise.size(), sWhen));
  // One chunk deflated and given up, the same chunk stored.
  EXPECT_EQ(pkgZipStep(w, 2 * 4096), PkgZipResult::Done);
  ASSERT_TRUE(pkgZipFinish(w));

  MemSource src{yoztest::readText(path)};
  PkgZipReader *r = pkgZipOpen(memRead, &src);
  PkgZipEntry e;
  ASSERT_EQ(pkgZipNext(r, &e), PkgZipResult::Entry);
  ASSERT_EQ(e.method, 0);
  std::string data;
  // The reader follows the same rule: a budget equal to the data must give Done at once and not a
  // More that needs one further call.
  EXPECT_EQ(pkgZipData(r, appendSink, &data, int(noise.size())), PkgZipResult::Done);
  EXPECT_TRUE(data == noise);
  pkgZipClose(r);
}

// Every refusal up to the abort leaves the writer usable, which the accepted 259-byte name in
// between shows. Only the last part ends in a failed finish.
TEST(ZipFormat, WriterRefusesWhatTheSubsetCannotHold) {
  TempDir dir;
  std::string path = dir / "l.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  ASSERT_NE(w, nullptr);
  // The longest name is 259 bytes, one less than the 260-byte buffers used for names elsewhere in
  // these tests. A folder name is counted with its slash, so 259 bytes are too many there.
  std::string n259(259, 'N'), n260(260, 'N');
  EXPECT_FALSE(pkgZipAddMem(w, "", "x", 1, sWhen));
  EXPECT_FALSE(pkgZipAddMem(w, n260.c_str(), "x", 1, sWhen));
  EXPECT_FALSE(pkgZipAddMem(w, "DIR/", "", 0, sWhen)) << "a folder name for data";
  EXPECT_FALSE(pkgZipAddFolder(w, n259.c_str(), sWhen)) << "259 bytes plus the slash";
  EXPECT_FALSE(pkgZipAddFolder(w, "/", sWhen));
  EXPECT_TRUE(pkgZipAddMem(w, n259.c_str(), "x", 1, sWhen));
  EXPECT_FALSE(pkgZipBeginFile(w, "MISSING", (dir / "missing").c_str()));
  EXPECT_FALSE(pkgZipBeginFile(w, "FOLDER", dir.path().c_str())) << "not a regular file";

  pkgZipAbort(w);
  EXPECT_FALSE(yoztest::fileExists(path)) << "abort removes the file";

  // An entry whose end would reach 4 GiB is refused before any data is read.
  w = pkgZipCreate(path.c_str());
  // Header, one-byte name and data together may reach 4294967295 at most, the largest 32-bit
  // value. That leaves 4294967264 bytes of data; one more is refused.
  const size_t justFits = size_t((uint64_t(1) << 32) - 30 - 1 - 1);
  // Only its address is handed over. The entry claims almost 4 GiB while the buffer has one byte,
  // so it must never be stepped; the test ends it by the failing finish.
  static const char dummy[1] = {0};
  EXPECT_TRUE(pkgZipHasRoom(w, "A", justFits));
  EXPECT_FALSE(pkgZipHasRoom(w, "A", justFits + 1));
  EXPECT_FALSE(pkgZipBeginMem(w, "A", dummy, justFits + 1, sWhen));
  ASSERT_TRUE(pkgZipBeginMem(w, "A", dummy, justFits, sWhen));
  EXPECT_FALSE(pkgZipBeginMem(w, "B", dummy, 0, sWhen)) << "an entry is still open";
  EXPECT_FALSE(pkgZipFinish(w)) << "an entry is still open";
  EXPECT_FALSE(yoztest::fileExists(path)) << "a failed finish removes the file";
}

// The end record counts entries in 16 bits, so 65535 is the last number it can hold.
TEST(ZipFormat, AtMost65535Entries) {
  TempDir dir;
  std::string path = dir / "many.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  char name[16];
  for (int i = 0; i < 65535; i++) {
    // Five digits are enough up to 65534, so each name has 6 characters plus the NUL and none
    // occurs twice.
    snprintf(name, sizeof name, "E%05d", i);
    ASSERT_TRUE(pkgZipAddMem(w, name, nullptr, 0, sWhen)) << i;
  }
  // Data, folder and raw copy are three separate ways in, and each has to check the limit. The
  // finish afterwards still succeeds, so refusing an entry does not spoil the archive.
  EXPECT_FALSE(pkgZipAddMem(w, "LAST", nullptr, 0, sWhen));
  EXPECT_FALSE(pkgZipAddFolder(w, "LAST", sWhen));
  PkgZipEntry copy{};
  strcpy(copy.name, "LAST");
  EXPECT_FALSE(pkgZipBeginCopy(w, &copy));
  ASSERT_TRUE(pkgZipFinish(w));

  PkgZipDir zd;
  ASSERT_EQ(pkgZipDirRead(path.c_str(), &zd), PKG_ZIP_DIR_OK);
  ASSERT_EQ(zd.entries.size(), 65535u);
  EXPECT_EQ(zd.entries.back().name, "E65534");
}

// Writes archive a, copies its data entries to b without inflating them, and compares both
// archives in packed form before reading b in plain form.
TEST(ZipFormat, RawCopyKeepsCompressedBytesAndStamps) {
  TempDir dir;
  const std::string text = repeatedLines(5000), noise = yoztest::randomBytes(30000, 3);
  std::string a = dir / "a.zip", b = dir / "b.zip";
  PkgZipWriter *w = pkgZipCreate(a.c_str());
  ASSERT_TRUE(pkgZipAddMem(w, "TEXT.TXT", text.data(), text.size(), sWhen));
  ASSERT_TRUE(pkgZipAddFolder(w, "DIR", sWhen));
  // Stamped 400 days earlier than the others, so a copy that took one stamp for all entries would
  // be noticed.
  ASSERT_TRUE(pkgZipAddMem(w, "DIR/NOISE.BIN", noise.data(), noise.size(), sWhen - 86400 * 400));
  ASSERT_TRUE(pkgZipAddMem(w, "EMPTY", nullptr, 0, sWhen));
  ASSERT_TRUE(pkgZipFinish(w));
  std::string aBytes = yoztest::readText(a);

  // Copy with small budgets from a dribbling source.
  MemSource src{aBytes, 0, 3000, false};
  PkgZipReader *r = pkgZipOpen(memRead, &src);
  w = pkgZipCreate(b.c_str());
  PkgZipEntry e;
  PkgZipResult rc;
  while ((rc = pkgZipNext(r, &e)) == PkgZipResult::Entry) {
    // Raw copy takes data entries only. The folder is skipped without a data call, so b ends up
    // with three entries where a has four.
    if (e.folder) {
      EXPECT_FALSE(pkgZipBeginCopy(w, &e));
      continue;
    }
    ASSERT_TRUE(pkgZipBeginCopy(w, &e)) << e.name;
    // For a copy, the step brings no data itself; bytes arrive through pkgZipCopyWrite. It
    // therefore answers More while packed bytes are missing, and Done at once for the empty entry.
    EXPECT_EQ(pkgZipStep(w, 100), e.packed > 0 ? PkgZipResult::More : PkgZipResult::Done);
    EXPECT_EQ(pkgZipAdded(w), 0u);
    // pkgZipCopyWrite has the signature of a sink, with the writer as its context, so the reader's
    // packed bytes go straight into the open entry. The budget of 777 splits them over many calls.
    while ((rc = pkgZipDataPacked(r, pkgZipCopyWrite, w, 777)) == PkgZipResult::More) {
    }
    ASSERT_EQ(rc, PkgZipResult::Done) << pkgZipProblemText(r);
    EXPECT_EQ(pkgZipStep(w, 100), PkgZipResult::Done);
  }
  ASSERT_EQ(rc, PkgZipResult::End);
  pkgZipClose(r);
  ASSERT_TRUE(pkgZipFinish(w));

  ReadResult ra = readArchive(aBytes, 65536, SIZE_MAX, true);
  ReadResult rb = readArchive(yoztest::readText(b), 65536, SIZE_MAX, true);
  ASSERT_EQ(ra.last, PkgZipResult::End);
  ASSERT_EQ(rb.last, PkgZipResult::End);
  // Folders were not copied, so they are taken out of a's list first; otherwise the index
  // comparison below would pair different entries.
  ra.items.erase(std::remove_if(ra.items.begin(), ra.items.end(),
                                [](const Item &i) { return i.entry.folder; }),
                 ra.items.end());
  ASSERT_EQ(ra.items.size(), rb.items.size());
  for (size_t i = 0; i < ra.items.size(); i++) {
    const PkgZipEntry &x = ra.items[i].entry, &y = rb.items[i].entry;
    EXPECT_STREQ(x.name, y.name);
    EXPECT_EQ(x.method, y.method);
    EXPECT_EQ(x.crc, y.crc);
    EXPECT_EQ(x.packed, y.packed);
    EXPECT_EQ(x.size, y.size);
    EXPECT_EQ(x.date, y.date);
    EXPECT_EQ(x.time, y.time);
    EXPECT_TRUE(ra.items[i].data == rb.items[i].data) << x.name;
    // The bytes collected must also number what the header says, so two equally short reads cannot
    // pass as a match.
    EXPECT_EQ(ra.items[i].data.size(), x.packed);
  }
  // And the copy still inflates to the original.
  ReadResult plain = readArchive(yoztest::readText(b));
  ASSERT_EQ(plain.items.size(), 3u);
  EXPECT_TRUE(plain.items[0].data == text);
  EXPECT_TRUE(plain.items[1].data == noise);
}

TEST(ZipFormat, CopyWriteRefusesExcessAndStrayBytes) {
  TempDir dir;
  std::string path = dir / "c.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  EXPECT_FALSE(pkgZipCopyWrite(w, "abc", 3)) << "no copy entry open";
  ASSERT_TRUE(pkgZipFinish(w) == false);
  EXPECT_FALSE(yoztest::fileExists(path));

  w = pkgZipCreate(path.c_str());
  // Zeroed first, so the entry has method 0. Packed size and size are then equal, as stored data
  // requires.
  PkgZipEntry e{};
  strcpy(e.name, "X");
  e.packed = e.size = 3;
  e.crc = crcOf("abc");
  strcpy(e.name, "X/");
  // Refused before an entry is opened, so the same writer accepts the entry once the name is put
  // right.
  EXPECT_FALSE(pkgZipBeginCopy(w, &e)) << "a folder name for data";
  strcpy(e.name, "X");
  ASSERT_TRUE(pkgZipBeginCopy(w, &e));
  // The entry promised 3 packed bytes and one call brings 4. From then on the writer stays failed:
  // the step reports it, and the finish fails and removes the file.
  EXPECT_FALSE(pkgZipCopyWrite(w, "abcd", 4));
  EXPECT_EQ(pkgZipStep(w, 1), PkgZipResult::Failed);
  EXPECT_FALSE(pkgZipFinish(w));
  EXPECT_FALSE(yoztest::fileExists(path));
}

// Builds one good archive per method, damages a copy for each case and expects the same problem
// code with a budget of 1 as with a large one.
TEST(ZipFormat, ReaderProblems) {
  const std::string text = repeatedLines(400);
  const std::string stored = oneEntry("S.TXT", "stored data"); // 1 byte: stored
  const std::string deflated = oneEntry("D.TXT", text);        // deflated
  // The cases below rely on these methods: the changed stored byte needs method 0, while the cut
  // and broken streams need method 8.
  ASSERT_EQ(get16(stored, 8), 0);
  ASSERT_EQ(get16(deflated, 8), 8);
  // The first data byte is at 35. The other offsets in the cases are header fields: 6 flags, 8
  // method, 14 CRC, 18 packed size, 22 size, 26 name length. Byte 31 is the second letter of the
  // name.
  const size_t dataAt = 30 + 5; // both names have 5 bytes
  const uint32_t packed = get32(deflated, 18);

  // Takes the archive by value, so each case changes its own copy and the good archives stay
  // intact for the next one.
  auto edit = [](std::string s, auto f) {
    f(s);
    return s;
  };
  // One damaged archive. With "no central directory", the cut at 35 + 11 = 46 keeps the whole
  // entry, so its data is read in full and only the next pkgZipNext fails.
  struct Case {
    const char *what;
    std::string bytes;
    // 0 means the local header itself was refused; 1 means it was accepted and the failure came
    // with the data or after it.
    int entries; // entries that pkgZipNext gives before the failure
    // In this table 3 goes with bytes that are cut off or contradict each other, and 4 with
    // headers that ask for something the reader does not take, such as encryption or method 12.
    int problem;
  } const cases[] = {
      {"empty source", "", 0, 3},
      {"unknown signature", edit(stored, [](std::string &s) { s[0] = 'X'; }), 0, 3},
      {"ends inside a header", stored.substr(0, 20), 0, 3},
      {"ends right after the name", stored.substr(0, dataAt), 1, 3},
      {"ends inside deflated data", deflated.substr(0, dataAt + packed / 2), 1, 3},
      {"no central directory", stored.substr(0, dataAt + 11), 1, 3},
      {"stored byte changed", edit(stored, [&](std::string &s) { s[dataAt + 3] ^= 1; }), 1, 3},
      {"CRC changed", edit(deflated, [](std::string &s) { s[14] ^= 0x40; }), 1, 3},
      {"size one more", edit(deflated, [](std::string &s) { set32(s, 22, get32(s, 22) + 1); }), 1,
       3},
      {"size one less", edit(deflated, [](std::string &s) { set32(s, 22, get32(s, 22) - 1); }), 1,
       3},
      {"packed size short", edit(deflated, [](std::string &s) { set32(s, 18, get32(s, 18) - 1); }),
       1, 3},
      {"packed size long", edit(deflated, [](std::string &s) { set32(s, 18, get32(s, 18) + 1); }),
       1, 3},
      {"stored size mismatch",
       edit(stored, [](std::string &s) { set32(s, 18, 5), set32(s, 22, 5); }), 1, 3},
      {"inflate error",
       edit(deflated, [&](std::string &s) { s.replace(dataAt, 4, "\xff\xff\xff\xff"); }), 1, 3},
      {"folder with a size", edit(folderOnly(), [](std::string &s) { set32(s, 22, 1); }), 0, 3},
      {"encrypted", edit(stored, [](std::string &s) { set16(s, 6, 1); }), 0, 4},
      {"data descriptor", edit(stored, [](std::string &s) { set16(s, 6, 8); }), 0, 4},
      {"method 12", edit(stored, [](std::string &s) { set16(s, 8, 12); }), 0, 4},
      {"name of 0 bytes", edit(stored, [](std::string &s) { set16(s, 26, 0); }), 0, 4},
      {"name of 260 bytes", edit(stored, [](std::string &s) { set16(s, 26, 260); }), 0, 4},
      {"NUL inside the name", edit(stored, [](std::string &s) { s[31] = '\0'; }), 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int budget : {1, 65536}) {
      ReadResult res = readArchive(c.bytes, budget);
      EXPECT_EQ(res.last, PkgZipResult::Failed);
      EXPECT_EQ(int(res.items.size()), c.entries);
      EXPECT_EQ(res.problem, c.problem);
    }
  }
}

TEST(ZipFormat, ReaderProblemTextsAndStickiness) {
  const std::string good = oneEntry("A.TXT", repeatedLines(100));
  PkgZipEntry e;
  std::string sink;

  // Read error: kept even though later calls would otherwise succeed.
  MemSource failing{good.substr(0, 40), 0, SIZE_MAX, true};
  // The source holds 40 bytes: the 35 of header and name, and 5 of data. The entry is therefore
  // still found, and the error comes while its data is read.
  PkgZipReader *r = pkgZipOpen(memRead, &failing);
  // The text has this value before anything has failed, so it cannot tell whether there is a
  // problem; pkgZipProblem does that.
  EXPECT_STREQ(pkgZipProblemText(r), "it is damaged.");
  ASSERT_EQ(pkgZipNext(r, &e), PkgZipResult::Entry);
  EXPECT_EQ(pkgZipData(r, appendSink, &sink, 65536), PkgZipResult::Failed);
  EXPECT_EQ(pkgZipProblem(r), PKG_ZIP_PROBLEM_READ);
  EXPECT_STREQ(pkgZipProblemText(r), "it cannot be read.");
  EXPECT_EQ(pkgZipNext(r, &e), PkgZipResult::Failed);
  EXPECT_EQ(pkgZipProblem(r), PKG_ZIP_PROBLEM_READ);
  pkgZipClose(r);

  // The callback refuses, with plain and with packed data.
  for (bool packed : {false, true}) {
    MemSource src{good};
    r = pkgZipOpen(memRead, &src);
    ASSERT_EQ(pkgZipNext(r, &e), PkgZipResult::Entry);
    EXPECT_EQ(packed ? pkgZipDataPacked(r, refuseSink, nullptr, 65536)
                     : pkgZipData(r, refuseSink, nullptr, 65536),
              PkgZipResult::Failed);
    EXPECT_EQ(pkgZipProblem(r), PKG_ZIP_PROBLEM_KEEP);
    EXPECT_STREQ(pkgZipProblemText(r),
                 "a part of it could not be kept (the disk is full, or memory is short).");
    // A null callback refuses nothing, so this call fails only because the earlier failure is
    // remembered. That also holds when it came from the packed call.
    EXPECT_EQ(pkgZipData(r, nullptr, nullptr, 65536), PkgZipResult::Failed);
    pkgZipClose(r);
  }

  // Asking for the next entry with data unread.
  MemSource src{good};
  r = pkgZipOpen(memRead, &src);
  ASSERT_EQ(pkgZipNext(r, &e), PkgZipResult::Entry);
  // Unread data is not skipped. The caller has to read each entry to Done first, or the reader
  // fails for good.
  EXPECT_EQ(pkgZipNext(r, &e), PkgZipResult::Failed);
  EXPECT_EQ(pkgZipProblem(r), PKG_ZIP_PROBLEM_FORM);
  EXPECT_STREQ(pkgZipProblemText(r), "it uses a form YOZ cannot read.");
  pkgZipClose(r);

  // A null callback still verifies; after the end, data and next stay put.
  MemSource again{good};
  r = pkgZipOpen(memRead, &again);
  ASSERT_EQ(pkgZipNext(r, &e), PkgZipResult::Entry);
  PkgZipResult rc;
  while ((rc = pkgZipData(r, nullptr, nullptr, 10)) == PkgZipResult::More) {
  }
  EXPECT_EQ(rc, PkgZipResult::Done);
  EXPECT_EQ(pkgZipData(r, nullptr, nullptr, 10), PkgZipResult::Done);
  // The count belongs to the entry being read and returns to 0 when that entry is complete.
  EXPECT_EQ(pkgZipDoneBytes(r), 0u);
  EXPECT_EQ(pkgZipNext(r, &e), PkgZipResult::End);
  // End can be asked for repeatedly, and it leaves the problem code at 0.
  EXPECT_EQ(pkgZipNext(r, &e), PkgZipResult::End);
  EXPECT_EQ(pkgZipProblem(r), 0);
  pkgZipClose(r);
}

TEST(ZipFormat, FolderEntriesAndNamesForMessages) {
  TempDir dir;
  std::string path = dir / "f.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  ASSERT_TRUE(pkgZipAddFolder(w, "BIN", sWhen));
  // A slash at the end is optional when adding a folder. The streaming reader reports the name
  // without it and sets the folder flag; the central-directory reader keeps the slash.
  ASSERT_TRUE(pkgZipAddFolder(w, "BIN/SUB/", sWhen));
  // The name holds an escape sequence that would clear a terminal, and a DEL byte. Writer and
  // reader pass such names on unchanged, so a message has to go through pkgZipPrintableName.
  ASSERT_TRUE(pkgZipAddMem(w, "BIN/\x1b[2J\x7f", "abc", 3, sWhen));
  ASSERT_TRUE(pkgZipFinish(w));
  ReadResult res = readArchive(yoztest::readText(path));
  ASSERT_EQ(res.last, PkgZipResult::End);
  ASSERT_EQ(res.items.size(), 3u);
  EXPECT_STREQ(res.items[0].entry.name, "BIN");
  EXPECT_TRUE(res.items[0].entry.folder);
  EXPECT_STREQ(res.items[1].entry.name, "BIN/SUB");
  EXPECT_TRUE(res.items[1].entry.folder);
  EXPECT_FALSE(res.items[2].entry.folder);

  char shown[260];
  // Each control byte becomes one question mark, and the printable characters between them stay.
  EXPECT_STREQ(pkgZipPrintableName(res.items[2].entry.name, shown, sizeof shown), "BIN/?[2J?");
  // The size includes the closing NUL, so a buffer of 4 holds three characters.
  EXPECT_STREQ(pkgZipPrintableName("ABCDEF", shown, 4), "ABC");
  // Bytes of 0x80 and above are kept, so UTF-8 names stay readable.
  EXPECT_STREQ(pkgZipPrintableName("caf\xc3\xa9", shown, sizeof shown), "caf\xc3\xa9");
}

TEST(ZipFormat, DosStampsInLocalTime) {
  // mktime reads the fields as local time, so the expected values hold in any time zone. tm_isdst
  // of -1 lets the library decide whether summer time applies on that day.
  auto local = [](int y, int mo, int d, int h, int mi, int s) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
  };
  // The date is (year - 1980) << 9 | month << 5 | day, the time hour << 11 | minute << 5 | second
  // / 2. Moments before 1980 become its first midnight, 1 << 5 | 1 = 33 and 0. After 2107 only the
  // year is held at 127; month, day and time stay.
  struct Case {
    time_t when;
    uint16_t date, time;
  } const cases[] = {
      {local(1979, 12, 31, 23, 59, 59), 33, 0},
      {local(1980, 1, 1, 0, 0, 0), 33, 0},
      {local(2024, 2, 29, 13, 45, 59), 44 << 9 | 2 << 5 | 29, 13 << 11 | 45 << 5 | 29},
      {local(2107, 12, 31, 23, 59, 58), 127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29},
      {local(2150, 6, 15, 8, 30, 0), 127 << 9 | 6 << 5 | 15, 8 << 11 | 30 << 5},
  };
  for (const Case &c : cases) {
    uint16_t date = 0, time = 0;
    pkgZipDosStamp(c.when, &date, &time);
    EXPECT_EQ(date, c.date) << c.when;
    EXPECT_EQ(time, c.time) << c.when;
  }
  // Seconds are stored in steps of two: 59 was written as 29 and comes back as 58.
  EXPECT_EQ(pkgZipDosTime(44 << 9 | 2 << 5 | 29, 13 << 11 | 45 << 5 | 29),
            local(2024, 2, 29, 13, 45, 58));
  uint16_t date, time;
  // An even second, so nothing is lost to rounding. Where July has summer time, a conversion back
  // that assumed winter time would be an hour off.
  pkgZipDosStamp(local(2003, 7, 1, 12, 0, 0), &date, &time);
  EXPECT_EQ(pkgZipDosTime(date, time), local(2003, 7, 1, 12, 0, 0)) << "summer time round trip";
}

TEST(ZipFormat, CentralDirectoryReader) {
  TempDir dir;
  std::string path = dir / "setup.zip";
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  // A comment belongs to the entry added or opened last, so before the first one there is nothing
  // to attach it to.
  EXPECT_FALSE(pkgZipSetComment(w, "1")) << "no entry yet";
  ASSERT_TRUE(pkgZipAddFolder(w, "BIN/", sWhen));
  ASSERT_TRUE(pkgZipAddMem(w, "BIN/SETUP.EXE", "MZ", 2, sWhen));
  const std::string text = repeatedLines(200);
  ASSERT_TRUE(pkgZipBeginMem(w, "SYSTEM/YOZ.INI", text.data(), text.size(), sWhen));
  ASSERT_TRUE(pkgZipSetComment(w, "1")) << "the open entry";
  stepToEnd(w);
  ASSERT_TRUE(pkgZipAddFolder(w, "SYSTEM/", sWhen));
  ASSERT_TRUE(pkgZipSetComment(w, "1"));
  ASSERT_TRUE(pkgZipFinish(w));
  std::string bytes = yoztest::readText(path);

  PkgZipDir zd;
  zd.entries.resize(3); // replaced, not appended to
  ASSERT_EQ(pkgZipDirRead(path.c_str(), &zd), PKG_ZIP_DIR_OK);
  EXPECT_EQ(zd.fileSize, bytes.size());
  EXPECT_EQ(zd.fileCrc, crcOf(bytes));
  // The directory offset is at byte 16 of the 22-byte end record, which is 6 bytes before the end
  // of the file.
  EXPECT_EQ(zd.dirOffset, get32(bytes, bytes.size() - 6));
  // The directory runs right up to the end record, with no gap between them.
  EXPECT_EQ(zd.dirOffset + zd.dirSize, bytes.size() - 22);
  struct Want {
    const char *name, *comment;
    bool folder;
    uint32_t size;
  } const want[] = {
      {"BIN/", "", true, 0},
      {"BIN/SETUP.EXE", "", false, 2},
      {"SYSTEM/YOZ.INI", "1", false, uint32_t(text.size())},
      {"SYSTEM/", "1", true, 0},
  };
  ASSERT_EQ(zd.entries.size(), std::size(want));
  uint32_t lastOffset = 0;
  for (size_t i = 0; i < std::size(want); i++) {
    const PkgZipDirEntry &e = zd.entries[i];
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.comment, want[i].comment);
    EXPECT_EQ(e.folder, want[i].folder);
    EXPECT_EQ(e.size, want[i].size);
    EXPECT_EQ(e.flags, 0);
    // Entries lie in the file in the order of the directory. The first is exempt because its
    // offset is 0, the same as the starting value of lastOffset.
    EXPECT_TRUE(i == 0 || e.offset > lastOffset);
    lastOffset = e.offset;
  }
  EXPECT_EQ(zd.entries[2].method, 8);
  EXPECT_EQ(zd.entries[2].crc, crcOf(text));

  // The streaming reader passes the comments and folders over.
  ReadResult res = readArchive(bytes);
  EXPECT_EQ(res.last, PkgZipResult::End);
  EXPECT_EQ(res.items.size(), 4u);

  // A trailing setup header after the archive does not hide it.
  yoztest::writeText(dir / "medium.bin", bytes + std::string(68, 'H'));
  ASSERT_EQ(pkgZipDirRead((dir / "medium.bin").c_str(), &zd), PKG_ZIP_DIR_OK);
  EXPECT_EQ(zd.entries.size(), 4u);

  yoztest::writeText(dir / "text.txt", "not an archive at all, just some words");
  EXPECT_EQ(pkgZipDirRead((dir / "text.txt").c_str(), &zd), PKG_ZIP_DIR_NOT_ZIP);
  // The four entries of the previous successful read must be gone, so a failed read does not leave
  // old results behind.
  EXPECT_TRUE(zd.entries.empty());
  std::string cut = bytes;
  // Moved by 1000, the directory would end 978 bytes past the end of the file.
  set32(cut, cut.size() - 6, get32(bytes, bytes.size() - 6) + 1000); // directory outside the file
  yoztest::writeText(dir / "cut.zip", cut);
  EXPECT_EQ(pkgZipDirRead((dir / "cut.zip").c_str(), &zd), PKG_ZIP_DIR_NOT_ZIP);
  // A file that cannot be opened has its own result, apart from one that was read and is no
  // archive.
  EXPECT_EQ(pkgZipDirRead((dir / "missing.zip").c_str(), &zd), PKG_ZIP_DIR_UNREADABLE);
}
