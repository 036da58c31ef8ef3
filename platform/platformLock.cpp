// Advisory tree locks, durable creation and whole-tree syncs.
#include "yozPlatformUtil.h"

#include "platformOwn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 20;

void pause(int ms) {
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Open-file-description locks: released only when the last descriptor of
// this opening closes (another open and close of the same file by, say, a
// backup in the same process does not drop them), and inherited with the
// descriptor by a forked child, which then shares it. The kernel cannot name
// their holder, so an exclusive holder writes its process id into the file.
long writerOf(int fd, bool exclusive, std::string *note = nullptr) {
  struct flock probe = {};
  probe.l_type = exclusive ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_WRLCK)
    return 0; // readers hold it, or it is free by now
  char text[256] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0)
    return 0;
  char *end = nullptr;
  long pid = strtol(text, &end, 10);
  // A note counts only when its line is whole: the holder may be writing it.
  if (note != nullptr && *end == '\n' && std::strchr(end + 1, '\n') != nullptr)
    *note = std::string(end + 1, std::strchr(end + 1, '\n'));
  return pid > 0 ? pid : 0;
}

// The holder's text: its process id and what it does, a line each. Only a
// courtesy for the messages of other processes, so a failed write is no
// failure of the lock.
bool writeHolder(int fd, const char *note) {
  std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  if (note[0] != '\0')
    text += std::string(note) + "\n";
  // Emptied first: a reader between the two calls finds no text rather
  // than this id with the note of the holder before.
  return ftruncate(fd, 0) == 0 &&
         pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

bool setLock(int fd, bool exclusive, int waitMs, long *holderPid) {
  if (holderPid != nullptr)
    *holderPid = 0;
  for (int waited = 0;; waited += kPollMs) {
    struct flock fl = {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
      if (exclusive)
        (void)writeHolder(fd, "");
      return true;
    }
    if (errno != EACCES && errno != EAGAIN && errno != EINTR)
      return false;
    if (waited >= waitMs) {
      if (holderPid != nullptr)
        *holderPid = writerOf(fd, exclusive);
      errno = EWOULDBLOCK;
      return false;
    }
    pause(kPollMs);
  }
}

} // namespace

bool platformSyncTree(const char *path) {
  int fd = open(path && path[0] ? path : ".", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = syncfs(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool platformCreateDurable(const char *path, const void *data, size_t len) {
  char folder[kPlatformPathSize];
  if (!platformPathDirName(path, folder, sizeof folder)) {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  bool ok = platformWriteAll(fd, data, len) && fsync(fd) == 0;
  int saved = errno;
  ok = close(fd) == 0 && ok;
  ok = ok && platformSyncDir(folder);
  if (!ok) {
    saved = saved ? saved : errno;
    unlink(path);
    errno = saved ? saved : EIO;
    return false;
  }
  return true;
}

int platformLockTake(const char *path, bool exclusive, int waitMs, long *holderPid) {
  if (holderPid != nullptr)
    *holderPid = 0;
  for (int tries = 0;; tries++) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && !exclusive && (errno == EACCES || errno == EROFS))
      fd = open(path, O_RDONLY | O_CLOEXEC); // a reader on a tree it may not change
    if (fd < 0)
      return -1;
    struct stat st;
    int bad = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (bad != 0) {
      close(fd);
      errno = bad;
      return -1;
    }
    if (!setLock(fd, exclusive, waitMs, holderPid)) {
      int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    struct stat now;
    if (stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      return fd;
    close(fd); // its holder deleted it meanwhile: lock the file there now
    if (tries > 100) {
      errno = EWOULDBLOCK;
      return -1;
    }
  }
}

bool platformLockChange(int fd, bool exclusive, int waitMs, long *holderPid) {
  return setLock(fd, exclusive, waitMs, holderPid);
}

void platformLockRelease(int fd) {
  if (fd >= 0)
    close(fd);
}

bool platformLockNote(int fd, const char *note) {
  return fd >= 0 && writeHolder(fd, note != nullptr ? note : "");
}

bool platformLockHolder(const char *path, long *holderPid, std::string *note) {
  *holderPid = 0;
  note->clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // A probe for a shared lock conflicts only with a writer's.
  struct flock probe = {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
  if (held)
    *holderPid = writerOf(fd, false, note);
  close(fd);
  return held;
}
