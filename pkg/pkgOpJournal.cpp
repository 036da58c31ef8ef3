// The install journal and recovery after a crash.
//
// Recovery works under the strictest model of a power loss: only synced data
// and synced folder entries are sure to survive, and any subset of the other
// changes, in any order, may reach the disk. It therefore never trusts a name
// for what a file holds: each target and sibling is identified by its size
// and SHA-256 against the journal's content lines before it is moved over
// another or deleted, and everything it changed is synced before the journal
// goes.
#include "pkgOpJournal.h"

#include "pkgDb.h"
#include "pkgIni.h"
#include "pkgManifest.h"
#include "pkgOp.h"
#include "pkgSentence.h"
#include "platformOwn.h"
#include "secHash.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <span>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kJournalHeader[] = "YOZ package operation 1";
constexpr char kJournalRel[] = "SYSTEM/PACKAGES/PKGOP.JNL";
constexpr char kScratchRel[] = "SYSTEM/PACKAGES/PKGOP.TMP";
constexpr char kRemove[] = "*|remove";
constexpr char kRemoveForce[] = "*|remove force";

PkgRecovery fail(char *err, size_t errSize, PkgRecovery r, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

PkgRecovery fail(char *err, size_t errSize, PkgRecovery r, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(err, errSize, format, args);
  va_end(args);
  return r;
}

bool exists(const char *path, struct stat *st = nullptr) {
  struct stat local;
  return lstat(path, st ? st : &local) == 0;
}

// A digest as 64 lower-case hex digits; the extent is part of the type, so
// the text always fits.
std::string hexOf(std::span<const uint8_t, kPkgDigestSize> digest) {
  char text[2 * kPkgDigestSize + 1];
  pkgHexEncode(digest.data(), static_cast<int>(digest.size()), text);
  return text;
}

bool absent(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// The digest of a whole file as 64 hex digits, or "" when it cannot be read.
std::string fileHashHex(const char *path, uint64_t *size = nullptr) {
  UniqueFile f(fopen(path, "rb"));
  if (f == nullptr)
    return "";
  SecSha256 ctx;
  secSha256Init(&ctx);
  unsigned char buf[16384];
  uint64_t total = 0;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) {
    secSha256Update(&ctx, buf, static_cast<int32_t>(n));
    total += n;
  }
  bool bad = ferror(f.get()) != 0;
  f.reset();
  uint8_t digest[kPkgDigestSize];
  secSha256Final(&ctx, digest);
  if (bad)
    return "";
  if (size != nullptr)
    *size = total;
  return hexOf(digest);
}

bool plainName(const std::string &name) {
  return name.find('/') == std::string::npos && pkgNameIsValid(name.c_str());
}

// True if name is one of the scratch names an install makes beside a file
// named base with suffix (".$" or ".~", plain or numbered). A line cut short
// by a crash, or one naming another file, fails this test.
bool siblingName(const char *base, const std::string &name, const char *suffix) {
  for (int i = -1; i < 100; i++) {
    char numbered[8], sibling[kPlatformPathSize];
    const char *candidate = suffix;
    if (i >= 0) {
      snprintf(numbered, sizeof numbered, "%.*s%02d", 2, suffix, i);
      candidate = numbered;
    }
    if (platformPathSibling(sibling, sizeof sibling, base, candidate) &&
        strcasecmp(sibling, name.c_str()) == 0)
      return true;
  }
  return false;
}

// Deletes the scratch copies of the record that an install interrupted while
// writing it left beside the record: those that hold exactly the journal's
// record, and empty ones (the writer was stopped before its first byte).
void dropRecordScratch(const char *record, const std::string &recordHash) {
  for (int i = -1; i < 100; i++) {
    char suffix[8], path[kPlatformPathSize];
    snprintf(suffix, sizeof suffix, i < 0 ? ".$" : ".$%02d", i);
    struct stat st;
    if (platformPathSibling(path, sizeof path, record, suffix) && exists(path, &st) &&
        S_ISREG(st.st_mode) && (st.st_size == 0 || fileHashHex(path) == recordHash))
      unlink(path);
  }
}

struct JournalLine {
  int number = 0;
  std::string path, newName, oldName; // file line
  bool drop = false;                  // "path|size sha256" line
  bool content = false;               // "path|= size sha256 oldsize" line
  uint32_t size = 0;
  uint8_t sha256[kPkgDigestSize] = {};
  int64_t oldSize = -1;
};

bool parseSizeHash(const std::string &rest, JournalLine *out, size_t *after) {
  size_t space = rest.find(' ');
  char *end = nullptr;
  unsigned long long size = strtoull(rest.c_str(), &end, 10);
  if (space == std::string::npos || space == 0 || end != rest.c_str() + space ||
      size > 0xFFFFFFFFull || rest.size() < space + 1 + 64)
    return false;
  std::string hex = rest.substr(space + 1, 64);
  if (!pkgHexDecode(hex.c_str(), out->sha256, kPkgDigestSize))
    return false;
  out->size = static_cast<uint32_t>(size);
  *after = space + 1 + 64;
  return true;
}

// Splits and checks one line after the header. False for lines to ignore.
bool parseLine(const std::string &line, int number, const char *journal, JournalLine *out) {
  size_t bar1 = line.find('|');
  if (bar1 == std::string::npos)
    return false;
  size_t bar2 = line.find('|', bar1 + 1);
  out->number = number;
  out->path = line.substr(0, bar1);
  bool valid = pkgNameIsValid(out->path.c_str());
  if (bar2 == std::string::npos) {
    std::string rest = line.substr(bar1 + 1);
    size_t after = 0;
    if (rest.compare(0, 2, "= ") == 0) {
      rest = rest.substr(2);
      if (!parseSizeHash(rest, out, &after) || after >= rest.size() || rest[after] != ' ')
        return false;
      std::string old = rest.substr(after + 1);
      char *end = nullptr;
      long long oldSize = old == "-" ? -1 : strtoll(old.c_str(), &end, 10);
      if (old != "-" && (old.empty() || end != old.c_str() + old.size() || oldSize < 0))
        return false;
      out->content = true;
      out->oldSize = oldSize;
    } else {
      if (!parseSizeHash(rest, out, &after) || after != rest.size())
        return false;
      out->drop = true;
    }
  } else {
    out->newName = line.substr(bar1 + 1, bar2 - bar1 - 1);
    out->oldName = line.substr(bar2 + 1);
    const char *base = platformPathBaseName(out->path.c_str());
    valid = valid && plainName(out->newName) && siblingName(base, out->newName, ".$") &&
            (out->oldName.empty() ||
             (plainName(out->oldName) && siblingName(base, out->oldName, ".~")));
  }
  // Only names of this tree, as an install writes them: a damaged or hostile
  // journal must not reach outside it.
  if (!valid) {
    yozLog("Packages: %s line %d skipped: it names no file of this tree", journal, number);
    return false;
  }
  return true;
}

// What a file on disk holds, as far as recovery needs to know.
struct Seen {
  bool present = false;
  uint64_t size = 0;
  bool isNew = false; // the size and SHA-256 the journal gives for the new content
};

Seen look(const char *path, const JournalLine *content) {
  Seen s;
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    s.present = exists(path);
    return s;
  }
  s.present = true;
  s.size = static_cast<uint64_t>(st.st_size);
  if (content != nullptr && s.size == content->size) {
    uint64_t size = 0;
    std::string hash = fileHashHex(path, &size);
    s.isNew = !hash.empty() && size == content->size && hash == hexOf(content->sha256);
  }
  return s;
}

