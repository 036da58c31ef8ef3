// Streaming package reader over a memory source: every entry's data is run
// through, plain or packed, in small budgets and with a source that hands
// out ragged pieces. Checks that a finished entry delivered exactly its size
// and that every call makes progress, and that an entry taken packed and
// inflated apart comes out as the reader's own inflate makes it.
#include "fuzzSupport.h"
#include "pkgZip.h"

#include <algorithm>
#include <climits>
#include <vector>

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

bool collect(void *context, const void *bytes, size_t count) {
  auto *v = static_cast<std::vector<unsigned char> *>(context);
  v->insert(v->end(), static_cast<const unsigned char *>(bytes),
            static_cast<const unsigned char *>(bytes) + count);
  return true;
}

// Two readers side by side: one inflates every entry itself, the other takes
// those it can packed and inflates them apart. Same bytes, or damage for both.
void comparePacked(const uint8_t *data, size_t size) {
  Source a{data, size, 0, 65536}, b{data, size, 0, 65536};
  PkgZipReader *ra = pkgZipOpen(readMem, &a), *rb = pkgZipOpen(readMem, &b);
  std::vector<unsigned char> got, packed, plain;
  PkgZipEntry ea, eb;
  while (ra && rb) {
    PkgZipResult na = pkgZipNext(ra, &ea), nb = pkgZipNext(rb, &eb);
    if (na != nb)
      abort();
    if (na != PkgZipResult::Entry)
      break;
    if (ea.folder)
      continue;
    got.clear();
    PkgZipResult da, db;
    while ((da = pkgZipData(ra, collect, &got, INT_MAX)) == PkgZipResult::More) {
    }
    if (!pkgZipCanTakePacked(rb)) {
      while ((db = pkgZipData(rb, nullptr, nullptr, INT_MAX)) == PkgZipResult::More) {
      }
      if (db != da)
        abort();
      if (da != PkgZipResult::Done)
        break;
      continue;
    }
    packed.resize(size_t(eb.packed) + 1);
    while ((db = pkgZipTakePacked(rb, packed.data(), INT_MAX)) == PkgZipResult::More) {
    }
    if (db != PkgZipResult::Done) {
      if (da == PkgZipResult::Done)
        abort(); // the packed bytes ran short where the reader found them all
      break;
    }
    plain.resize(size_t(eb.size) + 1);
    const unsigned char *unpacked = pkgZipUnpack(&eb, packed.data(), plain.data());
    if ((unpacked != nullptr) != (da == PkgZipResult::Done))
      abort();
    if (unpacked == nullptr)
      break;
    if (got.size() != eb.size || (eb.size > 0 && memcmp(got.data(), unpacked, eb.size) != 0))
      abort();
  }
  pkgZipClose(ra);
  pkgZipClose(rb);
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
  while ((rc = pkgZipNext(r, &e)) == PkgZipResult::Entry) {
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
                       : pkgZipData(r, take, &sink, budget)) == PkgZipResult::More) {
      uint64_t off = pkgZipOffset(r), done = pkgZipDoneBytes(r);
      if (done > e.size)
        abort();
      stalls = (off == lastOffset && done == lastDone) ? stalls + 1 : 0;
      if (stalls > 64)
        abort(); // no progress: the caller would loop for ever
      lastOffset = off;
      lastDone = done;
    }
    if (d == PkgZipResult::Failed)
      break;
    if (!packed && sink.bytes != e.size)
      abort();
  }
  if (rc == PkgZipResult::Failed && pkgZipProblem(r) == PKG_ZIP_PROBLEM_NONE)
    abort();
  (void)pkgZipProblemText(r);
  pkgZipClose(r);
  comparePacked(data + 2, size - 2);
  return 0;
}
