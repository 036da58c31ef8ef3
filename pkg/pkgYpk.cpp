// Package jobs: build, check and sign packages step by step, read a
// package's manifest and signature, and find the key that signed it.
#include "pkgYpk.h"

#include "pkgEntries.h"
#include "pkgSentence.h"
#include "pkgZip.h"
#include "platformOwn.h"
#include "security.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char sManifestName[] = "PACKAGE.INI";
constexpr char sSignatureName[] = "PACKAGE.SIG";
constexpr size_t sMessageSize = kPkgMessageSize;
constexpr size_t sNameSize = 260;
constexpr size_t sChunk = 4096;
constexpr uint64_t sFileMax = 4294967295u;

enum class Kind { Build, Check, Sign };

} // namespace

struct PkgYpkJob {
  Kind kind = Kind::Build;
  PkgManifest manifest{};
  std::vector<PkgYpkSource> sources;
  PkgSecret secret{};
  char *manifestText = nullptr;
  int manifestLength = 0;
  char *sigText = nullptr;
  int sigLength = 0;
  std::string packagePath; // build: the requested output; sign: the package re-signed
  std::string outPath;     // the archive being written, a scratch file beside packagePath
  std::string outReal;     // build: resolved path of an output that existed at the start
  std::string scratchPath; // a scratch file of this job, removed unless the job finishes
  FILE *file = nullptr;    // build: the file being hashed; check and sign: the package
  PkgZipWriter *writer = nullptr;
  PkgZipReader *reader = nullptr;
  SecSha256 sha{};
  uint64_t total = 0;       // build: bytes of every hashed file
  uint64_t added = 0;       // build: manifest bytes of the files already added
  uint64_t currentSize = 0; // build: bytes hashed of the current file
  uint64_t packageSize = 0; // check and sign: size of the package file
  size_t position = 0;      // build: the current source
  int state = PKG_YPK_HASH;
  bool signing = false;
  bool inEntry = false; // an entry's data is being worked on
  bool tracked = false; // sign: the entry is copied
  char current[sNameSize] = {};
  char message[sMessageSize] = {};
  uint8_t buffer[sChunk];
  PkgEntries *entries = nullptr; // check: the package's files proven against the manifest
};

namespace {

using pkgsentence::fail;

// "Cannot read PATH: REASON." with the host's reason when it gave one.
bool failRead(char *err, size_t errSize, const char *path) {
  int why = errno;
  if (why == 0)
    return fail(err, errSize, "Cannot read %s.", path);
  return fail(err, errSize, "Cannot read %s: %s.", path, std::strerror(why));
}

// Fails the job: state 8 with the sentence; the step result.
PkgStep failJob(PkgYpkJob *job, const char *format, ...) __attribute__((format(printf, 2, 3)));
PkgStep failJob(PkgYpkJob *job, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(job->message, sizeof job->message, format, args);
  va_end(args);
  job->state = PKG_YPK_FAIL;
  return PkgStepFailed;
}

// A name taken from a package, safe to print.
struct Shown {
  char text[sNameSize];
  explicit Shown(const char *name) { pkgNameShown(name, text, sizeof text); }
};

void setCurrent(PkgYpkJob *job, const char *name) {
  pkgNameShown(name, job->current, sizeof job->current);
}

bool isName(const char *name, const char *wanted) {
  return strcasecmp(name, wanted) == 0;
}

bool byName(const PkgYpkSource &a, const PkgYpkSource &b) {
  return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
}

uint64_t fileSize(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Opens a package for reading, refusing anything but a plain file before a
// read can block: a FIFO under a package's name would otherwise hang the
// command for ever. Null with the sentence in err.
FILE *openPackage(const char *path, char *err, size_t errSize) {
  errno = 0;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failRead(err, errSize, path);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int why = errno;
    bool folder = why == 0 && S_ISDIR(st.st_mode);
    close(fd);
    if (why != 0 || folder) {
      errno = folder ? EISDIR : why;
      failRead(err, errSize, path);
    } else {
      fail(err, errSize, "Cannot read %s (it is not a plain file).", path);
    }
    return nullptr;
  }
  FILE *f = nullptr;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      (f = fdopen(fd, "rb")) == nullptr) {
    int why = errno;
    close(fd);
    errno = why;
    failRead(err, errSize, path);
  }
  return f;
}

struct ReaderCloser {
  void operator()(PkgZipReader *reader) const { pkgZipClose(reader); }
};

