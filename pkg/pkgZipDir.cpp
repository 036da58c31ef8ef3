// Central directory of an archive that sits whole in a file: what a summary
// of the setup archive needs (names, sizes, CRCs, comments, local header
// offsets) together with the size and CRC-32 of the whole file. Unlike the
// package reader this one seeks, and it never holds more than one record.
#include "pkgZip.h"

#include "pkgFormat.h"
#include "platformBytes.h"
#include "platformOwn.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t sZip64LocatorSize = 20;
constexpr size_t sMaxComment = 65535;

bool readAt(FILE *f, uint64_t at, void *dst, size_t n) {
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && fread(dst, 1, n, f) == n;
}

// The size and CRC-32 of the whole file, read in pieces.
bool measure(FILE *f, uint64_t *size, uint32_t *crc) {
  unsigned char buf[65536];
  uint64_t total = 0;
  uLong c = crc32(0, nullptr, 0);
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    c = crc32(c, buf, static_cast<uInt>(n));
    total += n;
  }
  if (ferror(f))
    return false;
  *size = total;
  *crc = static_cast<uint32_t>(c);
  return true;
}

// Finds the end record: the signature whose comment ends exactly at the end
// of the file, or where a setup header follows the archive. A comment may
// hold bytes that look like another end record; with two candidates the
// archive means different things to different readers and is refused.
int findEnd(FILE *f, uint64_t fileSize, uint64_t *endAt, unsigned char *rec) {
  if (fileSize < kPkgZipEndSize)
    return PKG_ZIP_DIR_NOT_ZIP;
  size_t tailLen = static_cast<size_t>(std::min<uint64_t>(fileSize, kPkgZipEndSize + sMaxComment));
  uint64_t tailAt = fileSize - tailLen;
  std::vector<unsigned char> tail(tailLen);
  if (!readAt(f, tailAt, tail.data(), tailLen))
    return PKG_ZIP_DIR_UNREADABLE;
  bool found = false;
  for (size_t i = tailLen - kPkgZipEndSize + 1; i-- > 0;) {
    const unsigned char *p = tail.data() + i;
    size_t ends = i + kPkgZipEndSize + platformLoadLe16(p + 20);
    if (platformLoadLe32(p) == kPkgZipEndSig &&
        (ends == tailLen || ends + kPkgHeaderSize == tailLen)) {
      if (found)
        return PKG_ZIP_DIR_NOT_ZIP;
      found = true;
      memcpy(rec, p, kPkgZipEndSize);
      *endAt = tailAt + i;
    }
  }
  if (!found)
    return PKG_ZIP_DIR_NOT_ZIP;
  // ZIP64 leaves the true counts and offsets to a record of its own, found
  // through a locator right in front of the end record.
  unsigned char locator[4];
  if (*endAt >= sZip64LocatorSize && readAt(f, *endAt - sZip64LocatorSize, locator, 4) &&
      platformLoadLe32(locator) == kPkgZipZip64LocatorSig)
    return PKG_ZIP_DIR_FORM;
  return PKG_ZIP_DIR_OK;
}

// Whether an extra field holds a ZIP64 block (id 1).
bool hasZip64Extra(FILE *f, uint64_t at, size_t length) {
  if (length < 4)
    return false;
  std::vector<unsigned char> extra(length);
  if (!readAt(f, at, extra.data(), length))
    return false;
  for (size_t i = 0; i + 4 <= length; i += 4 + platformLoadLe16(extra.data() + i + 2))
    if (platformLoadLe16(extra.data() + i) == kPkgZipZip64ExtraId)
      return true;
  return false;
}

} // namespace

int pkgZipDirRead(const char *path, PkgZipDir *dir) {
  *dir = PkgZipDir{};
  UniqueFile f(fopen(path, "rb"));
  if (!f)
    return PKG_ZIP_DIR_UNREADABLE;
  PkgZipDir d;
  if (!measure(f.get(), &d.fileSize, &d.fileCrc))
    return PKG_ZIP_DIR_UNREADABLE;

  unsigned char end[kPkgZipEndSize];
  uint64_t endAt = 0;
  int rc = findEnd(f.get(), d.fileSize, &endAt, end);
  if (rc != PKG_ZIP_DIR_OK)
    return rc;
  uint16_t disk = platformLoadLe16(end + 4), dirDisk = platformLoadLe16(end + 6);
  uint16_t onDisk = platformLoadLe16(end + 8), count = platformLoadLe16(end + 10);
  d.dirSize = platformLoadLe32(end + 12);
  d.dirOffset = platformLoadLe32(end + 16);
  if (d.dirSize == 0xFFFFFFFFu || d.dirOffset == 0xFFFFFFFFu)
    return PKG_ZIP_DIR_FORM;
  // One disk only; the directory must lie in front of the end record.
  if (disk != 0 || dirDisk != 0 || onDisk != count ||
      static_cast<uint64_t>(d.dirOffset) + d.dirSize > endAt)
    return PKG_ZIP_DIR_NOT_ZIP;

  d.entries.reserve(count);
  uint64_t at = d.dirOffset;
  const uint64_t dirEnd = static_cast<uint64_t>(d.dirOffset) + d.dirSize;
  for (unsigned i = 0; i < count; i++) {
    unsigned char h[kPkgZipCentralHeaderSize];
    if (at + sizeof h > dirEnd)
      return PKG_ZIP_DIR_NOT_ZIP;
    if (!readAt(f.get(), at, h, sizeof h))
      return PKG_ZIP_DIR_UNREADABLE;
    if (platformLoadLe32(h) != kPkgZipCentralSig)
      return PKG_ZIP_DIR_NOT_ZIP;
    size_t nameLen = platformLoadLe16(h + 28), extraLen = platformLoadLe16(h + 30),
           commentLen = platformLoadLe16(h + 32);
    if (at + sizeof h + nameLen + extraLen + commentLen > dirEnd)
      return PKG_ZIP_DIR_NOT_ZIP;
    PkgZipDirEntry e{};
    e.name.resize(nameLen);
    e.comment.resize(commentLen);
    if ((nameLen > 0 && fread(e.name.data(), 1, nameLen, f.get()) != nameLen) ||
        (commentLen > 0 &&
         !readAt(f.get(), at + sizeof h + nameLen + extraLen, e.comment.data(), commentLen)))
      return PKG_ZIP_DIR_UNREADABLE;
    e.folder = !e.name.empty() && e.name.back() == '/';
    e.flags = platformLoadLe16(h + 8);
    e.method = platformLoadLe16(h + 10);
    e.time = platformLoadLe16(h + 12);
    e.date = platformLoadLe16(h + 14);
    e.crc = platformLoadLe32(h + 16);
    e.packed = platformLoadLe32(h + 20);
    e.size = platformLoadLe32(h + 24);
    e.offset = platformLoadLe32(h + 42);
    if ((platformLoadLe16(h + 6) & 0xFF) >= kPkgZipZip64Version || e.packed == 0xFFFFFFFFu ||
        e.size == 0xFFFFFFFFu || e.offset == 0xFFFFFFFFu ||
        hasZip64Extra(f.get(), at + sizeof h + nameLen, extraLen))
      return PKG_ZIP_DIR_FORM;
    d.entries.push_back(std::move(e));
    at += sizeof h + nameLen + extraLen + commentLen;
  }
  *dir = std::move(d);
  return PKG_ZIP_DIR_OK;
}
