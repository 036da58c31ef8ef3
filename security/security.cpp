// The module's own random generator, the stepwise Diffie-Hellman exchange and
// the XTEA counter-mode cipher.
#include "security.h"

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
  uint8_t pool[32];
  bool seeded;
  // Set once any entropy (system, caller or seed file) has reached the pool.
  bool fed;
};

RngState sRng;

constexpr uint8_t sDomainAdd = 0x01;
constexpr uint8_t sDomainBlock = 0x02;
constexpr uint8_t sDomainRatchet = 0x03;

void storeLe64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++)
    p[i] = (uint8_t)(v >> (8 * i));
}

// SHA-256(pool, domain, counter as 8 bytes little-endian) into out.
void poolHash(uint8_t domain, uint64_t counter, uint8_t *out) {
  uint8_t c[8];
  storeLe64(c, counter);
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
  uint8_t block[32];
  for (int32_t done = 0; done < len; done += 32) {
    poolHash(sDomainBlock, sRng.counter++, block);
    int32_t take = len - done < 32 ? len - done : 32;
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

SecDh *secDhCreate() {
  return nullptr;
}
void secDhDestroy(SecDh *) {}
int secDhGenerateStart(SecDh *) {
  return -1;
}
int secDhComputeStart(SecDh *, const uint8_t *, int32_t) {
  return -1;
}
int secDhStep(SecDh *) {
  return -1;
}
int secDhGenerateKeys(SecDh *) {
  return -1;
}
int secDhComputeSecret(SecDh *, const uint8_t *, int32_t) {
  return -1;
}
int secDhGetPublicKey(SecDh *, uint8_t *, int32_t *) {
  return -1;
}
int secDhGetSecret(SecDh *, uint8_t *, int32_t *) {
  return -1;
}

SecCipher *secCipherCreate(const uint8_t *) {
  return nullptr;
}
void secCipherSetCounter(SecCipher *, uint64_t) {}
void secCipherCrypt(SecCipher *, void *, int32_t) {}
void secCipherDestroy(SecCipher *) {}
