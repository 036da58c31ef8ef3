// Validation of single DOS file names, short (8.3) and long.
#include "yozPlatformUtil.h"

#include <cstring>
#include <strings.h>

namespace {

// Matched without regard to case and by full length, so "con", "Com1.txt" and "NUL" are refused
// while "COM10" and "CONSOLE" pass.
constexpr const char *sDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3",
    "COM4", "COM5", "COM6", "COM7", "COM8",   "COM9", "LPT1", "LPT2",
    "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8", "LPT9",
};

constexpr const char *sEmpty = "Filename must not be empty.";
constexpr const char *sBaseLength = "Filename must be 1-8 characters before the extension.";
constexpr const char *sOneDot = "Filename may contain only one dot.";
constexpr const char *sExtLength = "Extension must be 3 characters or fewer.";
constexpr const char *sTooLong = "Filename must be 255 characters or fewer.";
constexpr const char *sReserved = "That name is reserved.";
constexpr const char *sInvalid = "Filename contains invalid characters.";
constexpr const char *sBadEnd = "Filename must not end with a dot or a space.";
constexpr const char *sDevice = "That name is a reserved device name.";

// The whole part before the first dot must equal a device name.
bool isDeviceName(const char *name) {
  const char *dot = std::strchr(name, '.');
  // For "nul.tar.gz" the length is 3, so the extensions play no part in the comparison.
  size_t len = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  for (const char *dev : sDeviceNames)
    if (std::strlen(dev) == len && strncasecmp(name, dev, len) == 0)
      return true;
  return false;
}

// The range test has to come first: strchr also finds the terminating zero, so a zero byte would
// otherwise count as one of the listed characters. Bytes from 0x7F up are refused as well.
bool shortNameChar(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && !std::strchr("\"*+,/:;<=>?[\\]|", c);
}

} // namespace

// Returns null for a valid name, otherwise a constant message that the caller must not free.
// Lengths are checked before characters, so a name with both faults gets the length message.
const char *platformValidateShortName(const char *name) {
  if (!name || !name[0])
    return sEmpty;
  size_t len = std::strlen(name);
  if (const char *dot = std::strchr(name, '.')) {
    size_t base = static_cast<size_t>(dot - name);
    if (base < 1 || base > 8)
      return sBaseLength;
    if (std::strchr(dot + 1, '.'))
      return sOneDot;
    if (std::strlen(dot + 1) > 3)
      return sExtLength;
  } else if (len > 8) {
    return sBaseLength;
  }
  // Dots are passed over here because their number and place were settled above.
  for (const char *p = name; *p; ++p)
    if (*p != '.' && !shortNameChar(static_cast<unsigned char>(*p)))
      return sInvalid;
  return isDeviceName(name) ? sDevice : nullptr;
}

const char *platformValidateLongName(const char *name) {
  if (!name || !name[0])
    return sEmpty;
  size_t len = std::strlen(name);
  if (len > 255)
    return sTooLong;
  // Tested ahead of the ending check, which would otherwise answer these two with the message
  // about a final dot.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return sReserved;
  for (const char *p = name; *p; ++p)
    if (!platformLongNameChar(static_cast<unsigned char>(*p)))
      return sInvalid;
  // The index is valid because the empty name was refused at the top.
  if (name[len - 1] == '.' || name[len - 1] == ' ')
    return sBadEnd;
  return isDeviceName(name) ? sDevice : nullptr;
}

bool platformLongNameChar(int ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  // The control characters of the POSIX locale, independent of any locale
  // a host program may have set.
  if (c < 0x20 || c == 0x7F)
    return false;
  // Zero was turned away above, so strchr cannot match its own terminator. Bytes from 0x80 up
  // pass, which lets UTF-8 names through.
  return !std::strchr("\"*/:<>?\\|", c);
}

bool platformLongNames() {
  return true;
}
