/*
 * Checks X25519 when the work is split over many calls, both through a job with a fixed share per
 * call and through a ladder whose caller chooses the count. The order is start, step until it
 * returns true, then fetch the result. Fetching wipes the state, so another computation needs a
 * new start. Known vectors and the one-shot function supply the expected values.
 */
#include "secCurve.h"
#include "secTestUtil.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace sectest;

namespace {

// Steps a started job to the end; returns how many calls it took.
int runJob(SecX25519Job &job) {
  // Starts at 1 because the call that returns true never reaches the loop body: eight unfinished
  // calls and the final one give 9.
  int calls = 1;
  while (!secX25519JobStep(&job))
    calls++;
  return calls;
}

// An empty point is passed on as null, which selects the base point. "failed" stands for a refused
// result.
std::string stepwise(const Bytes &scalar, const Bytes &point) {
  SecX25519Job job;
  secX25519JobStart(&job, scalar.data(), point.empty() ? nullptr : point.data());
  runJob(job);
  uint8_t out[32];
  if (!secX25519JobResult(&job, out))
    return "failed";
  return hex(out, 32);
}

// Uses the same word for a refusal as stepwise, so the two also compare equal when both refuse.
// The point must hold 32 bytes here.
std::string oneShot(const Bytes &scalar, const Bytes &point) {
  uint8_t out[32];
  if (!secX25519(out, scalar.data(), point.data()))
    return "failed";
  return hex(out, 32);
}

} // namespace

TEST(SecX25519Job, Rfc7748VectorsInNineCalls) {
  struct Case {
    const char *scalar, *point, *result; // null point: the base point
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a", nullptr,
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    Bytes k = unhex(c.scalar), u = c.point ? unhex(c.point) : Bytes();
    SecX25519Job job;
    secX25519JobStart(&job, k.data(), c.point ? u.data() : nullptr);
    for (int i = 1; i <= 8; i++)
      EXPECT_FALSE(secX25519JobStep(&job)) << "call " << i;
    EXPECT_TRUE(secX25519JobStep(&job));
    SecX25519Job done = job;
    EXPECT_TRUE(secX25519JobStep(&job)); // no further work
    // Comparing the whole struct would reveal even a counter that moved in the extra call.
    EXPECT_EQ(std::memcmp(&done, &job, sizeof job), 0);
    uint8_t out[32];
    EXPECT_TRUE(secX25519JobResult(&job, out));
    EXPECT_EQ(hex(out, 32), c.result);
    EXPECT_TRUE(allZero(&job, sizeof job));
  }

  // The iterated test, 1000 rounds of k, u = X25519(k, u), k.
  Bytes k(32), u(32);
  // Scalar and point both start as 9 in little-endian form, which for the point is the base point.
  k[0] = u[0] = 9;
  for (int i = 0; i < 1000; i++) {
    Bytes r = unhex(stepwise(k, u));
    // The old k becomes the next point, so r has to be computed before u and k are overwritten.
    u = k;
    k = r;
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(SecX25519Job, MatchesOneShotOnRandomInputs) {
  std::mt19937_64 rng(20240611);
  Bytes k(32), u(32);
  for (int i = 0; i < 300; i++) {
    for (int j = 0; j < 32; j++) {
      k[j] = (uint8_t)rng();
      u[j] = (uint8_t)rng();
    }
    ASSERT_EQ(stepwise(k, u), oneShot(k, u)) << hex(k) << " " << hex(u);
    uint8_t pub[32];
    secX25519PublicKey(pub, k.data());
    // An empty point must lead to the same value as the public key function.
    ASSERT_EQ(stepwise(k, {}), hex(pub, 32)) << hex(k);
  }
  // Points at the edges of the encoding: the top bit is ignored, u and u + p
  // are the same point, and the largest values reduce correctly.
  Bytes scalar = unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  // Values are little-endian and the prime 2^255 - 19 begins with the byte ed, so f6 in that place
  // means p + 9 and eb means p - 2.
  const char *points[] = {
      "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1ccc", // top bit set
      "f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p + 9
      "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p - 2
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", // 2^256 - 1
      "0200000000000000000000000000000000000000000000000000000000000000",
  };
  for (const char *p : points)
    EXPECT_EQ(stepwise(scalar, unhex(p)), oneShot(scalar, unhex(p))) << p;
  Bytes nine(32);
  nine[0] = 9;
  // Index 1 is the p + 9 entry, so the order of the array matters here; it has to behave exactly
  // like 9.
  EXPECT_EQ(stepwise(scalar, unhex(points[1])), oneShot(scalar, nine));
}

TEST(SecX25519Job, ResultAndWipeRules) {
  Bytes k = unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  uint8_t out[32];

  // Asked too early: false, out untouched, job wiped.
  SecX25519Job job;
  secX25519JobStart(&job, k.data(), nullptr);
  secX25519JobStep(&job);
  // A filler of aa bytes reads as 64 letters a in hex, so any write to out would show.
  std::memset(out, 0xaa, 32);
  EXPECT_FALSE(secX25519JobResult(&job, out));
  EXPECT_EQ(hex(out, 32), std::string(64, 'a'));
  EXPECT_TRUE(allZero(&job, sizeof job));

  // A low-order point gives an all-zero result, which is refused.
  Bytes zero(32);
  secX25519JobStart(&job, k.data(), zero.data());
  // The job runs to its normal end; the refusal comes from the result call, not from the steps.
  runJob(job);
  EXPECT_FALSE(secX25519JobResult(&job, out));
  EXPECT_TRUE(allZero(&job, sizeof job));

  // Abandoning wipes everything, scalar included.
  secX25519JobStart(&job, k.data(), nullptr);
  // One step first, so that there is intermediate state to wipe besides the scalar.
  secX25519JobStep(&job);
  secX25519JobWipe(&job);
  EXPECT_TRUE(allZero(&job, sizeof job));
}

TEST(SecX25519Ladder, StepsAreBoundedAndResumable) {
  Bytes k = unhex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d");
  Bytes u = unhex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493");
  SecX25519Ladder l;
  crypto_x25519_start(&l, k.data(), u.data());
  // A count of 0 does no work and leaves pos at 254, the top of the 255 positions.
  EXPECT_FALSE(crypto_x25519_step(&l, 0));
  EXPECT_EQ(l.pos, 254);
  int calls = 0;
  // Counts cycle from 1 to 7, 28 in each round. Nine rounds cover 252 of the 255 positions, so a
  // ladder that keeps to its count returns false at least 64 times, well above the 50 asked for
  // below.
  for (int count = 1; !crypto_x25519_step(&l, count); count = count % 7 + 1)
    calls++;
  EXPECT_GT(calls, 50);
  // A step after the end must report true again without disturbing the result fetched next.
  EXPECT_TRUE(crypto_x25519_step(&l, 5)); // already done
  uint8_t out[32];
  crypto_x25519_finish(&l, out);
  EXPECT_EQ(hex(out, 32), "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
  EXPECT_TRUE(allZero(&l, sizeof l));

  crypto_x25519_start(&l, k.data(), u.data());
  // The whole ladder in one call has to give the same result as the many uneven pieces above.
  EXPECT_TRUE(crypto_x25519_step(&l, 255));
  crypto_x25519_finish(&l, out);
  EXPECT_EQ(hex(out, 32), "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}
