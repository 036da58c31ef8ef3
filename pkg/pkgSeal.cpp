// Sealed sessions: key texts, the certificate, the key schedule and the
// sealing and opening of the session's messages.
#include "pkgSeal.h"

#include "pkgIni.h"
#include "pkgSentence.h"
#include "platformBytes.h"
#include "security.h"
#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each use of a key or signature has its own label, so that a value made for one purpose does not
// verify for another. Accepts and replies share replyKey, and these labels are part of what tells
// them apart. The code uses sizeof minus 1 throughout: the closing zero byte is not part of a
// label.
constexpr char sCertLabel[] = "YOZ seal key 1";          // 14 bytes
constexpr char sSessionLabel[] = "YOZ sealed session 2"; // 20 bytes
constexpr char sAcceptLabel[] = "YOZ sealed accept 2";   // 19 bytes
constexpr char sRequestLabel[] = "YOZ sealed request 2"; // 20 bytes
constexpr char sReplyLabel[] = "YOZ sealed reply 2";     // 18 bytes

static_assert(sizeof sCertLabel - 1 + SEC_X25519_SIZE == kPkgSealCertMessageSize);

constexpr size_t sAcceptAdSize = sizeof sAcceptLabel - 1 + 2 * SEC_X25519_SIZE;   // 83
constexpr size_t sRequestAdSize = sizeof sRequestLabel - 1 + SEC_X25519_SIZE + 4; // 56
constexpr size_t sReplyAdSize =
    sizeof sReplyLabel - 1 + SEC_AEAD_NONCE_SIZE + SEC_AEAD_TAG_SIZE; // 58
// Both ends have to build the same bytes, so a changed label or size stops the build here instead
// of making every tag fail.
static_assert(sAcceptAdSize == 83 && sRequestAdSize == 56 && sReplyAdSize == 58);
static_assert(sizeof(PkgSealSession) == kPkgSealSessionSize);
static_assert(sizeof(PkgSealState) == kPkgSealStateSize);

using pkgsentence::fail;

