// The reading side of resource blocks: open a file's directory, find, read.
#include "yozResource.h"
#include "platformBytes.h"
#include "platformOwn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Finds named resources through the directory at a file's end and copies their data out.
// yozResOpen parses and sorts that directory once and keeps only the path and the entries;
// yozResRead and yozResReadText then find an entry by binary search and reopen the path, so they
// use the offsets and sizes as they stood at opening. yozResIconRead needs no handle: it parses
// the directory from the caller's stream and searches it unsorted.
constexpr char sMagic[4] = {'Y', 'O', 'Z', 'R'};

// Leaves the stream at its end, so callers must seek before they read.
bool streamSize(FILE *f, uint64_t *size) {
  if (fseeko(f, 0, SEEK_END) != 0)
    return false;
  off_t end = ftello(f);
  if (end < 0)
    return false;
  *size = uint64_t(end);
  return true;
}

// The loose directory check of the desktop's reader: magic, a non-zero
// count, and a directory that can lie inside the file.
bool readDirectory(FILE *f, std::vector<ResourceEntry> &entries) {
  uint64_t size;
  if (!streamSize(f, &size) || size < kYozResTrailerSize)
    return false;
  uint8_t trailer[kYozResTrailerSize];
  if (fseeko(f, off_t(size - kYozResTrailerSize), SEEK_SET) != 0 ||
      std::fread(trailer, 1, sizeof trailer, f) != sizeof trailer)
    return false;
  uint32_t dirOffset = platformLoadLe32(trailer + 4);
  uint32_t count = platformLoadLe32(trailer + 8);
  // Dividing keeps a damaged count from driving a huge resize: a 100-byte file passes with at most
  // 100 / 48 = 2 entries. A directory that starts inside the file but runs past its end is caught
  // by the short read in the loop.
  if (std::memcmp(trailer, sMagic, 4) != 0 || count == 0 || dirOffset > size ||
      size / kYozResEntrySize < count)
    return false;
  if (fseeko(f, off_t(dirOffset), SEEK_SET) != 0)
    return false;
  entries.resize(count);
  for (ResourceEntry &e : entries) {
    uint8_t raw[kYozResEntrySize];
    if (std::fread(raw, 1, sizeof raw, f) != sizeof raw)
      return false;
    yozResEntryDecode(raw, &e);
  }
  return true;
}

// Reads one entry's data from an open stream; null when the entry does not
// lie inside the file or the read fails. Checking the range first keeps a
// damaged size from asking for gigabytes that could never be filled.
uint8_t *readData(FILE *f, const ResourceEntry &e, uint32_t *size) {
  uint64_t fileSize;
  // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits
  // and pass.
  if (!streamSize(f, &fileSize) || uint64_t(e.offset) + e.size > fileSize)
    return nullptr;
  // malloc(0) may return null, which would make an empty resource look like a failure.
  uint8_t *data = static_cast<uint8_t *>(std::malloc(e.size ? e.size : 1));
  if (!data)
    return nullptr;
  if (fseeko(f, off_t(e.offset), SEEK_SET) != 0 || std::fread(data, 1, e.size, f) != e.size) {
    std::free(data);
    return nullptr;
  }
  if (size)
    *size = e.size;
  return data;
}

const ResourceEntry *findIn(const std::vector<ResourceEntry> &entries, const char *name) {
  // These entries are in directory order, so the search is linear and the first of two equal names
  // wins.
  for (const ResourceEntry &e : entries)
    if (std::strncmp(e.name, name, kYozResNameSize) == 0)
      return &e;
  return nullptr;
}

} // namespace

void yozResEntryDecode(const uint8_t in[kYozResEntrySize], ResourceEntry *entry) {
  std::memcpy(entry->name, in, kYozResNameSize);
  entry->name[kYozResNameSize - 1] = '\0';
  entry->type = platformLoadLe32(in + 32);
  entry->offset = platformLoadLe32(in + 36);
  entry->size = platformLoadLe32(in + 40);
  entry->reserved = platformLoadLe32(in + 44);
}

