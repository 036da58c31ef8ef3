// Package commands: build, sign, verify, check, describe, info, keygen.
#include "pkgCli.h"

#include <cstdio>

namespace {

int notBuilt(const char *word) {
  std::fprintf(stderr, "yozpkg: %s is not built yet\n", word);
  return 1;
}

} // namespace

int cmdBuild(int, const char *const *) {
  return notBuilt("build");
}
int cmdSign(int, const char *const *) {
  return notBuilt("sign");
}
int cmdVerify(int, const char *const *) {
  return notBuilt("verify");
}
int cmdCheck(const char *) {
  return notBuilt("check");
}
int cmdDescribe(const char *) {
  return notBuilt("describe");
}
int cmdInfo(const char *) {
  return notBuilt("info");
}
int cmdKeygen(const char *, const char *, PkgRandomFn) {
  return notBuilt("keygen");
}
