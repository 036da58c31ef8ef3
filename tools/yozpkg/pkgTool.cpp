// The yozpkg program frame: the rows of the setup-media commands, which it
// runs itself, joined to the package library's rows into the one command
// table that the usage text, each command's help, the reading of the command
// line and the shell completion come from.
#include "pkgTool.h"

#include "pkgBuild.h"
#include "pkgCli.h"
#include "pkgTypes.h"
#include "platformOwn.h"
#include "security.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t sErrSize = kPkgMediaMessageSize;

bool is(const char *a, const char *b) {
  return std::strcmp(a, b) == 0;
}

// Lines of a tier list, each ending at the first CR or LF; empty lines are
// skipped, nothing is trimmed.
bool readTierList(const char *path, PkgTierList *lines) {
  uint32_t length = 0;
  char *text = platformReadFile(path, &length);
  if (text == nullptr)
    return false;
  const char *p = text, *end = text + length;
  while (p < end) {
    const char *eol = p;
    while (eol < end && *eol != '\r' && *eol != '\n')
      eol++;
    if (eol > p)
      lines->emplace_back(p, eol);
    p = eol + 1;
  }
  std::free(text);
  return true;
}

// The parts split would write may each replace only a disk part, and none
// may be the archive itself. How many there are follows from the archive's
// size; when it cannot be told, the split itself says why it fails.
bool partsFit(const char *zipPath, const char *outDir, uint32_t disk1Room, uint32_t room) {
  constexpr uint32_t header = kPkgHeaderSize;
  struct stat st;
  if (stat(zipPath, &st) != 0 || disk1Room <= header || room <= header)
    return true;
  uint64_t size = static_cast<uint64_t>(st.st_size), first = disk1Room - header,
           other = room - header;
  uint64_t parts = size <= first ? 1 : 1 + (size - first + other - 1) / other;
  for (int disk = 1; disk <= static_cast<int>(std::min<uint64_t>(parts, kPkgMaxDisks)); disk++) {
    char name[16], path[kPlatformPathSize];
    if (pkgPartName(disk, name, sizeof name) && pkgLocalPath(outDir, name, path, sizeof path) &&
        !pkgCliOutputFits(path, PkgCliKind::Part, {zipPath}))
      return false;
  }
  return true;
}

bool hasSetupHeader(const char *path) {
  // Opening a FIFO would wait for a writer; anything but a plain file is left
  // to the package reader, which refuses it.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  UniqueFile f(std::fopen(path, "rb"));
  if (f == nullptr)
    return false;
  PkgHeader h;
  uint64_t offset = 0;
  return pkgHeaderRead(f.get(), &h, &offset);
}

struct CopyContext {
  const char *folder;
  const char *yozDir;
  int count;
};

bool copyOne(const char *path, const char *, void *context) {
  auto *c = static_cast<CopyContext *>(context);
  const char *rel = platformPathIsUnder(path, c->folder);
  if (rel == nullptr)
    rel = path;
  while (platformPathIsSep(*rel))
    rel++;
  char target[kPlatformPathSize], targetDir[kPlatformPathSize];
  // A relative path that reads as absolute (a host folder named like a DOS
  // drive) would leave YOZDIR; it is refused like any other failed copy.
  bool ok = !platformPathIsAbsolute(rel) &&
            __wrap_platformPathJoin(target, sizeof target, c->yozDir, rel) &&
            platformPathDirName(target, targetDir, sizeof targetDir) &&
            platformMkdirRecursive(targetDir) == 0 && platformCopyFile(path, target);
  if (!ok) {
    pkgCliError("cannot copy %s to %s below %s", path, rel, c->yozDir);
    return false;
  }
  c->count++;
  return true;
}

} // namespace

