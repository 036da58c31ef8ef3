// Manifest vocabulary and the manifest text: parse, format, copy, lookup.
#include "pkgManifest.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Decodes to 32 bytes of 0xaa, which the parse test looks for in the last byte of a digest.
const std::string kDigest(64, 'a');

// Formats a record and hands back the text as a string, or "" after a failed expectation. The
// length starts at -1 so that a call that never sets it can't pass for a valid one.
std::string formatted(const PkgManifest &m) {
  int len = -1;
  char *text = pkgManifestFormat(&m, &len);
  EXPECT_NE(text, nullptr);
  if (!text)
    return "";
  std::string s(text, (size_t)len);
  // Equal lengths show that the text is terminated and has no zero byte inside it.
  EXPECT_EQ(strlen(text), (size_t)len);
  // The text belongs to the caller, who releases it with free; s already has its own copy.
  free(text);
  return s;
}

// Parses text as a package manifest (or a template); "" on success, else the
// error sentence.
std::string parseError(const std::string &text, bool isTemplate = false) {
  // No init call comes first: both readers are given a record that pkgManifestInit has not touched
  // and must set it up themselves.
  PkgManifest m;
  char err[420] = "untouched";
  bool ok;
  if (isTemplate) {
    // pkgTemplateRead takes a path and not a buffer, so the text has to go through a file in a
    // temporary folder.
    yoztest::TempDir dir;
    yoztest::writeText(dir / "T.INI", text);
    ok = pkgTemplateRead((dir / "T.INI").c_str(), &m, err, sizeof err);
  } else {
    ok = pkgManifestParse(text.data(), (int)text.size(), &m, err, sizeof err);
  }
  if (ok) {
    EXPECT_STREQ(err, "untouched");
    return "";
  }
  // A failed parse must not leave half a record behind. Files and dependencies read before the bad
  // line have to be gone again.
  EXPECT_TRUE(m.files.empty() && m.depends.empty());
  return err;
}

const std::string kHead = "[package]\nformat = 1\nid = acme.edit\nname = Edit\n"
                          "version = 1.2.3\nkind = app\n";

// Both parts follow the same rule, so the limit of 8 characters is tried once on each side of the
// dot.
TEST(ManifestVocabulary, Ids) {
  struct Case {
    const char *id;
    bool valid;
  } cases[] = {{"acme.edit", true},
               {"a.b", true},
               {"acme_1.x_2", true},
               {"abcdefgh.abcdefgh", true},
               {"abcdefghi.x", false},
               {"x.abcdefghi", false},
               {"Acme.edit", false},
               {"acme", false},
               {"acme.", false},
               {".edit", false},
               {"a.b.c", false},
               {"ac-me.edit", false},
               {"", false}};
  for (const Case &c : cases)
    EXPECT_EQ(pkgIdValid(c.id), c.valid) << c.id;
  EXPECT_FALSE(pkgIdValid(nullptr));

  // Eight characters for a part and one for the terminator.
  char vendor[9], name[9];
  ASSERT_TRUE(pkgIdSplit("tessik.yoz", vendor, name));
  EXPECT_STREQ(vendor, "tessik");
  EXPECT_STREQ(name, "yoz");
  EXPECT_FALSE(pkgIdSplit("a.b.c", vendor, name));

  char part[9];
  // Letters are lowered, the space, "-" and "!" are dropped, and the rest is cut to 8:
  // "mygreateditor" becomes "mygreate". Input with nothing usable gives an empty part, which is
  // not a valid one, so a caller has to be ready for that.
  pkgIdPartFrom("My Great-Editor!", part);
  EXPECT_STREQ(part, "mygreate");
  pkgIdPartFrom(nullptr, part);
  EXPECT_STREQ(part, "");
  pkgIdPartFrom("--", part);
  EXPECT_STREQ(part, "");
}

