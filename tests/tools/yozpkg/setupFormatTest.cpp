// The setup header and the names of setup media parts.
#include "pkgFormat.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <zlib.h>

using namespace yoztest;

namespace {

// The numbers keep every rule the decoder checks, so a test can break one at a time: the part ends
// at 100 + 200 = 300 of 1000 bytes, and the tiers end at 400 and 900. The unpacked size
// 0x100000000 does not fit 32 bits, so losing its upper half would show.
PkgHeader sampleHeader() {
  PkgHeader h;
  h.disk = 2;
  h.disks = 3;
  h.set = 0xDEADBEEF;
  h.at = 100;
  h.partBytes = 200;
  h.zipBytes = 1000;
  h.tier0 = {400, 3, 5000};
  h.tier01 = {900, 7, 0x100000000ULL};
  return h;
}

// The checksum covers bytes 0 to 63 and is stored lowest byte first in 64 to 67. Renewing it after
// a change makes sure that a refusal comes from the changed field and not from the checksum.
void recrc(unsigned char raw[kPkgHeaderSize]) {
  uint32_t c = static_cast<uint32_t>(crc32(0, raw, 64));
  for (int i = 0; i < 4; i++)
    raw[64 + i] = static_cast<unsigned char>(c >> (8 * i));
}

} // namespace

TEST(SetupHeader, EncodesTheDocumentedLayout) {
  unsigned char raw[kPkgHeaderSize];
  pkgHeaderEncode(sampleHeader(), raw);
  const unsigned char expected[kPkgHeaderSize] = {
      'Y',  'O',  'Z',  'P',  'K',  'G',  0x1A, 0, // magic
      2,    0,    2,    0,    3,    0,    0,    0, // version, disk, disks, zero
      0xEF, 0xBE, 0xAD, 0xDE, 100,  0,    0,    0, // set, at
      200,  0,    0,    0,    0xE8, 0x03, 0,    0, // part bytes, zip bytes
      0x90, 0x01, 0,    0,    3,    0,    0,    0, 0x88, 0x13, 0, 0, 0, 0, 0, 0, // tier 0
      0x84, 0x03, 0,    0,    7,    0,    0,    0, 0,    0,    0, 0, 1, 0, 0, 0, // tiers 0-1
  };
  // Only the first 64 bytes are compared; the last four of expected are left zero. The checksum is
  // worked out separately from the expected bytes, not from those the encoder made.
  EXPECT_EQ(std::memcmp(raw, expected, 64), 0);
  uint32_t c = static_cast<uint32_t>(crc32(0, expected, 64));
  // The top byte is cast before shifting because as an int a value of 0x80 or more would be moved
  // into the sign bit.
  EXPECT_EQ(raw[64] | raw[65] << 8 | raw[66] << 16 | static_cast<uint32_t>(raw[67]) << 24, c);

  PkgHeader back;
  ASSERT_TRUE(pkgHeaderDecode(raw, &back));
  EXPECT_EQ(back.disk, 2);
  EXPECT_EQ(back.disks, 3);
  EXPECT_EQ(back.set, 0xDEADBEEFu);
  EXPECT_EQ(back.at, 100u);
  EXPECT_EQ(back.partBytes, 200u);
  EXPECT_EQ(back.zipBytes, 1000u);
  EXPECT_EQ(back.tier0.end, 400u);
  EXPECT_EQ(back.tier0.files, 3u);
  EXPECT_EQ(back.tier0.bytes, 5000u);
  EXPECT_EQ(back.tier01.end, 900u);
  EXPECT_EQ(back.tier01.files, 7u);
  EXPECT_EQ(back.tier01.bytes, 0x100000000ULL);
}

TEST(SetupHeader, RefusesBytesThatBreakAnyRule) {
  // A case uses one of the two functions. Rules about values are broken in the record, which is
  // then encoded with a matching checksum; version and magic are broken in the bytes, after which
  // recrc is needed.
  struct Case {
    const char *what;
    std::function<void(PkgHeader &)> change;  // on the record, then encoded
    std::function<void(unsigned char *)> raw; // on the bytes, then re-checksummed
  };
  // Most limits are missed by just one: a part of 901 bytes at 100 ends at 1001 of 1000, and tier
  // 0 ends at 901 against 900.
  const Case cases[] = {
      {"disk 0", [](PkgHeader &h) { h.disk = 0; }, nullptr},
      {"disk above disks", [](PkgHeader &h) { h.disk = 4; }, nullptr},
      {"100 disks", [](PkgHeader &h) { h.disks = 100, h.disk = 1; }, nullptr},
      {"at past the archive", [](PkgHeader &h) { h.at = 1001, h.partBytes = 0; }, nullptr},
      {"part past the archive", [](PkgHeader &h) { h.partBytes = 901; }, nullptr},
      {"tier 0 ends after tiers 0-1", [](PkgHeader &h) { h.tier0.end = 901; }, nullptr},
      {"tiers end past the archive", [](PkgHeader &h) { h.tier01.end = 1001; }, nullptr},
      {"more tier 0 files", [](PkgHeader &h) { h.tier0.files = 8; }, nullptr},
      {"more tier 0 bytes", [](PkgHeader &h) { h.tier0.bytes = 0x100000001ULL; }, nullptr},
      {"version 3", nullptr, [](unsigned char *r) { r[8] = 3; }},
      {"magic", nullptr, [](unsigned char *r) { r[6] = 0x1B; }},
  };
  for (const Case &c : cases) {
    PkgHeader h = sampleHeader();
    if (c.change)
      c.change(h);
    unsigned char raw[kPkgHeaderSize];
    pkgHeaderEncode(h, raw);
    if (c.raw) {
      c.raw(raw);
      recrc(raw);
    }
    PkgHeader out;
    EXPECT_FALSE(pkgHeaderDecode(raw, &out)) << c.what;
  }
  // Any changed byte among the first 64 breaks the checksum.
  unsigned char good[kPkgHeaderSize];
  pkgHeaderEncode(sampleHeader(), good);
  for (int i = 0; i < 64; i++) {
    unsigned char raw[kPkgHeaderSize];
    std::memcpy(raw, good, sizeof raw);
    // The checksum is deliberately not renewed in this loop, the opposite of the cases above.
    raw[i] ^= 0x01;
    PkgHeader out;
    EXPECT_FALSE(pkgHeaderDecode(raw, &out)) << "byte " << i;
  }
  // The edges of the bounds are still valid.
  PkgHeader edge = sampleHeader();
  // The limits themselves are allowed: disk 99 of 99, an empty part standing at the very end of
  // the archive, and two tiers that are equal and end where the archive does.
  edge.disk = edge.disks = 99;
  edge.at = 1000;
  edge.partBytes = 0;
  edge.tier0 = edge.tier01 = {1000, 7, 9};
  pkgHeaderEncode(edge, good);
  PkgHeader out;
  EXPECT_TRUE(pkgHeaderDecode(good, &out));
}