// Puts one file back or moves its new content in, knowing what each content
// is: t target, n new sibling, o old sibling (null for a new file). The old
// content is the old sibling only when its size is the old size (the empty
// placeholder made while preparing is never taken for it, unless the old
// content was empty too, when both are the same). The aside moves are synced
// before the first new file moves in, so a target that is not the new
// content, or the new content while the old sibling is not the old one,
// still holds the old content. False when that cannot be done.
bool settleFile(const char *t, const char *n, const char *o, const JournalLine &c, bool finished) {
  Seen target = look(t, &c), fresh = look(n, &c);
  Seen aside = o != nullptr ? look(o, nullptr) : Seen{};
  bool oldAside = o != nullptr && aside.present && c.oldSize >= 0 &&
                  aside.size == static_cast<uint64_t>(c.oldSize);
  bool placeholder = o != nullptr && aside.present && aside.size == 0 && !oldAside;
  if (finished) {
    if (!target.isNew) {
      if (!fresh.isNew || rename(n, t) != 0)
        return false;
    } else if (fresh.present && fresh.isNew) {
      unlink(n);
    }
    if (oldAside || placeholder)
      unlink(o);
    return true;
  }
  if (o == nullptr) { // a new file: whatever is not the new content is someone else's
    if (target.isNew)
      unlink(t);
  } else if (oldAside && (!target.present || target.isNew)) {
    if (rename(o, t) != 0)
      return false;
  } else if (oldAside && c.oldSize == 0) {
    unlink(o); // an empty old content beside an empty old content
  } else if (oldAside || (!target.present && c.oldSize >= 0)) {
    return false; // two candidates for the old content, or none at all
  } else if (placeholder) {
    unlink(o);
  }
  if (fresh.present && fresh.isNew)
    unlink(n);
  return true;
}

