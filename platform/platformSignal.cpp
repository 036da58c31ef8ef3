// Stop signals: a remembered signal instead of an abrupt end, so jobs can
// take their own stop path.
#include "yozPlatformUtil.h"

#include <csignal>
#include <cstring>

namespace {

volatile std::sig_atomic_t sStopSignal = 0;
constexpr int sSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onStop(int sig) {
  if (sStopSignal == sig) {
    // The second of the same kind: the user insists.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  sStopSignal = sig;
}

} // namespace

void platformStopSignalsCatch() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : sSignals)
    sigaction(sig, &sa, nullptr);
}

void platformStopSignalsRelease() {
  for (int sig : sSignals)
    std::signal(sig, SIG_DFL);
}

int platformStopSignal() {
  return static_cast<int>(sStopSignal);
}

void platformStopSignalClear() {
  sStopSignal = 0;
}

const char *platformStopSignalWord(int sig) {
  switch (sig) {
  case SIGINT:
    return "interrupted";
  case SIGTERM:
    return "terminated";
  case SIGHUP:
    return "hung up";
  default:
    return "stopped";
  }
}
