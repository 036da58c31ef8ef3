// Streaming reader of package archives. It takes the archive front to back
// from a byte source, one local header and its data after another, then the
// central directory, the end record and the end of the source. The directory
// must agree with the entries read: other ZIP readers go by the directory
// alone, so a package must mean the same to them as to YOZ. Nothing is
// sought, and what is kept of each entry for the comparison is small and of
// fixed size.
#include "pkgZip.h"

#include "pkgManifest.h"
#include "platformBytes.h"
#include "secHash.h"
#include "yozPlatformUtil.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace {

// Reads of this size keep the system calls few against a fast disk.
constexpr size_t sInSize = 131072;
constexpr size_t sOutSize = 32768;
// Entries up to this size, packed and unpacked, are inflated in one call
// from whole buffers, several times faster than inflating in a stream; the
// two buffers bound what a reader holds. Larger entries stream.
constexpr uint32_t sWholeMax = 8u << 20;

enum Position { kBetween, kInData, kAtEnd };

const char *const sProblemTexts[] = {
    "it is damaged.",
    "it cannot be read.",
    "a part of it could not be kept (the disk is full, or memory is short).",
    "it is damaged.",
    "it uses a form YOZ cannot read.",
    "its central directory does not agree with its entries.",
    "more data follows its end.",
    "it holds PACKAGE.INI or PACKAGE.SIG out of place.",
    "its comment holds a second end record.",
};

// What the central directory must repeat of an entry; the name is kept as a
// digest so that an archive of many entries still costs little memory.
struct Seen {
  uint32_t crc;
  uint32_t packed;
  uint32_t size;
  uint32_t offset;
  uint16_t flags;
  uint16_t method;
  uint8_t name[16];
};

void nameDigest(const unsigned char *name, size_t length, uint8_t out[16]) {
  uint8_t digest[SEC_SHA256_SIZE];
  secSha256(name, static_cast<int32_t>(length), digest);
  memcpy(out, digest, 16);
}

// zlib allocates through operator new, so running out of memory ends the
// process through the new handler like every other allocation.
voidpf zAlloc(voidpf, uInt items, uInt size) {
  return ::operator new(static_cast<size_t>(items) * size);
}
void zFree(voidpf, voidpf p) {
  ::operator delete(p);
}

} // namespace

struct PkgZipReader {
  PkgZipSource read = nullptr;
  void *context = nullptr;

  unsigned char in[sInSize];
  size_t inCount = 0;
  size_t inPos = 0;
  uint64_t taken = 0; // bytes taken from the source so far

  Position position = kBetween;
  PkgZipProblemCode problem = PKG_ZIP_PROBLEM_NONE;
  std::string problemText; // a clause naming an entry, when there is one

  std::vector<Seen> seen; // every entry read so far, for the directory
  uint64_t headerAt = 0;  // offset of the current local header

  PkgZipEntry entry{};
  uint32_t packedLeft = 0;
  uint64_t delivered = 0;
  uint32_t crc = 0;

  z_stream zs{};
  unsigned char out[sOutSize]; // inflated bytes waiting for the callback
  size_t outPos = 0;
  size_t outCount = 0;
  bool streamEnd = false;

  // The current entry is inflated whole: its compressed bytes are gathered
  // in packedBuf, then inflated and checked at once into plainBuf.
  bool whole = false;
  bool inflated = false;
  uint32_t gathered = 0;
  std::vector<unsigned char> packedBuf;
  std::vector<unsigned char> plainBuf;
  libdeflate_decompressor *inflater = nullptr;
};