bool scratchPath(const char *root, char *out, size_t outSize) {
  return __wrap_platformPathJoin(out, outSize, root, kScratchRel);
}

// Deletes the scratch of an install killed before its journal: the files
// the list names that still exist under a scratch name.
void dropScratch(const char *root, std::vector<std::string> &folders) {
  char list[kPlatformPathSize];
  if (!scratchPath(root, list, sizeof list))
    return;
  uint32_t length = 0;
  char *data = platformReadFile(list, &length);
  if (data == nullptr)
    return;
  bool any = false;
  for (char *line = data; line < data + length;) {
    char *lf = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(data + length - line)));
    if (lf == nullptr)
      break; // cut short by the kill: its file may be anyone's
    *lf = '\0';
    const char *base = platformPathBaseName(line);
    const char *dot = strrchr(base, '.');
    char path[kPlatformPathSize];
    struct stat st;
    if (pkgNameIsValid(line) && dot != nullptr && (dot[1] == '$' || dot[1] == '~') &&
        __wrap_platformPathJoin(path, sizeof path, root, line) && lstat(path, &st) == 0 &&
        S_ISREG(st.st_mode) && unlink(path) == 0) {
      any = true;
      char folder[kPlatformPathSize];
      if (platformPathDirName(path, folder, sizeof folder))
        folders.push_back(folder);
    }
    line = lf + 1;
  }
  free(data);
  if (any)
    yozLog("Packages: scratch files of an install that was stopped are deleted");
  unlink(list);
}

// Deletes the files a removal lists (unless they changed, without force),
// then the record, each step synced before the next relies on it.
PkgRecovery finishRemoval(const char *root, const char *journal, const std::string &id,
                          const std::vector<std::string> &lines, bool force, char *err,
                          size_t errSize) {
  char record[kPlatformPathSize], vendor[kPlatformPathSize];
  if (!pkgDbRecordPath(root, id.c_str(), record, sizeof record) ||
      !platformPathDirName(record, vendor, sizeof vendor)) {
    yozLog("Packages: %s is not an install's journal: left alone", journal);
    return PkgRecovery::Clean;
  }
  std::vector<std::string> folders;
  for (size_t i = 4; i < lines.size(); i++) {
    JournalLine d;
    char t[kPlatformPathSize];
    if (!parseLine(lines[i], static_cast<int>(i) + 1, journal, &d) || !d.drop ||
        !__wrap_platformPathJoin(t, sizeof t, root, d.path.c_str()))
      continue;
    pkgOpNoteFolders(folders, root, id.c_str(), d.path);
    struct stat st;
    if (lstat(t, &st) != 0)
      continue;
    uint64_t size = 0;
    std::string hash = force ? "" : fileHashHex(t, &size);
    if (force || (!hash.empty() && size == d.size && hash == hexOf(d.sha256))) {
      if (unlink(t) != 0)
        yozLog("Packages: %s could not be deleted", t);
    } else {
      yozLog("Packages: %s kept: it changed since it was installed", t);
    }
  }
  pkgOpTidyFolders(folders);
  (void)platformSyncTree(root);
  if (unlink(record) != 0 && !absent(errno)) {
    int error = errno;
    yozLog("Packages: the removal of %s that was under way is %s", id.c_str(), "not finished yet");
    return fail(err, errSize, PkgRecovery::Unfinished,
                "The removal of %s that was under way could not be finished: %s cannot be "
                "deleted (%s); free it, then run yozpkg install or remove on this tree again (%s "
                "stays until then).",
                id.c_str(), record, strerror(error), journal);
  }
  (void)platformSyncDir(vendor);
  rmdir(vendor);
  (void)platformSyncTree(root);
  unlink(journal);
  char packages[kPlatformPathSize];
  if (platformPathDirName(journal, packages, sizeof packages))
    (void)platformSyncDir(packages);
  yozLog("Packages: the removal of %s that was under way is %s", id.c_str(), "finished");
  platformInstalledChanged();
  return PkgRecovery::Clean;
}

} // namespace

