// Pass 4: the compiled help file, streamed section by section to a scratch
// file that replaces the target only when it is complete.
#include "hlpcInternal.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr size_t kHeaderSize = 60;
constexpr uint16_t kNoTopic = 0xFFFF;

// Little-endian writer that counts the bytes it was given and remembers the
// first failure, so that writing goes on to the end and fails once. The
// many small fields are gathered in a buffer and handed to the stream in
// large pieces.
struct Out {
  static constexpr size_t kBufferSize = 1 << 20;

  FILE *file;
  uint64_t pos = 0;
  int err = 0;
  std::unique_ptr<unsigned char[]> buffer{new unsigned char[kBufferSize]};
  size_t used = 0;

  uint64_t startedTo = 0; // bytes whose writing to disk has been started

  void flush() {
    if (used > 0 && std::fwrite(buffer.get(), 1, used, file) != used && err == 0)
      err = errno ? errno : EIO;
    used = 0;
    startWriteback();
  }
  // The file is synced before it replaces the target; starting the disk
  // writes as the data comes lets them run while the rest is made, instead
  // of all of them waiting for that sync.
  void startWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr uint64_t kStep = 8u << 20;
    if (pos - startedTo >= kStep) {
      sync_file_range(fileno(file), static_cast<off_t>(startedTo),
                      static_cast<off_t>(pos - startedTo), SYNC_FILE_RANGE_WRITE);
      startedTo = pos;
    }
#endif
  }
  void bytes(const void *data, size_t n) {
    pos += n;
    if (n > kBufferSize - used) {
      flush();
      if (n >= kBufferSize) {
        if (std::fwrite(data, 1, n, file) != n && err == 0)
          err = errno ? errno : EIO;
        startWriteback();
        return;
      }
    }
    if (n > 0)
      std::memcpy(buffer.get() + used, data, n);
    used += n;
  }
  void u8(uint8_t v) {
    bytes(&v, 1);
  }
  void u16(uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    bytes(b, 4);
  }
  uint32_t at() const {
    return static_cast<uint32_t>(pos);
  }
};

void putU32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};

// Writes one topic's blocks and its end block; false if an image block names
// no ImageRef.
bool writeTopic(Out &out, const HelpTopic &topic) {
  bool ok = true;
  for (const HelpBlock &b : topic.blocks) {
    if (b.type == HLPC_BLOCK_IMAGE) {
      int ref = imageRefFind(b.text.c_str());
      if (ref < 0) {
        diag("error: image '%s' not found in references\n", b.text.c_str());
        ok = false;
        break;
      }
      const ImageRef &image = hlpcRecs.imageRefs[static_cast<size_t>(ref)];
      out.u8(b.type);
      out.u8(b.flag);
      out.u16(8);
      out.u32(image.offset);
      out.u32(image.size);
      continue;
    }
    out.u8(b.type);
    out.u8(b.flag);
    out.u16(static_cast<uint16_t>(b.length));
    out.bytes(b.text.data(), static_cast<size_t>(b.length));
  }
  out.u8(HLPC_BLOCK_END);
  out.u8(0);
  out.u16(0);
  return ok;
}

void writeSearchIndex(Out &out) {
  uint32_t n = static_cast<uint32_t>(trigrams.size());
  out.u32(n);
  uint32_t listAt = 4 + 8 * n;
  for (const Trigram &t : trigrams) {
    size_t k = std::min(t.topics.size(), kHlpcMaxListed);
    out.bytes(t.chars, 3);
    out.u8(static_cast<uint8_t>(k));
    out.u32(listAt);
    listAt += static_cast<uint32_t>(2 * k);
  }
  for (const Trigram &t : trigrams) {
    size_t k = std::min(t.topics.size(), kHlpcMaxListed);
    for (size_t i = 0; i < k; ++i)
      out.u16(t.topics[i]);
  }
}

// The bytes of the file without its pictures, which are read only as they
// are written.
uint64_t sizeWithoutImages() {
  uint64_t bytes = 0;
  for (const HelpTopic &t : hlpcRecs.topics) {
    for (const HelpBlock &b : t.blocks)
      bytes += 4 + (b.type == HLPC_BLOCK_IMAGE ? 8 : static_cast<uint64_t>(b.length));
    bytes += 4;
  }
  bytes += 8 * static_cast<uint64_t>(hlpcRecs.tocEntries.size() + hlpcRecs.indexEntries.size());
  bytes += 4 + 8 * static_cast<uint64_t>(trigrams.size());
  for (const Trigram &t : trigrams)
    bytes += 2 * std::min(t.topics.size(), kHlpcMaxListed);
  bytes += strTabWanted + 20 * static_cast<uint64_t>(hlpcRecs.topics.size()) + kHeaderSize;
  return bytes;
}

} // namespace

uint64_t maxFileBytes = kHlpcMaxFileBytes;
uint64_t maxStringBytes = kHlpcMaxStringBytes;

HlpcFit hlpcOutputFits(uint64_t stringBytes, uint64_t fileBytes) {
  if (stringBytes > maxStringBytes)
    return HlpcFit::kStringsTooLarge;
  if (fileBytes > maxFileBytes)
    return HlpcFit::kFileTooLarge;
  return HlpcFit::kFits;
}