// An open package with a reader on it; the reader goes before its file.
struct Opened {
  UniqueFile file;
  std::unique_ptr<PkgZipReader, ReaderCloser> reader;
  bool open(const char *path, char *err, size_t errSize) {
    file.reset(openPackage(path, err, errSize));
    if (file == nullptr)
      return false;
    reader.reset(pkgZipOpen(pkgZipFileRead, file.get()));
    if (reader == nullptr)
      return fail(err, errSize, "There is not enough memory.");
    return true;
  }
};

// Collects an entry's bytes into a buffer of a known capacity.
struct Collect {
  char *data;
  size_t capacity;
  size_t used;
};

bool collect(void *context, const void *bytes, size_t count) {
  auto *c = static_cast<Collect *>(context);
  if (count > c->capacity - c->used)
    return false;
  std::memcpy(c->data + c->used, bytes, count);
  c->used += count;
  return true;
}

// Reads the current entry whole (it has size bytes) into a new buffer with a
// NUL after the bytes; null when the reader fails.
char *readWhole(PkgZipReader *reader, uint32_t size) {
  char *data = static_cast<char *>(std::malloc(size + 1u));
  if (data == nullptr)
    return nullptr;
  Collect c{data, size, 0};
  PkgZipResult rc;
  while ((rc = pkgZipData(reader, collect, &c, 32768)) == PkgZipResult::More) {
  }
  if (rc != PkgZipResult::Done || c.used != size) {
    std::free(data);
    return nullptr;
  }
  data[size] = '\0';
  return data;
}

PkgYpkJob *newJob(Kind kind) {
  PkgYpkJob *job = new (std::nothrow) PkgYpkJob;
  if (job != nullptr)
    job->kind = kind;
  return job;
}

// The path named in messages about the archive being written: the requested
// output for a build, the scratch copy for a signing.
const char *writtenName(const PkgYpkJob *job) {
  return job->kind == Kind::Build ? job->packagePath.c_str() : job->outPath.c_str();
}

// Signs the manifest text (when the job signs), creates the archive at the
// job's scratch path and begins PACKAGE.INI; state 2 follows. False with the
// job failed.
bool beginArchive(PkgYpkJob *job) {
  if (job->signing) {
    PkgSig sig;
    pkgSign(&job->secret, job->manifestText, job->manifestLength, &sig);
    job->sigText = pkgSigFormat(&sig, &job->sigLength);
    if (job->sigText == nullptr) {
      failJob(job, "There is not enough memory.");
      return false;
    }
  }
  job->writer = pkgZipCreate(job->outPath.c_str());
  if (job->writer == nullptr) {
    failJob(job, "Cannot create %s.", writtenName(job));
    return false;
  }
  // Packages are built once and shipped on floppies: text is worth the time.
  pkgZipTextHarder(job->writer, true);
  if (!pkgZipBeginMem(job->writer, sManifestName, job->manifestText,
                      static_cast<size_t>(job->manifestLength), std::time(nullptr))) {
    failJob(job, "Cannot write %s.", writtenName(job));
    return false;
  }
  if (job->kind == Kind::Build) {
    // The files are deflated ahead on the writer's threads, in the order
    // they will be added.
    std::vector<std::string> paths;
    paths.reserve(job->sources.size());
    for (const PkgYpkSource &src : job->sources)
      paths.push_back(src.path);
    pkgZipPlan(job->writer, paths);
  }
  setCurrent(job, sManifestName);
  job->state = PKG_YPK_HEADER;
  return true;
}

// ---- Build -----------------------------------------------------------------

