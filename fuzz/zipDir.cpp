// Central-directory reader on arbitrary files.
#include "fuzzSupport.h"
#include "pkgZip.h"

// Writes the input to a scratch file, reads its directory by path and checks sizes and bounds; a
// failed read must leave no entries.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = fuzz::scratch() + "/DIR.ZIP";
  if (!fuzz::writeBytes(path, data, size))
    abort();
  PkgZipDir dir;
  int rc = pkgZipDirRead(path.c_str(), &dir);
  if (rc == PKG_ZIP_DIR_OK) {
    // Added in 64 bits, so a large offset cannot wrap around and appear to fit.
    if (dir.fileSize != size || uint64_t(dir.dirOffset) + dir.dirSize > size)
      abort();
    for (const PkgZipDirEntry &e : dir.entries)
      if (e.name.size() > 65535 || e.comment.size() > 65535)
        abort();
  } else if (!dir.entries.empty()) {
    abort();
  }
  return 0;
}
