// Setup media: the setup archive of the whole system in two tiers, its
// summary, the setup program with the archive appended, and disk parts.
//
// Error texts are lower-case clauses without a full stop; the command prints
// them as "yozpkg: %s\n".
#pragma once

#include "pkgFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One tier list: lines naming an entry exactly, or a folder and everything
// below it when the line ends in "/*" (letter case ignored).
using PkgTierList = std::vector<std::string>;

// Builds the setup archive of folder at outPath. An entry named by list i
// (the first that names it) is of tier i + 1, every other entry of tier 0.
// Nothing is left at outPath when the build fails.
[[nodiscard]] bool pkgBuildZip(const char *folder, const char *outPath,
                               const std::vector<PkgTierList> &tierLists, char *err,
                               size_t errSize);
// Summary of an archive: set, zip bytes and both tier records (disk, disks,
// at and part bytes are left 0).
[[nodiscard]] bool pkgBuildInfo(const char *zipPath, PkgHeader *h, char *err, size_t errSize);
// The setup program, then the archive, then a header of disk 1 of 1.
[[nodiscard]] bool pkgBuildAppended(const char *setupPath, const char *zipPath, const char *outPath,
                                    char *err, size_t errSize);
// Cuts the archive into parts YOZ.P01... in outDir (which must exist), the
// first of at most disk1Room bytes, the others of at most room bytes, headers
// included. The number of parts written, or -1.
int pkgBuildSplit(const char *zipPath, const char *outDir, uint32_t disk1Room, uint32_t room,
                  char *err, size_t errSize);
