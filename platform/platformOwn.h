// Owners for what the C-style interfaces hand out: an open stream, a malloc'ed
// block, and bytes that must be wiped before their storage is released. Each
// releases on every way out of its scope, so no failure path can forget a
// close, a free or a wipe; the interfaces themselves keep their "caller
// frees" rules, and these are how a caller keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Overwrites len bytes with zeros in a way the compiler may not drop as a dead
// store, so a secret is gone before its memory is freed or reused. Nothing
// for null or 0. (The platform layer cannot reach the security primitives;
// this is the same wipe for the holders below.)
void platformWipe(void *p, size_t len);

// Writes all len bytes to the descriptor, resuming after interruptions and
// short writes. False with errno set when a write fails (EIO where the system
// gave no reason).
[[nodiscard]] bool platformWriteAll(int fd, const void *data, size_t len);

struct PlatformFileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
// An open stream, closed when it goes. A caller that must know whether the
// close succeeded (a file being written) calls std::fclose(file.release()).
using UniqueFile = std::unique_ptr<FILE, PlatformFileCloser>;

struct PlatformFree {
  void operator()(void *p) const { std::free(p); }
};
// A block from malloc (platformReadFile, the libraries' formatted texts),
// freed when it goes.
template <typename T> using UniqueMalloc = std::unique_ptr<T, PlatformFree>;

// A malloc'ed block that may hold a secret: wiped, then freed when it goes or
// is replaced. Takes over what platformReadFile and the sealing interfaces
// return.
class WipedBuffer {
public:
  WipedBuffer() = default;
  WipedBuffer(void *data, size_t size) : data_(static_cast<uint8_t *>(data)), size_(size) {}
  WipedBuffer(const WipedBuffer &) = delete;
  WipedBuffer &operator=(const WipedBuffer &) = delete;
  ~WipedBuffer() { reset(); }

  // Wipes and frees the block held so far and takes data (size bytes).
  void reset(void *data = nullptr, size_t size = 0) {
    if (data_ != nullptr) {
      platformWipe(data_, size_);
      std::free(data_);
    }
    data_ = static_cast<uint8_t *>(data);
    size_ = size;
  }
  // Replaces the block by the whole file (NUL-terminated, as
  // platformReadFile reads it); false, holding nothing, when it cannot be
  // read.
  bool read(const char *path);

  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  const char *text() const { return reinterpret_cast<const char *>(data_); }

private:
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Bytes of a fixed size on the stack (a seed, a key, a session record),
// zero at first and wiped when they go.
template <size_t N> struct WipedArray {
  uint8_t b[N] = {};
  WipedArray() = default;
  WipedArray(const WipedArray &) = delete;
  WipedArray &operator=(const WipedArray &) = delete;
  ~WipedArray() { platformWipe(b, N); }
};