// One to three parts are accepted, each up to 65535, with leading zeros ignored. Signs, spaces and
// empty parts make the whole text invalid.
TEST(ManifestVocabulary, Versions) {
  struct Case {
    const char *text;
    bool valid;
    uint16_t a, b, c;
  } cases[] = {{"2", true, 2, 0, 0},        {"1.4", true, 1, 4, 0},
               {"1.2.3", true, 1, 2, 3},    {"65535.0.65535", true, 65535, 0, 65535},
               {"007.01.1", true, 7, 1, 1}, {"1.70000", false, 0, 0, 0},
               {"1.2.3.4", false, 0, 0, 0}, {"1.", false, 0, 0, 0},
               {".1", false, 0, 0, 0},      {"1..2", false, 0, 0, 0},
               {"", false, 0, 0, 0},        {"+1", false, 0, 0, 0},
               {"1 .2", false, 0, 0, 0},    {"99999999999999999999", false, 0, 0, 0}};
  for (const Case &c : cases) {
    // Starting from 9 shows that parts absent from the text are really written as 0: "2" must give
    // 2, 0, 0 and not 2, 9, 9.
    uint16_t v[3] = {9, 9, 9};
    EXPECT_EQ(pkgVersionParse(c.text, v), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(v[0], c.a) << c.text;
      EXPECT_EQ(v[1], c.b) << c.text;
      EXPECT_EQ(v[2], c.c) << c.text;
    }
  }
  uint16_t v[3] = {1, 65535, 7};
  uint64_t packed = pkgVersionPack(v);
  // The first part sits in the lowest 16 bits, so packed values must not be compared as plain
  // numbers. 2.0.0 packs to just 2, far less than 1.65535.65535, though it is the newer version;
  // pkgVersionCompare has to be used for the order.
  EXPECT_EQ(packed, 1ULL | 65535ULL << 16 | 7ULL << 32);
  // The full text "1.65535.7" needs ten bytes with its terminator, so eight bytes lose the last
  // part.
  char text[8];
  pkgVersionFormat(packed, text, sizeof text);
  EXPECT_STREQ(text, "1.65535"); // cut to the buffer

  auto ver = [](unsigned a, unsigned b, unsigned c) {
    uint16_t x[3] = {(uint16_t)a, (uint16_t)b, (uint16_t)c};
    return pkgVersionPack(x);
  };
  EXPECT_EQ(pkgVersionCompare(ver(1, 2, 3), ver(1, 2, 3)), 0);
  EXPECT_EQ(pkgVersionCompare(ver(2, 0, 0), ver(1, 65535, 65535)), 1);
  EXPECT_EQ(pkgVersionCompare(ver(1, 1, 65535), ver(1, 2, 0)), -1);
  EXPECT_EQ(pkgVersionCompare(ver(1, 2, 3), ver(1, 2, 4)), -1);
}

// The position of a name in the list is the number of its kind, so a kind inserted in the middle
// would renumber those after it and fail here.
TEST(ManifestVocabulary, Kinds) {
  const char *names[] = {"app",       "library", "widget", "font", "bank",   "theme",
                         "wallpaper", "sound",   "saver",  "help", "bundle", "system"};
  for (int i = 0; i < 12; i++) {
    EXPECT_STREQ(pkgKindName(i), names[i]);
    int32_t k = -1;
    // The name is parsed in upper case to show that case does not matter, while pkgKindName gives
    // the lower case form.
    std::string upper = names[i];
    for (char &c : upper)
      c = (char)toupper(c);
    EXPECT_TRUE(pkgKindParse(upper.c_str(), &k));
    EXPECT_EQ(k, i);
  }
  EXPECT_STREQ(pkgKindName(12), "");
  EXPECT_STREQ(pkgKindName(-1), "");
  // An unknown name must leave the caller's value alone, so the 5 has to survive.
  int32_t k = 5;
  EXPECT_FALSE(pkgKindParse("apps", &k));
  EXPECT_EQ(k, 5);
}

