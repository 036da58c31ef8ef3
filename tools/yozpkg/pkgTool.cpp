// The yozpkg program frame: the setup-media commands are recognised and run
// here, everything else goes to the package library's command interpreter.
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

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr char sUsageHead[] =
    "usage: yozpkg zip FOLDER OUT.ZIP [TIER.LST ...]\n"
    "       yozpkg cd SETUP.EXE PKG.ZIP OUT.EXE\n"
    "       yozpkg split PKG.ZIP OUTDIR DISK1ROOM ROOM\n"
    "       yozpkg info FILE\n"
    "       yozpkg copy FOLDER YOZDIR (into the folders there, whatever their case)\n";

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

int usage() {
  std::fwrite(sUsageHead, 1, sizeof sUsageHead - 1, stderr);
  pkgCliUsage(stderr);
  return 2;
}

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
  char err[sErrSize];
  pkgCliDropStale(outPath, ".$");
  if (int rc = underStop(outPath, err, [&] {
        return pkgBuildAppended(setupPath, zipPath, outPath, err, sizeof err);
      }))
    return rc;
  return cmdSetupInfo(outPath);
}

int cmdSplit(const char *zipPath, const char *outDir, uint32_t disk1Room, uint32_t room) {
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

// What the frame knows of each command's words: the options it takes, so that
// they are recognised wherever they stand and any other word that begins with
// "-" is refused instead of being taken for a file.
struct WordRule {
  const char *word;
  const char *flags;  // options without a value, each followed by a space
  const char *valued; // options that take the next word, each followed by a space
  // How many leading words are not file names (a key's name; split's rooms
  // are numbers and come last, so 99 covers them): left as they are even
  // when they begin with "-" after "--".
  int namedWords;
};

constexpr WordRule sWordRules[] = {
    {"zip", "", "", 0},
    {"cd", "", "", 0},
    {"copy", "", "", 0},
    {"split", "", "", 99},
    {"info", "", "", 0},
    {"build", "", "", 0},
    {"sign", "-d ", "", 0},
    {"verify", "", "-s ", 0},
    {"check", "", "", 0},
    {"describe", "", "", 0},
    {"yoz", "", "", 0},
    {"record", "-n ", "", 0},
    {"keygen", "", "", 1},
    {"sealkey", "", "", 0},
    {"sealcert", "", "", 0},
    {"sealcheck", "", "", 0},
    {"sealaccept", "", "", 0},
    {"sealhello", "", "", 0},
    {"sealopen", "", "", 0},
    {"sealto", "", "", 0},
    {"unsealreply", "", "", 0},
    {"unseal", "", "", 0},
    {"seal", "", "", 0},
    {"install", "-y -f ", "-r ", 0},
    {"remove", "-y -f ", "-r ", 0},
    {"list", "-y -f ", "-r ", 0},
    {"recover", "", "-r ", 0},
    {"audit", "", "-r ", 99},
    {"owner", "", "-r ", 99},
};

bool listed(const char *list, const char *word) {
  size_t n = std::strlen(word);
  for (const char *p = list; *p != '\0';) {
    const char *end = std::strchr(p, ' ');
    if (static_cast<size_t>(end - p) == n && std::strncmp(p, word, n) == 0)
      return true;
    p = end + 1;
  }
  return false;
}

bool isHelp(const char *w) {
  return is(w, "-h") || is(w, "--help");
}

std::string usageText() {
  std::string text(sUsageHead);
  char *buf = nullptr;
  size_t size = 0;
  if (FILE *f = open_memstream(&buf, &size)) {
    pkgCliUsage(f);
    std::fclose(f);
    text.append(buf, size);
  }
  std::free(buf);
  return text;
}

// The usage lines of one command, each beginning "usage: ".
void commandUsage(const char *word) {
  std::string text = usageText(), prefix = std::string("yozpkg ") + word + " ";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > 7 && line.compare(7, prefix.size(), prefix) == 0)
      std::printf("usage: %s\n", line.c_str() + 7);
  }
}

// A rejected command line: the sentence, then the usage text.
int refused(const char *format, const char *a, const char *b = "") {
  (void)pkgCliError(format, a, b);
  return usage();
}

} // namespace