PkgStep stepHash(PkgYpkJob *job, int budget) {
  if (job->file == nullptr) {
    while (job->position < job->sources.size()) {
      const PkgYpkSource &src = job->sources[job->position];
      if (job->outReal.empty() || !isName(platformPathBaseName(src.path.c_str()),
                                          platformPathBaseName(job->packagePath.c_str())))
        break;
      char real[kPlatformPathSize];
      if (!platformTruePath(src.path.c_str(), real, sizeof real) || job->outReal != real)
        break;
      // The old package in the folder being packed is not packed into the new one.
      job->sources.erase(job->sources.begin() + static_cast<long>(job->position));
    }
    if (job->position == job->sources.size()) {
      job->position = 0;
      job->state = PKG_YPK_PREPARE;
      return PkgStepMore;
    }
    const PkgYpkSource &src = job->sources[job->position];
    setCurrent(job, src.name.c_str());
    job->file = std::fopen(src.path.c_str(), "rb");
    if (job->file == nullptr)
      return failJob(job, "Cannot read %s: %s.", src.path.c_str(), std::strerror(errno));
    // A file that cannot fit even as the archive's first entry is refused
    // before gigabytes are hashed for nothing.
    struct stat st;
    if (fstat(fileno(job->file), &st) == 0 &&
        !pkgZipHasRoom(nullptr, src.name.c_str(), static_cast<uint64_t>(st.st_size)))
      return failJob(job, "%s is too big for a package.", src.path.c_str());
    secSha256Init(&job->sha);
    job->currentSize = 0;
  }
  const PkgYpkSource &src = job->sources[job->position];
  long done = 0;
  do {
    size_t got = std::fread(job->buffer, 1, sizeof job->buffer, job->file);
    if (got > 0) {
      if (job->currentSize + got > sFileMax)
        return failJob(job, "%s is too big for a package.", src.path.c_str());
      secSha256Update(&job->sha, job->buffer, static_cast<int32_t>(got));
      job->currentSize += got;
      done += static_cast<long>(got);
    }
    if (got < sizeof job->buffer) {
      bool bad = std::ferror(job->file) != 0;
      int why = errno;
      std::fclose(job->file);
      job->file = nullptr;
      if (bad)
        return failJob(job, "Cannot read %s: %s.", src.path.c_str(), std::strerror(why));
      uint8_t digest[kPkgDigestSize];
      secSha256Final(&job->sha, digest);
      if (!pkgManifestAddFile(&job->manifest, src.name.c_str(),
                              static_cast<uint32_t>(job->currentSize), digest))
        return failJob(job, "There is not enough memory.");
      job->total += job->currentSize;
      job->position++;
      return PkgStepMore;
    }
  } while (done < budget);
  return PkgStepMore;
}

PkgStep stepPrepare(PkgYpkJob *job) {
  if (!pkgManifestCheck(&job->manifest, job->message, sizeof job->message)) {
    job->state = PKG_YPK_FAIL;
    return PkgStepFailed;
  }
  job->manifestText = pkgManifestFormat(&job->manifest, &job->manifestLength);
  if (job->manifestText == nullptr)
    return failJob(job, "There is not enough memory.");
  // The archive grows beside the output and replaces it only when complete,
  // so a failed or cancelled build leaves an older package as it was. An
  // output that could not be replaced (a folder, a read-only file) is refused
  // now, as creating it would have been, not after the whole archive.
  char scratch[kPlatformPathSize];
  if (!platformCanReplaceFile(job->packagePath.c_str()) ||
      !platformScratchFile(scratch, sizeof scratch, job->packagePath.c_str(), ".$"))
    return failJob(job, "Cannot create %s.", job->packagePath.c_str());
  job->scratchPath = scratch;
  job->outPath = scratch;
  if (!beginArchive(job))
    return PkgStepFailed;
  return PkgStepMore;
}

// A file that could not be added: a full disk or a write error is the
// package's fault and names it; a read error names the file read.
PkgStep failAdd(PkgYpkJob *job, const char *source) {
  int why = errno;
  if (why == ENOSPC || why == EDQUOT || why == EFBIG || why == EIO || why == EROFS)
    return failJob(job, "Cannot write %s: %s.", job->packagePath.c_str(), std::strerror(why));
  if (why != 0)
    return failJob(job, "Cannot read %s: %s.", source, std::strerror(why));
  return failJob(job, "Cannot add %s to %s.", source, job->packagePath.c_str());
}

PkgStep stepAdd(PkgYpkJob *job, int budget) {
  if (!job->inEntry) {
    if (job->position == job->sources.size()) {
      job->state = PKG_YPK_FINISH;
      return PkgStepMore;
    }
    const PkgYpkSource &src = job->sources[job->position];
    setCurrent(job, src.name.c_str());
    errno = 0;
    if (!pkgZipBeginFile(job->writer, src.name.c_str(), src.path.c_str())) {
      // Hashed whole, so below 4 GiB; with the entries before it the
      // archive would pass 4 GiB.
      if (!pkgZipHasRoom(job->writer, src.name.c_str(), job->manifest.files[job->position].size))
        return failJob(job, "%s is too big for a package.", src.path.c_str());
      return failAdd(job, src.path.c_str());
    }
    job->inEntry = true;
  }
  const PkgYpkSource &src = job->sources[job->position];
  errno = 0;
  PkgZipResult rc = pkgZipStep(job->writer, budget);
  if (rc == PkgZipResult::Failed)
    return failAdd(job, src.path.c_str());
  if (rc == PkgZipResult::Done) {
    job->added += job->manifest.files[job->position].size;
    job->position++;
    job->inEntry = false;
  }
  return PkgStepMore;
}

