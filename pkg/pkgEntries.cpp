// The verified entry reader: the ZIP layer's entries proven against the
// manifest, unpacked, hashed and written on the ordered pool.
#include "pkgEntries.h"

#include "pkgSentence.h"
#include "pkgZip.h"
#include "platformOwn.h"
#include "platformThread.h"
#include "secHash.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t sNameSize = 260;
// What waits on the pool: at most this many bytes of entries not unpacked
// yet, and this many tasks (each may hold open descriptors: one for a file,
// up to sBatchFiles for a batch).
constexpr size_t sAheadBytes = 8u << 20;
constexpr size_t sAheadTasks = 16;
// Small whole entries go to the pool together, in batches of at most this
// many files and (packed and unpacked) bytes: handing a thread a file of a
// few KiB costs more than unpacking and writing it.
constexpr size_t sBatchFiles = 8;
constexpr size_t sBatchBytes = 256u << 10;
// A file too large to be unpacked whole goes to the pool in pieces of this
// size, each one write.
constexpr size_t sPiece = 262144;
// Buffers kept for the next entries: those of the entries waiting, and the
// room each thread inflates into.
constexpr size_t sKeptBytes = 32u << 20;

using Bytes = PlatformBuffers::Buffer;

// Where one file's bytes go: its hash, and the descriptor to write them to.
// The pieces of a file run one after another, never at once.
struct FileOut {
  int fd = -1;
  bool unwritten = false;
  int error = 0; // errno of the write or close that failed
  SecSha256 sha{};
  uint8_t digest[kPkgDigestSize] = {};

  explicit FileOut(int descriptor) : fd(descriptor) { secSha256Init(&sha); }
  ~FileOut() {
    if (fd >= 0)
      close(fd);
  }
  FileOut(const FileOut &) = delete;
  FileOut &operator=(const FileOut &) = delete;

  void consume(const unsigned char *p, size_t n) {
    for (size_t left = n; left > 0;) {
      size_t piece = std::min<size_t>(left, 0x40000000);
      secSha256Update(&sha, p + (n - left), static_cast<int32_t>(piece));
      left -= piece;
    }
    if (fd >= 0 && !unwritten && !platformWriteAll(fd, p, n)) {
      unwritten = true;
      error = errno;
    }
  }
  void finish() {
    secSha256Final(&sha, digest);
    if (fd >= 0 && close(fd) != 0 && !unwritten) {
      unwritten = true;
      error = errno;
    }
    fd = -1;
  }
};

// A whole entry, its packed bytes taken in one piece and unpacked on the
// pool.
struct WholeFile {
  size_t index = 0; // its manifest file
  PkgZipEntry entry{};
  Bytes data; // packed bytes
  std::shared_ptr<FileOut> out;
  bool damaged = false;
};

// Whole entries (one, or a batch of small ones) or a piece of one read in a
// stream.
struct FileTask : PlatformTask {
  std::vector<WholeFile> wholes;
  PlatformBuffers *rooms = nullptr; // wholes: where to inflate
  // A piece: count bytes of the file in data; last when its bytes end here.
  size_t index = 0;
  bool last = true;
  Bytes data;
  size_t count = 0;
  std::shared_ptr<FileOut> out;

  void run() override {
    for (WholeFile &w : wholes) {
      // Taken for the run only, so there are no more rooms than threads.
      Bytes room;
      if (w.entry.method == 8)
        room = rooms->get(w.entry.size);
      const unsigned char *plain = pkgZipUnpack(&w.entry, w.data.data.get(), room.data.get());
      w.damaged = plain == nullptr;
      if (!w.damaged)
        w.out->consume(plain, w.entry.size);
      rooms->give(std::move(room));
      w.out->finish();
    }
    if (!wholes.empty())
      return;
    if (count > 0)
      out->consume(data.data.get(), count);
    if (last)
      out->finish();
  }
};

enum class At { Between, Preamble, Taking, Streaming, Done, Failed };

} // namespace

