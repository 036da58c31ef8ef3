// Writer of package archives. Each entry's local header is written first
// with provisional CRC and sizes and rewritten once the data is out, so the
// archive needs no data descriptors and a streaming reader finds every size
// before the data. An entry that deflate cannot make smaller is rewound and
// stored instead, so no entry is ever bigger than its source.
#include "pkgZip.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t sLocalSig = 0x04034B50;
constexpr uint32_t sCentralSig = 0x02014B50;
constexpr uint32_t sEndSig = 0x06054B50;

constexpr uint64_t sFourGiB = uint64_t(1) << 32;
constexpr size_t sMaxEntries = 65535;
constexpr size_t sChunk = 4096;
constexpr size_t sDeflateOut = 16384;
constexpr uint32_t sDosFolderAttribute = 0x10;

enum Mode { kNone, kDeflating, kStoring, kCopying };

struct Entry {
  std::string name; // as stored (a folder with its "/")
  std::string comment;
  uint32_t crc = 0;
  uint32_t packed = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint16_t method = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  bool folder = false;
};

voidpf zAlloc(voidpf, uInt items, uInt size) {
  return ::operator new(size_t(items) * size);
}
void zFree(voidpf, voidpf p) {
  ::operator delete(p);
}

void put16(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

} // namespace

struct PkgZipWriter {
  FILE *out = nullptr;
  std::string path;
  std::vector<Entry> entries;
  uint64_t offset = 0;

  FILE *src = nullptr;
  const unsigned char *mem = nullptr;
  uint64_t srcSize = 0;
  uint64_t consumed = 0;

  Mode mode = kNone;
  uint64_t copyLeft = 0;
  bool failed = false;
  bool fallback = false; // deflate output reached the source size
  bool fellBack = false; // the current entry is being stored after a fallback

  z_stream *zs = nullptr;
  unsigned char chunk[sChunk];
  unsigned char zout[sDeflateOut];
};

namespace {

bool put(PkgZipWriter *w, const void *p, size_t n) {
  if (n > 0 && fwrite(p, 1, n, w->out) != n) {
    w->failed = true;
    return false;
  }
  w->offset += n;
  return true;
}

bool seekOut(PkgZipWriter *w, uint64_t to) {
  if (fseeko(w->out, off_t(to), SEEK_SET) != 0) {
    w->failed = true;
    return false;
  }
  w->offset = to;
  return true;
}

void closeSource(PkgZipWriter *w) {
  if (w->src)
    fclose(w->src);
  w->src = nullptr;
  w->mem = nullptr;
}

void localHeader(unsigned char *h, const Entry &e) {
  memset(h, 0, 30);
  put32(h, sLocalSig);
  put16(h + 4, 20);
  put16(h + 8, e.method);
  put16(h + 10, e.time);
  put16(h + 12, e.date);
  put32(h + 14, e.crc);
  put32(h + 18, e.packed);
  put32(h + 22, e.size);
  put16(h + 26, uint32_t(e.name.size()));
}

bool writeLocal(PkgZipWriter *w, const Entry &e) {
  unsigned char h[30];
  localHeader(h, e);
  return put(w, h, 30) && put(w, e.name.data(), e.name.size());
}

// Whether one more entry of this stored name and data size fits the subset.
bool canBegin(const PkgZipWriter *w, size_t nameLen, uint64_t dataSize) {
  if (w->failed || w->mode != kNone)
    return false;
  if (nameLen < 1 || nameLen > PKG_ZIP_NAME_MAX)
    return false;
  if (w->entries.size() >= sMaxEntries)
    return false;
  return w->offset + 30 + nameLen + dataSize < sFourGiB;
}

bool begin(PkgZipWriter *w, const char *name, uint64_t size, time_t when) {
  size_t len = name ? strlen(name) : 0;
  // A trailing "/" marks a folder entry, which carries no data.
  if (!canBegin(w, len, size) || name[len - 1] == '/')
    return false;
  Entry e;
  e.name = name;
  e.offset = uint32_t(w->offset);
  pkgZipDosStamp(when, &e.date, &e.time);
  w->srcSize = size;
  w->consumed = 0;
  w->fallback = false;
  w->fellBack = false;
  if (size > 0) {
    e.method = 8;
    if (!w->zs) {
      w->zs = new z_stream{};
      w->zs->zalloc = zAlloc;
      w->zs->zfree = zFree;
      // Raw deflate at the highest level. The largest memory level (384 KiB
      // of state) hashes with fewer collisions and keeps longer blocks: it
      // is both faster and slightly smaller than the default.
      if (deflateInit2(w->zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete w->zs;
        w->zs = nullptr;
        return false;
      }
    } else {
      deflateReset(w->zs);
    }
    w->mode = kDeflating;
  } else {
    e.method = 0;
    w->mode = kStoring;
  }
  w->entries.push_back(std::move(e));
  return writeLocal(w, w->entries.back());
}

int endEntry(PkgZipWriter *w) {
  closeSource(w);
  Entry &e = w->entries.back();
  e.size = uint32_t(w->srcSize);
  if (e.method == 0)
    e.packed = e.size;
  w->mode = kNone;
  uint64_t end = w->offset;
  unsigned char h[30];
  localHeader(h, e);
  if (!seekOut(w, e.offset) || !put(w, h, 30) || !seekOut(w, end))
    return PKG_ZIP_FAILED;
  return PKG_ZIP_DONE;
}

// Passes compressed output on while it stays smaller than the source.
bool deflateOut(PkgZipWriter *w, const unsigned char *p, size_t n) {
  Entry &e = w->entries.back();
  if (uint64_t(e.packed) + n >= w->srcSize) {
    w->fallback = true;
    return false;
  }
  if (!put(w, p, n))
    return false;
  e.packed += uint32_t(n);
  return true;
}

// Feeds one chunk to deflate; returns false on fallback or a write error,
// and sets done when the stream is complete.
bool deflateChunk(PkgZipWriter *w, const unsigned char *p, size_t n, bool last, bool *done) {
  z_stream *zs = w->zs;
  zs->next_in = const_cast<unsigned char *>(p);
  zs->avail_in = uInt(n);
  int flush = last ? Z_FINISH : Z_NO_FLUSH;
  int zr;
  do {
    zs->next_out = w->zout;
    zs->avail_out = uInt(sDeflateOut);
    zr = deflate(zs, flush);
    if (zr == Z_STREAM_ERROR) {
      w->failed = true;
      return false;
    }
    size_t made = sDeflateOut - zs->avail_out;
    if (made > 0 && !deflateOut(w, w->zout, made))
      return false;
  } while (zs->avail_out == 0);
  *done = zr == Z_STREAM_END;
  return true;
}

// Rewinds the source and the output to store the entry instead.
bool fallBack(PkgZipWriter *w) {
  Entry &e = w->entries.back();
  if (w->src && fseeko(w->src, 0, SEEK_SET) != 0) {
    w->failed = true;
    return false;
  }
  if (!seekOut(w, uint64_t(e.offset) + 30 + e.name.size()))
    return false;
  e.crc = 0;
  e.method = 0;
  e.packed = 0;
  w->consumed = 0;
  w->mode = kStoring;
  w->fellBack = true;
  return true;
}

} // namespace

PkgZipWriter *pkgZipCreate(const char *path) {
  FILE *f = fopen(path, "wb");
  if (!f)
    return nullptr;
  PkgZipWriter *w = new PkgZipWriter;
  w->out = f;
  w->path = path;
  w->entries.reserve(16);
  return w;
}

bool pkgZipBeginFile(PkgZipWriter *w, const char *name, const char *hostPath) {
  if (w->failed || w->mode != kNone)
    return false;
  FILE *f = fopen(hostPath, "rb");
  if (!f)
    return false;
  // Examine the file that was opened, so what is measured is what is read.
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) >= sFourGiB ||
      !begin(w, name, uint64_t(st.st_size), st.st_mtime)) {
    fclose(f);
    return false;
  }
  w->src = f;
  return true;
}