// ---- Writing both kinds of archive ----------------------------------------

PkgStep stepHeader(PkgYpkJob *job, int budget) {
  PkgZipResult rc = pkgZipStep(job->writer, budget);
  if (rc == PkgZipResult::Failed)
    return failJob(job, "Cannot write %s.", writtenName(job));
  if (rc == PkgZipResult::More)
    return PkgStepMore;
  if (job->signing) {
    setCurrent(job, sSignatureName);
    if (!pkgZipAddMem(job->writer, sSignatureName, job->sigText,
                      static_cast<size_t>(job->sigLength), std::time(nullptr)))
      return failJob(job, "Cannot write %s.", writtenName(job));
  }
  job->position = 0;
  job->inEntry = false;
  job->state = job->kind == Kind::Sign ? PKG_YPK_COPY : PKG_YPK_ADD;
  return PkgStepMore;
}

void closePackage(PkgYpkJob *job) {
  pkgZipClose(job->reader);
  job->reader = nullptr;
  if (job->file != nullptr)
    std::fclose(job->file);
  job->file = nullptr;
}

PkgStep stepFinish(PkgYpkJob *job) {
  PkgZipWriter *writer = job->writer;
  job->writer = nullptr;
  std::string scratch = job->scratchPath;
  job->scratchPath.clear(); // from here on it is either removed, in place, or named
  if (!pkgZipFinish(writer))
    return failJob(job, "Cannot write %s.", writtenName(job));
  // The new archive takes the permissions of the file it replaces, and its
  // bytes are on the disk before the rename publishes it: a power loss must
  // not leave the package's name on an empty file in place of the old one.
  struct stat st;
  bool kept = stat(job->packagePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
              chmod(scratch.c_str(), st.st_mode & 07777) == 0;
  if (!kept || !platformSyncFile(scratch.c_str())) {
    std::remove(scratch.c_str());
    return failJob(job, "Cannot write %s.", writtenName(job));
  }
  if (job->kind == Kind::Build) {
    if (!platformReplaceFile(scratch.c_str(), job->packagePath.c_str()))
      return failJob(job, "Cannot write %s.", job->packagePath.c_str());
  } else {
    closePackage(job);
    // One rename puts the signed copy over the package, so there is never a
    // moment without a package under its name; when the package cannot be
    // replaced the signed copy stays under its scratch name.
    if (!platformCanReplaceFile(job->packagePath.c_str()) ||
        platformRename(scratch.c_str(), job->packagePath.c_str()) != 0)
      return failJob(job, "Cannot replace %s (the signed copy is %s).", job->packagePath.c_str(),
                     scratch.c_str());
  }
  job->state = PKG_YPK_COMPLETE;
  return PkgStepDone;
}

// ---- Sign --------------------------------------------------------------------

PkgStep stepCopy(PkgYpkJob *job, int budget) {
  if (!job->inEntry) {
    PkgZipEntry entry;
    PkgZipResult rc = pkgZipNext(job->reader, &entry);
    if (rc == PkgZipResult::End) {
      job->state = PKG_YPK_FINISH;
      return PkgStepMore;
    }
    if (rc != PkgZipResult::Entry)
      return failJob(job, "%s cannot be rewritten: %s", job->packagePath.c_str(),
                     pkgZipProblemText(job->reader));
    setCurrent(job, entry.name);
    if (entry.folder)
      return PkgStepMore;
    job->tracked = !isName(entry.name, sManifestName) && !isName(entry.name, sSignatureName);
    // A size the manifest does not list is refused before any of the entry
    // is read: a header may claim up to 4 GiB of data.
    const PkgFile *listed =
        job->tracked ? pkgManifestFindFile(&job->manifest, entry.name) : nullptr;
    if (listed != nullptr && listed->size != entry.size)
      return failJob(job,
                     "%s cannot be rewritten: %s is not the file the manifest lists (it was "
                     "changed or damaged).",
                     job->packagePath.c_str(), job->current);
    if (job->tracked && !pkgZipBeginCopy(job->writer, &entry))
      return failJob(job, "Cannot write %s.", job->outPath.c_str());
    job->inEntry = true;
  }
  PkgZipResult rc = job->tracked
                        ? pkgZipDataPacked(job->reader, pkgZipCopyWrite, job->writer, budget)
                        : pkgZipData(job->reader, nullptr, nullptr, budget);
  if (rc == PkgZipResult::Failed) {
    if (pkgZipProblem(job->reader) == PKG_ZIP_PROBLEM_KEEP)
      return failJob(job, "Cannot write %s.", job->outPath.c_str());
    return failJob(job, "%s cannot be rewritten: %s: %s", job->packagePath.c_str(), job->current,
                   pkgZipProblemText(job->reader));
  }
  if (rc == PkgZipResult::Done)
    job->inEntry = false;
  return PkgStepMore;
}

// ---- Check -------------------------------------------------------------------

PkgStep stepCheck(PkgYpkJob *job, int budget) {
  PkgStep rc = pkgEntriesStep(job->entries, budget);
  if (rc == PkgStepMore)
    return PkgStepMore;
  if (rc == PkgStepDone) {
    job->state = PKG_YPK_COMPLETE;
    return PkgStepDone;
  }
  const char *path = job->packagePath.c_str();
  if (pkgEntriesFault(job->entries) == PkgEntriesFault::Preamble)
    return failJob(job, "%s: %s: %s", path, pkgEntriesCurrent(job->entries),
                   pkgEntriesText(job->entries));
  return failJob(job, "%s: %s", path, pkgEntriesText(job->entries));
}

// Runs a job to its end with the largest budget; the message goes to err on
// failure. The job is freed.
bool runJob(PkgYpkJob *job, char *err, size_t errSize) {
  PkgStep rc;
  while ((rc = pkgYpkJobStep(job, INT_MAX)) == PkgStepMore) {
  }
  bool ok = rc == PkgStepDone;
  if (!ok)
    fail(err, errSize, "%s", job->message);
  pkgYpkJobFree(job);
  return ok;
}

// Turns a job that failed while starting into the start's null result.
PkgYpkJob *startFailed(PkgYpkJob *job, char *err, size_t errSize) {
  fail(err, errSize, "%s", job->message);
  pkgYpkJobFree(job);
  return nullptr;
}

// ---- Folder listing -------------------------------------------------------------

struct Walk {
  const char *folder;
  const char *prefix;
  std::vector<PkgYpkSource> *list;
};

bool walk(const Walk &w, const std::string &rel) {
  char dirPath[kPlatformPathSize];
  if (!__wrap_platformPathJoin(dirPath, sizeof dirPath, w.folder, rel.c_str()))
    return false;
  DIR *dir = opendir(dirPath);
  if (dir == nullptr)
    return false;
  bool ok = true;
  while (ok) {
    errno = 0;
    struct dirent *de = readdir(dir);
    if (de == nullptr) {
      ok = errno == 0;
      break;
    }
    const char *entry = de->d_name;
    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0)
      continue;
    if (rel.empty() && (isName(entry, sManifestName) || isName(entry, sSignatureName)))
      continue;
    std::string relName = rel.empty() ? std::string(entry) : rel + "/" + entry;
    std::string name = (w.prefix == nullptr || w.prefix[0] == '\0')
                           ? relName
                           : std::string(w.prefix) + "/" + relName;
    if (relName.size() >= sNameSize || name.size() >= sNameSize) {
      ok = false;
      break;
    }
    char path[kPlatformPathSize];
    struct stat st;
    if (!__wrap_platformPathJoin(path, sizeof path, w.folder, relName.c_str()) ||
        stat(path, &st) != 0) {
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode))
      ok = walk(w, relName);
    else
      w.list->push_back(PkgYpkSource{name, path});
  }
  closedir(dir);
  return ok;
}

} // namespace