namespace {

PkgZipResult setProblem(PkgZipReader *r, PkgZipProblemCode code) {
  if (r->problem == 0)
    r->problem = code;
  return PkgZipResult::Failed;
}

// As setProblem, with a clause of its own naming an entry (made safe to
// print) between two pieces of text.
PkgZipResult setProblemAt(PkgZipReader *r, PkgZipProblemCode code, const char *before,
                          const char *name, const char *after) {
  if (r->problem != 0)
    return PkgZipResult::Failed;
  char shown[PKG_ZIP_NAME_MAX + 1];
  pkgNameShown(name, shown, sizeof shown);
  r->problemText = std::string(before) + shown + after;
  return setProblem(r, code);
}

// One call of the read function into the empty input buffer.
bool refill(PkgZipReader *r) {
  int n = r->read(r->context, r->in, static_cast<int>(sInSize));
  if (n < 0) {
    setProblem(r, PKG_ZIP_PROBLEM_READ);
    return false;
  }
  if (n == 0) {
    setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
    return false;
  }
  r->inCount = std::min(static_cast<size_t>(n), sInSize);
  r->inPos = 0;
  r->taken += r->inCount;
  return true;
}

// Exactly count bytes from the source into dst (or dropped when dst is null).
bool take(PkgZipReader *r, unsigned char *dst, size_t count) {
  while (count > 0) {
    if (r->inPos == r->inCount && !refill(r))
      return false;
    size_t n = std::min(count, r->inCount - r->inPos);
    if (dst) {
      memcpy(dst, r->in + r->inPos, n);
      dst += n;
    }
    r->inPos += n;
    count -= n;
  }
  return true;
}

// Hands uncompressed bytes on, keeping the count and the CRC; a null sink
// only verifies.
bool deliver(PkgZipReader *r, const unsigned char *p, size_t n, PkgZipSink sink, void *context) {
  if (n > r->entry.size - r->delivered) {
    setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
    return false;
  }
  if (sink && !sink(context, p, n)) {
    setProblem(r, PKG_ZIP_PROBLEM_KEEP);
    return false;
  }
  r->crc = libdeflate_crc32(r->crc, p, n);
  r->delivered += n;
  return true;
}

PkgZipResult finishEntry(PkgZipReader *r) {
  if (r->packedLeft != 0 || r->delivered != r->entry.size || r->crc != r->entry.crc)
    return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
  r->position = kBetween;
  return PkgZipResult::Done;
}

// Gathers the current entry's compressed bytes into out (room for all of
// them), as far as the budget goes; each piece also goes to sink when given.
// PkgZipResult::Done once all are there.
PkgZipResult gather(PkgZipReader *r, unsigned char *out, size_t limit, size_t *workDone,
                    PkgZipSink sink, void *context) {
  size_t &work = *workDone;
  while (r->gathered < r->entry.packed) {
    if (work >= limit)
      return PkgZipResult::More;
    unsigned char *dst = out + r->gathered;
    size_t want = std::min(static_cast<size_t>(r->packedLeft), limit - work);
    size_t n;
    if (r->inPos < r->inCount) {
      n = std::min(want, r->inCount - r->inPos);
      memcpy(dst, r->in + r->inPos, n);
      r->inPos += n;
    } else {
      // The input buffer is empty: read straight into the entry's buffer.
      int got = r->read(r->context, dst, static_cast<int>(std::min<size_t>(want, INT_MAX)));
      if (got < 0)
        return setProblem(r, PKG_ZIP_PROBLEM_READ);
      if (got == 0)
        return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
      n = std::min(static_cast<size_t>(got), want);
      r->taken += n;
    }
    if (sink && !sink(context, dst, n))
      return setProblem(r, PKG_ZIP_PROBLEM_KEEP);
    r->gathered += static_cast<uint32_t>(n);
    r->packedLeft -= static_cast<uint32_t>(n);
    work += n;
  }
  return PkgZipResult::Done;
}

// The data of a deflated entry inflated whole. Damage is found before a
// single byte reaches the sink.
PkgZipResult runWhole(PkgZipReader *r, PkgZipSink sink, void *context, size_t limit, bool packed) {
  // Made when an entry is first read here (one taken packed never is), and
  // grown only, so a buffer is not cleared again for every entry.
  if (r->gathered == 0 && !r->inflated) {
    if (r->packedBuf.size() < static_cast<size_t>(r->entry.packed) + 1)
      r->packedBuf.resize(static_cast<size_t>(r->entry.packed) + 1);
    if (r->plainBuf.size() < static_cast<size_t>(r->entry.size) + 1)
      r->plainBuf.resize(static_cast<size_t>(r->entry.size) + 1);
  }
  size_t work = 0;
  PkgZipResult got = gather(r, r->packedBuf.data(), limit, &work, packed ? sink : nullptr, context);
  if (got != PkgZipResult::Done)
    return got;
  if (!r->inflated) {
    if (!r->inflater && !(r->inflater = libdeflate_alloc_decompressor()))
      return setProblem(r, PKG_ZIP_PROBLEM_KEEP);
    size_t used = 0, made = 0;
    libdeflate_result res =
        libdeflate_deflate_decompress_ex(r->inflater, r->packedBuf.data(), r->entry.packed,
                                         r->plainBuf.data(), r->entry.size, &used, &made);
    if (res != LIBDEFLATE_SUCCESS || used != r->entry.packed || made != r->entry.size ||
        libdeflate_crc32(0, r->plainBuf.data(), made) != r->entry.crc)
      return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
    r->inflated = true;
    r->crc = r->entry.crc;
    r->outPos = 0;
    r->outCount = made;
    work += 1;
  }
  PkgZipSink plainSink = packed ? nullptr : sink;
  while (r->outCount > 0) {
    if (work >= limit)
      return PkgZipResult::More;
    size_t n = std::min(r->outCount, limit - work);
    if (plainSink && !plainSink(context, r->plainBuf.data() + r->outPos, n))
      return setProblem(r, PKG_ZIP_PROBLEM_KEEP);
    r->outPos += n;
    r->outCount -= n;
    r->delivered += n;
    work += n;
  }
  r->position = kBetween;
  return PkgZipResult::Done;
}

// The data of the current entry. With packed set the sink receives the
// compressed bytes as inflate consumes them, and the inflated bytes are only
// checked.
PkgZipResult runData(PkgZipReader *r, PkgZipSink sink, void *context, int budget, bool packed) {
  if (r->problem != 0)
    return PkgZipResult::Failed;
  if (r->position != kInData)
    return PkgZipResult::Done;
  const size_t limit = budget < 1 ? 1 : static_cast<size_t>(budget);
  if (r->whole)
    return runWhole(r, sink, context, limit, packed);
  size_t work = 0;
  PkgZipSink plainSink = packed ? nullptr : sink;
  bool deflated = r->entry.method == 8;
  for (;;) {
    while (r->outCount > 0) {
      if (work >= limit)
        return PkgZipResult::More;
      size_t n = std::min(r->outCount, limit - work);
      if (!deliver(r, r->out + r->outPos, n, plainSink, context))
        return PkgZipResult::Failed;
      r->outPos += n;
      r->outCount -= n;
      work += n;
    }
    if (deflated && r->streamEnd)
      return finishEntry(r);
    if (work >= limit)
      return PkgZipResult::More;
    if (r->packedLeft > 0 && r->inPos == r->inCount && !refill(r))
      return PkgZipResult::Failed;
    size_t piece =
        std::min({limit - work, r->inCount - r->inPos, static_cast<size_t>(r->packedLeft)});
    const unsigned char *at = r->in + r->inPos;

    if (!deflated) {
      if (piece == 0)
        return finishEntry(r);
      if (!deliver(r, at, piece, sink, context))
        return PkgZipResult::Failed;
      r->inPos += piece;
      r->packedLeft -= static_cast<uint32_t>(piece);
      work += piece;
      // The entry ends with its last byte, even when that byte used up the
      // budget.
      if (r->packedLeft == 0)
        return finishEntry(r);
      continue;
    }

    r->zs.next_in = const_cast<unsigned char *>(at);
    r->zs.avail_in = static_cast<uInt>(piece);
    r->zs.next_out = r->out;
    r->zs.avail_out = static_cast<uInt>(sOutSize);
    int zr = inflate(&r->zs, Z_NO_FLUSH);
    size_t used = piece - r->zs.avail_in;
    size_t made = sOutSize - r->zs.avail_out;
    if (packed && sink && used > 0 && !sink(context, at, used))
      return setProblem(r, PKG_ZIP_PROBLEM_KEEP);
    r->inPos += used;
    r->packedLeft -= static_cast<uint32_t>(used);
    work += used;
    if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR)
      return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
    if (zr == Z_STREAM_END)
      r->streamEnd = true;
    if (used == 0 && made == 0 && !r->streamEnd)
      return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED); // the stream stops short
    if (used > 0 || made > 0)
      work += 1;
    r->outPos = 0;
    r->outCount = made;
  }
}

