// The yozpkg program frame: the setup-media commands are recognised here,
// everything else goes to the package library's command interpreter.
#include "pkgTool.h"

#include "pkgCli.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char sUsageHead[] =
    "usage: yozpkg zip FOLDER OUT.ZIP [TIER.LST ...]\n"
    "       yozpkg cd SETUP.EXE PKG.ZIP OUT.EXE\n"
    "       yozpkg split PKG.ZIP OUTDIR DISK1ROOM ROOM\n"
    "       yozpkg info FILE\n"
    "       yozpkg copy FOLDER YOZDIR (into the folders there, whatever their case)\n";

} // namespace

int usage() {
  std::fwrite(sUsageHead, 1, sizeof sUsageHead - 1, stderr);
  pkgCliUsage(stderr);
  return 2;
}

bool hostRandom(unsigned char *buf, int len) {
  if (len < 0)
    return false;
  FILE *f = std::fopen("/dev/urandom", "rb");
  if (f == nullptr)
    return false;
  size_t got = std::fread(buf, 1, static_cast<size_t>(len), f);
  std::fclose(f);
  return got == static_cast<size_t>(len);
}

int pkgToolRun(int argc, const char *const *argv) {
  bool handled = false;
  int status = pkgCliRun(argc, argv, hostRandom, &handled);
  return handled ? status : usage();
}
