// The audit of an installed tree and the owner of a path.
#include "pkgAudit.h"

#include "pkgSentence.h"
#include "platformThread.h"
#include "secHash.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pkgsentence::fail;

// Each worker reads through one buffer of this size, so memory stays the same
// whatever the size of the files.
constexpr size_t sReadSize = 256 * 1024;

struct Job {
  const PkgRecord *record;
  const PkgFile *file;
  PkgAuditFinding result;
  uint64_t hashed = 0;
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0)
      close(fd);
  }
};

void check(const char *root, Job &job, unsigned char *buf) {
  PkgAuditFinding &r = job.result;
  char path[kPlatformPathSize];
  if (!__wrap_platformPathJoin(path, sizeof path, root, job.file->path.c_str())) {
    r.state = PkgAuditTooLong;
    return;
  }
  // Non-blocking, so a FIFO left in a file's place is reported rather than
  // waited on; plain files read the same either way.
  FdCloser f{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    struct stat st;
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
      r.state = PkgAuditMissing;
    else if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
      r.state = PkgAuditFolder;
    else
      r.state = PkgAuditUnreadable, r.error = errno;
    return;
  }
  struct stat st;
  if (fstat(f.fd, &st) != 0) {
    r.state = PkgAuditUnreadable, r.error = errno;
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    r.state = PkgAuditFolder;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    r.state = PkgAuditNotPlain;
    return;
  }
  // A size that differs settles it without reading a byte.
  if (static_cast<uint64_t>(st.st_size) != job.file->size) {
    r.state = PkgAuditSize;
    r.diskSize = static_cast<uint64_t>(st.st_size);
    return;
  }
  posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  SecSha256 ctx;
  secSha256Init(&ctx);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(f.fd, buf, sReadSize);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      r.state = PkgAuditUnreadable, r.error = errno;
      return;
    }
    if (n == 0)
      break;
    secSha256Update(&ctx, buf, static_cast<int32_t>(n));
    total += static_cast<uint64_t>(n);
  }
  uint8_t digest[kPkgDigestSize];
  secSha256Final(&ctx, digest);
  job.hashed = total;
  if (total != job.file->size) {
    // It changed while it was read.
    r.state = PkgAuditSize;
    r.diskSize = total;
  } else if (std::memcmp(digest, job.file->sha256, kPkgDigestSize) != 0) {
    r.state = PkgAuditChanged;
  }
}

struct CheckTask : PlatformTask {
  const char *root;
  Job *job;
  PlatformBuffers *buffers; // one for each task running at a time
  CheckTask(const char *r, Job *j, PlatformBuffers *b) : root(r), job(j), buffers(b) {}
  void run() override {
    PlatformBuffers::Buffer buf = buffers->get(sReadSize);
    check(root, *job, buf.data.get());
    buffers->give(std::move(buf));
  }
};

std::string plural(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An absolute path with "." and ".." worked out and no doubled separators.
std::string lexical(const std::string &abs) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos)
      j = abs.size();
    std::string part = abs.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string &p : parts)
    out += "/" + p;
  return out.empty() ? "/" : out;
}

// The absolute form with links resolved as far as the path exists; the rest,
// which does not exist (yet), is kept as written.
std::string resolved(const std::string &abs) {
  std::string head = abs, tail;
  while (!head.empty()) {
    if (char *real = realpath(head.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      if (out == "/" && !tail.empty())
        out.clear();
      return out + tail;
    }
    size_t slash = head.rfind('/');
    if (slash == std::string::npos || slash == 0)
      break;
    tail = head.substr(slash) + tail;
    head.resize(slash);
  }
  return abs;
}

// True if no ".." of the relative path climbs above its start.
bool staysInside(const std::string &rel) {
  int depth = 0;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos)
      j = rel.size();
    std::string part = rel.substr(i, j - i);
    if (part == "..") {
      if (--depth < 0)
        return false;
    } else if (!part.empty() && part != ".") {
      depth++;
    }
    i = j + 1;
  }
  return true;
}

std::string absoluteOf(const char *path) {
  char out[kPlatformPathSize];
  if (path[0] == '/')
    return path;
  if (!platformPathAbsolute(path[0] ? path : ".", out, sizeof out))
    return "";
  return out;
}

