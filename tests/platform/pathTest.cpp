// Path building, taking apart and comparing.
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using yoztest::TempDir;

namespace {

// One join and its result; the folder may be null, which acts like an empty one.
struct JoinCase {
  const char *folder, *name, *expected;
};

// Restores the working folder when a test leaves.
class CwdGuard {
public:
  CwdGuard() { EXPECT_NE(getcwd(mSaved, sizeof mSaved), nullptr); }
  // In the tests below the guard is declared after the TempDir, so it is destroyed first and the
  // process has left the temporary folder before that is cleaned up.
  ~CwdGuard() { EXPECT_EQ(chdir(mSaved), 0); }

private:
  char mSaved[4096];
};

} // namespace

TEST(PathJoin, Cases) {
  // The rules behind the table: backslashes become slashes, a separator is added only where the
  // folder lacks one, and a name that starts with a separator or holds a drive replaces the folder
  // altogether. An empty name still gets the separator, giving "A/".
  const JoinCase cases[] = {
      {"", "NAME", "NAME"}, {"A/", "NAME", "A/NAME"},  {"A\\", "NAME", "A/NAME"}, {"A", "/X", "/X"},
      {"A", "X:Y", "X:Y"},  {"A\\B", "D", "A/B/D"},    {"A", "B\\C", "A/B/C"},    {"/", "X", "/X"},
      {"A", "", "A/"},      {nullptr, "NAME", "NAME"},
  };
  for (const JoinCase &c : cases) {
    char out[kPlatformPathSize];
    ASSERT_TRUE(platformPathJoin(out, sizeof out, c.folder, c.name)) << c.name;
    // Writing a null char pointer to a stream is undefined, so a null folder is replaced by a text
    // in the message.
    EXPECT_STREQ(out, c.expected) << (c.folder ? c.folder : "(null)") << " + " << c.name;
  }
}

TEST(PathJoin, FailsRatherThanCuts) {
  char out[kPlatformPathSize];
  std::string folder(200, 'F');
  // 200 + "/" + 58 = 259 characters: fits exactly with the terminator.
  EXPECT_TRUE(platformPathJoin(out, sizeof out, folder.c_str(), std::string(58, 'n').c_str()));
  EXPECT_EQ(std::strlen(out), 259u);
  // One character more makes 260, which leaves no room for the terminator.
  EXPECT_FALSE(platformPathJoin(out, sizeof out, folder.c_str(), std::string(59, 'n').c_str()));
  // "AB/C" has four characters and needs five bytes, so a size of 4 fails and 5 is just enough.
  EXPECT_FALSE(platformPathJoin(out, 4, "AB", "C"));
  EXPECT_TRUE(platformPathJoin(out, 5, "AB", "C"));
}

TEST(PathJoin, OutputMayBeTheFolderOrTheName) {
  char buf[kPlatformPathSize] = "A\\B";
  ASSERT_TRUE(platformPathJoin(buf, sizeof buf, buf, "C"));
  EXPECT_STREQ(buf, "A/B/C");
  char name[kPlatformPathSize] = "N.TXT";
  // Here the result overlaps its own input: the name has to move behind "DIR/" before the folder
  // is written, or its first letters would be lost.
  ASSERT_TRUE(platformPathJoin(name, sizeof name, "DIR", name));
  EXPECT_STREQ(name, "DIR/N.TXT");
}

