// Install commands: install, remove, list, record.
#include "pkgCli.h"

#include <cstdio>

namespace {

int notBuilt(const char *word) {
  std::fprintf(stderr, "yozpkg: %s is not built yet\n", word);
  return 1;
}

} // namespace

int cmdInstall(const PkgCliOptions &) {
  return notBuilt("install");
}
int cmdRemove(const PkgCliOptions &) {
  return notBuilt("remove");
}
int cmdList(const char *) {
  return notBuilt("list");
}
int cmdRecord(const char *, const char *, bool) {
  return notBuilt("record");
}
