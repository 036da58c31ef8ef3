/*
 * Runs the command line and passes its status through platformOutputEnd.
 */
#include "pkgTool.h"
#include "yozPlatformUtil.h"

#include <new>

// The new-handler is set first, so it covers pkgToolRun's allocations.
int main(int argc, char **argv) {
  std::set_new_handler(static_cast<void (*)()>(platformOutOfMemory));
  platformOutputBegin();
  return platformOutputEnd("yozpkg", pkgToolRun(argc, argv));
}
