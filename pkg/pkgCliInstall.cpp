// Install commands: install, remove, list, record.
#include "pkgCliCommands.h"
#include "pkgCliQuery.h"

#include "pkgDb.h"
#include "pkgOp.h"
#include "pkgPlan.h"
#include "pkgTrust.h"
#include "pkgYpk.h"
#include "platformProgress.h"
#include "yozPlatformUtil.h"

#include <cstdio>
#include <string>
#include <strings.h>
#include <vector>

namespace {

std::string versionText(const uint16_t v[3]) {
  char text[24];
  pkgVersionFormat(pkgVersionPack(v), text, sizeof text);
  return text;
}

// The status after a stop signal: 1 (after saying so) when it cut the work
// short; when everything was done anyway (an operation that had begun to
// change the tree runs to its end), the status it had.
int afterStop(int status, bool skipped) {
  int sig = platformStopSignal();
  if (sig == 0)
    return status;
  if (status != 0 || skipped) {
    pkgCliError("%s: nothing more was changed.", platformStopSignalWord(sig));
    return 1;
  }
  pkgCliError("%s, but the work under way was finished first.", platformStopSignalWord(sig));
  return status;
}

std::string treeName(const char *root) {
  return root[0] != '\0' ? root : "the current folder";
}

// The files an operation or a recovery kept (they changed since they were
// installed) or could not delete, on standard output.
void showKeptAndLeft(const std::vector<std::string> &kept, const std::vector<std::string> &left) {
  char shown[kPlatformPathSize];
  for (const std::string &p : kept)
    printf("  kept %s (changed since it was installed)\n",
           pkgNameShown(p.c_str(), shown, sizeof shown));
  for (const std::string &p : left)
    printf("  left %s (it could not be deleted)\n", pkgNameShown(p.c_str(), shown, sizeof shown));
  fflush(stdout);
}

// Prints what recovery did: one line on standard error, before the
// command's own work (on standard output for recover, whose work it is),
// then the files it left or kept.
void showRecovery(const PkgRecoveryReport &r, bool own) {
  FILE *out = own ? stdout : stderr;
  const char *lead = own ? "" : "yozpkg: ";
  if (!r.done.empty())
    fprintf(out, "%s%c%s.\n", lead, own ? 'T' : 't', r.done.c_str() + 1);
  if (r.scratch > 0)
    fprintf(out, "%s%zu scratch %s of an install that was stopped %s deleted.\n", lead, r.scratch,
            r.scratch == 1 ? "file" : "files", r.scratch == 1 ? "is" : "are");
  fflush(out);
  showKeptAndLeft(r.kept, r.left);
}

// Runs the operation to its end with a progress line ("DOING NAME") on a
// terminal, reports it under name and frees it. A stop
// signal ends an install still unpacking or preparing at once, everything
// undone and its scratch deleted; once the swap has begun, or for a removal,
// the operation runs to its end first so the tree holds one version.
int runOp(PkgOperation *op, const char *name, const char *doing) {
  PlatformProgress progress;
  int64_t done = 0, total = 0;
  pkgOpProgress(op, &done, &total);
  platformProgressStart(&progress, (std::string(doing) + " " + name).c_str(),
                        static_cast<uint64_t>(total > 0 ? total : 0));
  PkgStep rc;
  while ((rc = pkgOpStep(op)) == PkgStepMore) {
    if (platformStopSignal() != 0)
      pkgOpStop(op);
    pkgOpProgress(op, &done, &total);
    progress.total = static_cast<uint64_t>(total > 0 ? total : 0);
    platformProgressUpdate(&progress, static_cast<uint64_t>(done > 0 ? done : 0));
  }
  platformProgressEnd(&progress);
  showKeptAndLeft(pkgOpKept(op), pkgOpUndeleted(op));
  if (rc != PkgStepDone)
    pkgCliError("%s: %s", name, pkgOpMessage(op));
  pkgOpFree(op);
  return rc == PkgStepDone ? 0 : 1;
}

// Under the refusal of untrusted packages, who signed each of them.
void signerLines(PkgRecordSet &set, const PkgKeyring &ring, const PkgOffers &offers,
                 const PkgInstallPlan &plan) {
  for (const PkgPlanStep &s : plan.steps) {
    const PkgOfferItem &o = offers[static_cast<size_t>(s.offer)];
    if (o.trust != PkgTrustNone)
      continue;
    std::string line = plan.steps.size() > 1 ? std::string("  ") + o.manifest.id + ": " : "  ";
    line += pkgCliSignerText(o, ring, set.root) + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
  }
}

int install(PkgRecordSet &set, PkgKeyring &ring, const PkgCliOptions &opts, bool *skipped) {
  char err[kPkgMessageSize];
  PkgOffers *offers = pkgOffersFor(opts.target, &ring, err, sizeof err);
  if (offers == nullptr) {
    pkgCliError("%s", err);
    return 1;
  }
  PkgInstallPlan plan;
  int wanted = 0;
  int status = 0;
  if (!pkgPlanInstall(&set, offers->data(), static_cast<int>(offers->size()), &wanted, 1, &plan)) {
    pkgCliError("%s", plan.message);
    status = 1;
  }
  bool untrusted = false, restart = false;
  for (const PkgPlanStep &s : plan.steps) {
    const PkgOfferItem &o = (*offers)[static_cast<size_t>(s.offer)];
    printf("  %s %s %s%s\n", pkgPlanActionName(s.action), o.manifest.id,
           versionText(o.manifest.version).c_str(),
           o.trust == PkgTrustNone ? " (not signed by a key YOZ trusts)" : "");
    untrusted = untrusted || o.trust == PkgTrustNone;
    int kind = o.manifest.kind;
    restart = restart || kind == PkgKindLibrary || kind == PkgKindWidget || kind == PkgKindSystem;
    if (opts.dryRun && !pkgCliDryInstallStep(set, ring, o))
      status = 1;
  }
  fflush(stdout);
  if (status == 0 && untrusted && !opts.yes) {
    pkgCliError("nothing installed: a key YOZ trusts did not sign it all (-y "
                "installs it anyway)");
    if (!opts.dryRun) // its lines said so already
      signerLines(set, ring, *offers, plan);
    status = 1;
  }
  if (opts.dryRun) {
    if (status == 0 && !pkgCliDryRoom(set, plan))
      status = 1;
    if (set.noTree)
      printf("A new YOZ tree would be begun in %s (it holds no SYSTEM/PACKAGES folder).\n",
             treeName(opts.root).c_str());
    printf("dry run: nothing was changed\n");
  }
  for (size_t i = 0; status == 0 && !opts.dryRun && i < plan.steps.size(); i++) {
    const PkgPlanStep &s = plan.steps[i];
    const PkgOfferItem &o = (*offers)[static_cast<size_t>(s.offer)];
    if (platformStopSignal() != 0) {
      *skipped = true;
      break;
    }
    PkgOperation *op = pkgOpInstall(&set, &o, s.isExplicit);
    if (op == nullptr) {
      pkgCliError("out of memory");
      status = 1;
    } else {
      status = runOp(op, o.manifest.id, "installing");
    }
  }
  if (status == 0 && !*skipped && !opts.dryRun && set.madeTree)
    printf("A new YOZ tree was begun in %s (it held no SYSTEM/PACKAGES folder).\n",
           treeName(opts.root).c_str());
  if (status == 0 && !*skipped && !opts.dryRun && restart)
    printf("Libraries and widgets work from the next time YOZ starts.\n");
  pkgPlanFree(&plan);
  pkgOffersFree(offers);
  return status;
}

} // namespace

