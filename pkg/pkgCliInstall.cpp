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

// True (after saying so) once a stop signal came: the command ends with 1.
bool stopped() {
  int sig = platformStopSignal();
  if (sig == 0)
    return false;
  pkgCliError("%s: nothing more was changed.", platformStopSignalWord(sig));
  return true;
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
  char shown[kPlatformPathSize];
  for (const std::string &p : pkgOpKept(op))
    printf("  kept %s (changed since it was installed)\n",
           pkgNameShown(p.c_str(), shown, sizeof shown));
  for (const std::string &p : pkgOpUndeleted(op))
    printf("  left %s (it could not be deleted)\n", pkgNameShown(p.c_str(), shown, sizeof shown));
  fflush(stdout);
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

int install(PkgRecordSet &set, PkgKeyring &ring, const PkgCliOptions &opts) {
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
    printf("dry run: nothing was changed\n");
  }
  for (size_t i = 0; status == 0 && !opts.dryRun && i < plan.steps.size(); i++) {
    const PkgPlanStep &s = plan.steps[i];
    const PkgOfferItem &o = (*offers)[static_cast<size_t>(s.offer)];
    if (platformStopSignal() != 0)
      break;
    PkgOperation *op = pkgOpInstall(&set, &o, s.isExplicit);
    if (op == nullptr) {
      pkgCliError("out of memory");
      status = 1;
    } else {
      status = runOp(op, o.manifest.id, "installing");
    }
  }
  if (status == 0 && restart && !opts.dryRun)
    printf("Libraries and widgets work from the next time YOZ starts.\n");
  pkgPlanFree(&plan);
  pkgOffersFree(offers);
  return status;
}

} // namespace

// Loads the installed set for a command; false (after saying why) when the
// command cannot go on. A journal that recovery could not process is shown
// by every command; those that would change the tree stop on it.
bool pkgCliLoadTree(PkgRecordSet &set, const char *root, PkgDbUse use) {
  char err[kPkgMessageSize];
  if (!pkgDbOpen(&set, root, use, err, sizeof err)) {
    pkgCliError("%s", err);
    return false;
  }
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
  if (!pkgCliLoadTree(set, opts.root, opts.dryRun ? PkgDbUse::Read : PkgDbUse::Write)) {
    platformStopSignalsRelease();
    return 1;
  }
  char user[kPlatformPathSize];
  bool haveUser = platformUserDirOf(user, sizeof user, opts.root[0] ? opts.root : ".");
  PkgKeyring ring;
  pkgKeyringLoad(&ring, opts.root, haveUser ? user : nullptr);
  int status = install(set, ring, opts);
  pkgKeyringFree(&ring);
  pkgDbFree(&set);
  if (stopped())
    status = 1;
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
    pkgCliError("%s is not installed", opts.target);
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
  for (size_t i = 0; status == 0 && i < ids.size() && platformStopSignal() == 0; i++) {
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
  if (stopped())
    status = 1;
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
  int status = 0;
  platformStopSignalsCatch();
  if (!pkgDbLock(&set, root, err, sizeof err)) {
    pkgCliError("%s", err);
    status = 1;
  } else if (stopped()) {
    status = 1;
  } else if (!pkgDbPut(&set, &info.manifest, wanted, PkgSignedSetup, noSigner, err, sizeof err)) {
    pkgCliError("%s: %s", root, err);
    status = 1;
  } else {
    char rel[kPlatformPathSize];
    if (pkgDbRecordPath("", info.manifest.id, rel, sizeof rel))
      printf("%s\n", rel);
  }
  pkgDbFree(&set);
  pkgYpkInfoFree(&info);
  platformStopSignalsRelease();
  return status;
}
