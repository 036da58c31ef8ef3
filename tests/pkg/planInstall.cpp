// The install plan: dependencies, policy checks, conflicts, stale packages,
// peak space; and the removal planners.
#include "opPackages.h"
#include "pkgPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace optest;

namespace {

// Signer ids as records and offers hold them, eight bytes each. The tests only need the two to
// differ, so they belong to no real key.
const uint8_t kKeyX[8] = {1, 1, 1, 1, 1, 1, 1, 1};
const uint8_t kKeyY[8] = {2, 2, 2, 2, 2, 2, 2, 2};

// A manifest with one file per (path, size) pair; the digests do not matter.
PkgManifest manifest(const std::string &id, const std::string &version,
                     std::vector<std::pair<std::string, uint32_t>> files = {},
                     std::vector<std::pair<std::string, std::string>> depends = {}, int abi = 10) {
  Draft s;
  s.id = id;
  s.name = id;
  s.version = version;
  s.abi = abi;
  // Only the exact id "tessik.yoz" gives the system kind; "tessik.extra" is still an app.
  s.kind = id == "tessik.yoz" ? PkgKindSystem : PkgKindApp;
  s.depends = depends;
  PkgManifest m = templateOf(s);
  uint8_t digest[32] = {};
  // A path made from the id keeps packages whose files don't matter from clashing: acme.a gets
  // APPS/acme.a.APP of 1 byte. A system package may stay without files.
  if (files.empty() && s.kind != PkgKindSystem)
    files = {{"APPS/" + id + ".APP", 1}};
  for (const auto &f : files)
    pkgManifestAddFile(&m, f.first.c_str(), f.second, digest);
  return m;
}

// Fixture holding the three things a plan involves: the installed set, the offers and the
// resulting plan. A test fills the first two with installed() and offer(), then calls run() and
// reads plan or steps(). It may change a manifest and run again, since the same plan object is
// reused and is expected to hold just the latest result.
class Plan : public ::testing::Test {
protected:
  // The plan is freed before the set because plan.stale refers to records by pointer.
  void TearDown() override {
    pkgPlanFree(&plan);
    for (PkgOfferItem &o : offers)
      pkgOfferFree(&o);
    pkgDbFree(&set);
  }
  void installed(PkgManifest m, int signedAs = PkgSignedNone, const uint8_t *signer = nullptr,
                 bool isExplicit = true) {
    PkgRecord r;
    r.manifest = std::move(m);
    r.isExplicit = isExplicit;
    r.signedAs = signedAs;
    if (signer != nullptr)
      memcpy(r.signer, signer, 8);
    set.records.push_back(std::move(r));
    // The set is kept in id order, so an index into set.records follows the ids, not the order of
    // the installed() calls. Tests that edit records[n] depend on this.
    std::sort(set.records.begin(), set.records.end(), [](const PkgRecord &a, const PkgRecord &b) {
      return strcmp(a.manifest.id, b.manifest.id) < 0;
    });
  }
  // Returns the offer's index, which stays valid when a later push_back moves the vector's
  // storage; a pointer would not. The signer is read only when trust is not PkgTrustNone, so it
  // may be null only in that case.
  int offer(PkgManifest m, int trust = PkgTrustUser, const uint8_t *signer = kKeyX) {
    PkgOfferItem o;
    o.manifest = std::move(m);
    o.trust = trust;
    o.trusted = trust != PkgTrustNone;
    o.isSigned = o.trusted;
    if (o.trusted)
      memcpy(o.signer, signer, 8);
    offers.push_back(std::move(o));
    return (int)offers.size() - 1;
  }
  // Every offer made so far is passed as a candidate, but only the indexes in wanted are asked
  // for; the others can come in as dependencies.
  bool run(std::vector<int> wanted) {
    return pkgPlanInstall(&set, offers.data(), (int)offers.size(), wanted.data(),
                          (int)wanted.size(), &plan);
  }
  // "action id version explicit" for every step.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const PkgPlanStep &s : plan.steps) {
      const PkgManifest &m = offers[(size_t)s.offer].manifest;
      // Three 16-bit parts need at most 18 bytes, as in 65535.65535.65535 with its terminator.
      char v[24];
      pkgVersionFormat(pkgVersionPack(m.version), v, sizeof v);
      out.push_back(std::string(pkgPlanActionName(s.action)) + " " + m.id + " " + v +
                    (s.isExplicit ? " explicit" : ""));
    }
    return out;
  }

  PkgRecordSet set;
  std::vector<PkgOfferItem> offers;
  PkgInstallPlan plan;
};

