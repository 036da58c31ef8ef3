// The sentence formatter behind the modules' fail functions.
#include "pkgSentence.h"

#include <cstdio>

void pkgSentenceFormat(char *buf, size_t size, const char *format, va_list args) {
  if (buf == nullptr || size == 0)
    return;
  if (std::vsnprintf(buf, size, format, args) < 0)
    buf[0] = '\0';
}