// A new buffer with the format filled in; null when out of memory.
char *textOf(size_t *outLen, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: the first pass, into one byte, only measures. A 32-byte key in the [sealsecret]
// text gives 89 characters, so 90 bytes are allocated. The caller frees the text; outLen leaves
// out the zero byte and is not set on failure.
char *textOf(size_t *outLen, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char probe[1];
  int n = std::vsnprintf(probe, sizeof probe, format, args);
  va_end(args);
  if (n < 0)
    return nullptr;
  char *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
  if (!text)
    return nullptr;
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start(args, format);
  std::vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  if (outLen)
    *outLen = static_cast<size_t>(n);
  return text;
}

// Ties the accept to both public keys of this handshake, client first. pkgSealAccept and
// pkgSealAcceptCheck both build it here, so the order cannot drift apart.
void acceptAd(uint8_t *ad, const uint8_t *clientPublic, const uint8_t *serverPublic) {
  size_t n = sizeof sAcceptLabel - 1;
  std::memcpy(ad, sAcceptLabel, n);
  std::memcpy(ad + n, clientPublic, SEC_X25519_SIZE);
  std::memcpy(ad + n + SEC_X25519_SIZE, serverPublic, SEC_X25519_SIZE);
}

// Covers the session name and the number, which travel in clear: changing either makes the tag
// fail. numberBe points at the four bytes as they stand in the message.
void requestAd(uint8_t *ad, const uint8_t *name, const uint8_t *numberBe) {
  size_t n = sizeof sRequestLabel - 1;
  std::memcpy(ad, sRequestLabel, n);
  std::memcpy(ad + n, name, SEC_X25519_SIZE);
  std::memcpy(ad + n + SEC_X25519_SIZE, numberBe, 4);
}

// Ties a reply to the nonce and tag of the latest request in the session. Once another request has
// been sent or opened, a reply to the one before no longer verifies.
void replyAd(uint8_t *ad, const PkgSealSession *session) {
  size_t n = sizeof sReplyLabel - 1;
  std::memcpy(ad, sReplyLabel, n);
  std::memcpy(ad + n, session->lastNonce, sizeof session->lastNonce);
  std::memcpy(ad + n + sizeof session->lastNonce, session->lastTag, sizeof session->lastTag);
}

// True when a request of len bytes may be opened in this session: long
// enough, not too long, of this session, and numbered above the last one.
bool requestFits(const PkgSealSession *session, const uint8_t *request, size_t len) {
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (len < kPkgSealRequestHead || len - kPkgSealRequestHead > kPkgSealTextMax)
    return false;
  if (std::memcmp(request, session->name, sizeof session->name) != 0)
    return false;
  // Numbers may skip; one at or below the last opened is a replay or stale.
  return platformLoadBe32(request + 32) > session->number;
}

// Verifies and decrypts the text of a fitting request (cipher, n bytes, may
// lie inside the request itself); on success the session takes the request's
// number, nonce and tag.
bool unlockRequest(PkgSealSession *session, const uint8_t *request, uint8_t *cipher, size_t n) {
  uint8_t ad[sRequestAdSize];
  requestAd(ad, session->name, request + 32);
  if (!secAeadUnlock(session->requestKey, request + 36, ad, static_cast<int32_t>(sizeof ad), cipher,
                     static_cast<int32_t>(n), request + 60))
    return false;
  // Taken over only after the tag has verified. Otherwise a damaged request with a high number
  // would block the genuine ones that follow, and replies would be tied to the wrong request.
  session->number = platformLoadBe32(request + 32);
  std::memcpy(session->lastNonce, request + 36, sizeof session->lastNonce);
  std::memcpy(session->lastTag, request + 60, sizeof session->lastTag);
  return true;
}

// A reply with an empty text is valid, so a length of exactly kPkgSealReplyHead passes.
bool replyFits(size_t len) {
  return len >= kPkgSealReplyHead && len - kPkgSealReplyHead <= kPkgSealTextMax;
}

// The reply starts with its nonce, followed by the tag at 24. The session is only read: a reply
// has no number of its own and is recognised by the request it answers.
bool unlockReply(const PkgSealSession *session, const uint8_t *reply, uint8_t *cipher, size_t n) {
  uint8_t ad[sReplyAdSize];
  replyAd(ad, session);
  return secAeadUnlock(session->replyKey, reply, ad, static_cast<int32_t>(sizeof ad), cipher,
                       static_cast<int32_t>(n), reply + 24);
}

// A copy of n bytes with a zero byte after them; null when out of memory.
uint8_t *copyOf(const uint8_t *p, size_t n) {
  // The extra byte lets the text be used as a C string and keeps the allocation from being of size
  // zero when the text is empty.
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(n + 1));
  if (!copy)
    return nullptr;
  if (n)
    std::memcpy(copy, p, n);
  copy[n] = 0;
  return copy;
}

// Reads the one key (32 bytes in hex) of a one-section text.
bool readKeyField(const char *text, size_t len, const char *section, const char *key, uint8_t *out,
                  char *err, size_t errSize) {
  // pkgIniFields takes an int, so a longer text has to be refused before the cast below.
  if (len > 0x7FFFFFFF)
    return fail(err, errSize, "This is not a [%s] file (or it lacks part of one).", section);
  PkgIniField field{};
  field.key = key;
  field.bytes = out;
  field.byteCount = SEC_X25519_SIZE;
  return pkgIniFields(text, static_cast<int>(len), section, &field, 1, err, errSize);
}

} // namespace

// Writes the session as a fixed 140-byte record: request key at 0, reply key at 32, name at 64,
// last nonce at 96, last tag at 120, number at 136. pkgSealSessionLoad reads the same offsets, so
// the two change together. The number is little-endian here but big-endian in a request.
void pkgSealSessionStore(const PkgSealSession *session, uint8_t *out) {
  std::memcpy(out, session->requestKey, sizeof session->requestKey);
  std::memcpy(out + 32, session->replyKey, sizeof session->replyKey);
  std::memcpy(out + 64, session->name, sizeof session->name);
  std::memcpy(out + 96, session->lastNonce, sizeof session->lastNonce);
  std::memcpy(out + 120, session->lastTag, sizeof session->lastTag);
  platformStoreLe32(out + 136, session->number);
}

void pkgSealSessionLoad(const uint8_t *record, PkgSealSession *session) {
  std::memcpy(session->requestKey, record, sizeof session->requestKey);
  std::memcpy(session->replyKey, record + 32, sizeof session->replyKey);
  std::memcpy(session->name, record + 64, sizeof session->name);
  std::memcpy(session->lastNonce, record + 96, sizeof session->lastNonce);
  std::memcpy(session->lastTag, record + 120, sizeof session->lastTag);
  session->number = platformLoadLe32(record + 136);
}

