// Key, secret and signature texts; signing and checking.
#include "pkgSign.h"

#include "pkgIni.h"
#include "pkgManifest.h"
#include "pkgSentence.h"
#include "secHash.h"
#include "secSign.h"
#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The bound includes the terminating zero, so a text has at most 287 characters. The hex digits of
// a 64-byte signature alone take 128 of them.
constexpr int sTextMax = 288;

using pkgsentence::fail;

// Formats one of the texts of this module into a new buffer of sTextMax
// bytes; null when it does not fit or memory runs out.
char *textOf(int *outLength, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Unlike fail, which cuts a long sentence, this gives the whole text or null: a key text missing
// its end would be useless. *outLength stays 0 on each failure.
char *textOf(int *outLength, const char *format, ...) {
  if (outLength)
    *outLength = 0;
  char *text = static_cast<char *>(malloc(sTextMax));
  if (!text)
    return nullptr;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sTextMax, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs, without the zero, so n == 288 already means
  // the last character was lost. The cut text may hold part of a seed, hence the wipe before the
  // free.
  if (n < 0 || n >= sTextMax) {
    secSecureZero(text, sTextMax);
    free(text);
    return nullptr;
  }
  if (outLength)
    *outLength = n;
  return text;
}

// Reads a whole file for one of the parsers; the text is wiped before it is
// freed, since it may hold a seed.
template <typename Record>
bool readWith(const char *path, Record *record, char *err, size_t errSize,
              bool (*parse)(const char *, int, Record *, char *, size_t)) {
  // Record is deduced from both the target and the parser, so a parser for another type does not
  // compile.
  uint32_t length = 0;
  char *text = path ? platformReadFile(path, &length) : nullptr;
  if (!text) {
    // EINVAL: a FIFO or device, refused before it was opened; no reason to add.
    int why = path && errno != EINVAL ? errno : 0;
    // The reason was saved above because this allocation and the calls below may change errno. A
    // null path still gets one byte, for the zero.
    std::string shown(path ? strlen(path) + 1 : 1, '\0');
    if (why != 0)
      return fail(err, errSize, "Cannot read %s: %s.",
                  pkgNameShown(path, shown.data(), shown.size()), strerror(why));
    return fail(err, errSize, "Cannot read %s.", pkgNameShown(path, shown.data(), shown.size()));
  }
  // The result is kept rather than returned at once, so that the wipe and the free also happen
  // when parsing fails.
  bool ok = parse(text, static_cast<int>(length), record, err, errSize);
  secSecureZero(text, static_cast<int32_t>(length));
  free(text);
  return ok;
}

} // namespace

// Fills the fields from every section of the given name and demands each exactly once. Section
// names must match in case, keys need not; other sections and unknown keys are skipped. On failure
// some fields may already be filled, so the caller must not use them.
bool pkgIniFields(const char *text, int length, const char *section, const PkgIniField *fields,
                  int fieldCount, char *err, size_t errSize) {
  std::vector<bool> seen(fieldCount > 0 ? static_cast<size_t>(fieldCount) : 0, false);
  PkgIni ini;
  pkgIniStart(&ini, text, length);
  bool reading = false, ok = true;
  // Stops at the first bad line, so err keeps the sentence about that line.
  for (int r; ok && (r = pkgIniNext(&ini)) != PkgIniEnd;) {
    if (r == PkgIniBad) {
      ok = fail(err, errSize, "Line %d is not a [section] or a key = value line.", ini.line);
    } else if (r == PkgIniSection) {
      reading = strcmp(ini.section, section) == 0;
    } else if (reading) {
      int i = 0;
      while (i < fieldCount && strcasecmp(ini.key, fields[i].key) != 0)
        i++;
      if (i == fieldCount)
        continue;
      const PkgIniField &f = fields[i];
      // The marks last for the whole file: an id in one [key] section and another in a second
      // [key] section count as given twice.
      if (seen[i]) {
        ok = fail(err, errSize, "Line %d: %s is given twice.", ini.line, f.key);
      } else if (f.text) {
        // A value that does not fit is cut to textSize - 1 characters without an error.
        if (f.textSize > 0)
          snprintf(f.text, static_cast<size_t>(f.textSize), "%s", ini.value);
      } else if (!pkgHexDecode(ini.value, f.bytes, f.byteCount)) {
        // Two digits make one byte, so a 32-byte public key is reported as needing 64 hex digits.
        ok = fail(err, errSize, "Line %d: %s must be %d hex digits.", ini.line, f.key,
                  2 * f.byteCount);
      }
      seen[i] = true;
    }
  }
  // The reader's copy of the last value may be a seed.
  secSecureZero(&ini, static_cast<int32_t>(sizeof ini));
  // Returning here keeps the sentence about the bad line from being replaced by the general one
  // below.
  if (!ok)
    return false;
  // A file of another kind ends up here too: its sections are skipped, so no field is seen.
  for (int i = 0; i < fieldCount; i++)
    if (!seen[i])
      return fail(err, errSize, "This is not a [%s] file (or it lacks part of one).", section);
  return true;
}

// The id is the first kPkgKeyIdSize bytes of the public key's SHA-256, so it can be recomputed
// from the key at any time.
void pkgKeyIdOf(const uint8_t publicKey[SEC_ED25519_PUBLIC_SIZE], uint8_t id[kPkgKeyIdSize]) {
  uint8_t digest[SEC_SHA256_SIZE];
  secSha256(publicKey, SEC_ED25519_PUBLIC_SIZE, digest);
  memcpy(id, digest, kPkgKeyIdSize);
}

void pkgKeyIdText(const uint8_t id[kPkgKeyIdSize], char text[kPkgKeyIdTextSize]) {
  pkgHexEncode(id, kPkgKeyIdSize, text);
}

