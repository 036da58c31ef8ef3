// The progress line of long jobs on a terminal.
#include "platformProgress.h"

#include <cstdio>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Turns byte counts and elapsed time into a text line and redraws it on a terminal. State lives in
// the caller's PlatformProgress: start fills it, updates compare the clock with the last drawing,
// and end erases the line and detaches the descriptor. Start has to come first, since it sets both
// times and decides whether anything is written.
constexpr int64_t sRedrawMs = 100;

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string bytesText(uint64_t n) {
  static constexpr const char *sUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  char text[32];
  if (n < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(n));
    return text;
  }
  double v = static_cast<double>(n);
  int unit = 0;
  // Stops at TB, the last unit, so larger values just grow: 1536 gives "1.5 KB".
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    unit++;
  }
  std::snprintf(text, sizeof text, "%.1f %s", v, sUnits[unit]);
  return text;
}

std::string secondsText(uint64_t s) {
  char text[32];
  if (s < 60)
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(s));
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%llu min %02llu s", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%llu h %02llu min", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60));
  return text;
}

int terminalWidth(int fd) {
  winsize ws{};
  // A terminal may report 0 columns; that counts as unknown and gives 80.
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return ws.ws_col;
  return 80;
}

void put(int fd, const std::string &s) {
  const char *p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0)
      return; // a progress line is not worth failing a job for
    p += n;
    left -= static_cast<size_t>(n);
  }
}

} // namespace

std::string platformProgressText(const char *what, uint64_t done, uint64_t total, int64_t elapsedMs,
                                 int width) {
  std::string line = std::string(what) + ": " + bytesText(done);
  if (total > 0)
    line += " of " + bytesText(total);
  if (elapsedMs > 0) {
    // Computed in double because done * 1000 could overflow 64 bits.
    auto rate =
        static_cast<uint64_t>(static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs));
    line += ", " + bytesText(rate) + "/s";
    // Rounds up: 600 bytes left at 250 a second give (600 + 249) / 250 = 3 s. A rate below 1
    // becomes 0 and would divide by zero.
    if (total > done && rate > 0)
      line += ", " + secondsText((total - done + rate - 1) / rate) + " left";
  }
  // A line as wide as the terminal would wrap, and the next redraw would
  // start a new line instead of replacing this one.
  if (width > 1 && line.size() > static_cast<size_t>(width - 1))
    line.resize(static_cast<size_t>(width - 1));
  return line;
}

void platformProgressStart(PlatformProgress *p, const char *what, uint64_t total, int fd) {
  *p = PlatformProgress{};
  p->what = what;
  p->total = total;
  p->startMs = nowMs();
  p->drawnMs = p->startMs;
  p->fd = fd >= 0 && isatty(fd) ? fd : -1;
}

void platformProgressUpdate(PlatformProgress *p, uint64_t done) {
  p->done = done;
  if (p->fd < 0)
    return;
  int64_t now = nowMs();
  if (now - p->drawnMs < sRedrawMs)
    return;
  p->drawnMs = now;
  std::string line =
      platformProgressText(p->what.c_str(), done, p->total, now - p->startMs, terminalWidth(p->fd));
  // The return goes back to column 0, and the escape clears what a longer previous line left
  // behind.
  put(p->fd, "\r" + line + "\033[K");
  p->shown = true;
}

void platformProgressEnd(PlatformProgress *p) {
  if (p->fd >= 0 && p->shown)
    put(p->fd, "\r\033[K");
  p->shown = false;
  // Later updates then record done but draw nothing until the next start.
  p->fd = -1;
}
