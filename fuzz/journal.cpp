// Recovery from a journal made of fuzz bytes, in a small tree that holds the
// files an install of acme.tool would leave. Beside the tree lie canary files
// (among them copies of the tree's own names): recovery must never touch
// them, nor make anything new outside the tree.
#include "fuzzSupport.h"
#include "pkgOp.h"

#include <dirent.h>
#include <ftw.h>
#include <map>

namespace {

std::string sBase, sRoot;

const char *const sInside[][2] = {
    {"SYSTEM/PACKAGES/ACME/TOOL.INI", nullptr}, // filled with the record text
    {"APPS/ACME/TOOL/TOOL.EXE", "new program"},
    {"APPS/ACME/TOOL/TOOL.$EX", "newer program"},
    {"APPS/ACME/TOOL/TOOL.~EX", "old program"},
    {"APPS/ACME/TOOL/DATA.DAT", "data"},
    {"APPS/ACME/TOOL/DATA.$DA", "data 2"},
    {"APPS/ACME/TOOL/SUB/X.TXT", "x"},
    {"SYSTEM/YOZ.INI", "[yoz]\n"},
};
const char *const sOutside[] = {"CANARY.TXT", "TOOL.EXE", "APPS/ACME/TOOL/TOOL.EXE",
                                "APPS/ACME/TOOL/TOOL.~EX", "SYSTEM/PACKAGES/ACME/TOOL.INI"};

std::map<std::string, std::string> sSnapshot;
std::map<std::string, std::string> *sWalkInto;

int visit(const char *path, const struct stat *, int type, struct FTW *) {
  std::string p(path);
  if (p.compare(0, sRoot.size(), sRoot) == 0 &&
      (p.size() == sRoot.size() || p[sRoot.size()] == '/'))
    return 0; // inside the tree: anything goes
  (*sWalkInto)[p] = type == FTW_F ? fuzz::readBytes(p) : std::string("<dir>");
  return 0;
}

std::map<std::string, std::string> outside() {
  std::map<std::string, std::string> m;
  sWalkInto = &m;
  nftw(sBase.c_str(), visit, 16, FTW_PHYS);
  return m;
}

int removeOne(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  sBase = fuzz::scratch() + "/journal";
  sRoot = sBase + "/root";
  fuzz::removeTree(sBase);
  for (const char *rel : sOutside) {
    std::string p = sBase + "/" + rel;
    std::string dir = p.substr(0, p.rfind('/'));
    platformMkdirRecursive(dir.c_str());
    fuzz::writeBytes(p, "canary", 6);
  }
  sSnapshot = outside();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  nftw(sRoot.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  for (const auto &f : sInside) {
    std::string p = sRoot + "/" + f[0];
    platformMkdirRecursive(p.substr(0, p.rfind('/')).c_str());
    const char *text = f[1] ? f[1] : "[package]\r\nformat = 1\r\n";
    fuzz::writeBytes(p, text, strlen(text));
  }
  if (!fuzz::writeBytes(sRoot + "/SYSTEM/PACKAGES/PKGOP.JNL", data, size))
    abort();
  char err[420];
  PkgRecoveryReport report;
  (void)pkgOpRecover(sRoot.c_str(), &report, err, sizeof err);
  if (outside() != sSnapshot) {
    fprintf(stderr, "recovery changed something outside the tree\n");
    abort();
  }
  return 0;
}