// A ZIP64 entry: the version that brought ZIP64, or a size or offset left
// to a ZIP64 extra field.
bool isZip64(uint16_t versionNeeded, uint32_t a, uint32_t b, uint32_t c = 0) {
  return (versionNeeded & 0xFF) >= kPkgZipZip64Version || a == 0xFFFFFFFFu || b == 0xFFFFFFFFu ||
         c == 0xFFFFFFFFu;
}

// Skips an extra field of length bytes, noting a ZIP64 block in it. A field
// that does not split into whole blocks is still skipped: only its ZIP64
// block would change what the entry means.
bool skipExtra(PkgZipReader *r, size_t length, bool *zip64) {
  while (length >= 4) {
    unsigned char b[4];
    if (!take(r, b, 4))
      return false;
    length -= 4;
    size_t size = std::min<size_t>(platformLoadLe16(b + 2), length);
    if (platformLoadLe16(b) == kPkgZipZip64ExtraId)
      *zip64 = true;
    if (!take(r, nullptr, size))
      return false;
    length -= size;
  }
  return take(r, nullptr, length);
}

PkgZipResult readEndComment(PkgZipReader *r, size_t commentLeft);

// Reads the central directory (its first signature already taken), the end
// record and its comment, and makes sure the source ends there.
PkgZipResult readDirectory(PkgZipReader *r, uint32_t sig) {
  const uint64_t dirAt = r->headerAt;
  size_t count = 0;
  unsigned char h[kPkgZipCentralHeaderSize];
  while (sig == kPkgZipCentralSig) {
    if (!take(r, h + 4, sizeof h - 4))
      return PkgZipResult::Failed;
    uint16_t flags = platformLoadLe16(h + 8), method = platformLoadLe16(h + 10);
    size_t nameLen = platformLoadLe16(h + 28), extraLen = platformLoadLe16(h + 30),
           commentLen = platformLoadLe16(h + 32);
    uint32_t crc = platformLoadLe32(h + 16), packed = platformLoadLe32(h + 20),
             size = platformLoadLe32(h + 24);
    uint32_t offset = platformLoadLe32(h + 42);
    unsigned char name[PKG_ZIP_NAME_MAX + 1] = {};
    size_t kept = std::min(nameLen, PKG_ZIP_NAME_MAX);
    if (!take(r, name, kept) || !take(r, nullptr, nameLen - kept))
      return PkgZipResult::Failed;
    bool zip64 = false;
    if (!skipExtra(r, extraLen, &zip64) || !take(r, nullptr, commentLen))
      return PkgZipResult::Failed;
    const char *shown = reinterpret_cast<const char *>(name);
    if (zip64 || isZip64(platformLoadLe16(h + 6), packed, size, offset) ||
        platformLoadLe16(h + 34) == 0xFFFF)
      return setProblem(r, PKG_ZIP_PROBLEM_FORM);
    if (count == r->seen.size())
      return setProblemAt(r, PKG_ZIP_PROBLEM_DIRECTORY,
                          "its central directory lists an entry it does not hold (", shown, ").");
    const Seen &s = r->seen[count];
    uint8_t digest[16];
    nameDigest(name, kept, digest);
    if (nameLen != kept || memcmp(digest, s.name, sizeof digest) != 0 || flags != s.flags ||
        method != s.method || crc != s.crc || packed != s.packed || size != s.size ||
        offset != s.offset || platformLoadLe16(h + 34) != 0)
      return setProblemAt(r, PKG_ZIP_PROBLEM_DIRECTORY,
                          "its central directory does not agree with its entries (at ", shown,
                          ").");
    count++;
    if (!take(r, h, 4))
      return PkgZipResult::Failed;
    sig = platformLoadLe32(h);
  }
  if (sig == kPkgZipZip64EndSig || sig == kPkgZipZip64LocatorSig)
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);
  if (sig != kPkgZipEndSig)
    return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
  const uint64_t endAt = pkgZipOffset(r) - 4;
  if (count != r->seen.size())
    return setProblem(r, PKG_ZIP_PROBLEM_DIRECTORY);
  unsigned char e[kPkgZipEndSize];
  if (!take(r, e + 4, sizeof e - 4))
    return PkgZipResult::Failed;
  uint16_t onDisk = platformLoadLe16(e + 8), total = platformLoadLe16(e + 10);
  uint32_t dirSize = platformLoadLe32(e + 12), dirOffset = platformLoadLe32(e + 16);
  // 65535 entries are a plain count; only the 32-bit fields mark ZIP64 here.
  if (dirSize == 0xFFFFFFFFu || dirOffset == 0xFFFFFFFFu)
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);
  if (platformLoadLe16(e + 4) != 0 || platformLoadLe16(e + 6) != 0 || onDisk != count ||
      total != count || dirOffset != dirAt || dirSize != endAt - dirAt)
    return setProblem(r, PKG_ZIP_PROBLEM_DIRECTORY);
  return readEndComment(r, platformLoadLe16(e + 20));
}