// ---- Jobs ----------------------------------------------------------------------

PkgYpkJob *pkgYpkBuildStart(const PkgManifest *tmpl, const PkgYpkSource *sources, int count,
                            const char *outPath, const PkgSecret *secret, char *err,
                            size_t errSize) {
  PkgYpkJob *job = newJob(Kind::Build);
  if (job == nullptr) {
    fail(err, errSize, "There is not enough memory.");
    return nullptr;
  }
  PkgManifest &m = job->manifest;
  pkgManifestInit(&m);
  std::memcpy(m.id, tmpl->id, sizeof m.id);
  std::memcpy(m.name, tmpl->name, sizeof m.name);
  std::memcpy(m.version, tmpl->version, sizeof m.version);
  m.kind = tmpl->kind;
  std::memcpy(m.summary, tmpl->summary, sizeof m.summary);
  std::memcpy(m.publisher, tmpl->publisher, sizeof m.publisher);
  std::memcpy(m.author, tmpl->author, sizeof m.author);
  std::memcpy(m.licence, tmpl->licence, sizeof m.licence);
  std::memcpy(m.homepage, tmpl->homepage, sizeof m.homepage);
  std::memcpy(m.yoz, tmpl->yoz, sizeof m.yoz);
  m.abi = tmpl->abi;
  m.format = 1;
  if (pkgKindIsCode(m.kind) && m.abi <= 0)
    m.abi = pkgAbiVersion;
  m.depends = tmpl->depends;

  job->packagePath = outPath;
  struct stat st;
  char real[kPlatformPathSize];
  if (stat(outPath, &st) == 0 && platformTruePath(outPath, real, sizeof real))
    job->outReal = real;
  if (secret != nullptr) {
    job->secret = *secret;
    job->signing = true;
  }
  if (count > 0)
    job->sources.assign(sources, sources + count);
  std::stable_sort(job->sources.begin(), job->sources.end(), byName);
  job->state = PKG_YPK_HASH;
  return job;
}

