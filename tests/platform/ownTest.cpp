// The ownership helpers: the write loop survives short writes, a buffer read
// from a file holds exactly that file and holds nothing after a failed read.
#include "platformOwn.h"
#include "testSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

using yoztest::randomBytes;
using yoztest::TempDir;
using yoztest::writeText;

// A pipe takes far less than this at once, so the write is cut into many
// short writes that must join up in order.
TEST(PlatformWriteAll, ShortWritesJoinUp) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string data = randomBytes(1 << 20, 7), got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
      got.append(buf, static_cast<size_t>(n));
  });
  bool ok = platformWriteAll(fds[1], data.data(), data.size());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(got == data);
}

TEST(PlatformWriteAll, FailureKeepsTheReason) {
  TempDir dir;
  writeText(dir / "A", "x");
  int fd = open((dir / "A").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(platformWriteAll(fd, "abc", 3));
  EXPECT_EQ(errno, EBADF);
  close(fd);
}

TEST(WipedBuffer, ReadsAWholeFileAndForgetsItOnFailure) {
  TempDir dir;
  writeText(dir / "S", "secret text");
  WipedBuffer buf;
  ASSERT_TRUE(buf.read((dir / "S").c_str()));
  EXPECT_EQ(buf.size(), 11u);
  EXPECT_STREQ(buf.text(), "secret text");
  EXPECT_FALSE(buf.read((dir / "MISSING").c_str()));
  EXPECT_EQ(buf.data(), nullptr);
  EXPECT_EQ(buf.size(), 0u);
}
