// PLACEHOLDER, to be deleted when the recover command's own handler is
// merged: a weak definition so that the command table links without it.
#include "pkgCliCommands.h"

__attribute__((weak)) int cmdRecover(const PkgCliOptions &) {
  return pkgCliError("recover is not built into this yozpkg");
}
