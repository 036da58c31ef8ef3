// Small text helpers: trimming, formatted appends, arguments, wildcards.
#include "yozPlatformUtil.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(Trim, RightCopyAndSkip) {
  char s[] = "  value \t\r\n";
  // The result is the new length: two leading blanks, which stay, plus the five letters.
  EXPECT_EQ(yozTrimRight(s), 7);
  EXPECT_STREQ(s, "  value");
  char blanks[] = " \t \r\n";
  EXPECT_EQ(yozTrimRight(blanks), 0);
  EXPECT_STREQ(blanks, "");
  EXPECT_EQ(yozTrimRight(nullptr), 0);

  char buf[8];
  // The 7 characters and the terminator fill the 8 bytes exactly; blanks inside the text are kept.
  EXPECT_EQ(yozCopyTrimmed(buf, sizeof buf, " \t key = v \r\n"), 7);
  EXPECT_STREQ(buf, "key = v");
  EXPECT_EQ(yozCopyTrimmed(buf, 4, "  abcdef"), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(yozCopyTrimmed(buf, 4, "ab cd"), 2); // cut, then no trailing blank
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(yozCopyTrimmed(buf, sizeof buf, nullptr), 0);
  EXPECT_STREQ(buf, "");
  // With size 0 there is no room even for a terminator, so the old text must survive.
  std::strcpy(buf, "keep");
  EXPECT_EQ(yozCopyTrimmed(buf, 0, "x"), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(yozCopyTrimmed(nullptr, 5, "x"), 0);

  EXPECT_STREQ(yozSkipWs(" \t x "), "x ");
  EXPECT_EQ(yozSkipWs(nullptr), nullptr);
}

TEST(Append, FitCutAndChains) {
  char buf[10] = "12345";
  // Appending at 5 in 10 bytes leaves room for 4 characters and the terminator: "abcde" is
  // refused, "abcd" ends at 9.
  EXPECT_EQ(yozStrAppendf(buf, sizeof buf, 5, "%s", "abcde"), -1);
  EXPECT_EQ(yozStrAppendf(buf, sizeof buf, 5, "%s", "abcd"), 9);
  EXPECT_STREQ(buf, "12345abcd");
  // The cutting variant drops the z that does not fit and still returns a usable position.
  EXPECT_EQ(yozStrAppendfCut(buf, sizeof buf, 5, "%s", "vwxyz"), 9);
  EXPECT_STREQ(buf, "12345vwxy");
  // Text from position 2 on is replaced and ended anew, so "12" and "7" give "127" with no old
  // tail.
  EXPECT_EQ(yozStrAppendfCut(buf, sizeof buf, 2, "%d", 7), 3);
  EXPECT_STREQ(buf, "127");

  // Invalid positions.
  EXPECT_EQ(yozStrAppendf(buf, sizeof buf, -1, "x"), -1);
  // Position 10 equals the size, so not even the terminator would fit.
  EXPECT_EQ(yozStrAppendf(buf, sizeof buf, 10, "x"), -1);
  EXPECT_EQ(yozStrAppendf(nullptr, 10, 0, "x"), -1);
  // The cutting variant hands a position outside the buffer back unchanged.
  EXPECT_EQ(yozStrAppendfCut(buf, sizeof buf, 10, "x"), 10);
  EXPECT_EQ(yozStrAppendfCut(buf, sizeof buf, -1, "x"), -1);

  // A chain fails as a whole after its first failure.
  char small[6];
  int pos = yozStrAppendf(small, sizeof small, 0, "%s", "abc");
  // Six characters and the terminator need 7 bytes, so this step fails. The empty append after it
  // would fit by itself; it gives -1 because it is handed the failed position.
  pos = yozStrAppendf(small, sizeof small, pos, "%s", "def");
  pos = yozStrAppendf(small, sizeof small, pos, "%s", "");
  EXPECT_EQ(pos, -1);

  char cmd[32];
  // The caller appends the blanks between arguments. Quotes go around the two arguments that hold
  // a blank or a tab, while "run" stays bare.
  pos = yozArgAppend(cmd, sizeof cmd, 0, "run");
  pos = yozStrAppendf(cmd, sizeof cmd, pos, " ");
  pos = yozArgAppend(cmd, sizeof cmd, pos, "my file.txt");
  pos = yozStrAppendf(cmd, sizeof cmd, pos, " ");
  pos = yozArgAppend(cmd, sizeof cmd, pos, "a\tb");
  EXPECT_EQ(pos, static_cast<int>(std::strlen(cmd)));
  EXPECT_STREQ(cmd, "run \"my file.txt\" \"a\tb\"");
  // Without quotes "a b" would just fit in 4 bytes; the two quotes push it over.
  EXPECT_EQ(yozArgAppend(cmd, 4, 0, "a b"), -1);
}

TEST(NextArg, QuotedPlainAndCut) {
  struct Arg {
    std::string text;
    bool quoted;
  };
  // Each call starts where the last one stopped, until null says that no argument is left. quoted
  // starts true so that, even for text without arguments, the check after the loop shows that the
  // final call clears it. size must not exceed the 64 bytes of out.
  auto split = [](const char *text, int size) {
    std::vector<Arg> args;
    char out[64];
    bool quoted = true;
    for (const char *p = text; (p = yozNextArg(p, out, size, &quoted));)
      args.push_back({out, quoted});
    EXPECT_FALSE(quoted);
    return args;
  };
  auto args = split("  \"a b\" c", 64);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].text, "a b");
  EXPECT_TRUE(args[0].quoted);
  EXPECT_EQ(args[1].text, "c");
  EXPECT_FALSE(args[1].quoted);

  // An empty pair of quotes is an argument of its own, and the end of the text closes an open
  // quote.
  args = split("\"\" \"open end", 64);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].text, "");
  EXPECT_TRUE(args[0].quoted);
  EXPECT_EQ(args[1].text, "open end");

  args = split("abcdef\tgh", 4); // cut, but the rest of the argument is consumed
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].text, "abc");
  EXPECT_EQ(args[1].text, "gh");

  EXPECT_TRUE(split(" \t ", 64).empty());
  bool quoted = true;
  EXPECT_EQ(yozNextArg(nullptr, nullptr, 0, &quoted), nullptr);
  EXPECT_FALSE(quoted);
}

