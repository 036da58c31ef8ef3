// Opening sealed-session messages from fuzz bytes, and sealing fuzz texts
// and opening them again.
#include "fuzzSupport.h"
#include "pkgSeal.h"
#include "secCurve.h"

#include <algorithm>

namespace {

// Both ends of one session are built from fixed keys at start-up, so an input replays the same
// way. The first input byte modulo 7 then picks a case: raw bytes go to the openers, the accept
// check or the session loader, or a request is sealed here and opened intact or altered. Cases
// that open requests work on copies of the session, which keeps one input from affecting the next.
PkgSealSession sClient, sServer;
uint8_t sClientPublic[SEC_X25519_SIZE];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  uint8_t clientSecret[SEC_X25519_SIZE], sealSecret[SEC_X25519_SIZE], serverSecret[SEC_X25519_SIZE],
      nonce[SEC_AEAD_NONCE_SIZE] = {7};
  for (int i = 0; i < SEC_X25519_SIZE; i++) {
    clientSecret[i] = uint8_t(i + 1);
    sealSecret[i] = uint8_t(2 * i + 3);
    serverSecret[i] = uint8_t(5 * i + 11);
  }
  uint8_t sealPublic[SEC_X25519_SIZE], accept[kPkgSealAcceptSize], shared1[SEC_X25519_SIZE],
      shared2[SEC_X25519_SIZE];
  secX25519PublicKey(sClientPublic, clientSecret);
  secX25519PublicKey(sealPublic, sealSecret);
  // The server side goes first: it fills sServer and the accept message, from which the client
  // then derives its first shared secret.
  if (!pkgSealAccept(sealSecret, serverSecret, sClientPublic, nonce, &sServer, accept))
    abort();
  if (!secX25519(shared1, clientSecret, accept) || !secX25519(shared2, clientSecret, sealPublic))
    abort();
  pkgSealSession(&sClient, shared1, shared2, sClientPublic, sealPublic, accept);
  // Proves that both ends agree; otherwise later cases could refuse messages merely because the
  // keys differ.
  if (!pkgSealAcceptCheck(&sClient, sClientPublic, accept))
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t *in = data + 1;
  size_t len = size - 1;
  // The in-place openers get this writable copy, while in keeps the original bytes for comparison.
  std::basic_string<uint8_t> copy(in, len);
  size_t outLen = 0;
  switch (data[0] % 7) {
  case 0: {
    PkgSealSession s = sServer;
    uint8_t *text = pkgSealRequestOpen(&s, copy.data(), len, &outLen);
    // The text must account for the whole message minus its head, with a zero byte after the
    // counted length.
    if (text && (outLen + kPkgSealRequestHead != len || text[outLen] != 0))
      abort();
    if (!text && memcmp(&s, &sServer, sizeof s) != 0)
      abort(); // a refused request leaves the session alone
    free(text);
    break;
  }
  case 1: {
    PkgSealSession s = sServer;
    uint8_t *text = nullptr;
    size_t textLen = 0;
    bool ok = pkgSealRequestOpenInPlace(&s, copy.data(), len, &text, &textLen);
    // Refusal must leave the buffer as it was too, so no partly opened text remains in it.
    if (!ok && (memcmp(&s, &sServer, sizeof s) != 0 || memcmp(copy.data(), in, len) != 0))
      abort();
    break;
  }
  case 2: {
    uint8_t *text = pkgSealReplyOpen(&sClient, copy.data(), len, &outLen);
    if (text && (outLen + kPkgSealReplyHead != len || text[outLen] != 0))
      abort();
    free(text);
    break;
  }
  case 3: {
    uint8_t *text = nullptr;
    size_t textLen = 0;
    if (!pkgSealReplyOpenInPlace(&sClient, copy.data(), len, &text, &textLen) &&
        memcmp(copy.data(), in, len) != 0)
      abort();
    break;
  }
  case 4: {
    // The check takes no length, so shorter input must not reach it.
    if (len >= kPkgSealAcceptSize)
      (void)pkgSealAcceptCheck(&sClient, sClientPublic, copy.data());
    if (len >= kPkgSealSessionSize) {
      PkgSealSession loaded;
      pkgSealSessionLoad(copy.data(), &loaded);
      uint8_t back[kPkgSealSessionSize];
      pkgSealSessionStore(&loaded, back);
      if (memcmp(back, copy.data(), kPkgSealSessionSize) != 0)
        abort();
    }
    break;
  }
  case 5: {
    // A request and its reply, sealed and opened by both sides.
    PkgSealSession c = sClient, s = sServer;
    uint8_t nonce[SEC_AEAD_NONCE_SIZE] = {1, 2, 3};
    uint8_t *req = pkgSealRequest(&c, nonce, in, len, &outLen);
    if (!req)
      abort();
    size_t textLen = 0;
    uint8_t *text = pkgSealRequestOpen(&s, req, outLen, &textLen);
    if (!text || textLen != len || (len && memcmp(text, in, len) != 0))
      abort();
    // Uses the same s that opened the request before; a fresh copy of sServer would accept these
    // bytes again.
    if (pkgSealRequestOpen(&s, req, outLen, &textLen) != nullptr)
      abort(); // a replay is refused
    free(text);
    free(req);
    uint8_t *rep = pkgSealReply(&s, nonce, in, len, &outLen);
    text = rep ? pkgSealReplyOpen(&c, rep, outLen, &textLen) : nullptr;
    if (!text || textLen != len || (len && memcmp(text, in, len) != 0))
      abort();
    free(text);
    free(rep);
    break;
  }
  case 6: {
    // A valid request with one byte changed or its tail cut: the server
    // must refuse it unless it is still the very same request.
    if (len < 4)
      break;
    size_t pos = size_t(in[0]) << 8 | in[1];
    uint8_t flip = in[2], cut = in[3];
    PkgSealSession c = sClient, s = sServer;
    uint8_t nonce[SEC_AEAD_NONCE_SIZE] = {9};
    uint8_t *req = pkgSealRequest(&c, nonce, in + 4, len - 4, &outLen);
    if (!req)
      abort();
    // Cuts 0 to 15 bytes, and the min keeps n from wrapping below zero. With outLen 100, a cut of
    // 0x13 leaves 97 and 0x10 leaves all 100.
    size_t n = outLen - std::min<size_t>(cut & 0x0F, outLen);
    bool same = n == outLen && (pos >= n || flip == 0);
    if (pos < n)
      req[pos] ^= flip;
    uint8_t *text = nullptr;
    size_t textLen = 0;
    // Checked both ways: an altered request that opens and an unaltered one that is refused both
    // abort.
    if (pkgSealRequestOpenInPlace(&s, req, n, &text, &textLen) != same)
      abort();
    free(req);
    break;
  }
  }
  return 0;
}
