// Sealed sessions between a client and the package server: the sealing key
// texts and their certificate, the fixed binary records of a session, its key
// schedule and the sealing and opening of requests and replies.
//
// Nothing here keeps state: each side's session lives in a caller-owned
// PkgSealSession, and every random input (secrets, nonces) comes from the
// caller. Operations without an error buffer report failure by their result
// only. Buffers returned here are allocated with malloc; the caller frees
// them (after wiping them with secSecureZero when they hold secrets or
// opened texts).
#pragma once

#include "pkgSign.h"
#include "secCurve.h"

#include <cstddef>
#include <cstdint>

// Sizes of the binary records.
inline constexpr size_t kPkgSealHelloSize = 32;
inline constexpr size_t kPkgSealStateSize = 96;
inline constexpr size_t kPkgSealAcceptSize = 72;
inline constexpr size_t kPkgSealSessionSize = 140;
inline constexpr size_t kPkgSealRequestHead = 76; // a request is this plus the text
inline constexpr size_t kPkgSealReplyHead = 40;   // a reply is this plus the text
// Longest text a request or a reply may carry (64 MiB).
inline constexpr size_t kPkgSealTextMax = 67108864;
// Length of the certificate message ("YOZ seal key 1" and the public key).
inline constexpr size_t kPkgSealCertMessageSize = 46;

// One side's session. In a file it is the 140-byte record written by
// pkgSealSessionStore (the same layout as these fields, number little-endian).
struct PkgSealSession {
  uint8_t requestKey[SEC_AEAD_KEY_SIZE]; // client to server
  uint8_t replyKey[SEC_AEAD_KEY_SIZE];   // server to client; also seals the accept
  uint8_t name[SEC_X25519_SIZE];         // the server's ephemeral public key
  // Nonce and tag of the last request sealed or opened; zero until then.
  uint8_t lastNonce[SEC_AEAD_NONCE_SIZE];
  uint8_t lastTag[SEC_AEAD_TAG_SIZE];
  uint32_t number; // number of the last request; 0 in a new session
};

// The 140-byte record of a session, and back.
void pkgSealSessionStore(const PkgSealSession *session, uint8_t *out);
void pkgSealSessionLoad(const uint8_t *record, PkgSealSession *session);
// Wipes every byte of the session.
void pkgSealSessionWipe(PkgSealSession *session);

// The client's state between its hello and the server's accept. In a file it
// is the 96-byte record of these fields in this order, written by
// pkgSealStateStore; it holds a secret.
struct PkgSealState {
  uint8_t clientSecret[SEC_X25519_SIZE]; // the client's ephemeral X25519 secret
  // The server's sealing public key, from the checked certificate.
  uint8_t sealPublic[SEC_X25519_SIZE];
  uint8_t clientPublic[SEC_X25519_SIZE]; // the client's ephemeral public key: the hello
};

// A new state from a fresh secret and the certified sealing public key; its
// public key is the hello to send.
void pkgSealStateMake(PkgSealState *state, const uint8_t *secret, const uint8_t *sealPublic);
// The 96-byte record of a state, and back.
void pkgSealStateStore(const PkgSealState *state, uint8_t *record);
void pkgSealStateLoad(const uint8_t *record, PkgSealState *state);
// True when a 96-byte record is a state: its public key is its secret's.
bool pkgSealStateCheck(const uint8_t *record);
// Wipes every byte of the state.
void pkgSealStateWipe(PkgSealState *state);

// --- Sealing key texts and the certificate ---------------------------------

// "[sealsecret]" text of a 32-byte X25519 secret, or null when out of memory.
// The text is a secret: wipe it before freeing it.
char *pkgSealSecretFormat(const uint8_t *secret, size_t *outLen);
// Reads a "[sealsecret]" file. The file's text is wiped before it is freed.
[[nodiscard]] bool pkgSealSecretRead(const char *path, uint8_t *secret, char *err, size_t errSize);
// "[sealpublic]" text of a sealing public key, or null when out of memory.
char *pkgSealPublicFormat(const uint8_t *publicKey, size_t *outLen);
[[nodiscard]] bool pkgSealPublicParse(const char *text, size_t len, uint8_t *publicKey, char *err,
                                      size_t errSize);