int pkgToolRun(int argc, const char *const *argv) {
  if (argc >= 2 && isHelp(argv[1])) {
    std::string text = usageText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (argc >= 2 && is(argv[1], "--version")) {
    std::printf("yozpkg %s\n", YOZ_VERSION);
    return 0;
  }
  const WordRule *rule = nullptr;
  for (const WordRule &r : sWordRules)
    if (argc >= 2 && is(argv[1], r.word))
      rule = &r;
  if (argc < 2)
    return usage();
  if (rule == nullptr && argv[1][0] == '-')
    return refused("unknown option %s", argv[1]);
  if (rule == nullptr) {
    // A command of the library that this frame has no rule for reads its
    // own words.
    bool handled = false;
    int status = pkgCliRun(argc, argv, hostRandom, &handled);
    return handled ? status : refused("unknown command %s", argv[1]);
  }
  // The words in the order the commands read them: the files first, in their
  // order, then the options. verify keeps its keys and -s pairs in their
  // order after the package: a later -s replaces an earlier one and keys are
  // tried in the order given.
  std::deque<std::string> store;
  std::vector<const char *> files, rest;
  bool ended = false;
  for (int i = 2; i < argc; i++) {
    const char *w = argv[i];
    if (!ended && isHelp(w)) {
      commandUsage(rule->word);
      return 0;
    }
    if (!ended && is(w, "--")) {
      ended = true;
    } else if (!ended && listed(rule->flags, w)) {
      rest.push_back(w);
    } else if (!ended && listed(rule->valued, w)) {
      if (i + 1 >= argc)
        return refused("%s needs a word after it", w);
      rest.push_back(w);
      rest.push_back(argv[++i]);
    } else if (!ended && w[0] == '-') {
      pkgCliError("unknown option %s for %s", w, rule->word);
      if (is(rule->word, "sign")) {
        // sign's odd word gets the package lines only, as it always has.
        pkgCliUsage(stderr);
        return 2;
      }
      return usage();
    } else {
      // A file whose name begins with "-" (given after "--") is passed as
      // "./-NAME", the same file, so no reader below takes it for an option.
      if (w[0] == '-' && static_cast<int>(files.size()) >= rule->namedWords)
        w = store.emplace_back(std::string("./") + w).c_str();
      bool keyOfVerify = is(rule->word, "verify") && !files.empty();
      (keyOfVerify ? rest : files).push_back(w);
      if (keyOfVerify)
        files.push_back(w); // counted only
    }
  }
  std::vector<const char *> words{argv[0], argv[1]};
  if (is(rule->word, "verify"))
    files.resize(std::min<size_t>(files.size(), 1));
  words.insert(words.end(), files.begin(), files.end());
  words.insert(words.end(), rest.begin(), rest.end());
  argc = static_cast<int>(words.size());
  argv = words.data();
  if (argc >= 2) {
    const char *word = argv[1];
    if (is(word, "zip") && (argc == 4 || argc == 5))
      return cmdZip(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (is(word, "cd") && argc == 5)
      return cmdCd(argv[2], argv[3], argv[4]);
    if (is(word, "copy") && argc == 4)
      return cmdCopy(argv[2], argv[3]);
    if (is(word, "split") && argc == 6) {
      uint32_t disk1Room = 0, room = 0;
      for (int i = 4; i <= 5; i++)
        if (!parseBytes(argv[i], i == 4 ? &disk1Room : &room))
          return refused("%s is not a number of bytes from 1 to 4294967295", argv[i]);
      return cmdSplit(argv[2], argv[3], disk1Room, room);
    }
    // A file without a setup header is a package: the library's info reads it.
    if (is(word, "info") && argc == 3 && hasSetupHeader(argv[2]))
      return cmdSetupInfo(argv[2]);
  }
  bool handled = false;
  int status = pkgCliRun(argc, argv, hostRandom, &handled);
  if (handled)
    return status;
  if (argc >= 2)
    pkgCliError("%s: wrong number of words", argv[1]);
  return usage();
}
