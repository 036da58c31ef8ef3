// The resource block library: the strict layout reader, the rewriting side
// (checked against an independent reader), and the desktop's reading side.
#include "resTestUtil.h"
#include "yozResWrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace restest;
using yoztest::listDir;
using yoztest::readText;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Base fixture for the block tests. GoogleTest builds a new fixture object for each test, so files
// made through put() are not shared between tests and fixed names such as PROG.EXE can be reused.
class ResBlock : public ::testing::Test {
protected:
  // Writes the bytes under the fixture's directory and returns the full path, which the library
  // calls take. Calling it again with the same name starts over with new content, as the table
  // loops below do.
  std::string put(const std::string &name, const std::string &bytes) {
    std::string p = dir / name;
    writeText(p, bytes);
    return p;
  }
  // Takes the data as a std::string so that its length, embedded NULs included, becomes the stored
  // size. The result is the library's own: 0 on success, -1 on failure.
  static int add(const std::string &path, const char *name, uint32_t type,
                 const std::string &data) {
    return yozResAppendEntry(path.c_str(), name, type, data.data(), uint32_t(data.size()));
  }
  TempDir dir;
};

// The explicit length 6 keeps the terminating NUL in the string. Built from the literal alone it
// would stop at the NUL and hold 5 bytes, and the sizes and offsets expected below would no longer
// match.
const std::string kHello("hello\0", 6);

TEST_F(ResBlock, TextOnAHundredByteFileGrowsItToHundredSeventyBytes) {
  std::string host = hostBytes(100);
  std::string f = put("PROG.EXE", host);
  ASSERT_EQ(add(f, "greet", YOZ_RES_TEXT, kHello), 0);

  // An entry line gives name, type, offset, size and the data in hex; the trailer line gives the
  // directory's offset and entry count. The size adds up as 100 host + 6 data + 48 for one
  // directory entry + 16 for the trailer = 170.
  EXPECT_EQ(pyLayout(f), "size 170\nhost 100\nentry greet 2 100 6 68656c6c6f00\ntrailer 106 1\n");
  EXPECT_EQ(readText(f).substr(0, 100), host);

  ResourceLayout layout;
  uint8_t **blobs = nullptr;
  // Reads the same file back through the library. On success the caller owns the blobs and returns
  // them with yozResFreeBlobs, passing the count they were loaded with.
  ASSERT_EQ(yozResLoad(f.c_str(), &layout, &blobs), 0);
  EXPECT_EQ(layout.fileSize, 170u);
  EXPECT_EQ(layout.base, 100u);
  ASSERT_EQ(layout.count, 1u);
  EXPECT_STREQ(layout.entries[0].name, "greet");
  EXPECT_EQ(layout.entries[0].offset, 100u);
  EXPECT_EQ(layout.entries[0].size, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(blobs[0]), 6), kHello);
  yozResFreeBlobs(blobs, layout.count);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"PROG.EXE"}); // no scratch left
}

// Adding under an existing name drops the old data and packs the rest together: "second" slides
// down to 50, "third" to 53, and the new "first" takes 57..61. The directory then starts at 62,
// and 62 + 3 * 48 + 16 = 222.
TEST_F(ResBlock, ReplacingAResourceMovesItToTheEndAndKeepsTheOthers) {
  std::string host = hostBytes(50);
  std::string f = put("MOD.DLL", host);
  ASSERT_EQ(add(f, "first", YOZ_RES_BINARY, "AAA"), 0);
  ASSERT_EQ(add(f, "second", YOZ_RES_TEXT, std::string("bb\0", 3)), 0);
  ASSERT_EQ(add(f, "third", YOZ_RES_ICON, "icon"), 0);
  ASSERT_EQ(add(f, "first", YOZ_RES_BINARY, "ZZZZZ"), 0);

  EXPECT_EQ(pyLayout(f), "size 222\nhost 50\n"
                         "entry second 2 50 3 626200\n"
                         "entry third 1 53 4 69636f6e\n"
                         "entry first 3 57 5 5a5a5a5a5a\n"
                         "trailer 62 3\n");
  EXPECT_EQ(readText(f).substr(0, 50), host);
}

