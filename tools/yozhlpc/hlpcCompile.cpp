#include "hlpc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const char *idsPath = nullptr;
const char *joinsPath = nullptr;

namespace {

HlpcMessageFn sMessageFn = nullptr;
void *sMessageCtx = nullptr;
HlpcTickFn sTickFn = nullptr;
void *sTickCtx = nullptr;
bool sQuiet = false;

void sendLine(const char *line) {
  if (sMessageFn)
    sMessageFn(sMessageCtx, line);
  else
    std::fprintf(stderr, "%s\n", line);
}

void sendFormatted(const char *format, va_list ap) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, ap);
  size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n')
    line[n - 1] = '\0';
  sendLine(line);
}

} // namespace

void hlpcInfo(const char *format, ...) {
  if (sQuiet)
    return;
  va_list ap;
  va_start(ap, format);
  sendFormatted(format, ap);
  va_end(ap);
}

void diag(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  sendFormatted(format, ap);
  va_end(ap);
}

void hlpcSetMessageFn(HlpcMessageFn fn, void *context) {
  sMessageFn = fn;
  sMessageCtx = fn ? context : nullptr;
}

void hlpcSetTickFn(HlpcTickFn fn, void *context) {
  sTickFn = fn;
  sTickCtx = fn ? context : nullptr;
}

void hlpcAbandon() {}

int hlpcCompile(const char *const *, int, const char *, const char *, const char *, unsigned,
                HlpcProgressFn, void *) {
  diag("error: not available\n");
  return 1;
}
