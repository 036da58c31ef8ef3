#include "pkgTool.h"

int main(int argc, char **argv) {
  return pkgToolRun(argc, argv);
}
