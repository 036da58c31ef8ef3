// One progress line on a terminal for jobs that may run longer than a second:
// what is being done, bytes done of the total, the rate and the time left,
// redrawn in place at most ten times a second and erased when the job ends.
// Nothing at all is written when standard error is not a terminal, so logs
// and pipes see the same output as before.
#pragma once

#include <cstdint>
#include <string>

struct PlatformProgress {
  std::string what;    // "building OUT.YPK"
  uint64_t total = 0;  // bytes of the whole job; 0 when unknown
  uint64_t done = 0;   // bytes done so far
  int64_t startMs = 0; // monotonic clock at the start
  int64_t drawnMs = 0; // when the line was last drawn
  bool shown = false;  // a line stands on the terminal now
  int fd = -1;         // where the line goes; -1: nowhere
};

// Starts a progress line on standard error (on fd when it is given, for
// tests). The first line appears a tenth of a second in, so quick jobs
// write nothing.
void platformProgressStart(PlatformProgress *p, const char *what, uint64_t total, int fd = 2);
// Records done bytes and redraws when a tenth of a second has passed.
void platformProgressUpdate(PlatformProgress *p, uint64_t done);
// Erases the line; harmless when none was drawn.
void platformProgressEnd(PlatformProgress *p);
// The text of one line, as drawn: "WHAT: DONE of TOTAL, RATE/s, TIME left".
// elapsedMs is the time since the start; width cuts the line (0: no cut).
std::string platformProgressText(const char *what, uint64_t done, uint64_t total, int64_t elapsedMs,
                                 int width);
