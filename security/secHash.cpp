// SHA-256 (FIPS 180-4), HMAC-SHA-256 (RFC 2104), HKDF-SHA-256 (RFC 5869).
//
// SHA-256 sits on the path of every package build, check and install. Whole
// blocks are hashed straight from the caller's buffer by one of two
// compression loops, chosen once at run time: the processor's SHA
// instructions where it has them, else portable code (words loaded big-endian
// with shifts, the 64 rounds unrolled over a rolling 16-word schedule, the
// schedule wiped once per call instead of once per block).
#include "secHash.h"

#include "platformBytes.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SEC_HAVE_SHA_NI 1
#endif

// Callers that feed message bytes may use a SecHmac as its inner SecSha256.
static_assert(offsetof(SecHmac, inner) == 0);

namespace {

constexpr uint32_t sK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t sInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22) and rotr(x, 6) ^ rotr(x, 11) ^
// rotr(x, 25), nested so that each needs a single temporary register.
inline uint32_t bigSigma0(uint32_t x) {
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 9), 11), 2);
}
inline uint32_t bigSigma1(uint32_t x) {
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 14), 5), 6);
}
inline uint32_t smallSigma0(uint32_t x) {
  return std::rotr(x ^ std::rotr(x, 11), 7) ^ (x >> 3);
}
inline uint32_t smallSigma1(uint32_t x) {
  return std::rotr(x ^ std::rotr(x, 2), 17) ^ (x >> 10);
}

// One round; the caller rotates the roles of the eight working variables.
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the
// previous round's a ^ b, so ab and bc trade places from round to round.
#define SEC_ROUND(a, b, c, d, e, f, g, h, i, w, ab, bc)                                            \
  do {                                                                                             \
    h += bigSigma1(e) + (g ^ (e & (f ^ g))) + sK[i] + (w);                                         \
    d += h;                                                                                        \
    ab = a ^ b;                                                                                    \
    h += bigSigma0(a) + (b ^ (ab & bc));                                                           \
  } while (0)

// Rounds 0-15 take the message words as they are loaded.
#define SEC_R0(a, b, c, d, e, f, g, h, i, ab, bc)                                                  \
  SEC_ROUND(a, b, c, d, e, f, g, h, i, (w[i] = platformLoadBe32(p + 4 * (i))), ab, bc)

// Rounds 16-63 extend the schedule in a rolling window of 16 words.
#define SEC_R1(a, b, c, d, e, f, g, h, i, ab, bc)                                                  \
  SEC_ROUND(a, b, c, d, e, f, g, h, i,                                                             \
            (w[(i)&15] +=                                                                          \
             smallSigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + smallSigma0(w[((i)-15) & 15])),      \
            ab, bc)

#define SEC_EIGHT(R, i)                                                                            \
  R(a, b, c, d, e, f, g, h, (i), x, y);                                                            \
  R(h, a, b, c, d, e, f, g, (i) + 1, y, x);                                                        \
  R(g, h, a, b, c, d, e, f, (i) + 2, x, y);                                                        \
  R(f, g, h, a, b, c, d, e, (i) + 3, y, x);                                                        \
  R(e, f, g, h, a, b, c, d, (i) + 4, x, y);                                                        \
  R(d, e, f, g, h, a, b, c, (i) + 5, y, x);                                                        \
  R(c, d, e, f, g, h, a, b, (i) + 6, x, y);                                                        \
  R(b, c, d, e, f, g, h, a, (i) + 7, y, x)

// Compresses nBlocks consecutive 64-byte blocks into state.
void compressPortable(uint32_t *state, const uint8_t *p, size_t nBlocks) {
  uint32_t w[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; nBlocks > 0; nBlocks--, p += 64) {
    uint32_t x, y = b ^ c;
    SEC_EIGHT(SEC_R0, 0);
    SEC_EIGHT(SEC_R0, 8);
    SEC_EIGHT(SEC_R1, 16);
    SEC_EIGHT(SEC_R1, 24);
    SEC_EIGHT(SEC_R1, 32);
    SEC_EIGHT(SEC_R1, 40);
    SEC_EIGHT(SEC_R1, 48);
    SEC_EIGHT(SEC_R1, 56);
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
    f = state[5] += f;
    g = state[6] += g;
    h = state[7] += h;
  }
  secSecureZero(w, sizeof w);
}

#undef SEC_EIGHT
#undef SEC_R1
#undef SEC_R0
#undef SEC_ROUND

#ifdef SEC_HAVE_SHA_NI

