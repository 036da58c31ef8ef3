// The strict reader of a file's resource block and the writer that replaces
// the block (and only ever the whole file, through a scratch sibling).
#include "yozResWrite.h"
#include "platformBytes.h"
#include "platformOwn.h"

#include "platformProgress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t sMagic[4] = {'Y', 'O', 'Z', 'R'};
// The host part is copied in pieces of this size, so rewriting the block of a
// large program costs no more memory than this.
constexpr size_t kCopyChunk = 256 * 1024;

class Fd {
public:
  explicit Fd(int fd) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0)
      close(mFd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return mFd; }
  // Closes now, reporting the result.
  bool closeNow() {
    int fd = mFd;
    mFd = -1;
    return close(fd) == 0;
  }

private:
  int mFd;
};

bool readAt(int fd, uint64_t pos, void *buf, size_t n) {
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, off_t(pos));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    p += got;
    pos += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

// Copies the first n bytes of in to out; false when in is shorter.
bool copyHost(int in, int out, uint64_t n, const char *path) {
  if (n == 0)
    return true;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyChunk]);
  uint64_t pos = 0;
  PlatformProgress progress;
  platformProgressStart(&progress, (std::string("writing ") + path).c_str(), n);
  while (pos < n) {
    // A stop signal ends the copy; the caller removes it and the file stays.
    if (platformStopSignal() != 0) {
      platformProgressEnd(&progress);
      errno = EINTR;
      return false;
    }
    size_t want = size_t(std::min<uint64_t>(kCopyChunk, n - pos));
    if (!readAt(in, pos, buf.get(), want) || !platformWriteAll(out, buf.get(), want)) {
      platformProgressEnd(&progress);
      return false;
    }
    pos += want;
    platformProgressUpdate(&progress, pos);
  }
  platformProgressEnd(&progress);
  return true;
}

void clearLayout(ResourceLayout *layout) {
  layout->fileSize = 0;
  layout->base = 0;
  layout->count = 0;
  layout->entries.clear();
}

// The data must fill the space from the lowest offset up to the directory
// exactly: sorted by offset, every resource begins where the one before it
// ended. Empty resources take no space and may stand anywhere in it.
bool dataFillsExactly(const std::vector<ResourceEntry> &entries, uint64_t dirOffset,
                      uint64_t *lowest) {
  std::vector<const ResourceEntry *> byOffset;
  byOffset.reserve(entries.size());
  uint64_t low = dirOffset;
  for (const ResourceEntry &e : entries) {
    if (uint64_t(e.offset) + e.size > dirOffset)
      return false;
    low = std::min<uint64_t>(low, e.offset);
    if (e.size > 0)
      byOffset.push_back(&e);
  }
  std::sort(byOffset.begin(), byOffset.end(),
            [](const ResourceEntry *a, const ResourceEntry *b) { return a->offset < b->offset; });
  uint64_t pos = low;
  for (const ResourceEntry *e : byOffset) {
    if (e->offset != pos)
      return false;
    pos += e->size;
  }
  *lowest = low;
  return pos == dirOffset;
}

void dropEntry(ResourceBatch *batch, size_t i) {
  std::free(batch->blobs[i]);
  batch->blobs.erase(batch->blobs.begin() + long(i));
  batch->entries.erase(batch->entries.begin() + long(i));
  batch->count = uint32_t(batch->entries.size());
}

int readLayout(const char *path, ResourceLayout *layout, uint8_t ***blobs) {
  Fd fd(open(path, O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
    return -1;
  uint64_t size = uint64_t(platformStatSize(&st));
  layout->fileSize = size;
  layout->base = size;
  if (size < kYozResTrailerSize)
    return 0;
  uint8_t trailer[kYozResTrailerSize];
  if (!readAt(fd.get(), size - kYozResTrailerSize, trailer, sizeof trailer))
    return -1;
  uint64_t dirEnd = size - kYozResTrailerSize;
  uint64_t dirOffset = platformLoadLe32(trailer + 4);
  uint32_t count = platformLoadLe32(trailer + 8);
  // A trailer that could not describe this file is taken as part of the
  // host's own bytes, not as a damaged block.
  if (std::memcmp(trailer, sMagic, 4) != 0 || dirOffset > dirEnd ||
      count > dirEnd / kYozResEntrySize)
    return 0;
  if (dirOffset + uint64_t(count) * kYozResEntrySize != dirEnd)
    return -1;
  if (count == 0) {
    layout->base = dirOffset;
    return 0;
  }
  std::vector<uint8_t> raw(size_t(count) * kYozResEntrySize);
  if (!readAt(fd.get(), dirOffset, raw.data(), raw.size()))
    return -1;
  std::vector<ResourceEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i)
    yozResEntryDecode(raw.data() + size_t(i) * kYozResEntrySize, &entries[i]);
  uint64_t lowest = 0;
  if (!dataFillsExactly(entries, dirOffset, &lowest))
    return -1;
  if (blobs) {
    auto **out = static_cast<uint8_t **>(std::calloc(count, sizeof(uint8_t *)));
    bool ok = out != nullptr;
    for (uint32_t i = 0; ok && i < count; ++i) {
      out[i] = static_cast<uint8_t *>(std::malloc(entries[i].size ? entries[i].size : 1));
      ok = out[i] && readAt(fd.get(), entries[i].offset, out[i], entries[i].size);
    }
    if (!ok) {
      yozResFreeBlobs(out, count);
      return -1;
    }
    *blobs = out;
  }
  layout->base = lowest;
  layout->count = count;
  layout->entries = std::move(entries);
  return 0;
}

} // namespace