// The end record's comment, and the end of the source right after it.
PkgZipResult readEndComment(PkgZipReader *r, size_t commentLeft) {
  // A comment is allowed, but not one that holds an end record of its own:
  // readers that search backwards from the end of the file would take that
  // one, and with it whatever directory it points at.
  uint32_t window = 0;
  while (commentLeft > 0) {
    if (r->inPos == r->inCount && !refill(r))
      return PkgZipResult::Failed;
    size_t n = std::min(commentLeft, r->inCount - r->inPos);
    for (size_t i = 0; i < n; i++) {
      window = window >> 8 | static_cast<uint32_t>(r->in[r->inPos + i]) << 24;
      if (window == kPkgZipEndSig)
        return setProblem(r, PKG_ZIP_PROBLEM_HIDDEN_END);
    }
    r->inPos += n;
    commentLeft -= n;
  }
  // Whatever follows the end record (a second archive, say) is what readers
  // that search from the end of the file would see instead.
  if (r->inPos < r->inCount)
    return setProblem(r, PKG_ZIP_PROBLEM_TRAILING);
  unsigned char probe[1];
  int n = r->read(r->context, probe, 1);
  if (n < 0)
    return setProblem(r, PKG_ZIP_PROBLEM_READ);
  if (n > 0)
    return setProblem(r, PKG_ZIP_PROBLEM_TRAILING);
  r->position = kAtEnd;
  return PkgZipResult::End;
}
} // namespace