bool pkgOpJournalPath(const char *root, char *out, size_t outSize) {
  return __wrap_platformPathJoin(out, outSize, root, kJournalRel);
}

std::string pkgOpJournalText(const char *id, const uint8_t recordDigest[kPkgDigestSize],
                             const std::vector<PkgJournalFile> &files,
                             const std::vector<PkgJournalDrop> &drops) {
  std::span<const uint8_t, kPkgDigestSize> record(recordDigest, kPkgDigestSize);
  std::string t = std::string(kJournalHeader) + "\n" + id + "\n" + hexOf(record) + "\n";
  for (const PkgJournalFile &f : files)
    t += f.path + "|" + f.newName + "|" + f.oldName + "\n";
  for (const PkgJournalFile &f : files)
    t += f.path + "|= " + std::to_string(f.newSize) + " " + hexOf(f.newSha256) + " " +
         (f.oldSize < 0 ? std::string("-") : std::to_string(f.oldSize)) + "\n";
  for (const PkgJournalDrop &d : drops)
    t += d.path + "|" + std::to_string(d.size) + " " + hexOf(d.sha256) + "\n";
  return t;
}

std::string pkgOpJournalRemovalText(const char *id, bool force,
                                    const std::vector<PkgJournalDrop> &drops) {
  std::string t = std::string(kJournalHeader) + "\n" + id + "\n" + std::string(64, '0') + "\n" +
                  (force ? kRemoveForce : kRemove) + "\n";
  for (const PkgJournalDrop &d : drops)
    t += d.path + "|" + std::to_string(d.size) + " " + hexOf(d.sha256) + "\n";
  return t;
}

int pkgOpJournalWrite(const char *root, const std::string &text) {
  char journal[kPlatformPathSize];
  if (!pkgOpJournalPath(root, journal, sizeof journal))
    return 2;
  // Written in place rather than through a scratch file: nothing is touched
  // until it is complete and synced, so a journal cut short by a kill or a
  // power loss belongs to an install that changed nothing (recovery deletes
  // one cut within its first line and skips a cut file line), and no scratch
  // copy of it is ever left behind. An existing journal is never overwritten:
  // it may still hold files a failed undo kept.
  if (platformCreateDurable(journal, text.data(), text.size()))
    return 0;
  return errno == EEXIST ? 1 : 2;
}

bool pkgOpUndoFile(const char *t, const char *n, const char *o) {
  struct stat st;
  if (exists(n)) {
    if (exists(t)) {
      if (o != nullptr && exists(o, &st)) {
        if (st.st_size > 0)
          return false; // both contents exist; neither is known to be the right one
        unlink(o);
      }
    } else if (o != nullptr && exists(o) && rename(o, t) != 0) {
      return false;
    }
    unlink(n);
    return true;
  }
  if (o != nullptr) {
    if (!exists(o))
      return true;
    return rename(o, t) == 0; // replaces the new content in one step
  }
  unlink(t);
  return true;
}

void pkgOpNoteFolders(std::vector<std::string> &folders, const char *root, const char *id,
                      const std::string &path) {
  char vendor[9], name[9];
  if (!pkgIdSplit(id, vendor, name))
    return;
  size_t start = 0, vendorEnd = std::string::npos;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      break; // the last component is the file itself
    if (strncasecmp(path.c_str() + start, vendor, slash - start) == 0 &&
        strlen(vendor) == slash - start) {
      vendorEnd = slash;
      break;
    }
    start = slash + 1;
  }
  if (vendorEnd == std::string::npos)
    return;
  size_t end = path.rfind('/');
  while (end != std::string::npos && end >= vendorEnd) {
    char joined[kPlatformPathSize];
    if (__wrap_platformPathJoin(joined, sizeof joined, root, path.substr(0, end).c_str()))
      folders.push_back(joined);
    if (end == vendorEnd)
      break;
    end = path.rfind('/', end - 1);
  }
}

