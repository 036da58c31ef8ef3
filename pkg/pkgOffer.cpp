// Offers: package files that could be installed, read stepwise from a
// folder, and the install policy that judges them.
#include "pkgPlan.h"

#include "pkgSentence.h"
#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

using pkgsentence::fail;

void setCurrent(PkgOfferScan *scan, const char *name) {
  snprintf(scan->current, sizeof scan->current, "%s", name);
}

// Runs a whole scan at once and returns the offers, which the caller frees, or null with the
// reason in err when a step fails. Passing false for fromServer judges what it finds as local
// packages.
PkgOffers *runScan(const char *folder, const char *named, const PkgKeyring *ring, char *err,
                   size_t errSize) {
  PkgOfferScan scan;
  pkgOfferScanStart(&scan, folder, named, ring, false);
  PkgStep rc;
  while ((rc = pkgOfferScanStep(&scan, err, errSize)) == PkgStepMore) {
  }
  PkgOffers *out = nullptr;
  if (rc == PkgStepDone) {
    // The offers' manifests now belong to out. The scan's list is cleared so that pkgOfferScanFree
    // below does not free them a second time.
    out = new PkgOffers(std::move(scan.offers));
    scan.offers.clear();
  }
  pkgOfferScanFree(&scan);
  return out;
}

} // namespace

// Fills offer from the package at path. The old manifest is freed first, so offer must already be
// a constructed item, and the reset also clears fromServer, which a scan therefore sets after this
// call.
bool pkgOfferRead(const char *path, const PkgKeyring *ring, PkgOfferItem *offer, char *err,
                  size_t errSize) {
  pkgManifestFree(&offer->manifest);
  *offer = PkgOfferItem{};
  if (path == nullptr || strlen(path) >= sizeof offer->path)
    return fail(err, errSize, "The path %s is too long.", path ? path : "");
  snprintf(offer->path, sizeof offer->path, "%s", path);

  PkgYpkInfo info;
  // The reader refuses, without blocking, a FIFO or a device named like a
  // package (one may lie in any folder the packages come from), and says why
  // a file cannot be read.
  if (!pkgYpkReadInfo(path, &info, err, errSize))
    return false;

  PkgSig detached;
  bool haveDetached = false;
  char sigPath[kPlatformPathSize];
  char ignored[kPkgMessageSize];
  // A detached signature is optional: when its file is absent or unreadable, the reason is dropped
  // and the package is judged by its embedded signature alone.
  if (platformPathSibling(sigPath, sizeof sigPath, path, ".SIG"))
    haveDetached = pkgSigRead(sigPath, &detached, ignored, sizeof ignored);

  const PkgKey *signer = nullptr;
  offer->trust = pkgTrustOf(ring, &info, haveDetached ? &detached : nullptr, &signer);
  offer->trusted = signer != nullptr;
  if (signer != nullptr)
    memcpy(offer->signer, signer->id, kPkgKeyIdSize);
  // True for a signature of either sort, even one that earned no trust; signer alone tells whether
  // a key was accepted.
  offer->isSigned = info.isSigned || haveDetached;
  // The key to show for the signature: the accepted signer first, then the key the embedded
  // signature names, then the one the detached signature names.
  if (signer != nullptr)
    memcpy(offer->signatureKey, signer->id, kPkgKeyIdSize);
  else if (info.isSigned)
    memcpy(offer->signatureKey, info.signature.keyId, kPkgKeyIdSize);
  else if (haveDetached)
    memcpy(offer->signatureKey, detached.keyId, kPkgKeyIdSize);
  // This and knownKey only look up the key id a signature names, not whether the signature fits.
  // pkgOfferAllowed and pkgOfferSigned use them to tell a package that no longer matches its
  // signature from one signed by a foreign key.
  offer->systemKey = (info.isSigned && pkgKeyringIsSystem(ring, info.signature.keyId)) ||
                     (haveDetached && pkgKeyringIsSystem(ring, detached.keyId));
  offer->knownKey = (info.isSigned && pkgKeyringFind(ring, info.signature.keyId) != nullptr) ||
                    (haveDetached && pkgKeyringFind(ring, detached.keyId) != nullptr);
  offer->manifest = std::move(info.manifest);
  // The manifest has moved to the offer, so info gets an empty one before pkgYpkInfoFree releases
  // the rest.
  info.manifest = PkgManifest{};
  pkgYpkInfoFree(&info);
  return true;
}

void pkgOfferFree(PkgOfferItem *offer) {
  pkgManifestFree(&offer->manifest);
}

// System trust passes at once, whatever the source. Without it, a package from the server is
// refused in all cases, the branches differing only in the sentence, while a local one is refused
// only when it claims a YOZ id; an unsigned local package with another id is allowed.
bool pkgOfferAllowed(const PkgOfferItem *offer, char *err, size_t errSize) {
  const char *name = offer->manifest.name;
  if (offer->trust == PkgTrustSystem)
    return true;
  if (offer->fromServer) {
    if (offer->isSigned && offer->systemKey)
      return fail(err, errSize,
                  "%s is from the package server, but its signature by YOZ's key does not fit "
                  "it: it was changed or damaged on the way.",
                  name);
    if (offer->isSigned)
      return fail(err, errSize,
                  "%s is from the package server, but it is signed by another key, not by "
                  "YOZ's. YOZ installs a package from the package server only when YOZ's key "
                  "signed it.",
                  name);
    return fail(err, errSize,
                "%s is from the package server, but it is not signed. YOZ installs a package "
                "from the package server only when YOZ's key signed it.",
                name);
  }
  if (pkgTrustIsYozId(offer->manifest.id))
    return fail(err, errSize, "%s says it is part of YOZ, but it is not signed by YOZ's key.",
                name);
  return true;
}