// The 46-byte message a certificate signs.
void pkgSealCertMessage(const uint8_t *publicKey, uint8_t *message);
// Signs the certificate of a sealing public key.
void pkgSealCertSign(const PkgSecret *secret, const uint8_t *publicKey, PkgSig *sig);
// "[seal]" text of a certificate, or null when out of memory.
[[nodiscard]] char *pkgSealCertFormat(const uint8_t *publicKey, const PkgSig *sig, size_t *outLen);
[[nodiscard]] bool pkgSealCertParse(const char *text, size_t len, uint8_t *publicKey, PkgSig *sig,
                                    char *err, size_t errSize);
// True when key signed the certificate of this sealing public key.
bool pkgSealCertCheck(const PkgSig *sig, const PkgKey *key, const uint8_t *publicKey);

// --- Opening a session -----------------------------------------------------

// Derives a new session from both shared secrets (ephemeral with ephemeral,
// sealing key with the client's ephemeral key) and the three public keys.
void pkgSealSession(PkgSealSession *session, const uint8_t *shared1, const uint8_t *shared2,
                    const uint8_t *clientPublic, const uint8_t *sealPublic,
                    const uint8_t *serverPublic);
// Server side: answers a 32-byte hello. False, writing nothing, when a
// shared secret is all zeros (a low-order key in the hello).
bool pkgSealAccept(const uint8_t *sealSecret, const uint8_t *serverSecret, const uint8_t *hello,
                   const uint8_t *nonce, PkgSealSession *session, uint8_t *accept);
// Client side: true when the 72-byte accept names this session and its tag
// verifies under the session's reply key.
bool pkgSealAcceptCheck(const PkgSealSession *session, const uint8_t *clientPublic,
                        const uint8_t *accept);

// --- Requests and replies --------------------------------------------------

// Client: seals the session's next request (76 + len bytes). Null when the
// session is exhausted, the text is longer than kPkgSealTextMax or memory
// ran out; the session is then unchanged, otherwise it takes the new number
// and the request's nonce and tag.
uint8_t *pkgSealRequest(PkgSealSession *session, const uint8_t *nonce, const void *text, size_t len,
                        size_t *outLen);
// Server: opens a request of this session numbered above the last one opened.
// The text comes back with a zero byte after it (not counted in *outLen).
// Null on any refusal (too short or too long, another session, a replayed or
// stale number, a bad tag); the session is then unchanged.
uint8_t *pkgSealRequestOpen(PkgSealSession *session, const uint8_t *request, size_t len,
                            size_t *outLen);
// As pkgSealRequestOpen, but the text is decrypted inside the caller's
// request buffer: *text points to it (offset 76), with *textLen bytes and no
// zero byte after them. Saves a copy of a large text. On refusal the buffer
// and the session are left as they were. Wipe the buffer when done.
bool pkgSealRequestOpenInPlace(PkgSealSession *session, uint8_t *request, size_t len,
                               uint8_t **text, size_t *textLen);
// Server: seals the reply (40 + len bytes) to the request opened last. Null
// when the text is too long or memory ran out.
uint8_t *pkgSealReply(const PkgSealSession *session, const uint8_t *nonce, const void *text,
                      size_t len, size_t *outLen);
// Client: opens the reply to the request sealed last; zero byte appended as
// with pkgSealRequestOpen. Null when it does not verify.
uint8_t *pkgSealReplyOpen(const PkgSealSession *session, const uint8_t *reply, size_t len,
                          size_t *outLen);
// As pkgSealReplyOpen, decrypting inside the caller's reply buffer (text at
// offset 40), as pkgSealRequestOpenInPlace does.
bool pkgSealReplyOpenInPlace(const PkgSealSession *session, uint8_t *reply, size_t len,
                             uint8_t **text, size_t *textLen);
