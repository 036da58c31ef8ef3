// Writer of package archives. Each entry's local header is written first
// with provisional CRC and sizes and rewritten once the data is out, so the
// archive needs no data descriptors and a streaming reader finds every size
// before the data. An entry that deflate cannot make smaller is rewound and
// stored instead, so no entry is ever bigger than its source.
//
// Deflate works on whole pieces of at most 4 MiB, so memory stays bounded
// whatever the file. The pieces of one file are deflated independently and
// joined into one standard deflate stream (each piece but the last loses its
// final-block bit and is closed by an empty stored block). Files the caller
// announces with pkgZipPlan are cut into pieces ahead and deflated on worker
// threads while the writer writes earlier ones in order; a piece's bytes
// depend only on its content, so the archive is the same whatever the number
// of threads.
#include "pkgZip.h"

#include "platformBytes.h"
#include "platformThread.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint64_t sFourGiB = static_cast<uint64_t>(1) << 32;
constexpr size_t sMaxEntries = 65535;
constexpr size_t sChunk = 65536;
constexpr uint32_t sDosFolderAttribute = 0x10;

// A piece is deflated from a whole buffer; every piece but a file's last is
// exactly this long, so where a file is cut depends on nothing but its size.
constexpr uint32_t sPiece = 4u << 20;
// Pieces deflated ahead of the writer: at most this many source bytes, and
// this many pieces, wait (being read, deflated, or written).
constexpr uint64_t sAheadBytes = 16u << 20;
constexpr size_t sAheadPieces = 64;
// libdeflate's level 9 writes fewer bytes than zlib's best at a third of its
// time. Its near-optimal parser (level 10) saves about 2% more on text and
// program code at 3 times the time, nothing on data that does not compress;
// levels 11 and 12 add under 0.05% for another 20 to 40%. A package build can
// afford it for text (pkgZipTextHarder), not for everything.
constexpr int sLevel = 9;
constexpr int sTextLevel = 10;
// Pieces up to this size are also deflated with zlib, and the smaller kept.
constexpr uint32_t sSmall = 65536;

enum Mode { kNone, kDeflating, kStoring, kCopying };

// One piece of a source and, once deflated, its compressed bytes.
struct Piece {
  std::string path;                   // file source (empty for memory)
  const unsigned char *mem = nullptr; // memory source
  uint64_t offset = 0;
  uint32_t length = 0;
  bool last = false;
  bool harder = false; // text gets sTextLevel
  size_t key = 0;      // plan index of its file
  bool claimed = false;
  bool done = false;
  bool ok = false;
  std::unique_ptr<unsigned char[]> out;
  size_t packed = 0;
  uint32_t crc = 0;
};
using PiecePtr = std::shared_ptr<Piece>;

// The deflaters of one thread, made when first needed.
struct Deflaters {
  libdeflate_compressor *c = nullptr;
  libdeflate_compressor *text = nullptr;
  z_stream *z = nullptr; // for small pieces
  ~Deflaters() {
    libdeflate_free_compressor(c);
    libdeflate_free_compressor(text);
    if (z) {
      deflateEnd(z);
      delete z;
    }
  }
  libdeflate_compressor *get(bool harder) {
    libdeflate_compressor *&which = harder ? text : c;
    if (!which)
      which = libdeflate_alloc_compressor(harder ? sTextLevel : sLevel);
    return which;
  }
};

// Text as far as deflate cares: no byte below 32 but tab, line and page
// breaks and DOS's end-of-file mark. A decision on the bytes alone keeps the
// archive the same whatever the threads.
bool looksLikeText(const unsigned char *p, size_t n) {
  constexpr uint32_t allowed =
      1u << '\t' | 1u << '\n' | 1u << '\v' | 1u << '\f' | 1u << '\r' | 1u << 0x1A;
  for (size_t i = 0; i < n; i++)
    if (p[i] < 32 && !(allowed >> p[i] & 1))
      return false;
  return true;
}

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

} // namespace

struct PkgZipWriter {
  FILE *out = nullptr;
  std::string path;
  std::vector<Entry> entries;
  uint64_t offset = 0;

  FILE *src = nullptr;
  std::string srcPath;
  const unsigned char *mem = nullptr;
  uint64_t srcSize = 0;
  uint64_t consumed = 0;

