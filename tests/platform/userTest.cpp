// The user folder of an installation and the asset-kind folders.
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using yoztest::fileExists;
using yoztest::readText;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class EnvGuard {
public:
  EnvGuard(const char *name, std::optional<std::string> value) : mName(name) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char *old = std::getenv(name))
      mOld = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Guards on one variable may be nested: they end in reverse order, so each puts back what it
  // found.
  ~EnvGuard() {
    if (mOld)
      setenv(mName, mOld->c_str(), 1);
    else
      unsetenv(mName);
  }

private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char *mName;
  // No value means the variable was unset, which is not the same as set to an empty string.
  std::optional<std::string> mOld;
};

std::string userDirOf(const char *root) {
  char out[kPlatformPathSize];
  EXPECT_TRUE(platformUserDirOf(out, sizeof out, root)) << (root ? root : "(null)");
  return out;
}

// A YOZ tree in a fresh folder that is also the working folder, with no
// YOZUSER, and TEMP pointing into the tree.
class TreeTest : public ::testing::Test {
protected:
  // The relative paths in the tests resolve inside mTmp once it is the working folder. The
  // read-only flag belongs to no object and outlives a test, so it is cleared for each one.
  void SetUp() override {
    ASSERT_NE(getcwd(mSaved, sizeof mSaved), nullptr);
    ASSERT_EQ(chdir(mTmp.path().c_str()), 0);
    platformSetReadOnly(false);
  }
  // Runs before the members are destroyed, so the process has left the folder by the time mTmp
  // goes.
  void TearDown() override { EXPECT_EQ(chdir(mSaved), 0); }
  TempDir mTmp;
  EnvGuard mUser{"YOZUSER", std::nullopt};
  // Must be declared after mTmp, because members are initialized in that order and this value is
  // built from its path.
  EnvGuard mTemp{"TEMP", mTmp / "T"};
  EnvGuard mTmpVar{"TMP", std::nullopt};

private:
  char mSaved[4096];
};

// Copies a null-terminated list and frees it, so the caller must not use the pointer again. A null
// list gives an empty vector.
std::vector<std::string> names(char **list) {
  std::vector<std::string> v;
  for (char **p = list; p && *p; ++p)
    v.push_back(*p);
  yozReadDirFree(list);
  return v;
}

} // namespace

TEST(UserDirOf, RootAndSetting) {
  struct Case {
    const char *root;
    std::optional<std::string> env;
    const char *expected;
  };
  // A relative setting goes below the root, an absolute one replaces it, and an empty one counts
  // as unset. Under X:/YOZ, "/U" takes over only the drive and gives X:/U; "X:U" names the root's
  // own drive, in either case, and goes below the root; "Y:U" names another drive and stays as it
  // is.
  const Case cases[] = {
      {".", std::nullopt, "./USER"},
      {".", "PROFILES/ANNA", "./PROFILES/ANNA"},
      {".", "PROFILES\\ANNA", "./PROFILES/ANNA"},
      {".", "/home/anna/yoz", "/home/anna/yoz"},
      {".", "", "./USER"},
      {"R/", std::nullopt, "R/USER"},
      {nullptr, std::nullopt, "USER"},
      {"", "A\\B", "A/B"},
      {"X:/YOZ", "/U", "X:/U"},
      {"X:/YOZ", "X:U", "X:/YOZ/U"},
      {"x:/YOZ", "X:U", "x:/YOZ/U"},
      {"X:/YOZ", "Y:U", "Y:U"},
      {"X:/YOZ", "//SRV/U", "//SRV/U"},
      {"X:/YOZ", "X:/U", "X:/U"},
      {"/opt/yoz", "/U", "/U"},
      {".", std::string(260, 'u'), "./USER"}, // too long: as if unset
  };
  for (const Case &c : cases) {
    EnvGuard env("YOZUSER", c.env);
    EXPECT_EQ(userDirOf(c.root), c.expected)
        << (c.root ? c.root : "(null)") << " with " << c.env.value_or("(unset)");
  }
  EnvGuard env("YOZUSER", std::nullopt);
  char out[kPlatformPathSize];
  // "ROOT/USER" has 9 characters, so 10 bytes are just enough and 7 are refused.
  EXPECT_FALSE(platformUserDirOf(out, 7, "ROOT"));
  EXPECT_TRUE(platformUserDirOf(out, 10, "ROOT"));
}