using Steps = std::vector<std::string>;

TEST_F(Plan, DependenciesComeFirstFromTheNewestOfferThatIsNeeded) {
  installed(manifest("acme.b", "1.1.0"), PkgSignedNone, nullptr, false);
  // The installed acme.b 1.1.0 is too old for 1.2, and both offers below would do; 1.4.0 must win
  // over 1.3.0. Its step is not explicit, because the installed record isn't and nobody asked for
  // it.
  int a = offer(manifest("acme.a", "1.0.0", {}, {{"acme.b", "1.2"}}));
  offer(manifest("acme.b", "1.3.0"));
  offer(manifest("acme.b", "1.4.0"));
  ASSERT_TRUE(run({a})) << plan.message;
  EXPECT_EQ(steps(), (Steps{"upgrade acme.b 1.4.0", "install acme.a 1.0.0 explicit"}));

  // An installed version that is new enough is kept.
  set.records[0].manifest.version[1] = 2;
  // The record now says 1.2.0, which meets the minimum exactly, so neither newer offer is used.
  ASSERT_TRUE(run({a})) << plan.message;
  EXPECT_EQ(steps(), (Steps{"install acme.a 1.0.0 explicit"}));
}

TEST_F(Plan, RefusesWhatCannotBeOrdered) {
  int a = offer(manifest("acme.a", "1.0.0", {}, {{"acme.b", "1.0"}}));
  int b = offer(manifest("acme.b", "1.0.0", {}, {{"acme.a", "1.0"}}));
  // Only acme.a is wanted. It pulls in acme.b, which leads back to acme.a, and the message names
  // first the package where the loop closes.
  EXPECT_FALSE(run({a}));
  EXPECT_STREQ(plan.message, "acme.b and acme.a need each other.");
  EXPECT_TRUE(plan.steps.empty());

  // Without this dependency the loop is gone, leaving the clash of versions as the reason for the
  // next refusal.
  offers[(size_t)b].manifest.depends.clear();
  int b2 = offer(manifest("acme.b", "2.0.0"));
  EXPECT_FALSE(run({b, b2}));
  EXPECT_STREQ(plan.message, "Two versions of acme.b are asked for.");

  int c = offer(manifest("acme.c", "1.0.0", {}, {{"acme.b", "1.5"}}));
  // acme.b 2.0.0 is on offer and would satisfy acme.c, but asking for 1.0.0 by name settles the
  // version; the planner refuses instead of replacing the choice.
  EXPECT_FALSE(run({b, c}));
  EXPECT_STREQ(plan.message,
               "acme.c needs acme.b 1.5.0 or later, but an older one is being installed.");
  int d = offer(manifest("acme.d", "1.0.0", {}, {{"acme.zz", "3"}}));
  EXPECT_FALSE(run({d}));
  EXPECT_STREQ(plan.message, "acme.d needs acme.zz 3.0.0 or later, which is not here.");
}

TEST_F(Plan, WantingAnOfferAlreadyPulledInMakesItExplicit) {
  int a = offer(manifest("acme.a", "1.0.0", {}, {{"acme.b", "1.0"}}));
  int b = offer(manifest("acme.b", "1.0.0"));
  // The order matters: acme.a brings in acme.b as a mere dependency first, and the later request
  // must mark that step explicit without adding a second one.
  ASSERT_TRUE(run({a, b})) << plan.message;
  EXPECT_EQ(steps(), (Steps{"install acme.b 1.0.0 explicit", "install acme.a 1.0.0 explicit"}));
}

