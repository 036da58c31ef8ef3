// SHA-256, HMAC-SHA-256, HKDF-SHA-256, constant-time comparison and wiping.
// No dependency; nothing here allocates, and the only global state is the
// choice of SHA-256 code (see secSha256Accelerated). Lengths are signed 32-bit
// counts; a null pointer or a length of 0 or less means "no bytes".
#pragma once

#include <cstdint>

inline constexpr int SEC_SHA256_SIZE = 32;
inline constexpr int SEC_SHA256_BLOCK = 64;
inline constexpr int SEC_HKDF_MAX = 255 * SEC_SHA256_SIZE; // 8160

// Running SHA-256. Belongs to the caller; Init before use, and again after
// Final (which leaves every byte zero).
struct SecSha256 {
  uint64_t count;    // message bytes hashed so far
  uint32_t state[8]; // chaining state
  uint32_t pending;  // bytes waiting in block, 0..63 between calls
  uint8_t block[SEC_SHA256_BLOCK];
};

// Running HMAC-SHA-256. The inner context comes first, so code that only feeds
// message bytes may treat a SecHmac * as the inner SecSha256 *.
struct SecHmac {
  SecSha256 inner;
  SecSha256 outer;
};

void secSha256Init(SecSha256 *ctx);
void secSha256Update(SecSha256 *ctx, const void *data, int32_t len);
// Writes the 32-byte digest and clears the whole context.
void secSha256Final(SecSha256 *ctx, uint8_t *out);
// Digest of one buffer (null or len <= 0: the empty message).
void secSha256(const void *data, int32_t len, uint8_t *out);

// SHA-256 runs on the processor's SHA instructions where it has them (x86
// SHA extensions, looked for once at run time), else on portable code. The
// environment variable YOZ_SHA256=portable rules the instructions out for the
// whole run. Both give the same digests.
// True when the SHA instructions do the hashing now.
bool secSha256Accelerated();
// true: the portable code from now on (for tests and measurements); false:
// back to the processor's choice. Not meant to be flipped while other threads
// hash, though each digest stays right either way.
void secSha256ForcePortable(bool portable);

void secHmacInit(SecHmac *ctx, const void *key, int32_t keyLen);
void secHmacUpdate(SecHmac *ctx, const void *data, int32_t len);
// Writes the 32-byte MAC and clears the whole context.
void secHmacFinal(SecHmac *ctx, uint8_t *out);
void secHmacSha256(const void *key, int32_t keyLen, const void *data, int32_t len, uint8_t *out);

// Extract-then-expand with HMAC-SHA-256. Returns 0 and writes exactly outLen
// bytes, or -1 (writing nothing) when out is null or outLen is outside
// 1..SEC_HKDF_MAX. A null salt (or saltLen <= 0) is 32 zero bytes.
int secHkdf(const void *salt, int32_t saltLen, const void *ikm, int32_t ikmLen, const void *info,
            int32_t infoLen, uint8_t *out, int32_t outLen);

// True when the first len bytes are equal (true for len <= 0); the running
// time depends on len only.
bool secConstTimeEqual(const void *a, const void *b, int32_t len);

// Zeroes len bytes with stores the optimiser must keep; use it on every secret
// before its storage is released or goes out of scope.
void secSecureZero(void *p, int32_t len);
