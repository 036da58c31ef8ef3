// The user folder of a YOZ installation and the folders of the asset kinds.
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

namespace {

// Decides where user files live and maps asset names to files. Initialization tries the configured
// folder, then one under the temporary folder, and otherwise switches to read-only; the chosen
// path stays in a static buffer from which the other paths are built. Asset lookups go through one
// folder per kind, the personal one before the one under SHARED. Several functions return pointers
// into static buffers that later calls overwrite, so callers that need a path for longer copy it.
constexpr const char *sKindNames[] = {"FONTS", "SOUNDS", "THEMES", "WPAPER", "BANKS", "SAVERS"};
constexpr const char *sDefaultUser = "USER";

char sUserEnv[kPlatformPathSize];
char sUserDir[kPlatformPathSize];
char sYozIni[kPlatformPathSize];
char sTempDir[kPlatformPathSize];
bool sUserInTemp = false;

// Fails without touching out when the text and its terminator do not fit. The move allows text to
// overlap out.
bool copyFit(char *out, size_t outSize, const char *text) {
  size_t len = std::strlen(text);
  if (!out || len >= outSize)
    return false;
  std::memmove(out, text, len + 1);
  return true;
}

// May return the shared environment buffer, which the next call refills; hence the copies made by
// callers here.
const char *userSetting() {
  const char *env = platformUserEnvDir();
  return env[0] ? env : sDefaultUser;
}

bool isFolder(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Creates the folder if needed, so asking has a side effect on the disk.
bool usableFolder(const char *path) {
  return platformMkdirRecursive(path) == 0 && platformDirIsWritable(path);
}

// Copies the strings, so the C list can be freed right afterwards; a null list gives an empty
// vector.
std::vector<std::string> listOf(char **list) {
  std::vector<std::string> names;
  for (char **p = list; p && *p; ++p)
    names.emplace_back(*p);
  return names;
}

bool lessIgnoringCase(const std::string &a, const std::string &b) {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

} // namespace

const char *platformUserEnvDir() {
  const char *env = std::getenv("YOZUSER");
  // A value too long for the buffer counts as unset, which keeps the copy below within bounds.
  if (!env || !env[0] || std::strlen(env) >= sizeof sUserEnv) {
    sUserEnv[0] = '\0';
    return sUserEnv;
  }
  std::strcpy(sUserEnv, env);
  return platformPathNative(sUserEnv);
}

bool platformUserDirOf(char *out, size_t outSize, const char *root) {
  // The setting is copied, since out may be any buffer and the environment
  // buffer is shared.
  char setting[kPlatformPathSize];
  std::strcpy(setting, userSetting());
  if (!root || !root[0])
    return copyFit(out, outSize, setting);
  if (!platformPathIsAbsolute(setting))
    return platformPathJoin(out, outSize, root, setting);
  bool rootDrive = std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':';
  bool settingDrive = std::isalpha(static_cast<unsigned char>(setting[0])) && setting[1] == ':';
  // A setting that begins with two separators is left out here and is copied unchanged at the end.
  if (rootDrive && !settingDrive && !platformPathIsSep(setting[1])) {
    // "/U" on a root with a drive means that drive's "/U".
    int n = std::snprintf(out, outSize, "%.2s%s", root, setting);
    return n >= 0 && static_cast<size_t>(n) < outSize;
  }
  // With root "c:/YOZ" a setting "C:U" that gets this far has no separator after its drive, so "U"
  // is joined to the root. Drive letters match in either case.
  if (rootDrive && settingDrive && !platformPathIsSep(setting[2]) &&
      std::toupper(static_cast<unsigned char>(setting[0])) ==
          std::toupper(static_cast<unsigned char>(root[0])))
    return platformPathJoin(out, outSize, root, setting + 2);
  return copyFit(out, outSize, setting);
}

const char *platformUserDir() {
  // Filled on first use and then kept: a later change of the environment shows only after
  // platformUserInit.
  if (!sUserDir[0])
    std::strcpy(sUserDir, userSetting());
  return sUserDir;
}

void platformUserInit() {
  platformSetReadOnly(false);
  sUserInTemp = false;
  const char *temp = platformTempDir();
  char configured[kPlatformPathSize];
  // A separate copy, because sUserDir may move to the temporary folder while seeding still needs
  // the configured path as its source.
  std::strcpy(configured, userSetting());
  std::strcpy(sUserDir, configured);
  if (!usableFolder(sUserDir)) {
    char inTemp[kPlatformPathSize];
    if (!temp || !platformPathJoin(inTemp, sizeof inTemp, temp, "YOZUSER") ||
        !usableFolder(inTemp)) {
      // sUserDir still names the configured folder here, so paths can be built although it is not
      // usable.
      platformSetReadOnly(true);
      return;
    }
    std::strcpy(sUserDir, inTemp);
    sUserInTemp = true;
  }
  char ini[kPlatformPathSize];
  // An existing YOZ.INI ends the setup here, so neither seeding step runs again over a folder
  // already in use.
  if (!platformPathJoin(ini, sizeof ini, sUserDir, "YOZ.INI") || exists(ini))
    return;
  if (sUserInTemp)
    platformWalkDir(configured, userSeedFile, configured);
  // Seeding is a courtesy: a user folder without the defaults still works.
  if (!exists(ini) && !platformPathSame("SYSTEM/YOZ.INI", ini))
    (void)platformCopyFile("SYSTEM/YOZ.INI", ini);
}

// Copies one file to the same relative place under the current user folder, so sUserDir must be
// set before the walk. Returns true even when a copy fails.
bool userSeedFile(const char *path, const char *name, void *ctx) {
  (void)name;
  const char *rest = platformPathIsUnder(path, static_cast<const char *>(ctx));
  if (!rest || !rest[0])
    return true;
  // The configured folder's own log stays behind; the temporary user
  // folder keeps a log of its own.
  if (!platformPathDirEnd(rest) && strcasecmp(rest, "yoz.log") == 0)
    return true;
  char target[kPlatformPathSize], folder[kPlatformPathSize];
  // The second test keeps a file from being copied onto itself.
  if (!platformPathJoin(target, sizeof target, platformUserDir(), rest) ||
      platformPathSame(path, target))
    return true;
  if (platformPathDirName(target, folder, sizeof folder))
    (void)platformMkdirRecursive(folder); // the copy below fails if this did
  (void)platformCopyFile(path, target);   // seeding is a courtesy, as above
  return true;
}

bool platformUserPath(char *out, size_t outSize, const char *rel) {
  return platformPathJoin(out, outSize, platformUserDir(), rel);
}

bool platformUserInTemp() {
  return sUserInTemp;
}

const char *platformYozIniPath() {
  // If the joined path does not fit, the name alone is used, relative to the current directory.
  if (!platformPathJoin(sYozIni, sizeof sYozIni, platformUserDir(), "YOZ.INI"))
    std::strcpy(sYozIni, "YOZ.INI");
  return sYozIni;
}

const char *platformTempDir() {
  const char *value = std::getenv("TEMP");
  if (!value || !value[0])
    value = std::getenv("TMP");
  if (!value || !value[0])
    return nullptr;
  std::snprintf(sTempDir, sizeof sTempDir, "%s", value);
  return platformPathNative(sTempDir);
}

// Picks a program's data folder by where the program lies. With user folder "USER", a program in
// "USER/GAMES" gets "USER/APPS/GAMES", one in "TOOLS/EDIT" gets "USER/TOOLS/EDIT", and "CHESS.X"
// without a folder of its own gets "USER/APPS/CHESS".
bool platformAppUserDir(char *out, size_t outSize, const char *programPath) {
  char dir[kPlatformPathSize];
  if (!programPath || !platformPathDirName(programPath, dir, sizeof dir))
    return false;
  const char *user = platformUserDir();
  char absDir[kPlatformPathSize], absUser[kPlatformPathSize];
  if (platformPathAbsolute(dir, absDir, sizeof absDir) &&
      platformPathAbsolute(user, absUser, sizeof absUser)) {
    const char *rest = platformPathIsUnder(absDir, absUser);
    if (rest && rest[0]) {
      char apps[kPlatformPathSize];
      return platformPathJoin(apps, sizeof apps, user, "APPS") &&
             platformPathJoin(out, outSize, apps, rest);
    }
  }
  const char *rest = dir;
  if (platformPathIsAbsolute(dir)) {
    char cwd[kPlatformPathSize];
    // An absolute folder outside the current directory gives null and so falls through to the
    // program's base name.
    rest = getcwd(cwd, sizeof cwd) ? platformPathIsUnder(dir, cwd) : nullptr;
  }
  if (rest && rest[0] && std::strcmp(rest, ".") != 0) {
    // rest points into dir, which stays alive here.
    return platformPathJoin(out, outSize, user, rest);
  }
  const char *base = platformPathBaseName(programPath);
  const char *dot = std::strrchr(base, '.');
  // Cuts only the last extension: "A.B.X" gives length 3 and "A.B".
  int baseLen = static_cast<int>(dot ? dot - base : static_cast<long>(std::strlen(base)));
  char sub[kPlatformPathSize];
  int n = std::snprintf(sub, sizeof sub, "APPS/%.*s", baseLen, base);
  return n >= 0 && static_cast<size_t>(n) < sizeof sub && platformPathJoin(out, outSize, user, sub);
}

const char *platformKindName(int kind) {
  // Null for a kind out of range; the folder functions below rely on this as their check of kind.
  return kind >= 0 && kind < static_cast<int>(std::size(sKindNames)) ? sKindNames[kind] : nullptr;
}

bool platformKindDir(char *out, size_t outSize, int kind, bool personal) {
  const char *name = platformKindName(kind);
  return name && platformPathJoin(out, outSize, personal ? platformUserDir() : "SHARED", name);
}

// Takes a name as kindList writes it, "A.X" or "SUB/A.X", or else a path to a file.
bool platformKindFind(char *out, size_t outSize, int kind, const char *name) {
  if (!name || !name[0] || !platformKindName(kind))
    return false;
  int seps = 0;
  for (const char *p = name; *p; ++p)
    seps += platformPathIsSep(*p);
  if (!platformPathIsAbsolute(name) && seps <= 1) {
    for (bool personal : {true, false}) {
      char dir[kPlatformPathSize], path[kPlatformPathSize];
      // The first match decides: if its path does not fit in out, the result is false and the
      // shared folder is not tried.
      if (platformKindDir(dir, sizeof dir, kind, personal) &&
          platformPathJoin(path, sizeof path, dir, name) && platformIsPlainFile(path))
        return copyFit(out, outSize, path);
    }
  }
  // A bare name is not looked up in the current directory; a path needs at least one separator.
  return seps > 0 && platformIsPlainFile(name) && copyFit(out, outSize, name);
}

// The reverse of platformKindFind: for kind 0, "SHARED/FONTS/OLD/A.X" gives "OLD/A.X". Folders are
// compared in absolute form, so a relative path matches too; files deeper than one subfolder give
// false.
bool platformKindNameOf(int kind, const char *path, char *out, size_t outSize) {
  char dir[kPlatformPathSize], absDir[kPlatformPathSize], absUp[kPlatformPathSize];
  if (!path || !platformKindName(kind) || !platformPathDirName(path, dir, sizeof dir) ||
      !platformPathAbsolute(dir, absDir, sizeof absDir))
    return false;
  bool hasUp = platformPathParent(absDir, absUp, sizeof absUp);
  const char *base = platformPathBaseName(path);
  for (bool personal : {true, false}) {
    char kindDir[kPlatformPathSize], absKind[kPlatformPathSize];
    if (!platformKindDir(kindDir, sizeof kindDir, kind, personal) ||
        !platformPathAbsolute(kindDir, absKind, sizeof absKind))
      continue;
    if (platformPathSame(absDir, absKind))
      return copyFit(out, outSize, base);
    if (hasUp && platformPathSame(absUp, absKind)) {
      int n = std::snprintf(out, outSize, "%s/%s", platformPathBaseName(absDir), base);
      return n >= 0 && static_cast<size_t>(n) < outSize;
    }
  }
  return false;
}

// Lists files in the folder and one level below, the latter as "SUB/NAME"; deeper folders are left
// out. Null when the folder cannot be read.
char **kindList(const char *folder) {
  char **entries = yozReadDir(folder);
  if (!entries)
    return nullptr;
  std::vector<std::string> names;
  for (char **e = entries; *e; ++e) {
    if (!platformDirEntryIsDir(folder, *e, DT_UNKNOWN)) {
      names.emplace_back(*e);
      continue;
    }
    char sub[kPlatformPathSize];
    if (!platformPathJoin(sub, sizeof sub, folder, *e))
      continue;
    char **inner = yozReadDir(sub);
    for (char **i = inner; i && *i; ++i)
      if (!platformDirEntryIsDir(sub, *i, DT_UNKNOWN))
        names.push_back(std::string(*e) + "/" + *i);
    yozReadDirFree(inner);
  }
  yozReadDirFree(entries);
  return platformNameList(names);
}

int kindNameCompare(const void *a, const void *b) {
  return strcasecmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

// Personal names come first, then the shared ones they do not hide; the two sorted groups are not
// sorted together. Personal "b", "D" and shared "A", "B" give "b", "D", "A".
char **platformKindReadDir(int kind) {
  std::vector<std::string> lists[2];
  for (int i = 0; i < 2; ++i) {
    char dir[kPlatformPathSize];
    if (!platformKindDir(dir, sizeof dir, kind, i == 0))
      continue;
    char **list = kindList(dir);
    lists[i] = listOf(list);
    yozReadDirFree(list);
    std::stable_sort(lists[i].begin(), lists[i].end(), lessIgnoringCase);
  }
  std::vector<std::string> merged = lists[0];
  for (const std::string &shared : lists[1]) {
    bool mine = std::any_of(lists[0].begin(), lists[0].end(), [&](const std::string &p) {
      return strcasecmp(p.c_str(), shared.c_str()) == 0;
    });
    if (!mine)
      merged.push_back(shared);
  }
  return platformNameList(merged);
}

bool platformKindBrowseDir(char *out, size_t outSize, int kind) {
  char personal[kPlatformPathSize];
  // Only the personal folder is tested; the shared path is returned whether or not it exists.
  if (platformKindDir(personal, sizeof personal, kind, true) && isFolder(personal))
    return copyFit(out, outSize, personal);
  return platformKindDir(out, outSize, kind, false);
}