void pkgSealSessionWipe(PkgSealSession *session) {
  secSecureZero(session, static_cast<int32_t>(sizeof *session));
}

// Derives the public key from the copied secret, so the two always match in a state made here.
void pkgSealStateMake(PkgSealState *state, const uint8_t *secret, const uint8_t *sealPublic) {
  std::memcpy(state->clientSecret, secret, sizeof state->clientSecret);
  std::memcpy(state->sealPublic, sealPublic, sizeof state->sealPublic);
  secX25519PublicKey(state->clientPublic, state->clientSecret);
}

// The record is 96 bytes: client secret, seal public key, client public key, 32 bytes each.
// pkgSealStateLoad relies on the same order.
void pkgSealStateStore(const PkgSealState *state, uint8_t *record) {
  std::memcpy(record, state->clientSecret, sizeof state->clientSecret);
  std::memcpy(record + 32, state->sealPublic, sizeof state->sealPublic);
  std::memcpy(record + 64, state->clientPublic, sizeof state->clientPublic);
}

void pkgSealStateLoad(const uint8_t *record, PkgSealState *state) {
  std::memcpy(state->clientSecret, record, sizeof state->clientSecret);
  std::memcpy(state->sealPublic, record + 32, sizeof state->sealPublic);
  std::memcpy(state->clientPublic, record + 64, sizeof state->clientPublic);
}

// Derives the public key from the stored secret again and compares it with the stored one, which
// shows up a record whose halves do not belong together. The seal public key takes no part in the
// test.
bool pkgSealStateCheck(const uint8_t *record) {
  PkgSealState state;
  pkgSealStateLoad(record, &state);
  uint8_t derived[SEC_X25519_SIZE];
  secX25519PublicKey(derived, state.clientSecret);
  bool match = std::memcmp(derived, state.clientPublic, sizeof derived) == 0;
  // The local copy holds the client secret and is wiped whichever way the comparison went.
  pkgSealStateWipe(&state);
  return match;
}

void pkgSealStateWipe(PkgSealState *state) {
  secSecureZero(state, static_cast<int32_t>(sizeof *state));
}

char *pkgSealSecretFormat(const uint8_t *secret, size_t *outLen) {
  char hex[pkgHexSize(SEC_X25519_SIZE)];
  pkgHexEncode(secret, SEC_X25519_SIZE, hex);
  char *text = textOf(outLen, "[sealsecret]\r\nsecret = %s\r\n", hex);
  // The hex digits are the secret in another form, so they are wiped too. The text returned still
  // holds them, and wiping and freeing it falls to the caller.
  secSecureZero(hex, static_cast<int32_t>(sizeof hex));
  return text;
}

bool pkgSealSecretRead(const char *path, uint8_t *secret, char *err, size_t errSize) {
  uint32_t len = 0;
  // Cleared first, so that a value left by an earlier call is not reported as the reason when the
  // read fails without setting errno.
  errno = 0;
  char *text = platformReadFile(path, &len);
  if (!text && errno != 0)
    return fail(err, errSize, "Cannot read %s: %s.", path, std::strerror(errno));
  if (!text)
    return fail(err, errSize, "Cannot read %s.", path);
  // The key is parsed into a local buffer and copied out only on success, so a bad file leaves the
  // caller's secret as it was.
  uint8_t got[SEC_X25519_SIZE];
  bool ok = readKeyField(text, len, "sealsecret", "secret", got, err, errSize);
  // The file's text contains the secret, so it is wiped before its memory goes back to the heap.
  secSecureZero(text, static_cast<int32_t>(len));
  std::free(text);
  if (ok)
    std::memcpy(secret, got, sizeof got);
  secSecureZero(got, static_cast<int32_t>(sizeof got));
  return ok;
}

char *pkgSealPublicFormat(const uint8_t *publicKey, size_t *outLen) {
  char hex[pkgHexSize(SEC_X25519_SIZE)];
  pkgHexEncode(publicKey, SEC_X25519_SIZE, hex);
  return textOf(outLen, "[sealpublic]\r\npublic = %s\r\n", hex);
}

bool pkgSealPublicParse(const char *text, size_t len, uint8_t *publicKey, char *err,
                        size_t errSize) {
  return readKeyField(text, len, "sealpublic", "public", publicKey, err, errSize);
}