TEST(PathJoin, CaseMatchingAdjustsExistingComponentsOnly) {
  TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "system").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / "system/packages").c_str(), 0755), 0);
  char out[kPlatformPathSize];
  // SYSTEM and PACKAGES take the spelling found on disk. VENDOR does not exist, so it and
  // everything after it stay as given.
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, (tmp / "SYSTEM").c_str(),
                                      "PACKAGES/VENDOR/NAME.INI"));
  EXPECT_EQ(std::string(out), tmp / "system/packages/VENDOR/NAME.INI");

  // An exact match wins even when another letter case exists too.
  ASSERT_EQ(mkdir((tmp / "Keys").c_str(), 0755), 0);
  // Needs a file system that tells letter cases apart; elsewhere this mkdir fails and the test
  // stops here.
  ASSERT_EQ(mkdir((tmp / "KEYS").c_str(), 0755), 0);
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, tmp.path().c_str(), "KEYS"));
  EXPECT_EQ(std::string(out), tmp / "KEYS");

  // The plain join never consults the disk.
  ASSERT_TRUE(platformPathJoin(out, sizeof out, (tmp / "SYSTEM").c_str(), "PACKAGES"));
  EXPECT_EQ(std::string(out), tmp / "SYSTEM/PACKAGES");

  // "/system" and its terminator already fill 8 bytes, so the path of the temporary folder cannot
  // fit in front of it.
  EXPECT_FALSE(__wrap_platformPathJoin(out, 8, tmp.path().c_str(), "system"));
}

TEST(PathJoin, CaseMatchingRelativeToWorkingFolder) {
  TempDir tmp;
  CwdGuard guard;
  yoztest::writeText(tmp / "Apps/Vendor/edit.app", "x");
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  char out[kPlatformPathSize];
  // A relative folder is matched from the working folder and the result stays relative. The double
  // slash survives, since this join corrects letter case but does not tidy.
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, "APPS//VENDOR", "EDIT.APP"));
  EXPECT_STREQ(out, "Apps//Vendor/edit.app");
}

// While a scope keeps listings, a folder is listed once for its new names,
// yet what changed under it never makes the join name a second entry beside
// one of another letter case: folders on the way are listed afresh, a folder
// made through platformMkdirNoted drops its parent's listing, and a folder
// put in place of the listed one is listed anew.
TEST(PathJoin, KeptListingsNeverHideAnEntryOfAnotherCase) {
  TempDir tmp;
  yoztest::writeText(tmp / "apps/Edit.app", "x");
  yoztest::writeText(tmp / "apps/Dup.app", "x");
  yoztest::writeText(tmp / "apps/DUP.APP", "x");
  // Must outlive the scope that points to it, so it is declared first and destroyed last.
  PlatformJoinNames names;
  PlatformJoinNamesScope scope(&names);
  std::string apps = tmp / "APPS";
  char out[kPlatformPathSize];
  // No entry matches NEW.APP, so the name stays as given, but the search has listed apps and that
  // listing is kept.
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, apps.c_str(), "NEW.APP"));
  EXPECT_EQ(std::string(out), tmp / "apps/NEW.APP");
  // Just the folder that holds the last component is kept; the folder above it was searched for
  // APPS without its listing being stored.
  ASSERT_EQ(names.folders.size(), 1u);

  // Made by someone else after the listing: a folder on the way is found.
  ASSERT_EQ(mkdir((tmp / "apps/Vendor").c_str(), 0755), 0);
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, apps.c_str(), "VENDOR/X.APP"));
  EXPECT_EQ(std::string(out), tmp / "apps/Vendor/X.APP");
  // Made through platformMkdirNoted: a last component is found too.
  ASSERT_TRUE(platformMkdirNoted((tmp / "apps/Fonts").c_str(), nullptr));
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, apps.c_str(), "FONTS"));
  EXPECT_EQ(std::string(out), tmp / "apps/Fonts");
  // The kept listing answers for names it holds.
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, apps.c_str(), "EDIT.APP"));
  EXPECT_EQ(std::string(out), tmp / "apps/Edit.app");
  // A name there as given stays as given, whichever spelling it kept.
  for (const char *dup : {"Dup.app", "DUP.APP"}) {
    // The listing holds two entries that differ only in letter case. Settling for the first match
    // that ignores case would turn one of them into the other.
    ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, apps.c_str(), dup));
    EXPECT_EQ(std::string(out), tmp / ("apps/" + std::string(dup)));
  }

  // Another folder in the place of the listed one is listed anew.
  ASSERT_EQ(rename((tmp / "apps").c_str(), (tmp / "old").c_str()), 0);
  yoztest::writeText(tmp / "apps/Other.app", "x");
  ASSERT_TRUE(__wrap_platformPathJoin(out, sizeof out, apps.c_str(), "OTHER.APP"));
  EXPECT_EQ(std::string(out), tmp / "apps/Other.app");
}

