// The keyring of a YOZ tree: the public keys whose .KEY files lie in the
// tree's SYSTEM/KEYS (the system's own keys) and in the user's KEYS folder,
// and the trust verdict of a package signed by them. No key is built in.
#pragma once

#include "pkgSign.h"
#include "pkgYpk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Trust verdicts of pkgTrustOf.
enum : int {
  PkgTrustNone = 0,   // no trusted key signed the package
  PkgTrustUser = 1,   // the first trusted key that signed it is one of the user's
  PkgTrustSystem = 2, // the first trusted key that signed it is one of the system's
};

// Keys in load order: every system key first, then the user's. The same key
// may appear twice; every lookup takes the first match.
struct PkgKeyring {
  std::vector<PkgKey> keys;
  int systemCount = 0; // the first systemCount keys came from SYSTEM/KEYS
};

// Loads root's SYSTEM/KEYS and, when userDir is given, userDir's KEYS.
// Missing folders add nothing and bad key files are skipped and logged; a
// folder that cannot be read fails with its sentence.
[[nodiscard]] bool pkgKeyringLoad(PkgKeyring *ring, const char *root, const char *userDir,
                                  char *err, size_t errSize);
void pkgKeyringFree(PkgKeyring *ring);
// Appends every key file of a folder (after the others, so as user keys); for
// telling the name of a key that is not trusted from the files beside a
// package.
void pkgKeyringAddFolder(PkgKeyring *ring, const char *folder);
// The folders whose keys a tree trusts: root's SYSTEM/KEYS and the user
// folder's KEYS (case-matching joins). False when the path does not fit (or
// userDir is null).
bool pkgKeyringSystemFolder(const char *root, char *out, size_t outSize);
bool pkgKeyringUserFolder(const char *userDir, char *out, size_t outSize);
// The first key with that id, or null.
const PkgKey *pkgKeyringFind(const PkgKeyring *ring, const uint8_t id[kPkgKeyIdSize]);
bool pkgKeyringIsSystem(const PkgKeyring *ring, const uint8_t id[kPkgKeyIdSize]);
// Copies the key file into userDir's KEYS folder and adds it as a user key.
[[nodiscard]] bool pkgKeyringAdd(PkgKeyring *ring, const char *userDir, const char *keyPath,
                                 char *err, size_t errSize);
// Stops trusting a user key (idHex: 16 hex digits, either case): deletes its
// files from userDir's KEYS and removes it. System keys are refused.
[[nodiscard]] bool pkgKeyringRemove(PkgKeyring *ring, const char *userDir, const char *idHex,
                                    char *err, size_t errSize);
// The verdict for a package (its own signature and, if given, a detached
// one); *signer (if asked) receives the trusted key that signed it, or null.
int pkgTrustOf(const PkgKeyring *ring, const PkgYpkInfo *info, const PkgSig *detached,
               const PkgKey **signer);
// True when the id's vendor part is the maker's own.
bool pkgTrustIsYozId(const char *id);
