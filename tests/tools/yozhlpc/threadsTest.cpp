// A compile on more than one thread: the search index built while the
// sources are parsed and the file written by a thread of its own give the
// same bytes as one thread, and a compile cut short stops them.
#include "hlpcTestUtil.h"

#include <gtest/gtest.h>

using hlpctest::compile;
using hlpctest::MessageCapture;
using hlpctest::openFdCount;
using hlpctest::readBack;
using yoztest::listDir;
using yoztest::readText;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// 3,000 topics of the benchmark's generator (about 6 MB of source): many
// hand-overs to the search thread and several pieces for the writing one.
class ThreadsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sDir = new TempDir;
    auto gen = yoztest::runShell("python3 '" + yoztest::sourceDir() + "/bench/help.gen.py' '" +
                                 *sDir / "src" + "' 3000");
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() {
    delete sDir;
    sDir = nullptr;
  }
  void TearDown() override {
    hlpcSetThreads(0);
    hlpcSetTickFn(nullptr, nullptr);
  }
  static std::vector<std::string> inputs() {
    std::vector<std::string> in;
    for (int i = 0; i < 6; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/src/T%04d.yhs", i);
      in.push_back(sDir->path() + name);
    }
    return in;
  }
  static std::string pictures() { return *sDir / "src"; }
  static TempDir *sDir;
};
TempDir *ThreadsTest::sDir = nullptr;

TEST_F(ThreadsTest, EveryNumberOfThreadsGivesTheSameBytes) {
  TempDir out;
  std::vector<std::string> in = inputs();
  // The last source links to topics that are missing: in lenient mode the
  // checks turn those links into paragraphs after parsing, which changes the
  // search text that the search thread had already seen.
  std::string lenientSrc = out / "missing.yhs";
  writeText(lenientSrc, ".topic extra\n.link nowhere Somewhere else\n.link gone\nText.\n");
  for (unsigned flags : {0u, static_cast<unsigned>(HLPC_LENIENT_LINKS)}) {
    std::vector<std::string> sources = in;
    if (flags & HLPC_LENIENT_LINKS)
      sources.push_back(lenientSrc);
    std::string first;
    for (int threads : {1, 2}) {
      SCOPED_TRACE("flags " + std::to_string(flags) + ", threads " + std::to_string(threads));
      hlpcSetThreads(threads);
      std::string file = out / ("H" + std::to_string(threads) + ".HLP");
      MessageCapture m;
      ASSERT_EQ(compile(sources, file.c_str(), HLPC_QUIET | flags, pictures().c_str()), 0);
      if (threads == 1) {
        first = readText(file);
      } else {
        EXPECT_TRUE(readText(file) == first) << "the bytes differ from one thread's";
        // The independent reader rebuilds the string table and the search
        // index from the file's topics and finds what the compiler stored.
        if (flags == 0) {
          auto r = readBack(file);
          ASSERT_EQ(r.status, 0) << r.err;
        }
      }
    }
  }
}

TEST_F(ThreadsTest, TheEnvironmentSetsTheNumber) {
  TempDir out;
  std::string list;
  for (const std::string &s : inputs())
    list += " '" + s + "'";
  std::string bin = "'" + yoztest::binDir() + "/yozhlpc' --quiet -i '" + pictures() + "'";
  auto one = yoztest::runShell("YOZ_THREADS=1 " + bin + " -o ONE.HLP" + list, out.path());
  auto some = yoztest::runShell("env -u YOZ_THREADS " + bin + " -o SOME.HLP" + list, out.path());
  auto bad = yoztest::runShell("YOZ_THREADS=x " + bin + " -o BAD.HLP" + list, out.path());
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(some.status, 0) << some.err;
  ASSERT_EQ(bad.status, 0) << bad.err;
  EXPECT_TRUE(readText(out / "ONE.HLP") == readText(out / "SOME.HLP"));
  EXPECT_TRUE(readText(out / "ONE.HLP") == readText(out / "BAD.HLP"));
}

// A stop at every stage of a compile whose threads are busy: the search
// thread during parsing, the writing thread in pass 4 with pieces in
// flight. Nothing is left, every file is closed, and the next compile works.
TEST_F(ThreadsTest, ACompileCutShortStopsItsThreads) {
  struct Plan {
    int at;
    int calls = 0;
  };
  auto stopAt = [](void *ctx) {
    Plan *p = static_cast<Plan *>(ctx);
    return ++p->calls != p->at;
  };
  TempDir out;
  std::string file = out / "HELP.HLP", html = out / "HELP.HTM";
  // Ticks: every 64 lines while parsing, then one per topic in pass 3 and
  // in pass 4.
  Plan count{0};
  hlpcSetTickFn(stopAt, &count);
  {
    MessageCapture m;
    ASSERT_EQ(compile(inputs(), nullptr, HLPC_QUIET, pictures().c_str()), 0);
  }
  std::remove(file.c_str());
  const int parsing = count.calls;
  ASSERT_GT(parsing, 1000);
  int fds = openFdCount();
  for (int threads : {1, 2}) {
    for (int at : {parsing / 2, parsing + 3000 + 100, parsing + 6000 - 5}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", tick " + std::to_string(at));
      hlpcSetThreads(threads);
      Plan plan{at};
      hlpcSetTickFn(stopAt, &plan);
      MessageCapture m;
      EXPECT_EQ(compile(inputs(), file.c_str(), 0, pictures().c_str(), html.c_str()), 1);
      ASSERT_FALSE(m.lines.empty());
      EXPECT_EQ(m.lines.back(), "Stopped.");
      EXPECT_EQ(plan.calls, at);
      EXPECT_TRUE(listDir(out.path()).empty());
      EXPECT_EQ(openFdCount(), fds);
    }
  }
  hlpcSetTickFn(nullptr, nullptr);
  MessageCapture m;
  EXPECT_EQ(compile(inputs(), file.c_str(), HLPC_QUIET, pictures().c_str()), 0);
  EXPECT_EQ(readBack(file).status, 0);
}

} // namespace
