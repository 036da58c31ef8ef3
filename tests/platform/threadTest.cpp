// Worker threads: one rule for how many, tasks taken back in the order they
// were put whatever the workers, and a pool that works on the calling thread
// alone when the system refuses every thread.
#include "platformThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(Threads, CountFollowsTheSetCountThenYozThreadsThenTheProcessors) {
  unsetenv("YOZ_THREADS");
  int processors = platformThreadCount();
  EXPECT_GE(processors, 1);
  EXPECT_LE(processors, kPlatformThreadMax);
  struct Case {
    const char *env;
    int want; // 0: as many as the processors
  } cases[] = {{"1", 1},  {"3", 3}, {"100", kPlatformThreadMax}, {"0", 0}, {"-2", 0},
               {"2x", 0}, {"", 0}};
  for (const Case &c : cases) {
    setenv("YOZ_THREADS", c.env, 1);
    EXPECT_EQ(platformThreadCount(), c.want ? c.want : processors) << '"' << c.env << '"';
  }
  setenv("YOZ_THREADS", "3", 1);
  platformThreadSetCount(2);
  EXPECT_EQ(platformThreadCount(), 2);
  platformThreadSetCount(0);
  EXPECT_EQ(platformThreadCount(), 3);
  unsetenv("YOZ_THREADS");
}

// Each task records when it ran; odd tasks are chained to the one before.
struct Step : PlatformTask {
  int index;
  std::atomic<int> *clock;
  int ranAt = -1;
  std::thread::id ranOn;
  Step(int i, std::atomic<int> *c) : index(i), clock(c) {
    chained = i % 2 == 1;
    bytes = 1000;
  }
  void run() override {
    // Uneven work, so later tasks often finish first.
    std::this_thread::sleep_for(std::chrono::microseconds((index * 7919) % 300));
    ranAt = (*clock)++;
    ranOn = std::this_thread::get_id();
  }
};

TEST(Threads, PoolGivesTasksBackInOrderAndRunsChainedOnesAfterTheirPredecessor) {
  for (int threads : {1, 2, 4}) {
    std::atomic<int> clock{0};
    PlatformPool pool(threads - 1, 4000, 8);
    EXPECT_EQ(pool.workers(), threads - 1);
    int next = 0;
    std::vector<int> ranAt(200, -1);
    auto check = [&](std::unique_ptr<PlatformTask> t) {
      auto &s = static_cast<Step &>(*t);
      ASSERT_EQ(s.index, next++) << threads << " threads";
      ranAt[s.index] = s.ranAt;
      if (s.chained) {
        EXPECT_GT(s.ranAt, ranAt[s.index - 1]) << s.index;
      }
      if (threads == 1) {
        EXPECT_EQ(s.ranOn, std::this_thread::get_id());
      }
    };
    for (int i = 0; i < 200; i++) {
      pool.put(std::make_unique<Step>(i, &clock));
      if (i % 17 == 0)
        while (auto t = pool.take(false))
          check(std::move(t));
    }
    while (auto t = pool.take(true))
      check(std::move(t));
    EXPECT_EQ(next, 200);
    EXPECT_TRUE(pool.empty());
  }
}

// Buffers given back are used again, the smallest that fits first, and a
// little larger requests fit too (sizes are powers of two); one that fits
// none replaces the largest kept, so there are never more buffers than were
// in use at once; beyond the bound nothing is kept.
TEST(Threads, BuffersAreKeptAndUsedAgain) {
  PlatformBuffers buffers(2 << 20);
  PlatformBuffers::Buffer none = buffers.get(0);
  EXPECT_NE(none.data, nullptr);
  PlatformBuffers::Buffer small = buffers.get(1000), large = buffers.get(300000);
  unsigned char *s = small.data.get(), *l = large.data.get();
  buffers.give(std::move(small));
  buffers.give(std::move(large));
  PlatformBuffers::Buffer b = buffers.get(2000);
  EXPECT_EQ(b.data.get(), s) << "the smallest that fits";
  PlatformBuffers::Buffer again = buffers.get(400000);
  EXPECT_EQ(again.data.get(), l) << "a larger entry fits the kept one";
  buffers.give(std::move(again));
  PlatformBuffers::Buffer c = buffers.get(600000);
  unsigned char *cp = c.data.get();
  EXPECT_GE(c.size, 600000u);
  buffers.give(std::move(b));
  buffers.give(std::move(c));
  // Were the one of 300000 bytes still kept, it would be the smallest that fits.
  PlatformBuffers::Buffer d = buffers.get(290000);
  EXPECT_EQ(d.data.get(), cp) << "the large one was replaced, not kept beside";
  EXPECT_NE(d.data.get(), l);
  PlatformBuffers::Buffer big = buffers.get(3 << 20);
  unsigned char *g = big.data.get();
  buffers.give(std::move(big)); // above the bound: not kept
  EXPECT_NE(buffers.get(3 << 20).data.get(), g);
}

// No thread can be started under a process limit of one (which binds root
// only once it runs as another user): the pool's owner does all the work.
TEST(Threads, PoolWorksAloneWhenNoThreadCanBeStarted) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(3);
    struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0)
      _exit(3);
    PlatformThread t;
    if (platformThreadStart(
            &t, [](void *) {}, nullptr))
      _exit(4);
    std::atomic<int> clock{0};
    PlatformPool pool(3, 4000, 8);
    if (pool.workers() != 0)
      _exit(5);
    for (int i = 0; i < 20; i++)
      pool.put(std::make_unique<Step>(i, &clock));
    for (int i = 0; i < 20; i++) {
      auto t = pool.take(false); // everything ran in put
      if (!t || static_cast<Step &>(*t).index != i)
        _exit(6);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