TEST_F(Plan, OfferChecksApplyTheInstallPolicy) {
  installed(manifest("acme.old", "2.0.0"));
  installed(manifest("acme.pub", "1.0.0"), PkgSignedTrusted, kKeyX);
  struct Case {
    PkgManifest m;
    int trust;
    const uint8_t *signer;
    const char *message; // null: planned
  };
  // acme.pub is recorded as signed by X, so an update needs X again, or system trust, which passes
  // even with Y. acme.old has no signer on record, so an unsigned package of the same version may
  // replace it.
  Case cases[] = {
      {manifest("tessik.extra", "1.0.0"), PkgTrustUser, kKeyX,
       "tessik.extra says it is part of YOZ, but it is not signed by YOZ's key."},
      {manifest("acme.abi", "1.0.0", {}, {}, 11), PkgTrustUser, kKeyX,
       "acme.abi was made for a different version of YOZ."},
      {manifest("acme.old", "1.5.0"), PkgTrustUser, kKeyX,
       "A newer version of acme.old (2.0.0) is installed."},
      {manifest("acme.pub", "1.1.0"), PkgTrustUser, kKeyY,
       "acme.pub is not signed by the publisher of the installed version."},
      {manifest("acme.pub", "1.1.0"), PkgTrustNone, nullptr,
       "acme.pub is not signed by the publisher of the installed version."},
      {manifest("acme.pub", "1.1.0"), PkgTrustUser, kKeyX, nullptr},
      {manifest("acme.pub", "1.0.0"), PkgTrustSystem, kKeyY, nullptr},
      {manifest("acme.old", "2.0.0"), PkgTrustNone, nullptr, nullptr},
  };
  for (Case &c : cases) {
    // The id is copied first because the manifest is moved into the offer on the next line.
    std::string id = c.m.id;
    int i = offer(std::move(c.m), c.trust, c.signer ? c.signer : kKeyX);
    bool ok = run({i});
    if (c.message == nullptr) {
      EXPECT_TRUE(ok) << id << ": " << plan.message;
    } else {
      EXPECT_FALSE(ok) << id;
      EXPECT_STREQ(plan.message, c.message) << id;
    }
  }
  // The last offer is the final case, acme.old 2.0.0 over the same version, hence a reinstall.
  ASSERT_TRUE(run({(int)offers.size() - 1}));
  EXPECT_EQ(steps(), (Steps{"reinstall acme.old 2.0.0 explicit"}));

  int needy = offer(manifest("acme.needy", "1.0.0"));
  pkgVersionParse("1.2", offers[(size_t)needy].manifest.yoz);
  EXPECT_FALSE(run({needy}));
  EXPECT_STREQ(plan.message, "acme.needy needs YOZ 1.2.0 or later (this is YOZ 1.0.0).");
}

TEST_F(Plan, FilesMayMoveBetweenPackagesOnlyInTheSamePlan) {
  installed(manifest("acme.old", "1.0.0", {{"SYSTEM/SHARED.DLL", 5}, {"SYSTEM/OLD.DAT", 5}}));
  int newer = offer(manifest("acme.new", "1.0.0", {{"SYSTEM/SHARED.DLL", 5}}));
  EXPECT_FALSE(run({newer}));
  EXPECT_STREQ(plan.message, "acme.new has the file SYSTEM/SHARED.DLL, which belongs to acme.old.");

  // The old owner's new version gives the file up in the same plan.
  int oldUp = offer(manifest("acme.old", "2.0.0", {{"SYSTEM/OLD.DAT", 5}}));
  ASSERT_TRUE(run({oldUp, newer})) << plan.message;
  // ... but not when it keeps it.
  offers[(size_t)oldUp].manifest.files.push_back(PkgFile{"system/shared.dll", 5, {}});
  // Paths are compared without regard to case, so the lower-case entry still counts as the same
  // file.
  EXPECT_FALSE(run({oldUp, newer}));
  EXPECT_STREQ(plan.message, "acme.old and acme.new both have the file system/shared.dll.");
  // The order of the wanted offers decides the message: with acme.new first, its file is reported
  // against the installed owner instead of the planned one.
  EXPECT_FALSE(run({newer, oldUp}));
  EXPECT_STREQ(plan.message, "acme.new has the file SYSTEM/SHARED.DLL, which belongs to acme.old.");

  int a = offer(manifest("acme.a", "1.0.0", {{"SYSTEM/BOTH.DAT", 1}}));
  int b = offer(manifest("acme.b", "1.0.0", {{"system/both.dat", 1}}));
  EXPECT_FALSE(run({a, b}));
  EXPECT_STREQ(plan.message, "acme.a and acme.b both have the file SYSTEM/BOTH.DAT.");
}