TEST(PathParts, BaseNameAndDirEnd) {
  EXPECT_STREQ(platformPathBaseName("A/B\\C.TXT"), "C.TXT");
  // The colon of a drive ends the folder part just as a separator does.
  EXPECT_STREQ(platformPathBaseName("X:NAME"), "NAME");
  EXPECT_STREQ(platformPathBaseName("NAME"), "NAME");
  EXPECT_STREQ(platformPathBaseName("A/"), "");
  EXPECT_STREQ(platformPathBaseName(nullptr), "");
  const char *p = "A\\B/C";
  // The result points at the last separator itself, index 3 in this text, so the length of the
  // folder part is the result minus the path.
  EXPECT_EQ(platformPathDirEnd(p), p + 3);
  EXPECT_EQ(platformPathDirEnd("NAME"), nullptr);
}

TEST(PathParts, DirName) {
  // A bare name lies in ".", and a root keeps its slash because without it the path would mean
  // something else. A trailing separator counts as an empty name, so "A/B/" gives "A/B";
  // platformPathParent gives "A" for the same path.
  const std::pair<const char *, const char *> cases[] = {
      {"NAME", "."},      {"/NAME", "/"},      {"\\NAME", "/"},    {"X:NAME", "X:"},
      {"X:/NAME", "X:/"}, {"X:\\NAME", "X:/"}, {"", "."},          {"A/B/", "A/B"},
      {"A/B", "A"},       {"A\\B\\C", "A/B"},  {"X:/A/B", "X:/A"},
  };
  for (const auto &[path, expected] : cases) {
    char out[kPlatformPathSize];
    ASSERT_TRUE(platformPathDirName(path, out, sizeof out)) << path;
    EXPECT_STREQ(out, expected) << path;
  }
  // "ABC" needs four bytes with its terminator, one more than there are.
  char small[3] = "zz";
  EXPECT_FALSE(platformPathDirName("ABC/D", small, sizeof small));
  EXPECT_STREQ(small, "zz"); // nothing written on failure
}

TEST(PathParts, Parent) {
  // A trailing separator is dropped before the last component is taken off, so "A/B/" and "A/B"
  // have the same parent.
  const std::pair<const char *, const char *> cases[] = {
      {"A/B/", "A"}, {"A/B", "A"}, {"/A", "/"}, {"X:/A", "X:/"}, {"A\\B\\C", "A/B"},
  };
  for (const auto &[path, expected] : cases) {
    char out[kPlatformPathSize];
    ASSERT_TRUE(platformPathParent(path, out, sizeof out)) << path;
    EXPECT_STREQ(out, expected) << path;
  }
  // A single relative component and a root have no parent; the call fails for them instead of
  // answering "." or the root itself.
  for (const char *none : {"A", "A/", "", "/", "X:", "X:/"}) {
    char out[kPlatformPathSize];
    EXPECT_FALSE(platformPathParent(none, out, sizeof out)) << none;
  }
  char out[kPlatformPathSize];
  EXPECT_FALSE(platformPathParent(nullptr, out, sizeof out));
  // The parent "A" would fit easily; the call fails because the path itself, 260 characters long,
  // is over the limit.
  EXPECT_FALSE(platformPathParent(("A/" + std::string(258, 'b')).c_str(), out, sizeof out));
}

