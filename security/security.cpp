// The module's own random generator, the stepwise Diffie-Hellman exchange and
// the XTEA counter-mode cipher.
#include "security.h"

#include "platformBytes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Random generator

struct RngState {
  uint64_t counter;
  uint8_t pool[SEC_SHA256_SIZE];
  bool seeded;
  // Set once any entropy (system, caller or seed file) has reached the pool.
  bool fed;
};

RngState sRng;

constexpr uint8_t sDomainAdd = 0x01;
constexpr uint8_t sDomainBlock = 0x02;
constexpr uint8_t sDomainRatchet = 0x03;

// SHA-256(pool, domain, counter as 8 bytes little-endian) into out.
void poolHash(uint8_t domain, uint64_t counter, uint8_t *out) {
  uint8_t c[8];
  platformStoreLe64(c, counter);
  SecSha256 ctx;
  secSha256Init(&ctx);
  secSha256Update(&ctx, sRng.pool, sizeof sRng.pool);
  secSha256Update(&ctx, &domain, 1);
  secSha256Update(&ctx, c, sizeof c);
  secSha256Final(&ctx, out);
}

// Reads exactly n bytes unless the file ends or fails first.
size_t readFull(int fd, uint8_t *p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    got += (size_t)r;
  }
  return got;
}

bool writeFull(int fd, const uint8_t *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = write(fd, p + done, n - done);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    done += (size_t)r;
  }
  return true;
}

// The first request of the process mixes in system entropy.
void rngSeed() {
  if (sRng.seeded)
    return;
  uint8_t buf[32];
  int32_t got = secRngGatherEntropy(buf, sizeof buf);
  secRngAddEntropy(buf, got);
  secSecureZero(buf, sizeof buf);
  sRng.seeded = true;
}

} // namespace

int32_t secRngGatherEntropy(void *buf, int32_t len) {
  if (buf == nullptr || len <= 0)
    return 0;
  uint8_t *out = static_cast<uint8_t *>(buf);
  uint8_t round[32];
  int32_t done = 0;
  while (done < len) {
    std::memset(round, 0, sizeof round);
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (readFull(fd, round, sizeof round) != sizeof round)
        std::memset(round, 0, sizeof round);
      close(fd);
    }
    uint8_t any = 0;
    for (uint8_t b : round)
      any |= b;
    if (any == 0)
      break;
    int32_t take = len - done < 32 ? len - done : 32;
    std::memcpy(out + done, round, (size_t)take);
    done += take;
  }
  secSecureZero(round, sizeof round);
  return done;
}

void secRngAddEntropy(const void *data, int32_t len) {
  if (data == nullptr || len <= 0)
    return;
  SecSha256 ctx;
  secSha256Init(&ctx);
  secSha256Update(&ctx, sRng.pool, sizeof sRng.pool);
  secSha256Update(&ctx, &sDomainAdd, 1);
  secSha256Update(&ctx, data, len);
  secSha256Final(&ctx, sRng.pool);
  sRng.fed = true;
}

void secRngBytes(void *buf, int32_t len) {
  if (buf == nullptr || len <= 0)
    return;
  rngSeed();
  // Without any entropy the output would be the same in every run; no caller
  // can be told, so refuse to produce it at all.
  if (!sRng.fed)
    std::abort();
  uint8_t *out = static_cast<uint8_t *>(buf);
  uint8_t block[SEC_SHA256_SIZE];
  // Advance by what was taken: a step of a whole block could overflow near
  // the largest length.
  for (int32_t done = 0, take; done < len; done += take) {
    poolHash(sDomainBlock, sRng.counter++, block);
    take = len - done < SEC_SHA256_SIZE ? len - done : SEC_SHA256_SIZE;
    std::memcpy(out + done, block, (size_t)take);
  }
  poolHash(sDomainRatchet, sRng.counter++, sRng.pool);
  secSecureZero(block, sizeof block);
}

int secRngSaveSeed(const char *path) {
  if (path == nullptr)
    return -1;
  // The seed is generator state: readable by its owner only from the start.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return -3;
  uint8_t seed[32];
  secRngBytes(seed, sizeof seed);
  bool ok = writeFull(fd, seed, sizeof seed);
  secSecureZero(seed, sizeof seed);
  if (close(fd) != 0)
    ok = false;
  return ok ? 0 : -3;
}

int secRngLoadSeed(const char *path) {
  if (path == nullptr)
    return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -3;
  uint8_t seed[32];
  size_t got = readFull(fd, seed, sizeof seed);
  close(fd);
  if (got == 0)
    return -3;
  secRngAddEntropy(seed, (int32_t)got);
  secSecureZero(seed, sizeof seed);
  // Replace the seed at once so that the same seed never feeds two runs.
  return secRngSaveSeed(path);
}

