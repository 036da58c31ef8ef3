// The wipe and the write loop behind the ownership helpers.
#include "platformOwn.h"

#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// Wipes memory, writes whole blocks to a descriptor and loads files into a wiping holder, with no
// state kept between the free functions.
void platformWipe(void *p, size_t len) {
  if (p != nullptr && len > 0)
    explicit_bzero(p, len);
}

bool platformWriteAll(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WipedBuffer::read(const char *path) {
  uint32_t n = 0;
  char *text = platformReadFile(path, &n);
  // The old block is kept until the file has been read; after a failure this still wipes it.
  reset(text, text != nullptr ? n : 0);
  return text != nullptr;
}
