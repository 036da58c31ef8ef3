// The rules of a complete manifest: names, places per kind, duplicates and
// dependencies.
#include "pkgManifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives each file the size 1 and an all-zero digest, and each dependency the version 0.0.0,
// because the rules tested here turn on ids, kinds, paths and the abi. The results of the add
// calls are not looked at. The default abi of 10 keeps the abi rule out of cases that are about
// something else.
PkgManifest make(const char *id, int kind, std::vector<std::string> files, int abi = 10,
                 std::vector<std::string> depends = {}) {
  PkgManifest m;
  pkgManifestInit(&m);
  snprintf(m.id, sizeof m.id, "%s", id);
  snprintf(m.name, sizeof m.name, "%s", "Name");
  m.kind = kind;
  m.abi = abi;
  uint8_t d[32] = {};
  for (const std::string &f : files)
    pkgManifestAddFile(&m, f.c_str(), 1, d);
  for (const std::string &dep : depends)
    pkgManifestAddDepend(&m, dep.c_str(), 0);
  return m;
}

// Returns the error sentence, or "" when the manifest passes. The preset "untouched" also proves
// that a successful check writes nothing into the caller's buffer.
std::string check(const PkgManifest &m) {
  char err[420] = "untouched";
  if (pkgManifestCheck(&m, err, sizeof err)) {
    EXPECT_STREQ(err, "untouched");
    return "";
  }
  return err;
}

// Where a manifest breaks more than one rule, the expected sentence shows which rule is tested
// first. The saver with abi 0 gets the abi sentence even though its file is in the right place,
// and in the "#X.CFG" case the earlier "SYSTEM/#X.CFG" passes, since the "#" matters at the start
// of the whole path.
TEST(ManifestRules, CheckSentencesInRuleOrder) {
  const std::string edit = "APPS/ACME/EDIT/EDIT.APP";
  struct Case {
    PkgManifest m;
    const char *want;
  } cases[] = {
      {make("acme.edit", PkgKindApp, {edit}), ""},
      {make("Acme.edit", PkgKindApp, {edit}),
       "The id Acme.edit is not vendor.name (each part 1 to 8 of a-z, 0-9, and _)."},
      {make("tessik.yoz", PkgKindApp, {edit}), "Only YOZ itself (tessik.yoz) is a system package."},
      {make("acme.edit", PkgKindSystem, {}), "Only YOZ itself (tessik.yoz) is a system package."},
      {make("acme.edit", PkgKindApp, {edit}, 0),
       "A package of programs, libraries, or widgets needs the abi it was built for."},
      {make("acme.saver", PkgKindSaver, {"SHARED/SAVERS/ACME/S.SCR"}, 0),
       "A package of programs, libraries, or widgets needs the abi it was built for."},
      {make("acme.sans", PkgKindFont, {"SHARED/FONTS/ACME/SANS.YFN"}, 0), ""},
      {make("acme.all", PkgKindBundle, {}, 0, {"acme.edit", "acme.sans"}), ""},
      {make("acme.all", PkgKindBundle, {"SYSTEM/X.CFG"}, 0), "A bundle holds no files of its own."},
      {make("acme.sans", PkgKindFont, {}), "The package holds no files."},
      {make("tessik.yoz", PkgKindSystem, {}), ""},
      {make("tessik.yoz", PkgKindSystem, {"USERS/X.CFG"}), ""},
      // A manifest line starting with "#" would be read back as a comment.
      {make("tessik.yoz", PkgKindSystem, {"SYSTEM/#X.CFG", "#X.CFG"}),
       "#X.CFG is not a name YOZ takes (each part a DOS name of up to 8.3 characters)."},
      {make("tessik.yoz", PkgKindSystem, {"USER/X.CFG"}),
       "This system package may not put a file at USER/X.CFG."},
      {make("acme.edit", PkgKindApp, {"APPS/ACME/EDIT/LONGNAME9.TXT"}),
       "APPS/ACME/EDIT/LONGNAME9.TXT is not a name YOZ takes (each part a DOS name of up to 8.3 "
       "characters)."},
      {make("acme.edit", PkgKindApp, {"APPS/ACME/EDIT/A\tB"}),
       "APPS/ACME/EDIT/A?B is not a name YOZ takes (each part a DOS name of up to 8.3 "
       "characters)."},
      {make("acme.edit", PkgKindApp, {"APPS/ACME/EDIT"}),
       "This app package may not put a file at APPS/ACME/EDIT."},
      // The name rule of a later file does not beat the place rule of an
      // earlier one: files are checked one by one.
      {make("acme.edit", PkgKindApp, {"APPS/OTHER/X.APP", "BAD NAME"}),
       "This app package may not put a file at APPS/OTHER/X.APP."},
      {make("acme.edit", PkgKindApp,
            {"APPS/ACME/EDIT/B.TXT", "APPS/ACME/EDIT/A.TXT", "apps/acme/edit/b.txt"}),
       "apps/acme/edit/b.txt is listed twice."},
      // A file that is also the folder of another file, in either order and
      // either case, with a name sorting between them.
      {make("acme.edit", PkgKindApp,
            {"APPS/ACME/EDIT/SUB/INNER.TXT", "APPS/ACME/EDIT/SUB.TXT", "apps/acme/edit/sub"}),
       "apps/acme/edit/sub is listed as a file and as the folder of another file."},
      {make("acme.edit", PkgKindApp, {"APPS/ACME/EDIT/SUB.TXT", "APPS/ACME/EDIT/SUBX/A.TXT"}),
       ""},
      {make("acme.edit", PkgKindApp, {edit}, 10, {"acme.lib", "Acme.lib"}),
       "The dependency Acme.lib is not vendor.name."},
      {make("acme.edit", PkgKindApp, {edit}, 10, {"acme.edit"}), "The package depends on itself."},
      {make("acme.edit", PkgKindApp, {edit}, 10, {"acme.lib", "acme.x", "acme.lib"}),
       "The dependency acme.lib is listed twice."},
  };
  // The loop takes a non-const reference because pkgManifestFree changes the record it empties.
  for (Case &c : cases) {
    EXPECT_EQ(check(c.m), c.want) << c.m.id << " " << pkgKindName(c.m.kind);
    pkgManifestFree(&c.m);
  }
}