bool hostRandom(unsigned char *buf, int len) {
  if (len < 0)
    return false;
  // getrandom(2) hands the bytes straight to the caller: a stdio stream on the
  // device would keep a copy of the fresh secret in its freed buffer.
  size_t want = static_cast<size_t>(len);
  for (size_t done = 0; done < want;) {
    ssize_t n = getrandom(buf + done, want - done, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      secSecureZero(buf, len);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // A device that gives only zeros (/dev/zero bound over it) would make keys
  // anyone can compute; a run of 8 zero bytes by chance is 2^-64.
  for (size_t at = 0; at + 8 <= want; at += 32) {
    size_t n = std::min<size_t>(32, want - at);
    bool zero = true;
    for (size_t i = 0; i < n && zero; i++)
      zero = buf[at + i] == 0;
    if (zero) {
      secSecureZero(buf, len);
      return false;
    }
  }
  return true;
}

bool parseBytes(const char *text, uint32_t *value) {
  // strtoull takes a minus sign and negates modulo 2^64, so
  // "-18446744073709551615" would read as 1.
  if (std::strchr(text, '-') != nullptr)
    return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 1 || n > 4294967295ULL)
    return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

void printTiers(const PkgHeader &h) {
  std::printf("tiers 0-%d: %u files, %lu bytes unpacked, end at %u\n", 0, h.tier0.files,
              static_cast<unsigned long>(h.tier0.bytes), h.tier0.end);
  std::printf("tiers 0-%d: %u files, %lu bytes unpacked, end at %u\n", 1, h.tier01.files,
              static_cast<unsigned long>(h.tier01.bytes), h.tier01.end);
}

namespace {

// Runs a setup job (true when it succeeded) with the stop signals caught: 0,
// or the failure reported, as a stop (stopped names what is as it was) or
// with the job's err.
template <typename Job> int underStop(const char *stopped, const char *err, Job job) {
  platformStopSignalsCatch();
  bool done = job();
  platformStopSignalsRelease();
  if (done)
    return 0;
  if (platformStopSignal() != 0)
    return pkgCliStopped(stopped);
  return pkgCliError("%s", err);
}

} // namespace

int cmdZip(const char *folder, const char *outPath, const char *tierListPath) {
  if (!pkgCliOutputOutside(outPath, folder) ||
      !pkgCliOutputFits(outPath, PkgCliKind::Archive, {tierListPath}))
    return 1;
  std::vector<PkgTierList> lists;
  if (tierListPath != nullptr) {
    lists.emplace_back();
    errno = 0;
    if (!readTierList(tierListPath, &lists.back())) {
      pkgCliError("cannot read %s%s%s", tierListPath, errno != 0 ? ": " : "",
                  errno != 0 ? std::strerror(errno) : "");
      return 1;
    }
  }
  char err[sErrSize];
  PkgHeader h;
  pkgCliDropStale(outPath, ".$");
  if (int rc = underStop(outPath, err,
                         [&] { return pkgBuildZip(folder, outPath, lists, err, sizeof err); }))
    return rc;
  if (!pkgBuildInfo(outPath, &h, err, sizeof err))
    return pkgCliError("%s", err);
  std::printf("%u bytes packed, set %08X\n", h.zipBytes, h.set);
  printTiers(h);
  return 0;
}

int cmdSetupInfo(const char *path) {
  UniqueFile f(std::fopen(path, "rb"));
  PkgHeader h;
  uint64_t offset = 0;
  bool found = f != nullptr && pkgHeaderRead(f.get(), &h, &offset);
  f.reset();
  if (!found) {
    pkgCliError("%s has no package header", path);
    return 1;
  }
  std::printf("disk %u of %u, set %08X, part bytes %u at %u (file offset %llu), zip %u bytes\n",
              h.disk, h.disks, h.set, h.partBytes, h.at, static_cast<unsigned long long>(offset),
              h.zipBytes);
  printTiers(h);
  return 0;
}

int cmdCd(const char *setupPath, const char *zipPath, const char *outPath) {
  if (!pkgCliOutputFits(outPath, PkgCliKind::SetupProgram, {setupPath, zipPath}))
    return 1;
  char err[sErrSize];
  pkgCliDropStale(outPath, ".$");
  if (int rc = underStop(outPath, err, [&] {
        return pkgBuildAppended(setupPath, zipPath, outPath, err, sizeof err);
      }))
    return rc;
  return cmdSetupInfo(outPath);
}

int cmdSplit(const char *zipPath, const char *outDir, uint32_t disk1Room, uint32_t room) {
  if (!partsFit(zipPath, outDir, disk1Room, room))
    return 1;
  char err[sErrSize];
  // The scratch names of the parts of an interrupted run.
  for (int disk = 1; disk <= 99; disk += 10) {
    char name[16], path[kPlatformPathSize];
    if (pkgPartName(disk, name, sizeof name) && pkgLocalPath(outDir, name, path, sizeof path))
      pkgCliDropStale(path, ".$");
  }
  std::string what = std::string("the set of parts in ") + outDir;
  int parts = -1;
  if (int rc = underStop(what.c_str(), err, [&] {
        parts = pkgBuildSplit(zipPath, outDir, disk1Room, room, err, sizeof err);
        return parts >= 0;
      }))
    return rc;
  std::printf("%d\n", parts);
  return 0;
}

int cmdCopy(const char *folder, const char *yozDir) {
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    pkgCliError("%s is not a folder", folder);
    return 1;
  }
  CopyContext c{folder, yozDir, 0};
  if (!platformWalkDir(folder, copyOne, &c))
    return 1;
  std::printf("%d file(s) copied into %s\n", c.count, yozDir);
  return 0;
}

namespace {

using W = const PkgCliLine &;
using R = PkgRandomFn;

// A rejected command line: the sentence, then the usage text.
int refused(const std::string &why) {
  if (!why.empty())
    (void)pkgCliError("%s", why.c_str());
  return usage();
}

int runSplit(W l, R) {
  uint32_t rooms[2] = {};
  for (int i = 0; i < 2; i++)
    if (!parseBytes(l.words[2 + i], &rooms[i]))
      return refused(std::string(l.words[2 + i]) +
                     " is not a number of bytes from 1 to 4294967295");
  return cmdSplit(l.words[0], l.words[1], rooms[0], rooms[1]);
}

// The setup-media commands, in the order of the usage text. An info FILE
// without a setup header is left to the package library's info.
const PkgCliCommand sSetupRows[] = {
    {"zip",
     "zip FOLDER OUT.ZIP [TIER.LST ...]",
     "Build the setup archive OUT.ZIP of everything below FOLDER; the entries a\n"
     "line of TIER.LST names (FOLDER/* for a whole folder) go to tier 1, after the\n"
     "rest. OUT.ZIP may only replace a ZIP.",
     "DIR *.ZIP [*.LST]",
     {},
     false,
     nullptr,
     [](W l, R) {
       return cmdZip(l.words[0], l.words[1], l.words.size() > 2 ? l.words[2] : nullptr);
     }},
    {"cd",
     "cd SETUP.EXE PKG.ZIP OUT.EXE",
     "Write OUT.EXE: the setup program with the archive and a setup header\n"
     "appended; then print that header. OUT.EXE may only replace such a file.",
     "*.EXE *.ZIP *.EXE",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdCd(l.words[0], l.words[1], l.words[2]); }},
    {"split",
     "split PKG.ZIP OUTDIR DISK1ROOM ROOM",
     "Cut the archive into parts OUTDIR/YOZ.P01 to YOZ.P99 of at most DISK1ROOM\n"
     "bytes (the first) and ROOM bytes (the others), each with a setup header;\n"
     "print how many. The rooms are whole numbers from 1 to 4294967295.",
     "*.ZIP DIR WORD WORD",
     {},
     false,
     nullptr,
     runSplit},
    {"info",
     "info FILE",
     "The setup header of a medium (a setup program, an archive or a disk part)\n"
     "and its tiers; a file without one is read as a package (info NAME.YPK).",
     "*.EXE|*.P[0-9][0-9]",
     {},
     false,
     [](W l) { return hasSetupHeader(l.words[0]); },
     [](W l, R) { return cmdSetupInfo(l.words[0]); }},
    {"copy",
     "copy FOLDER YOZDIR (into the folders there, whatever their case)",
     "Copy every file below FOLDER into the YOZ folder YOZDIR, into the folders\n"
     "already there whatever their letter case.",
     "DIR DIR",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdCopy(l.words[0], l.words[1]); }},
};

