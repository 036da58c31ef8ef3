// The INI line reader and hex coding.
#include "pkgIni.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reads a whole text into a compact trace: "S(name)" for a section line,
// "P(key|value)" for a pair, "B@line" for a bad line (reading stops there).
std::string trace(const std::string &text) {
  // Each call to pkgIniNext yields one event, and the fields of ini are copied into the string
  // before the next call can overwrite them.
  PkgIni ini;
  pkgIniStart(&ini, text.data(), (int)text.size());
  std::string out;
  for (;;) {
    int r = pkgIniNext(&ini);
    if (r == PkgIniEnd)
      break;
    // An unnamed section still gives an event, so "[]" traces as "S()" and not as nothing.
    if (r == PkgIniSection)
      out += "S(" + std::string(ini.section) + ")";
    else if (r == PkgIniPair)
      out += "P(" + std::string(ini.key) + "|" + ini.value + ")";
    else
      return out + "B@" + std::to_string(ini.line);
  }
  return out;
}

// The expected traces fix that section names come back in lower case while keys keep theirs, and
// that the first "=" splits a pair. "k = a = b" therefore gives the value "a = b", and a ";" after
// a value belongs to that value.
TEST(IniReader, ReadsSectionsPairsAndComments) {
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {
      {"", ""},
      {"[ Package ]\nName = Edit", "S(package)P(Name|Edit)"},
      {"[A]\r\nk = v\r\n", "S(a)P(k|v)"},
      {"  \n\t\n; comment\n# other\nk=v", "P(k|v)"},
      {"k = a = b", "P(k|a = b)"},
      {"k = v ; not a comment", "P(k|v ; not a comment)"},
      {"name =", "P(name|)"},
      {"[]\nk=v", "S()P(k|v)"},
      {"k\t=\tv\t", "P(k|v)"},
      // bad lines
      {"[package", "B@1"},
      {"[package] x", "B@1"},
      {"\n\njust words", "B@3"},
      {"= value", "B@1"},
      {"; comment with \x1b escape", "B@1"},
      {"k = v\rw", "B@1"},
      {"\xEF\xBB\xBF[package]", "B@1"},
      {"k = \x7f", "B@1"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(trace(c.text), c.want) << c.text;
}

// For each field the longest accepted length is tried next to one character more. The longer one
// must give a bad line, not a shortened name or value.
TEST(IniReader, LengthLimits) {
  std::string section31(31, 's'), section32(32, 's');
  EXPECT_EQ(trace("[" + section31 + "]"), "S(" + section31 + ")");
  EXPECT_EQ(trace("[" + section32 + "]"), "B@1");
  std::string key259(259, 'k'), key260(260, 'k');
  EXPECT_EQ(trace(key259 + " = v"), "P(" + key259 + "|v)");
  EXPECT_EQ(trace(key260 + " = v"), "B@1");
  std::string value159(159, 'v'), value160(160, 'v');
  EXPECT_EQ(trace("k = " + value159), "P(k|" + value159 + ")");
  EXPECT_EQ(trace("k = " + value160), "B@1");
}

TEST(IniReader, StopsAtLengthAndStaysAtEnd) {
  const char text[] = "a = 1\nb = 2\n";
  PkgIni ini;
  pkgIniStart(&ini, text, 5); // only "a = 1", no terminator needed
  EXPECT_EQ(pkgIniNext(&ini), PkgIniPair);
  EXPECT_STREQ(ini.key, "a");
  EXPECT_EQ(pkgIniNext(&ini), PkgIniEnd);
  EXPECT_EQ(pkgIniNext(&ini), PkgIniEnd);
  // The section stays in force until the next section line.
  pkgIniStart(&ini, "[x]\na=1\n\nb=2", 12);
  pkgIniNext(&ini);
  pkgIniNext(&ini);
  pkgIniNext(&ini);
  EXPECT_STREQ(ini.section, "x");
  EXPECT_EQ(ini.line, 4);
}

TEST(Hex, EncodesLowerAndDecodesEitherCaseExactLength) {
  const uint8_t bytes[] = {0x00, 0x9f, 0xAB, 0xff};
  // Two digits for each of the four bytes, plus the terminator.
  char text[9];
  pkgHexEncode(bytes, 4, text);
  EXPECT_STREQ(text, "009fabff");
  uint8_t out[4] = {};
  ASSERT_TRUE(pkgHexDecode("009FaBff", out, 4));
  EXPECT_EQ(memcmp(out, bytes, 4), 0);
  // The strings with "g", a leading space or "0x" do have eight characters, so they can be refused
  // for their characters alone. Seven, nine and no digits test the length.
  for (const char *bad : {"009fabf", "009fabff0", "009fabfg", "", " 009fabf", "0x9fabff"})
    EXPECT_FALSE(pkgHexDecode(bad, out, 4)) << bad;
  EXPECT_FALSE(pkgHexDecode(nullptr, out, 4));
}

} // namespace