bool pkgZipBeginMem(PkgZipWriter *w, const char *name, const void *bytes, size_t count,
                    time_t when) {
  if (!begin(w, name, count, when))
    return false;
  w->mem = static_cast<const unsigned char *>(bytes);
  return true;
}

int pkgZipStep(PkgZipWriter *w, int budget) {
  if (w->failed)
    return PKG_ZIP_FAILED;
  if (w->mode == kNone)
    return PKG_ZIP_DONE;
  if (w->mode == kCopying)
    return PKG_ZIP_MORE;
  const uint64_t limit = budget < 1 ? 1 : uint64_t(budget);
  uint64_t work = 0;
  for (;;) {
    // A stored entry ends in the step that stores its last byte.
    if (w->mode == kStoring && w->consumed == w->srcSize)
      return endEntry(w);
    if (work >= limit)
      return PKG_ZIP_MORE;
    size_t n = size_t(std::min<uint64_t>(sChunk, w->srcSize - w->consumed));
    const unsigned char *p;
    if (w->mem) {
      p = w->mem + w->consumed;
    } else {
      if (fread(w->chunk, 1, n, w->src) != n) {
        w->failed = true; // the file changed or cannot be read
        return PKG_ZIP_FAILED;
      }
      p = w->chunk;
    }
    Entry &e = w->entries.back();
    e.crc = uint32_t(crc32(e.crc, p, uInt(n)));
    w->consumed += n;
    work += n;
    if (w->mode == kStoring) {
      if (!put(w, p, n))
        return PKG_ZIP_FAILED;
    } else {
      bool done = false;
      if (!deflateChunk(w, p, n, w->consumed == w->srcSize, &done)) {
        if (!w->fallback || !fallBack(w))
          return PKG_ZIP_FAILED;
      } else if (done) {
        return endEntry(w);
      }
    }
  }
}

bool pkgZipAddMem(PkgZipWriter *w, const char *name, const void *bytes, size_t count, time_t when) {
  if (!pkgZipBeginMem(w, name, bytes, count, when))
    return false;
  int rc;
  while ((rc = pkgZipStep(w, INT_MAX)) == PKG_ZIP_MORE) {
  }
  return rc == PKG_ZIP_DONE;
}