PkgYpkJob *pkgYpkCheckStart(const char *path, const PkgManifest *manifest, char *err,
                            size_t errSize) {
  PkgYpkJob *job = newJob(Kind::Check);
  if (job == nullptr || !pkgManifestCopy(&job->manifest, manifest)) {
    pkgYpkJobFree(job);
    fail(err, errSize, "There is not enough memory.");
    return nullptr;
  }
  job->packagePath = path;
  job->packageSize = fileSize(path);
  job->file = openPackage(path, job->message, sizeof job->message);
  if (job->file == nullptr) {
    job->state = PKG_YPK_FAIL;
    return startFailed(job, err, errSize);
  }
  job->entries = pkgEntriesOpen(job->file, &job->manifest, nullptr, nullptr);
  if (job->entries == nullptr) {
    failJob(job, "There is not enough memory.");
    return startFailed(job, err, errSize);
  }
  job->state = PKG_YPK_CHECK;
  return job;
}

PkgYpkJob *pkgYpkSignStart(const char *path, const PkgSecret *secret, char *err, size_t errSize) {
  PkgYpkInfo info;
  if (!pkgYpkReadInfo(path, &info, err, errSize))
    return nullptr;
  PkgYpkJob *job = newJob(Kind::Sign);
  if (job == nullptr) {
    pkgYpkInfoFree(&info);
    fail(err, errSize, "There is not enough memory.");
    return nullptr;
  }
  // Signing never reformats the manifest: the new signature covers the very
  // bytes the package already carries.
  job->manifestText = info.text;
  job->manifestLength = static_cast<int>(info.length);
  info.text = nullptr;
  job->manifest = std::move(info.manifest);
  info.manifest = PkgManifest{};
  pkgManifestInit(&info.manifest);
  pkgYpkInfoFree(&info);
  job->secret = *secret;
  job->signing = true;
  job->packagePath = path;
  job->packageSize = fileSize(path);
  job->file = openPackage(path, job->message, sizeof job->message);
  if (job->file == nullptr) {
    job->state = PKG_YPK_FAIL;
    return startFailed(job, err, errSize);
  }
  job->reader = pkgZipOpen(pkgZipFileRead, job->file);
  if (job->reader == nullptr) {
    failJob(job, "There is not enough memory.");
    return startFailed(job, err, errSize);
  }
  char scratch[kPlatformPathSize];
  if (!platformPathSibling(scratch, sizeof scratch, path, ".$PK")) {
    failJob(job, "The path of %s is too long.", path);
    return startFailed(job, err, errSize);
  }
  // A fresh name, so that no file already beside the package is overwritten.
  if (!platformScratchFile(scratch, sizeof scratch, path, ".$PK")) {
    failJob(job, "Cannot create %s.", scratch);
    return startFailed(job, err, errSize);
  }
  job->outPath = scratch;
  job->scratchPath = scratch;
  if (!beginArchive(job))
    return startFailed(job, err, errSize);
  return job;
}

PkgStep pkgYpkJobStep(PkgYpkJob *job, int budget) {
  if (job == nullptr)
    return PkgStepFailed;
  if (budget < 1)
    budget = 1;
  switch (job->state) {
  case PKG_YPK_HASH:
    return stepHash(job, budget);
  case PKG_YPK_PREPARE:
    return stepPrepare(job);
  case PKG_YPK_HEADER:
    return stepHeader(job, budget);
  case PKG_YPK_ADD:
    return stepAdd(job, budget);
  case PKG_YPK_COPY:
    return stepCopy(job, budget);
  case PKG_YPK_CHECK:
    return stepCheck(job, budget);
  case PKG_YPK_FINISH:
    return stepFinish(job);
  case PKG_YPK_COMPLETE:
    return PkgStepDone;
  default:
    return PkgStepFailed;
  }
}

