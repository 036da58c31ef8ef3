// The keyring and the trust verdict.
#include "pkgTrust.h"

#include "pkgManifest.h"
#include "pkgSentence.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pkgsentence::fail;

// False (with the sentence) only for a folder that is there and cannot be
// read: taken for empty, it would make a trusted package look untrusted.
bool loadFolder(PkgKeyring *ring, const char *folder, char *err, size_t errSize) {
  std::vector<std::string> names;
  // A folder that does not exist, or a path that is not a folder, counts as success with no keys
  // added.
  if (!platformListDir(folder, names))
    return errno == ENOENT || errno == ENOTDIR ||
           fail(err, errSize, "Cannot read %s: %s.", folder, strerror(errno));
  for (const std::string &name : names) {
    if (!yozHasExt(name.c_str(), ".KEY"))
      continue;
    char path[kPlatformPathSize];
    if (!__wrap_platformPathJoin(path, sizeof path, folder, name.c_str()))
      continue;
    PkgKey key;
    // This buffer hides the caller's err on purpose of scope: the sentence about one bad key file
    // goes to the log, and the caller's message stays untouched while the loop goes on.
    char err[kPkgMessageSize];
    if (!pkgKeyRead(path, &key, err, sizeof err)) {
      yozLog("Packages: %s is not a key: %s", path, err);
      continue;
    }
    // Appending may move the vector's storage, so key pointers handed out earlier by
    // pkgKeyringFind or pkgTrustOf do not outlive a load or an add.
    ring->keys.push_back(key);
  }
  return true;
}

} // namespace

bool pkgKeyringSystemFolder(const char *root, char *out, size_t outSize) {
  char system[kPlatformPathSize];
  return __wrap_platformPathJoin(system, sizeof system, root ? root : "", "SYSTEM") &&
         __wrap_platformPathJoin(out, outSize, system, "KEYS");
}

bool pkgKeyringUserFolder(const char *userDir, char *out, size_t outSize) {
  return userDir != nullptr && __wrap_platformPathJoin(out, outSize, userDir, "KEYS");
}

// Replaces whatever the ring held. If the system folder fails the ring stays empty; if the user
// folder fails the system keys remain loaded although the result is false.
bool pkgKeyringLoad(PkgKeyring *ring, const char *root, const char *userDir, char *err,
                    size_t errSize) {
  ring->keys.clear();
  ring->systemCount = 0;
  char keys[kPlatformPathSize];
  if (pkgKeyringSystemFolder(root, keys, sizeof keys) && !loadFolder(ring, keys, err, errSize))
    return false;
  // Must be taken between the two loads, because the index alone tells the two kinds apart: with 2
  // system and 3 user files, indices 0 and 1 are system keys and 2 to 4 the user's.
  ring->systemCount = static_cast<int>(ring->keys.size());
  return !pkgKeyringUserFolder(userDir, keys, sizeof keys) || loadFolder(ring, keys, err, errSize);
}

// systemCount is left alone, so pkgTrustOf would report these keys as PkgTrustUser; a ring
// extended this way serves for names, not for verdicts.
void pkgKeyringAddFolder(PkgKeyring *ring, const char *folder) {
  // Only names signers: a folder that cannot be read names none.
  char err[kPkgMessageSize];
  (void)loadFolder(ring, folder, err, sizeof err);
}

void pkgKeyringFree(PkgKeyring *ring) {
  ring->keys.clear();
  ring->keys.shrink_to_fit();
  ring->systemCount = 0;
}

// The result points into the ring and holds only until its keys change.
const PkgKey *pkgKeyringFind(const PkgKeyring *ring, const uint8_t id[kPkgKeyIdSize]) {
  for (const PkgKey &k : ring->keys)
    if (memcmp(k.id, id, kPkgKeyIdSize) == 0)
      return &k;
  return nullptr;
}

bool pkgKeyringIsSystem(const PkgKeyring *ring, const uint8_t id[kPkgKeyIdSize]) {
  for (int i = 0; i < ring->systemCount && i < static_cast<int>(ring->keys.size()); i++)
    if (memcmp(ring->keys[static_cast<size_t>(i)].id, id, kPkgKeyIdSize) == 0)
      return true;
  return false;
}

