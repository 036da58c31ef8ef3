// Resource blocks at the end of arbitrary files: the quick directory reader
// and the strict loader. Checks that every entry either reads back with its
// own size or is refused, and that what the strict loader accepts lies
// inside the file.
#include "fuzzSupport.h"
#include "yozResWrite.h"
#include "yozResource.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = fuzz::scratch() + "/RES.EXE";
  if (!fuzz::writeBytes(path, data, size))
    abort();
  if (ResourceFile *file = yozResOpen(path.c_str())) {
    for (const ResourceEntry &e : file->entries) {
      if (memchr(e.name, '\0', sizeof e.name) == nullptr)
        abort();
      // The quick reader leaves names unchecked: a name listed twice reads
      // as the entry found by name.
      const ResourceEntry *found = yozResFind(file, e.name);
      if (found == nullptr)
        abort();
      uint32_t got = 0;
      uint8_t *bytes = yozResRead(file, e.name, &got);
      if (bytes != nullptr && got != found->size)
        abort();
      free(bytes);
      char text[64];
      yozResReadText(file, e.name, text, sizeof text);
      if (memchr(text, '\0', sizeof text) == nullptr)
        abort();
    }
    yozResClose(file);
  }
  ResourceLayout layout{};
  uint8_t **blobs = nullptr;
  if (yozResLoad(path.c_str(), &layout, &blobs) == 0) {
    for (uint32_t i = 0; i < layout.count; i++)
      if (uint64_t(layout.entries[i].offset) + layout.entries[i].size > size)
        abort();
    yozResFreeBlobs(blobs, layout.count);
  }
  return 0;
}