// The whole table: the setup-media rows first, so that info FILE of a medium
// is theirs.
const std::vector<PkgCliCommand> &allRows() {
  static const std::vector<PkgCliCommand> rows = [] {
    std::vector<PkgCliCommand> v(std::begin(sSetupRows), std::end(sSetupRows));
    std::span<const PkgCliCommand> library = pkgCliCommands();
    v.insert(v.end(), library.begin(), library.end());
    return v;
  }();
  return rows;
}

} // namespace

int usage() {
  // The setup-media block in one write, then the package lines.
  std::string head = pkgCliUsageText(sSetupRows, true);
  std::fwrite(head.data(), 1, head.size(), stderr);
  pkgCliUsage(stderr);
  return 2;
}

int pkgToolRun(int argc, const char *const *argv) {
  if (argc >= 2 && (is(argv[1], "-h") || is(argv[1], "--help"))) {
    std::string text = pkgCliUsageText(allRows(), true);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (argc >= 2 && is(argv[1], "--version")) {
    std::printf("yozpkg %s\n", YOZ_VERSION);
    return 0;
  }
  if (argc >= 2 && is(argv[1], "--complete")) {
    for (const std::string &line : pkgCliComplete(allRows(), {argv + 2, argv + argc}))
      std::printf("%s\n", line.c_str());
    return 0;
  }
  bool handled = false;
  std::string why;
  int status = pkgCliDispatch(allRows(), argc, argv, hostRandom, &handled, &why);
  return handled ? status : refused(why);
}
