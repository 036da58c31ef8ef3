// Questions asked of an installed tree: does every installed file still match
// its record (size and SHA-256), and which installed package lists a path.
// Both read the installed set as a reader loads it and change nothing.
#pragma once

#include "pkgDb.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the audit found for one listed file.
enum PkgAuditState : uint8_t {
  PkgAuditOk = 0,
  PkgAuditMissing,    // nothing under that name
  PkgAuditSize,       // its size differs from the record
  PkgAuditChanged,    // same size, other SHA-256
  PkgAuditFolder,     // a folder stands where the file should be
  PkgAuditNotPlain,   // a device, FIFO or socket stands there
  PkgAuditUnreadable, // it is there but cannot be read
  PkgAuditTooLong     // root and path do not fit a path buffer
};

struct PkgAuditFinding {
  const PkgRecord *record = nullptr;
  const PkgFile *file = nullptr;
  int state = PkgAuditOk;
  uint64_t diskSize = 0; // for PkgAuditSize
  int error = 0;         // errno, for PkgAuditUnreadable
};

struct PkgAuditReport {
  size_t packages = 0;
  size_t files = 0;
  uint64_t bytes = 0; // bytes hashed
  // Every file that is not as recorded, in the order of the records given and
  // of each manifest's files.
  std::vector<PkgAuditFinding> problems;
};

// Checks every file of the given records below root. Each file is opened once
// and read once, by workers on every processor (workers 0: as many as
// platformThreadCount says). The records must outlive the report.
void pkgAuditRun(const char *root, const std::vector<const PkgRecord *> &records, int workers,
                 PkgAuditReport *report);
// The line that reports a finding: "id: PATH is missing" and the like,
// without a line end.
std::string pkgAuditText(const PkgAuditFinding &finding);

// The path of a file inside the tree as the records spell paths ('/' between
// parts, no "." or "..", relative to the root), from a path that is relative
// to the root or absolute and inside it. False, with a sentence in err, when
// the path lies outside the root or names the root itself.
[[nodiscard]] bool pkgOwnerPath(const char *root, const char *path, std::string *rel, char *err,
                                size_t errSize);
// A record whose manifest lists a path, and that listing (whose spelling
// settles the letter case).
struct PkgOwner {
  const PkgRecord *record;
  const PkgFile *file;
};
// Every record whose manifest lists rel (DOS case rules), in set order.
std::vector<PkgOwner> pkgOwners(PkgRecordSet *set, const char *rel);
