// The installed set of a YOZ tree: one record file per installed package,
// SYSTEM/PACKAGES/vendor/name.INI, holding the manifest of the installed
// version and a short [installed] section (explicit, signer, how it was
// signed). A writer's load takes the tree's lock (one writer at a time) and
// first finishes or undoes an install or removal that a crash interrupted
// (pkgOpRecover), so no caller ever changes a half-installed package. A
// reader takes no lock and never waits: every record is replaced whole, so it
// reads the records as they stand and learns which operation is under way.
#pragma once

#include "pkgManifest.h"
#include "pkgOpJournal.h"
#include "yozPlatformUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the installed version was signed (the record's [installed] facts).
enum PkgSigned : int {
  PkgSignedNone = 0,      // not signed
  PkgSignedTrusted = 1,   // signed by a trusted key, whose id the record keeps
  PkgSignedUntrusted = 2, // "signed = untrusted"
  PkgSignedUnfit = 3,     // "signed = unfit": a trusted key, but the signature does not fit
  PkgSignedSetup = 4      // "setup = yes": put in place by the system's setup
};

// One installed package.
struct PkgRecord {
  PkgManifest manifest{};
  bool isExplicit = false; // asked for by the user, not only needed by another
  int signedAs = PkgSignedNone;
  uint8_t signer[8] = {}; // meaningful only when signedAs is PkgSignedTrusted
};

// Which records list a path (DOS case rules), so that the owner of a file is
// found without walking every record: built from the records on the first
// question after a load or a change, in one pass over what is installed,
// without a single allocation per file. Copies start empty: it refers to its
// own set's records.
struct PkgRecordIndex {
  struct Listing {
    uint32_t record; // position in the set
    uint32_t file;   // position in its manifest
    uint32_t next;   // the next record listing the path, in set order; kNone at the end
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  bool built = false;
  const PkgRecord *base = nullptr; // the records it was built from
  size_t count = 0;
  // Whether the records are in id order (ids are then found by halving), for
  // the records at idBase and idCount: known without the path table.
  const PkgRecord *idBase = nullptr;
  size_t idCount = 0;
  bool sorted = false;
  // Open addressing: the first listing of each path, kNone where free.
  std::vector<uint32_t> slots;
  std::vector<Listing> listings;

  PkgRecordIndex() = default;
  PkgRecordIndex(const PkgRecordIndex &) {}
  PkgRecordIndex &operator=(const PkgRecordIndex &) {
    clear();
    return *this;
  }
  void clear() {
    built = false;
    idBase = nullptr;
    idCount = 0;
    slots.clear();
    listings.clear();
  }
};

// The installed set of one tree. Records are sorted by id ignoring case and
// no two share an id. Pointers to records stay valid until the set changes.
// A set loaded for writing holds the tree's lock until pkgDbFree.
struct PkgRecordSet {
  char root[kPlatformPathSize] = {}; // "" means the current folder
  std::vector<PkgRecord> records;
  PkgRecordIndex index; // pkgDbFind and pkgDbOwner build and use it
  int lock = -1;        // slot of the process's tree locks, -1 for none
  // What the load found, for the lines a command shows:
  bool noTree = false;   // reader: root holds no SYSTEM/PACKAGES folder
  bool madeTree = false; // writer: SYSTEM/PACKAGES was made for this load
  // Writer: a journal recovery could not process (why, and what to do).
  // Reader: an operation that was interrupted, or a journal no writer can
  // process (the same sentence a writer gives).
  std::string unfinished;
  std::string interrupted;    // reader: "the install of acme.edit 1.1.0", interrupted
  PkgRecoveryReport recovery; // writer: what recovery did
  // Reader: a writer at work ("process 12 is installing acme.edit 1.1.0"),
  // and the package it changes ("" when it does not say).
  std::string atWork, busyId;
  // A record written or dropped whose folder could not be synced ("X could
  // not be synced (reason)"): it may not survive a power loss.
  std::string unsynced;
  // Emptied vendor folders that could not be removed.
  std::vector<std::string> left;
};

// What a command means to do with the tree it loads.
enum class PkgDbUse {
  Read,  // no lock; an interrupted operation is left for the next writer
  Write, // exclusive lock; an interrupted operation is finished or undone first
};

// The lock file under SYSTEM/PACKAGES keeps writers one at a time. A writer
// that finds the tree busy waits this long, then refuses.
constexpr int kPkgDbLockWaitMs = 5000;

// Reads every valid record below root. For Write, first takes the tree's
// exclusive lock (SYSTEM/PACKAGES is made for it) and recovers an interrupted
// operation (recovery says what it did in recovery). A missing tree gives an
// empty set. Records that do not parse or do not belong where they lie are
// skipped with a log line; a folder or record that cannot be read for any
// reason but absence, a busy tree, or a journal that cannot be read fails
// with one sentence (the set is then empty and holds no lock). A journal that
// recovery could not process leaves its sentence in unfinished; the load
// itself succeeds.
[[nodiscard]] bool pkgDbOpen(PkgRecordSet *set, const char *root, PkgDbUse use, char *err,
                             size_t errSize);
// pkgDbOpen for writing, without a message.
bool pkgDbLoad(PkgRecordSet *set, const char *root);
// Frees the records and gives up the set's lock.
void pkgDbFree(PkgRecordSet *set);
// True if a writer holds the lock of the tree at root: *atWork says who and
// what ("process 12 is installing acme.edit 1.1.0 in this tree"), *busyId is
// the package it changes ("" when it does not say).
bool pkgDbAtWork(const char *root, std::string *atWork, std::string *busyId);
// Says in the tree's lock file what the set's writer does now ("installing
// acme.edit 1.1.0"; "" when it is between operations), for readers. True if
// written; a set without the lock writes nothing.
bool pkgDbNoteWork(PkgRecordSet *set, const char *what);
// The record of id (ignoring case), or null.
PkgRecord *pkgDbFind(PkgRecordSet *set, const char *id);
// The first record other than the one of exceptId (may be null) whose
// manifest lists path; null when none.
PkgRecord *pkgDbOwner(PkgRecordSet *set, const char *path, const char *exceptId);
// A record that lists a path, and that listing (whose spelling settles the
// letter case).
struct PkgDbListing {
  PkgRecord *record;
  const PkgFile *file;
};
// Every record whose manifest lists path (DOS case rules), in set order.
std::vector<PkgDbListing> pkgDbOwners(PkgRecordSet *set, const char *path);
// root joined with SYSTEM/PACKAGES/vendor/name.INI (case-matching join).
bool pkgDbRecordPath(const char *root, const char *id, char *out, size_t outSize);
// The record text (malloc; the caller frees it), or null when out of memory.
[[nodiscard]] char *pkgDbFormat(const PkgManifest *m, bool isExplicit, int signedAs,
                                const uint8_t signer[8], int *outLength);
[[nodiscard]] bool pkgDbParse(const char *text, int length, PkgRecord *record, char *err,
                              size_t errSize);
// Writes the record file and updates the set (replacing a record of the same
// id). The set is unchanged on failure. A written record whose folder could
// not be synced is described in set->unsynced.
[[nodiscard]] bool pkgDbPut(PkgRecordSet *set, const PkgManifest *m, bool isExplicit, int signedAs,
                            const uint8_t signer[8], char *err, size_t errSize);
// Deletes the record file (a missing one counts as deleted), removes the
// record from the set and an emptied vendor folder from the disk. A deletion
// that could not be synced is described in set->unsynced.
[[nodiscard]] bool pkgDbDrop(PkgRecordSet *set, const char *id, char *err, size_t errSize);