struct PkgEntries {
  PkgManifest *manifest = nullptr;
  PkgEntriesOpenFn open = nullptr;
  void *context = nullptr;
  PkgZipReader *zip = nullptr;
  std::vector<uint8_t> seen; // one flag per manifest file
  std::unique_ptr<PlatformPool> pool;
  PlatformBuffers buffers{sKeptBytes}; // for entries and pieces waiting
  PlatformBuffers rooms{sKeptBytes};   // for inflating, one for each thread at work
  At at = At::Between;
  PkgZipEntry entry{}; // the current one
  size_t index = 0;    // its manifest file
  std::shared_ptr<FileOut> out;
  Bytes packed;                    // taking: its packed bytes
  std::unique_ptr<FileTask> batch; // whole entries not handed to the pool yet
  size_t batchBytes = 0;
  Bytes piece; // streaming: bytes not handed to the pool yet
  size_t pieceUsed = 0;
  bool firstPiece = true;
  uint64_t proven = 0;
  PkgEntriesFault fault = PkgEntriesFault::None;
  std::string text;
  char current[sNameSize] = {};
};

namespace {

std::string shown(const char *name) {
  char out[sNameSize];
  return pkgNameShown(name, out, sizeof out);
}

void setFault(PkgEntries *r, PkgEntriesFault fault, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void setFault(PkgEntries *r, PkgEntriesFault fault, const char *format, ...) {
  if (r->fault != PkgEntriesFault::None)
    return;
  char sentence[kPkgMessageSize];
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(sentence, sizeof sentence, format, args);
  va_end(args);
  r->fault = fault;
  r->text = sentence;
}

// A file's proof against the manifest, once its bytes have all run.
void prove(PkgEntries *r, size_t index, const FileOut &out, bool damaged) {
  const PkgFile &f = r->manifest->files[index];
  std::string name = shown(f.path.c_str());
  if (damaged)
    setFault(r, PkgEntriesFault::File, "%s: %s", name.c_str(), pkgZipDamagedText());
  else if (out.unwritten)
    setFault(r, PkgEntriesFault::File, "Cannot write %s%s.", name.c_str(),
             pkgsentence::whyUnwritten(out.error).c_str());
  else if (std::memcmp(out.digest, f.sha256, kPkgDigestSize) != 0)
    setFault(r, PkgEntriesFault::File,
             "%s is not the file the manifest lists (it was changed or damaged).", name.c_str());
  else if (r->fault == PkgEntriesFault::None)
    r->proven += f.size;
}

// Takes back a task that has run: its buffers for the next entries, and, at
// a file's end, its proof.
void settle(PkgEntries *r, FileTask &t) {
  for (WholeFile &w : t.wholes) {
    r->buffers.give(std::move(w.data));
    prove(r, w.index, *w.out, w.damaged);
  }
  r->buffers.give(std::move(t.data));
  if (t.wholes.empty() && t.last)
    prove(r, t.index, *t.out, false);
}

// Hands the batch of whole entries gathered so far to the pool.
void putBatch(PkgEntries *r) {
  if (r->batch == nullptr)
    return;
  r->batch->bytes = r->batchBytes;
  r->batch->rooms = &r->rooms;
  r->batchBytes = 0;
  r->pool->put(std::move(r->batch));
}

// Settles the tasks that have run, in archive order: with all, every one,
// waiting for them (and the batch not handed over yet). False once a fault
// is known.
bool collect(PkgEntries *r, bool all) {
  if (all)
    putBatch(r);
  while (std::unique_ptr<PlatformTask> t = r->pool->take(all)) {
    settle(r, static_cast<FileTask &>(*t));
    if (r->fault != PkgEntriesFault::None && !all)
      break;
  }
  if (r->fault == PkgEntriesFault::None)
    return true;
  r->at = At::Failed;
  return false;
}

// Fails the reader at the current entry, unless a file before it, still on
// the pool, fails: the first fault in archive order is the one reported.
PkgStep failHere(PkgEntries *r, PkgEntriesFault fault, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
PkgStep failHere(PkgEntries *r, PkgEntriesFault fault, const char *format, ...) {
  char sentence[kPkgMessageSize];
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(sentence, sizeof sentence, format, args);
  va_end(args);
  collect(r, true);
  setFault(r, fault, "%s", sentence);
  r->out.reset();
  r->at = At::Failed;
  return PkgStepFailed;
}

// A fault in the data of the current file.
PkgStep failData(PkgEntries *r) {
  std::string name = shown(r->manifest->files[r->index].path.c_str());
  if (pkgZipProblem(r->zip) == PKG_ZIP_PROBLEM_KEEP && r->out->unwritten)
    return failHere(r, PkgEntriesFault::File, "Cannot write %s%s.", name.c_str(),
                    pkgsentence::whyUnwritten(r->out->error).c_str());
  return failHere(r, PkgEntriesFault::File, "%s: %s", name.c_str(), pkgZipProblemText(r->zip));
}

void put(PkgEntries *r, std::unique_ptr<FileTask> t) {
  t->index = r->index;
  t->out = r->out;
  t->bytes = t->data.size;
  r->pool->put(std::move(t));
}

// Hands the bytes gathered of a streamed file to the pool, after taking
// back the pieces it is done with: a file may be gigabytes long.
void putPiece(PkgEntries *r, bool last) {
  while (std::unique_ptr<PlatformTask> done = r->pool->take(false))
    settle(r, static_cast<FileTask &>(*done));
  auto t = std::make_unique<FileTask>();
  t->last = last;
  t->chained = !r->firstPiece;
  t->data = std::move(r->piece);
  t->count = r->pieceUsed;
  r->pieceUsed = 0;
  r->firstPiece = false;
  put(r, std::move(t));
}

// The data callback of a streamed file: its bytes in pieces for the pool,
// so that writing them overlaps the inflating; hashed here when there is
// nothing to write (a copy would cost more than it saves), and written here
// too when no worker runs.
bool streamSink(void *context, const void *bytes, size_t count) {
  auto *r = static_cast<PkgEntries *>(context);
  auto *p = static_cast<const unsigned char *>(bytes);
  if (r->pool->workers() == 0 || r->out->fd < 0) {
    r->out->consume(p, count);
    return !r->out->unwritten;
  }
  // A file before this one that failed ends the reading here.
  if (r->fault != PkgEntriesFault::None)
    return false;
  while (count > 0) {
    if (r->piece.data == nullptr)
      r->piece = r->buffers.get(sPiece);
    size_t n = std::min(count, sPiece - r->pieceUsed);
    std::memcpy(r->piece.data.get() + r->pieceUsed, p, n);
    r->pieceUsed += n;
    p += n;
    count -= n;
    if (r->pieceUsed == sPiece)
      putPiece(r, false);
  }
  return true;
}

// The end of the archive: every file of the manifest must have been found.
PkgStep finishAll(PkgEntries *r) {
  if (!collect(r, true))
    return PkgStepFailed;
  for (size_t i = 0; i < r->manifest->files.size(); i++)
    if (!r->seen[i])
      return failHere(r, PkgEntriesFault::File, "%s is in the manifest but not in the package.",
                      shown(r->manifest->files[i].path.c_str()).c_str());
  r->at = At::Done;
  return PkgStepDone;
}

bool isPreamble(const char *name) {
  return strcasecmp(name, "PACKAGE.INI") == 0 || strcasecmp(name, "PACKAGE.SIG") == 0;
}

// The next entry's header, proven against the manifest before any of its
// data is read: a header may claim gigabytes of another size.
PkgStep nextEntry(PkgEntries *r) {
  if (!collect(r, false))
    return PkgStepFailed;
  PkgZipEntry &e = r->entry;
  PkgZipResult rc = pkgZipNext(r->zip, &e);
  if (rc == PKG_ZIP_END)
    return finishAll(r);
  if (rc != PKG_ZIP_ENTRY)
    return failHere(r, PkgEntriesFault::Archive, "%s", pkgZipProblemText(r->zip));
  pkgNameShown(e.name, r->current, sizeof r->current);
  if (e.folder)
    return PkgStepMore;
  if (isPreamble(e.name)) {
    r->at = At::Preamble;
    return PkgStepMore;
  }
  PkgFile *f = pkgManifestFindFile(r->manifest, e.name);
  if (f == nullptr)
    return failHere(r, PkgEntriesFault::File, "%s is in the package but not in its manifest.",
                    r->current);
  r->index = static_cast<size_t>(f - r->manifest->files.data());
  if (r->seen[r->index])
    return failHere(r, PkgEntriesFault::File, "%s is in the package twice.", r->current);
  r->seen[r->index] = 1;
  if (e.size != f->size)
    return failHere(r, PkgEntriesFault::File,
                    "%s is not the file the manifest lists (it was changed or damaged).",
                    shown(f->path.c_str()).c_str());
  int fd = -1;
  char sentence[kPkgMessageSize];
  if (r->open != nullptr && !r->open(r->context, r->index, &fd, sentence, sizeof sentence))
    return failHere(r, PkgEntriesFault::File, "%s", sentence);
  r->out = std::make_shared<FileOut>(fd);
  if (pkgZipCanTakePacked(r->zip)) {
    r->packed = r->buffers.get(e.packed);
    r->at = At::Taking;
  } else {
    putBatch(r); // its files come first
    r->firstPiece = true;
    r->at = At::Streaming;
  }
  return PkgStepMore;
}

PkgStep stepTaking(PkgEntries *r, int budget) {
  PkgZipResult rc = pkgZipTakePacked(r->zip, r->packed.data.get(), budget);
  if (rc == PKG_ZIP_FAILED)
    return failData(r);
  if (rc == PKG_ZIP_MORE)
    return PkgStepMore;
  size_t bytes = r->packed.size + (r->entry.method == 8 ? r->entry.size : 0);
  if (r->batch != nullptr && r->batchBytes + bytes > sBatchBytes)
    putBatch(r);
  if (r->batch == nullptr)
    r->batch = std::make_unique<FileTask>();
  r->batch->wholes.push_back(WholeFile{r->index, r->entry, std::move(r->packed), r->out, false});
  r->batchBytes += bytes;
  if (r->batch->wholes.size() == sBatchFiles || r->batchBytes >= sBatchBytes)
    putBatch(r);
  r->out.reset();
  r->at = At::Between;
  return PkgStepMore;
}

PkgStep stepStreaming(PkgEntries *r, int budget) {
  PkgZipResult rc = pkgZipData(r->zip, streamSink, r, budget);
  if (rc == PKG_ZIP_FAILED)
    return failData(r);
  if (rc == PKG_ZIP_MORE)
    return PkgStepMore;
  putPiece(r, true);
  r->out.reset();
  r->at = At::Between;
  return PkgStepMore;
}

} // namespace

PkgEntries *pkgEntriesOpen(FILE *file, PkgManifest *manifest, PkgEntriesOpenFn open,
                           void *context) {
  auto r = std::unique_ptr<PkgEntries>(new (std::nothrow) PkgEntries);
  if (r == nullptr)
    return nullptr;
  r->manifest = manifest;
  r->open = open;
  r->context = context;
  r->seen.assign(manifest->files.size(), 0);
  r->zip = pkgZipOpen(pkgZipFileRead, file);
  if (r->zip == nullptr)
    return nullptr;
  // The reading thread only reads: the threads a job may use all unpack,
  // unless it may use one, which then does everything in turn.
  int threads = platformThreadCount();
  r->pool = std::make_unique<PlatformPool>(threads > 1 ? threads : 0, sAheadBytes, sAheadTasks);
  return r.release();
}

PkgStep pkgEntriesStep(PkgEntries *r, int budget) {
  switch (r->at) {
  case At::Between:
    return nextEntry(r);
  case At::Preamble: {
    PkgZipResult rc = pkgZipData(r->zip, nullptr, nullptr, budget);
    if (rc == PKG_ZIP_FAILED)
      return failHere(r, PkgEntriesFault::Preamble, "%s", pkgZipProblemText(r->zip));
    if (rc == PKG_ZIP_DONE)
      r->at = At::Between;
    return PkgStepMore;
  }
  case At::Taking:
    return stepTaking(r, budget);
  case At::Streaming:
    return stepStreaming(r, budget);
  case At::Done:
    return PkgStepDone;
  default:
    return PkgStepFailed;
  }
}

PkgEntriesFault pkgEntriesFault(const PkgEntries *r) {
  return r->fault;
}

const char *pkgEntriesText(const PkgEntries *r) {
  return r->text.c_str();
}

const char *pkgEntriesCurrent(const PkgEntries *r) {
  return r->current;
}

uint64_t pkgEntriesOffset(const PkgEntries *r) {
  return pkgZipOffset(r->zip);
}

uint64_t pkgEntriesBytes(const PkgEntries *r) {
  return r->proven + (r->at == At::Streaming ? pkgZipDoneBytes(r->zip) : 0);
}

void pkgEntriesFree(PkgEntries *r) {
  if (r == nullptr)
    return;
  r->batch.reset();
  r->pool.reset(); // before the files its tasks write
  r->out.reset();
  pkgZipClose(r->zip);
  delete r;
}
