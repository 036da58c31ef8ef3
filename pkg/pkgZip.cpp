// Streaming reader of package archives (being written).
#include "pkgZip.h"

PkgZipReader *pkgZipOpen(PkgZipSource, void *) {
  return nullptr;
}
int pkgZipNext(PkgZipReader *, PkgZipEntry *) {
  return PKG_ZIP_FAILED;
}
int pkgZipData(PkgZipReader *, PkgZipSink, void *, int) {
  return PKG_ZIP_FAILED;
}
int pkgZipDataPacked(PkgZipReader *, PkgZipSink, void *, int) {
  return PKG_ZIP_FAILED;
}
uint64_t pkgZipDoneBytes(const PkgZipReader *) {
  return 0;
}
uint64_t pkgZipOffset(const PkgZipReader *) {
  return 0;
}
int pkgZipProblem(const PkgZipReader *) {
  return PKG_ZIP_PROBLEM_DAMAGED;
}
const char *pkgZipProblemText(const PkgZipReader *) {
  return "it is damaged.";
}
void pkgZipClose(PkgZipReader *) {}
int pkgZipFileRead(void *, void *, int) {
  return -1;
}
char *pkgZipPrintableName(const char *, char *out, size_t outSize) {
  if (outSize > 0)
    out[0] = '\0';
  return out;
}
