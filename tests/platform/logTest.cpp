// The log file with its trimming, the memory log and the out-of-memory stop.
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <unistd.h>

using yoztest::readText;
using yoztest::TempDir;

namespace {

// Runs a test inside its own folder with the default log settings, and puts
// the settings and the working folder back afterwards.
class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(getcwd(mSaved, sizeof mSaved), nullptr);
    ASSERT_EQ(chdir(mTmp.path().c_str()), 0);
    platformSetLogPath(nullptr);
    platformSetLogLimit(0);
  }
  void TearDown() override {
    platformSetLogPath(nullptr);
    platformSetLogLimit(0);
    EXPECT_EQ(chdir(mSaved), 0);
  }
  TempDir mTmp;

private:
  char mSaved[4096];
};

// A line of exactly len bytes including its line break.
std::string lineOf(char c, size_t len) {
  return std::string(len - 1, c);
}

} // namespace

TEST_F(LogTest, AppendsLinesToYozLogInTheWorkingFolder) {
  EXPECT_STREQ(platformLogPath(), "yoz.log");
  yozLog("Packages: %s %d", "kept", 3);
  yozLog("second");
  EXPECT_EQ(readText(mTmp / "yoz.log"), "Packages: kept 3\nsecond\n");

  std::string other = mTmp / "other.log";
  platformSetLogPath(other.c_str());
  EXPECT_EQ(std::string(platformLogPath()), other);
  yozLog("elsewhere");
  EXPECT_EQ(readText(other), "elsewhere\n");
  std::string unopenable = mTmp / "NO/SUCH/x.log";
  platformSetLogPath(unopenable.c_str());
  yozLog("dropped silently");
}

TEST_F(LogTest, TrimKeepsNoteAndWholeLinesOfTheLastHalf) {
  platformSetLogLimit(1000);
  // Ten lines of 100 bytes reach the limit without passing it.
  for (char c = 'a'; c < 'a' + 10; ++c)
    yozLog("%s", lineOf(c, 100).c_str());
  EXPECT_EQ(readText("yoz.log").size(), 1000u);
  yozLog("xy"); // 1003 bytes: trimmed
  // The last 500 bytes start inside line 'f'; that partial line goes.
  std::string expected = "Log: older lines were removed when the log passed 1000 bytes\n";
  for (char c = 'g'; c < 'a' + 10; ++c)
    expected += lineOf(c, 100) + "\n";
  expected += "xy\n";
  EXPECT_EQ(readText("yoz.log"), expected);
  EXPECT_EQ(yoztest::listDir(mTmp.path()), std::vector<std::string>{"yoz.log"});
}

TEST_F(LogTest, TrimDropsALineLongerThanHalfTheLimit) {
  platformSetLogLimit(100);
  yozLog("%s", std::string(300, 'z').c_str());
  EXPECT_EQ(readText("yoz.log"), "Log: older lines were removed when the log passed 100 bytes\n");
  yozLog("next");
  EXPECT_EQ(readText("yoz.log"),
            "Log: older lines were removed when the log passed 100 bytes\nnext\n");
}

TEST_F(LogTest, MemoryLog) {
  platformSetLogMemory();
  EXPECT_STREQ(platformLogPath(), "");
  yozLog("hello %d", 1);
  std::string text = platformLogMemory();
  EXPECT_EQ(text.substr(text.size() - 8), "hello 1\n");

  std::string longMessage(600, 'm');
  longMessage.replace(505, 5, "ABCDE");
  yozLog("%s", longMessage.c_str());
  text = platformLogMemory();
  EXPECT_EQ(text.substr(text.size() - 511), longMessage.substr(0, 510) + "\n");

  // Past 16383 characters whole lines leave from the front.
  for (int i = 0; i < 2000; ++i)
    yozLog("line %04d of the memory log", i);
  text = platformLogMemory();
  EXPECT_LE(text.size(), 16383u);
  EXPECT_GT(text.size(), 16383u - 40);
  EXPECT_EQ(text.compare(0, 5, "line "), 0);
  size_t firstBreak = text.find('\n');
  EXPECT_EQ(firstBreak, std::strlen("line 0000 of the memory log"));
  EXPECT_EQ(text.substr(text.size() - 28), "line 1999 of the memory log\n");
  EXPECT_FALSE(yoztest::fileExists(mTmp / "yoz.log"));

  platformSetLogPath(nullptr); // back to the file; the memory text stays readable
  EXPECT_STREQ(platformLogPath(), "yoz.log");
  EXPECT_EQ(std::string(platformLogMemory()), text);
}

TEST_F(LogTest, OutOfMemoryLogsAndStops) {
  EXPECT_DEATH(platformOutOfMemory(12345ul), "");
  EXPECT_EQ(readText("yoz.log"), "out of memory (12345 bytes) in dynamic array\n");
  std::new_handler handler = platformOutOfMemory; // the form std::set_new_handler takes
  EXPECT_DEATH(handler(), "");
  EXPECT_EQ(readText("yoz.log"), "out of memory (12345 bytes) in dynamic array\nout of memory\n");
}