PkgZipReader *pkgZipOpen(PkgZipSource read, void *context) {
  PkgZipReader *r = new (std::nothrow) PkgZipReader;
  if (!r)
    return nullptr;
  r->read = read;
  r->context = context;
  r->zs.zalloc = zAlloc;
  r->zs.zfree = zFree;
  if (inflateInit2(&r->zs, -15) != Z_OK) {
    delete r;
    return nullptr;
  }
  return r;
}

PkgZipResult pkgZipNext(PkgZipReader *r, PkgZipEntry *entry) {
  if (r->problem != 0)
    return PkgZipResult::Failed;
  if (r->position == kAtEnd)
    return PkgZipResult::End;
  if (r->position == kInData)
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);

  unsigned char h[kPkgZipLocalHeaderSize];
  r->headerAt = pkgZipOffset(r);
  if (!take(r, h, 4))
    return PkgZipResult::Failed;
  uint32_t sig = platformLoadLe32(h);
  if (sig == kPkgZipCentralSig || sig == kPkgZipEndSig)
    return readDirectory(r, sig);
  if (sig != kPkgZipLocalSig)
    return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
  if (!take(r, h + 4, sizeof h - 4))
    return PkgZipResult::Failed;
  uint16_t flags = platformLoadLe16(h + 6);
  uint16_t method = platformLoadLe16(h + 8);
  size_t nameLen = platformLoadLe16(h + 26);
  size_t extraLen = platformLoadLe16(h + 28);
  // Bit 0 is encryption, bit 3 sizes in a trailing data descriptor: neither
  // can be read front to back with the sizes known in advance.
  if ((flags & 9) != 0 || (method != 0 && method != 8) || nameLen == 0 ||
      nameLen > PKG_ZIP_NAME_MAX ||
      isZip64(platformLoadLe16(h + 4), platformLoadLe32(h + 18), platformLoadLe32(h + 22)))
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);
  if (r->headerAt > 0xFFFFFFFFu || r->seen.size() >= 65535)
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);

  PkgZipEntry e{};
  if (!take(r, reinterpret_cast<unsigned char *>(e.name), nameLen))
    return PkgZipResult::Failed;
  e.name[nameLen] = '\0';
  // A NUL inside the stored name would make the name callers see differ
  // from the one in the archive.
  if (memchr(e.name, '\0', nameLen))
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);
  bool zip64 = false;
  if (!skipExtra(r, extraLen, &zip64))
    return PkgZipResult::Failed;
  if (zip64)
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);
  e.method = method;
  e.time = platformLoadLe16(h + 10);
  e.date = platformLoadLe16(h + 12);
  e.crc = platformLoadLe32(h + 14);
  e.packed = platformLoadLe32(h + 18);
  e.size = platformLoadLe32(h + 22);

  Seen seen{e.crc, e.packed, e.size, static_cast<uint32_t>(r->headerAt), flags, method, {}};
  nameDigest(reinterpret_cast<const unsigned char *>(e.name), nameLen, seen.name);
  // The manifest and the signature open a package; found anywhere else they
  // would be a second manifest that some readers take and others skip.
  size_t index = r->seen.size();
  if ((strcasecmp(e.name, "PACKAGE.INI") == 0 && index != 0) ||
      (strcasecmp(e.name, "PACKAGE.SIG") == 0 && index != 1))
    return setProblemAt(r, PKG_ZIP_PROBLEM_PLACE, "it holds ", e.name,
                        " out of place (only its first entry may be PACKAGE.INI, only its "
                        "second PACKAGE.SIG).");
  r->seen.push_back(seen);

  if (e.name[nameLen - 1] == '/') {
    if (nameLen == 1)
      return setProblem(r, PKG_ZIP_PROBLEM_FORM);
    e.name[nameLen - 1] = '\0';
    e.folder = true;
    if (e.packed != 0 || e.size != 0)
      return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
  } else {
    // Stored bytes are the data: two different sizes cannot both be true.
    if (method == 0 && e.packed != e.size)
      return setProblem(r, PKG_ZIP_PROBLEM_DAMAGED);
    r->position = kInData;
    r->entry = e;
    r->packedLeft = e.packed;
    r->delivered = 0;
    r->crc = 0;
    r->outPos = 0;
    r->outCount = 0;
    r->streamEnd = false;
    r->whole = method == 8 && e.packed <= sWholeMax && e.size <= sWholeMax;
    r->inflated = false;
    r->gathered = 0;
    if (!r->whole)
      inflateReset(&r->zs);
  }
  *entry = e;
  return PkgZipResult::Entry;
}