// Without trust, a signature naming a key in the keyring counts as unfit, and one naming an
// unknown key as untrusted.
int pkgOfferSigned(const PkgOfferItem *offer) {
  if (offer->trust > PkgTrustNone)
    return PkgSignedTrusted;
  if (offer->isSigned)
    return offer->knownKey ? PkgSignedUnfit : PkgSignedUntrusted;
  return PkgSignedNone;
}

// Prepares the scan without reading any package. What scan held before is freed, so it must be a
// constructed object, and ring is kept as a pointer that must outlive the scan.
void pkgOfferScanStart(PkgOfferScan *scan, const char *folder, const char *named,
                       const PkgKeyring *ring, bool fromServer) {
  pkgOfferScanFree(scan);
  scan->ring = ring;
  scan->fromServer = fromServer;
  if (folder != nullptr && folder[0] != '\0') {
    scan->folder = folder;
    scan->listed = platformListDir(folder, scan->names);
    // A folder that cannot be read must not pass for one without the
    // packages the named one needs.
    if (!scan->listed && errno != ENOENT && errno != ENOTDIR)
      scan->listError = errno;
  }
  if (named != nullptr) {
    scan->named = named;
    scan->namedBase = platformPathBaseName(named);
    scan->namedPending = true;
  }
}

// Reads at most one package per call. The named package comes first, so it is the first offer, and
// its failure ends the scan; an unreadable package found in the folder is only logged and skipped.
PkgStep pkgOfferScanStep(PkgOfferScan *scan, char *err, size_t errSize) {
  if (scan->namedPending) {
    setCurrent(scan, scan->namedBase.c_str());
    PkgOfferItem offer;
    if (!pkgOfferRead(scan->named.c_str(), scan->ring, &offer, err, errSize))
      return PkgStepFailed;
    offer.fromServer = scan->fromServer;
    scan->offers.push_back(std::move(offer));
    scan->namedPending = false;
    return PkgStepMore;
  }
  // Checked after the named package, so that a fault in that file is reported before one in its
  // folder. The error is not cleared, so further calls fail again.
  if (scan->listError != 0)
    return fail(err, errSize, "Cannot read %s: %s.", scan->folder.c_str(),
                strerror(scan->listError))
               ? PkgStepMore
               : PkgStepFailed;
  // Entries that are not packages are passed over within the same call. The position moves on
  // before the entry is judged, so a bad one is not tried again. The named package's own entry is
  // left out, ignoring case, or it would be offered twice.
  while (scan->position < scan->names.size()) {
    const std::string &entry = scan->names[scan->position++];
    char path[kPlatformPathSize];
    if (!yozHasExt(entry.c_str(), ".YPK") ||
        (!scan->named.empty() && strcasecmp(entry.c_str(), scan->namedBase.c_str()) == 0) ||
        !__wrap_platformPathJoin(path, sizeof path, scan->folder.c_str(), entry.c_str()))
      continue;
    setCurrent(scan, entry.c_str());
    PkgOfferItem offer;
    char why[kPkgMessageSize];
    if (pkgOfferRead(path, scan->ring, &offer, why, sizeof why)) {
      offer.fromServer = scan->fromServer;
      scan->offers.push_back(std::move(offer));
    } else {
      yozLog("Packages: %s skipped: %s", path, why);
    }
    return PkgStepMore;
  }
  return PkgStepDone;
}

// Counts folder entries passed, not packages read: 3 of 8 names gives 300 / 8 = 37. With no names,
// it goes from 0 to 100 once the named package is read.
int pkgOfferScanPercent(const PkgOfferScan *scan) {
  if (!scan->names.empty())
    return static_cast<int>(scan->position * 100 / scan->names.size());
  return scan->namedPending ? 0 : 100;
}

// Frees the offers still in the scan and resets it to a fresh state, so calling it again does no
// harm.
void pkgOfferScanFree(PkgOfferScan *scan) {
  for (PkgOfferItem &o : scan->offers)
    pkgOfferFree(&o);
  *scan = PkgOfferScan{};
}

PkgOffers *pkgOffersFor(const char *path, const PkgKeyring *ring, char *err, size_t errSize) {
  char folder[kPlatformPathSize];
  bool haveFolder = path != nullptr && platformPathDirName(path, folder, sizeof folder);
  // A null path becomes an empty name rather than null, because a null name would tell the scan
  // that no package was asked for. Without a folder part, only the named package is read.
  return runScan(haveFolder ? folder : nullptr, path ? path : "", ring, err, errSize);
}

// Null stands both for a folder without readable packages and for a failed scan; the reason is not
// passed on.
PkgOffers *pkgOffersInFolder(const char *folder, const PkgKeyring *ring) {
  char ignored[kPkgMessageSize];
  PkgOffers *offers = runScan(folder, nullptr, ring, ignored, sizeof ignored);
  if (offers != nullptr && offers->empty()) {
    delete offers;
    return nullptr;
  }
  return offers;
}

// Frees each manifest before the list itself, since the list's own deletion is not relied on to do
// so.
void pkgOffersFree(PkgOffers *offers) {
  if (offers == nullptr)
    return;
  for (PkgOfferItem &o : *offers)
    pkgOfferFree(&o);
  delete offers;
}