int pkgYpkJobPercent(const PkgYpkJob *job) {
  if (job == nullptr)
    return 0;
  if (job->state == PKG_YPK_COMPLETE)
    return 100;
  if (job->kind != Kind::Build) {
    if (job->packageSize == 0 || (job->reader == nullptr && job->entries == nullptr))
      return 0;
    uint64_t at =
        job->entries != nullptr ? pkgEntriesOffset(job->entries) : pkgZipOffset(job->reader);
    return static_cast<int>(std::min<uint64_t>(at * 100 / job->packageSize, 100));
  }
  if (job->state == PKG_YPK_HASH) {
    if (job->sources.empty())
      return 0;
    return static_cast<int>(job->position * 10 / job->sources.size());
  }
  if (job->total == 0)
    return 10;
  uint64_t done = job->added;
  if (job->state == PKG_YPK_ADD && job->writer != nullptr)
    done += pkgZipAdded(job->writer);
  return static_cast<int>(10 + std::min<uint64_t>(done * 90 / job->total, 90));
}

const char *pkgYpkJobCurrent(const PkgYpkJob *job) {
  if (job == nullptr)
    return "";
  return job->entries != nullptr ? pkgEntriesCurrent(job->entries) : job->current;
}

const char *pkgYpkJobMessage(const PkgYpkJob *job) {
  return job == nullptr ? "" : job->message;
}

int pkgYpkJobState(const PkgYpkJob *job) {
  return job == nullptr ? PKG_YPK_FAIL : job->state;
}

void pkgYpkJobFree(PkgYpkJob *job) {
  if (job == nullptr)
    return;
  pkgZipAbort(job->writer);
  if (!job->scratchPath.empty())
    std::remove(job->scratchPath.c_str());
  pkgEntriesFree(job->entries);
  pkgZipClose(job->reader);
  if (job->file != nullptr)
    std::fclose(job->file);
  pkgSecretWipe(&job->secret);
  secSecureZero(&job->sha, sizeof job->sha);
  std::free(job->manifestText);
  std::free(job->sigText);
  pkgManifestFree(&job->manifest);
  delete job;
}

// ---- Blocking operations ---------------------------------------------------------

bool pkgYpkFolderFiles(const char *folder, const char *prefix, std::vector<PkgYpkSource> *list) {
  Walk w{folder, prefix, list};
  bool ok = walk(w, "");
  std::stable_sort(list->begin(), list->end(), byName);
  return ok;
}

void pkgYpkFilesFree(std::vector<PkgYpkSource> *list) {
  if (list != nullptr) {
    list->clear();
    list->shrink_to_fit();
  }
}

bool pkgYpkBuildFiles(const PkgManifest *tmpl, const PkgYpkSource *sources, int count,
                      const char *outPath, const PkgSecret *secret, char *err, size_t errSize) {
  PkgYpkJob *job = pkgYpkBuildStart(tmpl, sources, count, outPath, secret, err, errSize);
  return job != nullptr && runJob(job, err, errSize);
}

bool pkgYpkBuild(const PkgManifest *tmpl, const char *folder, const char *outPath,
                 const PkgSecret *secret, char *err, size_t errSize) {
  std::vector<PkgYpkSource> list;
  if (!pkgYpkFolderFiles(folder, "", &list))
    return fail(err, errSize, "Cannot read the folder %s.", folder);
  bool ok = pkgYpkBuildFiles(tmpl, list.data(), static_cast<int>(list.size()), outPath, secret, err,
                             errSize);
  pkgYpkFilesFree(&list);
  return ok;
}

bool pkgYpkCheckFiles(const char *path, const PkgYpkInfo *info, char *err, size_t errSize) {
  PkgYpkJob *job = pkgYpkCheckStart(path, &info->manifest, err, errSize);
  return job != nullptr && runJob(job, err, errSize);
}

