// Folders, walks, safe copies, disk space and small file facts.
#include "yozPlatformUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t kCopyChunk = 4096;

int sInstalledChanges = 0;
bool sReadOnly = false;

// Closes the folder on every way out of the enclosing block, early returns included. The null test
// is needed because the holder is filled straight from opendir, before its result is checked.
struct DirCloser {
  DIR *dir;
  ~DirCloser() {
    if (dir)
      closedir(dir);
  }
};

bool isFolderEntry(const char *folder, const struct dirent *e) {
  return platformDirEntryIsDir(folder, e->d_name, e->d_type);
}

// Depth first: a folder is descended into and is not itself handed to the callback. False means
// that a callback asked to stop; a folder that cannot be opened counts as visited, so the walk
// goes on with its siblings.
bool walk(const char *folder, PlatformWalkFn fn, void *ctx) {
  struct Entry {
    std::string name;
    bool isDir;
  };
  std::vector<Entry> entries;
  {
    DirCloser d{opendir(folder)};
    if (!d.dir)
      return true;
    while (struct dirent *e = readdir(d.dir)) {
      // Leaves out "." and "..", without which the recursion would run in circles, and with them
      // all names that begin with a dot.
      if (e->d_name[0] == '.')
        continue;
      entries.push_back({e->d_name, isFolderEntry(folder, e)});
    }
  }
  // The folder is closed before anything is visited, so callbacks may add
  // or remove entries freely.
  for (const Entry &e : entries) {
    char path[kPlatformPathSize];
    // A path too long for the buffer is skipped, and the walk continues.
    if (!platformPathJoin(path, sizeof path, folder, e.name.c_str()))
      continue;
    // One false, from a callback here or deeper down, unwinds all levels at once.
    if (e.isDir ? !walk(path, fn, ctx) : !fn(path, e.name.c_str(), ctx))
      return false;
  }
  return true;
}

