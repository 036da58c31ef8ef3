// The install plan: dependencies first, the policy checks, file conflicts,
// stale packages and the peak disk space; and the removal planners.
#include "pkgPlan.h"

#include "pkgSentence.h"
#include "yozPlatformUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>

namespace {

// The state one planning run shares. The records, offers and plan are borrowed from the caller.
// marks runs parallel to offers: an offer whose mark is not 0 is the choice for its id, and later
// searches for that id have to settle for it.
struct Walk {
  PkgRecordSet *set;
  PkgOfferItem *offers;
  int count;
  std::vector<int> marks; // 0 not visited, 1 being visited, 2 planned
  uint64_t system;        // the system version the plan works with
  int abi;
  PkgInstallPlan *plan;
};

bool fail(PkgInstallPlan *plan, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Returns false in every case, so that a check can store its sentence and refuse in one return
// statement.
bool fail(PkgInstallPlan *plan, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(plan->message, sizeof plan->message, format, args);
  va_end(args);
  return false;
}

uint64_t versionOf(const uint16_t v[3]) {
  return pkgVersionPack(v);
}

std::string versionText(uint64_t v) {
  char text[24];
  pkgVersionFormat(v, text, sizeof text);
  return text;
}

// The marked offer with that id, or -1.
int markedOffer(const Walk &w, const char *id) {
  // Offers still being visited count as well as planned ones: visitOffer needs the first to notice
  // a circle and the second to reuse a choice.
  for (int i = 0; i < w.count; i++)
    if (w.marks[static_cast<size_t>(i)] != 0 && strcasecmp(w.offers[i].manifest.id, id) == 0)
      return i;
  return -1;
}

// Offer checks of the policy; sets *action.
bool checkOffer(Walk &w, const PkgOfferItem &o, int *action) {
  const PkgManifest &m = o.manifest;
  if (!pkgOfferAllowed(&o, w.plan->message, sizeof w.plan->message))
    return false;
  // w.system is already the new version when YOZ itself is among the wanted offers, so a package
  // that needs it can go in together with it.
  uint64_t needs = versionOf(m.yoz);
  if (pkgVersionCompare(needs, w.system) > 0)
    return fail(w.plan, "%s needs YOZ %s or later (this is YOZ %s).", m.name,
                versionText(needs).c_str(), versionText(w.system).c_str());
  // An ABI number of 0 ties the package to no particular ABI.
  if (m.abi != 0 && m.abi != w.abi)
    return fail(w.plan, "%s was made for a different version of YOZ.", m.name);
  *action = PkgActionInstall;
  if (const PkgRecord *r = pkgDbFind(w.set, m.id)) {
    uint64_t installed = versionOf(r->manifest.version);
    int cmp = pkgVersionCompare(versionOf(m.version), installed);
    if (cmp < 0)
      return fail(w.plan, "A newer version of %s (%s) is installed.", m.name,
                  versionText(installed).c_str());
    // A version recorded as PkgSignedTrusted gives way only to an offer of system trust or to one
    // signed with the same key. This holds for a reinstall of the same version too.
    if (r->signedAs == PkgSignedTrusted && o.trust != PkgTrustSystem &&
        !(o.trusted && memcmp(o.signer, r->signer, 8) == 0))
      return fail(w.plan, "%s is not signed by the publisher of the installed version.", m.name);
    *action = cmp > 0 ? PkgActionUpgrade : PkgActionReinstall;
  }
  return true;
}

// Plans an offer depth first: mark 1, settle each dependency, mark 2, append the step. If edit
// needs lib and lib needs base, visiting edit appends base, lib, edit. A failure leaves marks and
// steps half done; pkgPlanInstall then clears the steps.
bool visitOffer(Walk &w, int index, bool isExplicit) {
  PkgOfferItem &o = w.offers[index];
  if (w.marks[static_cast<size_t>(index)] == 2) {
    // Planned earlier as a dependency and now asked for by name: the step keeps its place and only
    // becomes explicit.
    if (isExplicit)
      for (PkgPlanStep &s : w.plan->steps)
        if (s.offer == index)
          s.isExplicit = true;
    return true;
  }
  // Set before the dependencies are followed, so that one leading back here finds the 1 and is
  // refused instead of recursing without end.
  w.marks[static_cast<size_t>(index)] = 1;
  int action = PkgActionInstall;
  if (!checkOffer(w, o, &action))
    return false;
  for (const PkgDepend &d : o.manifest.depends) {
    uint64_t wantedVersion = versionOf(d.version);
    int marked = markedOffer(w, d.id);
    // An offer already chosen for the id decides before the installed record does, since it is
    // what the install will leave there.
    if (marked >= 0) {
      if (w.marks[static_cast<size_t>(marked)] == 1)
        return fail(w.plan, "%s and %s need each other.", o.manifest.name,
                    w.offers[marked].manifest.name);
      if (pkgVersionCompare(versionOf(w.offers[marked].manifest.version), wantedVersion) < 0)
        return fail(w.plan, "%s needs %s %s or later, but an older one is being installed.",
                    o.manifest.name, d.id, versionText(wantedVersion).c_str());
      continue;
    }
    const PkgRecord *r = pkgDbFind(w.set, d.id);
    // An installed version that is new enough stays, even when a newer offer is at hand.
    if (r != nullptr && pkgVersionCompare(versionOf(r->manifest.version), wantedVersion) >= 0)
      continue;
    int best = -1;
    for (int i = 0; i < w.count; i++) {
      const PkgManifest &c = w.offers[i].manifest;
      if (strcasecmp(c.id, d.id) != 0 || pkgVersionCompare(versionOf(c.version), wantedVersion) < 0)
        continue;
      // The highest version wins and, on a tie, the lower index. With 1.2.0, 1.4.0 and 1.3.0 on
      // offer and 1.1.0 needed, this picks 1.4.0.
      if (best < 0 ||
          pkgVersionCompare(versionOf(c.version), versionOf(w.offers[best].manifest.version)) > 0)
        best = i;
    }
    if (best < 0)
      return fail(w.plan, "%s needs %s %s or later, which is not here.", o.manifest.name, d.id,
                  versionText(wantedVersion).c_str());
    if (!visitOffer(w, best, false))
      return false;
  }
  w.marks[static_cast<size_t>(index)] = 2;
  // Appended only after the loop, which is what puts each package behind the ones it needs.
  w.plan->steps.push_back(PkgPlanStep{action, index, isExplicit});
  w.plan->total += static_cast<int64_t>(pkgManifestBytes(&o.manifest));
  return true;
}

// Gives the spellings of one path the same key: "APPS/ACME/Edit/" becomes "apps/acme/edit".
// tolower is undefined for negative values, hence the casts.
std::string pathKey(const std::string &path) {
  std::string key = path;
  for (char &c : key)
    c = platformPathIsSep(static_cast<unsigned char>(c))
            ? '/'
            : static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (!key.empty() && key.back() == '/')
    key.pop_back();
  return key;
}

bool checkConflicts(Walk &w) {
  PkgInstallPlan *plan = w.plan;
  // Path key -> the steps (in plan order) whose package lists it.
  std::unordered_map<std::string, std::vector<size_t>> holders;
  for (size_t i = 0; i < plan->steps.size(); i++)
    for (const PkgFile &f : w.offers[plan->steps[i].offer].manifest.files)
      holders[pathKey(f.path)].push_back(i);

  for (size_t i = 0; i < plan->steps.size(); i++) {
    PkgManifest &m = w.offers[plan->steps[i].offer].manifest;
    for (const PkgFile &f : m.files) {
      char shown[kPlatformPathSize];
      // A file of another installed package may change hands only if that package is in the plan
      // too and its new manifest no longer lists the file.
      if (PkgRecord *owner = pkgDbOwner(w.set, f.path.c_str(), m.id)) {
        int planned = markedOffer(w, owner->manifest.id);
        if (planned < 0 ||
            pkgManifestFindFile(&w.offers[planned].manifest, f.path.c_str()) != nullptr)
          return fail(plan, "%s has the file %s, which belongs to %s.", m.name,
                      pkgNameShown(f.path.c_str(), shown, sizeof shown), owner->manifest.name);
      }
      for (size_t j : holders[pathKey(f.path)]) {
        // Skips the package itself, even if it lists the path twice, and earlier steps, whose
        // pairs with this one were tested in their own turn.
        if (j <= i)
          continue;
        return fail(plan, "%s and %s both have the file %s.", m.name,
                    w.offers[plan->steps[j].offer].manifest.name,
                    pkgNameShown(f.path.c_str(), shown, sizeof shown));
      }
    }
  }
  return true;
}

bool isGoing(const PkgRecord &r, const char *const *ids, int count,
             const std::vector<PkgRecord *> &result) {
  for (int i = 0; i < count; i++)
    if (ids[i] != nullptr && strcasecmp(r.manifest.id, ids[i]) == 0)
      return true;
  // Comparing addresses works because both sides point into set->records.
  for (const PkgRecord *g : result)
    if (g == &r)
      return true;
  return false;
}

bool needs(const PkgRecord &r, const char *id) {
  for (const PkgDepend &d : r.manifest.depends)
    if (strcasecmp(d.id, id) == 0)
      return true;
  return false;
}

} // namespace

const char *pkgPlanActionName(int action) {
  switch (action) {
  case PkgActionUpgrade:
    return "upgrade";
  case PkgActionReinstall:
    return "reinstall";
  default:
    return "install";
  }
}

bool pkgPlanInstall(PkgRecordSet *set, PkgOfferItem *offers, int offerCount, const int *wanted,
                    int wantedCount, PkgInstallPlan *plan) {
  pkgPlanFree(plan);
  plan->message[0] = '\0';
  Walk w{set,        offers,
         offerCount, std::vector<int>(static_cast<size_t>(offerCount > 0 ? offerCount : 0), 0),
         0,          pkgAbiVersion,
         plan};
  // Without a YOZ record the system counts as 1.0.0.
  uint16_t base[3] = {1, 0, 0};
  w.system = versionOf(base);
  if (const PkgRecord *yoz = pkgDbFind(set, pkgYozId))
    w.system = versionOf(yoz->manifest.version);
  // Has to finish before the first visit, because checkOffer measures each offer against w.system
  // and w.abi.
  for (int i = 0; i < wantedCount; i++) {
    const PkgManifest &m = offers[wanted[i]].manifest;
    if (strcasecmp(m.id, pkgYozId) == 0) {
      w.system = versionOf(m.version);
      if (m.abi != 0)
        w.abi = m.abi;
    }
  }

  bool ok = true;
  for (int i = 0; ok && i < wantedCount; i++) {
    int index = wanted[i];
    int marked = markedOffer(w, offers[index].manifest.id);
    // The same index given twice is fine, since visitOffer finds it planned; a second offer with
    // the same id is refused.
    if (marked >= 0 && marked != index)
      ok = fail(plan, "Two versions of %s are asked for.", offers[index].manifest.name);
    else
      ok = visitOffer(w, index, true);
  }
  if (ok)
    ok = checkConflicts(w);
  if (!ok) {
    // The message stays, as it holds the reason.
    plan->steps.clear();
    plan->stale.clear();
    plan->total = 0;
    plan->peak = 0;
    return false;
  }

  if (w.abi != pkgAbiVersion)
    for (PkgRecord &r : set->records)
      if (r.manifest.abi != 0 && r.manifest.abi != w.abi && markedOffer(w, r.manifest.id) < 0)
        plan->stale.push_back(&r);

  // A new copy is counted in full before the old one is given back. With 10 bytes over an old 8,
  // then a new package of 5, the peak is 10 and growth goes 2, then 7.
  int64_t growth = 0;
  for (const PkgPlanStep &s : plan->steps) {
    const PkgManifest &m = offers[s.offer].manifest;
    int64_t bytes = static_cast<int64_t>(pkgManifestBytes(&m));
    if (growth + bytes > plan->peak)
      plan->peak = growth + bytes;
    const PkgRecord *r = pkgDbFind(set, m.id);
    growth += bytes - (r ? static_cast<int64_t>(pkgManifestBytes(&r->manifest)) : 0);
  }
  return true;
}

void pkgPlanFree(PkgInstallPlan *plan) {
  plan->steps.clear();
  plan->stale.clear();
  plan->total = 0;
  plan->peak = 0;
}

std::vector<PkgRecord *> pkgPlanDependents(PkgRecordSet *set, const char *const *ids, int count) {
  std::vector<PkgRecord *> result;
  // Repeats until a pass adds nothing, since a record may come before the one it depends on. If B
  // needs A and C needs B, naming A finds B, then C, and the reversed result removes C first.
  for (bool added = true; added;) {
    added = false;
    for (PkgRecord &r : set->records) {
      if (isGoing(r, ids, count, result))
        continue;
      // Only an installed record can be going: a named id that is not
      // installed takes nothing with it.
      bool needsGoing = false;
      for (const PkgDepend &d : r.manifest.depends) {
        const PkgRecord *dep = pkgDbFind(set, d.id);
        needsGoing = dep != nullptr && isGoing(*dep, ids, count, result);
        if (needsGoing)
          break;
      }
      if (needsGoing) {
        result.push_back(&r);
        added = true;
      }
    }
  }
  return std::vector<PkgRecord *>(result.rbegin(), result.rend());
}

std::vector<PkgRecord *> pkgPlanOrphans(PkgRecordSet *set, const char *const *ids, int count) {
  std::vector<PkgRecord *> result;
  for (bool added = true; added;) {
    added = false;
    for (PkgRecord &r : set->records) {
      // Packages the user asked for and YOZ itself are never orphans.
      if (r.isExplicit || strcasecmp(r.manifest.id, pkgYozId) == 0 ||
          isGoing(r, ids, count, result))
        continue;
      bool byGoing = false, byStaying = false;
      for (PkgRecord &other : set->records) {
        if (&other == &r || !needs(other, r.manifest.id))
          continue;
        if (isGoing(other, ids, count, result))
          byGoing = true;
        else
          byStaying = true;
      }
      // A package nobody needs is left alone: at least one going package must need it, and no
      // staying one. Each orphan found can free its own dependencies, hence the further passes.
      if (byGoing && !byStaying) {
        result.push_back(&r);
        added = true;
      }
    }
  }
  return result;
}