std::string withSlashes(const char *path) {
  std::string s = path;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

} // namespace

void pkgAuditRun(const char *root, const std::vector<const PkgRecord *> &records, int workers,
                 PkgAuditReport *report) {
  *report = PkgAuditReport{};
  report->packages = records.size();
  std::vector<Job> jobs;
  for (const PkgRecord *r : records)
    for (const PkgFile &f : r->manifest.files)
      jobs.push_back(Job{r, &f, PkgAuditFinding{r, &f}});
  report->files = jobs.size();

  // The largest files go first, so no worker is left with a big one at the
  // end while the others stand idle.
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); i++)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs[a].file->size > jobs[b].file->size; });

  if (workers <= 0)
    workers = platformThreadCount();
  {
    PlatformBuffers buffers(SIZE_MAX);
    // No more threads than files; this one works too, while it waits.
    size_t threads = std::clamp<size_t>(jobs.size(), 1, static_cast<size_t>(workers));
    PlatformPool pool(static_cast<int>(threads) - 1, SIZE_MAX, SIZE_MAX);
    for (size_t i : order)
      pool.put(std::make_unique<CheckTask>(root, &jobs[i], &buffers));
    while (pool.take(true)) {
    }
  }

  for (Job &j : jobs) {
    report->bytes += j.hashed;
    if (j.result.state != PkgAuditOk)
      report->problems.push_back(j.result);
  }
}

std::string pkgAuditText(const PkgAuditFinding &f) {
  char shown[kPlatformPathSize];
  std::string head = std::string(f.record->manifest.id) + ": " +
                     pkgNameShown(f.file->path.c_str(), shown, sizeof shown);
  switch (f.state) {
  case PkgAuditMissing:
    return head + " is missing";
  case PkgAuditSize:
    return head + " has " + plural(f.diskSize, "byte", "bytes") + ", the record says " +
           std::to_string(f.file->size);
  case PkgAuditChanged:
    return head + " changed since it was installed (its SHA-256 differs from the record)";
  case PkgAuditFolder:
    return head + " is a folder, not a file";
  case PkgAuditNotPlain:
    return head + " is not a plain file";
  case PkgAuditUnreadable:
    return head + " cannot be read (" + std::strerror(f.error) + ")";
  case PkgAuditTooLong:
    return head + " has a path too long for the tree";
  default:
    return head + " is as installed";
  }
}

bool pkgOwnerPath(const char *root, const char *path, std::string *rel, char *err, size_t errSize) {
  std::string p = withSlashes(path);
  const char *rest = nullptr;
  std::string relative;
  if (platformPathIsAbsolute(p.c_str())) {
    std::string rootText = absoluteOf(withSlashes(root).c_str());
    if (p[0] == '/' && !rootText.empty()) {
      // Links are resolved where both exist, so /link/to/tree/X is inside the
      // tree it leads to; where that fails the plain text still counts.
      std::string realRoot = resolved(lexical(rootText));
      std::string realPath = resolved(lexical(p));
      rest = platformPathIsUnder(realPath.c_str(), realRoot.c_str());
      if (rest != nullptr) {
        relative = rest;
      } else {
        std::string plainRoot = lexical(rootText), plainPath = lexical(p);
        rest = platformPathIsUnder(plainPath.c_str(), plainRoot.c_str());
        if (rest != nullptr)
          relative = rest;
      }
    }
    if (rest == nullptr)
      return fail(err, errSize, "It is not inside %s.", root[0] ? root : "the current folder");
  } else {
    // Relative to the root: worked out as if the root were "/", so ".."
    // cannot climb out of it.
    if (!staysInside(p))
      return fail(err, errSize, "It is not inside %s.", root[0] ? root : "the current folder");
    relative = lexical("/" + p).substr(1);
  }
  relative = lexical("/" + relative).substr(1);
  if (relative.empty())
    return fail(err, errSize, "It is the tree itself, not a file in it.");
  *rel = relative;
  return true;
}

std::vector<PkgOwner> pkgOwners(PkgRecordSet *set, const char *rel) {
  std::vector<PkgOwner> owners;
  for (const PkgDbListing &l : pkgDbOwners(set, rel))
    owners.push_back(PkgOwner{l.record, l.file});
  return owners;
}