TEST(SetupHeader, IsReadFromTheEndOfAFile) {
  TempDir tmp;
  PkgHeader h = sampleHeader();
  unsigned char raw[kPkgHeaderSize];
  pkgHeaderEncode(h, raw);
  std::string header(reinterpret_cast<char *>(raw), sizeof raw);

  struct Case {
    std::string content;
    bool found;
    uint64_t offset;
  };
  // The offset is the file size less the 68 header bytes and the 200 part bytes. With 250 bytes in
  // front the file has 318, which gives 50.
  const Case cases[] = {
      {std::string(250, 'x') + header, true, 50}, // 200 part bytes after 50 in front
      {std::string(200, 'x') + header, true, 0},
      {std::string(199, 'x') + header, false, 0}, // the part does not fit
      {header.substr(1), false, 0},               // 67 bytes
      {header + "x", false, 0},                   // not the last bytes
      {"", false, 0},
  };
  for (const Case &c : cases) {
    writeText(tmp / "M", c.content);
    FILE *f = std::fopen((tmp / "M").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    PkgHeader out;
    // The starting value is none of the expected offsets, so a result of 0 must have been written
    // by the call.
    uint64_t offset = 12345;
    EXPECT_EQ(pkgHeaderRead(f, &out, &offset), c.found) << c.content.size();
    if (c.found) {
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(out.partBytes, 200u);
    }
    std::fclose(f);
  }
}

TEST(SetupParts, NamesAndNumbers) {
  char buf[16];
  ASSERT_TRUE(pkgPartName(1, buf, sizeof buf));
  EXPECT_STREQ(buf, "YOZ.P01");
  ASSERT_TRUE(pkgPartName(99, buf, sizeof buf));
  EXPECT_STREQ(buf, "YOZ.P99");
  EXPECT_FALSE(pkgPartName(0, buf, sizeof buf));
  EXPECT_FALSE(pkgPartName(100, buf, sizeof buf));
  // The name has seven characters and needs eight bytes with its terminator.
  EXPECT_FALSE(pkgPartName(1, buf, 7)); // no room for the terminator

  // Zero means that the name is no part's name. Case does not matter and a single digit is
  // accepted, but three digits, a sign or a trailing space are not.
  const std::pair<const char *, int> numbers[] = {
      {"YOZ.P01", 1}, {"yoz.p01", 1},  {"YOZ.P7", 7},   {"Yoz.P99", 99}, {"YOZ.P00", 0},
      {"YOZ.P1X", 0}, {"YOZ.P100", 0}, {"YOZ.P", 0},    {"YOZ.Q01", 0},  {"XOZ.P01", 0},
      {"YOZ.P-1", 0}, {"", 0},         {"YOZ.P01 ", 0},
  };
  for (const auto &[name, number] : numbers)
    EXPECT_EQ(pkgPartNumber(name), number) << name;
}

TEST(SetupParts, LocalPaths) {
  struct Case {
    const char *folder, *rel, *expected;
  };
  // A slash is put in only when the folder does not already end in either kind of separator. An
  // empty folder therefore gives a path from the root, and the slashes inside the relative path
  // stay as they are.
  const Case cases[] = {
      {"A:\\YOZ\\", "SYSTEM/A.DRV", "A:\\YOZ\\SYSTEM/A.DRV"},
      {"A:/YOZ/", "SYSTEM/A.DRV", "A:/YOZ/SYSTEM/A.DRV"},
      {"/mnt/yoz", "SYSTEM/A.DRV", "/mnt/yoz/SYSTEM/A.DRV"},
      {"", "YOZ.P01", "/YOZ.P01"},
  };
  for (const Case &c : cases) {
    char buf[260];
    ASSERT_TRUE(pkgLocalPath(c.folder, c.rel, buf, sizeof buf)) << c.folder;
    EXPECT_STREQ(buf, c.expected);
  }
  char small[8];
  // "AB/CDEF" is seven characters and fills the buffer with its terminator; one more letter must
  // be refused instead of cut.
  EXPECT_TRUE(pkgLocalPath("AB", "CDEF", small, sizeof small)); // 7 characters
  EXPECT_FALSE(pkgLocalPath("AB", "CDEFG", small, sizeof small));
}
