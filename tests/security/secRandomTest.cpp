#include "secRandom.h"
#include "secTestUtil.h"
#include "testSupport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sectest;

namespace {

Bytes draw(int32_t n) {
  Bytes b(n);
  secRngBytes(b.data(), n);
  return b;
}

// Runs `work` in a child process that starts from this process's generator
// state, and returns the bytes it produced; the parent's state is unchanged.
// Comparing with the same or other work in the parent shows how the output
// depends on the state, which is otherwise private. The generator must have
// been seeded already, or each child would seed itself afresh.
Bytes inChild(const std::function<Bytes()> &work) {
  int fds[2];
  if (pipe(fds) != 0)
    return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Bytes b = work();
    ssize_t ignored = write(fds[1], b.data(), b.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  Bytes out;
  uint8_t buf[256];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0)
    out.insert(out.end(), buf, buf + r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

off_t fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Known-answer runs need a generator that has drawn nothing yet and a first
// request that finds no system entropy, so that every output byte follows
// from the entropy added. The test starts this program afresh with
// YOZ_RNG_FRESH set; the work below then runs before any test and exits.
// YOZ_RNG_FRESH names the seed file to use, or is "-" to draw with no entropy
// at all.
const char *const sFreshVar = "YOZ_RNG_FRESH";

// The first request cannot open the random device: no descriptors are left.
void drawWithoutSystemEntropy(uint8_t *buf, int32_t len) {
  struct rlimit saved, none;
  getrlimit(RLIMIT_NOFILE, &saved);
  none = saved;
  none.rlim_cur = 0;
  setrlimit(RLIMIT_NOFILE, &none);
  secRngBytes(buf, len);
  setrlimit(RLIMIT_NOFILE, &saved);
}

std::string readRaw(const char *path) {
  std::string out;
  int fd = open(path, O_RDONLY);
  char buf[64];
  ssize_t r;
  while (fd >= 0 && (r = read(fd, buf, sizeof buf)) > 0)
    out.append(buf, (size_t)r);
  if (fd >= 0)
    close(fd);
  return out;
}

void freshRun(const char *seedPath) {
  std::string out;
  auto put = [&](const void *p, size_t n) {
    out += hex(static_cast<const uint8_t *>(p), n) + "\n";
  };
  uint8_t b[40];
  if (std::strcmp(seedPath, "-") != 0)
    secRngAddEntropy("yoz", 3);
  drawWithoutSystemEntropy(b, 40); // no entropy at all: ends the process
  put(b, 40);
  secRngBytes(b, 16);
  put(b, 16);
  put(secRngSaveSeed(seedPath) == 0 ? readRaw(seedPath).data() : "", 32);
  int fd = open(seedPath, O_WRONLY | O_TRUNC);
  if (fd < 0 || write(fd, "0123456789", 10) != 10 || close(fd) != 0)
    _exit(3);
  put(secRngLoadSeed(seedPath) == 0 ? readRaw(seedPath).data() : "", 32);
  secRngBytes(b, 33);
  put(b, 33);
  ssize_t ignored = write(1, out.data(), out.size());
  (void)ignored;
}

const bool sFreshRunDone = [] {
  const char *seedPath = std::getenv(sFreshVar);
  if (seedPath == nullptr)
    return false;
  freshRun(seedPath);
  _exit(0);
}();

// Starts this program afresh with YOZ_RNG_FRESH=mode; returns its output and
// wait status.
std::string runFresh(const std::string &mode, int *status) {
  int fds[2];
  if (pipe(fds) != 0)
    return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setenv(sFreshVar, mode.c_str(), 1);
    execl("/proc/self/exe", "test_security", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, (size_t)r);
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

} // namespace

TEST(SecRng, GathersSystemEntropy) {
  uint8_t buf[100] = {0};
  EXPECT_EQ(secRngGatherEntropy(buf, 100), 100);
  EXPECT_FALSE(allZero(buf + 64, 36)); // the last, partial round was delivered
  EXPECT_EQ(secRngGatherEntropy(nullptr, 10), 0);
  EXPECT_EQ(secRngGatherEntropy(buf, 0), 0);
}

TEST(SecRng, OutputFollowsTheStateAndRatchets) {
  Bytes b1 = draw(48), b2 = draw(48); // seeds the generator
  EXPECT_NE(b1, b2);
  EXPECT_FALSE(allZero(b1.data(), b1.size()));

  // From one state the output is fixed...
  Bytes child32 = inChild([] { return draw(32); });
  ASSERT_EQ(child32.size(), 32u);
  Bytes child64 = inChild([] { return draw(64); });
  Bytes child33 = inChild([] { return draw(33); });
  Bytes parent32 = draw(32);
  EXPECT_EQ(parent32, child32);
  // ...a longer request continues with a new block (33 bytes: a whole block
  // and the first byte of the next)...
  EXPECT_EQ(hex(child64.data(), 33), hex(child33));
  EXPECT_NE(Bytes(child64.begin() + 32, child64.end()),
            Bytes(child64.begin(), child64.begin() + 32));

  // ...while two requests differ from one of the same total, because each
  // request moves the pool on.
  Bytes whole = inChild([] { return draw(32); });
  Bytes halves = inChild([] {
    Bytes a = draw(16), b = draw(16);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  });
  EXPECT_EQ(hex(whole.data(), 16), hex(halves.data(), 16));
  EXPECT_NE(whole, halves);

  // Added entropy changes what follows.
  Bytes plain = inChild([] { return draw(32); });
  Bytes mixed = inChild([] {
    secRngAddEntropy("extra", 5);
    return draw(32);
  });
  Bytes ignored = inChild([] {
    secRngAddEntropy(nullptr, 5);
    secRngAddEntropy("extra", 0);
    return draw(32);
  });
  EXPECT_NE(plain, mixed);
  EXPECT_EQ(plain, ignored);

  uint8_t untouched[4] = {7, 7, 7, 7};
  secRngBytes(untouched, 0);
  secRngBytes(nullptr, 4);
  EXPECT_EQ(hex(untouched, 4), "07070707");
}

TEST(SecRng, SeedFiles) {
  yoztest::TempDir dir;
  std::string seed = dir / "RANDOM.SED";
  draw(1);

  EXPECT_EQ(secRngSaveSeed(nullptr), -1);
  EXPECT_EQ(secRngLoadSeed(nullptr), -1);
  EXPECT_EQ(secRngSaveSeed((dir / "missing/RANDOM.SED").c_str()), -3);
  EXPECT_EQ(secRngLoadSeed(seed.c_str()), -3);

  ASSERT_EQ(secRngSaveSeed(seed.c_str()), 0);
  EXPECT_EQ(fileSize(seed), 32);
  struct stat st;
  ASSERT_EQ(stat(seed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string first = yoztest::readText(seed);
  ASSERT_EQ(secRngSaveSeed(seed.c_str()), 0);
  EXPECT_NE(yoztest::readText(seed), first);

  // An empty seed file is refused and left empty.
  std::string empty = dir / "EMPTY.SED";
  yoztest::writeText(empty, "");
  EXPECT_EQ(secRngLoadSeed(empty.c_str()), -3);
  EXPECT_EQ(fileSize(empty), 0);

  // A short seed is mixed in and replaced by a full fresh one; the same seed
  // from the same state gives the same output, another seed another.
  std::string shortSeed = dir / "SHORT.SED";
  yoztest::writeText(shortSeed, "0123456789");
  auto loadThenDraw = [&](const std::string &content) {
    return inChild([&] {
      yoztest::writeText(shortSeed, content);
      if (secRngLoadSeed(shortSeed.c_str()) != 0 || fileSize(shortSeed) != 32 ||
          yoztest::readText(shortSeed) == content)
        return Bytes();
      return draw(32);
    });
  };
  Bytes a = loadThenDraw("0123456789");
  Bytes b = loadThenDraw("0123456789");
  Bytes c = loadThenDraw("0123456780");
  Bytes none = inChild([] { return draw(32); });
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, none);
}

TEST(SecRng, KnownAnswerFromAddedEntropyAlone) {
  // pool = SHA-256(pool, 1, data); block = SHA-256(pool, 2, counter);
  // after each request pool = SHA-256(pool, 3, counter); counters are 8
  // bytes little-endian. Computed independently with Python's hashlib.
  yoztest::TempDir dir;
  int status = 0;
  std::string out = runFresh(dir / "RANDOM.SED", &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out,
            // 40 bytes: two blocks, then 16 bytes after the ratchet.
            "6076212334f4e4fc6960383f4f6340a513bbbef0e75ac7d7a4cf174df5b991b09aebf038bc90da43\n"
            "0b4fd3230b3c3d634f37a26f96aa1b73\n"
            // The saved seed is the next 32 bytes of output.
            "97cbf0ee63e66ba408d0346c8a20808edf9dadcb9f2036a9d460698157bc3896\n"
            // Loading 10 bytes mixes them in and saves a fresh seed.
            "b19ede3e398107bfa366dcc5a4a3772d84e75f15d927460bd11c1ff16e36bd6e\n"
            "ca325e6abb73e468f908a23c21237f8990197ad66ceee019dbdc54abf3f0cce2c2\n");

  // With nothing added and no system entropy there is nothing to draw from.
  out = runFresh("-", &status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  EXPECT_EQ(out, "");
}