TEST(UserDirOf, EnvDirValue) {
  {
    EnvGuard env("YOZUSER", "A\\B\\C");
    EXPECT_STREQ(platformUserEnvDir(), "A/B/C");
  }
  {
    // 259 characters are still taken whole; the 260 in the table above already count as unset.
    EnvGuard env("YOZUSER", std::string(259, 'x'));
    EXPECT_EQ(std::string(platformUserEnvDir()), std::string(259, 'x'));
  }
  EnvGuard env("YOZUSER", std::nullopt);
  // Unset reads as an empty string here, whereas platformTempDir returns null when it has nothing.
  EXPECT_STREQ(platformUserEnvDir(), "");
}

TEST(TempDirSetting, TempThenTmp) {
  EnvGuard temp("TEMP", std::nullopt);
  {
    EnvGuard tmp("TMP", "C:\\TMP");
    EXPECT_STREQ(platformTempDir(), "C:/TMP");
    // TEMP wins over TMP as soon as it is set.
    EnvGuard temp2("TEMP", "/t");
    EXPECT_STREQ(platformTempDir(), "/t");
  }
  // The inner guards have ended, so TEMP is unset again and only an empty TMP is left, which
  // counts as none.
  EnvGuard tmp("TMP", "");
  EXPECT_EQ(platformTempDir(), nullptr);
}

TEST_F(TreeTest, InitCreatesUserFolderAndSeedsSettings) {
  // No USER folder is written here: the init has to make it and copy these defaults into it.
  writeText("SYSTEM/YOZ.INI", "[desktop]\r\n");
  platformUserInit();
  EXPECT_FALSE(platformIsReadOnly());
  EXPECT_FALSE(platformUserInTemp());
  EXPECT_STREQ(platformUserDir(), "USER");
  EXPECT_STREQ(platformYozIniPath(), "USER/YOZ.INI");
  EXPECT_EQ(readText("USER/YOZ.INI"), "[desktop]\r\n");

  // An existing user settings file is kept.
  writeText("USER/YOZ.INI", "mine");
  platformUserInit();
  EXPECT_EQ(readText("USER/YOZ.INI"), "mine");

  char out[kPlatformPathSize];
  ASSERT_TRUE(platformUserPath(out, sizeof out, "KEYS\\A.KEY"));
  EXPECT_STREQ(out, "USER/KEYS/A.KEY");
}

TEST_F(TreeTest, InitFallsBackToTemporaryFolder) {
  writeText("SYSTEM/YOZ.INI", "defaults");
  writeText("BLOCK", "a file where the user folder's parent should be");
  // A plain file in the parent's place stops the folder from being made even when the test runs as
  // root, whom permission bits would not hold back.
  EnvGuard user("YOZUSER", "BLOCK/U");
  platformUserInit();
  EXPECT_FALSE(platformIsReadOnly());
  EXPECT_TRUE(platformUserInTemp());
  EXPECT_EQ(std::string(platformUserDir()), mTmp / "T/YOZUSER");
  EXPECT_EQ(readText(mTmp / "T/YOZUSER/YOZ.INI"), "defaults");
}

TEST_F(TreeTest, InitWithNowhereToWriteIsReadOnly) {
  writeText("BLOCK", "x");
  EnvGuard user("YOZUSER", "BLOCK/U");
  // TEMP now lies below the same plain file, so the fallback fails as well.
  EnvGuard temp("TEMP", mTmp / "BLOCK/T");
  platformUserInit();
  EXPECT_TRUE(platformIsReadOnly());
  // The second run has no TEMP at all, and the fixture has unset TMP. The flag is cleared first,
  // so that only this run can have set it.
  EnvGuard noTemp("TEMP", std::nullopt);
  platformSetReadOnly(false);
  platformUserInit();
  EXPECT_TRUE(platformIsReadOnly());
  platformSetReadOnly(false);
}

