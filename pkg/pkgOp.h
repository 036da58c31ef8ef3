// Package operations: installing (new, upgrade or reinstall) and removing one
// package as a stepwise job, under the journal SYSTEM/PACKAGES/PKGOP.JNL.
//
// An install unpacks and verifies every file beside its target (".$"), moves
// each existing target aside (".~") and the new file in, writes the record and
// only then deletes the old contents, so a YOZ tree always holds either the
// old or the new version. The journal is on disk (durably, with every new
// file) before the first target is touched, and a removal's before its first
// deletion; pkgOpRecover (pkgOpJournal.h), which every load for writing
// runs, finishes or undoes what a crash interrupted.
//
//   PkgOperation *op = pkgOpInstall(&set, &offer, true);
//   if (op == nullptr) outOfMemory();
//   PkgStep rc;
//   while ((rc = pkgOpStep(op)) == PkgStepMore)
//     showProgress(op);
//   if (rc == PkgStepFailed) report(pkgOpMessage(op));
//   pkgOpFree(op);
#pragma once

#include "pkgDb.h"
#include "pkgOpJournal.h"
#include "pkgPlan.h"
#include "pkgTrust.h"
#include "pkgTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct PkgOperation;

// Operation states, in the order an install passes through them (install:
// unpack, prepare, swap, record, clean, drop, tidy, done; remove: drop, tidy,
// record, done). A failure during the swap or the record goes through undo.
enum : int {
  PkgOpUnpack = 0,
  PkgOpPrepare = 1,
  PkgOpSwap = 2,
  PkgOpUndo = 3,
  PkgOpRecord = 4,
  PkgOpClean = 5,
  PkgOpDrop = 6,
  PkgOpTidy = 7,
  PkgOpDone = 8,
  PkgOpFailed = 9,
};

// A new install of the offer (possibly already failed, with its message), or
// null when not even the operation could be allocated.
[[nodiscard]] PkgOperation *pkgOpInstall(PkgRecordSet *set, const PkgOfferItem *offer,
                                         bool isExplicit);
// As pkgOpInstall after reading the offer from path.
[[nodiscard]] PkgOperation *pkgOpInstallFile(PkgRecordSet *set, const char *path,
                                             const PkgKeyring *ring, bool isExplicit);
// A new removal of id (possibly already failed), or null.
[[nodiscard]] PkgOperation *pkgOpRemove(PkgRecordSet *set, const char *id, bool force);
// PkgStepMore, PkgStepDone (finished with success) or PkgStepFailed (see
// pkgOpMessage).
[[nodiscard]] PkgStep pkgOpStep(PkgOperation *op);
int pkgOpState(const PkgOperation *op);
// The failure sentence; "" on success.
const char *pkgOpMessage(const PkgOperation *op);
// Files not deleted because they changed since they were installed.
const std::vector<std::string> &pkgOpKept(const PkgOperation *op);
// Files whose deletion failed.
const std::vector<std::string> &pkgOpUndeleted(const PkgOperation *op);
void pkgOpProgress(const PkgOperation *op, int64_t *done, int64_t *total);
// Ends an operation still unpacking or preparing as failed, with everything
// undone; later states ignore it.
void pkgOpStop(PkgOperation *op);
// Stops (as pkgOpStop) or runs to its end any unfinished operation, then
// releases it. Null is allowed.
void pkgOpFree(PkgOperation *op);

// True while an operation of this process holds the journal: recovery then
// leaves it alone.
bool pkgOpJournalHeld();
// True while an operation of this process has scratch files in the scratch
// list: recovery then leaves the list alone.
bool pkgOpScratchLive();