TEST(ManifestParse, ReadsEveryField) {
  // The text mixes what a reader must tolerate: keys in mixed case, a key before the first
  // section, an unknown key and an unknown section. The name appears three times, but only the one
  // in [Package] counts, so the others neither replace it nor raise the "given twice" error. Size
  // and digest may be separated by a space or a tab.
  std::string text = "; a manifest\r\n"
                     "name = before any section\r\n"
                     "[Package]\r\n"
                     "Format = 1\r\nID = acme.edit\r\nname = The Editor\r\n"
                     "VERSION = 1.2\r\nkind = App\r\nsummary = Edits = text\r\n"
                     "publisher = Acme\r\nauthor = A. Person\r\nlicence = MIT\r\n"
                     "homepage = http://example.org/\r\nyoz = 1.1\r\nabi = 10\r\n"
                     "unknown = ignored\r\n"
                     "[depends]\r\nacme.lib = 2.0.1\r\n"
                     "[other]\r\nname = ignored\r\n"
                     "[files]\r\nAPPS/ACME/EDIT/EDIT.APP = 1234 " +
                     std::string(64, 'F') +
                     "\r\n"
                     "APPS/ACME/EDIT/README.TXT = 0\t" +
                     kDigest + "\r\n";
  PkgManifest m;
  char err[420] = "";
  ASSERT_TRUE(pkgManifestParse(text.data(), (int)text.size(), &m, err, sizeof err)) << err;
  EXPECT_EQ(m.format, 1);
  EXPECT_STREQ(m.id, "acme.edit");
  EXPECT_STREQ(m.name, "The Editor");
  EXPECT_EQ(m.version[0], 1);
  EXPECT_EQ(m.version[1], 2);
  EXPECT_EQ(m.version[2], 0);
  EXPECT_EQ(m.kind, PkgKindApp);
  EXPECT_STREQ(m.summary, "Edits = text");
  EXPECT_STREQ(m.publisher, "Acme");
  EXPECT_STREQ(m.author, "A. Person");
  EXPECT_STREQ(m.licence, "MIT");
  EXPECT_STREQ(m.homepage, "http://example.org/");
  EXPECT_EQ(m.yoz[1], 1);
  EXPECT_EQ(m.abi, 10);
  ASSERT_EQ(m.depends.size(), 1u);
  EXPECT_STREQ(m.depends[0].id, "acme.lib");
  EXPECT_EQ(m.depends[0].version[2], 1);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].path, "APPS/ACME/EDIT/EDIT.APP");
  EXPECT_EQ(m.files[0].size, 1234u);
  // The digest was written as capital F digits, so either case must decode.
  EXPECT_EQ(m.files[0].sha256[0], 0xff);
  EXPECT_EQ(m.files[1].size, 0u);
  EXPECT_EQ(m.files[1].sha256[31], 0xaa);
  // The total is the sum of the file sizes, here 1234 + 0.
  EXPECT_EQ(pkgManifestBytes(&m), 1234u);
  pkgManifestFree(&m);
}