// ---------------------------------------------------------------------------
// Diffie-Hellman over the 1024-bit MODP group (second Oakley group), in
// 32-bit words, least significant first, with Montgomery arithmetic.

struct SecDh {
  uint32_t exponent[32]; // only the low 256 bits are ever set
  uint32_t publicValue[32];
  uint32_t secret[32];
  uint32_t acc[32];  // Montgomery form
  uint32_t base[32]; // Montgomery form
  int32_t pos;       // next exponent bit
  int32_t state;     // 0 idle, 1 generating the key pair, 2 computing the secret
  bool publicReady;
  bool secretReady;
};

namespace {

constexpr int sDhWords = 32;
constexpr int sDhExpBits = 256;
constexpr int sDhBitsPerStep = 16;

enum { sDhIdle = 0, sDhGenerating = 1, sDhComputing = 2 };

constexpr uint32_t sDhPrime[sDhWords] = {
    0xffffffff, 0xffffffff, 0xece65381, 0x49286651, 0x7c4b1fe6, 0xae9f2411, 0x5a899fa5, 0xee386bfb,
    0xf406b7ed, 0x0bff5cb6, 0xa637ed6b, 0xf44c42e9, 0x625e7ec6, 0xe485b576, 0x6d51c245, 0x4fe1356d,
    0xf25f1437, 0x302b0a6d, 0xcd3a431b, 0xef9519b3, 0x8e3404dd, 0x514a0879, 0x3b139b22, 0x020bbea6,
    0x8a67cc74, 0x29024e08, 0x80dc1cd1, 0xc4c6628b, 0x2168c234, 0xc90fdaa2, 0xffffffff, 0xffffffff};
constexpr uint32_t sDhGenerator[sDhWords] = {2};
constexpr uint32_t sDhOne[sDhWords] = {1};

uint32_t sDhM0Inv;        // -1/p mod 2^32
uint32_t sDhR2[sDhWords]; // 2^2048 mod p
bool sDhInited;

// a >= b for numbers of n words (public values only: not constant time).
bool bnGreaterEqual(const uint32_t *a, const uint32_t *b, int n) {
  for (int i = n - 1; i >= 0; i--)
    if (a[i] != b[i])
      return a[i] > b[i];
  return true;
}

// a -= b over n words; returns the borrow.
uint32_t bnSub(uint32_t *a, const uint32_t *b, int n) {
  uint64_t borrow = 0;
  for (int i = 0; i < n; i++) {
    uint64_t d = (uint64_t)a[i] - b[i] - borrow;
    a[i] = (uint32_t)d;
    borrow = (d >> 32) & 1;
  }
  return (uint32_t)borrow;
}

void dhInit() {
  if (sDhInited)
    return;
  // Newton's iteration doubles the correct low bits each round: 1, 2, 4, 8,
  // 16, 32.
  uint32_t inv = 1;
  for (int i = 0; i < 5; i++)
    inv *= 2 - sDhPrime[0] * inv;
  sDhM0Inv = 0 - inv;

  uint32_t r[sDhWords + 1] = {1};
  for (int i = 0; i < 2 * 32 * sDhWords; i++) {
    uint32_t carry = 0;
    for (int j = 0; j <= sDhWords; j++) {
      uint32_t next = r[j] >> 31;
      r[j] = r[j] << 1 | carry;
      carry = next;
    }
    if (r[sDhWords] != 0 || bnGreaterEqual(r, sDhPrime, sDhWords)) {
      uint32_t borrow = bnSub(r, sDhPrime, sDhWords);
      r[sDhWords] -= borrow;
    }
  }
  std::memcpy(sDhR2, r, sizeof sDhR2);
  sDhInited = true;
}

// r = a * b / 2^1024 mod p, for a, b < p. r may be a or b. The running time
// does not depend on the values: the last subtraction of p is always done and
// the result chosen by a mask.
void bnMontMul(uint32_t *r, const uint32_t *a, const uint32_t *b) {
  uint32_t t[sDhWords + 2] = {0};
  for (int i = 0; i < sDhWords; i++) {
    uint64_t c = 0;
    for (int j = 0; j < sDhWords; j++) {
      c += (uint64_t)t[j] + (uint64_t)a[j] * b[i];
      t[j] = (uint32_t)c;
      c >>= 32;
    }
    c += t[sDhWords];
    t[sDhWords] = (uint32_t)c;
    t[sDhWords + 1] = (uint32_t)(c >> 32);

    // Add m * p so that the lowest word becomes zero, and shift it out.
    uint32_t m = t[0] * sDhM0Inv;
    c = ((uint64_t)t[0] + (uint64_t)m * sDhPrime[0]) >> 32;
    for (int j = 1; j < sDhWords; j++) {
      c += (uint64_t)t[j] + (uint64_t)m * sDhPrime[j];
      t[j - 1] = (uint32_t)c;
      c >>= 32;
    }
    c += t[sDhWords];
    t[sDhWords - 1] = (uint32_t)c;
    t[sDhWords] = t[sDhWords + 1] + (uint32_t)(c >> 32);
    t[sDhWords + 1] = 0;
  }
  // t < 2p: keep t - p unless the subtraction borrows out of t's top word.
  uint32_t d[sDhWords];
  std::memcpy(d, t, sizeof d);
  uint32_t borrow = bnSub(d, sDhPrime, sDhWords);
  uint32_t keepT = (uint32_t)(((uint64_t)t[sDhWords] - borrow) >> 32) & 1;
  uint32_t mask = 0 - keepT;
  for (int j = 0; j < sDhWords; j++)
    r[j] = (t[j] & mask) | (d[j] & ~mask);
  secSecureZero(t, sizeof t);
  secSecureZero(d, sizeof d);
}

void bnSwap(uint32_t *a, uint32_t *b, uint32_t bit) {
  uint32_t mask = 0 - bit;
  for (int i = 0; i < sDhWords; i++) {
    uint32_t t = mask & (a[i] ^ b[i]);
    a[i] ^= t;
    b[i] ^= t;
  }
}

void bnFromBytes(uint32_t *w, const uint8_t *be) {
  for (int i = 0; i < sDhWords; i++)
    w[i] = platformLoadBe32(be + SEC_DH_SIZE - 4 * (i + 1));
}

void bnToBytes(uint8_t *be, const uint32_t *w) {
  for (int i = 0; i < sDhWords; i++)
    platformStoreBe32(be + SEC_DH_SIZE - 4 * (i + 1), w[i]);
}

// Sets up the ladder for base^exponent.
void dhLadderStart(SecDh *dh, const uint32_t *base, int32_t state) {
  bnMontMul(dh->acc, sDhOne, sDhR2);
  bnMontMul(dh->base, base, sDhR2);
  dh->pos = sDhExpBits - 1;
  dh->state = state;
}

int dhRun(SecDh *dh) {
  int rc;
  while ((rc = secDhStep(dh)) == 1) {
  }
  return rc;
}

int dhGet(const uint32_t *value, bool ready, uint8_t *buf, int32_t *len) {
  if (value == nullptr || buf == nullptr || len == nullptr || *len < SEC_DH_SIZE)
    return -1;
  if (!ready)
    return -2;
  bnToBytes(buf, value);
  *len = SEC_DH_SIZE;
  return 0;
}

} // namespace