  Mode mode = kNone;
  uint64_t copyLeft = 0;
  bool failed = false;
  bool fellBack = false; // the current entry is being stored after a fallback
  bool textHarder = false;

  // Files announced by pkgZipPlan, in the order they will be begun, with
  // their sizes once cut into pieces.
  std::vector<std::string> plan;
  std::vector<uint64_t> planSize;
  size_t planNext = 0;   // the next file to cut
  uint64_t planAt = 0;   // offset of its next piece
  size_t planUsed = 0;   // the next file a begin is expected to name
  bool planned = false;  // the current entry's pieces come from the queue
  size_t currentKey = 0; // plan index of the current entry

  // Pieces waiting, in archive order; shared with the workers.
  std::mutex mu;
  std::condition_variable wake;  // a piece to deflate, or stop
  std::condition_variable ready; // a piece is deflated
  std::deque<PiecePtr> queue;
  uint64_t aheadBytes = 0;
  bool stop = false;
  std::vector<PlatformThread> workers;
  bool workersRefused = false; // the system gave no more
  Deflaters deflaters;         // the writer's own thread

  std::unique_ptr<unsigned char[]> chunk{new unsigned char[sChunk]};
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
  if (fseeko(w->out, static_cast<off_t>(to), SEEK_SET) != 0) {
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

// The fields a local header and the entry's central directory header share,
// in the same order: method, DOS time and date, CRC-32, both sizes and the
// name's length.
void sharedFields(unsigned char *p, const Entry &e) {
  platformStoreLe16(p, e.method);
  platformStoreLe16(p + 2, e.time);
  platformStoreLe16(p + 4, e.date);
  platformStoreLe32(p + 6, e.crc);
  platformStoreLe32(p + 10, e.packed);
  platformStoreLe32(p + 14, e.size);
  platformStoreLe16(p + 18, static_cast<uint16_t>(e.name.size()));
}

void localHeader(unsigned char *h, const Entry &e) {
  memset(h, 0, kPkgZipLocalHeaderSize);
  platformStoreLe32(h, kPkgZipLocalSig);
  platformStoreLe16(h + 4, 20);
  sharedFields(h + 8, e);
}

bool writeLocal(PkgZipWriter *w, const Entry &e) {
  unsigned char h[kPkgZipLocalHeaderSize];
  localHeader(h, e);
  return put(w, h, sizeof h) && put(w, e.name.data(), e.name.size());
}

// An entry's local header, name and data, stored whole at worst, must end
// below 4 GiB.
bool entryFits(uint64_t offset, size_t nameLen, uint64_t dataSize) {
  return offset + kPkgZipLocalHeaderSize + nameLen + dataSize < sFourGiB;
}

// Whether one more entry of this stored name and data size fits the subset.
bool canBegin(const PkgZipWriter *w, size_t nameLen, uint64_t dataSize) {
  if (w->failed || w->mode != kNone)
    return false;
  if (nameLen < 1 || nameLen > PKG_ZIP_NAME_MAX)
    return false;
  if (w->entries.size() >= sMaxEntries)
    return false;
  return entryFits(w->offset, nameLen, dataSize);
}

// The stamp of an entry. With SOURCE_DATE_EPOCH set, no stamp is later than
// that moment and stamps are read in UTC, so the same tree gives the same
// archive whatever the files' times, the day or the builder's time zone.
void stampOf(time_t when, uint16_t *date, uint16_t *time) {
  time_t epoch;
  if (!pkgZipSourceDate(&epoch)) {
    pkgZipDosStamp(when, date, time);
    return;
  }
  when = std::min(when, epoch);
  struct tm tm;
  if (!gmtime_r(&when, &tm) || tm.tm_year < 80) {
    *date = 33;
    *time = 0;
    return;
  }
  int year = std::min(tm.tm_year - 80, 127);
  *date = static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

bool begin(PkgZipWriter *w, const char *name, uint64_t size, time_t when) {
  size_t len = name ? strlen(name) : 0;
  // A trailing "/" marks a folder entry, which carries no data.
  if (!canBegin(w, len, size) || name[len - 1] == '/')
    return false;
  Entry e;
  e.name = name;
  e.offset = static_cast<uint32_t>(w->offset);
  stampOf(when, &e.date, &e.time);
  w->srcSize = size;
  w->consumed = 0;
  w->fellBack = false;
  w->planned = false;
  e.method = size > 0 ? 8 : 0;
  w->mode = size > 0 ? kDeflating : kStoring;
  w->entries.push_back(std::move(e));
  return writeLocal(w, w->entries.back());
}

PkgZipResult endEntry(PkgZipWriter *w) {
  closeSource(w);
  Entry &e = w->entries.back();
  e.size = static_cast<uint32_t>(w->srcSize);
  if (e.method == 0)
    e.packed = e.size;
  w->mode = kNone;
  w->planned = false;
  uint64_t end = w->offset;
  unsigned char h[kPkgZipLocalHeaderSize];
  localHeader(h, e);
  if (!seekOut(w, e.offset) || !put(w, h, sizeof h) || !seekOut(w, end))
    return PkgZipResult::Failed;
  return PkgZipResult::Done;
}

// Makes a complete deflate stream of n bytes joinable to a following one:
// its final block loses the final bit and an empty stored block ends it on a
// byte boundary. The final block's header is found by walking the stream's
// blocks. Returns the new length (4 or 5 bytes more), 0 if the stream is
// not what deflate made.
size_t joinable(unsigned char *buf, size_t n) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK)
    return 0;
  std::unique_ptr<unsigned char[]> sink(new unsigned char[65536]);
  zs.next_in = buf;
  zs.avail_in = static_cast<uInt>(n);
  uint64_t blockStart = 0, finalHeader = 0, endBit = 0;
  bool found = false;
  while (!found) {
    zs.next_out = sink.get();
    zs.avail_out = 65536;
    int zr = inflate(&zs, Z_BLOCK);
    if (zr != Z_OK && zr != Z_STREAM_END)
      break;
    uint64_t at = static_cast<uint64_t>(zs.total_in) * 8 - static_cast<uint64_t>(zs.data_type & 7);
    if (zs.data_type & 128) {
      // At a block boundary; with bit 64 the block that just ended was the
      // final one.
      if (zs.data_type & 64) {
        finalHeader = blockStart;
        endBit = at;
        found = true;
      } else {
        blockStart = at;
      }
    } else if (zr == Z_STREAM_END || (zs.avail_in == 0 && zs.avail_out != 0)) {
      break;
    }
  }
  inflateEnd(&zs);
  if (!found || (endBit + 7) / 8 != n)
    return 0;
  buf[finalHeader / 8] &= static_cast<uint8_t>(~(1u << (finalHeader % 8)));
  unsigned used = static_cast<unsigned>(endBit % 8); // bits of the last byte in use
  if (used != 0)
    buf[n - 1] &= static_cast<uint8_t>((1u << used) - 1);
  // The empty stored block: three zero header bits, then up to the byte
  // boundary, then LEN 0 and NLEN 0xFFFF.
  if (used == 0 || 8 - used < 3)
    buf[n++] = 0;
  static const unsigned char sEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
  memcpy(buf + n, sEmpty, 4);
  return n + 4;
}

// Raw deflate of a whole buffer with zlib at its best; 0 when it does not
// fit.
size_t zlibDeflate(Deflaters &d, const unsigned char *in, size_t n, unsigned char *out,
                   size_t room) {
  if (!d.z) {
    d.z = new z_stream{};
    if (deflateInit2(d.z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete d.z;
      d.z = nullptr;
      return 0;
    }
  } else if (deflateReset(d.z) != Z_OK) {
    return 0;
  }
  d.z->next_in = const_cast<unsigned char *>(in);
  d.z->avail_in = static_cast<uInt>(n);
  d.z->next_out = out;
  d.z->avail_out = static_cast<uInt>(room);
  int zr = deflate(d.z, Z_FINISH);
  return zr == Z_STREAM_END ? static_cast<size_t>(d.z->total_out) : 0;
}

// Reads and deflates one piece; sets ok, crc, out and packed.
void deflatePiece(Piece &p, Deflaters &d) {
  std::unique_ptr<unsigned char[]> inBuf;
  const unsigned char *in = p.mem ? p.mem + p.offset : nullptr;
  if (!in) {
    inBuf.reset(new unsigned char[std::max<uint32_t>(p.length, 1)]);
    int fd = open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    size_t got = 0;
    while (got < p.length) {
      ssize_t r = pread(fd, inBuf.get() + got, p.length - got, static_cast<off_t>(p.offset + got));
      if (r <= 0)
        break;
      got += static_cast<size_t>(r);
    }
    close(fd);
    if (got != p.length)
      return; // the file changed or cannot be read
    in = inBuf.get();
  }
  p.crc = static_cast<uint32_t>(libdeflate_crc32(0, in, p.length));
  libdeflate_compressor *c = d.get(p.harder && looksLikeText(in, p.length));
  if (!c)
    return;
  size_t bound = libdeflate_deflate_compress_bound(c, p.length) + 5;
  p.out.reset(new unsigned char[bound]);
  size_t n = libdeflate_deflate_compress(c, in, p.length, p.out.get(), bound - 5);
  if (n != 0 && p.length <= sSmall) {
    // On small inputs zlib's choice of blocks is at times the better one,
    // and trying it costs next to nothing.
    std::unique_ptr<unsigned char[]> other(new unsigned char[bound]);
    size_t m = zlibDeflate(d, in, p.length, other.get(), bound - 5);
    if (m != 0 && m < n) {
      p.out = std::move(other);
      n = m;
    }
  }
  if (n != 0 && !p.last)
    n = joinable(p.out.get(), n);
  p.packed = n;
  p.ok = n != 0;
}

void workerLoop(void *writer) {
  auto *w = static_cast<PkgZipWriter *>(writer);
  Deflaters d;
  std::unique_lock<std::mutex> lock(w->mu);
  for (;;) {
    PiecePtr p;
    w->wake.wait(lock, [&] {
      if (w->stop)
        return true;
      for (const PiecePtr &q : w->queue)
        if (!q->claimed)
          return true;
      return false;
    });
    if (w->stop)
      return;
    for (const PiecePtr &q : w->queue)
      if (!q->claimed) {
        p = q;
        break;
      }
    p->claimed = true;
    lock.unlock();
    deflatePiece(*p, d);
    lock.lock();
    p->done = true;
    w->ready.notify_all();
  }
}

void stopWorkers(PkgZipWriter *w) {
  {
    std::lock_guard<std::mutex> lock(w->mu);
    w->stop = true;
    w->queue.clear();
    w->aheadBytes = 0;
  }
  w->wake.notify_all();
  for (PlatformThread &t : w->workers)
    platformThreadJoin(&t);
  w->workers.clear();
}

// Forgets the plan: the caller begins files in another order.
void dropPlan(PkgZipWriter *w) {
  std::lock_guard<std::mutex> lock(w->mu);
  w->queue.clear();
  w->aheadBytes = 0;
  w->plan.clear();
  w->planSize.clear();
  w->planNext = w->planAt = w->planUsed = 0;
}

// Cuts planned files into pieces for the workers, up to the bounds ahead.
void admit(PkgZipWriter *w) {
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(w->mu);
    while (w->planNext < w->plan.size() && w->queue.size() < sAheadPieces) {
      size_t i = w->planNext;
      if (w->planAt == 0 && w->planSize[i] == UINT64_MAX) {
        struct stat st;
        if (stat(w->plan[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) >= sFourGiB) {
          w->planSize[i] = UINT64_MAX - 1; // begun without the plan, and fails there
          w->planNext++;
          continue;
        }
        w->planSize[i] = static_cast<uint64_t>(st.st_size);
      }
      uint64_t size = w->planSize[i];
      if (size == 0) { // stored, nothing to deflate
        w->planNext++;
        continue;
      }
      uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(sPiece, size - w->planAt));
      if (!w->queue.empty() && w->aheadBytes + len > sAheadBytes)
        break;
      auto p = std::make_shared<Piece>();
      p->path = w->plan[i];
      p->offset = w->planAt;
      p->length = len;
      p->key = i;
      p->harder = w->textHarder;
      w->planAt += len;
      p->last = w->planAt == size;
      if (p->last) {
        w->planNext++;
        w->planAt = 0;
      }
      w->aheadBytes += len;
      w->queue.push_back(std::move(p));
      added = true;
    }
  }
  if (!added)
    return;
  w->wake.notify_all();
  // Pieces no worker takes are deflated by the writer's own thread, so a
  // worker the system refuses only slows the build down.
  int want = platformThreadCount() - 1;
  while (!w->workersRefused && static_cast<int>(w->workers.size()) < want) {
    PlatformThread t;
    if (!platformThreadStart(&t, workerLoop, w)) {
      w->workersRefused = true;
      break;
    }
    w->workers.push_back(t);
  }
}

// The next piece of the current planned entry, deflated: the writer's own
// thread deflates pieces no worker has taken rather than wait.
PiecePtr nextPlanned(PkgZipWriter *w) {
  admit(w);
  std::unique_lock<std::mutex> lock(w->mu);
  for (;;) {
    if (w->queue.empty() || w->queue.front()->key != w->currentKey)
      return nullptr;
    PiecePtr front = w->queue.front();
    if (front->done) {
      w->queue.pop_front();
      w->aheadBytes -= front->length;
      return front;
    }
    PiecePtr mine;
    for (const PiecePtr &q : w->queue)
      if (!q->claimed) {
        mine = q;
        break;
      }
    if (!mine) {
      w->ready.wait(lock);
      continue;
    }
    mine->claimed = true;
    lock.unlock();
    deflatePiece(*mine, w->deflaters);
    lock.lock();
    mine->done = true;
    w->ready.notify_all();
  }
}

// The next piece of an entry outside the plan, deflated here.
PiecePtr nextOwn(PkgZipWriter *w) {
  auto p = std::make_shared<Piece>();
  if (w->mem) {
    p->mem = w->mem;
  } else {
    p->path = w->srcPath;
  }
  p->offset = w->consumed;
  p->length = static_cast<uint32_t>(std::min<uint64_t>(sPiece, w->srcSize - w->consumed));
  p->last = p->offset + p->length == w->srcSize;
  p->harder = w->textHarder;
  deflatePiece(*p, w->deflaters);
  return p;
}

// Drops the rest of the current entry's pieces from the queue.
void dropCurrent(PkgZipWriter *w) {
  std::lock_guard<std::mutex> lock(w->mu);
  while (!w->queue.empty() && w->queue.front()->key == w->currentKey) {
    w->aheadBytes -= w->queue.front()->length;
    w->queue.pop_front();
  }
}

// Rewinds the source and the output to store the entry instead.
bool fallBack(PkgZipWriter *w) {
  Entry &e = w->entries.back();
  if (w->planned)
    dropCurrent(w);
  w->planned = false;
  if (w->src && fseeko(w->src, 0, SEEK_SET) != 0) {
    w->failed = true;
    return false;
  }
  if (!seekOut(w, static_cast<uint64_t>(e.offset) + kPkgZipLocalHeaderSize + e.name.size()))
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

void pkgZipTextHarder(PkgZipWriter *writer, bool on) {
  if (writer)
    writer->textHarder = on;
}

bool pkgZipSourceDate(time_t *when) {
  const char *env = getenv("SOURCE_DATE_EPOCH");
  if (!env || !*env)
    return false;
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(env, &end, 10);
  if (*end != '\0' || errno != 0 || v < 0)
    return false;
  *when = static_cast<time_t>(v);
  return true;
}

void pkgZipPlan(PkgZipWriter *w, const std::vector<std::string> &hostPaths) {
  dropPlan(w);
  w->plan = hostPaths;
  w->planSize.assign(hostPaths.size(), UINT64_MAX);
}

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
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) >= sFourGiB ||
      !begin(w, name, static_cast<uint64_t>(st.st_size), st.st_mtime)) {
    fclose(f);
    return false;
  }
  w->src = f;
  w->srcPath = hostPath;
  if (w->planUsed < w->plan.size()) {
    size_t i = w->planUsed;
    uint64_t cut = w->planSize[i];
    // The file named next in the plan, of the size it was cut at: its
    // pieces are on their way. Anything else ends the plan.
    if (w->plan[i] == hostPath && (cut == UINT64_MAX || cut == static_cast<uint64_t>(st.st_size))) {
      w->planUsed++;
      w->currentKey = i;
      w->planned = st.st_size > 0;
    } else {
      dropPlan(w);
    }
  }
  return true;
}