bool pkgCliLoadTree(PkgRecordSet &set, const char *root, PkgDbUse use, bool tellNoTree) {
  char err[kPkgMessageSize];
  if (!pkgDbOpen(&set, root, use, err, sizeof err)) {
    pkgCliError("%s", err);
    return false;
  }
  if (use == PkgDbUse::Write)
    showRecovery(set.recovery, false);
  if (set.noTree && tellNoTree)
    pkgCliError("%s holds no YOZ tree (no SYSTEM/PACKAGES folder).", treeName(root).c_str());
  if (!set.atWork.empty())
    pkgCliError("%s; the records are read as they stand.", set.atWork.c_str());
  if (!set.unfinished.empty()) {
    pkgCliError("%s", set.unfinished.c_str());
    if (use == PkgDbUse::Write) {
      pkgDbFree(&set);
      return false;
    }
  }
  return true;
}

int cmdInstall(const PkgCliOptions &opts) {
  PkgRecordSet set;
  platformStopSignalsCatch();
  // A dry run only reads: it neither waits for a writer's lock nor
  // recovers anything.
  if (!pkgCliLoadTree(set, opts.root, opts.dryRun ? PkgDbUse::Read : PkgDbUse::Write, false)) {
    platformStopSignalsRelease();
    return 1;
  }
  char user[kPlatformPathSize];
  bool haveUser = platformUserDirOf(user, sizeof user, opts.root[0] ? opts.root : ".");
  PkgKeyring ring;
  char err[kPkgMessageSize];
  bool skipped = false;
  int status = 1;
  if (!pkgKeyringLoad(&ring, opts.root, haveUser ? user : nullptr, err, sizeof err))
    pkgCliError("%s", err);
  else
    status = install(set, ring, opts, &skipped);
  pkgKeyringFree(&ring);
  pkgDbFree(&set);
  status = afterStop(status, skipped);
  platformStopSignalsRelease();
  return status;
}

