// The progress line's text: what, bytes done of the total, rate, time left,
// cut so that it never wraps on the terminal.
#include "platformProgress.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(ProgressLine, SaysWhatHowFarHowFastAndHowLong) {
  const struct {
    uint64_t done, total;
    int64_t ms;
    int width;
    const char *line;
  } cases[] = {
      {1048576, 4194304, 1000, 0, "building A.YPK: 1.0 MB of 4.0 MB, 1.0 MB/s, 3 s left"},
      {512, 2048, 1000, 0, "building A.YPK: 512 bytes of 2.0 KB, 512 bytes/s, 3 s left"},
      // Left time rounds up, and long waits read in minutes and hours.
      {1, 10000, 1000, 0, "building A.YPK: 1 bytes of 9.8 KB, 1 bytes/s, 2 h 46 min left"},
      {1048576, 200 * 1048576ull, 1000, 0,
       "building A.YPK: 1.0 MB of 200.0 MB, 1.0 MB/s, 3 min 19 s left"},
      // Done, no total, no time yet: nothing is guessed.
      {4096, 4096, 1000, 0, "building A.YPK: 4.0 KB of 4.0 KB, 4.0 KB/s"},
      {3 * 1073741824ull, 0, 2000, 0, "building A.YPK: 3.0 GB, 1.5 GB/s"},
      {0, 100, 0, 0, "building A.YPK: 0 bytes of 100 bytes"},
      // One column short of the width, so the terminal never wraps it.
      {1048576, 4194304, 1000, 21, "building A.YPK: 1.0 "},
  };
  for (const auto &c : cases)
    EXPECT_EQ(platformProgressText("building A.YPK", c.done, c.total, c.ms, c.width), c.line)
        << c.line;
}

TEST(ProgressLine, WritesNothingWhereNoTerminalIs) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PlatformProgress p;
  platformProgressStart(&p, "building A.YPK", 100, fds[1]);
  usleep(150000);
  platformProgressUpdate(&p, 50);
  platformProgressEnd(&p);
  close(fds[1]);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}