TEST(PathParts, RootAndAbsolute) {
  // A root is one separator, or a drive with at most one separator after it. Two slashes do not
  // count.
  for (const char *root : {"/", "\\", "X:", "X:/", "c:\\"})
    EXPECT_TRUE(platformPathIsRoot(root)) << root;
  for (const char *other : {"", "//", "X:/A", "A", "X:AB"})
    EXPECT_FALSE(platformPathIsRoot(other)) << other;
  EXPECT_FALSE(platformPathIsRoot(nullptr));
  // A drive makes a path absolute even without a separator after it, as in "X:NAME". The part
  // before the colon must be a letter, so "1:X" is relative.
  for (const char *abs : {"/A", "\\A", "X:", "X:NAME", "c:/"})
    EXPECT_TRUE(platformPathIsAbsolute(abs)) << abs;
  for (const char *rel : {"", "A", "1:X", "A/B"})
    EXPECT_FALSE(platformPathIsAbsolute(rel)) << rel;
  EXPECT_FALSE(platformPathIsAbsolute(nullptr));
}

TEST(PathCompare, SameAndUnder) {
  // Letter case, the kind of separator and a separator at the end make no difference.
  EXPECT_TRUE(platformPathSame("A/B/", "a\\b"));
  EXPECT_TRUE(platformPathSame("A/B", "A/B/"));
  EXPECT_FALSE(platformPathSame("A/B", "A/BC"));
  EXPECT_FALSE(platformPathSame("A/B", "A/B/C"));
  EXPECT_FALSE(platformPathSame("A/./B", "A/B")); // no dot resolution
  EXPECT_FALSE(platformPathSame(nullptr, "A"));
  EXPECT_FALSE(platformPathSame("A", nullptr));

  // On success the result points into the path, just after the root and its separator. It is an
  // empty text when both name the same folder, so callers must test for null and not for
  // emptiness.
  EXPECT_STREQ(platformPathIsUnder("APPS/EDIT/X.APP", "apps\\edit"), "X.APP");
  EXPECT_STREQ(platformPathIsUnder("APPS/EDIT", "APPS/EDIT/"), "");
  // The root must end where a component ends; a shared beginning of a name is not enough.
  EXPECT_EQ(platformPathIsUnder("APPSX", "APPS"), nullptr);
  EXPECT_EQ(platformPathIsUnder("APPS", "APPS/EDIT"), nullptr);
  EXPECT_EQ(platformPathIsUnder("A-B", "A/B"), nullptr); // a separator matches only a separator
  EXPECT_STREQ(platformPathIsUnder("/ETC/X", "/"), "ETC/X");
  // Without its trailing separator the root "/" is empty, so the path has to be empty or start
  // with a separator. That is why "ETC" is refused and an empty root behaves like "/".
  EXPECT_STREQ(platformPathIsUnder("", "/"), "");
  EXPECT_EQ(platformPathIsUnder("ETC", "/"), nullptr);
  EXPECT_STREQ(platformPathIsUnder("/X", ""), "X");
  EXPECT_EQ(platformPathIsUnder(nullptr, "A"), nullptr);
}

TEST(PathSibling, Cases) {
  struct Case {
    const char *path, *suffix, *expected;
  };
  // The suffix goes in front of the old extension and the result is cut to three characters: INI
  // with ".$" becomes $INI and then $IN, while ".~07" leaves nothing of TXT. Only a dot in the
  // last component starts an extension, and the separators stay as they were.
  const Case cases[] = {
      {"PACKAGE.INI", ".$", "PACKAGE.$IN"},    {"PACKAGE.INI", ".~", "PACKAGE.~IN"},
      {"NAME.TXT", ".~07", "NAME.~07"},        {"README", ".$", "README.$"},
      {"DIR.D/NAME", ".$", "DIR.D/NAME.$"},    {"X:NAME.A", ".$", "X:NAME.$A"},
      {"A\\B.C\\N.IN", ".$", "A\\B.C\\N.$IN"}, {"N.", ".$", "N.$"},
  };
  for (const Case &c : cases) {
    char out[kPlatformPathSize];
    ASSERT_TRUE(platformPathSibling(out, sizeof out, c.path, c.suffix)) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path << " " << c.suffix;
  }
  char out[kPlatformPathSize];
  // A sibling that names the file itself is refused.
  EXPECT_FALSE(platformPathSibling(out, sizeof out, "NAME.~07", ".~07"));
  EXPECT_FALSE(platformPathSibling(out, sizeof out, "name.~07", ".~07"));
  // An empty addition leaves the extension ABC as it is, so the sibling would be the file itself.
  EXPECT_FALSE(platformPathSibling(out, sizeof out, "N.ABC", "."));
  // "README.$" has eight characters and needs nine bytes with the terminator.
  EXPECT_FALSE(platformPathSibling(out, 8, "README", ".$"));
  EXPECT_TRUE(platformPathSibling(out, 9, "README", ".$"));
  char same[kPlatformPathSize] = "DIR/FILE.DAT";
  ASSERT_TRUE(platformPathSibling(same, sizeof same, same, ".$"));
  EXPECT_STREQ(same, "DIR/FILE.$DA");
}