// The key is parsed before anything is copied, so an unreadable one never reaches the KEYS folder,
// and the ring changes only once the copy is on disk.
bool pkgKeyringAdd(PkgKeyring *ring, const char *userDir, const char *keyPath, char *err,
                   size_t errSize) {
  PkgKey key;
  if (!pkgKeyRead(keyPath, &key, err, errSize))
    return false;
  char folder[kPlatformPathSize], dest[kPlatformPathSize];
  if (!pkgKeyringUserFolder(userDir, folder, sizeof folder) ||
      !__wrap_platformPathJoin(dest, sizeof dest, folder, platformPathBaseName(keyPath)))
    return fail(err, errSize, "The path of the KEYS folder is too long.");
  if (platformMkdirRecursive(folder) != 0 || !platformCopyFile(keyPath, dest))
    return fail(err, errSize, "Cannot copy the key to %s.", folder);
  ring->keys.push_back(key);
  return true;
}

bool pkgKeyringRemove(PkgKeyring *ring, const char *userDir, const char *idHex, char *err,
                      size_t errSize) {
  const char *given = idHex ? idHex : "";
  // The size of the vector stands for "not found".
  size_t at = ring->keys.size();
  for (size_t i = 0; i < ring->keys.size(); i++) {
    char text[kPkgKeyIdTextSize];
    pkgKeyIdText(ring->keys[i].id, text);
    if (strcasecmp(text, given) == 0) {
      at = i;
      break;
    }
  }
  if (at == ring->keys.size())
    return fail(err, errSize, "No key with the id %s is trusted.", given);
  const PkgKey &key = ring->keys[at];
  // With systemCount 2, a match at 1 is refused and one at 2 may go. A user copy of a system key
  // is refused too, since the first match is the system one.
  if (static_cast<int>(at) < ring->systemCount)
    return fail(err, errSize, "The key %s is YOZ's own, and stays trusted.", key.name);
  char folder[kPlatformPathSize];
  if (!pkgKeyringUserFolder(userDir, folder, sizeof folder))
    return fail(err, errSize, "The path of the KEYS folder is too long.");
  bool deleted = true;
  std::vector<std::string> names;
  if (platformListDir(folder, names)) {
    for (const std::string &name : names) {
      char path[kPlatformPathSize];
      if (!yozHasExt(name.c_str(), ".KEY") ||
          !__wrap_platformPathJoin(path, sizeof path, folder, name.c_str()))
        continue;
      PkgKey file;
      char ignored[kPkgMessageSize];
      // Files are matched by the id inside them, because a key file may carry any name.
      if (!pkgKeyRead(path, &file, ignored, sizeof ignored) ||
          memcmp(file.id, key.id, kPkgKeyIdSize) != 0)
        continue;
      if (unlink(path) != 0) {
        // Only the first failure is worded, but the loop still tries the remaining files. The ring
        // then keeps the key, even if some of its files are gone.
        if (deleted)
          fail(err, errSize, "Cannot delete %s.", path);
        deleted = false;
      }
    }
  }
  if (!deleted)
    return false;
  // Every copy goes (the key may have been loaded or added twice): one left
  // behind would still be trusted. Copies all come after the first match, so
  // none of them is a system key.
  uint8_t id[kPkgKeyIdSize];
  // key refers to an element of the vector that remove_if overwrites, so the id is copied out
  // before the comparison relies on it.
  memcpy(id, key.id, kPkgKeyIdSize);
  ring->keys.erase(
      std::remove_if(ring->keys.begin() + static_cast<long>(at), ring->keys.end(),
                     [&](const PkgKey &k) { return memcmp(k.id, id, kPkgKeyIdSize) == 0; }),
      ring->keys.end());
  return true;
}

int pkgTrustOf(const PkgKeyring *ring, const PkgYpkInfo *info, const PkgSig *detached,
               const PkgKey **signer) {
  // pkgYpkSigner tries the keys in ring order, so when a system key and a user key both signed,
  // the system key is found first.
  const PkgKey *found = ring->keys.empty() ? nullptr
                                           : pkgYpkSigner(info, detached, ring->keys.data(),
                                                          static_cast<int>(ring->keys.size()));
  if (signer != nullptr)
    *signer = found;
  if (found == nullptr)
    return PkgTrustNone;
  // found points into ring->keys, so the subtraction gives its index: with systemCount 2, index 1
  // is a system key and index 2 a user's.
  return found - ring->keys.data() < ring->systemCount ? PkgTrustSystem : PkgTrustUser;
}

// Looks at the id's text alone; no key or signature is consulted, so it proves nothing about who
// signed.
bool pkgTrustIsYozId(const char *id) {
  char vendor[9], name[9];
  return pkgIdSplit(id, vendor, name) && strcmp(vendor, "tessik") == 0;
}