// The signed message is the 14-byte label followed by the 32-byte key, 46 bytes in all. Signing
// and checking both build it here.
void pkgSealCertMessage(const uint8_t *publicKey, uint8_t *message) {
  std::memcpy(message, sCertLabel, sizeof sCertLabel - 1);
  std::memcpy(message + sizeof sCertLabel - 1, publicKey, SEC_X25519_SIZE);
}

void pkgSealCertSign(const PkgSecret *secret, const uint8_t *publicKey, PkgSig *sig) {
  uint8_t message[kPkgSealCertMessageSize];
  pkgSealCertMessage(publicKey, message);
  pkgSign(secret, message, static_cast<int32_t>(sizeof message), sig);
}

char *pkgSealCertFormat(const uint8_t *publicKey, const PkgSig *sig, size_t *outLen) {
  char pub[pkgHexSize(SEC_X25519_SIZE)], id[kPkgKeyIdTextSize],
      sigHex[pkgHexSize(SEC_ED25519_SIG_SIZE)];
  pkgHexEncode(publicKey, SEC_X25519_SIZE, pub);
  pkgKeyIdText(sig->keyId, id);
  pkgHexEncode(sig->signature, SEC_ED25519_SIG_SIZE, sigHex);
  return textOf(outLen, "[seal]\r\npublic = %s\r\nkey = %s\r\nsig = %s\r\n", pub, id, sigHex);
}

bool pkgSealCertParse(const char *text, size_t len, uint8_t *publicKey, PkgSig *sig, char *err,
                      size_t errSize) {
  // Zeroed before anything can fail, so an early refusal leaves no old signature in sig.
  std::memset(sig, 0, sizeof *sig);
  if (len > 0x7FFFFFFF)
    return fail(err, errSize, "This is not a [seal] file (or it lacks part of one).");
  PkgIniField fields[3]{};
  fields[0].key = "public";
  fields[0].bytes = publicKey;
  fields[0].byteCount = SEC_X25519_SIZE;
  fields[1].key = "key";
  fields[1].bytes = sig->keyId;
  fields[1].byteCount = kPkgKeyIdSize;
  fields[2].key = "sig";
  fields[2].bytes = sig->signature;
  fields[2].byteCount = SEC_ED25519_SIG_SIZE;
  return pkgIniFields(text, static_cast<int>(len), "seal", fields, 3, err, errSize);
}

// Rebuilds the message from publicKey, so a signature made for a different seal key fails.
bool pkgSealCertCheck(const PkgSig *sig, const PkgKey *key, const uint8_t *publicKey) {
  uint8_t message[kPkgSealCertMessageSize];
  pkgSealCertMessage(publicKey, message);
  return pkgSigCheck(sig, key, message, static_cast<int32_t>(sizeof message));
}

// Derives both keys of a session from the two shared secrets, with the three public keys as salt.
// Client and server must pass everything in the same order: shared1 belongs to the server key,
// shared2 to the seal key. A swap on one side gives different keys, and the accept then fails its
// check.
void pkgSealSession(PkgSealSession *session, const uint8_t *shared1, const uint8_t *shared2,
                    const uint8_t *clientPublic, const uint8_t *sealPublic,
                    const uint8_t *serverPublic) {
  constexpr int n = SEC_X25519_SIZE;
  uint8_t ikm[2 * n], salt[3 * n], okm[2 * SEC_AEAD_KEY_SIZE];
  std::memcpy(ikm, shared1, n);
  std::memcpy(ikm + n, shared2, n);
  std::memcpy(salt, clientPublic, n);
  std::memcpy(salt + n, sealPublic, n);
  std::memcpy(salt + 2 * n, serverPublic, n);
  secHkdf(salt, static_cast<int32_t>(sizeof salt), ikm, static_cast<int32_t>(sizeof ikm),
          sSessionLabel, static_cast<int32_t>(sizeof sSessionLabel - 1), okm,
          static_cast<int32_t>(sizeof okm));
  // The server key may be read from the session being filled in.
  uint8_t name[n];
  std::memcpy(name, serverPublic, n);
  // Starts the number at 0, so the first request carries 1.
  std::memset(session, 0, sizeof *session);
  // The first half of the output protects requests, the second half replies, so the two directions
  // never share a key.
  std::memcpy(session->requestKey, okm, SEC_AEAD_KEY_SIZE);
  std::memcpy(session->replyKey, okm + SEC_AEAD_KEY_SIZE, SEC_AEAD_KEY_SIZE);
  std::memcpy(session->name, name, n);
  secSecureZero(ikm, static_cast<int32_t>(sizeof ikm));
  secSecureZero(okm, static_cast<int32_t>(sizeof okm));
}

