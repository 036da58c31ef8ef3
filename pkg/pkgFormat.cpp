// Setup header coding and the names of setup media parts.
#include "pkgFormat.h"

#include "platformBytes.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// Packs a setup header into 68 little-endian bytes and unpacks it again, refusing bytes whose
// magic, version, CRC or bounds do not fit. pkgHeaderRead takes the last 68 bytes of a regular
// file, passes them through pkgHeaderDecode and counts back from there to where the part's bytes
// begin. The other functions turn disk numbers into part names and back, and join a folder with a
// relative path. No state is kept between calls.
constexpr unsigned char sMagic[8] = {'Y', 'O', 'Z', 'P', 'K', 'G', 0x1A, 0x00};
constexpr uint16_t sVersion = 2;

uint32_t crcOf(const unsigned char *p, size_t n) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

} // namespace

void pkgHeaderEncode(const PkgHeader &h, unsigned char out[kPkgHeaderSize]) {
  // Bytes 14 and 15 belong to no field but are covered by the CRC, so they must have a fixed
  // value.
  std::memset(out, 0, kPkgHeaderSize);
  std::memcpy(out, sMagic, sizeof sMagic);
  platformStoreLe16(out + 8, sVersion);
  platformStoreLe16(out + 10, h.disk);
  platformStoreLe16(out + 12, h.disks);
  platformStoreLe32(out + 16, h.set);
  platformStoreLe32(out + 20, h.at);
  platformStoreLe32(out + 24, h.partBytes);
  platformStoreLe32(out + 28, h.zipBytes);
  platformStoreLe32(out + 32, h.tier0.end);
  platformStoreLe32(out + 36, h.tier0.files);
  platformStoreLe64(out + 40, h.tier0.bytes);
  platformStoreLe32(out + 48, h.tier01.end);
  platformStoreLe32(out + 52, h.tier01.files);
  platformStoreLe64(out + 56, h.tier01.bytes);
  platformStoreLe32(out + 64, crcOf(out, 64));
}

bool pkgHeaderDecode(const unsigned char in[kPkgHeaderSize], PkgHeader *h) {
  if (std::memcmp(in, sMagic, sizeof sMagic) != 0 || platformLoadLe16(in + 8) != sVersion ||
      platformLoadLe32(in + 64) != crcOf(in, 64))
    return false;
  PkgHeader d;
  d.disk = platformLoadLe16(in + 10);
  d.disks = platformLoadLe16(in + 12);
  d.set = platformLoadLe32(in + 16);
  d.at = platformLoadLe32(in + 20);
  d.partBytes = platformLoadLe32(in + 24);
  d.zipBytes = platformLoadLe32(in + 28);
  d.tier0 = {platformLoadLe32(in + 32), platformLoadLe32(in + 36), platformLoadLe64(in + 40)};
  d.tier01 = {platformLoadLe32(in + 48), platformLoadLe32(in + 52), platformLoadLe64(in + 56)};
  if (d.disk < 1 || d.disk > d.disks || d.disks > kPkgMaxDisks)
    return false;
  // Subtracting instead of adding keeps the test from wrapping in 32 bits: with zipBytes 150 and
  // at 100, partBytes may be at most 50.
  if (d.at > d.zipBytes || d.partBytes > d.zipBytes - d.at)
    return false;
  // tier01 includes tier 0, so none of its three totals may be smaller than those of tier0.
  if (d.tier0.end > d.tier01.end || d.tier01.end > d.zipBytes)
    return false;
  if (d.tier0.files > d.tier01.files || d.tier0.bytes > d.tier01.bytes)
    return false;
  *h = d;
  return true;
}

bool pkgHeaderRead(FILE *f, PkgHeader *h, uint64_t *partOffset) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kPkgHeaderSize)
    return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char raw[kPkgHeaderSize];
  if (fseeko(f, static_cast<off_t>(size - kPkgHeaderSize), SEEK_SET) != 0 ||
      std::fread(raw, 1, sizeof raw, f) != sizeof raw)
    return false;
  PkgHeader d;
  // Without this bound the offset below would wrap. Bytes in front of the part are allowed: a file
  // of 1000 bytes with partBytes 900 gives offset 1000 - 68 - 900 = 32.
  if (!pkgHeaderDecode(raw, &d) || d.partBytes > size - kPkgHeaderSize)
    return false;
  *h = d;
  *partOffset = size - kPkgHeaderSize - d.partBytes;
  return true;
}

bool pkgPartName(int disk, char *buf, size_t size) {
  if (disk < 1 || disk > kPkgMaxDisks)
    return false;
  // Disk 7 gives YOZ.P07, so buf needs 8 bytes with the terminator.
  int n = std::snprintf(buf, size, "YOZ.P%02d", disk);
  return n > 0 && static_cast<size_t>(n) < size;
}

int pkgPartNumber(const char *name) {
  // Seven characters and a terminator just fill up[8] below.
  if (name == nullptr || std::strlen(name) > 7)
    return 0;
  char up[8] = {};
  for (size_t i = 0; name[i] != '\0'; i++)
    up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  if (std::strncmp(up, "YOZ.P", 5) != 0)
    return 0;
  int number = 0, used = 0;
  // %n stores how many characters the number took, so anything after it is noticed: YOZ.P1X leaves
  // the X and gives 0.
  if (std::sscanf(up + 5, "%2d%n", &number, &used) != 1 || up[5 + used] != '\0')
    return 0;
  return number >= 1 && number <= kPkgMaxDisks ? number : 0;
}

bool pkgLocalPath(const char *folder, const char *rel, char *buf, size_t size) {
  size_t len = std::strlen(folder);
  bool hasSep = len > 0 && (folder[len - 1] == '/' || folder[len - 1] == '\\');
  int n = std::snprintf(buf, size, "%s%s%s", folder, hasSep ? "" : "/", rel);
  if (n < 0 || static_cast<size_t>(n) >= size)
    return false;
  // The host's separator is "/" itself, so the part after the folder keeps
  // its slashes as they are.
  return true;
}
