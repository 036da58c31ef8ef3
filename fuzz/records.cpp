// The installed set of a tree whose record files are fuzz bytes: up to three
// records, split at a line "#~~", in two vendor folders.
#include "fuzzSupport.h"
#include "pkgDb.h"

#include <strings.h>

// Turns the input into up to three record files below a scratch root, loads them as one installed
// set and checks its order and lookups. The root outlives a call, so each call rewrites or removes
// all three files to keep earlier input out of its result.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = fuzz::scratch() + "/records";
  static const char *const sNames[] = {"SYSTEM/PACKAGES/ACME/TOOL.INI",
                                       "SYSTEM/PACKAGES/ACME/OTHER.INI",
                                       "SYSTEM/PACKAGES/ZED/TOOL.INI"};
  static bool made = false;
  if (!made) {
    fuzz::removeTree(root);
    platformMkdirRecursive((root + "/SYSTEM/PACKAGES/ACME").c_str());
    platformMkdirRecursive((root + "/SYSTEM/PACKAGES/ZED").c_str());
    made = true;
  }
  std::string all(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  for (int i = 0; i < 3; i++) {
    std::string path = root + "/" + sNames[i];
    if (at > all.size()) {
      unlink(path.c_str());
      continue;
    }
    size_t cut = all.find("\n#~~\n", at);
    std::string part = all.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    // Skips the 5-byte separator: "A\n#~~\nB" gives "A", at = 6, then "B", at = 8, past the size
    // of 7, so the third file is removed.
    at = cut == std::string::npos ? all.size() + 1 : cut + 5;
    if (!fuzz::writeBytes(path, part.data(), part.size()))
      abort();
  }

  PkgRecordSet set;
  pkgDbLoad(&set, root.c_str());
  for (size_t i = 0; i < set.records.size(); i++) {
    const PkgRecord &r = set.records[i];
    if (!pkgIdValid(r.manifest.id))
      abort();
    if (i > 0 && strcasecmp(set.records[i - 1].manifest.id, r.manifest.id) >= 0)
      abort(); // sorted, no id twice
    // Compares addresses: the lookup must return the set's own element, not an equal copy.
    if (pkgDbFind(&set, r.manifest.id) != &set.records[i])
      abort();
    for (const PkgFile &f : r.manifest.files)
      (void)pkgDbOwner(&set, f.path.c_str(), nullptr);
  }
  pkgDbFree(&set);
  return 0;
}
