// Hex helpers shared by the security tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sectest {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time and drops an odd last one, so "abc" gives the single byte 0xab. A
// pair without hex digits, such as "zz", makes std::stoi throw.
inline Bytes unhex(const std::string &s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string hex(const uint8_t *p, size_t n) {
  static const char sDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    // High half first, so 0xaf becomes "af".
    s += sDigits[p[i] >> 4];
    s += sDigits[p[i] & 15];
  }
  return s;
}

inline std::string hex(const Bytes &b) {
  return hex(b.data(), b.size());
}

inline Bytes text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// Returns true for n = 0.
inline bool allZero(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != 0)
      return false;
  return true;
}

} // namespace sectest