int pass4Serialize(const char *outPath) {
  hlpcInfo("Pass 4: Serializing to %s...\n", outPath);
  // Offsets that would wrap are refused before anything is written; the
  // pictures' bytes are known only once they are read, so the whole size is
  // checked once more at the end.
  switch (hlpcOutputFits(strTabWanted, sizeWithoutImages())) {
  case HlpcFit::kFits:
    break;
  case HlpcFit::kStringsTooLarge:
    diag("error: cannot write '%s': its string table would take more than %llu bytes, the most "
         "that the help file's string offsets reach\n",
         outPath, static_cast<unsigned long long>(maxStringBytes));
    return 1;
  case HlpcFit::kFileTooLarge:
    diag("error: cannot write '%s': it would take more than %llu bytes, the most that the help "
         "file's offsets reach\n",
         outPath, static_cast<unsigned long long>(maxFileBytes));
    return 1;
  }
  char *scratch = scratchOutPath();
  if (!platformScratchFile(scratch, kPlatformPathSize, outPath, ".$")) {
    int err = errno;
    scratch[0] = '\0';
    diag("error: cannot make a temp file for '%s': %s\n", outPath, std::strerror(err));
    return 1;
  }
  FILE *file = std::fopen(scratch, "wb");
  if (!file) {
    diag("error: cannot create '%s': %s\n", scratch, std::strerror(errno));
    std::remove(scratch);
    scratch[0] = '\0';
    return 1;
  }
  scratchSetOutput(file);
  // Out hands over pieces of a megabyte or more; a stream buffer would only
  // copy them once more.
  std::setvbuf(file, nullptr, _IONBF, 0);

  const std::vector<HelpTopic> &topics = hlpcRecs.topics;
  unsigned char header[kHeaderSize] = {'Y', 'P', 'L', 'H', 1, 0, 0, 0};
  putU32(header + 8, static_cast<uint32_t>(topics.size()));
  for (const HelpTopic &t : topics) {
    if (t.isDefault) {
      putU32(header + 56, t.idStr);
      break;
    }
  }

  Out out{file};
  bool ok = true;
  for (ImageRef &ref : hlpcRecs.imageRefs) {
    uint32_t size = 0;
    errno = 0;
    std::unique_ptr<char, FreeDeleter> data(platformReadFile(ref.path, &size));
    if (!data) {
      int err = errno ? errno : EIO;
      if (err == ENOMEM)
        fatalOom();
      currentFile = ref.sourceFile;
      currentLine = ref.sourceLine;
      emitError("cannot read image '%s': %s", ref.path, std::strerror(err));
      currentFile = nullptr;
      currentLine = 0;
      scratchRelease();
      return 1;
    }
    ref.offset = out.at();
    ref.size = size;
    out.bytes(data.get(), size);
    hlpcInfo("  image: %s (%d bytes)\n", ref.path, static_cast<int>(size));
  }
  uint32_t imageSize = out.at();

  std::vector<uint32_t> offsets(topics.size()), sizes(topics.size());
  for (size_t i = 0; i < topics.size(); ++i) {
    tick();
    offsets[i] = out.at();
    if (!writeTopic(out, topics[i]))
      ok = false;
    sizes[i] = out.at() - offsets[i];
  }

  putU32(header + 16, out.at());
  putU32(header + 20, static_cast<uint32_t>(hlpcRecs.tocEntries.size()));
  for (const TocEntry &e : hlpcRecs.tocEntries) {
    out.u32(e.titleStr);
    out.u16(e.topic < 0 ? kNoTopic : static_cast<uint16_t>(e.topic));
    out.u8(static_cast<uint8_t>(e.depth));
    out.u8(0);
  }
  putU32(header + 24, out.at());
  putU32(header + 28, static_cast<uint32_t>(hlpcRecs.indexEntries.size()));
  for (const IndexEntry &e : hlpcRecs.indexEntries) {
    out.u32(e.keywordStr);
    out.u16(static_cast<uint16_t>(e.topic));
    out.u16(0);
  }
  uint32_t searchAt = out.at();
  putU32(header + 32, searchAt);
  writeSearchIndex(out);
  putU32(header + 36, out.at() - searchAt);
  putU32(header + 40, out.at());
  putU32(header + 44, static_cast<uint32_t>(strTab.size()));
  out.bytes(strTab.data(), strTab.size());
  putU32(header + 12, out.at());
  for (size_t i = 0; i < topics.size(); ++i) {
    out.u32(topics[i].idStr);
    out.u32(topics[i].titleStr);
    out.u32(offsets[i]);
    out.u32(sizes[i]);
    out.u32(0);
  }
  putU32(header + 48, 0);
  putU32(header + 52, imageSize);
  out.bytes(header, sizeof header);
  out.flush();

  // Offsets are 32 bits wide; a larger file could only be read wrongly.
  if (hlpcOutputFits(strTab.size(), out.pos) != HlpcFit::kFits && out.err == 0)
    out.err = EFBIG;
  if (!ok && out.err == 0)
    out.err = EINVAL;
  if (out.err == 0 && (std::fflush(file) != 0 || std::ferror(file)))
    out.err = errno ? errno : EIO;
  if (out.err == 0 && fsync(fileno(file)) != 0)
    out.err = errno;
  scratchSetOutput(nullptr);
  if (std::fclose(file) != 0 && out.err == 0)
    out.err = errno ? errno : EIO;
  if (out.err != 0) {
    diag("error: cannot write '%s': %s\n", scratch, std::strerror(out.err));
    std::remove(scratch);
    scratch[0] = '\0';
    return 1;
  }
  if (!platformReplaceFile(scratch, outPath)) {
    int err = errno;
    diag("error: cannot rename '%s' to '%s': %s\n", scratch, outPath, std::strerror(err));
    scratch[0] = '\0';
    return 1;
  }
  scratch[0] = '\0';
  hlpcInfo("  wrote %u bytes\n", static_cast<unsigned>(out.pos));
  return 0;
}