TEST_F(ResBlock, RemovingGivesTheHostPartBackByteForByte) {
  std::string host = hostBytes(100);
  std::string f = put("PROG.EXE", host);
  ASSERT_EQ(add(f, "one", YOZ_RES_BINARY, "11111"), 0);
  ASSERT_EQ(add(f, "two", YOZ_RES_BINARY, "22"), 0);

  std::string before = readText(f);
  // Three names that match nothing: an unknown one, one of 32 characters (stored names keep at
  // most 31) and null. Each must fail without touching the file, which the comparison with the
  // earlier bytes confirms.
  EXPECT_EQ(yozResRemove(f.c_str(), "three"), -1);
  EXPECT_EQ(yozResRemove(f.c_str(), std::string(32, 'x').c_str()), -1);
  EXPECT_EQ(yozResRemove(f.c_str(), nullptr), -1);
  EXPECT_EQ(readText(f), before);

  ASSERT_EQ(yozResRemove(f.c_str(), "one"), 0);
  EXPECT_EQ(pyLayout(f), "size 166\nhost 100\nentry two 3 100 2 3232\ntrailer 102 1\n");
  // Removing the last resource takes the directory and trailer away too. The file must equal the
  // original host and not end in an empty block.
  ASSERT_EQ(yozResRemove(f.c_str(), "two"), 0);
  EXPECT_EQ(readText(f), host);
}

