// Central directory of a whole archive file (being written).
#include "pkgZip.h"

int pkgZipDirRead(const char *, PkgZipDir *) {
  return PKG_ZIP_DIR_UNREADABLE;
}
