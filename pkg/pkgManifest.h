// Package manifests: ids, versions, kinds, the PACKAGE.INI record with its
// parser and writer, and the rules a complete manifest must meet.
#pragma once

#include "pkgIni.h"
#include "pkgTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The number of the current program interface of the system.
extern const int pkgAbiVersion;

// The id of the system's own package, the only one of kind system.
inline constexpr char pkgYozId[] = "tessik.yoz";

// Kind numbers; the order is the numbering used in manifests and records.
enum PkgKind : int32_t {
  PkgKindApp = 0,
  PkgKindLibrary = 1,
  PkgKindWidget = 2,
  PkgKindFont = 3,
  PkgKindBank = 4,
  PkgKindTheme = 5,
  PkgKindWallpaper = 6,
  PkgKindSound = 7,
  PkgKindSaver = 8,
  PkgKindHelp = 9,
  PkgKindBundle = 10,
  PkgKindSystem = 11,
  PkgKindNone = 12 // no kind was given
};

struct PkgDepend {
  char id[18] = {};
  uint16_t version[3] = {}; // oldest acceptable: major, minor, patch
};

struct PkgFile {
  std::string path; // name inside the package, "/" between parts
  uint32_t size = 0;
  uint8_t sha256[kPkgDigestSize] = {};
};

// A manifest. It is a C++ value: a new one is cleared (format 0, kind 12),
// and copying it copies its arrays (as pkgManifestCopy does).
struct PkgManifest {
  int32_t format = 0;
  char id[18] = {};
  char name[128] = {};
  uint16_t version[3] = {};
  int32_t kind = PkgKindNone;
  char summary[128] = {};
  char publisher[128] = {};
  char author[128] = {};
  char licence[128] = {};
  char homepage[128] = {};
  uint16_t yoz[3] = {}; // oldest YOZ version needed; all zero: none
  int32_t abi = 0;
  std::vector<PkgDepend> depends;
  std::vector<PkgFile> files;
  // Path key -> position in files; built by pkgManifestFindFile from 16
  // files on, kept up to date by pkgManifestAddFile.
  std::optional<std::unordered_map<std::string, size_t>> fileIndex;
};

// Ids: "vendor.name", each part 1 to 8 of a-z, 0-9 and _.
bool pkgIdValid(const char *text);
bool pkgIdSplit(const char *id, char vendor[9], char name[9]);
void pkgIdPartFrom(const char *text, char part[9]);

// Versions. As one value: major in bits 0-15, minor 16-31, patch 32-47.
bool pkgVersionParse(const char *text, uint16_t version[3]);
void pkgVersionFormat(uint64_t version, char *out, size_t size);
int pkgVersionCompare(uint64_t a, uint64_t b);
uint64_t pkgVersionPack(const uint16_t version[3]);
void pkgVersionUnpack(uint64_t value, uint16_t version[3]);

// Kinds. pkgKindName gives "" above 11.
const char *pkgKindName(int kind);
bool pkgKindParse(const char *text, int32_t *kind);

// The record.
void pkgManifestInit(PkgManifest *m);
void pkgYozManifest(PkgManifest *m);
[[nodiscard]] bool pkgManifestParse(const char *text, int length, PkgManifest *m, char *err,
                                    size_t errSize);
[[nodiscard]] bool pkgTemplateRead(const char *path, PkgManifest *m, char *err, size_t errSize);
// New text with CR LF lines (free it with free), or null when out of memory.
[[nodiscard]] char *pkgManifestFormat(const PkgManifest *m, int *outLength);
bool pkgManifestAddFile(PkgManifest *m, const char *path, uint32_t size,
                        const uint8_t sha256[kPkgDigestSize]);
void pkgManifestAddDepend(PkgManifest *m, const char *id, uint64_t version);
PkgFile *pkgManifestFindFile(PkgManifest *m, const char *path);
uint64_t pkgManifestBytes(const PkgManifest *m);
bool pkgManifestCopy(PkgManifest *out, const PkgManifest *src);
void pkgManifestFree(PkgManifest *m);

// Rules of a complete manifest.
[[nodiscard]] bool pkgManifestCheck(const PkgManifest *m, char *err, size_t errSize);
bool pkgFileAllowed(const PkgManifest *m, const char *path);
bool pkgKindFolder(int kind, const char *id, char *out, size_t size);
bool pkgKindIsCode(int kind);

// Package path names: every part a DOS 8.3 name.
bool pkgNameIsValid(const char *path);
// The path as shown in messages (cut to the size, control characters as ?).
char *pkgNameShown(const char *path, char *out, size_t size);