void yozResEntryEncode(const ResourceEntry *entry, uint8_t out[kYozResEntrySize]) {
  // Bytes after the name's NUL are written as they are, so the entry must be zero-filled
  // beforehand for the padding to be NUL.
  std::memcpy(out, entry->name, kYozResNameSize);
  out[kYozResNameSize - 1] = 0;
  platformStoreLe32(out + 32, entry->type);
  platformStoreLe32(out + 36, entry->offset);
  platformStoreLe32(out + 40, entry->size);
  platformStoreLe32(out + 44, entry->reserved);
}

int yozResEntryCmp(const void *a, const void *b) {
  const auto *x = static_cast<const ResourceEntry *>(a);
  const auto *y = static_cast<const ResourceEntry *>(b);
  return std::strncmp(x->name, y->name, kYozResNameSize);
}

ResourceFile *yozResOpen(const char *path) {
  // The handle reopens the file by its stored path on every read; a path cut
  // to fit could name another file, so one that does not fit is refused.
  if (!path || std::strlen(path) >= kPlatformPathSize)
    return nullptr;
  std::vector<ResourceEntry> entries;
  {
    UniqueFile f(std::fopen(path, "rb"));
    if (!f || !readDirectory(f.get(), entries))
      return nullptr;
  }
  auto *file = new ResourceFile();
  std::memcpy(file->path, path, std::strlen(path) + 1);
  // yozResFind's binary search depends on this exact order. The sort is not stable, so which of
  // two equal names is found is unspecified.
  std::sort(entries.begin(), entries.end(), [](const ResourceEntry &a, const ResourceEntry &b) {
    return yozResEntryCmp(&a, &b) < 0;
  });
  file->count = uint32_t(entries.size());
  file->entries = std::move(entries);
  return file;
}

void yozResClose(ResourceFile *file) {
  delete file;
}

const ResourceEntry *yozResFind(const ResourceFile *file, const char *name) {
  // A longer name is refused, not cut, since its first 31 bytes could match another entry.
  if (!file || !name || std::strlen(name) >= kYozResNameSize)
    return nullptr;
  ResourceEntry key{};
  std::memcpy(key.name, name, std::strlen(name));
  auto it = std::lower_bound(
      file->entries.begin(), file->entries.end(), key,
      [](const ResourceEntry &a, const ResourceEntry &b) { return yozResEntryCmp(&a, &b) < 0; });
  // lower_bound gives the first name not below the key: with "a" and "c" stored, "b" lands on "c",
  // hence the equality test. The returned pointer is into the handle and ends with yozResClose.
  if (it == file->entries.end() || yozResEntryCmp(&*it, &key) != 0)
    return nullptr;
  return &*it;
}

uint8_t *yozResRead(const ResourceFile *file, const char *name, uint32_t *size) {
  const ResourceEntry *e = yozResFind(file, name);
  if (!e)
    return nullptr;
  UniqueFile f(std::fopen(file->path, "rb"));
  return f ? readData(f.get(), *e, size) : nullptr;
}

bool yozResReadText(const ResourceFile *file, const char *name, char *buf, size_t bufSize) {
  if (!file || !buf || bufSize < 1)
    return false;
  const ResourceEntry *e = yozResFind(file, name);
  if (!e)
    return false;
  UniqueFile f(std::fopen(file->path, "rb"));
  if (!f)
    return false;
  // A 10-byte resource and a 4-byte buffer give 3 bytes and a NUL; a 1-byte buffer gives "" and
  // still succeeds.
  size_t n = std::min<size_t>(e->size, bufSize - 1);
  if (fseeko(f.get(), off_t(e->offset), SEEK_SET) != 0 || std::fread(buf, 1, n, f.get()) != n) {
    buf[0] = '\0';
    return false;
  }
  buf[n] = '\0';
  return true;
}

uint8_t *yozResIconRead(FILE *stream, uint32_t *size) {
  if (!stream)
    return nullptr;
  std::vector<ResourceEntry> entries;
  if (!readDirectory(stream, entries))
    return nullptr;
  for (const char *name : {"icon32", "icon24"}) {
    const ResourceEntry *e = findIn(entries, name);
    if (!e)
      continue;
    // An "icon32" that is present but unreadable also falls through to "icon24".
    if (uint8_t *data = readData(stream, *e, size))
      return data;
  }
  return nullptr;
}
