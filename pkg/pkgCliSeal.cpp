// Sealing commands: the server's key and certificate, and the steps of a
// sealed session.
#include "pkgCli.h"

#include <cstdio>

namespace {

int notBuilt(const char *word) {
  std::fprintf(stderr, "yozpkg: %s is not built yet\n", word);
  return 1;
}

} // namespace

int cmdSealKey(const char *, PkgRandomFn) {
  return notBuilt("sealkey");
}
int cmdSealCert(const char *, const char *, const char *) {
  return notBuilt("sealcert");
}
int cmdSealCheck(const char *, const char *, const char *) {
  return notBuilt("sealcheck");
}
int cmdSealAccept(const char *, const char *, const char *, const char *, PkgRandomFn) {
  return notBuilt("sealaccept");
}
int cmdSealHello(const char *, const char *, const char *, const char *, PkgRandomFn) {
  return notBuilt("sealhello");
}
int cmdSealOpen(const char *, const char *, const char *) {
  return notBuilt("sealopen");
}
int cmdSealTo(const char *, const char *, const char *, PkgRandomFn) {
  return notBuilt("sealto");
}
int cmdUnsealReply(const char *, const char *, const char *) {
  return notBuilt("unsealreply");
}
int cmdUnseal(const char *, const char *, const char *) {
  return notBuilt("unseal");
}
int cmdSeal(const char *, const char *, const char *, PkgRandomFn) {
  return notBuilt("seal");
}