uint64_t pkgZipAdded(const PkgZipWriter *w) {
  if (w->mode == kNone || w->mode == kCopying)
    return 0;
  return w->fellBack ? w->srcSize : w->consumed;
}

bool pkgZipBeginCopy(PkgZipWriter *w, const PkgZipEntry *entry) {
  if (entry->folder || (entry->method != 0 && entry->method != 8))
    return false;
  size_t len = strnlen(entry->name, sizeof entry->name);
  if (len >= sizeof entry->name || !canBegin(w, len, entry->packed) || entry->name[len - 1] == '/')
    return false;
  Entry e;
  e.name.assign(entry->name, len);
  e.crc = entry->crc;
  e.packed = entry->packed;
  e.size = entry->size;
  e.offset = uint32_t(w->offset);
  e.method = entry->method;
  e.date = entry->date;
  e.time = entry->time;
  w->entries.push_back(std::move(e));
  if (!writeLocal(w, w->entries.back()))
    return false;
  w->copyLeft = entry->packed;
  w->mode = w->copyLeft > 0 ? kCopying : kNone;
  return true;
}

bool pkgZipCopyWrite(void *writer, const void *bytes, size_t count) {
  PkgZipWriter *w = static_cast<PkgZipWriter *>(writer);
  if (w->failed)
    return false;
  if (w->mode != kCopying || count > w->copyLeft) {
    w->failed = true;
    return false;
  }
  if (!put(w, bytes, count))
    return false;
  w->copyLeft -= count;
  if (w->copyLeft == 0)
    w->mode = kNone;
  return true;
}

bool pkgZipAddFolder(PkgZipWriter *w, const char *name, time_t when) {
  std::string stored = name ? name : "";
  if (stored.empty() || stored.back() != '/')
    stored += '/';
  if (stored.size() < 2 || !canBegin(w, stored.size(), 0))
    return false;
  Entry e;
  e.name = std::move(stored);
  e.offset = uint32_t(w->offset);
  e.folder = true;
  pkgZipDosStamp(when, &e.date, &e.time);
  w->entries.push_back(std::move(e));
  return writeLocal(w, w->entries.back());
}

bool pkgZipSetComment(PkgZipWriter *w, const char *comment) {
  size_t len = comment ? strlen(comment) : 0;
  if (w->failed || w->entries.empty() || len > 65535)
    return false;
  w->entries.back().comment.assign(comment ? comment : "", len);
  return true;
}

namespace {

bool writeDirectory(PkgZipWriter *w) {
  if (w->failed || w->mode != kNone)
    return false;
  uint64_t dirOffset = w->offset;
  for (const Entry &e : w->entries) {
    unsigned char h[46] = {};
    put32(h, sCentralSig);
    put16(h + 4, 20);
    put16(h + 6, 20);
    put16(h + 10, e.method);
    put16(h + 12, e.time);
    put16(h + 14, e.date);
    put32(h + 16, e.crc);
    put32(h + 20, e.packed);
    put32(h + 24, e.size);
    put16(h + 28, uint32_t(e.name.size()));
    put16(h + 32, uint32_t(e.comment.size()));
    put32(h + 38, e.folder ? sDosFolderAttribute : 0);
    put32(h + 42, e.offset);
    if (!put(w, h, 46) || !put(w, e.name.data(), e.name.size()) ||
        !put(w, e.comment.data(), e.comment.size()))
      return false;
  }
  uint64_t dirSize = w->offset - dirOffset;
  if (dirOffset >= sFourGiB || dirSize >= sFourGiB)
    return false;
  unsigned char end[22] = {};
  put32(end, sEndSig);
  put16(end + 8, uint32_t(w->entries.size()));
  put16(end + 10, uint32_t(w->entries.size()));
  put32(end + 12, uint32_t(dirSize));
  put32(end + 16, uint32_t(dirOffset));
  return put(w, end, 22);
}

void freeWriter(PkgZipWriter *w) {
  closeSource(w);
  if (w->zs) {
    deflateEnd(w->zs);
    delete w->zs;
  }
  delete w;
}

} // namespace

bool pkgZipFinish(PkgZipWriter *w) {
  bool ok = writeDirectory(w);
  if (fclose(w->out) != 0)
    ok = false;
  w->out = nullptr;
  if (!ok)
    remove(w->path.c_str());
  freeWriter(w);
  return ok;
}

void pkgZipAbort(PkgZipWriter *w) {
  if (!w)
    return;
  fclose(w->out);
  remove(w->path.c_str());
  freeWriter(w);
}

void pkgZipDosStamp(time_t when, uint16_t *date, uint16_t *time) {
  struct tm tm;
  if (!localtime_r(&when, &tm) || tm.tm_year < 80) {
    *date = 33; // 1980-01-01
    *time = 0;
    return;
  }
  int year = std::min(tm.tm_year - 80, 127);
  *date = uint16_t(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

time_t pkgZipDosTime(uint16_t date, uint16_t time) {
  struct tm tm = {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}
