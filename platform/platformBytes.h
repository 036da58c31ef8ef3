// Integers in byte order: the fields of the formats the desktop reads (ZIP
// headers, the setup header, resource blocks, fonts, compiled help) are
// little-endian; SHA-256 words and a sealed request's number are big-endian.
// Written with shifts, so they need no alignment and compile to one load or
// store (with a byte swap for big-endian) whatever the host's own order.
#pragma once

#include <cstdint>

constexpr uint16_t platformLoadLe16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
constexpr uint32_t platformLoadLe32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
constexpr uint64_t platformLoadLe64(const uint8_t *p) {
  return platformLoadLe32(p) | static_cast<uint64_t>(platformLoadLe32(p + 4)) << 32;
}

constexpr void platformStoreLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void platformStoreLe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
constexpr void platformStoreLe64(uint8_t *p, uint64_t v) {
  platformStoreLe32(p, static_cast<uint32_t>(v));
  platformStoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

constexpr uint32_t platformLoadBe32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

constexpr void platformStoreBe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
constexpr void platformStoreBe64(uint8_t *p, uint64_t v) {
  platformStoreBe32(p, static_cast<uint32_t>(v >> 32));
  platformStoreBe32(p + 4, static_cast<uint32_t>(v));
}
