// Short and long DOS file names.
#include "yozPlatformUtil.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The texts are matched word for word. kBase, kOneDot and kExt are expected from the short-name
// check only, kTooLong, kReserved and kEnd from the long-name check only, and the other three from
// both.
constexpr const char *kEmpty = "Filename must not be empty.";
constexpr const char *kBase = "Filename must be 1-8 characters before the extension.";
constexpr const char *kOneDot = "Filename may contain only one dot.";
constexpr const char *kExt = "Extension must be 3 characters or fewer.";
constexpr const char *kTooLong = "Filename must be 255 characters or fewer.";
constexpr const char *kReserved = "That name is reserved.";
constexpr const char *kInvalid = "Filename contains invalid characters.";
constexpr const char *kEnd = "Filename must not end with a dot or a space.";
constexpr const char *kDevice = "That name is a reserved device name.";

struct Case {
  std::string name;
  const char *message; // null: valid
};

// Takes the validator as a pointer so both tables share it. Printing got in the first branch is
// sound because the message is built only on failure, when got is not null.
void check(const char *(*validate)(const char *), const Case &c) {
  const char *got = validate(c.name.c_str());
  if (!c.message)
    EXPECT_EQ(got, nullptr) << "'" << c.name << "' gave: " << got;
  else
    EXPECT_STREQ(got, c.message) << "'" << c.name << "'";
}

} // namespace

TEST(ShortName, Cases) {
  // A device name counts in any letter case and with any extension, so Lpt9.Doc is refused, but
  // the whole base must match: COM10, COM1X.TXT and CONS pass. A trailing dot is an empty
  // extension and valid, while a leading dot leaves no base.
  const Case cases[] = {
      {"README", nullptr},   {"NAME.TXT", nullptr},     {"NAME.", nullptr},
      {"A", nullptr},        {"12345678.123", nullptr}, {"COM1X.TXT", nullptr},
      {"CONS", nullptr},     {"COM10", nullptr},        {"!#$%&'()", nullptr},
      {"", kEmpty},          {"READMEFIL.TXT", kBase},  {"READMEFIL", kBase},
      {".PROFILE", kBase},   {"A.B.X", kOneDot},        {"NAME.TEXT", kExt},
      {"MY FILE", kInvalid}, {"A+B", kInvalid},         {"A[1].TXT", kInvalid},
      {"A\x7F", kInvalid},   {"\xE9T\xE9", kInvalid},   {"TAB\tX", kInvalid},
      {"CLOCK$", kDevice},   {"CLOCK$.TXT", kDevice},   {"con", kDevice},
      {"Lpt9.Doc", kDevice},
  };
  for (const Case &c : cases)
    check(platformValidateShortName, c);
  EXPECT_STREQ(platformValidateShortName(nullptr), kEmpty);
}

TEST(LongName, Cases) {
  // Lengths 255 and 256 sit on either side of the limit. One or two dots alone are reserved, but
  // three fall under the rule on endings. For devices the part before the first dot decides, so
  // aux.tar.gz is refused.
  const Case cases[] = {
      {std::string(255, 'x'), nullptr},
      {".profile", nullptr},
      {"My Long File Name.text.bak", nullptr},
      {"caf\xC3\xA9", nullptr},
      {"COM1X.TXT", nullptr},
      {"a+b;c,d=e[f]", nullptr},
      {"", kEmpty},
      {std::string(256, 'x'), kTooLong},
      {".", kReserved},
      {"..", kReserved},
      {"...", kEnd},
      {"name.", kEnd},
      {"name ", kEnd},
      {"a\tb", kInvalid},
      {"a?b", kInvalid},
      {"a/b", kInvalid},
      {"a\\b", kInvalid},
      {"a|b", kInvalid},
      {"a:b", kInvalid},
      {"nul.txt", kDevice},
      {"PRN", kDevice},
      {"aux.tar.gz", kDevice},
  };
  for (const Case &c : cases)
    check(platformValidateLongName, c);
  EXPECT_STREQ(platformValidateLongName(nullptr), kEmpty);
}

TEST(LongName, Characters) {
  // -23 is the byte 0xE9 held in a signed char (233 - 256), so a caller may pass a plain char
  // without converting it first.
  for (int c : std::initializer_list<int>{'a', ' ', '.', '+', '[', 0x80, 0xFF, -23})
    EXPECT_TRUE(platformLongNameChar(c)) << c;
  for (int c : std::initializer_list<int>{0, '\t', 0x1F, 0x7F, '"', '*', '/', ':', '<', '>', '?',
                                          '\\', '|'})
    EXPECT_FALSE(platformLongNameChar(c)) << c;
  EXPECT_TRUE(platformLongNames());
}