// Allocated with malloc because yozReadDirFree releases the strings with free.
char *dupOrDie(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (!p)
    platformOutOfMemory(static_cast<unsigned long>(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Closes a copy's streams, deletes its scratch file and keeps errno.
bool failCopy(FILE *in, FILE *out, const char *scratch, int err) {
  std::fclose(in);
  std::fclose(out);
  std::remove(scratch);
  errno = err;
  return false;
}

} // namespace

// Builds the list in the form yozReadDirCount and yozReadDirFree expect: separately allocated
// strings, then a null pointer. No names give a list holding just that null, not a null list. The
// caller owns the result.
char **platformNameList(const std::vector<std::string> &names) {
  size_t bytes = (names.size() + 1) * sizeof(char *);
  char **list = static_cast<char **>(std::malloc(bytes));
  if (!list)
    platformOutOfMemory(static_cast<unsigned long>(bytes));
  for (size_t i = 0; i < names.size(); ++i)
    list[i] = dupOrDie(names[i]);
  list[names.size()] = nullptr;
  return list;
}

// Makes each parent in turn, then the folder itself, and returns 0 when the folder exists at the
// end. For "C:/a/b" the drive and first separator are stepped over, the loop makes "C:/a" and the
// last call makes "C:/a/b".
int platformMkdirRecursive(const char *path) {
  if (!path)
    return -1;
  size_t len = std::strlen(path);
  if (len >= kPlatformPathSize)
    return -1;
  char buf[kPlatformPathSize];
  std::memcpy(buf, path, len + 1);
  char *p = buf;
  if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
    p += 2;
  // Without this step a path such as "/a" would first be cut to an empty name.
  if (platformPathIsSep(*p))
    ++p;
  for (; *p; ++p) {
    if (platformPathIsSep(*p)) {
      *p = '\0';
      // The result is ignored on purpose: parents usually exist already, and a parent that could
      // not be made lets the final mkdir fail.
      mkdir(buf, 0755);
      *p = '/';
    }
  }
  if (mkdir(buf, 0755) == 0)
    return 0;
  // EEXIST is also reported when a file has the name, so success needs proof that a folder is
  // there.
  struct stat st;
  if (errno == EEXIST && stat(buf, &st) == 0 && S_ISDIR(st.st_mode))
    return 0;
  return -1;
}

bool platformCopyFile(const char *source, const char *target) {
  return platformCopyFileWith(nullptr, source, target, nullptr, nullptr);
}

// Copies into a scratch file and puts that in the target's place at the end, so a failed or
// cancelled copy leaves an existing target as it was. The progress callback runs after each chunk
// of up to 4096 bytes; a false answer cancels with errno ECANCELED.
bool platformCopyFileWith(PlatformCopyState *state, const char *source, const char *target,
                          PlatformCopyProgressFn progress, void *ctx) {
  // The state reads as cleared whenever no copy is running, also after a
  // copy that ends before it starts, so a caller may always abandon it.
  if (state)
    std::memset(state, 0, sizeof *state);
  if (!source || !target) {
    errno = EINVAL;
    return false;
  }
  // A file copied onto itself is already done, so this succeeds without opening anything.
  if (platformPathSame(source, target))
    return true;
  struct stat targetSt;
  bool existed = stat(target, &targetSt) == 0;
  if (existed && S_ISDIR(targetSt.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // A rename asks for write permission on the folder, not on the file it replaces, so a read-only
  // target has to be refused here.
  if (existed && !(targetSt.st_mode & S_IWUSR)) {
    errno = EACCES;
    return false;
  }
  FILE *in = std::fopen(source, "rb");
  if (!in)
    return false;
  // A new target never grants group or others more than the source does, so
  // copying a private file does not publish it.
  struct stat sourceSt;
  mode_t mode = 0666;
  // A source of mode 0640 gives 0600 | 0040 = 0640, and one of 0755 gives 0600 | 0044 = 0644: the
  // owner can read and write, and execute bits are not carried over.
  if (fstat(fileno(in), &sourceSt) == 0)
    mode = 0600 | (sourceSt.st_mode & 0066);
  char scratch[kPlatformPathSize];
  int fd = platformScratchOpen(scratch, sizeof scratch, target, ".$", mode);
  if (fd < 0) {
    int err = errno;
    std::fclose(in);
    errno = err;
    return false;
  }
  FILE *out = fdopen(fd, "wb");
  if (!out) {
    // Saved because the clean-up calls may overwrite errno. The descriptor is closed by hand,
    // since a failed fdopen does not take it over.
    int err = errno;
    close(fd);
    std::fclose(in);
    std::remove(scratch);
    errno = err;
    return false;
  }
  // From here on the callback may call platformCopyAbandon, which finds the streams and the
  // scratch path in the state.
  if (state) {
    state->source = in;
    state->scratch = out;
    std::memcpy(state->scratchPath, scratch, sizeof scratch);
  }
  char buf[kCopyChunk];
  int err = 0;
  for (;;) {
    // Zero stands for both the end of the file and a read error; ferror tells them apart. EIO
    // stands in when errno is unset, so that err is not left at 0 and taken for success.
    size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n == 0) {
      if (std::ferror(in))
        err = errno ? errno : EIO;
      break;
    }
    if (std::fwrite(buf, 1, n, out) != n) {
      err = errno ? errno : EIO;
      break;
    }
    bool goOn = !progress || progress(ctx);
    // platformCopyAbandon zeroes the state, so a null scratch stream is the sign that it ran. This
    // test must come before in and out are touched again, because both would be closed by then.
    if (state && !state->scratch) {
      // The callback abandoned the copy itself, whatever it answered: the
      // streams and the scratch file are gone already.
      errno = ECANCELED;
      return false;
    }
    if (!goOn) {
      err = ECANCELED;
      break;
    }
  }
  // Cleared before the streams are closed below, so that a later platformCopyAbandon cannot close
  // them a second time.
  if (state)
    std::memset(state, 0, sizeof *state);
  if (err)
    return failCopy(in, out, scratch, err);
  // Flushed to the disk before the rename, so the target never names a
  // partly written copy, even after a power loss.
  if (std::fflush(out) != 0 || fsync(fileno(out)) != 0)
    return failCopy(in, out, scratch, errno);
  // fclose gives up the stream even when it fails, so failCopy, which would close it again, cannot
  // be used here.
  if (std::fclose(out) != 0) {
    err = errno;
    std::fclose(in);
    std::remove(scratch);
    errno = err;
    return false;
  }
  std::fclose(in);
  // A replaced target keeps its own permission bits. They are set on the scratch file first, so
  // the new content does not appear under the target's name with other permissions. Errors that
  // platformModeUnheld accepts are passed over.
  if (existed && chmod(scratch, targetSt.st_mode & 07777) != 0 && !platformModeUnheld(errno)) {
    err = errno;
    std::remove(scratch);
    errno = err;
    return false;
  }
  return platformReplaceFile(scratch, target);
}

// Does nothing when no copy is running, as the scratch stream is then null. May be called from the
// progress callback; the zeroed state tells platformCopyFileWith to return without using its
// streams.
void platformCopyAbandon(PlatformCopyState *state) {
  if (!state || !state->scratch)
    return;
  if (state->source)
    std::fclose(state->source);
  std::fclose(state->scratch);
  // Has to precede the memset, which wipes the path.
  std::remove(state->scratchPath);
  std::memset(state, 0, sizeof *state);
}

bool platformWalkDir(const char *folder, PlatformWalkFn fn, void *ctx) {
  if (!folder || !fn)
    return true;
  return walk(folder, fn, ctx);
}

// Lists files and folders alike, names beginning with a dot included. On failure the list is
// empty, so a caller cannot mistake part of a listing for the whole.
bool platformListDir(const char *folder, std::vector<std::string> &names) {
  names.clear();
  if (!folder)
    return false;
  DirCloser d{opendir(folder)};
  if (!d.dir)
    return false;
  // readdir ends a listing and fails it alike, with a null entry: only errno
  // tells them apart, and a listing cut by an error must not pass for whole.
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(d.dir);
    if (e == nullptr) {
      if (errno == 0)
        return true;
      int saved = errno;
      names.clear();
      errno = saved;
      return false;
    }
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
}

// Returns 1 when the folder was removed, 0 when it has entries, is absent or is no folder, and -1
// with errno set for other failures.
int platformRemoveEmptyDir(const char *folder) {
  if (rmdir(folder) == 0)
    return 1;
  int error = errno;
  if (error == ENOTEMPTY || error == EEXIST || error == ENOENT || error == ENOTDIR)
    return 0;
  // rmdir may report something else first, such as missing permission, for a folder that is not
  // empty. If a listing shows entries, the answer is still 0.
  std::vector<std::string> names;
  if (platformListDir(folder, names) && !names.empty())
    return 0;
  errno = error;
  return -1;
}

// Null means the folder could not be read; an empty folder gives a list with no names. Release the
// result with yozReadDirFree.
char **yozReadDir(const char *folder) {
  std::vector<std::string> names;
  if (!platformListDir(folder, names))
    return nullptr;
  return platformNameList(names);
}

size_t yozReadDirCount(char *const *list) {
  size_t n = 0;
  while (list && list[n])
    ++n;
  return n;
}

void yozReadDirFree(char **list) {
  if (!list)
    return;
  for (char **p = list; *p; ++p)
    std::free(*p);
  std::free(list);
}

// Compares the tail without regard to case: for "setup.EXE" and ".exe" the comparison starts at 9
// - 4 = 5. An empty ext matches any name.
bool yozHasExt(const char *name, const char *ext) {
  if (!name || !ext)
    return false;
  size_t ln = std::strlen(name), le = std::strlen(ext);
  return ln >= le && strcasecmp(name + ln - le, ext) == 0;
}

bool platformDirEntryIsDir(const char *folder, const char *name, unsigned char type) {
  if (type == DT_DIR)
    return true;
  // The type from readdir settles most entries without a stat. Some file systems report
  // DT_UNKNOWN, and a link has to be followed: a link to a folder counts as a folder.
  if (type != DT_UNKNOWN && type != DT_LNK)
    return false;
  char path[kPlatformPathSize];
  struct stat st;
  return platformPathJoin(path, sizeof path, folder, name) && stat(path, &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Measures the nearest existing parent when the path itself is not there yet, so space can be
// asked for before a folder is made. Either result pointer may be null.
bool platformDiskSpace(const char *path, uint64_t *total, uint64_t *avail) {
  if (!path)
    return false;
  char buf[kPlatformPathSize];
  size_t len = std::strlen(path);
  if (len >= sizeof buf)
    return false;
  if (len == 0)
    std::memcpy(buf, ".", 2);
  else
    std::memcpy(buf, path, len + 1);
  for (;;) {
    struct statvfs vfs;
    if (statvfs(buf, &vfs) == 0) {
      // Block counts are in units of f_frsize. f_bavail leaves out the blocks reserved for the
      // superuser, so avail is what an ordinary process can use.
      if (total)
        *total = static_cast<uint64_t>(vfs.f_frsize) * vfs.f_blocks;
      if (avail)
        *avail = static_cast<uint64_t>(vfs.f_frsize) * vfs.f_bavail;
      return true;
    }
    // The root and the current folder have no parent left to try; failing there ends the search.
    if (std::strcmp(buf, "/") == 0 || std::strcmp(buf, ".") == 0)
      return false;
    char *sep = const_cast<char *>(platformPathDirEnd(buf));
    if (!sep)
      std::memcpy(buf, ".", 2);
    else if (sep == buf)
      std::memcpy(buf, "/", 2); // a leading '\\' too, or the search never ends
    else
      *sep = '\0';
  }
}

// Creates and deletes a real file, which also notices a read-only mount that permission bits would
// not show.
bool platformDirIsWritable(const char *folder) {
  if (!folder || !folder[0])
    return false;
  char probe[kPlatformPathSize];
  if (!platformPathJoin(probe, sizeof probe, folder, "YOZWTEST.$$$"))
    return false;
  FILE *f = std::fopen(probe, "wb");
  if (!f)
    return false;
  bool closed = std::fclose(f) == 0;
  // Kept apart from the close so that the probe is deleted even when closing it failed.
  bool removed = std::remove(probe) == 0;
  return closed && removed;
}

// Device and inode identify a file, so hard links and symbolic links to one file compare equal. If
// either path cannot be examined the answer is false.
bool platformSameFile(const char *a, const char *b) {
  struct stat sa, sb;
  return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

const char *platformKeyTextKind(const char *path, bool *secret) {
  struct Kind {
    const char *section, *noun;
    bool secret;
  };
  static constexpr Kind kKinds[] = {
      {"[secret]", "a secret key", true},
      {"[sealsecret]", "a sealing key", true},
      {"[key]", "a public key", false},
      {"[sealpublic]", "the public half of a sealing key", false},
      {"[seal]", "a sealing certificate", false},
      {"[signature]", "a signature", false},
  };
  if (secret != nullptr)
    *secret = false;
  // Besides folders this keeps out named pipes, on which the fopen below could block.
  if (path == nullptr || !platformIsPlainFile(path))
    return nullptr;
  // Key texts are a few lines; the first section line is all that counts.
  char head[512];
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr)
    return nullptr;
  // At most 511 bytes are read, which leaves room for the terminator.
  size_t n = std::fread(head, 1, sizeof head - 1, f);
  std::fclose(f);
  head[n] = '\0';
  for (const char *line = head; *line != '\0';) {
    const char *end = line + std::strcspn(line, "\r\n");
    while (line < end && (*line == ' ' || *line == '\t'))
      line++;
    const char *last = end;
    while (last > line && (last[-1] == ' ' || last[-1] == '\t'))
      last--;
    // Blank lines and lines starting with ';' or '#' are passed over. The first other line
    // decides: a known section gives its noun, anything else gives null.
    if (line < last && *line != ';' && *line != '#') {
      for (const Kind &k : kKinds) {
        // Equal length is required as well, so "[keys]" is not taken for "[key]".
        if (static_cast<size_t>(last - line) == std::strlen(k.section) &&
            strncasecmp(line, k.section, std::strlen(k.section)) == 0) {
          if (secret != nullptr)
            *secret = k.secret;
          return k.noun;
        }
      }
      return nullptr;
    }
    line = end + std::strspn(end, "\r\n");
  }
  return nullptr;
}

// Returns 1 when something is there, 0 when nothing is, and -1 when that cannot be told, with the
// reason in errno. lstat does not follow links, so a dangling link counts as there.
int platformProbe(const char *path, struct stat *st) {
  struct stat local;
  if (path != nullptr && lstat(path, st != nullptr ? st : &local) == 0)
    return 1;
  return path == nullptr || errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

bool platformModeUnheld(int error) {
  return error == ENOSYS || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP;
}

bool platformIsPlainFile(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A path that cannot be examined counts as free to write. Otherwise the rule is that of
// platformCopyFileWith: no folder, and the owner's write bit set.
bool platformCanReplaceFile(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0)
    return true;
  return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR);
}

bool platformFileStamp(const char *path, uint32_t stamp[2]) {
  struct stat st;
  if (!path || !stamp || std::strpbrk(path, "*?") || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  // Sizes of 0xFFFFFFFF bytes and more all become 0xFFFFFFFF instead of wrapping to a small
  // number.
  stamp[0] = st.st_size >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  stamp[1] = static_cast<uint32_t>(st.st_mtim.tv_sec) ^ static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return true;
}

off_t platformStatSize(const struct stat *st) {
  return st ? st->st_size : 0;
}

void platformInstalledChanged() {
  ++sInstalledChanges;
}

int platformInstalledChangeCount() {
  return sInstalledChanges;
}

void platformSetReadOnly(bool readOnly) {
  sReadOnly = readOnly;
}

bool platformIsReadOnly() {
  return sReadOnly;
}

// Folders are added to made parents first, so undoing them has to go from the back. After a
// failure the list still names those made so far.
bool platformMkdirNoted(const char *path, std::vector<std::string> *made) {
  if (!path || !*path || std::strlen(path) >= kPlatformPathSize)
    return false;
  // A folder that is there already is the common case: one call says so.
  struct stat there;
  if (stat(path, &there) == 0 && S_ISDIR(there.st_mode))
    return true;
  std::string folder = path;
  // The search starts at 1 so that a leading slash yields no empty prefix. "/a/b" gives "/a", then
  // the whole path once no slash is left.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string prefix = slash == std::string::npos ? folder : folder.substr(0, slash);
    struct stat st;
    // Prefixes ending in ':' or '/' come from a drive or a doubled slash and name nothing new to
    // make.
    if (!prefix.empty() && prefix.back() != ':' && prefix.back() != '/' &&
        lstat(prefix.c_str(), &st) != 0) {
      if (mkdir(prefix.c_str(), 0755) == 0) {
        platformJoinNamesForget(prefix.c_str());
        if (made)
          made->push_back(prefix);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (slash == std::string::npos)
      break;
  }
  struct stat st;
  // A component may turn out to be a file or a dangling link, which the loop passes over, so the
  // result is checked at the end.
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
