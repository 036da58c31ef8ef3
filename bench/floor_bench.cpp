// The computing floor of reading a package: "floor_bench PACKAGE.YPK" inflates
// every entry, takes its CRC-32 and its SHA-256 on one thread, as check and
// install must, and prints the processor time of that work alone (the
// packed bytes are read before the clock runs) and that time divided by the
// processors. No reader can check a package faster than the second figure,
// so package.bench.sh sets check and install beside it.
#include "pkgTypes.h"
#include "pkgZip.h"
#include "platformBytes.h"
#include "secHash.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The entry's packed bytes: after the local header's fixed part, its name and
// its extra field.
bool packedBytes(FILE *f, const PkgZipDirEntry &e, std::vector<unsigned char> *out) {
  unsigned char h[kPkgZipLocalHeaderSize];
  if (fseek(f, long(e.offset), SEEK_SET) != 0 || fread(h, 1, sizeof h, f) != sizeof h)
    return false;
  size_t skip = size_t(platformLoadLe16(h + 26)) + platformLoadLe16(h + 28);
  out->resize(e.packed);
  return fseek(f, long(e.offset + kPkgZipLocalHeaderSize + skip), SEEK_SET) == 0 &&
         fread(out->data(), 1, out->size(), f) == out->size();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_bench PACKAGE.YPK\n");
    return 2;
  }
  PkgZipDir dir;
  if (pkgZipDirRead(argv[1], &dir) != PKG_ZIP_DIR_OK) {
    fprintf(stderr, "floor_bench: %s is not a readable ZIP\n", argv[1]);
    return 1;
  }
  std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(argv[1], "rb"), fclose);
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!f || !inflater)
    return 1;
  std::vector<unsigned char> packed, plain;
  double cpu = 0;
  for (const PkgZipDirEntry &e : dir.entries) {
    if (e.folder)
      continue;
    if (!packedBytes(f.get(), e, &packed)) {
      fprintf(stderr, "floor_bench: cannot read %s\n", e.name.c_str());
      return 1;
    }
    plain.resize(e.size);
    double start = cpuSeconds();
    const unsigned char *bytes = packed.data();
    if (e.method == 8) {
      if (libdeflate_deflate_decompress(inflater.get(), packed.data(), packed.size(), plain.data(),
                                        plain.size(), nullptr) != LIBDEFLATE_SUCCESS) {
        fprintf(stderr, "floor_bench: %s does not inflate\n", e.name.c_str());
        return 1;
      }
      bytes = plain.data();
    }
    uint32_t crc = libdeflate_crc32(0, bytes, e.size);
    uint8_t digest[kPkgDigestSize];
    secSha256(bytes, int32_t(e.size), digest);
    cpu += cpuSeconds() - start;
    if (crc != e.crc) {
      fprintf(stderr, "floor_bench: %s has another CRC-32\n", e.name.c_str());
      return 1;
    }
  }
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  printf("%.3f %.3f\n", cpu, cpu / processors);
  return 0;
}