PkgZipResult pkgZipData(PkgZipReader *r, PkgZipSink sink, void *context, int budget) {
  return runData(r, sink, context, budget, false);
}

PkgZipResult pkgZipDataPacked(PkgZipReader *r, PkgZipSink sink, void *context, int budget) {
  return runData(r, sink, context, budget, true);
}

namespace {

// An entry that can be taken packed: deflated and inflated whole, or stored
// and no larger, with none of its data read yet.
bool takeable(const PkgZipReader *r) {
  return r->position == kInData && !r->inflated && r->delivered == 0 &&
         (r->whole || (r->entry.method == 0 && r->entry.size <= sWholeMax));
}

} // namespace

bool pkgZipCanTakePacked(const PkgZipReader *r) {
  return r->problem == 0 && takeable(r) && r->gathered == 0;
}

PkgZipResult pkgZipTakePacked(PkgZipReader *r, unsigned char *packed, int budget) {
  if (r->problem != 0)
    return PkgZipResult::Failed;
  if (!takeable(r))
    return setProblem(r, PKG_ZIP_PROBLEM_FORM);
  size_t work = 0;
  PkgZipResult got =
      gather(r, packed, budget < 1 ? 1 : static_cast<size_t>(budget), &work, nullptr, nullptr);
  if (got == PkgZipResult::Done)
    r->position = kBetween;
  return got;
}

