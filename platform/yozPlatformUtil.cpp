// Paths with DOS rules in fixed buffers, whole-file reads and crash-safe
// whole-file writes.
#include "yozPlatformUtil.h"

#include "platformOwn.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

// Largest file platformReadFile hands out: its size plus the NUL must fit a
// signed 32-bit length.
constexpr long kMaxReadSize = 2147483646L;

bool hasDrive(const char *path) {
  return path && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

void slashes(char *s) {
  for (; *s; ++s)
    if (*s == '\\')
      *s = '/';
}

// Copies len characters of src (which may overlap out) and a NUL into out.
bool putText(char *out, size_t outSize, const char *src, size_t len) {
  if (!out || len >= outSize)
    return false;
  std::memmove(out, src, len);
  out[len] = '\0';
  return true;
}

// Removes a file while keeping the errno of the failure being reported.
void discard(const char *path) {
  int saved = errno;
  std::remove(path);
  errno = saved;
}

// The scratch sibling is written through its own descriptor, so the umask
// can never leave the writer without write access to the file it created.
// Puts a finished scratch file under a name that must not exist yet, in one
// step that cannot replace anything: two writers racing for the name get one
// winner and one EEXIST, and nobody ever sees the name half written.
bool publishNew(const char *scratch, const char *path) {
  int rc = ::renameat2(AT_FDCWD, scratch, AT_FDCWD, path, RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a hard link fails the same way on an
    // existing name, and the scratch name then goes.
    rc = ::link(scratch, path);
    if (rc == 0)
      ::unlink(scratch);
  }
  if (rc != 0) {
    int saved = errno;
    ::unlink(scratch);
    errno = saved;
    return false;
  }
  char folder[kPlatformPathSize];
  if (platformPathDirName(path, folder, sizeof folder))
    (void)platformSyncDir(folder[0] ? folder : ".");
  return true;
}

bool writeWhole(const char *path, const void *data, int len, bool secret, bool fresh = false) {
  if (!path || len < 0 || (!data && len > 0)) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  bool existed = !fresh && stat(path, &st) == 0;
  if (fresh && lstat(path, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (existed && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) {
    errno = EACCES;
    return false;
  }
  char scratch[kPlatformPathSize];
  int fd = platformScratchOpen(scratch, sizeof scratch, path, ".$", secret ? 0600 : 0666);
  if (fd < 0)
    return false;
  // fchmod is not subject to the umask: a secret ends exactly 0600, and a
  // rewritten file keeps the permissions it had (a 0600 file stays private).
  bool ok = true;
  if (secret)
    ok = fchmod(fd, 0600) == 0;
  else if (existed)
    ok = fchmod(fd, st.st_mode & 07777) == 0 || platformModeUnheld(errno);
  ok = ok && platformWriteAll(fd, data, static_cast<size_t>(len));
  // The data must be on the disk before the rename publishes it; otherwise a
  // power loss could leave the new name holding an empty or partial file.
  ok = ok && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    std::remove(scratch);
    errno = saved;
    return false;
  }
  return fresh ? publishNew(scratch, path) : platformReplaceFile(scratch, path);
}

} // namespace

bool platformPathIsSep(int ch) {
  return ch == '/' || ch == '\\';
}

bool platformPathIsAbsolute(const char *path) {
  return path && (platformPathIsSep(path[0]) || hasDrive(path));
}

bool platformPathIsRoot(const char *path) {
  if (!path || !path[0])
    return false;
  if (platformPathIsSep(path[0]) && !path[1])
    return true;
  return path[1] == ':' && (!path[2] || (platformPathIsSep(path[2]) && !path[3]));
}

bool platformPathJoin(char *out, size_t outSize, const char *folder, const char *name) {
  if (!out || outSize == 0)
    return false;
  if (!folder)
    folder = "";
  if (!name)
    name = "";
  size_t nameLen = std::strlen(name);
  size_t folderLen = 0, sepLen = 0;
  if (folder[0] && !platformPathIsAbsolute(name)) {
    folderLen = std::strlen(folder);
    sepLen = platformPathIsSep(folder[folderLen - 1]) ? 0 : 1;
  }
  size_t total = folderLen + sepLen + nameLen;
  if (total >= outSize) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Built back to front with memmove so that out may be the folder's or the
  // name's own buffer.
  std::memmove(out + folderLen + sepLen, name, nameLen);
  out[total] = '\0';
  if (sepLen)
    out[folderLen] = '/';
  std::memmove(out, folder, folderLen);
  slashes(out);
  return true;
}

namespace {

thread_local PlatformJoinNames *sJoinNames = nullptr;

// Finds the entry of the open folder whose name equals name ignoring case
// and writes its spelling over name (same length). False with errno when the
// listing broke off; a listing cut by an error must not pass for one without
// the name: the path would then name a second entry beside it.
bool matchListed(DIR *dir, char *name, size_t len, bool *found) {
  *found = false;
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(dir);
    if (e == nullptr)
      return errno == 0;
    if (strcasecmp(e->d_name, name) == 0) {
      std::memcpy(name, e->d_name, len);
      *found = true;
      return true;
    }
  }
}

std::string folded(const char *name) {
  std::string key = name;
  for (char &c : key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Kept under the folder's name without separators at its end, the form
// platformJoinNamesForget is given.
std::string keptKey(const char *dirText) {
  std::string key = dirText;
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

// The listing kept of the folder dirText, whatever folder it now is; null
// when none.
PlatformJoinNames::Folder *keptListing(const char *dirText) {
  if (sJoinNames == nullptr)
    return nullptr;
  auto it = sJoinNames->folders.find(keptKey(dirText));
  return it == sJoinNames->folders.end() ? nullptr : &it->second;
}

// Matches the last component (name, in place) in the folder dirText, which
// exists as the folder st: through a kept listing when a scope holds one.
bool matchLast(const char *dirText, const struct stat &st, char *name, size_t len) {
  PlatformJoinNames::Folder *kept = keptListing(dirText);
  if (kept != nullptr && (kept->dev != st.st_dev || kept->ino != st.st_ino))
    kept = nullptr;
  if (kept == nullptr) {
    DIR *dir = opendir(dirText);
    if (dir == nullptr)
      return errno == ENOENT || errno == ENOTDIR;
    if (sJoinNames == nullptr) {
      bool found = false;
      bool ok = matchListed(dir, name, len, &found);
      int error = errno;
      closedir(dir);
      errno = error;
      return ok;
    }
    PlatformJoinNames::Folder listing;
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    for (;;) {
      errno = 0;
      struct dirent *e = readdir(dir);
      if (e == nullptr)
        break;
      listing.names.emplace(folded(e->d_name), e->d_name); // the first listed stays
    }
    int error = errno;
    closedir(dir);
    if (error != 0) {
      errno = error;
      return false;
    }
    kept = &(sJoinNames->folders[keptKey(dirText)] = std::move(listing));
  }
  auto hit = kept->names.find(folded(name));
  if (hit != kept->names.end() && hit->second.size() == len)
    std::memcpy(name, hit->second.data(), len);
  return true;
}

// A folder whose listing is kept answers for its names: one look at the
// folder instead of one at the name and one at the folder. The answer is the
// one the looks would give: the name as given when it was listed so or not
// at all, else the listed spelling unless the name is there as given. False
// when no kept listing of that folder holds.
bool joinThroughKept(char *out, char *last) {
  if (sJoinNames == nullptr || sJoinNames->folders.empty())
    return false;
  char first = last[1];
  last[1] = '\0';
  std::string dirText = out;
  last[1] = first;
  PlatformJoinNames::Folder *kept = keptListing(dirText.c_str());
  struct stat st;
  if (kept == nullptr || stat(dirText.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      kept->dev != st.st_dev || kept->ino != st.st_ino)
    return false;
  char *name = last + 1;
  size_t len = std::strlen(name);
  auto hit = kept->names.find(folded(name));
  if (hit == kept->names.end() || hit->second.size() != len || hit->second == name)
    return true;
  if (stat(out, &st) != 0)
    std::memcpy(name, hit->second.data(), len);
  return true;
}

} // namespace

PlatformJoinNamesScope::PlatformJoinNamesScope(PlatformJoinNames *names) : previous_(sJoinNames) {
  sJoinNames = names;
}

PlatformJoinNamesScope::~PlatformJoinNamesScope() {
  sJoinNames = previous_;
}

void platformJoinNamesForget(const char *path) {
  char dir[kPlatformPathSize];
  if (sJoinNames == nullptr || path == nullptr || !platformPathDirName(path, dir, sizeof dir))
    return;
  sJoinNames->folders.erase(keptKey(dir));
}

bool __wrap_platformPathJoin(char *out, size_t outSize, const char *folder, const char *name) {
  if (!platformPathJoin(out, outSize, folder, name))
    return false;
  struct stat st;
  char *last = std::strrchr(out, '/');
  bool hasLast = last != nullptr && last > out && last[1] != '\0';
  if (hasLast && joinThroughKept(out, last))
    return true;
  if (stat(out, &st) == 0)
    return true;
  // Most paths miss only their last component (a new file in a folder that
  // is there): when the folder exists as written, the walk below would find
  // every component before it as written too, so only that one is matched.
  if (hasLast) {
    // The folder is named with its separator, as the walk names it.
    char first = last[1];
    last[1] = '\0';
    bool folderThere = stat(out, &st) == 0 && S_ISDIR(st.st_mode);
    std::string dirText = out;
    last[1] = first;
    if (folderThere)
      return matchLast(dirText.c_str(), st, last + 1, std::strlen(last + 1));
  }
  char *p = out;
  while (*p == '/')
    ++p;
  while (*p) {
    char *end = p;
    while (*end && *end != '/')
      ++end;
    char atEnd = *end;
    *end = '\0';
    if (stat(out, &st) != 0) {
      // Open the folder holding the component: the text before it, or "."
      // for the first component of a relative path. A folder on the way is
      // always listed afresh: one is made after a missing one is matched,
      // and a kept listing could miss one of another letter case.
      char first = *p;
      *p = '\0';
      const char *holder = p == out ? "." : out;
      if (atEnd == '\0' && sJoinNames != nullptr && stat(holder, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string dirText = holder;
        *p = first;
        return matchLast(dirText.c_str(), st, p, static_cast<size_t>(end - p));
      }
      DIR *dir = opendir(holder);
      *p = first;
      bool matched = false;
      if (dir == nullptr && errno != ENOENT && errno != ENOTDIR)
        return false; // as a listing that fails part way
      if (dir) {
        bool ok = matchListed(dir, p, static_cast<size_t>(end - p), &matched);
        int error = errno;
        closedir(dir);
        if (!ok) {
          errno = error;
          return false;
        }
      }
      if (!matched) {
        *end = atEnd;
        break;
      }
    }
    *end = atEnd;
    p = end;
    while (*p == '/')
      ++p;
  }
  return true;
}

const char *platformPathBaseName(const char *path) {
  if (!path)
    return "";
  if (const char *sep = platformPathDirEnd(path))
    return sep + 1;
  return hasDrive(path) ? path + 2 : path;
}

const char *platformPathDirEnd(const char *path) {
  if (!path)
    return nullptr;
  const char *last = nullptr;
  for (const char *p = path; *p; ++p)
    if (platformPathIsSep(*p))
      last = p;
  return last;
}

bool platformPathDirName(const char *path, char *out, size_t outSize) {
  if (!path)
    path = "";
  const char *last = platformPathDirEnd(path);
  const char *src = path;
  size_t len;
  if (!path[0]) {
    src = ".";
    len = 1;
  } else if (hasDrive(path)) {
    len = !last ? 2 : last == path + 2 ? 3 : static_cast<size_t>(last - path);
  } else if (!last) {
    src = ".";
    len = 1;
  } else {
    len = last == path ? 1 : static_cast<size_t>(last - path);
  }
  if (!putText(out, outSize, src, len))
    return false;
  platformPathNative(out);
  return true;
}

bool platformPathParent(const char *path, char *out, size_t outSize) {
  if (!path || !path[0] || platformPathIsRoot(path))
    return false;
  size_t len = std::strlen(path);
  if (len >= kPlatformPathSize)
    return false;
  char copy[kPlatformPathSize];
  std::memcpy(copy, path, len + 1);
  if (platformPathIsSep(copy[len - 1]))
    copy[--len] = '\0';
  if (!platformPathDirEnd(copy))
    return false;
  return platformPathDirName(copy, out, outSize);
}

bool platformPathSibling(char *out, size_t outSize, const char *path, const char *suffix) {
  if (!out || !path || !suffix)
    return false;
  size_t len = std::strlen(path);
  const char *comp = path;
  for (const char *p = path; *p; ++p)
    if (platformPathIsSep(*p) || *p == ':')
      comp = p + 1;
  const char *dot = std::strrchr(comp, '.');
  size_t suffixLen = std::strlen(suffix);
  size_t prefixLen = dot ? static_cast<size_t>(dot - path) : len;
  size_t keep = 0;
  if (dot && suffixLen < 4) {
    keep = std::strlen(dot + 1);
    if (keep > 4 - suffixLen)
      keep = 4 - suffixLen;
  }
  size_t total = prefixLen + suffixLen + keep;
  if (total >= outSize)
    return false;
  // The prefix is shared, so the sibling equals the path exactly when the
  // new tail equals the old one; decided before out (maybe path) is written.
  if (total == len && strncasecmp(path + prefixLen, suffix, suffixLen) == 0 &&
      strncasecmp(path + prefixLen + suffixLen, dot ? dot + 1 : "", keep) == 0)
    return false;
  if (keep)
    std::memmove(out + prefixLen + suffixLen, dot + 1, keep);
  std::memmove(out + prefixLen, suffix, suffixLen);
  std::memmove(out, path, prefixLen);
  out[total] = '\0';
  return true;
}

const char *platformPathIsUnder(const char *path, const char *folder) {
  if (!path || !folder)
    return nullptr;
  size_t len = std::strlen(folder);
  if (len == 0 || (len == 1 && platformPathIsSep(folder[0]))) {
    if (!path[0])
      return path;
    return platformPathIsSep(path[0]) ? path + 1 : nullptr;
  }
  if (platformPathIsSep(folder[len - 1]))
    --len;
  for (size_t i = 0; i < len; ++i) {
    char a = path[i], b = folder[i];
    if (!a)
      return nullptr;
    bool sepA = platformPathIsSep(a), sepB = platformPathIsSep(b);
    if (sepA || sepB) {
      if (!(sepA && sepB))
        return nullptr;
    } else if (std::toupper(static_cast<unsigned char>(a)) !=
               std::toupper(static_cast<unsigned char>(b))) {
      return nullptr;
    }
  }
  if (!path[len])
    return path + len;
  return platformPathIsSep(path[len]) ? path + len + 1 : nullptr;
}

bool platformPathSame(const char *a, const char *b) {
  if (!a || !b)
    return false;
  size_t la = std::strlen(a), lb = std::strlen(b);
  if (la && platformPathIsSep(a[la - 1]))
    --la;
  if (lb && platformPathIsSep(b[lb - 1]))
    --lb;
  return la == lb && platformPathIsUnder(a, b) != nullptr;
}

bool platformPathAbsolute(const char *path, char *out, size_t outSize) {
  if (!path)
    return false;
  if (platformPathIsAbsolute(path))
    return putText(out, outSize, path, std::strlen(path));
  char cwd[kPlatformPathSize];
  if (!getcwd(cwd, sizeof cwd))
    return false;
  return platformPathJoin(out, outSize, cwd, path);
}

char *platformPathNative(char *buf) {
  if (buf)
    slashes(buf);
  return buf;
}

char *platformPathTidy(char *buf) {
  if (!buf)
    return nullptr;
  slashes(buf);
  size_t r = 0, w = 0;
  if (buf[0] == '/' && buf[1] == '/')
    r = w = 2;
  for (; buf[r]; ++r) {
    if (buf[r] == '/' && w > 0 && buf[w - 1] == '/')
      continue;
    buf[w++] = buf[r];
  }
  buf[w] = '\0';
  bool driveRoot = w == 3 && hasDrive(buf) && buf[2] == '/';
  if (w > 1 && buf[w - 1] == '/' && !driveRoot)
    buf[--w] = '\0';
  return buf;
}

bool platformTruePath(const char *path, char *out, size_t outSize) {
  if (!path)
    return false;
  if (char *real = realpath(path, nullptr)) {
    bool ok = putText(out, outSize, real, std::strlen(real));
    std::free(real);
    return ok;
  }
  const char *base = platformPathBaseName(path);
  size_t dirLen = static_cast<size_t>(base - path);
  if (base[0] && dirLen < kPlatformPathSize) {
    char dir[kPlatformPathSize] = ".";
    if (dirLen) {
      std::memcpy(dir, path, dirLen);
      dir[dirLen] = '\0';
    }
    if (char *real = realpath(dir, nullptr)) {
      int n = std::snprintf(out, outSize, "%s%s%s", real, std::strcmp(real, "/") ? "/" : "", base);
      std::free(real);
      return n >= 0 && static_cast<size_t>(n) < outSize;
    }
  }
  return putText(out, outSize, path, std::strlen(path));
}

bool platformShortPath(const char *path, char *out, size_t outSize) {
  return path && putText(out, outSize, path, std::strlen(path));
}

char *platformReadFile(const char *path, uint32_t *outLen) {
  if (outLen)
    *outLen = 0;
  if (!path)
    return nullptr;
  // Opened without blocking and checked before reading: a folder opens on the
  // host but is no file, and a FIFO or a device met where a file was expected
  // would block the open or the read, or never end.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat st;
  int statErr = fstat(fd, &st) != 0         ? errno
                : S_ISDIR(st.st_mode)       ? EISDIR
                : !S_ISREG(st.st_mode)      ? EINVAL
                : st.st_size > kMaxReadSize ? EFBIG
                                            : 0;
  if (statErr) {
    close(fd);
    errno = statErr;
    return nullptr;
  }
  // Read straight through the descriptor: a plain file never blocks, and a
  // stream would add a seek, a flag change and a second status per file,
  // which a load of thousands of records pays thousands of times.
  size_t size = static_cast<size_t>(st.st_size);
  char *buf = static_cast<char *>(std::malloc(size + 1));
  if (!buf) {
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  size_t got = 0;
  int saved = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      saved = n == 0 ? EIO : errno; // it shrank while it was read
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != size) {
    std::free(buf);
    errno = saved;
    return nullptr;
  }
  buf[size] = '\0';
  if (outLen)
    *outLen = static_cast<uint32_t>(size);
  return buf;
}

bool platformWriteFile(const char *path, const void *data, int len) {
  return writeWhole(path, data, len, false);
}

bool platformWriteFileSecret(const char *path, const void *data, int len) {
  return writeWhole(path, data, len, true);
}

bool platformWriteFileNew(const char *path, const void *data, int len, bool secret) {
  return writeWhole(path, data, len, secret, true);
}

int platformScratchClaim(char *out, size_t outSize, const char *path, const char *suffix,
                         mode_t mode, PlatformScratchClaimFn claim, void *context) {
  if (!out || !path || !suffix) {
    errno = EINVAL;
    return -1;
  }
  bool anyFitted = false;
  for (int i = -1; i < 100; ++i) {
    char numbered[16];
    const char *candidate = suffix;
    if (i >= 0) {
      std::snprintf(numbered, sizeof numbered, "%.*s%02d", 2, suffix, i);
      candidate = numbered;
    }
    if (!platformPathSibling(out, outSize, path, candidate))
      continue;
    anyFitted = true;
    if (claim != nullptr) {
      struct stat st;
      if (lstat(out, &st) == 0)
        continue;
      int verdict = claim(context, out);
      if (verdict < 0)
        return -1;
      if (verdict == 0)
        continue;
    }
    int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0)
      return fd;
    // A claimed name that another took first is not ours to try again.
    if (errno != EEXIST || claim != nullptr)
      return -1;
  }
  errno = anyFitted ? EEXIST : ENAMETOOLONG;
  return -1;
}

int platformScratchOpen(char *out, size_t outSize, const char *path, const char *suffix,
                        mode_t mode) {
  return platformScratchClaim(out, outSize, path, suffix, mode, nullptr, nullptr);
}

bool platformScratchFile(char *out, size_t outSize, const char *path, const char *suffix) {
  int fd = platformScratchOpen(out, outSize, path, suffix, 0666);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

bool platformReplaceFile(const char *newFile, const char *target) {
  if (!newFile || !target) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  if (stat(target, &st) == 0) {
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {
      discard(newFile);
      errno = EACCES;
      return false;
    }
    // POSIX rename replaces the target in one step, so the target name
    // never stands empty. Moving the old file aside first is only for file
    // systems that refuse to rename over an existing file.
    if (rename(newFile, target) == 0)
      return true;
    char aside[kPlatformPathSize];
    bool found = false;
    for (int i = -1; i < 100 && !found; ++i) {
      char suffix[8];
      if (i < 0)
        std::snprintf(suffix, sizeof suffix, ".~");
      else
        std::snprintf(suffix, sizeof suffix, ".~%02d", i);
      struct stat ast;
      found = platformPathSibling(aside, sizeof aside, target, suffix) && stat(aside, &ast) != 0;
    }
    if (found && rename(target, aside) == 0) {
      if (rename(newFile, target) == 0) {
        std::remove(aside);
        return true;
      }
      int saved = errno;
      rename(aside, target);
      std::remove(newFile);
      errno = saved;
      return false;
    }
  }
  if (rename(newFile, target) == 0)
    return true;
  discard(newFile);
  return false;
}

int platformRename(const char *from, const char *to) {
  return rename(from, to);
}

bool platformSyncFile(const char *path) {
  int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0)
    return false;
  bool ok = fsync(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool platformSyncDir(const char *folder) {
  int fd = folder ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0)
    return false;
  // Some file systems cannot sync a folder and say so with EINVAL; their
  // folder updates are as durable as they get.
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}
