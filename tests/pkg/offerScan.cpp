// Offers: what a package file says in the light of the keyring, the stepwise
// scan of a folder, and the install policy.
#include "opPackages.h"
#include "pkgPlan.h"
#include "pkgTrust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace optest;
using yoztest::writeText;

namespace {

// Fixture for tests that read packages against a keyring. Two of its three keys are written as key
// files, one under T/SYSTEM/KEYS and one under U/KEYS, and the ring is loaded from those folders.
// The stranger's key is never written, so its signatures name a key the ring does not hold. Tests
// put their packages in p/, apart from both key folders.
class Offers : public InTempDir {
protected:
  void SetUp() override {
    InTempDir::SetUp();
    // The key files have to be in place before the ring is loaded. They are written through path()
    // but loaded by the relative names T and U, so both must lead to the same folders.
    writeKey(path("T/SYSTEM/KEYS/SYS.KEY"), sys.key);
    writeKey(path("U/KEYS/USER.KEY"), user.key);
    EXPECT_TRUE(pkgKeyringLoad(&ring, "T", "U", nullptr, 0));
  }
  void TearDown() override {
    pkgKeyringFree(&ring);
    InTempDir::TearDown();
  }
  // A one-file package whose id, folder and content all come from the name: draft("bb") has the id
  // acme.bb and holds APPS/ACME/BB/BB.APP with the content "code of bb".
  Draft draft(const std::string &name) {
    Draft s;
    s.id = "acme." + name;
    s.name = name;
    std::string upper = name;
    for (char &c : upper)
      c = (char)toupper((unsigned char)c);
    s.files = {{"APPS/ACME/" + upper + "/" + upper + ".APP", "code of " + name}};
    return s;
  }
  // Signs exactly the bytes of the message and returns the signature as text. The formatted buffer
  // belongs to the caller, so it is copied by its reported length and then freed.
  std::string signatureText(const Key &k, const std::string &message) {
    PkgSig sig;
    pkgSign(&k.secret, message.data(), (int32_t)message.size(), &sig);
    int len = 0;
    char *t = pkgSigFormat(&sig, &len);
    std::string s(t, (size_t)len);
    free(t);
    return s;
  }