SecDh *secDhCreate() {
  return new SecDh();
}

void secDhDestroy(SecDh *dh) {
  if (dh == nullptr)
    return;
  secSecureZero(dh, sizeof *dh);
  delete dh;
}

int secDhGenerateStart(SecDh *dh) {
  if (dh == nullptr)
    return -1;
  uint8_t bytes[32];
  secRngBytes(bytes, sizeof bytes);
  int rc = secDhGenerateStartFrom(dh, bytes);
  secSecureZero(bytes, sizeof bytes);
  return rc;
}

int secDhGenerateStartFrom(SecDh *dh, const uint8_t *exponent) {
  if (dh == nullptr || exponent == nullptr)
    return -1;
  dhInit();
  secSecureZero(dh->exponent, sizeof dh->exponent);
  for (int i = 0; i < 8; i++)
    dh->exponent[i] = platformLoadLe32(exponent + 4 * i);
  dh->exponent[7] |= 0x80000000u;
  dh->publicReady = false;
  dhLadderStart(dh, sDhGenerator, sDhGenerating);
  return 1;
}

int secDhComputeStart(SecDh *dh, const uint8_t *peer, int32_t len) {
  if (dh == nullptr || peer == nullptr || len != SEC_DH_SIZE)
    return -1;
  if (!dh->publicReady)
    return -2;
  dhInit();
  // Refuse 0, 1 and p - 1 (and anything not below p): they would force the
  // secret into a subgroup of at most two elements.
  uint32_t y[sDhWords], two[sDhWords] = {2}, pMinus1[sDhWords];
  bnFromBytes(y, peer);
  std::memcpy(pMinus1, sDhPrime, sizeof pMinus1);
  pMinus1[0] -= 1; // the prime is odd: no borrow
  if (!bnGreaterEqual(y, two, sDhWords) || bnGreaterEqual(y, pMinus1, sDhWords)) {
    secSecureZero(y, sizeof y);
    return -1;
  }
  dh->secretReady = false;
  dhLadderStart(dh, y, sDhComputing);
  secSecureZero(y, sizeof y);
  return 1;
}

