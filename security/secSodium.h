// Private to the security library: the one place that starts the
// cryptographic library before the wrappers call it.
#pragma once

#include <sodium.h>

namespace secsodium {

// Runs the library's one-time setup on the first call; cheap afterwards.
inline void ready() {
  static const bool sReady = sodium_init() >= 0;
  (void)sReady;
}

// A pointer the library may read len bytes from; empty input becomes a
// harmless non-null pointer with length 0.
inline const unsigned char *bytes(const void *p, int32_t len) {
  static const unsigned char sNone[1] = {0};
  return p != nullptr && len > 0 ? static_cast<const unsigned char *>(p) : sNone;
}

inline unsigned long long length(const void *p, int32_t len) {
  return p != nullptr && len > 0 ? (unsigned long long)len : 0;
}

} // namespace secsodium
