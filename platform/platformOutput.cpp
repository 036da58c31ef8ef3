// Standard output that reports its own failure, as cat and printf do: a full
// disk or a closed pipe behind a command's output is a failed command.
#include "yozPlatformUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The first write error on standard output. A failure in the middle of a
// long output is otherwise forgotten by stdio by the time the program ends,
// and the sentence could not say why.
int sWriteError = 0;

ssize_t writeOut(void *, const char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (sWriteError == 0)
        sWriteError = n < 0 ? errno : EIO;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int closeOut(void *) {
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) {
    if (sWriteError == 0)
      sWriteError = errno;
    return -1;
  }
  return 0;
}

} // namespace

void platformOutputBegin() {
  std::signal(SIGPIPE, SIG_IGN);
  cookie_io_functions_t io{};
  io.write = writeOut;
  io.close = closeOut;
  FILE *out = fopencookie(nullptr, "w", io);
  if (out == nullptr)
    return; // the plain stream still works; only the reason may be missing
  std::fflush(stdout);
  std::setvbuf(out, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = out;
}

int platformOutputEnd(const char *program, int status) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  // Data already handed over may still be refused when the descriptor
  // closes (a file system that reports late); closing shows that too.
  if (std::fclose(stdout) != 0)
    failed = true;
  int cause = sWriteError != 0 ? sWriteError : errno;
  if (!failed)
    return status;
  if (cause != 0)
    std::fprintf(stderr, "%s: Cannot write to standard output: %s.\n", program,
                 std::strerror(cause));
  else
    std::fprintf(stderr, "%s: Cannot write to standard output.\n", program);
  return 1;
}