// The server's half of the handshake. hello is the client's 32-byte public key; the accept written
// is the server public key, the nonce at 32 and the tag at 56. If either key exchange fails,
// session and accept are not touched.
bool pkgSealAccept(const uint8_t *sealSecret, const uint8_t *serverSecret, const uint8_t *hello,
                   const uint8_t *nonce, PkgSealSession *session, uint8_t *accept) {
  uint8_t shared1[SEC_X25519_SIZE], shared2[SEC_X25519_SIZE];
  // Both exchanges run before either result is tested, so the wiping below always covers two
  // filled buffers.
  bool ok1 = secX25519(shared1, serverSecret, hello);
  bool ok2 = secX25519(shared2, sealSecret, hello);
  if (!ok1 || !ok2) {
    secSecureZero(shared1, static_cast<int32_t>(sizeof shared1));
    secSecureZero(shared2, static_cast<int32_t>(sizeof shared2));
    return false;
  }
  uint8_t sealPublic[SEC_X25519_SIZE], serverPublic[SEC_X25519_SIZE], client[SEC_X25519_SIZE];
  secX25519PublicKey(sealPublic, sealSecret);
  secX25519PublicKey(serverPublic, serverSecret);
  std::memcpy(client, hello, sizeof client); // the hello may share storage with the outputs
  uint8_t nonceCopy[SEC_AEAD_NONCE_SIZE];
  // Copied for the same reason as the hello: pkgSealSession clears the session, and the nonce may
  // lie in it.
  std::memcpy(nonceCopy, nonce, sizeof nonceCopy);
  pkgSealSession(session, shared1, shared2, client, sealPublic, serverPublic);
  secSecureZero(shared1, static_cast<int32_t>(sizeof shared1));
  secSecureZero(shared2, static_cast<int32_t>(sizeof shared2));

  uint8_t ad[sAcceptAdSize];
  acceptAd(ad, client, serverPublic);
  uint8_t empty[1] = {0};
  uint8_t tag[SEC_AEAD_TAG_SIZE];
  // Locks an empty text, so only the tag matters. The reply key depends on the shared secret of
  // the seal key, so a valid tag shows the client that the server holds the seal secret.
  secAeadLock(session->replyKey, nonceCopy, ad, static_cast<int32_t>(sizeof ad), empty, 0, tag);
  std::memcpy(accept, serverPublic, sizeof serverPublic);
  std::memcpy(accept + 32, nonceCopy, sizeof nonceCopy);
  std::memcpy(accept + 56, tag, sizeof tag);
  return true;
}

bool pkgSealAcceptCheck(const PkgSealSession *session, const uint8_t *clientPublic,
                        const uint8_t *accept) {
  // A session derived for another server key cannot vouch for this accept.
  if (std::memcmp(session->name, accept, sizeof session->name) != 0)
    return false;
  uint8_t ad[sAcceptAdSize];
  // The server key is taken from the accept itself; the comparison above has shown that it is the
  // one the session was derived with.
  acceptAd(ad, clientPublic, accept);
  uint8_t empty[1] = {0};
  return secAeadUnlock(session->replyKey, accept + 32, ad, static_cast<int32_t>(sizeof ad), empty,
                       0, accept + 56);
}

