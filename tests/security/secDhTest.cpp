/*
 * Drives a Diffie-Hellman context through fixed vectors, random key pairs and the calls it must
 * refuse. A start call sets up a job, secDhStep advances it while it returns 1, and the getters
 * then hand out the 128-byte public value or secret. Helpers turn those results into hex, with
 * "none" for any failure, so a test compares plain strings. Peer values are big-endian vectors
 * built from the prime, which makes the edges of the accepted range easy to reach.
 */
#include "secDh.h"
#include "secTestUtil.h"

#include <gtest/gtest.h>
#include <memory>

using namespace sectest;

namespace {

// Expected values from dh_vectors.py (Python's pow() on the same group).
const char *sPrime =
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e"
    "3404ddef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff"
    "5cb6f406b7edee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff";
// 2 raised to the exponent bytes 01 to 20 hex, and therefore also the secret for a peer value of
// 2.
const char *sPublicA =
    "f1f29c87f7249a76e8fd70f91f25bb6bc1e0f395f1c16f2a42ef8270daf8256952a2aa67787135f13575866662"
    "f9f7ac3cd019b86232e6b80e7c6199e2d8e7fdec921e5680b95c8dd09c342f2165552a8d0f3ca90b42d13c1da7"
    "7c6b3504b1ba75eabcb5ac0097ce28d02e36f9245b631b6593cfad91e565e127e2ca500ce4f9";
const char *sPublicB =
    "b2daa63abaa1401445285d640a85ac1bf8178436c72cfaa018107821368bcbc564f7fecdfd600bedb8e69566ad"
    "4a62df51cf96655c21fff8ae5c4844d9e051bb0258407bd45fc1d26cc2a0eb6e78828083bef40e84aa87563a7e"
    "2e7b664c5083ad82df862b4dea6ac18a6df4027cd96ff24f5044ec3059192e8a3d902bfdb195";
const char *sShared =
    "ed20ddc11f1a5af9a5fb078e4877b1a34c53a7adc2f0cfc758fe7a50d955bc66d259f8ca562929d5feae88a770"
    "23c75bd7c88c3a14a13e17b998286df28550ccc4a6825d60a5b09c85965f08b84ebdde1559ebabe211c3f79d19"
    "9fc49cb9c7872abf5a65b6c0be0c21063c17323a174bfee690e18a50d16beb22ed2f5aa1d17f";
// p - 2 is -2 modulo p and this exponent keeps the minus sign, so this is p minus sPublicA: the
// leading f1f29c87 and 0e0d6378 add up to ffffffff.
const char *sAWithPMinus2 =
    "0e0d637808db6588e01269a9024306c902e56ef58f1aada6e612cb97af6fa70aaf69143ec2a265311bd482132b"
    "3a0d31b2c4fffb6b075c6321aea8d40f862c39634f1716ec9865b813e9814740f9299c673d06409af51c2eee57"
    "e04bbf020633784daf45ae8907d785cef5da8326c4832dc2d2823f546e1c1ed81d35aff31b06";

// Releases the context even when an ASSERT leaves the test early.
struct DhFree {
  void operator()(SecDh *dh) const { secDhDestroy(dh); }
};
using Dh = std::unique_ptr<SecDh, DhFree>;

// Gives 32 consecutive byte values: 0x01 yields 01 to 20 hex and 0xa0 yields a0 to bf.
Bytes exponentBytes(int first) {
  Bytes e(32);
  for (int i = 0; i < 32; i++)
    e[i] = (uint8_t)(first + i);
  return e;
}

// len goes in as the capacity and comes back as the size written, so both the return code and len
// are checked before the hex counts.
std::string publicOf(SecDh *dh) {
  uint8_t buf[128];
  int32_t len = sizeof buf;
  return secDhGetPublicKey(dh, buf, &len) == 0 && len == 128 ? hex(buf, 128) : "none";
}

std::string secretOf(SecDh *dh) {
  uint8_t buf[128];
  int32_t len = sizeof buf;
  return secDhGetSecret(dh, buf, &len) == 0 && len == 128 ? hex(buf, 128) : "none";
}

// p plus a small signed offset, as 128 big-endian bytes.
Bytes primePlus(int offset) {
  Bytes v = unhex(sPrime);
  int carry = offset;
  // Works from the last byte upwards and stops when nothing is left to carry. For -2 the last byte
  // ff becomes fd and the carry 0, so one byte changes; for 0 the loop does not run.
  for (int i = 127; i >= 0 && carry != 0; i--) {
    int x = v[i] + carry;
    v[i] = (uint8_t)(x & 0xff);
    carry = x >> 8; // arithmetic shift: -1 when borrowing
  }
  return v;
}

// Only the last byte is set, so value has to lie between 0 and 255.
Bytes small(int value) {
  Bytes v(128);
  v[127] = (uint8_t)value;
  return v;
}

} // namespace

