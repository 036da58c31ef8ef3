// Query commands: audit, owner.
#include "pkgCliQuery.h"

#include "pkgAudit.h"
#include "pkgCli.h"
#include "pkgDb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

int cmdAudit(const PkgCliQuery &query) {
  PkgRecordSet set;
  if (!pkgCliLoadTree(set, query.root, PkgDbUse::Read))
    return 1;
  std::vector<const PkgRecord *> records;
  int status = 0;
  if (query.targets.empty()) {
    for (const PkgRecord &r : set.records)
      records.push_back(&r);
  } else {
    for (const std::string &id : query.targets) {
      const PkgRecord *r = pkgDbFind(&set, id.c_str());
      if (r == nullptr) {
        pkgCliError("%s is not installed", id.c_str());
        status = 1;
      } else if (std::find(records.begin(), records.end(), r) == records.end()) {
        records.push_back(r);
      }
    }
  }
  if (status == 0) {
    PkgAuditReport report;
    pkgAuditRun(set.root, records, 0, &report);
    for (const PkgAuditFinding &f : report.problems)
      printf("%s\n", pkgAuditText(f).c_str());
    size_t n = report.problems.size();
    printf("Audited %zu %s, %zu %s: ", report.packages,
           report.packages == 1 ? "package" : "packages", report.files,
           report.files == 1 ? "file" : "files");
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
