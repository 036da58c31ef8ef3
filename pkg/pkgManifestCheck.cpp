// The rules a manifest must meet beyond its syntax: ids, DOS names, where
// each kind of package may place its files, duplicates and dependencies.
#include "pkgManifest.h"

#include "pkgSentence.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Base folder of each kind and whether the name part of the id follows the
// vendor part; bundle and system have no folder.
constexpr struct {
  const char *base;
  bool withName;
} sKindFolders[12] = {
    {"APPS", true},           {"LIBS", true},           {"WIDGETS", true},
    {"SHARED/FONTS", false},  {"SHARED/BANKS", false},  {"SHARED/THEMES", false},
    {"SHARED/WPAPER", false}, {"SHARED/SOUNDS", false}, {"SHARED/SAVERS", false},
    {"APPS", true},           {nullptr, false},         {nullptr, false},
};

constexpr char sNameChars[] = "!#$%&'()-@^_`{}~";

using pkgsentence::fail;

// True if path begins with prefix (ignoring case) followed by "/".
bool startsWithFolder(const char *path, const char *prefix) {
  size_t n = strlen(prefix);
  return strncasecmp(path, prefix, n) == 0 && path[n] == '/';
}

// Steps *path past folder and the "/" after it, when it begins so (ignoring
// case).
bool takeFolder(const char **path, const char *folder) {
  if (!startsWithFolder(*path, folder))
    return false;
  *path += strlen(folder) + 1;
  return true;
}

// True if path lies strictly inside the folder base/vendor[/name]. Every
// file of every record loaded is asked, so the folder is matched part by
// part rather than formatted.
bool insideFolder(const char *path, const char *base, const char *vendor, const char *name) {
  return takeFolder(&path, base) && takeFolder(&path, vendor) &&
         (name == nullptr || takeFolder(&path, name)) && *path != '\0';
}

// The characters of a DOS name: letters and digits as the "C" locale, the
// only one these programs run in, tells them, the dot, and sNameChars.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; c++)
    t[c] = t[c - 'a' + 'A'] = true;
  for (int c = '0'; c <= '9'; c++)
    t[c] = true;
  t['.'] = true;
  for (const char *p = sNameChars; *p; p++)
    t[static_cast<unsigned char>(*p)] = true;
  return t;
}();

bool nameChar(unsigned char c) {
  return kNameChars[c];
}

bool dosPartValid(const char *part, size_t n) {
  const char *dot = nullptr;
  for (size_t i = 0; i < n; i++) {
    if (!nameChar(static_cast<unsigned char>(part[i])) || static_cast<unsigned char>(part[i]) > 127)
      return false;
    if (part[i] == '.') {
      if (dot)
        return false;
      dot = part + i;
    }
  }
  if (!dot)
    return n >= 1 && n <= 8;
  size_t stem = static_cast<size_t>(dot - part), ext = n - stem - 1;
  return stem >= 1 && stem <= 8 && ext >= 1 && ext <= 3;
}

} // namespace

bool pkgKindIsCode(int kind) {
  return kind == PkgKindApp || kind == PkgKindLibrary || kind == PkgKindWidget ||
         kind == PkgKindSaver;
}

bool pkgKindFolder(int kind, const char *id, char *out, size_t size) {
  if (kind < 0 || kind > 11 || !sKindFolders[kind].base || !out || size == 0)
    return false;
  char vendor[9], name[9];
  if (!pkgIdSplit(id, vendor, name))
    return false;
  for (char *p = vendor; *p; p++)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  for (char *p = name; *p; p++)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  int n = sKindFolders[kind].withName
              ? snprintf(out, size, "%s/%s/%s", sKindFolders[kind].base, vendor, name)
              : snprintf(out, size, "%s/%s", sKindFolders[kind].base, vendor);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool pkgFileAllowed(const PkgManifest *m, const char *path) {
  if (!path || m->kind < 0 || m->kind > 11)
    return false;
  if (m->kind == PkgKindSystem)
    return strcasecmp(path, "USER") != 0 && !startsWithFolder(path, "USER");
  char vendor[9], name[9];
  if (!pkgIdSplit(m->id, vendor, name) || m->kind == PkgKindBundle)
    return false;
  if (startsWithFolder(path, "SYSTEM") && path[7] != '\0') {
    const char *rest = path + 7;
    bool guarded = strcasecmp(rest, "PACKAGES") == 0 || strcasecmp(rest, "KEYS") == 0 ||
                   startsWithFolder(rest, "PACKAGES") || startsWithFolder(rest, "KEYS");
    if (!guarded)
      return true;
  }
  if (m->kind == PkgKindHelp)
    return insideFolder(path, "APPS", vendor, name) || insideFolder(path, "LIBS", vendor, name) ||
           insideFolder(path, "WIDGETS", vendor, name);
  const auto &folder = sKindFolders[m->kind];
  return insideFolder(path, folder.base, vendor, folder.withName ? name : nullptr);
}

bool pkgNameIsValid(const char *path) {
  if (!path)
    return false;
  size_t n = strlen(path);
  if (n < 1 || n > 259 || path[0] == '/' || path[n - 1] == '/')
    return false;
  const char *part = path;
  for (;;) {
    const char *slash = strchr(part, '/');
    size_t len = slash ? static_cast<size_t>(slash - part) : strlen(part);
    if (!dosPartValid(part, len))
      return false;
    if (!slash)
      return true;
    part = slash + 1;
  }
}

char *pkgNameShown(const char *path, char *out, size_t size) {
  if (!out || size == 0)
    return out;
  // A name from a package may carry anything; control characters would reach
  // the user's terminal as they are.
  // The C1 controls count too: encoded in UTF-8 (0xC2 0x80 to 0xC2 0x9F) a
  // terminal takes them as escapes just as well (0xC2 0x9B opens a command).
  snprintf(out, size, "%s", path ? path : "");
  char *to = out;
  for (const char *p = out; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0xC2 && static_cast<unsigned char>(p[1]) >= 0x80 &&
        static_cast<unsigned char>(p[1]) <= 0x9F) {
      *to++ = '?';
      p++;
    } else {
      *to++ = std::iscntrl(c) ? '?' : static_cast<char>(c);
    }
  }
  *to = '\0';
  return out;
}

