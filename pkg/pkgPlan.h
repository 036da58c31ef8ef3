// Offers, the install policy and the install plan.
//
// An offer is a package file that could be installed, with its manifest and
// what its signatures say in the light of the keyring. Offers are gathered
// from a folder stepwise (one package file read per step): the named file
// first, the other package files beside it after it, since they may supply
// its dependencies. The plan orders the wanted offers after the ones they
// need, applies the policy, refuses file conflicts and works out the peak
// disk space. It never changes the disk.
#pragma once

#include "pkgDb.h"
#include "pkgManifest.h"
#include "pkgTrust.h"
#include "pkgTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PkgOfferItem {
  PkgManifest manifest{};            // passed the manifest rules
  char path[kPlatformPathSize] = {}; // the package file
  int trust = PkgTrustNone;
  bool trusted = false;               // a trusted key signed it
  uint8_t signer[kPkgKeyIdSize] = {}; // that key's id
  bool isSigned = false;              // it carries its own or a readable detached signature
  // The trusted signer's id, else the own, else the detached one's.
  uint8_t signatureKey[kPkgKeyIdSize] = {};
  bool systemKey = false;  // a signature names one of the system keys
  bool knownKey = false;   // a signature names a key of the keyring
  bool fromServer = false; // it came from the package server
};

using PkgOffers = std::vector<PkgOfferItem>;

// Stepwise scan of a folder for offers.
struct PkgOfferScan {
  PkgOffers offers;
  std::vector<std::string> names; // the folder's entries
  bool listed = false;            // the folder could be listed
  int listError = 0;              // why not, when it is there
  const PkgKeyring *ring = nullptr;
  std::string folder;
  std::string named;     // path of the named file ("" when none)
  std::string namedBase; // its base name
  bool namedPending = false;
  size_t position = 0;
  bool fromServer = false;
  char current[kPlatformPathSize] = {}; // name being read, for progress display
};

[[nodiscard]] bool pkgOfferRead(const char *path, const PkgKeyring *ring, PkgOfferItem *offer,
                                char *err, size_t errSize);
void pkgOfferFree(PkgOfferItem *offer);
// True if the policy lets the offer be installed; otherwise the reason.
[[nodiscard]] bool pkgOfferAllowed(const PkgOfferItem *offer, char *err, size_t errSize);
// The PkgSigned value its record will carry.
int pkgOfferSigned(const PkgOfferItem *offer);

// folder may be null or empty, named may be null. The keyring is borrowed.
void pkgOfferScanStart(PkgOfferScan *scan, const char *folder, const char *named,
                       const PkgKeyring *ring, bool fromServer);
// PkgStepMore, PkgStepDone, or PkgStepFailed with the reason in err.
[[nodiscard]] PkgStep pkgOfferScanStep(PkgOfferScan *scan, char *err, size_t errSize);
int pkgOfferScanPercent(const PkgOfferScan *scan);
void pkgOfferScanFree(PkgOfferScan *scan);

// Offers of the named file (index 0) and of the other package files in its
// folder; null with the reason when the named file cannot be read.
[[nodiscard]] PkgOffers *pkgOffersFor(const char *path, const PkgKeyring *ring, char *err,
                                      size_t errSize);
// Offers of every package file in the folder; null when there are none.
PkgOffers *pkgOffersInFolder(const char *folder, const PkgKeyring *ring);
void pkgOffersFree(PkgOffers *offers);

// Plan actions and their names in the install command's output.
enum : int { PkgActionInstall = 0, PkgActionUpgrade = 1, PkgActionReinstall = 2 };
const char *pkgPlanActionName(int action);

struct PkgPlanStep {
  int action = PkgActionInstall;
  int offer = 0; // index into the offers
  bool isExplicit = false;
};

struct PkgInstallPlan {
  std::vector<PkgPlanStep> steps; // every package after the ones it needs
  std::vector<PkgRecord *> stale; // installed packages left on another ABI number
  int64_t total = 0;              // file bytes of all planned packages
  int64_t peak = 0;               // most extra disk space needed at any point
  char message[kPkgMessageSize] = {};
};

// Plans the wanted offers (indices into offers). False with the reason in
// plan->message; the steps and stale list are then empty.
bool pkgPlanInstall(PkgRecordSet *set, PkgOfferItem *offers, int offerCount, const int *wanted,
                    int wantedCount, PkgInstallPlan *plan);
void pkgPlanFree(PkgInstallPlan *plan);
// Installed records that need the named packages, in removal order (the
// ones found last first); empty when none.
std::vector<PkgRecord *> pkgPlanDependents(PkgRecordSet *set, const char *const *ids, int count);
// Installed records that only the named packages needed, in order of finding.
std::vector<PkgRecord *> pkgPlanOrphans(PkgRecordSet *set, const char *const *ids, int count);