TEST_F(Plan, PeakSpaceCountsOldAndNewSideBySide) {
  const int64_t MB = 1000000;
  installed(manifest("acme.big", "1.0.0", {{"APPS/BIG.DAT", uint32_t(3 * MB)}}));
  int big = offer(manifest("acme.big", "2.0.0", {{"APPS/BIG.DAT", uint32_t(4 * MB)}}));
  int small = offer(manifest("acme.small", "1.0.0", {{"APPS/SMALL.DAT", uint32_t(MB)}}));
  ASSERT_TRUE(run({big, small})) << plan.message;
  // The total is all new content, 4 + 1 MB. The peak is lower because old files go after each
  // package: acme.big needs 4 MB beside its old 3, then keeps a net 1, and acme.small brings that
  // to only 2.
  EXPECT_EQ(plan.total, 5 * MB);
  EXPECT_EQ(plan.peak, 4 * MB);
  EXPECT_TRUE(plan.stale.empty());
}

TEST_F(Plan, ANewSystemAbiLeavesOtherProgramsStale) {
  installed(manifest("tessik.yoz", "1.0.0", {}, {}, 10));
  installed(manifest("acme.app", "1.0.0", {}, {}, 10));
  installed(manifest("acme.font", "1.0.0", {}, {}, 0));
  installed(manifest("acme.kept", "1.0.0", {}, {}, 10));
  int sys = offer(manifest("tessik.yoz", "2.0.0", {}, {}, 11), PkgTrustSystem);
  int kept = offer(manifest("acme.kept", "2.0.0", {}, {}, 11));
  // ABI 11 is accepted for acme.kept because the system package in this plan brings it. Of the
  // rest, acme.app stays at 10 and becomes stale, while acme.font with ABI 0 is tied to no
  // version.
  ASSERT_TRUE(run({sys, kept})) << plan.message;
  ASSERT_EQ(plan.stale.size(), 1u);
  EXPECT_STREQ(plan.stale[0]->manifest.id, "acme.app");
  // The new system version is what later packages are checked against.
  pkgVersionParse("2.0", offers[(size_t)kept].manifest.yoz);
  ASSERT_TRUE(run({sys, kept})) << plan.message;
}

TEST_F(Plan, DependentsAndOrphans) {
  installed(manifest("acme.lib", "1.0.0"), PkgSignedNone, nullptr, false);
  installed(manifest("acme.a", "1.0.0", {}, {{"acme.lib", "1"}}));
  installed(manifest("acme.b", "1.0.0", {}, {{"acme.a", "1"}}));
  installed(manifest("acme.c", "1.0.0"));
  installed(manifest("acme.dep", "1.0.0"), PkgSignedNone, nullptr, false);
  installed(manifest("acme.z", "1.0.0", {}, {{"acme.dep", "1"}}));
  // Neither explicit nor needed by any record, yet the system package must not appear among the
  // orphans below.
  installed(manifest("tessik.yoz", "1.0.0"), PkgSignedNone, nullptr, false);
  auto ids = [](const std::vector<PkgRecord *> &v) {
    std::vector<std::string> out;
    for (const PkgRecord *r : v)
      out.push_back(r->manifest.id);
    return out;
  };
  const char *lib = "acme.lib";
  // Dependents are followed through the chain, acme.lib to acme.a to acme.b, and listed with the
  // outermost first, so each comes before what it needs. The id asked about is not in the list.
  EXPECT_EQ(ids(pkgPlanDependents(&set, &lib, 1)), (Steps{"acme.b", "acme.a"}));
  const char *c = "acme.c";
  EXPECT_TRUE(pkgPlanDependents(&set, &c, 1).empty());
  // An id that is not installed is no going record, even when a record names it.
  set.records[3].manifest.depends.push_back(PkgDepend{"acme.gone", {1, 0, 0}});
  const char *gone = "acme.gone";
  EXPECT_TRUE(pkgPlanDependents(&set, &gone, 1).empty());

  const char *a = "acme.a";
  EXPECT_EQ(ids(pkgPlanOrphans(&set, &a, 1)), (Steps{"acme.lib"}));
  // Needed by a package that stays: not an orphan.
  set.records[2].manifest.depends.push_back(PkgDepend{"acme.lib", {1, 0, 0}});
  // In id order records[2] is acme.c, which stays when acme.a goes and now holds on to acme.lib.
  EXPECT_TRUE(pkgPlanOrphans(&set, &a, 1).empty());
  const char *z[] = {"acme.z"};
  EXPECT_EQ(ids(pkgPlanOrphans(&set, z, 1)), (Steps{"acme.dep"}));
}

} // namespace
