// Query commands: audit, owner.
#include "pkgCliQuery.h"

#include "pkgAudit.h"
#include "pkgCli.h"
#include "pkgDb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// The records to audit: all, or those named (each once, as named). False
// (after saying so) when a name is not installed.
bool auditedRecords(PkgRecordSet &set, const PkgCliQuery &query,
                    std::vector<const PkgRecord *> *records) {
  bool ok = true;
  if (query.targets.empty()) {
    for (const PkgRecord &r : set.records)
      records->push_back(&r);
    return true;
  }
  for (const std::string &id : query.targets) {
    const PkgRecord *r = pkgDbFind(&set, id.c_str());
    if (r == nullptr) {
      pkgCliError("%s is not installed", id.c_str());
      ok = false;
    } else if (std::find(records->begin(), records->end(), r) == records->end()) {
      records->push_back(r);
    }
  }
  return ok;
}

// Leaves out the package a writer is changing, before the audit and after
// it (a writer that began meanwhile), saying which.
void skipBusy(std::vector<const PkgRecord *> &records, const std::string &busyId) {
  auto busy = [&](const PkgRecord *r) { return strcasecmp(r->manifest.id, busyId.c_str()) == 0; };
  if (busyId.empty() || std::none_of(records.begin(), records.end(), busy))
    return;
  records.erase(std::remove_if(records.begin(), records.end(), busy), records.end());
  pkgCliError("%s is not audited: it is being changed.", busyId.c_str());
}

// What a writer left that the next writer settles: an interrupted operation
// and the scratch of a stopped install. None while a writer is at work: they
// are its own.
std::vector<std::string> leftovers(const PkgRecordSet &set) {
  std::vector<std::string> lines;
  if (!set.atWork.empty())
    return lines;
  if (!set.interrupted.empty())
    lines.push_back("SYSTEM/PACKAGES/PKGOP.JNL: " + set.interrupted +
                    " was interrupted (yozpkg recover finishes or undoes it)");
  else if (!set.unfinished.empty())
    lines.push_back("SYSTEM/PACKAGES/PKGOP.JNL: no journal this yozpkg can process");
  char shown[kPlatformPathSize];
  for (const std::string &s : pkgOpScratchLook(set.root))
    lines.push_back(std::string(pkgNameShown(s.c_str(), shown, sizeof shown)) +
                    ": scratch of an install that was stopped (yozpkg recover deletes it)");
  return lines;
}

} // namespace

int cmdAudit(const PkgCliQuery &query) {
  PkgRecordSet set;
  if (!pkgCliLoadTree(set, query.root, PkgDbUse::Read))
    return 1;
  std::vector<const PkgRecord *> records;
  // Nothing audited where there is no tree is no clean bill.
  int status = !set.noTree && auditedRecords(set, query, &records) ? 0 : 1;
  if (status == 0) {
    skipBusy(records, set.busyId);
    PkgAuditReport report;
    pkgAuditRun(set.root, records, 0, &report);
    std::string atWork, busyId;
    if (pkgDbAtWork(set.root, &atWork, &busyId) && busyId != set.busyId) {
      skipBusy(records, busyId);
      std::erase_if(report.problems, [&](const PkgAuditFinding &f) {
        return strcasecmp(f.record->manifest.id, busyId.c_str()) == 0;
      });
    }
    std::vector<std::string> lines = leftovers(set);
    for (const PkgAuditFinding &f : report.problems)
      printf("%s\n", pkgAuditText(f).c_str());
    for (const std::string &l : lines)
      printf("%s\n", l.c_str());
    size_t n = report.problems.size() + lines.size();
    size_t files = 0;
    for (const PkgRecord *r : records)
      files += r->manifest.files.size();
    printf("Audited %zu %s, %zu %s: ", records.size(), records.size() == 1 ? "package" : "packages",
           files, files == 1 ? "file" : "files");
    if (n == 0)
      printf("all as installed.\n");
    else
      printf("%zu %s.\n", n, n == 1 ? "problem" : "problems");
    status = n == 0 ? 0 : 1;
  }
  fflush(stdout);
  pkgDbFree(&set);
  return status;
}

int cmdOwner(const PkgCliQuery &query) {
  PkgRecordSet set;
  if (!pkgCliLoadTree(set, query.root, PkgDbUse::Read))
    return 1;
  int status = 0;
  for (const std::string &path : query.targets) {
    std::string rel;
    char err[kPkgMessageSize];
    if (!pkgOwnerPath(query.root, path.c_str(), &rel, err, sizeof err)) {
      fflush(stdout);
      pkgCliError("%s: %s", path.c_str(), err);
      status = 1;
      continue;
    }
    std::vector<PkgOwner> owners = pkgOwners(&set, rel.c_str());
    if (owners.empty()) {
      fflush(stdout);
      pkgCliError("%s: not owned by any package", path.c_str());
      status = 1;
    }
    // The path as the record spells it, which settles its letter case.
    char shown[kPlatformPathSize];
    for (const PkgOwner &o : owners)
      printf("%s: %s\n", o.record->manifest.id,
             pkgNameShown(o.file->path.c_str(), shown, sizeof shown));
  }
  fflush(stdout);
  pkgDbFree(&set);
  return status;
}