  Key sys = makeKey(11, "System");
  Key user = makeKey(12, "User");
  Key stranger = makeKey(13, "Stranger");
  PkgKeyring ring;
};

TEST_F(Offers, ReadingTellsHowAPackageIsSigned) {
  buildPackage(path("p/UNSIGNED.YPK"), draft("a"));
  buildPackage(path("p/STRANGER.YPK"), draft("b"), &stranger.secret);
  buildPackage(path("p/SYSTEM.YPK"), draft("c"), &sys.secret);
  buildPackage(path("p/BESIDE.YPK"), draft("d"));
  // The package itself carries no signature; the one in BESIDE.SIG covers the manifest text. This
  // manifest must therefore come from the same draft as the package, or the signature would not
  // fit.
  PkgManifest d = manifestOf(draft("d"));
  writeText(path("p/BESIDE.SIG"), signatureText(user, manifestText(d)));
  pkgManifestFree(&d);
  // The good signature inside must win over the unreadable .SIG file beside the package.
  buildPackage(path("p/JUNKSIG.YPK"), draft("e"), &user.secret);
  writeText(path("p/JUNKSIG.SIG"), "this is not a signature");
  // Signed inside by the user's key, but over another manifest text.
  PkgManifest f = manifestOf(draft("f"));
  writeRawPackage(
      path("p/UNFIT.YPK"), manifestText(f),
      {{"PACKAGE.SIG", signatureText(user, "another text")}, {f.files[0].path, "code of f"}});
  pkgManifestFree(&f);

  // A known key and trust are separate answers: UNFIT.YPK names a key of the ring, yet earns no
  // trust because the signature covers another text. The key named by a signature is checked even
  // then; the signer is checked for trusted packages alone.
  struct Case {
    const char *file;
    int trust;
    bool isSigned, systemKey, knownKey;
    int recordSigned;
    const Key *signatureKey;
  } cases[] = {
      {"UNSIGNED.YPK", PkgTrustNone, false, false, false, PkgSignedNone, nullptr},
      {"STRANGER.YPK", PkgTrustNone, true, false, false, PkgSignedUntrusted, &stranger},
      {"SYSTEM.YPK", PkgTrustSystem, true, true, true, PkgSignedTrusted, &sys},
      {"BESIDE.YPK", PkgTrustUser, true, false, true, PkgSignedTrusted, &user},
      {"JUNKSIG.YPK", PkgTrustUser, true, false, true, PkgSignedTrusted, &user},
      {"UNFIT.YPK", PkgTrustNone, true, false, true, PkgSignedUnfit, &user},
  };
  for (const Case &c : cases) {
    PkgOfferItem o;
    char err[420] = "";
    ASSERT_TRUE(pkgOfferRead(path(std::string("p/") + c.file).c_str(), &ring, &o, err, sizeof err))
        << c.file << ": " << err;
    EXPECT_EQ(o.trust, c.trust) << c.file;
    EXPECT_EQ(o.trusted, c.trust != PkgTrustNone) << c.file;
    EXPECT_EQ(o.isSigned, c.isSigned) << c.file;
    EXPECT_EQ(o.systemKey, c.systemKey) << c.file;
    EXPECT_EQ(o.knownKey, c.knownKey) << c.file;
    EXPECT_EQ(pkgOfferSigned(&o), c.recordSigned) << c.file;
    if (c.signatureKey != nullptr) {
      EXPECT_EQ(memcmp(o.signatureKey, c.signatureKey->key.id, 8), 0) << c.file;
    }
    if (o.trusted) {
      EXPECT_EQ(memcmp(o.signer, c.signatureKey->key.id, 8), 0) << c.file;
    }
    EXPECT_FALSE(o.fromServer);
    pkgOfferFree(&o);
  }
}

TEST_F(Offers, TheNamedFileComesFirstThenTheOtherPackagesBesideIt) {
  buildPackage(path("p/A.YPK"), draft("a"));
  buildPackage(path("p/B.YPK"), draft("b"));
  // Differs from B.YPK by case alone and must count as a package of its own, which needs a file
  // system that tells the two names apart.
  buildPackage(path("p/b.ypk"), draft("bb"));
  writeText(path("p/NOTES.TXT"), "never read");
  writeText(path("p/DAMAGED.YPK"), "PK not really");
  // Neither a package nor a signature: reading them would block.
  ASSERT_EQ(mkfifo(path("p/PIPE.YPK").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(path("p/A.SIG").c_str(), 0644), 0);

  PkgOfferScan scan;
  // The last argument marks the named package as coming from the server, which is checked on the
  // first offer below.
  pkgOfferScanStart(&scan, path("p").c_str(), path("p/A.YPK").c_str(), &ring, true);
  EXPECT_EQ(pkgOfferScanPercent(&scan), 0);
  char err[420] = "";
  int rc, steps = 0;
  // A step returns 0 while there is more to do, so the final call, which returns 1, is not
  // counted. The five are A.YPK, B.YPK, b.ypk, DAMAGED.YPK and PIPE.YPK; the last two cost a step
  // but give no offer.
  while ((rc = pkgOfferScanStep(&scan, err, sizeof err)) == 0)
    steps++;
  ASSERT_EQ(rc, 1) << err;
  EXPECT_EQ(pkgOfferScanPercent(&scan), 100);
  EXPECT_EQ(steps, 5); // the named file, then one step per other package file
  ASSERT_EQ(scan.offers.size(), 3u);
  EXPECT_STREQ(scan.offers[0].manifest.id, "acme.a");
  EXPECT_TRUE(scan.offers[0].fromServer);
  pkgOfferScanFree(&scan);
  std::string log = this->log();
  EXPECT_NE(log.find("Packages: " + path("p/DAMAGED.YPK") + " skipped: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Packages: " + path("p/PIPE.YPK") + " skipped: Cannot read " +
                     path("p/PIPE.YPK") + " (it is not a plain file).\n"),
            std::string::npos)
      << log;
  // One line for each of the two skipped packages. The text file and the pipe named A.SIG are
  // passed over without a word.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;

  PkgOffers *offers = pkgOffersFor(path("p/A.YPK").c_str(), &ring, err, sizeof err);
  ASSERT_NE(offers, nullptr) << err;
  EXPECT_EQ(offers->size(), 3u);
  EXPECT_STREQ((*offers)[0].manifest.id, "acme.a");
  pkgOffersFree(offers);
  offers = pkgOffersInFolder(path("p").c_str(), &ring);
  ASSERT_NE(offers, nullptr);
  EXPECT_EQ(offers->size(), 3u);
  pkgOffersFree(offers);
  // A folder without packages gives null, not an empty list.
  EXPECT_EQ(pkgOffersInFolder(path("T").c_str(), &ring), nullptr);

  // Damage is fatal when the damaged file is the one asked for; as a neighbour of A.YPK it was
  // merely skipped.
  EXPECT_EQ(pkgOffersFor(path("p/DAMAGED.YPK").c_str(), &ring, err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("DAMAGED.YPK"), std::string::npos) << err;
  // The message quotes the path in full: 9 + 300 + 13 characters make 322, which still fit the 420
  // bytes of err.
  std::string tooLong(300, 'x');
  EXPECT_EQ(pkgOffersFor(tooLong.c_str(), &ring, err, sizeof err), nullptr);
  EXPECT_EQ(std::string(err), "The path " + tooLong + " is too long.");
}

// The policy is judged on the fields of an offer alone, so no package or keyring is needed.
// Packages from the server need a fitting signature by the system key; from elsewhere an unsigned
// package passes, unless its id claims to be part of YOZ.
TEST(OfferPolicy, ThePackageServerDeliversOnlyWhatYozsKeySigned) {
  struct Case {
    const char *id;
    bool fromServer, isSigned, systemKey;
    int trust;
    const char *refusal; // null: allowed
  } cases[] = {
      {"acme.a", true, true, true, PkgTrustSystem, nullptr},
      {"acme.a", true, true, true, PkgTrustNone,
       "A is from the package server, but its signature by YOZ's key does not fit it: it was "
       "changed or damaged on the way."},
      {"acme.a", true, true, false, PkgTrustUser,
       "A is from the package server, but it is signed by another key, not by YOZ's. YOZ "
       "installs a package from the package server only when YOZ's key signed it."},
      {"acme.a", true, false, false, PkgTrustNone,
       "A is from the package server, but it is not signed. YOZ installs a package from the "
       "package server only when YOZ's key signed it."},
      {"tessik.extra", false, true, false, PkgTrustUser,
       "A says it is part of YOZ, but it is not signed by YOZ's key."},
      {"tessik.extra", false, true, true, PkgTrustSystem, nullptr},
      {"acme.a", false, false, false, PkgTrustNone, nullptr},
      {"acme.a", false, true, false, PkgTrustUser, nullptr},
  };
  for (const Case &c : cases) {
    PkgOfferItem o;
    snprintf(o.manifest.id, sizeof o.manifest.id, "%s", c.id);
    snprintf(o.manifest.name, sizeof o.manifest.name, "A");
    o.fromServer = c.fromServer;
    o.isSigned = c.isSigned;
    o.systemKey = c.systemKey;
    o.trust = c.trust;
    // Kept in step with trust by hand, the same relation the reading test expects of pkgOfferRead.
    o.trusted = c.trust != PkgTrustNone;
    char err[420] = "";
    bool allowed = pkgOfferAllowed(&o, err, sizeof err);
    EXPECT_EQ(allowed, c.refusal == nullptr) << c.id << " " << (c.refusal ? c.refusal : "allowed");
    if (c.refusal != nullptr) {
      EXPECT_STREQ(err, c.refusal);
    }
  }
}

} // namespace
