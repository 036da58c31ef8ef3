// Ed25519 through the cryptographic library. The secret key is the seed
// followed by the public key, which is also the library's own layout.
#include "secSign.h"

#include "secHash.h"
#include "secSodium.h"

#include <cstring>

void secEd25519KeyPair(uint8_t *secretKey, uint8_t *publicKey, uint8_t *seed) {
  secsodium::ready();
  // Move the seed out and wipe it before the key pair is written, so that a
  // seed kept in one of the output buffers ends as part of the keys rather
  // than as zeros over them.
  uint8_t copy[SEC_ED25519_SEED_SIZE];
  std::memcpy(copy, seed, sizeof copy);
  secSecureZero(seed, SEC_ED25519_SEED_SIZE);
  crypto_sign_ed25519_seed_keypair(publicKey, secretKey, copy);
  secSecureZero(copy, sizeof copy);
}

void secEd25519Sign(uint8_t *signature, const uint8_t *secretKey, const void *message,
                    int32_t len) {
  secsodium::ready();
  crypto_sign_ed25519_detached(signature, nullptr, secsodium::bytes(message, len),
                               secsodium::length(message, len), secretKey);
}

bool secEd25519Check(const uint8_t *signature, const uint8_t *publicKey, const void *message,
                     int32_t len) {
  secsodium::ready();
  return crypto_sign_ed25519_verify_detached(signature, secsodium::bytes(message, len),
                                             secsodium::length(message, len), publicKey) == 0;
}
