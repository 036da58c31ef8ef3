// The check of the central directory against the entries read: a fixed,
// sound run of local entries followed by fuzz bytes as the directory, end
// record and comment. Whatever the reader accepts is parsed again here,
// independently: every entry listed once, in order, with its own name,
// method, flags, CRC, sizes and offset, an end record that agrees, its
// comment ending the file and holding no second end record.
#include "fuzzSupport.h"
#include "pkgZip.h"
#include "platformBytes.h"

#include <vector>
#include <zlib.h>

namespace {

struct Local {
  std::string name;
  std::string data;
  uint32_t offset;
  uint32_t crc;
};

std::vector<Local> sLocals;
std::string sFront; // the local entries, stored

void makeFront() {
  sLocals = {{"PACKAGE.INI", "[package]\r\nid = acme.x\r\n", 0, 0},
             {"PACKAGE.SIG", "", 0, 0},
             {"APPS/ACME/X/X.APP", "program", 0, 0}};
  for (Local &l : sLocals) {
    l.offset = uint32_t(sFront.size());
    l.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(l.data.data()), uInt(l.data.size())));
    uint8_t h[30] = {}; // stored, no flags, 1980-01-01 00:00, no extra field
    platformStoreLe32(h, 0x04034B50);
    platformStoreLe16(h + 4, 20);
    platformStoreLe16(h + 12, 0x21);
    platformStoreLe32(h + 14, l.crc);
    platformStoreLe32(h + 18, uint32_t(l.data.size()));
    platformStoreLe32(h + 22, uint32_t(l.data.size()));
    platformStoreLe16(h + 26, uint16_t(l.name.size()));
    sFront.append(reinterpret_cast<const char *>(h), sizeof h);
    sFront += l.name + l.data;
  }
}

struct Source {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

int readMem(void *context, void *buffer, int capacity) {
  Source *s = static_cast<Source *>(context);
  size_t n = std::min(s->size - s->pos, size_t(capacity));
  memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return int(n);
}

// The independent verdict on the tail (directory onwards).
bool sound(const uint8_t *t, size_t n) {
  size_t at = 0;
  for (const Local &l : sLocals) {
    if (n - at < 46 || platformLoadLe32(t + at) != 0x02014B50)
      return false;
    const uint8_t *h = t + at;
    size_t nameLen = platformLoadLe16(h + 28), extraLen = platformLoadLe16(h + 30),
           commentLen = platformLoadLe16(h + 32);
    if (n - at - 46 < nameLen + extraLen + commentLen)
      return false;
    if (platformLoadLe16(h + 8) != 0 || platformLoadLe16(h + 10) != 0 ||
        platformLoadLe32(h + 16) != l.crc || platformLoadLe32(h + 20) != l.data.size() ||
        platformLoadLe32(h + 24) != l.data.size() || platformLoadLe32(h + 42) != l.offset ||
        platformLoadLe16(h + 34) != 0 || nameLen != l.name.size() ||
        memcmp(h + 46, l.name.data(), nameLen) != 0)
      return false;
    at += 46 + nameLen + extraLen + commentLen;
  }
  if (n - at < 22 || platformLoadLe32(t + at) != 0x06054B50)
    return false;
  const uint8_t *e = t + at;
  if (platformLoadLe16(e + 4) != 0 || platformLoadLe16(e + 6) != 0 ||
      platformLoadLe16(e + 8) != sLocals.size() || platformLoadLe16(e + 10) != sLocals.size() ||
      platformLoadLe32(e + 12) != at || platformLoadLe32(e + 16) != sFront.size() ||
      n - at - 22 != platformLoadLe16(e + 20))
    return false;
  for (size_t i = at + 22; i + 4 <= n; i++)
    if (platformLoadLe32(t + i) == 0x06054B50)
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  makeFront();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> whole(sFront.begin(), sFront.end());
  whole.insert(whole.end(), data, data + size);
  Source src{whole.data(), whole.size(), 0};
  PkgZipReader *r = pkgZipOpen(readMem, &src);
  if (!r)
    return 0;
  PkgZipEntry e;
  PkgZipResult rc;
  size_t count = 0;
  while ((rc = pkgZipNext(r, &e)) == PkgZipResult::Entry) {
    count++;
    while (pkgZipData(r, nullptr, nullptr, 65536) == PkgZipResult::More) {
    }
  }
  bool accepted = rc == PkgZipResult::End;
  if (!accepted && strlen(pkgZipProblemText(r)) == 0)
    abort();
  pkgZipClose(r);
  // Extra fields in the directory are the one thing the check lets differ,
  // except a ZIP64 block; the independent parse skips them alike, so an
  // archive accepted with one must still be sound here.
  if (accepted && (count != sLocals.size() || !sound(data, size)))
    abort();
  return 0;
}