// Most refused paths differ from an allowed one in a single detail. "APPS/ACME/EDITOR/X" begins
// with the letters of "APPS/ACME/EDIT" but lies in another folder, so a match has to end at a "/".
// "SYSTEM/PACKAGESX/X.INI" is the reverse: it only looks like the closed folder SYSTEM/PACKAGES
// and is allowed.
TEST(ManifestRules, WhereFilesMayGo) {
  struct Case {
    const char *id;
    // The last rows use 13 and -1, numbers outside the kinds, which must be refused even for a
    // SYSTEM path that a font package may use.
    int kind;
    const char *path;
    bool allowed;
  } cases[] = {
      {"acme.edit", PkgKindApp, "APPS/ACME/EDIT/EDIT.APP", true},
      {"acme.edit", PkgKindApp, "apps/acme/edit/sub/x.dat", true},
      {"acme.edit", PkgKindApp, "APPS/ACME/EDIT", false},
      {"acme.edit", PkgKindApp, "APPS/ACME/EDIT/", false},
      {"acme.edit", PkgKindApp, "APPS/ACME/EDITOR/X", false},
      {"acme.edit", PkgKindApp, "LIBS/ACME/EDIT/X", false},
      {"acme.edit", PkgKindLibrary, "LIBS/ACME/EDIT/X.LIB", true},
      {"acme.edit", PkgKindWidget, "WIDGETS/ACME/EDIT/X.WDG", true},
      {"acme.sans", PkgKindFont, "SHARED/FONTS/ACME/SANS.YFN", true},
      {"acme.sans", PkgKindFont, "SHARED/FONTS/ACME/SANS/X.YFN", true},
      {"acme.sans", PkgKindFont, "SHARED/FONTS/OTHER/SANS.YFN", false},
      {"acme.sans", PkgKindFont, "SYSTEM/DRIVERS/X.DRV", true},
      {"acme.sans", PkgKindFont, "system/x.cfg", true},
      {"acme.sans", PkgKindFont, "SYSTEM/KEYS/ACME.KEY", false},
      {"acme.sans", PkgKindFont, "SYSTEM/keys", false},
      {"acme.sans", PkgKindFont, "SYSTEM/PACKAGES/X.INI", false},
      {"acme.sans", PkgKindFont, "SYSTEM/PACKAGESX/X.INI", true},
      {"acme.sans", PkgKindFont, "SYSTEM/", false},
      {"acme.sans", PkgKindFont, "SYSTEM", false},
      {"acme.x", PkgKindBank, "SHARED/BANKS/ACME/X.BNK", true},
      {"acme.x", PkgKindTheme, "SHARED/THEMES/ACME/X.THM", true},
      {"acme.x", PkgKindWallpaper, "SHARED/WPAPER/ACME/X.BMP", true},
      {"acme.x", PkgKindSound, "SHARED/SOUNDS/ACME/X.WAV", true},
      {"acme.x", PkgKindSaver, "SHARED/SAVERS/ACME/X.SCR", true},
      {"acme.x", PkgKindSaver, "SHARED/SOUNDS/ACME/X.WAV", false},
      {"acme.edit", PkgKindHelp, "LIBS/ACME/EDIT/EDIT.HLP", true},
      {"acme.edit", PkgKindHelp, "WIDGETS/ACME/EDIT/EDIT.HLP", true},
      {"acme.edit", PkgKindHelp, "APPS/ACME/EDIT/EDIT.HLP", true},
      {"acme.edit", PkgKindHelp, "APPS/ACME/OTHER/EDIT.HLP", false},
      {"acme.all", PkgKindBundle, "SYSTEM/X.CFG", false},
      {"tessik.yoz", PkgKindSystem, "ANYWHERE/X", true},
      {"tessik.yoz", PkgKindSystem, "USER", false},
      {"tessik.yoz", PkgKindSystem, "user/yoz.ini", false},
      {"tessik.yoz", PkgKindSystem, "USERS/X.CFG", true},
      {"bad id", PkgKindApp, "SYSTEM/X.CFG", false},
      {"acme.edit", PkgKindNone, "SYSTEM/X.CFG", false},
      {"acme.edit", 13, "SYSTEM/X.CFG", false},
      {"acme.edit", -1, "SYSTEM/X.CFG", false},
  };
  for (const Case &c : cases) {
    // The manifest carries no files. The path under test is passed separately, so the answer
    // depends on the id and the kind and not on a file list.
    PkgManifest m = make(c.id, c.kind, {});
    EXPECT_EQ(pkgFileAllowed(&m, c.path), c.allowed) << c.id << " " << c.kind << " " << c.path;
  }
}