bool pkgZipHasRoom(const PkgZipWriter *w, const char *name, uint64_t size) {
  return entryFits(w ? w->offset : 0, name ? strlen(name) : 0, size);
}

bool pkgZipBeginMem(PkgZipWriter *w, const char *name, const void *bytes, size_t count,
                    time_t when) {
  if (!begin(w, name, count, when))
    return false;
  w->mem = static_cast<const unsigned char *>(bytes);
  return true;
}

PkgZipResult pkgZipStep(PkgZipWriter *w, int budget) {
  if (w->failed)
    return PkgZipResult::Failed;
  if (w->mode == kNone)
    return PkgZipResult::Done;
  if (w->mode == kCopying)
    return PkgZipResult::More;
  const uint64_t limit = budget < 1 ? 1 : static_cast<uint64_t>(budget);
  uint64_t work = 0;
  for (;;) {
    // A stored entry ends in the step that stores its last byte.
    if (w->mode == kStoring && w->consumed == w->srcSize)
      return endEntry(w);
    if (work >= limit)
      return PkgZipResult::More;
    Entry &e = w->entries.back();
    if (w->mode == kStoring) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(sChunk, w->srcSize - w->consumed));
      const unsigned char *p;
      if (w->mem) {
        p = w->mem + w->consumed;
      } else {
        if (fread(w->chunk.get(), 1, n, w->src) != n) {
          w->failed = true; // the file changed or cannot be read
          return PkgZipResult::Failed;
        }
        p = w->chunk.get();
      }
      e.crc = (libdeflate_crc32(e.crc, p, n));
      w->consumed += n;
      work += n;
      if (!put(w, p, n))
        return PkgZipResult::Failed;
      continue;
    }
    PiecePtr p = w->planned ? nextPlanned(w) : nextOwn(w);
    // A piece that could not be read, or was cut from a file of another
    // size, means the file changed while it was being packed.
    if (!p || !p->ok || p->offset != w->consumed || p->offset + p->length > w->srcSize ||
        p->last != (p->offset + p->length == w->srcSize)) {
      w->failed = true;
      return PkgZipResult::Failed;
    }
    e.crc = static_cast<uint32_t>(crc32_combine(e.crc, p->crc, z_off_t(p->length)));
    w->consumed += p->length;
    work += p->length;
    // Deflate is kept only while it stays smaller than the source.
    if (static_cast<uint64_t>(e.packed) + p->packed >= w->srcSize) {
      if (!fallBack(w))
        return PkgZipResult::Failed;
      continue;
    }
    if (!put(w, p->out.get(), p->packed))
      return PkgZipResult::Failed;
    e.packed += static_cast<uint32_t>(p->packed);
    if (p->last)
      return endEntry(w);
  }
}