TEST_F(TreeTest, TemporaryUserFolderIsSeededFromTheConfiguredOne) {
  // The configured folder exists but cannot take the probe file, so the
  // user folder moves to TEMP and starts as a copy of it, without its log.
  writeText("SYSTEM/YOZ.INI", "defaults");
  // Puts a folder where the probe file should go, so that the file cannot be created.
  writeText("USER/YOZWTEST.$$$/blocker", "");
  writeText("USER/yoz.log", "log");
  writeText("USER/KEYS/A.KEY", "key");
  // Only the log at the top of the folder is left out of the copy; one of the same name further
  // down must arrive.
  writeText("USER/SUB/YOZ.LOG", "nested log");
  writeText("USER/YOZ.INI", "user settings");
  platformUserInit();
  ASSERT_TRUE(platformUserInTemp());
  std::string temp = platformUserDir();
  EXPECT_EQ(temp, mTmp / "T/YOZUSER");
  EXPECT_EQ(readText(temp + "/KEYS/A.KEY"), "key");
  EXPECT_EQ(readText(temp + "/SUB/YOZ.LOG"), "nested log");
  // The copied settings win over the defaults in SYSTEM.
  EXPECT_EQ(readText(temp + "/YOZ.INI"), "user settings");
  EXPECT_FALSE(fileExists(temp + "/yoz.log"));
}

TEST_F(TreeTest, AppUserDir) {
  platformUserInit();
  char cwd[kPlatformPathSize];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Below APPS or USER the program's folders are kept and its file name dropped. A program with no
  // such folder is filed under its own name less the last extension, so P.X.APP gives P.X. The
  // path that starts with the working folder is treated like a relative one.
  const std::pair<std::string, std::string> cases[] = {
      {"APPS/VENDOR/EDIT/EDIT.APP", "USER/APPS/VENDOR/EDIT"},
      {"EDIT.APP", "USER/APPS/EDIT"},
      {"./PAINT", "USER/APPS/PAINT"},
      {std::string(cwd) + "/APPS/V/E/E.APP", "USER/APPS/V/E"},
      {"USER/TOOLS/T.APP", "USER/APPS/TOOLS"},
      {"/elsewhere/bin/P.X.APP", "USER/APPS/P.X"},
  };
  for (const auto &[program, expected] : cases) {
    char out[kPlatformPathSize];
    ASSERT_TRUE(platformAppUserDir(out, sizeof out, program.c_str())) << program;
    EXPECT_EQ(std::string(out), expected) << program;
  }
}