// Code kinds get a folder made of both parts of the id, while shared kinds such as fonts get one
// for the vendor alone: "acme.sans" gives SHARED/FONTS/ACME. A saver follows the shared pattern
// although it counts as code below. Help is allowed under LIBS and WIDGETS too, yet its folder
// here is the one under APPS.
TEST(ManifestRules, KindFolders) {
  struct Case {
    int kind;
    const char *id;
    const char *want; // null: no folder
  } cases[] = {
      {PkgKindApp, "acme.edit", "APPS/ACME/EDIT"},
      {PkgKindLibrary, "acme.edit", "LIBS/ACME/EDIT"},
      {PkgKindWidget, "acme.edit", "WIDGETS/ACME/EDIT"},
      {PkgKindFont, "acme.sans", "SHARED/FONTS/ACME"},
      {PkgKindBank, "acme.x", "SHARED/BANKS/ACME"},
      {PkgKindTheme, "acme.x", "SHARED/THEMES/ACME"},
      {PkgKindWallpaper, "acme.x", "SHARED/WPAPER/ACME"},
      {PkgKindSound, "acme.x", "SHARED/SOUNDS/ACME"},
      {PkgKindSaver, "a_1.x", "SHARED/SAVERS/A_1"},
      {PkgKindHelp, "acme.edit", "APPS/ACME/EDIT"},
      {PkgKindBundle, "acme.all", nullptr},
      {PkgKindSystem, "tessik.yoz", nullptr},
      {PkgKindNone, "acme.edit", nullptr},
      {PkgKindApp, "ACME.edit", nullptr},
  };
  for (const Case &c : cases) {
    char out[260] = "";
    // For rows without a folder only the false result is checked; what out holds then is left
    // open.
    EXPECT_EQ(pkgKindFolder(c.kind, c.id, out, sizeof out), c.want != nullptr) << c.kind;
    if (c.want) {
      EXPECT_STREQ(out, c.want);
    }
  }
  char room[15]; // "APPS/ACME/EDIT" and its terminator
  // 14 characters and the terminator fill the 15 bytes exactly. With one byte less the call must
  // fail, because a shortened folder name would point to a different place.
  EXPECT_TRUE(pkgKindFolder(PkgKindApp, "acme.edit", room, sizeof room));
  EXPECT_FALSE(pkgKindFolder(PkgKindApp, "acme.edit", room, sizeof room - 1));

  // Runs one step past both ends of the kinds 0 to 11, so numbers that are no kind must count as
  // not being code.
  for (int k = -1; k <= 12; k++)
    EXPECT_EQ(pkgKindIsCode(k),
              k == PkgKindApp || k == PkgKindLibrary || k == PkgKindWidget || k == PkgKindSaver)
        << k;
}