// Builds a request: name at 0, number at 32, nonce at 36, tag at 60, then the text, encrypted
// where it lies. The nonce must not repeat under the same key. The caller frees the result. On
// null the session is unchanged, so its number is not used up.
uint8_t *pkgSealRequest(PkgSealSession *session, const uint8_t *nonce, const void *text, size_t len,
                        size_t *outLen) {
  // After the highest number the next would wrap to 0, which requestFits refuses; the session is
  // then used up and a new one is needed.
  if (session->number == 0xFFFFFFFFu || len > kPkgSealTextMax)
    return nullptr;
  uint8_t *msg = static_cast<uint8_t *>(std::malloc(kPkgSealRequestHead + len));
  if (!msg)
    return nullptr;
  uint32_t number = session->number + 1;
  std::memcpy(msg, session->name, sizeof session->name);
  platformStoreBe32(msg + 32, number);
  std::memcpy(msg + 36, nonce, SEC_AEAD_NONCE_SIZE);
  if (len)
    std::memcpy(msg + kPkgSealRequestHead, text, len);
  uint8_t ad[sRequestAdSize];
  requestAd(ad, session->name, msg + 32);
  secAeadLock(session->requestKey, msg + 36, ad, static_cast<int32_t>(sizeof ad),
              msg + kPkgSealRequestHead, static_cast<int32_t>(len), msg + 60);
  session->number = number;
  // Kept for the reply, which replyAd ties to these two values. Sending another request first
  // replaces them, so each reply has to be opened before the next request is made.
  std::memcpy(session->lastNonce, msg + 36, sizeof session->lastNonce);
  std::memcpy(session->lastTag, msg + 60, sizeof session->lastTag);
  if (outLen)
    *outLen = kPkgSealRequestHead + len;
  return msg;
}

uint8_t *pkgSealRequestOpen(PkgSealSession *session, const uint8_t *request, size_t len,
                            size_t *outLen) {
  if (!requestFits(session, request, len))
    return nullptr;
  size_t n = len - kPkgSealRequestHead;
  // Decrypts a copy, so the caller's request stays as received.
  uint8_t *text = copyOf(request + kPkgSealRequestHead, n);
  if (!text)
    return nullptr;
  if (!unlockRequest(session, request, text, n)) {
    std::free(text);
    return nullptr;
  }
  if (outLen)
    *outLen = n;
  return text;
}

bool pkgSealRequestOpenInPlace(PkgSealSession *session, uint8_t *request, size_t len,
                               uint8_t **text, size_t *textLen) {
  if (!requestFits(session, request, len))
    return false;
  // Decrypts inside the caller's buffer: text points into request, lives only as long as it does,
  // and has no zero byte added behind it. On failure text and textLen are not set.
  size_t n = len - kPkgSealRequestHead;
  if (!unlockRequest(session, request, request + kPkgSealRequestHead, n))
    return false;
  *text = request + kPkgSealRequestHead;
  *textLen = n;
  return true;
}

// Answers the request opened last in this session, so it has to be called before the next one is
// opened. The message is the nonce, the tag at 24 and the text. The caller frees it.
uint8_t *pkgSealReply(const PkgSealSession *session, const uint8_t *nonce, const void *text,
                      size_t len, size_t *outLen) {
  if (len > kPkgSealTextMax)
    return nullptr;
  uint8_t *msg = static_cast<uint8_t *>(std::malloc(kPkgSealReplyHead + len));
  if (!msg)
    return nullptr;
  std::memcpy(msg, nonce, SEC_AEAD_NONCE_SIZE);
  if (len)
    std::memcpy(msg + kPkgSealReplyHead, text, len);
  uint8_t ad[sReplyAdSize];
  replyAd(ad, session);
  secAeadLock(session->replyKey, msg, ad, static_cast<int32_t>(sizeof ad), msg + kPkgSealReplyHead,
              static_cast<int32_t>(len), msg + 24);
  if (outLen)
    *outLen = kPkgSealReplyHead + len;
  return msg;
}

uint8_t *pkgSealReplyOpen(const PkgSealSession *session, const uint8_t *reply, size_t len,
                          size_t *outLen) {
  if (!replyFits(len))
    return nullptr;
  size_t n = len - kPkgSealReplyHead;
  uint8_t *text = copyOf(reply + kPkgSealReplyHead, n);
  if (!text)
    return nullptr;
  // Fails for a reply to any request but the latest in this session, as well as for altered bytes.
  if (!unlockReply(session, reply, text, n)) {
    std::free(text);
    return nullptr;
  }
  if (outLen)
    *outLen = n;
  return text;
}

// Like pkgSealRequestOpenInPlace: the text stays inside reply and gets no closing zero byte, so
// textLen is the only mark of its end.
bool pkgSealReplyOpenInPlace(const PkgSealSession *session, uint8_t *reply, size_t len,
                             uint8_t **text, size_t *textLen) {
  if (!replyFits(len))
    return false;
  size_t n = len - kPkgSealReplyHead;
  if (!unlockReply(session, reply, reply + kPkgSealReplyHead, n))
    return false;
  *text = reply + kPkgSealReplyHead;
  *textLen = n;
  return true;
}
