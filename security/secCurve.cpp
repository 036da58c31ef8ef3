// X25519 and XChaCha20-Poly1305 through the cryptographic library, and the
// stepwise X25519 job on our own ladder.
#include "secCurve.h"

#include "secHash.h"
#include "secSodium.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const uint8_t sBasePoint[SEC_X25519_SIZE] = {9};

bool allZero(const uint8_t *p, int n) {
  uint8_t acc = 0;
  for (int i = 0; i < n; i++)
    acc |= p[i];
  return acc == 0;
}

} // namespace

bool secX25519(uint8_t *shared, const uint8_t *secret, const uint8_t *peerPublic) {
  secsodium::ready();
  // The library refuses low-order points up front without writing the
  // output; the agreement's result is then all zeros.
  if (crypto_scalarmult_curve25519(shared, secret, peerPublic) != 0)
    std::memset(shared, 0, SEC_X25519_SIZE);
  return !allZero(shared, SEC_X25519_SIZE);
}

void secX25519PublicKey(uint8_t *publicKey, const uint8_t *secret) {
  secsodium::ready();
  crypto_scalarmult_curve25519_base(publicKey, secret);
}

void secAeadLock(const uint8_t *key, const uint8_t *nonce, const void *ad, int32_t adLen,
                 void *text, int32_t textLen, uint8_t *tag) {
  secsodium::ready();
  unsigned long long n = secsodium::length(text, textLen);
  unsigned char none[1] = {0};
  unsigned char *t = n > 0 ? static_cast<unsigned char *>(text) : none;
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      t, tag, nullptr, t, n, secsodium::bytes(ad, adLen), secsodium::length(ad, adLen), nullptr,
      nonce, key);
}

bool secAeadUnlock(const uint8_t *key, const uint8_t *nonce, const void *ad, int32_t adLen,
                   void *text, int32_t textLen, const uint8_t *tag) {
  secsodium::ready();
  unsigned long long n = secsodium::length(text, textLen);
  // The library clears its output when the tag fails, so decrypt into a
  // separate buffer and copy back only a verified plain text.
  uint8_t small[512];
  std::unique_ptr<uint8_t[]> big;
  uint8_t *plain = small;
  if (n > sizeof small) {
    big.reset(new uint8_t[n]);
    plain = big.get();
  }
  bool ok = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                plain, nullptr, secsodium::bytes(text, textLen), n, tag,
                secsodium::bytes(ad, adLen), secsodium::length(ad, adLen), nonce, key) == 0;
  if (ok && n > 0)
    std::memcpy(text, plain, n);
  secSecureZero(plain, (int32_t)(n > sizeof small ? n : sizeof small));
  return ok;
}

void secX25519JobStart(SecX25519Job *job, const uint8_t *scalar, const uint8_t *point) {
  secSecureZero(job, sizeof *job);
  crypto_x25519_start(&job->ladder, scalar, point != nullptr ? point : sBasePoint);
}

bool secX25519JobStep(SecX25519Job *job) {
  if (job->resultReady)
    return true;
  if (job->ladderDone) {
    crypto_x25519_finish(&job->ladder, job->result);
    job->resultReady = true;
    return true;
  }
  job->ladderDone = crypto_x25519_step(&job->ladder, 32);
  return false;
}

bool secX25519JobResult(SecX25519Job *job, uint8_t *out) {
  bool ok = false;
  if (job->resultReady) {
    std::memcpy(out, job->result, SEC_X25519_SIZE);
    ok = !allZero(job->result, SEC_X25519_SIZE);
  }
  secX25519JobWipe(job);
  return ok;
}

void secX25519JobWipe(SecX25519Job *job) {
  secSecureZero(job, sizeof *job);
}