bool pkgManifestCheck(const PkgManifest *m, char *err, size_t errSize) {
  if (!pkgIdValid(m->id))
    return fail(err, errSize,
                "The id %s is not vendor.name (each part 1 to %d of a-z, 0-9, and _).", m->id, 8);
  bool isYoz = strcmp(m->id, pkgYozId) == 0;
  if ((m->kind == PkgKindSystem) != isYoz)
    return fail(err, errSize, "Only YOZ itself (%s) is a system package.", pkgYozId);
  if (pkgKindIsCode(m->kind) && m->abi <= 0)
    return fail(err, errSize,
                "A package of programs, libraries, or widgets needs the abi it was built for.");
  if (m->kind == PkgKindBundle && !m->files.empty())
    return fail(err, errSize, "A bundle holds no files of its own.");
  if (m->kind != PkgKindBundle && m->kind != PkgKindSystem && m->files.empty())
    return fail(err, errSize, "The package holds no files.");

  char shown[kPlatformPathSize];
  for (const PkgFile &f : m->files) {
    const char *path = f.path.c_str();
    // A manifest line that begins with "#" is a comment to every reader, so
    // such a file would drop out of the manifest the package carries.
    if (!pkgNameIsValid(path) || path[0] == '#')
      return fail(err, errSize,
                  "%s is not a name YOZ takes (each part a DOS name of up to 8.3 characters).",
                  pkgNameShown(path, shown, sizeof shown));
    if (!pkgFileAllowed(m, path))
      return fail(err, errSize, "This %s package may not put a file at %s.", pkgKindName(m->kind),
                  pkgNameShown(path, shown, sizeof shown));
  }

  std::vector<const char *> paths;
  paths.reserve(m->files.size());
  for (const PkgFile &f : m->files)
    paths.push_back(f.path.c_str());
  auto before = [](const char *a, const char *b) { return strcasecmp(a, b) < 0; };
  std::stable_sort(paths.begin(), paths.end(), before);
  for (size_t i = 1; i < paths.size(); i++)
    if (strcasecmp(paths[i - 1], paths[i]) == 0)
      return fail(err, errSize, "%s is listed twice.", pkgNameShown(paths[i], shown, sizeof shown));
  // A file whose path is also the folder of another file can never be put in
  // place: one of the two would have to give way on the disk. In the sorted
  // paths, those below a folder F begin at the first one not before "F/".
  std::string below;
  for (const char *path : paths) {
    below.assign(path).push_back('/');
    auto at = std::lower_bound(paths.begin(), paths.end(), below.c_str(), before);
    if (at != paths.end() && strncasecmp(*at, below.c_str(), below.size()) == 0)
      return fail(err, errSize, "%s is listed as a file and as the folder of another file.",
                  pkgNameShown(path, shown, sizeof shown));
  }

  for (size_t i = 0; i < m->depends.size(); i++) {
    const char *id = m->depends[i].id;
    if (!pkgIdValid(id))
      return fail(err, errSize, "The dependency %s is not vendor.name.", id);
    if (strcmp(id, m->id) == 0)
      return fail(err, errSize, "The package depends on itself.");
    for (size_t j = 0; j < i; j++)
      if (strcmp(id, m->depends[j].id) == 0)
        return fail(err, errSize, "The dependency %s is listed twice.", id);
  }
  return true;
}