TEST_F(TreeTest, KindFolders) {
  platformUserInit();
  writeText("SHARED/FONTS/A.YFN", "shared a");
  writeText("SHARED/FONTS/SUB/B.YFN", "shared b");
  writeText("SHARED/FONTS/SUB/DEEPER/X.YFN", "too deep");
  writeText("USER/FONTS/a.yfn", "mine a");
  writeText("USER/FONTS/C.YFN", "mine c");
  writeText("ELSE/D.YFN", "d");

  // The user's a.yfn hides the shared A.YFN, as names are compared without case; the order ignores
  // case too, or C.YFN would come first. One level of subfolders is listed, so DEEPER is left out.
  EXPECT_EQ(names(platformKindReadDir(PLATFORM_KIND_FONTS)),
            (std::vector<std::string>{"a.yfn", "C.YFN", "SUB/B.YFN"}));
  EXPECT_EQ(names(platformKindReadDir(PLATFORM_KIND_SOUNDS)), std::vector<std::string>{});
  EXPECT_EQ(names(kindList("SHARED/FONTS")).size(), 2u);
  // A folder that does not exist gives null rather than an empty list.
  EXPECT_EQ(kindList("NOPE"), nullptr);

  char out[kPlatformPathSize];
  // The user folder is tried before the shared one, but by exact spelling: A.YFN finds the shared
  // file although a.yfn hides it in the list. ELSE/D.YFN is found as a path of its own.
  const std::pair<const char *, const char *> found[] = {
      {"C.YFN", "USER/FONTS/C.YFN"},   {"a.yfn", "USER/FONTS/a.yfn"},
      {"A.YFN", "SHARED/FONTS/A.YFN"}, {"SUB/B.YFN", "SHARED/FONTS/SUB/B.YFN"},
      {"ELSE/D.YFN", "ELSE/D.YFN"},
  };
  for (const auto &[name, expected] : found) {
    ASSERT_TRUE(platformKindFind(out, sizeof out, PLATFORM_KIND_FONTS, name)) << name;
    EXPECT_STREQ(out, expected) << name;
  }
  EXPECT_FALSE(platformKindFind(out, sizeof out, PLATFORM_KIND_FONTS, "D.YFN"));
  // SUB exists, but a folder is not accepted as a file of the kind.
  EXPECT_FALSE(platformKindFind(out, sizeof out, PLATFORM_KIND_FONTS, "SUB"));
  // Kinds run from 0 to 5, so 6 is the first invalid one.
  EXPECT_FALSE(platformKindFind(out, sizeof out, 6, "C.YFN"));

  // The stored name is the path less the user or shared kind folder, and it leads back to the file
  // through platformKindFind. An absolute path into the tree gives the same short name.
  const std::pair<std::string, const char *> stored[] = {
      {"USER/FONTS/C.YFN", "C.YFN"},
      {"SHARED/FONTS/SUB/B.YFN", "SUB/B.YFN"},
      {mTmp / "SHARED/FONTS/A.YFN", "A.YFN"},
  };
  for (const auto &[path, expected] : stored) {
    ASSERT_TRUE(platformKindNameOf(PLATFORM_KIND_FONTS, path.c_str(), out, sizeof out)) << path;
    EXPECT_STREQ(out, expected) << path;
  }
  EXPECT_FALSE(platformKindNameOf(PLATFORM_KIND_FONTS, "ELSE/D.YFN", out, sizeof out));
  // Two levels down is too deep for a name, just as it is for the list.
  EXPECT_FALSE(
      platformKindNameOf(PLATFORM_KIND_FONTS, "SHARED/FONTS/SUB/DEEPER/X.YFN", out, sizeof out));
  EXPECT_FALSE(platformKindNameOf(PLATFORM_KIND_THEMES, "USER/FONTS/C.YFN", out, sizeof out));

  ASSERT_TRUE(platformKindBrowseDir(out, sizeof out, PLATFORM_KIND_FONTS));
  EXPECT_STREQ(out, "USER/FONTS");
  // The test has put nothing in USER/SAVERS, so browsing starts in the shared folder instead.
  ASSERT_TRUE(platformKindBrowseDir(out, sizeof out, PLATFORM_KIND_SAVERS));
  EXPECT_STREQ(out, "SHARED/SAVERS");
  ASSERT_TRUE(platformKindDir(out, sizeof out, PLATFORM_KIND_WPAPER, true));
  EXPECT_STREQ(out, "USER/WPAPER");
  EXPECT_FALSE(platformKindDir(out, sizeof out, -1, false));
}

TEST(KindNames, TableAndCompare) {
  const char *expected[] = {"FONTS", "SOUNDS", "THEMES", "WPAPER", "BANKS", "SAVERS"};
  // The numbers are fixed by this order: the loop uses plain indexes, not the constants.
  for (int k = 0; k < 6; ++k)
    EXPECT_STREQ(platformKindName(k), expected[k]);
  EXPECT_EQ(platformKindName(6), nullptr);
  EXPECT_EQ(platformKindName(-1), nullptr);
  const char *a = "abc", *b = "ABD", *c = "ABC";
  // The function takes pointers to the strings, as a qsort comparator for an array of char
  // pointers does. Compared by bytes, "ABD" would come before "abc"; ignoring case turns that
  // around.
  EXPECT_LT(kindNameCompare(&a, &b), 0);
  EXPECT_EQ(kindNameCompare(&a, &c), 0);
}
