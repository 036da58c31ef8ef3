// Pass 4: the compiled help file, streamed section by section to a scratch
// file that replaces the target only when it is complete.
#include "hlpcInternal.h"
#include "hlpcOutput.h"
#include "platformBytes.h"
#include "platformOwn.h"
#include "platformThread.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kHeaderSize = kHlpcHeaderSize;
constexpr uint16_t kNoTopic = 0xFFFF;

// Hands the file's bytes to the disk in pieces of a megabyte: on a thread of
// its own when the compile may use one, so that copying them into the
// system's cache runs while the next piece is made; else on the spot. It
// lives outside any stack frame, so that a compile cut short at any point
// (even by a host jumping out of it) can stop it before the file is closed.
class FileWriter {
public:
  static constexpr size_t kPiece = 1 << 20;

  void start(int fd, bool threaded) {
    mFd = fd;
    mErr = 0;
    mWritten = mStartedTo = 0;
    while (mPieces.size() < kPieces)
      mPieces.emplace_back(new unsigned char[kPiece]);
    mFree.clear();
    for (size_t i = 1; i < kPieces; ++i)
      mFree.push_back(mPieces[i].get());
    mCurrent = mPieces[0].get();
    mFull.clear();
    mClosing = mStop = false;
    // Without a thread (none wanted, or the system gives none) each piece
    // is written on the spot.
    if (threaded)
      (void)platformThreadStart(
          &mThread, [](void *self) { static_cast<FileWriter *>(self)->run(); }, this);
  }

  // The piece to fill.
  unsigned char *piece() const { return mCurrent; }

  // Hands over the first n bytes of the piece; piece() is then another.
  void submit(size_t n) {
    if (n == 0)
      return;
    if (!mThread.started) {
      writeOut(mCurrent, n);
      return;
    }
    std::unique_lock<std::mutex> lock(mMutex);
    mFull.emplace_back(mCurrent, n);
    mWake.notify_all();
    mWake.wait(lock, [this] { return !mFree.empty(); });
    mCurrent = mFree.back();
    mFree.pop_back();
  }

  // Waits until every piece is written; the first failure's errno, or 0.
  int finish() {
    if (mThread.started) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosing = true;
        mWake.notify_all();
      }
      platformThreadJoin(&mThread);
    }
    return mErr;
  }

  // Stops the thread, dropping what it has not written.
  void halt() {
    if (!mThread.started)
      return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
      mWake.notify_all();
    }
    platformThreadJoin(&mThread);
  }

  void release() {
    halt();
    std::vector<std::unique_ptr<unsigned char[]>>().swap(mPieces);
    mFree.clear();
    mCurrent = nullptr;
  }

  ~FileWriter() { halt(); }

private:
  static constexpr size_t kPieces = 3;

  void run() {
    for (;;) {
      std::pair<unsigned char *, size_t> piece;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mWake.wait(lock, [this] { return mStop || mClosing || !mFull.empty(); });
        if (mStop || mFull.empty())
          return;
        piece = mFull.front();
      }
      writeOut(piece.first, piece.second);
      std::lock_guard<std::mutex> lock(mMutex);
      mFull.pop_front();
      mFree.push_back(piece.first);
      mWake.notify_all();
    }
  }

  void writeOut(const unsigned char *data, size_t n) {
    while (n > 0 && mErr == 0) {
      ssize_t w = ::write(mFd, data, n);
      if (w < 0) {
        if (errno == EINTR)
          continue;
        mErr = errno ? errno : EIO;
        break;
      }
      if (w == 0) {
        mErr = EIO;
        break;
      }
      data += w;
      n -= static_cast<size_t>(w);
      mWritten += static_cast<uint64_t>(w);
    }
    startWriteback();
  }

  // The file is synced before it replaces the target; starting the disk
  // writes as the data comes lets them run while the rest is made, instead
  // of all of them waiting for that sync.
  void startWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr uint64_t kStep = 8u << 20;
    if (mWritten - mStartedTo >= kStep) {
      sync_file_range(mFd, static_cast<off_t>(mStartedTo),
                      static_cast<off_t>(mWritten - mStartedTo), SYNC_FILE_RANGE_WRITE);
      mStartedTo = mWritten;
    }
#endif
  }

  int mFd = -1;
  PlatformThread mThread;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::vector<std::unique_ptr<unsigned char[]>> mPieces;
  std::deque<std::pair<unsigned char *, size_t>> mFull; // guarded by mMutex
  std::vector<unsigned char *> mFree;                   // guarded by mMutex
  bool mClosing = false;                                // guarded by mMutex
  bool mStop = false;                                   // guarded by mMutex
  unsigned char *mCurrent = nullptr;
  // The writing side's own (the thread's until it is joined).
  int mErr = 0;
  uint64_t mWritten = 0;
  uint64_t mStartedTo = 0;
};
FileWriter sWriter;