const unsigned char *pkgZipUnpack(const PkgZipEntry *e, const unsigned char *packed,
                                  unsigned char *room) {
  const unsigned char *plain = packed;
  size_t made = e->packed;
  if (e->method == 8) {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    if (d == nullptr)
      platformOutOfMemory();
    size_t used = 0;
    libdeflate_result res =
        libdeflate_deflate_decompress_ex(d, packed, e->packed, room, e->size, &used, &made);
    libdeflate_free_decompressor(d);
    if (res != LIBDEFLATE_SUCCESS || used != e->packed)
      return nullptr;
    plain = room;
  }
  if (made != e->size || libdeflate_crc32(0, plain, made) != e->crc)
    return nullptr;
  return plain;
}

const char *pkgZipDamagedText() {
  return sProblemTexts[PKG_ZIP_PROBLEM_DAMAGED];
}

uint64_t pkgZipDoneBytes(const PkgZipReader *r) {
  return r->position == kInData ? r->delivered : 0;
}

uint64_t pkgZipOffset(const PkgZipReader *r) {
  return r->taken - (r->inCount - r->inPos);
}

PkgZipProblemCode pkgZipProblem(const PkgZipReader *r) {
  return r->problem;
}

const char *pkgZipProblemText(const PkgZipReader *r) {
  int p = r ? r->problem : 0;
  if (p != 0 && !r->problemText.empty())
    return r->problemText.c_str();
  return sProblemTexts[p >= 0 && p <= PKG_ZIP_PROBLEM_HIDDEN_END ? p : 0];
}

void pkgZipClose(PkgZipReader *r) {
  if (!r)
    return;
  inflateEnd(&r->zs);
  libdeflate_free_decompressor(r->inflater);
  delete r;
}

int pkgZipFileRead(void *stream, void *buffer, int capacity) {
  FILE *f = static_cast<FILE *>(stream);
  if (capacity <= 0)
    return 0;
  size_t n = fread(buffer, 1, static_cast<size_t>(capacity), f);
  if (n == 0 && ferror(f))
    return -1;
  return static_cast<int>(n);
}

char *pkgZipPrintableName(const char *name, char *out, size_t outSize) {
  return pkgNameShown(name, out, outSize);
}