TEST(ManifestParse, ErrorSentences) {
  const std::string file = "\n[files]\nA.TXT = ";
  // The numeric cases stand one past the limit: 2147483648 for the signed abi and 4294967296 for
  // the unsigned file size. The 18-character ids exceed 17, which is two parts of 8 and the dot.
  // The cases also fix an order: a repeated format line is reported as a duplicate before its
  // number is judged, and a missing format is reported ahead of missing fields, which is why empty
  // text gets that sentence.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"[package]\nformat = 1\n[package", "Line 3 is not a [section] or a key = value line (or "
                                          "it is too long, or has a control character)."},
      {"\xEF\xBB\xBF[package]\n", "Line 1 is not a [section] or a key = value line (or it is "
                                  "too long, or has a control character)."},
      {kHead + "Name = Other\n", "Line 7: name is given twice."},
      {kHead + "format = 1\n", "Line 7: format is given twice."},
      {kHead + "abi = -1\n", "Line 7: abi must be a whole number."},
      {kHead + "abi = 1x\n", "Line 7: abi must be a whole number."},
      {kHead + "abi = 2147483648\n", "Line 7: abi must be a whole number."},
      {kHead + "abi =\n", "Line 7: abi must be a whole number."},
      {"[package]\nformat = -1\n", "Line 2: format must be a whole number."},
      {kHead + "yoz = 1.70000\n", "Line 7: yoz is not a version (such as 1.2.0)."},
      {"[package]\nkind = Apps\n", "Line 2: Apps is not a kind of package."},
      {"[package]\nid = " + std::string(18, 'a') + "\n",
       "Line 2: the value is too long (at most 17 characters)."},
      {kHead + "summary = " + std::string(128, 's') + "\n",
       "Line 7: the value is too long (at most 127 characters)."},
      {kHead + "[depends]\nacme.lib = 1.x\n", "Line 8: the version of acme.lib is not a version."},
      {kHead + "[depends]\n" + std::string(18, 'd') + " = 1\n",
       "Line 8: " + std::string(18, 'd') + " is too long for a package id."},
      {kHead + file + "12\n", "Line 9: a file needs its size and SHA-256."},
      {kHead + file + "12" + kDigest + "\n", "Line 9: a file needs its size and SHA-256."},
      {kHead + file + "-1 " + kDigest + "\n", "Line 9: a file needs its size and SHA-256."},
      {kHead + file + "4294967296 " + kDigest + "\n", "Line 9: a file needs its size and SHA-256."},
      {kHead + file + "12 " + std::string(63, 'a') + "\n",
       "Line 9: the SHA-256 of A.TXT is not 64 hex digits."},
      {kHead + file + "12 " + kDigest + "0\n",
       "Line 9: the SHA-256 of A.TXT is not 64 hex digits."},
      {kHead + file + "12 " + std::string(63, 'a') + "g\n",
       "Line 9: the SHA-256 of A.TXT is not 64 hex digits."},
      {kHead + "format = 2\n", "Line 7: format is given twice."},
      {"[package]\nformat = 2\nid = acme.edit\nname = Edit\nversion = 1\nkind = app\n",
       "This package needs a newer YOZ (its manifest is format 2)."},
      {"[package]\nformat = 1\nid = acme.edit\nversion = 1\nkind = app\n",
       "The manifest needs an id, a name, a version, and a kind."},
      {"[package]\nid = acme.edit\nname = Edit\nversion = 1\nkind = app\n",
       "The manifest has no format number: it is not a YOZ package manifest."},
      {"[package]\nformat = 0\nid = acme.edit\nname = Edit\nversion = 1\nkind = app\n",
       "The manifest has no format number: it is not a YOZ package manifest."},
      {"", "The manifest has no format number: it is not a YOZ package manifest."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parseError(c.text), c.want) << c.text;

  // Accepted edge cases.
  EXPECT_EQ(parseError(kHead + file + "4294967295 " + kDigest + "\n"), "");
  // Parsing accepts a path listed twice. Duplicates are the business of pkgManifestCheck, which
  // needs the complete record.
  EXPECT_EQ(parseError(kHead + file + "1 " + kDigest + "\nA.TXT = 2 " + kDigest + "\n"), "");
  // An empty value still counts as given, so the line's presence is enough here. Whether the id is
  // a good one is again left to pkgManifestCheck.
  EXPECT_EQ(parseError("[package]\nformat = 1\nid =\nname =\nversion = 0\nkind = bundle\n"), "");
}

// Whether a format line is present decides how strict the reading is. Without one, nothing is
// required; with "format = 1", a template must have the same fields as a full manifest, and a
// newer format is refused in both.
TEST(ManifestParse, TemplatesMayLackEverything) {
  EXPECT_EQ(parseError("[package]\nname = Edit\n", true), "");
  EXPECT_EQ(parseError("", true), "");
  EXPECT_EQ(parseError("[package]\nformat = 3\n", true),
            "This package needs a newer YOZ (its manifest is format 3).");
  EXPECT_EQ(parseError("[package]\nformat = 1\nname = Edit\n", true),
            "The manifest needs an id, a name, a version, and a kind.");

  yoztest::TempDir dir;
  yoztest::writeText(dir / "T.INI", "[package]\nname = Edit\n");
  PkgManifest m;
  char err[64] = "";
  ASSERT_TRUE(pkgTemplateRead((dir / "T.INI").c_str(), &m, err, sizeof err));
  // The file has no format line, so the 1 is the default given to the record, and the kind stays
  // PkgKindNone until something sets it.
  EXPECT_EQ(m.format, 1);
  EXPECT_EQ(m.kind, PkgKindNone);
  EXPECT_STREQ(m.name, "Edit");

  // A missing file leaves the record alone; the sentence is cut to the buffer.
  std::string missing = dir / "NONE.INI";
  char small[16];
  // The same record is passed again on purpose: the name read before must still be there after the
  // failure. This differs from a parse that fails, which empties the record.
  EXPECT_FALSE(pkgTemplateRead(missing.c_str(), &m, small, sizeof small));
  // 16 bytes leave room for 15 characters and the terminator.
  EXPECT_EQ(std::string(small), ("Cannot read " + missing).substr(0, 15));
  EXPECT_STREQ(m.name, "Edit");
  pkgManifestFree(&m);
}

