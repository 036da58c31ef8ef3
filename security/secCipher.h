// XTEA in counter mode: a stream cipher with a 16-byte key (four 32-bit words,
// each little-endian) and a 64-bit block counter.
#pragma once

#include <cstdint>

inline constexpr int SEC_CIPHER_KEY_SIZE = 16;

struct SecCipher; // opaque; made by secCipherCreate

// A new cipher with the counter at 0, or null (also for a null key).
SecCipher *secCipherCreate(const uint8_t *key);
void secCipherSetCounter(SecCipher *cipher, uint64_t counter);
// XORs the key stream into data in place (encrypts and decrypts alike). Every
// call starts a fresh 8-byte block: leftover key stream is dropped.
void secCipherCrypt(SecCipher *cipher, void *data, int32_t len);
// Wipes and frees the cipher; null is ignored.
void secCipherDestroy(SecCipher *cipher);