TEST(Wildcards, GlobAndFilters) {
  struct Case {
    const char *pattern, *name;
    bool match;
  };
  // Case is ignored, ? takes exactly one character and * may take none. For "*a" and "baba" the
  // star has to take "bab": stopping before the first a would leave "ba" over.
  const Case globs[] = {
      {"*.ypk", "NAME.YPK", true},
      {"a?c", "ABC", true},
      {"a?c", "AC", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"a*b*c", "aXXbYYbc", true},
      {"a*b*c", "aXXbYY", false},
      {"*.*", "NODOT", false},
      {"**x", "abx", true},
      {"x*", "x", true},
      {"*a", "baba", true},
      {"*a", "bab", false},
  };
  for (const Case &c : globs)
    EXPECT_EQ(platformGlobMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  // Only the first 5 characters of the pattern count, that is "*.txt".
  EXPECT_TRUE(globMatchLen("*.txtGARBAGE", 5, "A.TXT"));

  // Semicolons, commas and blanks separate the patterns. A filter with no pattern in it matches
  // any name, and "*.*" matches a name without a dot, unlike in the glob table above.
  const Case filters[] = {
      {"*.txt; *.ini", "X.INI", true},
      {"*.txt;*.ini", "X.BAT", false},
      {" ; ,\t", "ANY", true},
      {"*.*", "NODOT", true},
      {"", "ANY", true},
      {"a.b,c.d", "C.D", true},
  };
  for (const Case &c : filters)
    EXPECT_EQ(platformFilterMatch(c.name, c.pattern), c.match) << c.pattern << " " << c.name;
  EXPECT_TRUE(platformFilterMatch("ANY", nullptr));
}

TEST(Switches, FindStopsAfterRun) {
  const char *argv[] = {"prog", "/x", "/Log=1", "/RUN=EDIT", "/LOG=2"};
  // A switch is found by its beginning, whatever the case.
  EXPECT_EQ(platformFindSwitch(5, argv, "/log="), 2);
  EXPECT_EQ(platformFindSwitch(5, argv, "/RUN"), 3); // compared before the stop
  // This one stands after /RUN, where the search has already ended.
  EXPECT_EQ(platformFindSwitch(5, argv, "/LOG=2"), -1);
  EXPECT_EQ(platformFindSwitch(5, argv, "prog"), -1); // the program name is not searched
  EXPECT_EQ(platformFindSwitch(2, argv, "/log"), -1);
}

TEST(LineEndings, Strip) {
  char buf[] = "a\r\nb\r";
  // The CR before the LF and the CR at the end both go, so 5 characters become 3; the text is
  // compared by that length.
  EXPECT_EQ(platformStripLineEndings(buf, 5), 3);
  EXPECT_EQ(std::string(buf, 3), "a\nb");
  char plain[] = "ab";
  EXPECT_EQ(platformStripLineEndings(plain, 2), 2);
  EXPECT_STREQ(plain, "ab");
  EXPECT_STREQ(platformLineEnding(), "\n");
}
