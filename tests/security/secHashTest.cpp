/*
 * Checks SHA-256, HMAC, HKDF, the constant-time comparison and the wipe against known values and
 * against each other. SHA-256 exists as portable code and as code using the processor's
 * instructions; a parameterised fixture runs the same tests on both, and another test compares
 * them on random input. The switch between them takes no context and outlasts the call, so tests
 * that set it put it back to false. Contexts follow init, update, final, and inputs are fed whole
 * and in pieces because the cuts must not affect the digest.
 */
#include "secHash.h"
#include "secTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace sectest;

namespace {

std::string sha(const Bytes &m) {
  uint8_t d[32];
  secSha256(m.data(), (int32_t)m.size(), d);
  return hex(d, 32);
}

// Feeds m in pieces of `piece` bytes.
std::string shaPieces(const Bytes &m, size_t piece) {
  SecSha256 ctx;
  secSha256Init(&ctx);
  // The last piece is cut to what remains: a million bytes in pieces of 63 end with a single byte.
  // An empty message makes no update call at all, and piece must not be 0 or the loop would not
  // advance.
  for (size_t i = 0; i < m.size(); i += piece)
    secSha256Update(&ctx, m.data() + i, (int32_t)std::min(piece, m.size() - i));
  uint8_t d[32];
  secSha256Final(&ctx, d);
  return hex(d, 32);
}

// The processor's SHA instructions as Linux lists them.
bool cpuListsShaNi() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The first flags line decides for the whole machine; the lines of further processors are not
    // read.
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line);
      // Splitting into words makes the match exact, so a longer flag that merely contains the name
      // does not count.
      std::string w;
      while (words >> w)
        if (w == "sha_ni")
          return true;
      return false;
    }
  }
  return false;
}

// Runs a test once on the portable code and once on the processor's SHA
// instructions (skipped where the processor has none).
class SecSha256Paths : public testing::TestWithParam<bool> {
protected:
  // false forces the portable code, while true leaves the choice to the library. The second run is
  // therefore also skipped when the environment holds the library to the portable code.
  void SetUp() override {
    secSha256ForcePortable(!GetParam());
    if (GetParam() && !secSha256Accelerated())
      GTEST_SKIP() << "no SHA instructions here";
  }
  // Runs after failed and skipped tests too, so a forced setting does not reach the next test.
  void TearDown() override { secSha256ForcePortable(false); }
};

// Without this the two runs would be listed as 0 and 1.
std::string pathName(const testing::TestParamInfo<bool> &info) {
  return info.param ? "ShaInstructions" : "Portable";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Both, SecSha256Paths, testing::Bool(), pathName);

TEST(SecSha256, UsesTheShaInstructionsWhereTheProcessorHasThem) {
  const char *env = std::getenv("YOZ_SHA256");
  // The environment can demand the portable code whatever the processor offers, so the processor's
  // list says nothing in that case.
  if (env && std::strcmp(env, "portable") == 0) {
    EXPECT_FALSE(secSha256Accelerated());
    return;
  }
  EXPECT_EQ(secSha256Accelerated(), cpuListsShaNi());
  // Forcing must not lose what was detected: switching it off again has to bring the instructions
  // back.
  secSha256ForcePortable(true);
  EXPECT_FALSE(secSha256Accelerated());
  secSha256ForcePortable(false);
  EXPECT_EQ(secSha256Accelerated(), cpuListsShaNi());
}

// Random messages in random pieces, from unaligned addresses: the two codes
// must agree on every digest.
TEST(SecSha256, BothCodesAgreeOnRandomLengthsAndPieces) {
  // Clears the override first, so that the question below is answered by the processor and the
  // environment alone.
  secSha256ForcePortable(false);
  if (!secSha256Accelerated())
    GTEST_SKIP() << "no SHA instructions here";
  // The fixed seed repeats the same messages on every run, so a reported length and offset can be
  // reproduced.
  std::mt19937 rng(1305);
  Bytes buf(70000);
  for (uint8_t &b : buf)
    b = (uint8_t)rng();
  for (int round = 0; round < 300; round++) {
    // The first 200 rounds stay below 300 bytes, where the endings matter most. Later ones reach
    // 69992 bytes, which with the largest start of 7 ends at 69999, inside the buffer.
    size_t len = rng() % (round < 200 ? 300 : 70000 - 7);
    size_t start = rng() % 8;
    std::string digests[2];
    for (int portable = 0; portable < 2; portable++) {
      secSha256ForcePortable(portable == 1);
      // Seeded with the round in both passes, so both codes see identical cuts and only the code
      // differs.
      std::mt19937 pieces(round);
      SecSha256 ctx;
      secSha256Init(&ctx);
      for (size_t at = 0; at < len;) {
        // About one piece in four may reach 4999 bytes and so hand over many blocks at once; the
        // others stay below 130, around one or two blocks. A piece of 0 is possible and just leads
        // to another draw.
        size_t want = pieces() % 4 == 0 ? pieces() % 5000 : pieces() % 130;
        size_t n = std::min(len - at, want);
        secSha256Update(&ctx, buf.data() + start + at, (int32_t)n);
        at += n;
      }
      uint8_t d[32];
      secSha256Final(&ctx, d);
      digests[portable] = hex(d, 32);
    }
    ASSERT_EQ(digests[0], digests[1]) << "length " << len << " from offset " << start;
  }
  secSha256ForcePortable(false);
}