// The same compression through the SHA instructions. They keep the state as
// the two halves ABEF and CDGH, take four schedule words at a time and run
// two rounds per instruction.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaNi(uint32_t *state, const uint8_t *p,
                                                               size_t nBlocks) {
  // Byte order within each 32-bit word: the message is big-endian.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  __m128i w[4] = {}, k = _mm_setzero_si128();
  for (; nBlocks > 0; nBlocks--, p += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
#pragma GCC unroll 16
    for (int j = 0; j < 16; j++) {
      __m128i &cur = w[j & 3];
      if (j < 4) {
        cur =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j)), swap);
      } else {
        // w[t..t+3] from w[t-16..t-1]: the first three terms in msg1 and the
        // alignment, the last (sigma1 of w[t-2], w[t-1]) in msg2.
        const __m128i &prev = w[(j - 1) & 3];
        cur = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(cur, w[(j - 3) & 3]),
                                                 _mm_alignr_epi8(prev, w[(j - 2) & 3], 4)),
                                   prev);
      }
      k = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sK + 4 * j)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
  // The schedule lives in registers; leave no message words behind in them.
  w[0] = w[1] = w[2] = w[3] = k = _mm_setzero_si128();
  __asm__ volatile("" : : "x"(w[0]), "x"(w[1]), "x"(w[2]), "x"(w[3]), "x"(k));
}

bool cpuHasShaNi() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!ssse3 || !sse41 || __get_cpuid_max(0, nullptr) < 7)
    return false;
  __cpuid_count(7, 0, a, b, c, d);
  return b & (1u << 29);
}

#endif

using CompressFn = void (*)(uint32_t *, const uint8_t *, size_t);

// What the processor offers, unless YOZ_SHA256=portable asks for the
// portable code (to measure it, or to rule the instructions out).
CompressFn bestCompress() {
#ifdef SEC_HAVE_SHA_NI
  static const bool sUseShaNi = [] {
    const char *env = std::getenv("YOZ_SHA256");
    return !(env && std::strcmp(env, "portable") == 0) && cpuHasShaNi();
  }();
  if (sUseShaNi)
    return compressShaNi;
#endif
  return compressPortable;
}

std::atomic<CompressFn> sCompress{nullptr};

void compress(uint32_t *state, const uint8_t *p, size_t nBlocks) {
  CompressFn fn = sCompress.load(std::memory_order_relaxed);
  if (!fn) {
    fn = bestCompress();
    sCompress.store(fn, std::memory_order_relaxed);
  }
  fn(state, p, nBlocks);
}

inline bool noBytes(const void *data, int32_t len) {
  return data == nullptr || len <= 0;
}

} // namespace

void secSha256ForcePortable(bool portable) {
  sCompress.store(portable ? compressPortable : bestCompress(), std::memory_order_relaxed);
}

bool secSha256Accelerated() {
  CompressFn fn = sCompress.load(std::memory_order_relaxed);
  return (fn ? fn : bestCompress()) != compressPortable;
}

void secSha256Init(SecSha256 *ctx) {
  ctx->count = 0;
  std::memcpy(ctx->state, sInitial, sizeof sInitial);
  ctx->pending = 0;
}

void secSha256Update(SecSha256 *ctx, const void *data, int32_t len) {
  if (noBytes(data, len))
    return;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  size_t n = (size_t)len;
  ctx->count += n;
  if (ctx->pending > 0) {
    size_t take = SEC_SHA256_BLOCK - ctx->pending;
    if (take > n)
      take = n;
    std::memcpy(ctx->block + ctx->pending, p, take);
    ctx->pending += (uint32_t)take;
    p += take;
    n -= take;
    if (ctx->pending < SEC_SHA256_BLOCK)
      return;
    compress(ctx->state, ctx->block, 1);
    ctx->pending = 0;
  }
  if (n >= SEC_SHA256_BLOCK) {
    compress(ctx->state, p, n / SEC_SHA256_BLOCK);
    p += n - n % SEC_SHA256_BLOCK;
    n %= SEC_SHA256_BLOCK;
  }
  if (n > 0) {
    std::memcpy(ctx->block, p, n);
    ctx->pending = (uint32_t)n;
  }
}

