// The INI line reader shared by manifests, installed records, key files and
// sealing texts, and the hex coding of byte strings used in all of them.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest key a line may carry, with its terminator: manifests key their
// file lines by path.
inline constexpr size_t kPkgIniKeySize = 260;

// Reader state. The text belongs to the caller and need not end in NUL.
struct PkgIni {
  const char *data;
  int length;
  int position;             // offset of the next unread line
  int line;                 // number (from 1) of the line last read
  char section[32];         // current section, lower case
  char key[kPkgIniKeySize]; // key of the pair last returned, case kept
  char value[160];          // value of the pair last returned, case kept
};

// Results of pkgIniNext.
enum : int {
  PkgIniSection = 0, // a [section] line was read
  PkgIniPair = 1,    // a key = value pair was read
  PkgIniEnd = 2,     // end of the text (stays so on later calls)
  PkgIniBad = 3      // a bad line; its number is in line
};

void pkgIniStart(PkgIni *ini, const char *text, int length);
int pkgIniNext(PkgIni *ini);

// Room for the hex text of count bytes and its terminator.
constexpr int pkgHexSize(int count) {
  return 2 * count + 1;
}
// Writes 2 * count lower-case hex digits and a terminator.
void pkgHexEncode(const uint8_t *bytes, int count, char *out);
// True if the text is exactly 2 * count hex digits of either case; the bytes
// are written then (and possibly in part before a bad digit is met).
bool pkgHexDecode(const char *text, uint8_t *out, int count);