// Fixes the text byte for byte, including the CRLF line ends and the order of the keys. Author,
// homepage and yoz are unset and have no line, and neither [depends] nor [files] appears while its
// list is empty.
TEST(ManifestFormat, YozTemplateText) {
  PkgManifest m;
  pkgYozManifest(&m);
  EXPECT_EQ(formatted(m), "[package]\r\nformat = 1\r\nid = tessik.yoz\r\nname = YOZ\r\n"
                          "version = 1.0.0\r\nkind = system\r\n"
                          "summary = The YOZ desktop and its programs.\r\n"
                          "publisher = Tessik Orchard Studios\r\nlicence = MIT\r\nabi = 10\r\n");
  // The abi line in the text above is written out as 10, so a new pkgAbiVersion has to be matched
  // there as well.
  EXPECT_EQ(pkgAbiVersion, 10);
  pkgManifestFree(&m);
}

TEST(ManifestFormat, SectionsAndOptionalLines) {
  PkgManifest m;
  pkgManifestInit(&m);
  EXPECT_EQ(m.format, 1);
  EXPECT_EQ(m.kind, PkgKindNone);
  // The lines for id, name, version and kind are written even when they have no value, unlike the
  // optional ones.
  EXPECT_EQ(formatted(m), "[package]\r\nformat = 1\r\nid = \r\nname = \r\nversion = 0.0.0\r\n"
                          "kind = \r\n");
  strcpy(m.id, "acme.edit");
  m.kind = PkgKindApp;
  // A single part other than zero is enough for the yoz line to appear, here as 0.0.4.
  m.yoz[2] = 4;
  // The packed value 1 has just the lowest part set and is therefore version 1.0.0.
  pkgManifestAddDepend(&m, "acme.averyveryverylongid", 1);
  uint8_t digest[32];
  // Gives 32 different bytes, wrapping past 255 from i = 29 on, so swapped or repeated bytes would
  // show in the hex text.
  for (int i = 0; i < 32; i++)
    digest[i] = (uint8_t)(i * 9);
  // A size above 2147483647 would come out negative if it were formatted as a signed number.
  ASSERT_TRUE(pkgManifestAddFile(&m, "APPS/ACME/EDIT/EDIT.APP", 4000000000u, digest));
  EXPECT_STREQ(m.depends[0].id, "acme.averyveryver"); // cut to 17
  char hex[65];
  pkgHexEncode(digest, 32, hex);
  EXPECT_EQ(formatted(m), "[package]\r\nformat = 1\r\nid = acme.edit\r\nname = \r\n"
                          "version = 0.0.0\r\nkind = app\r\nyoz = 0.0.4\r\n"
                          "\r\n[depends]\r\nacme.averyveryver = 1.0.0\r\n"
                          "\r\n[files]\r\nAPPS/ACME/EDIT/EDIT.APP = 4000000000 " +
                              std::string(hex) + "\r\n");
  pkgManifestFree(&m);

  // Each line must fit 355 characters: a 284-character path makes a file
  // line of exactly that, one more character makes no text at all.
  for (size_t len : {284, 285}) {
    // The line is the path, " = ", "1", a space, 64 hex digits and CRLF: 284 + 3 + 1 + 1 + 64 + 2
    // = 355. A line that does not fit yields no text instead of a cut one, since a shortened
    // digest or path would make a manifest that is wrong.
    PkgManifest big;
    pkgManifestInit(&big);
    // Adding a file does not test its path, so even these overlong names get in.
    ASSERT_TRUE(pkgManifestAddFile(&big, std::string(len, 'P').c_str(), 1, digest));
    int n = -1;
    char *text = pkgManifestFormat(&big, &n);
    EXPECT_EQ(text != nullptr, len == 284) << len;
    // For the longer path text is null, which free accepts.
    free(text);
    pkgManifestFree(&big);
  }
}

