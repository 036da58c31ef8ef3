// Writer of package archives (being written).
#include "pkgZip.h"

PkgZipWriter *pkgZipCreate(const char *) {
  return nullptr;
}
bool pkgZipBeginFile(PkgZipWriter *, const char *, const char *) {
  return false;
}
bool pkgZipBeginMem(PkgZipWriter *, const char *, const void *, size_t, time_t) {
  return false;
}
int pkgZipStep(PkgZipWriter *, int) {
  return PKG_ZIP_FAILED;
}
bool pkgZipAddMem(PkgZipWriter *, const char *, const void *, size_t, time_t) {
  return false;
}
uint64_t pkgZipAdded(const PkgZipWriter *) {
  return 0;
}
bool pkgZipBeginCopy(PkgZipWriter *, const PkgZipEntry *) {
  return false;
}
bool pkgZipCopyWrite(void *, const void *, size_t) {
  return false;
}
bool pkgZipFinish(PkgZipWriter *) {
  return false;
}
void pkgZipAbort(PkgZipWriter *) {}
bool pkgZipAddFolder(PkgZipWriter *, const char *, time_t) {
  return false;
}
bool pkgZipSetComment(PkgZipWriter *, const char *) {
  return false;
}
void pkgZipDosStamp(time_t, uint16_t *date, uint16_t *time) {
  *date = 33;
  *time = 0;
}
time_t pkgZipDosTime(uint16_t, uint16_t) {
  return 0;
}
