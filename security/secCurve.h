// X25519 key agreement (RFC 7748), one-shot and stepwise, and
// XChaCha20-Poly1305 (IETF) sealing.
#pragma once

#include "secLadder.h"

#include <cstdint>

inline constexpr int SEC_X25519_SIZE = 32;
inline constexpr int SEC_AEAD_KEY_SIZE = 32;
inline constexpr int SEC_AEAD_NONCE_SIZE = 24;
inline constexpr int SEC_AEAD_TAG_SIZE = 16;

// shared = X25519(secret, peerPublic). False when the result is all zeros (the
// peer sent a low-order point): treat it as a failed agreement.
bool secX25519(uint8_t *shared, const uint8_t *secret, const uint8_t *peerPublic);
void secX25519PublicKey(uint8_t *publicKey, const uint8_t *secret);

// Encrypts text in place and writes the 16-byte tag over ad and the ciphertext.
void secAeadLock(const uint8_t *key, const uint8_t *nonce, const void *ad, int32_t adLen,
                 void *text, int32_t textLen, uint8_t *tag);
// True when the tag verifies; text is then decrypted in place. On false the
// text is left exactly as it was.
bool secAeadUnlock(const uint8_t *key, const uint8_t *nonce, const void *ad, int32_t adLen,
                   void *text, int32_t textLen, const uint8_t *tag);

// Stepwise X25519: Start, Step until it returns true (nine calls), then Result
// (or Wipe to abandon). The job belongs to the caller.
struct SecX25519Job {
  SecX25519Ladder ladder;
  uint8_t result[SEC_X25519_SIZE];
  bool ladderDone;
  bool resultReady;
};

// Wipes the job and starts the ladder; a null point means the base point 9,
// so the job computes the public key of scalar.
void secX25519JobStart(SecX25519Job *job, const uint8_t *scalar, const uint8_t *point);
// True when the result is ready; each call does a bounded amount of work.
bool secX25519JobStep(SecX25519Job *job);
// True when the result was ready and is not all zeros; out is written only
// when it was ready. Wipes the job in every case.
bool secX25519JobResult(SecX25519Job *job, uint8_t *out);
void secX25519JobWipe(SecX25519Job *job);
