#include "secCipher.h"
#include "secTestUtil.h"

#include <gtest/gtest.h>
#include <memory>

using namespace sectest;

namespace {

struct CipherFree {
  void operator()(SecCipher *c) const { secCipherDestroy(c); }
};
using Cipher = std::unique_ptr<SecCipher, CipherFree>;

// Reverses every 4-byte group: published XTEA values write words big-endian,
// the cipher reads and writes them little-endian.
Bytes swapWords(Bytes b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
  return b;
}

Bytes keyStream(SecCipher *c, uint64_t counter, size_t n) {
  Bytes b(n);
  secCipherSetCounter(c, counter);
  secCipherCrypt(c, b.data(), (int32_t)n);
  return b;
}

const uint8_t sKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

} // namespace

TEST(SecCipher, PublishedXteaVectors) {
  // Key, plain block, cipher block. The counter plays the plain block: its
  // low half is the first word, its high half the second.
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "4142434445464748", "497df3d072612cb5"},
      {"000102030405060708090a0b0c0d0e0f", "4141414141414141", "e78f2d13744341d8"},
      {"000102030405060708090a0b0c0d0e0f", "5a5b6e278948d77f", "4141414141414141"},
      {"00000000000000000000000000000000", "4142434445464748", "a0390589f8b8efa5"},
      {"00000000000000000000000000000000", "4141414141414141", "ed23375a821a8c2d"},
      {"00000000000000000000000000000000", "70e1225d6e4e7655", "4141414141414141"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plain);
    Bytes key = swapWords(unhex(c.key)), plain = swapWords(unhex(c.plain));
    uint64_t counter = 0;
    for (int i = 7; i >= 0; i--)
      counter = counter << 8 | plain[i];
    Cipher cipher(secCipherCreate(key.data()));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(hex(keyStream(cipher.get(), counter, 8)), hex(swapWords(unhex(c.cipher))));
  }
}

TEST(SecCipher, CounterRules) {
  Cipher c(secCipherCreate(sKey));
  Bytes s0 = keyStream(c.get(), 0, 8), s1 = keyStream(c.get(), 1, 8), s2 = keyStream(c.get(), 2, 8);

  // A fresh cipher starts at counter 0; a partial block still uses a whole
  // counter value, so 9 bytes advance it by 2.
  Cipher fresh(secCipherCreate(sKey));
  Bytes nine(9);
  secCipherCrypt(fresh.get(), nine.data(), 9);
  Bytes expect = s0;
  expect.push_back(s1[0]);
  EXPECT_EQ(nine, expect);
  Bytes next(8);
  secCipherCrypt(fresh.get(), next.data(), 8);
  EXPECT_EQ(next, s2);

  // Each call starts a new block: 4 + 4 bytes use two counter values.
  secCipherSetCounter(c.get(), 0);
  Bytes a(4), b(4);
  secCipherCrypt(c.get(), a.data(), 4);
  secCipherCrypt(c.get(), b.data(), 4);
  EXPECT_EQ(a, Bytes(s0.begin(), s0.begin() + 4));
  EXPECT_EQ(b, Bytes(s1.begin(), s1.begin() + 4));

  // The counter carries into its high half, and wraps at 2^64.
  Bytes across = keyStream(c.get(), 0xffffffffull, 16);
  EXPECT_EQ(Bytes(across.begin() + 8, across.end()), keyStream(c.get(), 0x100000000ull, 8));
  Bytes wrap = keyStream(c.get(), ~0ull, 16);
  EXPECT_EQ(Bytes(wrap.begin() + 8, wrap.end()), s0);
}

TEST(SecCipher, RoundTripAndNulls) {
  Bytes plain(1000);
  for (size_t i = 0; i < plain.size(); i++)
    plain[i] = (uint8_t)(i * 7);
  Bytes data = plain;
  Cipher c(secCipherCreate(sKey));
  secCipherSetCounter(c.get(), 77);
  secCipherCrypt(c.get(), data.data(), 1000);
  EXPECT_NE(data, plain);
  secCipherSetCounter(c.get(), 77);
  secCipherCrypt(c.get(), data.data(), 1000);
  EXPECT_EQ(data, plain);

  // Another key gives another stream.
  uint8_t otherKey[16] = {2};
  Cipher other(secCipherCreate(otherKey));
  EXPECT_NE(keyStream(c.get(), 5, 8), keyStream(other.get(), 5, 8));

  EXPECT_EQ(secCipherCreate(nullptr), nullptr);
  secCipherCrypt(c.get(), data.data(), 0);
  secCipherCrypt(c.get(), data.data(), -8);
  secCipherCrypt(c.get(), nullptr, 8);
  secCipherCrypt(nullptr, data.data(), 8);
  EXPECT_EQ(data, plain);
  secCipherSetCounter(nullptr, 3);
  secCipherDestroy(nullptr);
}