int yozResLoad(const char *path, ResourceLayout *layout, uint8_t ***blobs) {
  if (!layout)
    return -1;
  clearLayout(layout);
  if (blobs)
    *blobs = nullptr;
  if (!path)
    return -1;
  if (readLayout(path, layout, blobs) != 0) {
    clearLayout(layout);
    return -1;
  }
  return 0;
}

void yozResFreeBlobs(uint8_t **blobs, uint32_t count) {
  if (!blobs)
    return;
  for (uint32_t i = 0; i < count; ++i)
    std::free(blobs[i]);
  std::free(blobs);
}

int yozResTarget(const char *path, char *out, size_t outSize) {
  if (!path || !out || outSize == 0) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  const char *target = path;
  // A missing file or anything else stays as named: its own open says why.
  UniqueMalloc<char> resolved;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    resolved.reset(::realpath(path, nullptr));
    if (!resolved)
      return -1;
    target = resolved.get();
  }
  size_t len = std::strlen(target);
  if (len >= outSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(out, target, len + 1);
  return 0;
}

int yozResWriteBlock(const char *path, uint64_t base, ResourceEntry *entries, uint32_t count,
                     uint8_t *const *blobs) {
  if (!path || (count > 0 && (!entries || !blobs)))
    return -1;
  // A rename onto a link would replace the link with a plain file and leave
  // the program it leads to as it was.
  char target[kPlatformPathSize];
  if (yozResTarget(path, target, sizeof target) != 0)
    return -1;
  path = target;
  // Offsets are 32-bit: a file that would reach 4 GiB cannot be described.
  uint64_t total = base;
  for (uint32_t i = 0; i < count; ++i)
    total += entries[i].size;
  if (count > 0)
    total += uint64_t(count) * kYozResEntrySize + kYozResTrailerSize;
  if (total > UINT32_MAX)
    return -1;

  Fd in(open(path, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    return -1;
  struct stat st;
  bool haveStat = fstat(in.get(), &st) == 0;
  // Only a plain file can be rewritten: a device or pipe would be replaced
  // by a plain file holding just the new block.
  if (haveStat && !S_ISREG(st.st_mode))
    return -1;

  // The copy is private until it gets the file's own bits below: a file that
  // others may not read must not be readable through its copy meanwhile.
  char scratch[kPlatformPathSize];
  Fd out(platformScratchOpen(scratch, sizeof scratch, path, ".$", haveStat ? 0600 : 0666));
  if (out.get() < 0)
    return -1;
  bool ok = copyHost(in.get(), out.get(), base, path);
  if (ok && count > 0) {
    uint64_t pos = base;
    for (uint32_t i = 0; ok && i < count; ++i) {
      entries[i].offset = uint32_t(pos);
      ok = platformWriteAll(out.get(), blobs[i], entries[i].size);
      pos += entries[i].size;
    }
    std::vector<uint8_t> dir(size_t(count) * kYozResEntrySize + kYozResTrailerSize);
    for (uint32_t i = 0; i < count; ++i)
      yozResEntryEncode(&entries[i], dir.data() + size_t(i) * kYozResEntrySize);
    uint8_t *trailer = dir.data() + size_t(count) * kYozResEntrySize;
    std::memcpy(trailer, sMagic, 4);
    platformStoreLe32(trailer + 4, uint32_t(pos));
    platformStoreLe32(trailer + 8, count);
    platformStoreLe32(trailer + 12, 0);
    ok = ok && platformWriteAll(out.get(), dir.data(), dir.size());
  }
  // On the disk before the rename publishes it: a power loss must not leave
  // the file's name on an empty or partial copy.
  ok = ok && fsync(out.get()) == 0;
  if (ok && haveStat)
    ok = fchmod(out.get(), st.st_mode & 07777) == 0;
  ok = out.closeNow() && ok;
  if (ok && platformStopSignal() != 0) {
    ok = false;
    errno = EINTR;
  }
  if (!ok) {
    int why = errno;
    std::remove(scratch);
    errno = why;
    return -1;
  }
  if (!haveStat || (st.st_mode & S_IWUSR))
    return platformReplaceFile(scratch, path) ? 0 : -1;
  // The replace refuses a target without owner write permission; lend it for
  // the moment of the rename (the new file already carries the old bits).
  // The open descriptor names the very file that was read, and through it
  // the bits are taken back whether or not the replace worked: the old file
  // may live on under another name (a hard link, or the target of a
  // symbolic link) and must stay read-only there.
  mode_t mode = st.st_mode & 07777;
  if (fchmod(in.get(), mode | S_IWUSR) != 0) {
    std::remove(scratch);
    return -1;
  }
  bool replaced = platformReplaceFile(scratch, path);
  fchmod(in.get(), mode);
  return replaced ? 0 : -1;
}

int yozResBatchBegin(ResourceBatch *batch, const char *path) {
  if (!batch)
    return -1;
  batch->path = path;
  batch->base = 0;
  batch->count = 0;
  batch->entries.clear();
  batch->blobs.clear();
  batch->failed = false;
  ResourceLayout layout;
  uint8_t **blobs = nullptr;
  if (yozResLoad(path, &layout, &blobs) != 0)
    return -1;
  batch->base = layout.base;
  batch->count = layout.count;
  batch->entries = std::move(layout.entries);
  batch->blobs.assign(blobs, blobs + layout.count);
  std::free(blobs); // the buffers now belong to the batch
  return 0;
}

int yozResBatchAdd(ResourceBatch *batch, const char *name, uint32_t type, const void *data,
                   uint32_t size) {
  if (!batch || !name || (!data && size > 0))
    return -1;
  for (size_t i = 0; i < batch->entries.size(); ++i) {
    if (std::strncmp(batch->entries[i].name, name, kYozResNameSize) == 0) {
      dropEntry(batch, i);
      break;
    }
  }
  auto *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (!copy) {
    batch->failed = true;
    return -1;
  }
  if (size > 0)
    std::memcpy(copy, data, size);
  ResourceEntry e{};
  std::strncpy(e.name, name, kYozResNameSize - 1);
  e.type = type;
  e.size = size;
  batch->entries.push_back(e);
  batch->blobs.push_back(copy);
  batch->count = uint32_t(batch->entries.size());
  return 0;
}

int yozResBatchCommit(ResourceBatch *batch) {
  if (!batch)
    return -1;
  int result = -1;
  if (!batch->failed)
    result = yozResWriteBlock(batch->path, batch->base, batch->entries.data(),
                              uint32_t(batch->entries.size()), batch->blobs.data());
  yozResBatchFree(batch);
  return result;
}

void yozResBatchFree(ResourceBatch *batch) {
  if (!batch)
    return;
  for (uint8_t *b : batch->blobs)
    std::free(b);
  batch->blobs.clear();
  batch->entries.clear();
  batch->count = 0;
  batch->base = 0;
  batch->failed = false;
  batch->path = nullptr;
}

int yozResAppendEntry(const char *path, const char *name, uint32_t type, const void *data,
                      uint32_t size) {
  if (!path || !name || !data || size == 0)
    return -1;
  ResourceBatch batch{};
  if (yozResBatchBegin(&batch, path) != 0) {
    yozResBatchFree(&batch);
    return -1;
  }
  if (yozResBatchAdd(&batch, name, type, data, size) != 0) {
    yozResBatchFree(&batch);
    return -1;
  }
  return yozResBatchCommit(&batch);
}

int yozResAppend(const char *path, const char *name, uint32_t type, const void *data,
                 uint32_t size) {
  return yozResAppendEntry(path, name, type, data, size);
}

int yozResRemove(const char *path, const char *name) {
  if (!path || !name || std::strlen(name) >= kYozResNameSize)
    return -1;
  ResourceLayout layout;
  uint8_t **blobs = nullptr;
  if (yozResLoad(path, &layout, &blobs) != 0)
    return -1;
  uint32_t n = layout.count;
  uint32_t found = n;
  for (uint32_t i = 0; i < n && found == n; ++i)
    if (std::strncmp(layout.entries[i].name, name, kYozResNameSize) == 0)
      found = i;
  if (found == n) {
    yozResFreeBlobs(blobs, n);
    return -1;
  }
  std::free(blobs[found]);
  for (uint32_t i = found + 1; i < n; ++i)
    blobs[i - 1] = blobs[i];
  layout.entries.erase(layout.entries.begin() + found);
  int result = yozResWriteBlock(path, layout.base, layout.entries.data(), n - 1, blobs);
  yozResFreeBlobs(blobs, n - 1);
  return result;
}
