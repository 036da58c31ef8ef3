// Ed25519 signatures (RFC 8032, SHA-512, no context, no prehash).
#pragma once

#include <cstdint>

inline constexpr int SEC_ED25519_SEED_SIZE = 32;
inline constexpr int SEC_ED25519_SECRET_SIZE = 64; // seed followed by public key
inline constexpr int SEC_ED25519_PUBLIC_SIZE = 32;
inline constexpr int SEC_ED25519_SIG_SIZE = 64;

// Derives the key pair from seed and then wipes seed (pass a copy to keep it).
void secEd25519KeyPair(uint8_t *secretKey, uint8_t *publicKey, uint8_t *seed);
void secEd25519Sign(uint8_t *signature, const uint8_t *secretKey, const void *message, int32_t len);
// True when signature is a valid signature of message under publicKey.
bool secEd25519Check(const uint8_t *signature, const uint8_t *publicKey, const void *message,
                     int32_t len);
