// The sentence formatter behind the modules' fail functions.
#include "pkgSentence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void pkgSentenceFormat(char *buf, size_t size, const char *format, va_list args) {
  if (buf == nullptr || size == 0)
    return;
  // A result of size or more only means the sentence was cut, which is accepted; a negative one is
  // a failed format, and the buffer is then emptied.
  if (std::vsnprintf(buf, size, format, args) < 0)
    buf[0] = '\0';
}

bool pkgsentence::fail(char *err, size_t errSize, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(err, errSize, format, args);
  va_end(args);
  return false;
}

std::string pkgsentence::whyUnwritten(int error) {
  // A used-up quota counts as a full disk, since freeing space cures both.
  if (error == 0 || error == ENOSPC || error == EDQUOT)
    return " (is the disk full?)";
  return std::string(": ") + std::strerror(error);
}