void pkgOpTidyFolders(std::vector<std::string> &folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string &f : folders) {
    // The deletions inside must reach the disk before the folder's removal
    // can: otherwise a power loss may keep the removal and lose them.
    std::vector<std::string> names;
    if (platformListDir(f.c_str(), names) && names.empty()) {
      (void)platformSyncDir(f.c_str());
      rmdir(f.c_str());
    }
  }
  folders.clear();
}

bool pkgOpScratchNote(const char *root, const std::string &relative, char *err, size_t errSize) {
  char list[kPlatformPathSize];
  if (!scratchPath(root, list, sizeof list))
    return pkgsentence::fail(err, errSize, "The path of %s is too long.", kScratchRel);
  // One write per name, appended: a kill can cut only the last line, which
  // the reader then ignores.
  int fd = open(list, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0)
    return pkgsentence::fail(err, errSize, "Cannot write %s: %s.", list, strerror(errno));
  std::string line = relative + "\n";
  ssize_t n = write(fd, line.data(), line.size());
  int why = n < 0 ? errno : ENOSPC;
  if (close(fd) != 0 && n >= 0)
    why = errno, n = -1;
  if (n != static_cast<ssize_t>(line.size()))
    return pkgsentence::fail(err, errSize, "Cannot write %s: %s.", list, strerror(why));
  return true;
}

void pkgOpScratchForget(const char *root) {
  char list[kPlatformPathSize];
  if (scratchPath(root, list, sizeof list))
    unlink(list);
}

