// The INI line reader and hex coding.
#include "pkgIni.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// The classes of the "C" locale, the only one these programs run in, as
// tables: a record load classifies every byte of thousands of records.
constexpr bool isSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; c++)
    t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; c++)
    t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; c++)
    t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

// Bytes a line is looked at more closely for: controls but the tab (never in
// a line), and the first byte of a C1 control in UTF-8.
constexpr std::array<bool, 256> kSuspect = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++)
    t[c] = (isControl(static_cast<unsigned char>(c)) && c != '\t') || c == 0xC2;
  return t;
}();

bool trimCopy(char *out, size_t size, const char *bytes, size_t count) {
  size_t start = 0;
  while (start < count && isSpace(static_cast<unsigned char>(bytes[start])))
    start++;
  while (count > start && isSpace(static_cast<unsigned char>(bytes[count - 1])))
    count--;
  size_t n = count - start;
  if (n >= size)
    return false;
  memcpy(out, bytes + start, n);
  out[n] = '\0';
  return true;
}

int hexDigit(unsigned char c) {
  return kHexValues[c];
}

} // namespace

void pkgIniStart(PkgIni *ini, const char *text, int length) {
  memset(ini, 0, sizeof *ini);
  ini->data = text;
  ini->length = text ? (length > 0 ? length : 0) : 0;
}

int pkgIniNext(PkgIni *ini) {
  for (;;) {
    if (ini->position >= ini->length)
      return PkgIniEnd;
    const char *start = ini->data + ini->position;
    size_t rest = static_cast<size_t>(ini->length - ini->position);
    const char *lf = static_cast<const char *>(memchr(start, '\n', rest));
    size_t len = lf ? static_cast<size_t>(lf - start) : rest;
    ini->position += static_cast<int>(lf ? len + 1 : len);
    ini->line++;

    while (len > 0 && isSpace(static_cast<unsigned char>(start[0]))) {
      start++;
      len--;
    }
    while (len > 0 && isSpace(static_cast<unsigned char>(start[len - 1])))
      len--;
    if (len == 0)
      continue;
    for (size_t i = 0; i < len; i++) {
      unsigned char c = static_cast<unsigned char>(start[i]);
      if (!kSuspect[c])
        continue;
      if (c != 0xC2)
        return PkgIniBad;
      // A C1 control in UTF-8 (0xC2 0x80 to 0x9F) is a control all the same.
      if (i + 1 < len && static_cast<unsigned char>(start[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(start[i + 1]) <= 0x9F)
        return PkgIniBad;
    }
    if (start[0] == ';' || start[0] == '#')
      continue;

    if (start[0] == '[') {
      if (start[len - 1] != ']' || len < 2)
        return PkgIniBad;
      if (!trimCopy(ini->section, sizeof ini->section, start + 1, len - 2))
        return PkgIniBad;
      for (char *p = ini->section; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
          *p = static_cast<char>(*p - 'A' + 'a');
      return PkgIniSection;
    }

    const char *eq = static_cast<const char *>(memchr(start, '=', len));
    if (!eq)
      return PkgIniBad;
    // Straight into the state, with no copies on the stack: values may be
    // secrets that the caller wipes from the state afterwards.
    size_t keyLen = static_cast<size_t>(eq - start);
    if (!trimCopy(ini->key, sizeof ini->key, start, keyLen) || ini->key[0] == '\0')
      return PkgIniBad;
    if (!trimCopy(ini->value, sizeof ini->value, eq + 1, len - keyLen - 1))
      return PkgIniBad;
    return PkgIniPair;
  }
}

void pkgHexEncode(const uint8_t *bytes, int count, char *out) {
  static constexpr char sDigits[] = "0123456789abcdef";
  for (int i = 0; i < count; i++) {
    out[2 * i] = sDigits[bytes[i] >> 4];
    out[2 * i + 1] = sDigits[bytes[i] & 15];
  }
  out[count > 0 ? 2 * count : 0] = '\0';
}

bool pkgHexDecode(const char *text, uint8_t *out, int count) {
  if (!text || count < 0)
    return false;
  for (int i = 0; i < count; i++) {
    int hi = hexDigit(static_cast<unsigned char>(text[2 * i]));
    if (hi < 0)
      return false;
    int lo = hexDigit(static_cast<unsigned char>(text[2 * i + 1]));
    if (lo < 0)
      return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return text[2 * count] == '\0';
}
