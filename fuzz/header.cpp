// Setup header bytes and disk part names. A header that decodes encodes back
// to the same 68 bytes.
#include "fuzzSupport.h"
#include "pkgFormat.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= size_t(kPkgHeaderSize)) {
    PkgHeader h;
    if (pkgHeaderDecode(data, &h)) {
      unsigned char again[kPkgHeaderSize];
      pkgHeaderEncode(h, again);
      if (memcmp(again, data, kPkgHeaderSize) != 0)
        abort();
    }
  }
  // The whole input as a medium that should end with a header.
  static const std::string path = fuzz::scratch() + "/MEDIUM.BIN";
  if (!fuzz::writeBytes(path, data, size))
    abort();
  FILE *f = fopen(path.c_str(), "rb");
  if (f) {
    PkgHeader h;
    uint64_t partOffset = 0;
    if (pkgHeaderRead(f, &h, &partOffset) &&
        (partOffset > size || partOffset + h.partBytes + kPkgHeaderSize > size))
      abort();
    fclose(f);
  }
  std::string name(reinterpret_cast<const char *>(data), size);
  int n = pkgPartNumber(name.c_str());
  if (n < 0 || n > kPkgMaxDisks)
    abort();
  char buf[16];
  if (n > 0 && (!pkgPartName(n, buf, sizeof buf) || pkgPartNumber(buf) != n))
    abort();
  char local[260];
  size_t cut = name.find('\n');
  if (cut != std::string::npos) {
    std::string folder = name.substr(0, cut), rel = name.substr(cut + 1);
    if (pkgLocalPath(folder.c_str(), rel.c_str(), local, sizeof local) &&
        strnlen(local, sizeof local) == sizeof local)
      abort();
  }
  return 0;
}
