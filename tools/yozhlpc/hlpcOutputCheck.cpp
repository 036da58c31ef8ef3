// Outputs that are files the compile read: writing them would destroy a
// source, so the compile refuses them before writing anything.
#include "hlpcInternal.h"

#include <sys/stat.h>

namespace {

bool sameFile(const struct stat &a, const char *path) {
  struct stat b;
  return ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int hlpcOutputsRead(const char *outPath, const char *htmlOut, const char *idsOut) {
  int found = 0;
  for (const char *out : {outPath, htmlOut, idsOut}) {
    struct stat st;
    if (out == nullptr || ::stat(out, &st) != 0)
      continue;
    for (const std::string &source : hlpcRecs.sourceNames) {
      if (sameFile(st, source.c_str())) {
        ++found;
        diag("error: the output '%s' is the source '%s', which is not written over\n", out,
             source.c_str());
        break;
      }
    }
  }
  return found;
}
