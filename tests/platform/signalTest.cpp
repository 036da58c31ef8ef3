/*
 * Raises real stop signals in the test process: while they are caught, the first is only
 * remembered, and a second ends the process, so that part runs as a death test.
 */
#include "yozPlatformUtil.h"

#include <csignal>
#include <gtest/gtest.h>

TEST(StopSignals, RememberedOnceAndEndTheProcessTheSecondTime) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    platformStopSignalClear();
    platformStopSignalsCatch();
    std::raise(sig);
    EXPECT_EQ(platformStopSignal(), sig);
    platformStopSignalsRelease();
    platformStopSignalClear();
  }
  EXPECT_STREQ(platformStopSignalWord(SIGINT), "interrupted");
  EXPECT_STREQ(platformStopSignalWord(SIGTERM), "terminated");
  EXPECT_STREQ(platformStopSignalWord(SIGHUP), "hung up");
  // exit(0) is reached only if the second raise returns, which fails the test.
  EXPECT_EXIT(
      {
        platformStopSignalsCatch();
        std::raise(SIGINT);
        std::raise(SIGINT);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}
