// DOS file name checks and package path names on arbitrary strings.
#include "fuzzSupport.h"
#include "pkgManifest.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The string adds the terminator that fuzz data lacks; the checks see the input only up to its
  // first NUL.
  std::string name(reinterpret_cast<const char *>(data), size);
  const char *s = name.c_str();
  const char *shortWhy = platformValidateShortName(s);
  const char *longWhy = platformValidateLongName(s);
  // Null means the name was accepted; a refusal must be a text ending in a full stop.
  for (const char *why : {shortWhy, longWhy})
    if (why && (why[0] == '\0' || why[strlen(why) - 1] != '.'))
      abort();
  // Eight characters, a dot and three more make 12.
  if (!shortWhy && strlen(s) > 12)
    abort();
  bool valid = pkgNameIsValid(s);
  if (valid && (strlen(s) > 259 || strstr(s, "..") || s[0] == '/'))
    abort();
  char shown[64];
  pkgNameShown(s, shown, sizeof shown);
  // Without the cast, bytes from 0x80 up could be negative and count as control characters.
  for (const char *p = shown; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7F)
      abort();
  return 0;
}