// Compares the stored fields and the order of both lists, but leaves out fileIndex, which is built
// on demand and is not part of the content.
void expectSame(const PkgManifest &a, const PkgManifest &b) {
  EXPECT_EQ(a.format, b.format);
  EXPECT_STREQ(a.id, b.id);
  EXPECT_STREQ(a.name, b.name);
  EXPECT_EQ(memcmp(a.version, b.version, sizeof a.version), 0);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_STREQ(a.summary, b.summary);
  EXPECT_STREQ(a.publisher, b.publisher);
  EXPECT_STREQ(a.author, b.author);
  EXPECT_STREQ(a.licence, b.licence);
  EXPECT_STREQ(a.homepage, b.homepage);
  EXPECT_EQ(memcmp(a.yoz, b.yoz, sizeof a.yoz), 0);
  EXPECT_EQ(a.abi, b.abi);
  // A size mismatch has to end the helper here, or the loop would read past the shorter list. It
  // ends just this function, and the calling test goes on.
  ASSERT_EQ(a.depends.size(), b.depends.size());
  for (size_t i = 0; i < a.depends.size(); i++) {
    EXPECT_STREQ(a.depends[i].id, b.depends[i].id);
    // Six bytes are the three 16-bit parts of a version.
    EXPECT_EQ(memcmp(a.depends[i].version, b.depends[i].version, 6), 0);
  }
  ASSERT_EQ(a.files.size(), b.files.size());
  for (size_t i = 0; i < a.files.size(); i++) {
    EXPECT_EQ(a.files[i].path, b.files[i].path);
    EXPECT_EQ(a.files[i].size, b.files[i].size);
    EXPECT_EQ(memcmp(a.files[i].sha256, b.files[i].sha256, 32), 0);
  }
}

TEST(ManifestFormat, ParseOfFormatGivesTheSameRecord) {
  // A record using every field at its limits, in an order that sorting would
  // change.
  PkgManifest m;
  pkgManifestInit(&m);
  snprintf(m.id, sizeof m.id, "%s", "abcdefgh.abcdefgh");
  snprintf(m.name, sizeof m.name, "%s", std::string(127, 'n').c_str());
  m.version[0] = 65535;
  m.version[2] = 7;
  m.kind = PkgKindHelp;
  // "=", ";" and "#" inside a value must survive the trip, since they have a meaning elsewhere on
  // a line.
  snprintf(m.summary, sizeof m.summary, "%s", "A = B ; C # D");
  snprintf(m.author, sizeof m.author, "%s", "Tab\tInside");
  snprintf(m.homepage, sizeof m.homepage, "%s", "http://x/");
  m.yoz[0] = 1;
  m.abi = 2147483647;
  // "zz.last" goes in before "aa.first", so a formatter or parser that sorts would be caught by
  // expectSame. Its version is 65535.0.7, taken from the record itself.
  pkgManifestAddDepend(&m, "zz.last", pkgVersionPack(m.version));
  pkgManifestAddDepend(&m, "aa.first", 0);
  // The names run down from F19 to F0 while the sizes grow from 0 to 19 * 1000003 = 19000057. Each
  // file has its own digest byte, so entries that change places can't compare as equal.
  for (int i = 0; i < 20; i++) {
    uint8_t d[32];
    memset(d, 255 - i, sizeof d);
    std::string path = "APPS/ABCDEFGH/ABCDEFGH/F" + std::to_string(19 - i) + ".HLP";
    ASSERT_TRUE(pkgManifestAddFile(&m, path.c_str(), (uint32_t)i * 1000003u, d));
  }

  // The paths suit a help package alone, yet every kind must pass, because parsing does not apply
  // the rules about places.
  for (int kind = 0; kind <= 11; kind++) {
    m.kind = kind;
    std::string text = formatted(m);
    PkgManifest back;
    char err[420] = "";
    ASSERT_TRUE(pkgManifestParse(text.data(), (int)text.size(), &back, err, sizeof err)) << err;
    expectSame(m, back);
    // Formatting the parsed record again must give the same bytes, so reading and rewriting a
    // manifest does not alter it.
    EXPECT_EQ(formatted(back), text);
    pkgManifestFree(&back);
  }
  pkgManifestFree(&m);
}