TEST(SecDh, MatchesPowWithKnownExponents) {
  Dh a(secDhCreate()), b(secDhCreate());
  ASSERT_TRUE(a && b);
  Bytes ea = exponentBytes(0x01), eb = exponentBytes(0xa0);

  // Sixteen steps of sixteen exponent bits each.
  ASSERT_EQ(secDhGenerateStartFrom(a.get(), ea.data()), 1);
  // Fifteen calls report more work and the sixteenth returns 0. The count is pinned because it
  // bounds the work done in one call.
  for (int i = 1; i < 16; i++)
    ASSERT_EQ(secDhStep(a.get()), 1) << "step " << i;
  EXPECT_EQ(secDhStep(a.get()), 0);
  // With the job finished there is nothing left to step. The public value must survive this extra
  // call.
  EXPECT_EQ(secDhStep(a.get()), -2);
  EXPECT_EQ(publicOf(a.get()), sPublicA);

  ASSERT_EQ(secDhGenerateStartFrom(b.get(), eb.data()), 1);
  // An error code ends this loop as well; it would show up as "none" in the next check.
  while (secDhStep(b.get()) == 1) {
  }
  EXPECT_EQ(publicOf(b.get()), sPublicB);

  Bytes pubA = unhex(sPublicA), pubB = unhex(sPublicB);
  EXPECT_EQ(secDhComputeSecret(a.get(), pubB.data(), 128), 0);
  EXPECT_EQ(secDhComputeSecret(b.get(), pubA.data(), 128), 0);
  EXPECT_EQ(secretOf(a.get()), sShared);
  EXPECT_EQ(secretOf(b.get()), sShared);

  // The extremes of the accepted range: 2 is the generator itself.
  Bytes two = small(2), pMinus2 = primePlus(-2);
  EXPECT_EQ(secDhComputeSecret(a.get(), two.data(), 128), 0);
  EXPECT_EQ(secretOf(a.get()), sPublicA);
  EXPECT_EQ(secDhComputeSecret(a.get(), pMinus2.data(), 128), 0);
  EXPECT_EQ(secretOf(a.get()), sAWithPMinus2);
}

TEST(SecDh, RandomKeysAgree) {
  for (int round = 0; round < 3; round++) {
    Dh a(secDhCreate()), b(secDhCreate());
    ASSERT_EQ(secDhGenerateKeys(a.get()), 0);
    ASSERT_EQ(secDhGenerateKeys(b.get()), 0);
    std::string pubA = publicOf(a.get()), pubB = publicOf(b.get());
    // Two failures would both read "none", so success is established before values are compared.
    // The last check of the round does the same for the secrets.
    ASSERT_NE(pubA, "none");
    EXPECT_NE(pubA, pubB);
    EXPECT_EQ(secDhComputeSecret(a.get(), unhex(pubB).data(), 128), 0);
    EXPECT_EQ(secDhComputeSecret(b.get(), unhex(pubA).data(), 128), 0);
    EXPECT_EQ(secretOf(a.get()), secretOf(b.get()));
    EXPECT_NE(secretOf(a.get()), "none");
  }
}

// Pins two codes: -1 for an unusable argument, including a peer value outside 2 to p - 2, and -2
// for a call that comes too early or has no job to work on.
TEST(SecDh, RefusalsAndStates) {
  Dh dh(secDhCreate());
  Bytes two = small(2);

  // Nothing is ready and nothing runs in a fresh context.
  EXPECT_EQ(secDhComputeStart(dh.get(), two.data(), 128), -2);
  EXPECT_EQ(secDhStep(dh.get()), -2);
  EXPECT_EQ(publicOf(dh.get()), "none");
  uint8_t buf[128];
  int32_t len = 128;
  EXPECT_EQ(secDhGetPublicKey(dh.get(), buf, &len), -2);
  EXPECT_EQ(secDhGetSecret(dh.get(), buf, &len), -2);

  // Still -2 while the key pair is being made.
  ASSERT_EQ(secDhGenerateStart(dh.get()), 1);
  EXPECT_EQ(secDhComputeStart(dh.get(), two.data(), 128), -2);
  // The peer checks below need a finished key pair, otherwise they would all get -2.
  while (secDhStep(dh.get()) == 1) {
  }

  struct Peer {
    const char *what;
    Bytes value;
    int32_t len;
    int expected;
  } peers[] = {
      {"0", small(0), 128, -1},
      {"1", small(1), 128, -1},
      {"2", small(2), 128, 1},
      {"p - 2", primePlus(-2), 128, 1},
      {"p - 1", primePlus(-1), 128, -1},
      {"p", primePlus(0), 128, -1},
      {"2^1024 - 1", Bytes(128, 0xff), 128, -1},
      {"length 127", small(2), 127, -1},
      {"length 129", small(2), 129, -1},
  };
  for (Peer &p : peers) {
    // Stretching to 129 bytes gives the row with length 129 that much memory to point at; the
    // other rows do not pass the added zero byte.
    p.value.resize(129);
    // Accepted rows leave their job unstepped, so this also shows that a new start may replace a
    // pending one.
    EXPECT_EQ(secDhComputeStart(dh.get(), p.value.data(), p.len), p.expected) << p.what;
  }
  EXPECT_EQ(secDhComputeStart(dh.get(), nullptr, 128), -1);

  // Getters: null arguments and short buffers.
  len = 127;
  // A short buffer is refused with len left at 127, so the caller is not told the size it needs.
  EXPECT_EQ(secDhGetPublicKey(dh.get(), buf, &len), -1);
  EXPECT_EQ(len, 127);
  EXPECT_EQ(secDhGetPublicKey(dh.get(), nullptr, &len), -1);
  EXPECT_EQ(secDhGetPublicKey(dh.get(), buf, nullptr), -1);
  // A larger capacity is accepted and len is cut to the 128 bytes written.
  len = 500;
  EXPECT_EQ(secDhGetPublicKey(dh.get(), buf, &len), 0);
  EXPECT_EQ(len, 128);

  EXPECT_EQ(secDhGenerateStart(nullptr), -1);
  EXPECT_EQ(secDhGenerateStartFrom(dh.get(), nullptr), -1);
  EXPECT_EQ(secDhStep(nullptr), -1);
  EXPECT_EQ(secDhGenerateKeys(nullptr), -1);
  EXPECT_EQ(secDhComputeSecret(nullptr, two.data(), 128), -1);
  EXPECT_EQ(secDhGetSecret(nullptr, buf, &len), -1);
  secDhDestroy(nullptr);
}