TEST(ManifestRules, DosNames) {
  struct Case {
    const char *path;
    bool valid;
  } cases[] = {
      {"{X}.~1", true},
      {"12345678.123", true},
      {"A-B_C", true},
      {"a/b/c.txt", true},
      {"!#$%&'()/-@^_`{}~", true},
      {"LONGNAME9.TXT", false},
      {"NAME.TEXT", false},
      {"A..B", false},
      {"NAME.", false},
      {".CFG", false},
      {"A.B.C", false},
      {"/A", false},
      {"A/", false},
      {"A//B", false},
      {"", false},
      {"A B", false},
      {"A+B", false},
      {"A,B", false},
      {"A;B", false},
      {"A=B", false},
      {"[A]", false},
      {"A\\B", false},
      {"CAF\xC9", false},
      {"..", false},
      {".", false},
      {"A/./B", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pkgNameIsValid(c.path), c.valid) << c.path;
  EXPECT_FALSE(pkgNameIsValid(nullptr));

  std::string deep;
  // 28 parts of 9 characters make 252. Adding 7 gives 259 and adding 8 gives 260, and as both last
  // parts are valid names, the total length alone decides.
  for (int i = 0; i < 28; i++)
    deep += "ABCDEFGH/";
  EXPECT_TRUE(pkgNameIsValid((deep + "ABCDEFG").c_str()));   // 259 characters
  EXPECT_FALSE(pkgNameIsValid((deep + "ABCDEFGH").c_str())); // 260
}

// Names that fail the name rule still appear in error sentences, so control characters must not
// reach the screen as they are. Each becomes one "?", which keeps the length: ESC and 0x7f are
// replaced here, while the harmless "[2J" between them stays.
TEST(ManifestRules, ShownNamesHideControlCharacters) {
  char out[260];
  EXPECT_STREQ(pkgNameShown("APPS/ACME/EDIT.APP", out, sizeof out), "APPS/ACME/EDIT.APP");
  EXPECT_STREQ(pkgNameShown("A\x1b[2JB\x7f", out, sizeof out), "A?[2JB?");
  char small[5];
  // Five bytes hold four characters and the terminator, so a long name is cut where a folder name
  // would be refused: the result is meant for reading, not for opening a file.
  EXPECT_STREQ(pkgNameShown("ABCDEFG", small, sizeof small), "ABCD");
  EXPECT_STREQ(pkgNameShown(nullptr, out, sizeof out), "");
}

} // namespace
