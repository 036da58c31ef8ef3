// Making key pairs and writing them to their .SEC and .KEY files.
#include "pkgManifest.h"
#include "pkgSign.h"

#include "pkgSentence.h"
#include "secHash.h"
#include "secRandom.h"
#include "secSign.h"
#include "yozPlatformUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using pkgsentence::fail;

bool cannotWrite(const char *path, char *err, size_t errSize) {
  std::string shown(strlen(path) + 1, '\0');
  return fail(err, errSize, "Cannot write %s.", pkgNameShown(path, shown.data(), shown.size()));
}

// As cannotWrite; an existing file is named as such. errno is left as cause
// for the caller that words it its own way.
bool cannotWriteNew(const char *path, int cause, char *err, size_t errSize) {
  if (cause != EEXIST) {
    cannotWrite(path, err, errSize);
  } else {
    std::string shown(strlen(path) + 1, '\0');
    fail(err, errSize, "%s is there already, and a key is not written over.",
         pkgNameShown(path, shown.data(), shown.size()));
  }
  errno = cause;
  return false;
}

// Wipes a secret record however the function that holds it ends.
struct SecretGuard {
  PkgSecret *secret;
  ~SecretGuard() { pkgSecretWipe(secret); }
};

} // namespace

void pkgKeyMake(const uint8_t seed[SEC_ED25519_SEED_SIZE], const char *name, PkgKey *key,
                PkgSecret *secret) {
  // Copies first: seed and name may live in the records being cleared.
  uint8_t copy[SEC_ED25519_SEED_SIZE], secretKey[SEC_ED25519_SECRET_SIZE];
  memcpy(copy, seed, sizeof copy);
  char shown[sizeof key->name] = {};
  snprintf(shown, sizeof shown, "%s", name ? name : "");
  memset(key, 0, sizeof *key);
  memset(secret, 0, sizeof *secret);
  memcpy(secret->seed, copy, sizeof secret->seed);
  secEd25519KeyPair(secretKey, key->publicKey, copy);
  secSecureZero(secretKey, static_cast<int32_t>(sizeof secretKey));
  secSecureZero(copy, static_cast<int32_t>(sizeof copy));
  pkgKeyIdOf(key->publicKey, key->id);
  // A line end or another control character in the name would break the
  // key's text apart (or slip further lines into it).
  // UTF-8 encoded C1 controls (0xC2 0x80 to 0x9F) are controls to a terminal.
  for (char *p = shown; *p; p++) {
    unsigned char c = static_cast<unsigned char>(p[0]), next = static_cast<unsigned char>(p[1]);
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      p[0] = '?';
      *++p = '?';
    } else if (std::iscntrl(c)) {
      *p = '?';
    }
  }
  memcpy(key->name, shown, sizeof key->name);
  memcpy(secret->name, key->name, sizeof secret->name);
  memcpy(secret->id, key->id, sizeof secret->id);
}

namespace {

// Both halves of a key pair, replacing what is there or (fresh) only where
// nothing is.
bool writePair(const uint8_t seed[SEC_ED25519_SEED_SIZE], const char *name, const char *basePath,
               PkgKey *key, bool fresh, char *err, size_t errSize) {
  if (!name || !name[0])
    return fail(err, errSize, "A key needs a name.");
  if (!basePath)
    basePath = "";
  char secPath[kPlatformPathSize], keyPath[kPlatformPathSize];
  int n = snprintf(secPath, sizeof secPath, "%s.SEC", basePath);
  if (n < 0 || static_cast<size_t>(n) >= sizeof secPath) {
    // Refused rather than cut: a shortened name is a file nobody asked for.
    std::string wanted = std::string(basePath) + ".SEC";
    return cannotWrite(wanted.c_str(), err, errSize);
  }
  snprintf(keyPath, sizeof keyPath, "%s.KEY", basePath);

  PkgKey made;
  PkgSecret secret;
  SecretGuard guard{&secret};
  pkgKeyMake(seed, name, &made, &secret);

  int length = 0;
  char *text = pkgSecretFormat(&secret, &length);
  pkgSecretWipe(&secret);
  bool written = text && (fresh ? platformWriteFileNew(secPath, text, length, true)
                                : platformWriteFileSecret(secPath, text, length));
  int cause = errno;
  if (text) {
    secSecureZero(text, length);
    free(text);
  }
  if (!written)
    return cannotWriteNew(secPath, cause, err, errSize);

  text = pkgKeyFormat(&made, &length);
  written = text && (fresh ? platformWriteFileNew(keyPath, text, length, false)
                           : platformWriteFile(keyPath, text, length));
  cause = errno;
  free(text);
  if (!written) {
    // A public half found in place belongs to another secret: the one made
    // here would only pair wrongly with it.
    if (fresh && cause == EEXIST)
      (void)::remove(secPath);
    return cannotWriteNew(keyPath, cause, err, errSize);
  }
  if (key)
    *key = made;
  return true;
}

} // namespace

bool pkgKeyWrite(const uint8_t seed[SEC_ED25519_SEED_SIZE], const char *name, const char *basePath,
                 PkgKey *key, char *err, size_t errSize) {
  return writePair(seed, name, basePath, key, false, err, errSize);
}

bool pkgKeyWriteNew(const uint8_t seed[SEC_ED25519_SEED_SIZE], const char *name,
                    const char *basePath, PkgKey *key, char *err, size_t errSize) {
  // Neither half is ever written over: a key pair replaced is a signing key
  // lost for good, and two runs at once must not both believe they made it.
  return writePair(seed, name, basePath, key, true, err, errSize);
}

bool pkgRandomBytes(void *buf, int length) {
  if (!buf || length < 0)
    return false;
  uint8_t entropy[64];
  int32_t got = secRngGatherEntropy(entropy, static_cast<int32_t>(sizeof entropy));
  if (got <= 0)
    return false;
  secRngAddEntropy(entropy, got);
  secSecureZero(entropy, static_cast<int32_t>(sizeof entropy));
  secRngBytes(buf, length);
  return true;
}