PkgRecovery pkgOpRecover(const char *root, char *err, size_t errSize) {
  if (pkgOpJournalHeld())
    return PkgRecovery::Clean;
  if (root == nullptr)
    root = "";
  char journal[kPlatformPathSize];
  if (!pkgOpJournalPath(root, journal, sizeof journal))
    return PkgRecovery::Clean;
  std::vector<std::string> folders;
  uint32_t length = 0;
  char *data = platformReadFile(journal, &length);
  if (data == nullptr) {
    int error = errno;
    if (!absent(error))
      return fail(err, errSize, PkgRecovery::Failed, "Cannot read %s: %s.", journal,
                  strerror(error));
    if (!pkgOpScratchLive()) {
      dropScratch(root, folders);
      for (const std::string &f : folders)
        (void)platformSyncDir(f.c_str());
    }
    return PkgRecovery::Clean;
  }
  // The journal is written in place and nothing is touched before all of it
  // is on the disk, so one that ends within its first line (empty, or cut by a
  // kill or a power loss, perhaps padded with zero bytes) belongs to an install
  // that changed nothing. Kept, it would stop every later install.
  uint32_t used = length;
  while (used > 0 && data[used - 1] == '\0')
    used--;
  const uint32_t headerLength = sizeof kJournalHeader - 1;
  if ((used < headerLength || (used == headerLength && used < length)) &&
      memcmp(data, kJournalHeader, used) == 0) {
    free(data);
    yozLog("Packages: %s was never completed: deleted", journal);
    unlink(journal);
    return pkgOpRecover(root, err, errSize);
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < length;) {
    const char *lf = static_cast<const char *>(memchr(data + start, '\n', length - start));
    size_t end = lf ? static_cast<size_t>(lf - data) : length;
    lines.emplace_back(data + start, end - start);
    start = end + 1;
  }
  free(data);
  if (lines.empty() || lines[0] != kJournalHeader) {
    yozLog("Packages: %s is not an install's journal: left alone", journal);
    return PkgRecovery::Clean;
  }
  std::string id = lines.size() > 1 ? lines[1] : "";
  std::string wanted = lines.size() > 2 ? lines[2] : "";
  if (lines.size() > 3 && (lines[3] == kRemove || lines[3] == kRemoveForce))
    return finishRemoval(root, journal, id, lines, lines[3] == kRemoveForce, err, errSize);
  char record[kPlatformPathSize];
  std::string recordHash;
  bool haveRecord = pkgDbRecordPath(root, id.c_str(), record, sizeof record);
  if (haveRecord) {
    // Only a record that is truly not there counts as not written: a record
    // that cannot be read now may well be the finished install's.
    uint32_t recordLength = 0;
    char *text = platformReadFile(record, &recordLength);
    if (text == nullptr && !absent(errno))
      return fail(err, errSize, PkgRecovery::Failed, "Cannot read %s: %s.", record,
                  strerror(errno));
    if (text != nullptr) {
      uint8_t digest[kPkgDigestSize];
      secSha256(text, static_cast<int32_t>(recordLength), digest);
      recordHash = hexOf(digest);
      free(text);
    }
  }
  // A missing record gives "", which must not match a journal whose hash
  // line is empty or missing.
  bool finished = !recordHash.empty() && recordHash == wanted;

  std::vector<JournalLine> files, drops;
  std::map<std::string, JournalLine> contents;
  for (size_t i = 3; i < lines.size(); i++) {
    JournalLine l;
    if (!parseLine(lines[i], static_cast<int>(i) + 1, journal, &l))
      continue;
    if (l.drop)
      drops.push_back(l);
    else if (l.content)
      contents[l.path] = l;
    else
      files.push_back(l);
  }
  std::vector<std::string> touched;
  for (const JournalLine &l : files) {
    char t[kPlatformPathSize], folder[kPlatformPathSize], n[kPlatformPathSize],
        o[kPlatformPathSize];
    if (!__wrap_platformPathJoin(t, sizeof t, root, l.path.c_str()) ||
        !platformPathDirName(t, folder, sizeof folder) ||
        !__wrap_platformPathJoin(n, sizeof n, folder, l.newName.c_str()) ||
        (!l.oldName.empty() && !__wrap_platformPathJoin(o, sizeof o, folder, l.oldName.c_str())))
      continue;
    const char *old = l.oldName.empty() ? nullptr : o;
    touched.push_back(folder);
    auto c = contents.find(l.path);
    bool ok;
    if (c != contents.end()) {
      ok = settleFile(t, n, old, c->second, finished);
    } else if (finished) {
      // A journal without content lines: a new file still beside its target
      // belongs to the version the record describes (a reinstall writes the
      // same record): move it in.
      ok = !exists(n) || rename(n, t) == 0;
      if (ok && old != nullptr)
        unlink(old);
    } else {
      ok = pkgOpUndoFile(t, n, old);
    }
    if (!ok) {
      const char *kept = finished ? n : old ? old : "";
      yozLog("Packages: %s could not be put back: it is kept as %s", t, kept);
      yozLog("Packages: the install of %s that was under way is %s", id.c_str(), "not undone yet");
      platformInstalledChanged();
      return fail(err, errSize, PkgRecovery::Unfinished,
                  "The install of %s that was under way could not be %s: %s could not be put "
                  "back and its %s content is kept as %s; free or repair it, then run yozpkg "
                  "install or remove on this tree again (%s stays until then).",
                  id.c_str(), finished ? "finished" : "undone", t, finished ? "new" : "old", kept,
                  journal);
    }
    if (!finished)
      pkgOpNoteFolders(folders, root, id.c_str(), l.path);
  }
  if (finished) {
    for (const JournalLine &d : drops) {
      char t[kPlatformPathSize];
      if (!__wrap_platformPathJoin(t, sizeof t, root, d.path.c_str()))
        continue;
      pkgOpNoteFolders(folders, root, id.c_str(), d.path);
      if (!exists(t))
        continue;
      uint64_t size = 0;
      std::string hash = fileHashHex(t, &size);
      if (!hash.empty() && size == d.size && hash == hexOf(d.sha256)) {
        if (unlink(t) != 0)
          yozLog("Packages: %s could not be deleted", t);
      } else {
        yozLog("Packages: %s kept: it changed since it was installed", t);
      }
    }
  }
  if (lines.size() >= 3)
    yozLog("Packages: the install of %s that was under way is %s", id.c_str(),
           finished ? "finished" : "undone");
  if (haveRecord && wanted.size() == 64)
    dropRecordScratch(record, wanted);
  std::vector<std::string> scratchFolders;
  if (!pkgOpScratchLive())
    dropScratch(root, scratchFolders);
  pkgOpTidyFolders(folders);
  // Every move and deletion above must be on the disk before the journal
  // that could redo it disappears.
  (void)platformSyncTree(root);
  unlink(journal);
  char packages[kPlatformPathSize];
  if (platformPathDirName(journal, packages, sizeof packages))
    (void)platformSyncDir(packages);
  platformInstalledChanged();
  return PkgRecovery::Clean;
}
