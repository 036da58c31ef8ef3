// The keyring of a tree and the trust verdict of a package.
#include "opPackages.h"
#include "pkgTrust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace optest;
using yoztest::fileExists;
using yoztest::writeText;

namespace {

// Each test lays out key files below root, user and incoming, then passes those folder names in
// relative form, which is also how they appear in the expected messages. The three keys come from
// different numbers and so have different ids.
class Keyring : public InTempDir {
protected:
  // The ring is released here, before the base class cleans up, so a test that stops at a failed
  // ASSERT does not leak it.
  void TearDown() override {
    pkgKeyringFree(&ring);
    InTempDir::TearDown();
  }
  PkgKeyring ring;
  Key sys = makeKey(1, "System key");
  Key user = makeKey(2, "User key");
  Key stranger = makeKey(3, "Stranger");
};

// Package information signed inside by `inside` (may be null) over text.
PkgYpkInfo infoSignedBy(const Key *inside, const std::string &text = "[package]\r\n") {
  PkgYpkInfo info;
  // A heap copy, because pkgYpkInfoFree releases the text later and one test changes its first
  // byte.
  info.text = strdup(text.c_str());
  info.length = (uint32_t)text.size();
  // With a null key the information stays unsigned and its signature is not filled in.
  if (inside != nullptr) {
    pkgSign(&inside->secret, text.data(), (int32_t)text.size(), &info.signature);
    info.isSigned = true;
  }
  return info;
}

std::string hexId(const PkgKey &k) {
  char t[17];
  pkgKeyIdText(k.id, t);
  return t;
}

TEST_F(Keyring, LoadsSystemKeysFirstFindsLowerCaseFoldersAndSkipsBadFiles) {
  // Written in lower case on purpose; the other tests use SYSTEM/KEYS, and both spellings must be
  // found.
  writeKey(path("root/system/keys/SYS.KEY"), sys.key);
  writeKey(path("user/KEYS/USER.KEY"), user.key);
  writeText(path("user/KEYS/NOTES.TXT"), "not a key at all");
  writeText(path("user/KEYS/BAD.KEY"), "[key]\r\nname = broken\r\n");
  ASSERT_EQ(mkfifo(path("user/KEYS/PIPE.KEY").c_str(), 0644), 0); // would block a reader
  // Two unusable files do not fail the load. They are left out and logged, and the good keys still
  // count.
  EXPECT_TRUE(pkgKeyringLoad(&ring, "root", "user", nullptr, 0));
  ASSERT_EQ(ring.keys.size(), 2u);
  // System keys stand at the front of the list, so this count is also the index of the first user
  // key.
  EXPECT_EQ(ring.systemCount, 1);
  EXPECT_STREQ(ring.keys[0].name, "System key");
  EXPECT_STREQ(ring.keys[1].name, "User key");
  EXPECT_TRUE(pkgKeyringIsSystem(&ring, sys.key.id));
  EXPECT_FALSE(pkgKeyringIsSystem(&ring, user.key.id));
  // The result is the ring's own entry and no copy, so it is of no use once the ring is freed.
  EXPECT_EQ(pkgKeyringFind(&ring, user.key.id), &ring.keys[1]);
  EXPECT_EQ(pkgKeyringFind(&ring, stranger.key.id), nullptr);
  // The prefix this-> is needed because the new variable already hides the method of the same name
  // inside its own initializer.
  std::string log = this->log();
  EXPECT_NE(log.find("Packages: user/KEYS/BAD.KEY is not a key: "), std::string::npos) << log;
  EXPECT_NE(
      log.find("Packages: user/KEYS/PIPE.KEY is not a key: Cannot read user/KEYS/PIPE.KEY.\n"),
      std::string::npos)
      << log;
  // A file without the KEY extension is passed over in silence, which leaves two log lines, for
  // BAD.KEY and PIPE.KEY.
  EXPECT_EQ(log.find("NOTES"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

  // Without a system folder every key is the user's.
  pkgKeyringFree(&ring);
  // A missing system folder is no error either, and the ring can be loaded again after it was
  // freed.
  EXPECT_TRUE(pkgKeyringLoad(&ring, "nowhere", "user", nullptr, 0));
  EXPECT_EQ(ring.systemCount, 0);
  EXPECT_EQ(ring.keys.size(), 1u);
}

TEST_F(Keyring, VerdictFollowsTheFirstTrustedSigner) {
  writeKey(path("root/SYSTEM/KEYS/SYS.KEY"), sys.key);
  writeKey(path("user/KEYS/SYS.KEY"), sys.key); // also the user's: the system copy comes first
  writeKey(path("user/KEYS/USER.KEY"), user.key);
  EXPECT_TRUE(pkgKeyringLoad(&ring, "root", "user", nullptr, 0));

  struct Case {
    const char *what;
    const Key *inside;
    // A signature kept outside the package. It can earn trust that the one inside does not, as the
    // last case shows.
    const Key *beside;
    int verdict;
    const Key *signer;
  } cases[] = {
      {"system key", &sys, nullptr, PkgTrustSystem, &sys},
      {"user key", &user, nullptr, PkgTrustUser, &user},
      {"unsigned", nullptr, nullptr, PkgTrustNone, nullptr},
      {"untrusted key", &stranger, nullptr, PkgTrustNone, nullptr},
      {"untrusted inside, trusted beside", &stranger, &user, PkgTrustUser, &user},
  };
  for (const Case &c : cases) {
    PkgYpkInfo info = infoSignedBy(c.inside);
    PkgSig beside;
    if (c.beside != nullptr)
      pkgSign(&c.beside->secret, info.text, (int32_t)info.length, &beside);
    // Starts as a valid pointer so that a null afterwards proves the call cleared it.
    const PkgKey *signer = &ring.keys[0];
    EXPECT_EQ(pkgTrustOf(&ring, &info, c.beside ? &beside : nullptr, &signer), c.verdict) << c.what;
    if (c.signer == nullptr) {
      EXPECT_EQ(signer, nullptr) << c.what;
    } else {
      // Ids are compared instead of addresses, since the system key is in two folders here.
      EXPECT_TRUE(signer != nullptr && memcmp(signer->id, c.signer->key.id, 8) == 0) << c.what;
    }
    pkgYpkInfoFree(&info);
  }

  // A signature by a trusted key over other bytes does not count.
  PkgYpkInfo info = infoSignedBy(&sys);
  // The text changes after signing, from [ to #, so the id in the signature still names a trusted
  // key but the bytes no longer match.
  info.text[0] = '#';
  const PkgKey *signer = &ring.keys[0];
  EXPECT_EQ(pkgTrustOf(&ring, &info, nullptr, &signer), PkgTrustNone);
  EXPECT_EQ(signer, nullptr);
  pkgYpkInfoFree(&info);
}

TEST_F(Keyring, AddCopiesIntoTheUsersFolderAndRemoveRefusesSystemKeys) {
  writeKey(path("root/SYSTEM/KEYS/SYS.KEY"), sys.key);
  writeKey(path("incoming/FRIEND.KEY"), user.key);
  EXPECT_TRUE(pkgKeyringLoad(&ring, "root", "user", nullptr, 0));
  char err[420] = "";
  ASSERT_TRUE(pkgKeyringAdd(&ring, "user", "incoming/FRIEND.KEY", err, sizeof err)) << err;
  EXPECT_TRUE(fileExists(path("user/KEYS/FRIEND.KEY")));
  // Adding copies the file under its own name and also updates the loaded ring, so no reload is
  // needed.
  ASSERT_EQ(ring.keys.size(), 2u);
  // The same key again, under another name: added without complaint.
  writeKey(path("incoming/SAME.KEY"), user.key);
  ASSERT_TRUE(pkgKeyringAdd(&ring, "user", "incoming/SAME.KEY", err, sizeof err)) << err;
  // Duplicates are kept: one system key plus the same user key twice makes three.
  ASSERT_EQ(ring.keys.size(), 3u);
  EXPECT_FALSE(pkgKeyringIsSystem(&ring, user.key.id));

  // The id goes in as upper-case digits to show that removal matches either case. The refusal
  // names the key, so the match was made before the rule was applied.
  std::string sysHex = hexId(sys.key);
  for (char &c : sysHex)
    c = (char)toupper((unsigned char)c);
  EXPECT_FALSE(pkgKeyringRemove(&ring, "user", sysHex.c_str(), err, sizeof err));
  EXPECT_STREQ(err, "The key System key is YOZ's own, and stays trusted.");
  EXPECT_EQ(ring.keys.size(), 3u);
  EXPECT_TRUE(fileExists(path("root/SYSTEM/KEYS/SYS.KEY")));

  EXPECT_FALSE(pkgKeyringRemove(&ring, "user", "0011223344556677", err, sizeof err));
  EXPECT_STREQ(err, "No key with the id 0011223344556677 is trusted.");

  // Every file of the user's folder with that key goes.
  writeKey(path("user/KEYS/COPY.KEY"), user.key);
  // COPY.KEY was put into the folder after the ring was loaded. It can only vanish if removal
  // looks through the files on disk and not just the entries in memory.
  ASSERT_TRUE(pkgKeyringRemove(&ring, "user", hexId(user.key).c_str(), err, sizeof err)) << err;
  EXPECT_FALSE(fileExists(path("user/KEYS/FRIEND.KEY")));
  EXPECT_FALSE(fileExists(path("user/KEYS/COPY.KEY")));
  EXPECT_FALSE(fileExists(path("user/KEYS/SAME.KEY")));
  ASSERT_EQ(ring.keys.size(), 1u);
  EXPECT_EQ(pkgKeyringFind(&ring, user.key.id), nullptr);

  EXPECT_FALSE(pkgKeyringAdd(&ring, "user", "incoming/MISSING.KEY", err, sizeof err));
  EXPECT_STREQ(err, "Cannot read incoming/MISSING.KEY: No such file or directory.");
}

TEST(Trust, MakersIdsAreThoseOfTheVendorTessik) {
  // The id must begin with the vendor's name in this exact case, followed at once by a dot. That
  // is why tessikx.desk and the bare tessik fail, and why the name in second place does not count.
  EXPECT_TRUE(pkgTrustIsYozId("tessik.desk"));
  EXPECT_TRUE(pkgTrustIsYozId("tessik.yoz"));
  EXPECT_FALSE(pkgTrustIsYozId("tessikx.desk"));
  EXPECT_FALSE(pkgTrustIsYozId("Tessik.desk"));
  EXPECT_FALSE(pkgTrustIsYozId("tessik"));
  EXPECT_FALSE(pkgTrustIsYozId("acme.tessik"));
}

} // namespace