bool pkgYpkSign(const char *path, const PkgSecret *secret, bool beside, char *err, size_t errSize) {
  if (!beside) {
    PkgYpkJob *job = pkgYpkSignStart(path, secret, err, errSize);
    return job != nullptr && runJob(job, err, errSize);
  }
  PkgYpkInfo info;
  if (!pkgYpkReadInfo(path, &info, err, errSize))
    return false;
  PkgSig sig;
  pkgSign(secret, info.text, static_cast<int32_t>(info.length), &sig);
  pkgYpkInfoFree(&info);
  int length = 0;
  char *text = pkgSigFormat(&sig, &length);
  if (text == nullptr)
    return fail(err, errSize, "There is not enough memory.");
  char sigPath[kPlatformPathSize];
  bool ok = true;
  if (!platformPathSibling(sigPath, sizeof sigPath, path, ".SIG"))
    ok = fail(err, errSize, "The path of %s is too long.", path);
  else if (!platformWriteFile(sigPath, text, length))
    ok = fail(err, errSize, "Cannot write %s.", sigPath);
  std::free(text);
  return ok;
}

bool pkgYpkReadInfo(const char *path, PkgYpkInfo *info, char *err, size_t errSize) {
  info->manifest = PkgManifest{};
  pkgManifestInit(&info->manifest);
  info->text = nullptr;
  info->length = 0;
  info->isSigned = false;
  info->signature = PkgSig{};

  Opened pkg;
  if (!pkg.open(path, err, errSize))
    return false;
  PkgZipEntry entry;
  errno = 0;
  PkgZipResult rc = pkgZipNext(pkg.reader.get(), &entry);
  if (rc == PkgZipResult::Failed) {
    // A package in a form this reader does not take says so, rather than
    // being called something other than a package.
    int problem = pkgZipProblem(pkg.reader.get());
    if (problem == PKG_ZIP_PROBLEM_READ)
      return failRead(err, errSize, path);
    // Past its first signature the file was a ZIP archive: it is damaged or
    // of a form not read here rather than something other than a package.
    if (problem == PKG_ZIP_PROBLEM_FORM ||
        (problem != PKG_ZIP_PROBLEM_PLACE && pkgZipOffset(pkg.reader.get()) > 4))
      return fail(err, errSize, "The manifest of %s cannot be read: %s", path,
                  pkgZipProblemText(pkg.reader.get()));
  }
  if (rc != PkgZipResult::Entry || entry.folder || !isName(entry.name, sManifestName))
    return fail(err, errSize, "%s is not a YOZ package (it does not start with %s).", path,
                sManifestName);
  UniqueMalloc<char> text;
  if (entry.size <= PKG_YPK_MANIFEST_MAX)
    text.reset(readWhole(pkg.reader.get(), entry.size));
  if (text == nullptr)
    return fail(err, errSize, "The manifest of %s cannot be read: %s", path,
                pkgZipProblemText(pkg.reader.get()));
  uint32_t length = entry.size;
  PkgManifest manifest{}; // a value: its arrays go with it on a failure
  if (!pkgManifestParse(text.get(), static_cast<int>(length), &manifest, err, errSize) ||
      !pkgManifestCheck(&manifest, err, errSize))
    return false;
  bool isSigned = false;
  PkgSig sig{};
  if (pkgZipNext(pkg.reader.get(), &entry) == PkgZipResult::Entry && !entry.folder &&
      isName(entry.name, sSignatureName)) {
    UniqueMalloc<char> sigText(
        entry.size <= PKG_YPK_SIG_MAX ? readWhole(pkg.reader.get(), entry.size) : nullptr);
    if (sigText == nullptr)
      return fail(err, errSize, "The signature of %s cannot be read.", path);
    if (!pkgSigParse(sigText.get(), static_cast<int>(entry.size), &sig, err, errSize))
      return false;
    isSigned = true;
  }
  info->manifest = std::move(manifest);
  info->text = text.release();
  info->length = length;
  info->isSigned = isSigned;
  info->signature = sig;
  return true;
}

void pkgYpkInfoFree(PkgYpkInfo *info) {
  if (info == nullptr)
    return;
  pkgManifestFree(&info->manifest);
  std::free(info->text);
  info->text = nullptr;
  info->length = 0;
  info->isSigned = false;
}

const PkgKey *pkgYpkSigner(const PkgYpkInfo *info, const PkgSig *separate, const PkgKey *keys,
                           int count) {
  if (info == nullptr || info->text == nullptr || keys == nullptr)
    return nullptr;
  auto len = static_cast<int32_t>(info->length);
  for (int i = 0; i < count; i++) {
    const PkgKey &key = keys[i];
    if (info->isSigned && std::memcmp(info->signature.keyId, key.id, sizeof key.id) == 0 &&
        pkgSigCheck(&info->signature, &key, info->text, len))
      return &key;
    if (separate != nullptr && std::memcmp(separate->keyId, key.id, sizeof key.id) == 0 &&
        pkgSigCheck(separate, &key, info->text, len))
      return &key;
  }
  return nullptr;
}