TEST(PathForms, NativeAndTidy) {
  // Runs of separators shrink to one slash and the last one goes, except where it belongs to a
  // root. Two leading separators stay when a server name follows, but "//" alone becomes "/".
  const std::pair<const char *, const char *> tidy[] = {
      {"A\\\\B//C/", "A/B/C"},
      {"//SERVER//SHARE", "//SERVER/SHARE"},
      {"//", "/"},
      {"/", "/"},
      {"X:/", "X:/"},
      {"X:\\\\", "X:/"},
      {"A/", "A"},
      {"", ""},
  };
  for (const auto &[in, expected] : tidy) {
    char buf[kPlatformPathSize];
    // Tidying works in place and returns its argument, so the literal is first copied into a
    // buffer that can be written.
    std::strcpy(buf, in);
    EXPECT_EQ(platformPathTidy(buf), buf);
    EXPECT_STREQ(buf, expected) << in;
  }
  EXPECT_EQ(platformPathTidy(nullptr), nullptr);
  char native[] = "A\\B/C\\";
  // Only the kind of separator changes; unlike tidying, this keeps the one at the end.
  EXPECT_STREQ(platformPathNative(native), "A/B/C/");
  EXPECT_EQ(platformPathNative(nullptr), nullptr);
}

TEST(PathForms, AbsoluteTrueAndShort) {
  TempDir tmp;
  CwdGuard guard;
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  char cwd[kPlatformPathSize];
  // The expected paths are built from what getcwd reports and not from tmp, since the temporary
  // folder's own path may lead through a link.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char out[kPlatformPathSize];
  ASSERT_TRUE(platformPathAbsolute("A\\B", out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(cwd) + "/A/B");
  // A path with a drive already counts as absolute and is passed on unchanged.
  ASSERT_TRUE(platformPathAbsolute("X:THING", out, sizeof out));
  EXPECT_STREQ(out, "X:THING");
  // The result would be the working folder plus "/A" and a terminator, three bytes more than the
  // folder's length, and only two are offered.
  EXPECT_FALSE(platformPathAbsolute("A", out, std::strlen(cwd) + 2));

  ASSERT_EQ(mkdir("D", 0755), 0);
  ASSERT_EQ(symlink("D", "L"), 0);
  // L leads to D, ".." goes from there back to the working folder, and D is entered again. Links
  // have to be followed before ".." is applied.
  ASSERT_TRUE(platformTruePath("L/../D/./new.txt", out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(cwd) + "/D/new.txt"); // missing file: folder resolved
  ASSERT_TRUE(platformTruePath("L", out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(cwd) + "/D");
  // Here even the folder of the last component is missing. The call still succeeds and hands back
  // the text as given.
  ASSERT_TRUE(platformTruePath("NOPE/NOPE/x", out, sizeof out));
  EXPECT_STREQ(out, "NOPE/NOPE/x"); // nothing resolvable: unchanged
  ASSERT_TRUE(platformTruePath("/", out, sizeof out));
  EXPECT_STREQ(out, "/");

  // The name comes back unshortened; only a buffer without room for it and its terminator makes
  // the call fail.
  ASSERT_TRUE(platformShortPath("LONG NAME.TEXT", out, sizeof out));
  EXPECT_STREQ(out, "LONG NAME.TEXT");
  EXPECT_FALSE(platformShortPath("ABCD", out, 4));
}
