// What install and remove show beyond their step lines: who signed a
// package, and what a dry run finds each step would do. Nothing here changes
// the tree.
#include "pkgCliCommands.h"

#include "pkgAudit.h"
#include "pkgDb.h"
#include "pkgPlan.h"
#include "pkgTrust.h"
#include "pkgTypes.h"
#include "yozPlatformUtil.h"

#include <cstdio>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

// " (NAME)" of the key with that id, from the keyring or else from a key
// file beside the package; "" when neither has it.
std::string keyName(const PkgKeyring &ring, const uint8_t id[kPkgKeyIdSize],
                    const char *packagePath) {
  const PkgKey *key = pkgKeyringFind(&ring, id);
  PkgKeyring beside;
  char folder[kPlatformPathSize];
  if (key == nullptr && platformPathDirName(packagePath, folder, sizeof folder)) {
    pkgKeyringAddFolder(&beside, folder);
    key = pkgKeyringFind(&beside, id);
  }
  return key != nullptr ? std::string(" (") + key->name + ")" : "";
}

// The folders whose keys the tree at root trusts.
std::string trustedFolders(const char *root) {
  char system[kPlatformPathSize], user[kPlatformPathSize], keys[kPlatformPathSize];
  std::string text = pkgKeyringSystemFolder(root, system, sizeof system) ? system : "SYSTEM/KEYS";
  if (platformUserDirOf(user, sizeof user, root[0] != '\0' ? root : ".") &&
      pkgKeyringUserFolder(user, keys, sizeof keys))
    text += std::string(" or ") + keys;
  return text;
}

unsigned long kilobytes(uint64_t bytes) {
  return static_cast<unsigned long>((bytes + 1023) / 1024);
}

// "keeps" lines for the files of the record that changed since they were
// installed: a removal or an upgrade leaves them where they are.
void keptLines(const char *root, const PkgRecord &record) {
  PkgAuditReport report;
  pkgAuditRun(root, {&record}, 0, &report);
  char shown[kPlatformPathSize];
  for (const PkgAuditFinding &f : report.problems)
    if (f.state == PkgAuditSize || f.state == PkgAuditChanged)
      std::printf("    keeps %s (changed since it was installed)\n",
                  pkgNameShown(f.file->path.c_str(), shown, sizeof shown));
}

} // namespace

std::string pkgCliSignerText(const PkgOfferItem &offer, const PkgKeyring &ring, const char *root) {
  if (!offer.isSigned)
    return "it is not signed";
  std::string key =
      "key " + pkgCliKeyId(offer.signatureKey) + keyName(ring, offer.signatureKey, offer.path);
  if (offer.trust == PkgTrustSystem)
    return "signed by " + key + ", a key of the system";
  if (offer.trust == PkgTrustUser)
    return "signed by " + key + ", a key the user trusts";
  if (offer.knownKey)
    return "its signature by " + key + " does not match it: it changed after it was signed";
  return "signed by " + key + "; put its .KEY in " + trustedFolders(root) + " to trust it";
}

bool pkgCliDryInstallStep(PkgRecordSet &set, const PkgKeyring &ring, const PkgOfferItem &offer) {
  const PkgManifest &m = offer.manifest;
  std::printf("    %s\n", pkgCliSignerText(offer, ring, set.root).c_str());
  std::printf("    writes %zu file(s), %lu KB\n", m.files.size(), kilobytes(pkgManifestBytes(&m)));
  char target[kPlatformPathSize], shown[kPlatformPathSize];
  struct stat st;
  for (const PkgFile &f : m.files)
    if (__wrap_platformPathJoin(target, sizeof target, set.root, f.path.c_str()) &&
        ::lstat(target, &st) == 0)
      std::printf("    replaces %s\n", pkgNameShown(f.path.c_str(), shown, sizeof shown));
  // The files of the installed version that the new one no longer lists go,
  // unless they changed since they were installed.
  if (const PkgRecord *installed = pkgDbFind(&set, m.id)) {
    PkgRecord dropped;
    PkgManifest fresh = m; // its file index is built on the first look
    for (const PkgFile &f : installed->manifest.files)
      if (pkgManifestFindFile(&fresh, f.path.c_str()) == nullptr)
        dropped.manifest.files.push_back(f);
    keptLines(set.root, dropped);
  }
  std::fflush(stdout);
  char err[kPkgMessageSize];
  if (!pkgOfferAllowed(&offer, err, sizeof err)) {
    pkgCliError("%s: %s", m.id, err);
    return false;
  }
  return true;
}

bool pkgCliDryRoom(const PkgRecordSet &set, const PkgInstallPlan &plan) {
  uint64_t total = 0, avail = 0;
  if (!platformDiskSpace(set.root[0] != '\0' ? set.root : ".", &total, &avail) ||
      avail >= static_cast<uint64_t>(plan.peak))
    return true;
  std::fflush(stdout);
  pkgCliError("there is not enough room on the disk: the install needs %lu KB and %lu KB are free",
              kilobytes(static_cast<uint64_t>(plan.peak)),
              static_cast<unsigned long>(avail / 1024));
  return false;
}

bool pkgCliDryRemoveStep(PkgRecordSet &set, const char *id, bool force) {
  const PkgRecord *r = pkgDbFind(&set, id);
  if (r == nullptr)
    return true;
  if (strcasecmp(id, pkgYozId) == 0) {
    std::fflush(stdout);
    pkgCliError("%s: YOZ itself is removed with Setup.", id);
    return false;
  }
  std::printf("    deletes %zu file(s), %lu KB\n", r->manifest.files.size(),
              kilobytes(pkgManifestBytes(&r->manifest)));
  if (!force)
    keptLines(set.root, *r);
  std::fflush(stdout);
  return true;
}