// Blocks made by hand: which trailers are no block at all, which blocks are
// errors, and which odd but valid blocks are accepted.
TEST_F(ResBlock, LoadTellsNoBlockFromADamagedOne) {
  const std::string host = hostBytes(40);
  // Offsets in the table count from the start of the file. With 40 host bytes and 6 data bytes the
  // directory belongs at 46. The optional third and fourth arguments of rawBlock put a different
  // directory offset or count in the trailer.
  const std::string body = host + "abcdef"; // data at 40..45, directory at 46
  struct Case {
    const char *what;
    std::string bytes;
    int result;
    uint64_t base; // for result 0
    uint32_t count;
  };
  // Where there is no block, the result is 0 and base equals the file size, since the whole file
  // is host. In the overlap case the sizes 4 + 2 add up to the 6 bytes available, yet bytes 44 and
  // 45 belong to no entry, so comparing sums alone would miss it. Order does not matter, and an
  // empty entry may sit anywhere from the base up to the directory.
  const Case cases[] = {
      {"shorter than a trailer", "YOZR1234", 0, 8, 0},
      {"no magic", host + std::string(16, 'x'), 0, 56, 0},
      {"directory offset past the trailer", rawBlock(body, {}, 47, 0), 0, 62, 0},
      {"count too big for the file", rawBlock(body, {}, 46, 1000), 0, 62, 0},
      {"empty block", rawBlock(host, {}), 0, 40, 0},
      {"directory short of the trailer", rawBlock(body, {{"a", 3, 40, 6}}, 40), -1, 0, 0},
      {"gap below the directory", rawBlock(body, {{"a", 3, 40, 5}}), -1, 0, 0},
      {"data reaching into the directory", rawBlock(body, {{"a", 3, 41, 6}}), -1, 0, 0},
      {"overlap that hides a gap", rawBlock(body, {{"a", 3, 40, 4}, {"b", 3, 42, 2}}), -1, 0, 0},
      {"empty entry below the data", rawBlock(body, {{"a", 3, 40, 6}, {"z", 3, 38, 0}}), -1, 0, 0},
      {"out of order but filling the space", rawBlock(body, {{"b", 3, 43, 3}, {"a", 3, 40, 3}}), 0,
       40, 2},
      {"empty entry at the end", rawBlock(body, {{"a", 3, 40, 6}, {"z", 3, 46, 0}}), 0, 40, 2},
      {"empty entry amid the data", rawBlock(body, {{"a", 3, 40, 6}, {"z", 3, 42, 0}}), 0, 40, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = put("T.BIN", c.bytes);
    ResourceLayout layout;
    // A stale count shows that yozResLoad resets the layout itself. After a failure the size,
    // base, count and entries must all be zero or empty, so a caller never sees half-read values.
    layout.count = 77;
    EXPECT_EQ(yozResLoad(f.c_str(), &layout, nullptr), c.result);
    EXPECT_EQ(layout.fileSize, c.result == 0 ? c.bytes.size() : 0u);
    EXPECT_EQ(layout.base, c.base);
    EXPECT_EQ(layout.count, c.count);
    EXPECT_EQ(layout.entries.size(), c.count);
  }
  ResourceLayout layout;
  EXPECT_EQ(yozResLoad((dir / "MISSING").c_str(), &layout, nullptr), -1);
  EXPECT_EQ(yozResLoad(dir.path().c_str(), &layout, nullptr), -1);
}

TEST_F(ResBlock, LoadReadsEveryResourceWhereverItLies) {
  // A name that fills its whole field has no terminator on disk. The loader must end it itself,
  // which leaves 31 of the 32 characters.
  std::string name32(32, 'n'); // byte 31 is not NUL on disk
  std::string f =
      put("T.BIN", rawBlock(hostBytes(10) + "xyzAB", {{"late", 3, 13, 2}, {name32, 2, 10, 3}}));
  ResourceLayout layout;
  uint8_t **blobs = nullptr;
  ASSERT_EQ(yozResLoad(f.c_str(), &layout, &blobs), 0);
  ASSERT_EQ(layout.count, 2u);
  EXPECT_EQ(layout.base, 10u);
  // Blobs follow the directory's order, not the order of the data: entry 0 is "late" at 13..14,
  // although entry 1 lies before it at 10..12. The base is the lowest offset, 10.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(blobs[0]), 2), "AB");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(blobs[1]), 3), "xyz");
  EXPECT_EQ(std::string(layout.entries[1].name), std::string(31, 'n'));
  yozResFreeBlobs(blobs, layout.count);
  yozResFreeBlobs(nullptr, 3);

  // Without a block there are no buffers to read.
  blobs = reinterpret_cast<uint8_t **>(&layout);
  std::string plain = put("PLAIN.BIN", hostBytes(30));
  ASSERT_EQ(yozResLoad(plain.c_str(), &layout, &blobs), 0);
  // The pointer held a non-null value before the call, so null here proves that the loader stores
  // a result even when there are no entries.
  EXPECT_EQ(blobs, nullptr);
  EXPECT_EQ(layout.base, 30u);
}

TEST_F(ResBlock, RewritesKeepThePermissionBitsReadOnlyIncluded) {
  struct Case {
    unsigned mode;
    int (*change)(const char *path);
  };
  // The first two modes lack the owner's write bit, so the rewrite cannot count on opening the
  // file for writing as it stands. Both the adding and the removing path are covered.
  const Case cases[] = {
      {0444, [](const char *p) { return yozResAppendEntry(p, "x", YOZ_RES_BINARY, "data", 4); }},
      {0555, [](const char *p) { return yozResAppendEntry(p, "x", YOZ_RES_BINARY, "data", 4); }},
      {0640, [](const char *p) { return yozResRemove(p, "old"); }},
      {0400, [](const char *p) { return yozResRemove(p, "old"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    std::string f = put("PROG.EXE", hostBytes(20));
    ASSERT_EQ(yozResAppendEntry(f.c_str(), "old", YOZ_RES_TEXT, "hi", 3), 0);
    ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
    ASSERT_EQ(c.change(f.c_str()), 0);
    EXPECT_EQ(fileMode(f), c.mode);
    // The file may be read-only by now, and put() could then fail to overwrite it in the next
    // round. Deleting it needs write permission on the directory only.
    std::remove(f.c_str());
  }
  std::string f = put("PROG.EXE", hostBytes(20));
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  ASSERT_EQ(yozResAppendEntry(f.c_str(), "a", YOZ_RES_BINARY, "1", 1), 0);
  EXPECT_EQ(pyLayout(f), "size 85\nhost 20\nentry a 3 20 1 31\ntrailer 21 1\n");
  EXPECT_EQ(fileMode(f), 0444u);

  // Other names of a read-only file (a hard link, the target of a symbolic
  // link) keep its bits as well.
  std::string target = put("REAL.EXE", hostBytes(20));
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  std::string hard = dir / "HARD.EXE", soft = dir / "SOFT.EXE";
  ASSERT_EQ(link(target.c_str(), hard.c_str()), 0);
  // The link's text is relative, so it resolves against the directory that holds the link and not
  // the working directory of the test.
  ASSERT_EQ(symlink("REAL.EXE", soft.c_str()), 0);
  for (const std::string &name : {hard, soft}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(yozResAppendEntry(name.c_str(), "a", YOZ_RES_BINARY, "1", 1), 0);
    EXPECT_EQ(fileMode(name), 0444u);
    EXPECT_EQ(fileMode(target), 0444u);
  }
  // The symbolic link stays one: both adds went to the file it leads to.
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report a regular file either way.
  ASSERT_EQ(lstat(soft.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(pyLayout(target), "size 85\nhost 20\nentry a 3 20 1 31\ntrailer 21 1\n");
}

TEST_F(ResBlock, AFailedRewriteLeavesTheFileAsItWas) {
  // A file whose scratch sibling ("NAME.$") no longer fits in a path buffer.
  std::string sub = std::string(200, 'd');
  // Pads the file name so that the full path is exactly 258 characters, however long the temporary
  // directory's own path is. The two characters of ".$" then bring the scratch name to 260 before
  // its terminating NUL.
  size_t used = dir.path().size() + 1 + sub.size() + 1;
  ASSERT_LT(used, 258u);
  std::string longName = sub + "/" + std::string(258 - used, 'f');
  std::string longPath = put(longName, hostBytes(30));
  ASSERT_EQ(longPath.size(), 258u);

  std::string good = put("GOOD.EXE", hostBytes(60));
  ASSERT_EQ(yozResAppendEntry(good.c_str(), "res", YOZ_RES_BINARY, "abc", 3), 0);
  std::string damaged = put("BAD.EXE", rawBlock(hostBytes(40) + "abcdef", {{"a", 3, 40, 5}}));

  struct Case {
    const char *what;
    std::string path;
    int (*change)(const char *path);
  };
  auto append = [](const char *p) { return yozResAppendEntry(p, "n", YOZ_RES_BINARY, "x", 1); };
  const Case cases[] = {
      {"empty data", good, [](const char *p) { return yozResAppendEntry(p, "n", 3, "", 0); }},
      {"no data", good, [](const char *p) { return yozResAppendEntry(p, "n", 3, nullptr, 4); }},
      {"no name", good, [](const char *p) { return yozResAppendEntry(p, nullptr, 3, "x", 1); }},
      {"damaged block", damaged, append},
      {"no room for the scratch name", longPath, append},
      {"remove from a damaged block", damaged, [](const char *p) { return yozResRemove(p, "a"); }},
      {"failed batch", good,
       [](const char *p) {
         // Marks a batch as failed after a good add, so the commit must refuse. The lambda returns
         // 0, which fails the test, if the setup goes wrong or if the commit leaves entries or
         // blobs behind.
         ResourceBatch batch{};
         if (yozResBatchBegin(&batch, p) != 0 || yozResBatchAdd(&batch, "n", 3, "x", 1) != 0)
           return 0;
         batch.failed = true;
         int r = yozResBatchCommit(&batch);
         return batch.entries.empty() && batch.blobs.empty() ? r : 0;
       }},
      {"past 4 GiB", good,
       [](const char *p) {
         ResourceEntry e{};
         // The size is 64 short of 4 GiB. Adding the 60 host bytes still stays 4 below the limit;
         // the 48 bytes of directory entry push it over. Only one byte stands behind the blob
         // pointer, so the refusal has to come before the data is read.
         e.size = 0xFFFFFFC0u; // with the host part and the directory: past 4 GiB
         uint8_t byte = 0;
         uint8_t *blob = &byte;
         return yozResWriteBlock(p, 60, &e, 1, &blob);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = readText(c.path);
    std::vector<std::string> files = listDir(dir.path());
    // Besides the result, both the content and the directory listing must be unchanged, so a
    // scratch file left behind counts as a failure too.
    EXPECT_EQ(c.change(c.path.c_str()), -1);
    EXPECT_EQ(readText(c.path), before);
    EXPECT_EQ(listDir(dir.path()), files);
  }
  std::string missing = dir / "MISSING.EXE";
  EXPECT_EQ(yozResAppendEntry(missing.c_str(), "n", YOZ_RES_BINARY, "x", 1), -1);
  EXPECT_FALSE(yoztest::fileExists(missing));
}

TEST_F(ResBlock, BatchAddsSeveralResourcesInOneRewrite) {
  std::string f = put("PROG.EXE", hostBytes(8));
  ASSERT_EQ(add(f, "keep", YOZ_RES_TEXT, std::string("k\0", 2)), 0);
  ResourceBatch batch{};
  ASSERT_EQ(yozResBatchBegin(&batch, f.c_str()), 0);
  std::string longName(40, 'L'); // stored cut to 31 bytes
  ASSERT_EQ(yozResBatchAdd(&batch, longName.c_str(), YOZ_RES_BINARY, "12", 2), 0);
  // "keep" already exists as text, so the batch replaces it, type included, and it ends up behind
  // the long name. The data fills 8..10, the directory starts at 11, and 11 + 2 * 48 + 16 = 123.
  ASSERT_EQ(yozResBatchAdd(&batch, "keep", YOZ_RES_BINARY, "K", 1), 0);
  ASSERT_EQ(yozResBatchCommit(&batch), 0);
  EXPECT_EQ(pyLayout(f), "size 123\nhost 8\nentry " + std::string(31, 'L') +
                             " 3 8 2 3132\nentry keep 3 10 1 4b\ntrailer 11 2\n");
}

// The desktop's side: a loose directory check, lookups by name, reads.
class ResRead : public ResBlock {
protected:
  // The names are added out of alphabetical order and in mixed case, so lookups must work whatever
  // the order. "zeta" holds two bytes without a NUL, which the text reads below make use of.
  void SetUp() override {
    file = put("APP.EXE", hostBytes(33));
    ASSERT_EQ(add(file, "zeta", YOZ_RES_BINARY, "ZZ"), 0);
    ASSERT_EQ(add(file, "greet", YOZ_RES_TEXT, kHello), 0);
    ASSERT_EQ(add(file, "icon24", YOZ_RES_ICON, "small"), 0);
    ASSERT_EQ(add(file, "icon32", YOZ_RES_ICON, "large"), 0);
    ASSERT_EQ(add(file, "Alpha", YOZ_RES_BINARY, "a"), 0);
  }
  std::string file;
};

TEST_F(ResRead, FindAndReadByExactName) {
  ResourceFile *res = yozResOpen(file.c_str());
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->count, 5u);
  for (const char *name : {"zeta", "greet", "icon24", "icon32", "Alpha"}) {
    const ResourceEntry *e = yozResFind(res, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_STREQ(e->name, name);
  }
  EXPECT_EQ(yozResFind(res, "alpha"), nullptr); // names are case-sensitive
  EXPECT_EQ(yozResFind(res, "gree"), nullptr);
  EXPECT_EQ(yozResFind(res, std::string(32, 'z').c_str()), nullptr);
  EXPECT_EQ(yozResFind(res, nullptr), nullptr);
  EXPECT_EQ(yozResFind(nullptr, "zeta"), nullptr);

  uint32_t size = 0;
  uint8_t *data = yozResRead(res, "zeta", &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), "ZZ");
  std::free(data);
  EXPECT_EQ(yozResRead(res, "none", &size), nullptr);
  yozResClose(res);
  yozResClose(nullptr);
}

TEST_F(ResRead, ReadTextCutsToTheBufferAndKeepsItOnAMiss) {
  ResourceFile *res = yozResOpen(file.c_str());
  ASSERT_NE(res, nullptr);
  char buf[16];
  // The buffer size counts the terminator: 4 leaves room for "hel", and 1 leaves room for the NUL
  // alone. A cut text still counts as success.
  EXPECT_TRUE(yozResReadText(res, "greet", buf, 4));
  EXPECT_STREQ(buf, "hel");
  EXPECT_TRUE(yozResReadText(res, "greet", buf, sizeof buf));
  EXPECT_STREQ(buf, "hello");
  EXPECT_TRUE(yozResReadText(res, "zeta", buf, 1));
  EXPECT_STREQ(buf, "");

  std::strcpy(buf, "keep");
  EXPECT_FALSE(yozResReadText(res, "none", buf, sizeof buf));
  EXPECT_FALSE(yozResReadText(res, "greet", buf, 0));
  EXPECT_FALSE(yozResReadText(nullptr, "greet", buf, sizeof buf));
  EXPECT_STREQ(buf, "keep");
  std::remove(file.c_str()); // the handle reopens the file on every read
  EXPECT_FALSE(yozResReadText(res, "greet", buf, sizeof buf));
  EXPECT_STREQ(buf, "keep");
  yozResClose(res);
}

TEST_F(ResRead, IconPrefersTheLargeOneAndLeavesTheStreamOpen) {
  struct Step {
    const char *remove;
    const char *expect; // null: no icon
  };
  // The steps build on each other, because each removal stays in the file: first both icons are
  // there, then only icon24, then neither. The stream is opened after the removal so that it sees
  // the rewritten file.
  for (const Step &s : {Step{nullptr, "large"}, Step{"icon32", "small"}, Step{"icon24", nullptr}}) {
    if (s.remove) {
      ASSERT_EQ(yozResRemove(file.c_str(), s.remove), 0);
    }
    FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint32_t size = 0;
    uint8_t *icon = yozResIconRead(f, &size);
    if (s.expect) {
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(icon), size), s.expect);
    } else {
      EXPECT_EQ(icon, nullptr);
    }
    std::free(icon);
    // Seeking and closing succeed only if yozResIconRead left the stream open; closing it remains
    // the caller's job.
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fclose(f), 0);
  }
}

TEST_F(ResBlock, OpenChecksLessThanLoad) {
  // A gap below the directory: an error for the writer, readable for the
  // desktop.
  std::string gap =
      put("GAP.EXE", rawBlock(hostBytes(10) + "xyz", {{"a", 3, 10, 1}, {"b", 3, 12, 1}}));
  ResourceLayout layout;
  // Byte 11, the "y", belongs to no entry. The strict loader refuses the file for that, while
  // yozResOpen accepts it and still finds "b" at 12.
  EXPECT_EQ(yozResLoad(gap.c_str(), &layout, nullptr), -1);
  ResourceFile *res = yozResOpen(gap.c_str());
  ASSERT_NE(res, nullptr);
  char buf[8];
  EXPECT_TRUE(yozResReadText(res, "b", buf, sizeof buf));
  EXPECT_STREQ(buf, "z");
  yozResClose(res);

  // Data said to lie beyond the end of the file: nothing to read.
  std::string past = put("PAST.EXE", rawBlock(hostBytes(10) + "xyz", {{"a", 3, 11, 4000}}));
  res = yozResOpen(past.c_str());
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(yozResRead(res, "a", nullptr), nullptr);
  char big[128] = "keep";
  // The file is 77 bytes long, so only 66 remain from offset 11. The 128-byte buffer asks for more
  // than that even after the size is cut to fit. Unlike a name that is not found, this failed read
  // empties the buffer.
  EXPECT_FALSE(yozResReadText(res, "a", big, sizeof big));
  EXPECT_STREQ(big, "");
  yozResClose(res);

  // Nothing to open: no block, an empty block, a missing file.
  std::string empty = put("EMPTY.EXE", rawBlock(hostBytes(10), {}));
  // The loader treats an empty block as valid and reports where the host ends, but yozResOpen
  // returns null because there is no resource to offer.
  ASSERT_EQ(yozResLoad(empty.c_str(), &layout, nullptr), 0);
  EXPECT_EQ(layout.base, 10u);
  EXPECT_EQ(yozResOpen(empty.c_str()), nullptr);
  EXPECT_EQ(yozResOpen(put("PLAIN.EXE", hostBytes(100)).c_str()), nullptr);
  EXPECT_EQ(yozResOpen((dir / "MISSING").c_str()), nullptr);
  EXPECT_EQ(yozResOpen(nullptr), nullptr);
  // A path the handle could only keep cut short: its later reads could reach
  // another file.
  std::string longName = std::string(200, 'd') + "/" + std::string(100, 'f');
  std::string longPath = put(longName, rawBlock(hostBytes(10) + "x", {{"a", 3, 10, 1}}));
  ASSERT_GE(longPath.size(), 260u);
  EXPECT_EQ(yozResOpen(longPath.c_str()), nullptr);
}

} // namespace