void secSha256Final(SecSha256 *ctx, uint8_t *out) {
  uint32_t n = ctx->pending;
  ctx->block[n++] = 0x80;
  if (n > 56) {
    std::memset(ctx->block + n, 0, SEC_SHA256_BLOCK - n);
    compress(ctx->state, ctx->block, 1);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  uint64_t bits = ctx->count * 8;
  platformStoreBe64(ctx->block + 56, bits);
  compress(ctx->state, ctx->block, 1);
  for (int i = 0; i < 8; i++)
    platformStoreBe32(out + 4 * i, ctx->state[i]);
  secSecureZero(ctx, sizeof *ctx);
}

void secSha256(const void *data, int32_t len, uint8_t *out) {
  SecSha256 ctx;
  secSha256Init(&ctx);
  secSha256Update(&ctx, data, len);
  secSha256Final(&ctx, out);
}

void secHmacInit(SecHmac *ctx, const void *key, int32_t keyLen) {
  uint8_t pad[SEC_SHA256_BLOCK] = {0};
  if (!noBytes(key, keyLen)) {
    if (keyLen > SEC_SHA256_BLOCK)
      secSha256(key, keyLen, pad);
    else
      std::memcpy(pad, key, (size_t)keyLen);
  }
  for (uint8_t &b : pad)
    b ^= 0x36;
  secSha256Init(&ctx->inner);
  secSha256Update(&ctx->inner, pad, SEC_SHA256_BLOCK);
  for (uint8_t &b : pad)
    b ^= 0x36 ^ 0x5c;
  secSha256Init(&ctx->outer);
  secSha256Update(&ctx->outer, pad, SEC_SHA256_BLOCK);
  secSecureZero(pad, sizeof pad);
}

void secHmacUpdate(SecHmac *ctx, const void *data, int32_t len) {
  secSha256Update(&ctx->inner, data, len);
}

void secHmacFinal(SecHmac *ctx, uint8_t *out) {
  uint8_t inner[SEC_SHA256_SIZE];
  secSha256Final(&ctx->inner, inner);
  secSha256Update(&ctx->outer, inner, sizeof inner);
  secSha256Final(&ctx->outer, out);
  secSecureZero(inner, sizeof inner);
  secSecureZero(ctx, sizeof *ctx);
}

void secHmacSha256(const void *key, int32_t keyLen, const void *data, int32_t len, uint8_t *out) {
  SecHmac ctx;
  secHmacInit(&ctx, key, keyLen);
  secHmacUpdate(&ctx, data, len);
  secHmacFinal(&ctx, out);
}

int secHkdf(const void *salt, int32_t saltLen, const void *ikm, int32_t ikmLen, const void *info,
            int32_t infoLen, uint8_t *out, int32_t outLen) {
  if (out == nullptr || outLen < 1 || outLen > SEC_HKDF_MAX)
    return -1;
  static const uint8_t sZeroSalt[SEC_SHA256_SIZE] = {0};
  if (noBytes(salt, saltLen)) {
    salt = sZeroSalt;
    saltLen = sizeof sZeroSalt;
  }
  uint8_t prk[SEC_SHA256_SIZE];
  secHmacSha256(salt, saltLen, ikm, ikmLen, prk);

  uint8_t t[SEC_SHA256_SIZE];
  SecHmac ctx;
  int32_t done = 0;
  for (uint8_t counter = 1; done < outLen; counter++) {
    secHmacInit(&ctx, prk, sizeof prk);
    if (counter > 1)
      secHmacUpdate(&ctx, t, sizeof t);
    secHmacUpdate(&ctx, info, infoLen);
    secHmacUpdate(&ctx, &counter, 1);
    secHmacFinal(&ctx, t);
    int32_t take = outLen - done < SEC_SHA256_SIZE ? outLen - done : SEC_SHA256_SIZE;
    std::memcpy(out + done, t, (size_t)take);
    done += take;
  }
  secSecureZero(prk, sizeof prk);
  secSecureZero(t, sizeof t);
  secSecureZero(&ctx, sizeof ctx);
  return 0;
}

bool secConstTimeEqual(const void *a, const void *b, int32_t len) {
  if (len <= 0)
    return true;
  const uint8_t *x = static_cast<const uint8_t *>(a);
  const uint8_t *y = static_cast<const uint8_t *>(b);
  uint8_t acc = 0;
  for (int32_t i = 0; i < len; i++)
    acc |= x[i] ^ y[i];
  // Keep the compiler from turning the accumulation into an early exit.
  volatile uint8_t result = acc;
  return result == 0;
}

void secSecureZero(void *p, int32_t len) {
  if (p == nullptr || len <= 0)
    return;
  volatile uint8_t *q = static_cast<volatile uint8_t *>(p);
  for (int32_t i = 0; i < len; i++)
    q[i] = 0;
}