TEST_P(SecSha256Paths, KnownDigestsWholeAndInPieces) {
  struct Case {
    Bytes message;
    const char *digest;
  } cases[] = {
      {text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {text(
           "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
           "rlmnopqrsmnopqrstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(sha(c.message), c.digest);
    // 63, 64 and 65 lie around the 64-byte block, so the partly filled block kept between calls
    // goes through different fill levels, while 1000 brings several whole blocks in one call.
    for (size_t piece : {1, 63, 64, 65, 1000})
      EXPECT_EQ(shaPieces(c.message, piece), c.digest) << "pieces of " << piece;
  }
}

TEST_P(SecSha256Paths, EveryPaddingBoundary) {
  // Digest of the digests of messages of 0 to 200 bytes: covers the one- and
  // two-block endings (55/56 bytes, 119/120 bytes) and every length between.
  SecSha256 all;
  secSha256Init(&all);
  // 55 bytes plus the marker byte and the 8-byte length fill exactly 64, so 56 bytes need another
  // block. Chaining the 201 digests lets one expected value cover them all.
  for (int n = 0; n <= 200; n++) {
    Bytes m(n);
    for (int i = 0; i < n; i++)
      m[i] = (uint8_t)(i * 7 + n);
    uint8_t d[32];
    secSha256(m.data(), n, d);
    secSha256Update(&all, d, 32);
  }
  uint8_t d[32];
  secSha256Final(&all, d);
  EXPECT_EQ(hex(d, 32), "e673d33f6940a6d3856d0d305fd88363ae0ba3b96e2411d8ddd5e0dd443f4525");
}

TEST_P(SecSha256Paths, NullOrNonPositiveLengthIsEmptyAndFinalClears) {
  const char *empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  uint8_t d[32];
  secSha256(nullptr, 10, d);
  EXPECT_EQ(hex(d, 32), empty);
  secSha256("abc", -1, d);
  EXPECT_EQ(hex(d, 32), empty);

  SecSha256 ctx;
  secSha256Init(&ctx);
  secSha256Update(&ctx, "abc", 3);
  // Null data and a zero length in mid-message must leave the running state alone, so the digest
  // is still that of "abc".
  secSha256Update(&ctx, nullptr, 5);
  secSha256Update(&ctx, "xyz", 0);
  secSha256Final(&ctx, d);
  EXPECT_EQ(hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Final leaves zeros instead of a starting state, so the context needs a new init before it is
  // used again.
  EXPECT_TRUE(allZero(&ctx, sizeof ctx));
}

TEST(SecHmac, Rfc4231Vectors) {
  struct Case {
    Bytes key, data;
    const char *mac; // case 5 is given truncated to 128 bits
  } cases[] = {
      {Bytes(20, 0x0b), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       text("This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mac);
    // The expected text decides how much is compared: the truncated case has 32 digits, so 16 of
    // the 32 computed bytes count.
    size_t n = std::strlen(c.mac) / 2;
    uint8_t mac[32];
    secHmacSha256(c.key.data(), (int32_t)c.key.size(), c.data.data(), (int32_t)c.data.size(), mac);
    EXPECT_EQ(hex(mac, n), c.mac);

    // Stepwise, one byte at a time, and through the inner-context view that
    // callers feeding message bytes rely on.
    SecHmac ctx;
    secHmacInit(&ctx, c.key.data(), (int32_t)c.key.size());
    for (size_t i = 0; i < c.data.size(); i++) {
      // Odd positions go through the HMAC call and even ones straight into the hash context. This
      // works only while the inner SecSha256 sits at the very start of SecHmac.
      if (i % 2)
        secHmacUpdate(&ctx, &c.data[i], 1);
      else
        secSha256Update(reinterpret_cast<SecSha256 *>(&ctx), &c.data[i], 1);
    }
    secHmacFinal(&ctx, mac);
    EXPECT_EQ(hex(mac, n), c.mac);
    EXPECT_TRUE(allZero(&ctx, sizeof ctx));
  }
}

TEST(SecHmac, KeyLongerThanABlockIsItsDigest) {
  // One byte more than a block, the shortest key that is replaced by its 32-byte digest.
  Bytes key(65);
  for (size_t i = 0; i < key.size(); i++)
    key[i] = (uint8_t)(i * 3 + 1);
  uint8_t keyDigest[32], a[32], b[32];
  secSha256(key.data(), 65, keyDigest);
  secHmacSha256(key.data(), 65, "msg", 3, a);
  secHmacSha256(keyDigest, 32, "msg", 3, b);
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  // A 64-byte key is used as it is.
  secHmacSha256(key.data(), 64, "msg", 3, a);
  EXPECT_NE(hex(a, 32), hex(b, 32));
  // Null key, negative key length and empty key are all the empty key.
  secHmacSha256(nullptr, 5, nullptr, 0, a);
  secHmacSha256("k", -1, "", 0, b);
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  EXPECT_EQ(hex(a, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(SecHkdf, Rfc5869Vectors) {
  struct Case {
    Bytes salt, ikm, info;
    const char *okm;
  } cases[] = {
      {unhex("000102030405060708090a0b0c"), Bytes(22, 0x0b), unhex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {{},
       {},
       {},
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
       "90e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {{},
       Bytes(22, 0x0b),
       {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Fills the second case with 80 bytes each: ikm from 00, salt from 60 and info from b0. The last
  // info byte is b0 + 4f = ff, so nothing wraps.
  for (int i = 0; i < 0x50; i++) {
    cases[1].ikm.push_back((uint8_t)i);
    cases[1].salt.push_back((uint8_t)(0x60 + i));
    cases[1].info.push_back((uint8_t)(0xb0 + i));
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.okm);
    // The expected text sets the length requested: 84 digits ask for 42 bytes, one whole block and
    // ten bytes of the next.
    Bytes out(std::strlen(c.okm) / 2);
    ASSERT_EQ(secHkdf(c.salt.data(), (int32_t)c.salt.size(), c.ikm.data(), (int32_t)c.ikm.size(),
                      c.info.data(), (int32_t)c.info.size(), out.data(), (int32_t)out.size()),
              0);
    EXPECT_EQ(hex(out), c.okm);
  }
}

TEST(SecHkdf, LengthLimitsAndDefaults) {
  // The filler reaches 40 bytes past the longest output, so a write by a refused call or beyond
  // the end shows up.
  Bytes out(8200, 0xee);
  // Refusals write nothing.
  for (int32_t len : {0, -1, 8161}) {
    // HKDF numbers its blocks with one byte, which allows 255 blocks of 32 bytes, or 8160; 8161 is
    // the first length too many.
    EXPECT_EQ(secHkdf("salt", 4, "ikm", 3, "info", 4, out.data(), len), -1) << len;
    EXPECT_EQ(out, Bytes(8200, 0xee));
  }
  EXPECT_EQ(secHkdf("salt", 4, "ikm", 3, "info", 4, nullptr, 32), -1);

  // The longest output fills exactly 8160 bytes.
  ASSERT_EQ(secHkdf("salt", 4, "ikm", 3, "info", 4, out.data(), 8160), 0);
  uint8_t d[32];
  // Hashing the output stands in for a literal of 8160 bytes.
  secSha256(out.data(), 8160, d);
  EXPECT_EQ(hex(d, 32), "e3963f0e8b66c425fb6879cf9bdaf9aac0ffdbac3093b9857871bb35b0056dce");
  EXPECT_EQ(out[8160], 0xee);

  // 33 bytes: a whole first block and one byte of the second, so a prefix of
  // the longer output.
  Bytes o33(34, 0xee);
  ASSERT_EQ(secHkdf("salt", 4, "ikm", 3, "info", 4, o33.data(), 33), 0);
  EXPECT_EQ(hex(o33.data(), 33), hex(out.data(), 33));
  EXPECT_EQ(o33[33], 0xee);

  // A missing salt is 32 zero bytes.
  uint8_t zeros[32] = {0}, a[40], b[40];
  // 40 bytes reach into the second block, so the comparison covers more than the first one.
  ASSERT_EQ(secHkdf(nullptr, 0, "ikm", 3, "info", 4, a, 40), 0);
  ASSERT_EQ(secHkdf(zeros, 32, "ikm", 3, "info", 4, b, 40), 0);
  EXPECT_EQ(hex(a, 40), hex(b, 40));
}

TEST(SecConstTimeEqual, Cases) {
  const uint8_t a[] = {1, 2, 3, 4, 5};
  const uint8_t lastDiffers[] = {1, 2, 3, 4, 6};
  const uint8_t firstDiffers[] = {0, 2, 3, 4, 5};
  EXPECT_TRUE(secConstTimeEqual(a, a, 5));
  EXPECT_FALSE(secConstTimeEqual(a, lastDiffers, 5));
  EXPECT_FALSE(secConstTimeEqual(a, firstDiffers, 5));
  EXPECT_TRUE(secConstTimeEqual(a, lastDiffers, 4));
  // A length of zero or less compares nothing and counts as equal, so callers have to check
  // lengths themselves.
  EXPECT_TRUE(secConstTimeEqual(a, firstDiffers, 0));
  EXPECT_TRUE(secConstTimeEqual(a, firstDiffers, -3));
}

TEST(SecSecureZero, ClearsExactlyTheRange) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes 0 and 7 lie just outside the range and must keep 01 and 08.
  secSecureZero(buf + 1, 6);
  EXPECT_EQ(hex(buf, 8), "0100000000000008");
  // buf[0] still holds 1 here, so clearing even one byte would be noticed.
  secSecureZero(buf, 0);
  secSecureZero(buf, -4);
  secSecureZero(nullptr, 4);
  EXPECT_EQ(buf[0], 1);
}