int secDhStep(SecDh *dh) {
  if (dh == nullptr)
    return -1;
  if (dh->state != sDhGenerating && dh->state != sDhComputing)
    return -2;
  for (int n = 0; n < sDhBitsPerStep && dh->pos >= 0; n++, dh->pos--) {
    uint32_t bit = (dh->exponent[dh->pos >> 5] >> (dh->pos & 31)) & 1;
    bnSwap(dh->acc, dh->base, bit);
    bnMontMul(dh->base, dh->acc, dh->base);
    bnMontMul(dh->acc, dh->acc, dh->acc);
    bnSwap(dh->acc, dh->base, bit);
  }
  if (dh->pos >= 0)
    return 1;
  bool generating = dh->state == sDhGenerating;
  bnMontMul(generating ? dh->publicValue : dh->secret, dh->acc, sDhOne);
  secSecureZero(dh->acc, sizeof dh->acc);
  secSecureZero(dh->base, sizeof dh->base);
  if (generating)
    dh->publicReady = true;
  else
    dh->secretReady = true;
  dh->state = sDhIdle;
  return 0;
}

int secDhGenerateKeys(SecDh *dh) {
  int rc = secDhGenerateStart(dh);
  return rc == 1 ? dhRun(dh) : rc;
}

int secDhComputeSecret(SecDh *dh, const uint8_t *peer, int32_t len) {
  int rc = secDhComputeStart(dh, peer, len);
  return rc == 1 ? dhRun(dh) : rc;
}

int secDhGetPublicKey(SecDh *dh, uint8_t *buf, int32_t *len) {
  return dh == nullptr ? -1 : dhGet(dh->publicValue, dh->publicReady, buf, len);
}

int secDhGetSecret(SecDh *dh, uint8_t *buf, int32_t *len) {
  return dh == nullptr ? -1 : dhGet(dh->secret, dh->secretReady, buf, len);
}

// ---------------------------------------------------------------------------
// XTEA in counter mode

struct SecCipher {
  uint32_t key[SEC_CIPHER_KEY_SIZE / 4];
  uint64_t counter;
};

namespace {

constexpr uint32_t sXteaDelta = 0x9E3779B9;

void xteaEncipher(const uint32_t *k, uint32_t &l, uint32_t &r) {
  uint32_t sum = 0;
  for (int i = 0; i < 32; i++) {
    l += (((r << 4) ^ (r >> 5)) + r) ^ (sum + k[sum & 3]);
    sum += sXteaDelta;
    r += (((l << 4) ^ (l >> 5)) + l) ^ (sum + k[(sum >> 11) & 3]);
  }
}

} // namespace

SecCipher *secCipherCreate(const uint8_t *key) {
  if (key == nullptr)
    return nullptr;
  SecCipher *c = new SecCipher();
  for (int i = 0; i < SEC_CIPHER_KEY_SIZE / 4; i++)
    c->key[i] = platformLoadLe32(key + 4 * i);
  return c;
}

void secCipherSetCounter(SecCipher *cipher, uint64_t counter) {
  if (cipher != nullptr)
    cipher->counter = counter;
}

void secCipherCrypt(SecCipher *cipher, void *data, int32_t len) {
  if (cipher == nullptr || data == nullptr || len <= 0)
    return;
  uint8_t *p = static_cast<uint8_t *>(data);
  uint8_t stream[8];
  for (int32_t done = 0, take; done < len; done += take) {
    uint32_t l = (uint32_t)cipher->counter, r = (uint32_t)(cipher->counter >> 32);
    xteaEncipher(cipher->key, l, r);
    platformStoreLe32(stream, l);
    platformStoreLe32(stream + 4, r);
    take = len - done < 8 ? len - done : 8;
    for (int32_t i = 0; i < take; i++)
      p[done + i] ^= stream[i];
    cipher->counter++;
  }
  secSecureZero(stream, sizeof stream);
}

void secCipherDestroy(SecCipher *cipher) {
  if (cipher == nullptr)
    return;
  secSecureZero(cipher, sizeof *cipher);
  delete cipher;
}