TEST(ManifestRecord, CopyIsDeepAndFreeEmpties) {
  PkgManifest m;
  pkgYozManifest(&m);
  uint8_t d[32] = {1};
  // Enough files for the lookup below to use an index, so the copy is taken from a record that has
  // one.
  for (int i = 0; i < 16; i++)
    pkgManifestAddFile(&m, ("SYSTEM/F" + std::to_string(i)).c_str(), 10, d);
  pkgManifestAddDepend(&m, "acme.lib", 1);
  ASSERT_NE(pkgManifestFindFile(&m, "system/f3"), nullptr); // builds the index

  PkgManifest copy;
  ASSERT_TRUE(pkgManifestCopy(&copy, &m));
  // The index stays behind. The copy builds its own when a lookup first needs it, and so can't
  // refer to the files of the source.
  EXPECT_FALSE(copy.fileIndex.has_value());
  // The source is freed before the copy is read, so a list still shared by the two would show up
  // as lost or damaged data.
  pkgManifestFree(&m);
  EXPECT_TRUE(m.files.empty() && m.depends.empty() && !m.fileIndex);
  EXPECT_EQ(copy.files.size(), 16u);
  EXPECT_STREQ(copy.name, "YOZ");
  EXPECT_STREQ(copy.depends[0].id, "acme.lib");
  // Searching with "\" finds a path stored with "/", and the result is the entry as stored.
  PkgFile *f = pkgManifestFindFile(&copy, "SYSTEM\\F15");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->path, "SYSTEM/F15");
  pkgManifestFree(&copy);
  pkgManifestFree(&copy); // harmless twice
}

// Every entry has its own size, which serves as a label for the one that was found. With the long
// path added, the records hold 4, 17 and 41 files, so the same lookups run once by plain scan and
// twice through the index, and must agree.
TEST(ManifestRecord, FindFileWithAndWithoutIndex) {
  uint8_t d[32] = {};
  for (int count : {3, 16, 40}) {
    PkgManifest m;
    pkgManifestInit(&m);
    pkgManifestAddFile(&m, "APPS/ACME/EDIT/EDIT.APP", 1, d);
    pkgManifestAddFile(&m, "apps/acme/edit/edit.app", 2, d); // same key: the first wins
    // Stored with a "/" at the end, but found below without it.
    pkgManifestAddFile(&m, "APPS/ACME/EDIT/DOCS/", 3, d);
    for (int i = 3; i < count; i++)
      pkgManifestAddFile(&m, ("APPS/ACME/EDIT/X" + std::to_string(i) + ".DAT").c_str(), 4, d);
    std::string longPath(300, 'L');
    pkgManifestAddFile(&m, longPath.c_str(), 5, d); // has no key

    PkgFile *f = pkgManifestFindFile(&m, "apps\\ACME\\EDIT\\EDIT.APP");
    ASSERT_NE(f, nullptr) << count;
    EXPECT_EQ(f->size, 1u);
    // The index appears with the first lookup in a large enough record; a small one is searched
    // without ever building it.
    EXPECT_EQ(m.fileIndex.has_value(), count >= 16);
    f = pkgManifestFindFile(&m, "APPS/ACME/EDIT/DOCS");
    ASSERT_NE(f, nullptr) << count;
    EXPECT_EQ(f->size, 3u);
    // A folder that merely contains files is not an entry, and neither is a path that stops one
    // letter short. Lookups match whole paths, not beginnings.
    EXPECT_EQ(pkgManifestFindFile(&m, "APPS/ACME/EDIT"), nullptr);
    EXPECT_EQ(pkgManifestFindFile(&m, "APPS/ACME/EDIT/EDIT.AP"), nullptr);
    EXPECT_EQ(pkgManifestFindFile(&m, nullptr), nullptr);
    // A searched path without a key falls back to the plain scan.
    f = pkgManifestFindFile(&m, longPath.c_str());
    ASSERT_NE(f, nullptr) << count;
    EXPECT_EQ(f->size, 5u);
    // Files added after the index exists are found through it.
    pkgManifestAddFile(&m, "APPS/ACME/EDIT/LATE.DAT", 6, d);
    // The added file must be found in the index built by the first lookup, or by the scan in the
    // small record. The search uses another case than the stored path.
    f = pkgManifestFindFile(&m, "Apps/Acme/Edit/Late.dat");
    ASSERT_NE(f, nullptr) << count;
    EXPECT_EQ(f->size, 6u);
    pkgManifestFree(&m);
  }
}

} // namespace
