// Streaming package reader over a memory source: every entry's data is run
// through, plain or packed, in small budgets and with a source that hands
// out ragged pieces. Checks that a finished entry delivered exactly its size
// and that every call makes progress.
#include "fuzzSupport.h"
#include "pkgZip.h"

#include <algorithm>

namespace {

struct Source {
  const uint8_t *data;
  size_t size;
  size_t pos;
  size_t piece; // most bytes handed out per read
};

int readMem(void *context, void *buffer, int capacity) {
  Source *s = static_cast<Source *>(context);
  size_t n = std::min({s->size - s->pos, s->piece, size_t(capacity)});
  memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return int(n);
}

struct Sink {
  uint64_t bytes = 0;
  uint64_t refuseAfter = UINT64_MAX;
};

bool take(void *context, const void *, size_t count) {
  Sink *k = static_cast<Sink *>(context);
  if (k->bytes + count > k->refuseAfter)
    return false;
  k->bytes += count;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  // Two control bytes: the source's piece size and the data budget / mode.
  Source src{data + 2, size - 2, 0, data[0] & 0x80 ? size_t(data[0] & 0x7F) + 1 : 65536};
  int budget = (data[1] & 0x3F) == 0 ? 65536 : (data[1] & 0x3F) * 37;
  bool packed = data[1] & 0x40;
  bool refuse = data[1] & 0x80;

  PkgZipReader *r = pkgZipOpen(readMem, &src);
  if (!r)
    return 0;
  PkgZipEntry e;
  PkgZipResult rc;
  while ((rc = pkgZipNext(r, &e)) == PKG_ZIP_ENTRY) {
    if (strlen(e.name) == 0 || strlen(e.name) > PKG_ZIP_NAME_MAX)
      abort();
    if (e.folder)
      continue;
    Sink sink;
    if (refuse)
      sink.refuseAfter = e.size / 2;
    PkgZipResult d;
    int stalls = 0;
    uint64_t lastOffset = pkgZipOffset(r), lastDone = pkgZipDoneBytes(r);
    while ((d = packed ? pkgZipDataPacked(r, take, &sink, budget)
                       : pkgZipData(r, take, &sink, budget)) == PKG_ZIP_MORE) {
      uint64_t off = pkgZipOffset(r), done = pkgZipDoneBytes(r);
      if (done > e.size)
        abort();
      stalls = (off == lastOffset && done == lastDone) ? stalls + 1 : 0;
      if (stalls > 64)
        abort(); // no progress: the caller would loop for ever
      lastOffset = off;
      lastDone = done;
    }
    if (d == PKG_ZIP_FAILED)
      break;
    if (!packed && sink.bytes != e.size)
      abort();
  }
  if (rc == PKG_ZIP_FAILED && pkgZipProblem(r) == PKG_ZIP_PROBLEM_NONE)
    abort();
  (void)pkgZipProblemText(r);
  pkgZipClose(r);
  return 0;
}