char *pkgKeyFormat(const PkgKey *key, int *outLength) {
  char id[kPkgKeyIdTextSize], pub[pkgHexSize(SEC_ED25519_PUBLIC_SIZE)];
  pkgKeyIdText(key->id, id);
  pkgHexEncode(key->publicKey, SEC_ED25519_PUBLIC_SIZE, pub);
  return textOf(outLength, "[key]\r\nname = %s\r\nid = %s\r\npublic = %s\r\n", key->name, id, pub);
}

bool pkgKeyParse(const char *text, int length, PkgKey *key, char *err, size_t errSize) {
  memset(key, 0, sizeof *key);
  const PkgIniField fields[] = {{"name", key->name, static_cast<int>(sizeof key->name), nullptr, 0},
                                {"id", nullptr, 0, key->id, kPkgKeyIdSize},
                                {"public", nullptr, 0, key->publicKey, SEC_ED25519_PUBLIC_SIZE}};
  if (!pkgIniFields(text, length, "key", fields, 3, err, errSize))
    return false;
  uint8_t id[kPkgKeyIdSize];
  pkgKeyIdOf(key->publicKey, id);
  // Signatures are matched to keys by id, so a key whose id belongs to another public key must not
  // load.
  if (memcmp(id, key->id, kPkgKeyIdSize) != 0)
    return fail(err, errSize, "The key's id is not its public key's.");
  return true;
}

bool pkgKeyRead(const char *path, PkgKey *key, char *err, size_t errSize) {
  return readWith(path, key, err, errSize, pkgKeyParse);
}

char *pkgSecretFormat(const PkgSecret *secret, int *outLength) {
  char id[kPkgKeyIdTextSize], seed[pkgHexSize(SEC_ED25519_SEED_SIZE)];
  pkgKeyIdText(secret->id, id);
  pkgHexEncode(secret->seed, SEC_ED25519_SEED_SIZE, seed);
  char *text = textOf(outLength, "[secret]\r\nname = %s\r\nid = %s\r\nseed = %s\r\n", secret->name,
                      id, seed);
  // Only the local hex copy is wiped; the returned text still holds the seed, and wiping it is up
  // to the caller.
  secSecureZero(seed, static_cast<int32_t>(sizeof seed));
  return text;
}

// The id is taken as written, not compared with the seed; pkgSign does not use it. A failed parse
// may leave the seed in secret, so wipe it in that case as well.
bool pkgSecretParse(const char *text, int length, PkgSecret *secret, char *err, size_t errSize) {
  memset(secret, 0, sizeof *secret);
  const PkgIniField fields[] = {
      {"name", secret->name, static_cast<int>(sizeof secret->name), nullptr, 0},
      {"id", nullptr, 0, secret->id, kPkgKeyIdSize},
      {"seed", nullptr, 0, secret->seed, SEC_ED25519_SEED_SIZE}};
  return pkgIniFields(text, length, "secret", fields, 3, err, errSize);
}

bool pkgSecretRead(const char *path, PkgSecret *secret, char *err, size_t errSize) {
  return readWith(path, secret, err, errSize, pkgSecretParse);
}

void pkgSecretWipe(PkgSecret *secret) {
  if (secret)
    secSecureZero(secret, static_cast<int32_t>(sizeof *secret));
}

// Expands the seed into a key pair for each signature, so no expanded secret key outlives the
// call.
void pkgSign(const PkgSecret *secret, const void *message, int32_t length, PkgSig *sig) {
  uint8_t seed[SEC_ED25519_SEED_SIZE], secretKey[SEC_ED25519_SECRET_SIZE],
      publicKey[SEC_ED25519_PUBLIC_SIZE];
  memcpy(seed, secret->seed, sizeof seed);
  secEd25519KeyPair(secretKey, publicKey, seed);
  secEd25519Sign(sig->signature, secretKey, message, length);
  secSecureZero(secretKey, static_cast<int32_t>(sizeof secretKey));
  secSecureZero(seed, static_cast<int32_t>(sizeof seed));
  // The id of the key that really signed, whatever the secret file claims.
  pkgKeyIdOf(publicKey, sig->keyId);
}

// The id comparison only turns away signatures naming another key; the id is plain text in the
// file, so the Ed25519 check over the message is what decides.
bool pkgSigCheck(const PkgSig *sig, const PkgKey *key, const void *message, int32_t length) {
  if (memcmp(sig->keyId, key->id, kPkgKeyIdSize) != 0)
    return false;
  return secEd25519Check(sig->signature, key->publicKey, message, length);
}

char *pkgSigFormat(const PkgSig *sig, int *outLength) {
  char id[kPkgKeyIdTextSize], text[pkgHexSize(SEC_ED25519_SIG_SIZE)];
  pkgKeyIdText(sig->keyId, id);
  pkgHexEncode(sig->signature, SEC_ED25519_SIG_SIZE, text);
  return textOf(outLength, "[signature]\r\nkey = %s\r\nsig = %s\r\n", id, text);
}

// Success means only that both fields are present and well formed; whether the signature fits a
// message is for pkgSigCheck.
bool pkgSigParse(const char *text, int length, PkgSig *sig, char *err, size_t errSize) {
  memset(sig, 0, sizeof *sig);
  const PkgIniField fields[] = {{"key", nullptr, 0, sig->keyId, kPkgKeyIdSize},
                                {"sig", nullptr, 0, sig->signature, SEC_ED25519_SIG_SIZE}};
  return pkgIniFields(text, length, "signature", fields, 2, err, errSize);
}

bool pkgSigRead(const char *path, PkgSig *sig, char *err, size_t errSize) {
  return readWith(path, sig, err, errSize, pkgSigParse);
}
