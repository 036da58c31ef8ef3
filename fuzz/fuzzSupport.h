// Shared pieces of the fuzz harnesses: a private scratch folder on a memory
// file system, whole-file writes and a quiet log.
#pragma once

#include "yozPlatformUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

// Removes a folder tree (no symbolic links are followed).
inline void removeTree(const std::string &path) {
  std::string cmd = "rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0)
    abort();
}

// A folder of its own for this process (tmpfs when there is one, so the
// syncs of the code under test cost nothing). The fuzzer leaves by _Exit, so
// run.sh removes it afterwards.
inline const std::string &scratch() {
  static std::string dir = [] {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string d = std::string(base) + "/yozfuzz." + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

inline bool writeBytes(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

inline std::string readBytes(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  fclose(f);
  return out;
}

// The log goes to memory, so a long run leaves no growing file behind and
// its cost stays flat.
inline void quietLog() {
  platformSetLogMemory();
  if (chdir(scratch().c_str()) != 0)
    abort();
}

} // namespace fuzz
