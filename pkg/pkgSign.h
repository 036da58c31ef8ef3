// Ed25519 signing keys and signatures and their one-section INI texts: the
// public key (.KEY, "[key]"), the secret seed (.SEC, "[secret]") and the
// signature ("[signature]"). A key is known by its 8-byte id, the first 8
// bytes of the SHA-256 of its public key.
//
// Texts returned by the format operations are allocated with malloc and
// freed by the caller (a secret text is wiped with secSecureZero first).
#pragma once

#include "pkgIni.h"
#include "secSign.h"

#include <cstddef>
#include <cstdint>

inline constexpr int kPkgKeyIdSize = 8;
inline constexpr int kPkgKeyIdTextSize = pkgHexSize(kPkgKeyIdSize);
inline constexpr int kPkgKeyNameSize = 64; // 63 characters and the terminator

struct PkgKey {
  char name[kPkgKeyNameSize];
  uint8_t id[kPkgKeyIdSize];
  uint8_t publicKey[SEC_ED25519_PUBLIC_SIZE];
};

struct PkgSecret {
  char name[kPkgKeyNameSize];
  uint8_t id[kPkgKeyIdSize]; // id of the public key of the seed (not checked on reading)
  uint8_t seed[SEC_ED25519_SEED_SIZE];
};

struct PkgSig {
  uint8_t keyId[kPkgKeyIdSize];
  uint8_t signature[SEC_ED25519_SIG_SIZE];
};

// One field for pkgIniFields: a text field (text and textSize, bytes null) or
// a hex field (bytes and byteCount, text null).
struct PkgIniField {
  const char *key;
  char *text;
  int textSize;
  uint8_t *bytes;
  int byteCount;
};

// Reads the fields of one section (section lower case) from an INI text.
// True when every field was found exactly once and decoded.
[[nodiscard]] bool pkgIniFields(const char *text, int length, const char *section,
                                const PkgIniField *fields, int fieldCount, char *err,
                                size_t errSize);

void pkgKeyIdOf(const uint8_t publicKey[SEC_ED25519_PUBLIC_SIZE], uint8_t id[kPkgKeyIdSize]);
// 16 lower-case hex digits and the terminator.
void pkgKeyIdText(const uint8_t id[kPkgKeyIdSize], char text[kPkgKeyIdTextSize]);

char *pkgKeyFormat(const PkgKey *key, int *outLength);
[[nodiscard]] bool pkgKeyParse(const char *text, int length, PkgKey *key, char *err,
                               size_t errSize);
[[nodiscard]] bool pkgKeyRead(const char *path, PkgKey *key, char *err, size_t errSize);

// Both halves of the key pair of a seed; the name is cut to 63 characters.
// The caller's seed is left as it was.
void pkgKeyMake(const uint8_t seed[SEC_ED25519_SEED_SIZE], const char *name, PkgKey *key,
                PkgSecret *secret);
// Writes base.SEC (owner-only) and base.KEY, replacing files of those names;
// key (may be null) receives the public half on success.
[[nodiscard]] bool pkgKeyWrite(const uint8_t seed[SEC_ED25519_SEED_SIZE], const char *name,
                               const char *basePath, PkgKey *key, char *err, size_t errSize);
// As pkgKeyWrite, but both files must be new: an existing file of either
// name (or one made meanwhile by another writer) is never written over. The
// call then fails with errno EEXIST and "NAME is there already, and a key is
// not written over.", and keeps no .SEC of its own.
[[nodiscard]] bool pkgKeyWriteNew(const uint8_t seed[SEC_ED25519_SEED_SIZE], const char *name,
                                  const char *basePath, PkgKey *key, char *err, size_t errSize);
// Fills buf from the module's generator after feeding it system entropy;
// false (buf untouched) when the system gave none.
bool pkgRandomBytes(void *buf, int length);

char *pkgSecretFormat(const PkgSecret *secret, int *outLength);
[[nodiscard]] bool pkgSecretParse(const char *text, int length, PkgSecret *secret, char *err,
                                  size_t errSize);
[[nodiscard]] bool pkgSecretRead(const char *path, PkgSecret *secret, char *err, size_t errSize);
void pkgSecretWipe(PkgSecret *secret);

void pkgSign(const PkgSecret *secret, const void *message, int32_t length, PkgSig *sig);
bool pkgSigCheck(const PkgSig *sig, const PkgKey *key, const void *message, int32_t length);
char *pkgSigFormat(const PkgSig *sig, int *outLength);
[[nodiscard]] bool pkgSigParse(const char *text, int length, PkgSig *sig, char *err,
                               size_t errSize);
[[nodiscard]] bool pkgSigRead(const char *path, PkgSig *sig, char *err, size_t errSize);