// Little-endian writer that counts the bytes it was given; the many small
// fields are gathered in pieces of the file writer.
struct Out {
  uint64_t pos = 0;
  unsigned char *buffer = sWriter.piece();
  size_t used = 0;

  void flush() {
    sWriter.submit(used);
    buffer = sWriter.piece();
    used = 0;
  }
  void bytes(const void *data, size_t n) {
    pos += n;
    if (n <= FileWriter::kPiece - used) {
      std::memcpy(buffer + used, data, n);
      used += n;
      return;
    }
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
      if (used == FileWriter::kPiece)
        flush();
      size_t take = std::min(n, FileWriter::kPiece - used);
      std::memcpy(buffer + used, p, take);
      used += take;
      p += take;
      n -= take;
    }
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    unsigned char b[2];
    platformStoreLe16(b, v);
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    unsigned char b[4];
    platformStoreLe32(b, v);
    bytes(b, 4);
  }
  uint32_t at() const { return static_cast<uint32_t>(pos); }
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

void hlpcWriterHalt() {
  sWriter.release();
}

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
  // The bytes go to the descriptor in pieces of a megabyte; the stream only
  // holds it for the scratch record.
  std::setvbuf(file, nullptr, _IONBF, 0);

  const std::vector<HelpTopic> &topics = hlpcRecs.topics;
  unsigned char header[kHeaderSize] = {};
  std::memcpy(header, kHlpcHeaderStart, sizeof kHlpcHeaderStart);
  platformStoreLe32(header + 8, static_cast<uint32_t>(topics.size()));
  for (const HelpTopic &t : topics) {
    if (t.isDefault) {
      platformStoreLe32(header + 56, t.idStr);
      break;
    }
  }

  sWriter.start(fileno(file), hlpcThreads() > 1);
  Out out;
  bool ok = true;
  for (ImageRef &ref : hlpcRecs.imageRefs) {
    uint32_t size = 0;
    errno = 0;
    UniqueMalloc<char> data(platformReadFile(ref.path, &size));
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

  platformStoreLe32(header + 16, out.at());
  platformStoreLe32(header + 20, static_cast<uint32_t>(hlpcRecs.tocEntries.size()));
  for (const TocEntry &e : hlpcRecs.tocEntries) {
    out.u32(e.titleStr);
    out.u16(e.topic < 0 ? kNoTopic : static_cast<uint16_t>(e.topic));
    out.u8(static_cast<uint8_t>(e.depth));
    out.u8(0);
  }
  platformStoreLe32(header + 24, out.at());
  platformStoreLe32(header + 28, static_cast<uint32_t>(hlpcRecs.indexEntries.size()));
  for (const IndexEntry &e : hlpcRecs.indexEntries) {
    out.u32(e.keywordStr);
    out.u16(static_cast<uint16_t>(e.topic));
    out.u16(0);
  }
  uint32_t searchAt = out.at();
  platformStoreLe32(header + 32, searchAt);
  writeSearchIndex(out);
  platformStoreLe32(header + 36, out.at() - searchAt);
  platformStoreLe32(header + 40, out.at());
  platformStoreLe32(header + 44, static_cast<uint32_t>(strTab.size()));
  out.bytes(strTab.data(), strTab.size());
  platformStoreLe32(header + 12, out.at());
  for (size_t i = 0; i < topics.size(); ++i) {
    out.u32(topics[i].idStr);
    out.u32(topics[i].titleStr);
    out.u32(offsets[i]);
    out.u32(sizes[i]);
    out.u32(0);
  }
  platformStoreLe32(header + 48, 0);
  platformStoreLe32(header + 52, imageSize);
  out.bytes(header, sizeof header);
  out.flush();
  int err = sWriter.finish();
  sWriter.release();

  // Offsets are 32 bits wide; a larger file could only be read wrongly.
  if (hlpcOutputFits(strTab.size(), out.pos) != HlpcFit::kFits && err == 0)
    err = EFBIG;
  if (!ok && err == 0)
    err = EINVAL;
  if (err == 0 && (std::fflush(file) != 0 || std::ferror(file)))
    err = errno ? errno : EIO;
  if (err == 0 && fsync(fileno(file)) != 0)
    err = errno;
  scratchSetOutput(nullptr);
  if (std::fclose(file) != 0 && err == 0)
    err = errno ? errno : EIO;
  if (err != 0) {
    diag("error: cannot write '%s': %s\n", scratch, std::strerror(err));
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