int cmdRemove(const PkgCliOptions &opts) {
  PkgRecordSet set;
  platformStopSignalsCatch();
  if (!pkgCliLoadTree(set, opts.root, opts.dryRun ? PkgDbUse::Read : PkgDbUse::Write)) {
    platformStopSignalsRelease();
    return 1;
  }
  int status = 0;
  if (pkgDbFind(&set, opts.target) == nullptr) {
    if (set.madeTree)
      pkgCliError("%s is not installed (%s holds no YOZ tree: no SYSTEM/PACKAGES folder)",
                  opts.target, treeName(opts.root).c_str());
    else
      pkgCliError("%s is not installed (in the YOZ tree in %s)", opts.target,
                  treeName(opts.root).c_str());
    status = 1;
  }
  std::vector<std::string> ids;
  if (status == 0) {
    const char *target = opts.target;
    // Copied: every removal changes the set the pointers point into.
    for (const PkgRecord *r : pkgPlanDependents(&set, &target, 1))
      ids.push_back(r->manifest.id);
    // The system package is never removed here, so -f must not take away
    // everything that needs it first: its own removal alone is tried (and
    // refused).
    if (opts.force && strcasecmp(target, pkgYozId) == 0)
      ids.clear();
    if (!ids.empty() && !opts.force) {
      std::string line = "nothing removed: needed by";
      for (const std::string &id : ids)
        line += " " + id;
      pkgCliError("%s (-f removes them too)", line.c_str());
      status = 1;
    }
    ids.push_back(pkgDbFind(&set, opts.target)->manifest.id);
  }
  size_t i = 0;
  for (; status == 0 && i < ids.size() && platformStopSignal() == 0; i++) {
    printf("  remove %s\n", ids[i].c_str());
    fflush(stdout);
    if (opts.dryRun) {
      status = pkgCliDryRemoveStep(set, ids[i].c_str(), opts.force) ? 0 : 1;
      continue;
    }
    PkgOperation *op = pkgOpRemove(&set, ids[i].c_str(), opts.force);
    if (op == nullptr) {
      pkgCliError("out of memory");
      status = 1;
    } else {
      status = runOp(op, ids[i].c_str(), "removing");
    }
  }
  if (opts.dryRun)
    printf("dry run: nothing was changed\n");
  pkgDbFree(&set);
  status = afterStop(status, i < ids.size());
  platformStopSignalsRelease();
  return status;
}

int cmdList(const char *root) {
  PkgRecordSet set;
  if (!pkgCliLoadTree(set, root, PkgDbUse::Read))
    return 1;
  for (const PkgRecord &r : set.records)
    printf("%-*s %-*s %-*s %s\n", 18, r.manifest.id, 12, versionText(r.manifest.version).c_str(),
           10, pkgKindName(r.manifest.kind), r.manifest.name);
  pkgDbFree(&set);
  return 0;
}

int cmdRecord(const char *package, const char *root, bool wanted) {
  PkgYpkInfo info;
  char err[kPkgMessageSize];
  if (!pkgYpkReadInfo(package, &info, err, sizeof err)) {
    pkgCliError("%s: %s", package, err);
    pkgYpkInfoFree(&info);
    return 1;
  }
  PkgRecordSet set;
  const uint8_t noSigner[8] = {};
  int status = 1;
  platformStopSignalsCatch();
  // A writer like the others: an operation a crash interrupted is finished
  // or undone before the record goes over it.
  bool loaded = pkgCliLoadTree(set, root, PkgDbUse::Write) && platformStopSignal() == 0;
  if (loaded &&
      !pkgDbPut(&set, &info.manifest, wanted, PkgSignedSetup, noSigner, err, sizeof err)) {
    pkgCliError("%s: %s", root, err);
  } else if (loaded) {
    char rel[kPlatformPathSize];
    if (pkgDbRecordPath("", info.manifest.id, rel, sizeof rel))
      printf("%s\n", rel);
    fflush(stdout);
    status = 0;
    if (!set.unsynced.empty()) {
      pkgCliError("%s: the record is written, but %s: it may not survive a power loss.", root,
                  set.unsynced.c_str());
      status = 1;
    }
  }
  pkgDbFree(&set);
  pkgYpkInfoFree(&info);
  status = afterStop(status, status != 0);
  platformStopSignalsRelease();
  return status;
}

int cmdRecover(const PkgCliOptions &opts) {
  char dir[kPlatformPathSize], system[kPlatformPathSize];
  // Only a tree is recovered: the lock must not make one where there is none.
  if (__wrap_platformPathJoin(system, sizeof system, opts.root, "SYSTEM") &&
      __wrap_platformPathJoin(dir, sizeof dir, system, "PACKAGES") && platformProbe(dir) == 0) {
    pkgCliError("%s holds no YOZ tree (no SYSTEM/PACKAGES folder).", treeName(opts.root).c_str());
    return 1;
  }
  PkgRecordSet set;
  char err[kPkgMessageSize];
  platformStopSignalsCatch();
  int status = 1;
  if (!pkgDbOpen(&set, opts.root, PkgDbUse::Write, err, sizeof err)) {
    pkgCliError("%s", err);
  } else {
    const PkgRecoveryReport &r = set.recovery;
    showRecovery(r, true);
    if (!set.unfinished.empty())
      pkgCliError("%s", set.unfinished.c_str());
    else if (r.done.empty() && r.scratch == 0 && r.left.empty())
      printf("Nothing to do: no operation was under way in %s.\n", treeName(opts.root).c_str());
    status = set.unfinished.empty() ? 0 : 1;
  }
  pkgDbFree(&set);
  platformStopSignalsRelease();
  return status;
}