bool pkgZipAddMem(PkgZipWriter *w, const char *name, const void *bytes, size_t count, time_t when) {
  if (!pkgZipBeginMem(w, name, bytes, count, when))
    return false;
  PkgZipResult rc;
  while ((rc = pkgZipStep(w, INT_MAX)) == PkgZipResult::More) {
  }
  return rc == PkgZipResult::Done;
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
  e.offset = static_cast<uint32_t>(w->offset);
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
  e.offset = static_cast<uint32_t>(w->offset);
  e.folder = true;
  stampOf(when, &e.date, &e.time);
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
    unsigned char h[kPkgZipCentralHeaderSize] = {};
    platformStoreLe32(h, kPkgZipCentralSig);
    platformStoreLe16(h + 4, 20);
    platformStoreLe16(h + 6, 20);
    sharedFields(h + 10, e);
    platformStoreLe16(h + 32, static_cast<uint16_t>(e.comment.size()));
    platformStoreLe32(h + 38, e.folder ? sDosFolderAttribute : 0);
    platformStoreLe32(h + 42, e.offset);
    if (!put(w, h, sizeof h) || !put(w, e.name.data(), e.name.size()) ||
        !put(w, e.comment.data(), e.comment.size()))
      return false;
  }
  uint64_t dirSize = w->offset - dirOffset;
  if (dirOffset >= sFourGiB || dirSize >= sFourGiB)
    return false;
  unsigned char end[kPkgZipEndSize] = {};
  platformStoreLe32(end, kPkgZipEndSig);
  platformStoreLe16(end + 8, static_cast<uint16_t>(w->entries.size()));
  platformStoreLe16(end + 10, static_cast<uint16_t>(w->entries.size()));
  platformStoreLe32(end + 12, static_cast<uint32_t>(dirSize));
  platformStoreLe32(end + 16, static_cast<uint32_t>(dirOffset));
  return put(w, end, sizeof end);
}

void freeWriter(PkgZipWriter *w) {
  stopWorkers(w);
  closeSource(w);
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
  *date = static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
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
