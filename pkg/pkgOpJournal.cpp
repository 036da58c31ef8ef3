// The journal of installs and removals, and recovery after a crash.
//
// Recovery works under the strictest model of a power loss: only synced data
// and synced folder entries are sure to survive, and any subset of the other
// changes, in any order, may reach the disk. It therefore never trusts a name
// for what a file holds: each target and sibling is identified by its size
// and SHA-256 against the journal's content lines before it is moved over
// another or deleted, and everything it changed is synced before the journal
// goes. It runs in phases: read the journal, settle the package's files,
// finish the deletions of the old version, close. Whatever it cannot do or
// cannot tell (a call that fails, a file that cannot be read) keeps the
// journal, with a sentence that says so, so that the next writer tries again;
// only old files it cannot delete are left and reported, as an install that
// was not interrupted leaves them.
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
#include <cctype>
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
constexpr char kVersionTag[] = "*|version ";
constexpr size_t kHexDigestSize = 2 * kPkgDigestSize;
// Zero-based line numbers of the header, the id and the record's digest; the
// lines of the operation's kind follow.
constexpr size_t kIdLine = 1, kDigestLine = 2, kFirstBodyLine = 3;

PkgRecovery fail(char *err, size_t errSize, PkgRecovery r, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

PkgRecovery fail(char *err, size_t errSize, PkgRecovery r, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(err, errSize, format, args);
  va_end(args);
  return r;
}

bool absent(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Deletes path; true when it is gone (also when it was not there).
bool removed(const char *path) {
  return unlink(path) == 0 || absent(errno);
}

// "X could not be synced (reason)", and the like: the clause a sentence
// about a failed call is made of.
std::string couldNot(const std::string &what, const char *verb, int error) {
  return what + " could not be " + verb + " (" + strerror(error) + ")";
}

// A digest as 64 lower-case hex digits; the extent is part of the type, so
// the text always fits.
std::string hexOf(std::span<const uint8_t, kPkgDigestSize> digest) {
  char text[kHexDigestSize + 1];
  pkgHexEncode(digest.data(), static_cast<int>(digest.size()), text);
  return text;
}

// The digest of a whole file as 64 hex digits, or "" with *error set when it
// cannot be read.
std::string fileHashHex(const char *path, uint64_t *size, int *error) {
  UniqueFile f(fopen(path, "rb"));
  if (f == nullptr) {
    *error = errno;
    return "";
  }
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
  *error = bad ? (errno != 0 ? errno : EIO) : 0;
  f.reset();
  uint8_t digest[kPkgDigestSize];
  secSha256Final(&ctx, digest);
  if (bad)
    return "";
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
      size > 0xFFFFFFFFull || rest.size() < space + 1 + kHexDigestSize)
    return false;
  std::string hex = rest.substr(space + 1, kHexDigestSize);
  if (!pkgHexDecode(hex.c_str(), out->sha256, kPkgDigestSize))
    return false;
  out->size = static_cast<uint32_t>(size);
  *after = space + 1 + kHexDigestSize;
  return true;
}

// "= size sha256 oldsize" (after "path|").
bool parseContent(const std::string &fields, JournalLine *out) {
  std::string rest = fields.substr(2);
  size_t after = 0;
  if (!parseSizeHash(rest, out, &after) || after >= rest.size() || rest[after] != ' ')
    return false;
  std::string old = rest.substr(after + 1);
  char *end = nullptr;
  long long oldSize = old == "-" ? -1 : strtoll(old.c_str(), &end, 10);
  if (old != "-" && (old.empty() || end != old.c_str() + old.size() || oldSize < 0))
    return false;
  out->content = true;
  out->oldSize = oldSize;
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
      if (!parseContent(rest, out))
        return false;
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

// A journal as read: its lines sorted by kind.
struct Journal {
  char path[kPlatformPathSize] = {};
  size_t lineCount = 0;
  std::string id, wanted, version;
  bool removal = false, force = false;
  std::vector<JournalLine> files, drops;
  std::map<std::string, JournalLine> contents;

  // "the install of acme.edit 1.1.0" (the version where the journal has it).
  std::string operation() const {
    return std::string(removal ? "the removal of " : "the install of ") + id +
           (version.empty() ? "" : " " + version);
  }
};

enum class ReadJournal { None, Cut, Foreign, Unreadable, Read };

void sortLines(Journal *j, const std::vector<std::string> &lines) {
  for (size_t i = kFirstBodyLine; i < lines.size(); i++) {
    const std::string &l = lines[i];
    if (i == kFirstBodyLine && (l == kRemove || l == kRemoveForce)) {
      j->removal = true;
      j->force = l == kRemoveForce;
      continue;
    }
    if (l.compare(0, sizeof kVersionTag - 1, kVersionTag) == 0) {
      j->version = l.substr(sizeof kVersionTag - 1);
      continue;
    }
    JournalLine parsed;
    if (!parseLine(l, static_cast<int>(i) + 1, j->path, &parsed))
      continue;
    if (parsed.drop)
      j->drops.push_back(parsed);
    else if (parsed.content)
      j->contents[parsed.path] = parsed;
    else
      j->files.push_back(parsed);
  }
}

// Reads the journal under root. Cut: it ends within its first line (empty,
// or cut by a kill or a power loss, perhaps padded with zero bytes): written
// in place and nothing touched before all of it is on the disk, it belongs to
// an install that changed nothing.
ReadJournal readJournal(const char *root, Journal *j, int *error) {
  if (!pkgOpJournalPath(root, j->path, sizeof j->path)) {
    *error = errno;
    return *error == ENAMETOOLONG ? ReadJournal::None : ReadJournal::Unreadable;
  }
  uint32_t length = 0;
  UniqueMalloc<char> data(platformReadFile(j->path, &length));
  if (data == nullptr) {
    *error = errno;
    return absent(*error) ? ReadJournal::None : ReadJournal::Unreadable;
  }
  const char *text = data.get();
  uint32_t used = length;
  while (used > 0 && text[used - 1] == '\0')
    used--;
  const uint32_t headerLength = sizeof kJournalHeader - 1;
  if ((used < headerLength || (used == headerLength && used < length)) &&
      memcmp(text, kJournalHeader, used) == 0)
    return ReadJournal::Cut;
  std::vector<std::string> lines;
  for (size_t start = 0; start < length;) {
    const char *lf = static_cast<const char *>(memchr(text + start, '\n', length - start));
    size_t end = lf ? static_cast<size_t>(lf - text) : length;
    lines.emplace_back(text + start, end - start);
    start = end + 1;
  }
  if (lines.empty() || lines[0] != kJournalHeader)
    return ReadJournal::Foreign;
  j->lineCount = lines.size();
  j->id = lines.size() > kIdLine ? lines[kIdLine] : "";
  j->wanted = lines.size() > kDigestLine ? lines[kDigestLine] : "";
  sortLines(j, lines);
  return ReadJournal::Read;
}

PkgRecovery foreign(const char *journal, char *err, size_t errSize) {
  return fail(err, errSize, PkgRecovery::Foreign,
              "%s is not a journal this yozpkg can process (its first line is not \"%s\" "
              "ending in a line feed), so nothing can be installed or removed in this tree: look "
              "at it, move it out of the way, then run yozpkg audit on this tree.",
              journal, kJournalHeader);
}

// Recovery's state from phase to phase.
struct Recovery {
  const char *root;
  Journal j;
  bool finished = false;
  char record[kPlatformPathSize] = {};
  bool haveRecord = false;
  std::vector<std::string> folders; // to tidy
  PkgRecoveryReport *report;
  char *err;
  size_t errSize;
};

// The sentence of a recovery that did its work but for one thing: the
// journal stays, so that the next writer (or yozpkg recover) tries again.
PkgRecovery stuck(Recovery &r, const char *outcome, const std::string &trouble) {
  std::string op = r.j.operation();
  op[0] = static_cast<char>(toupper(static_cast<unsigned char>(op[0])));
  return fail(r.err, r.errSize, PkgRecovery::Unfinished,
              "%s that was under way is %s, but %s; run yozpkg recover on this tree again (%s "
              "stays until then).",
              op.c_str(), outcome, trouble.c_str(), r.j.path);
}

// What a file on disk holds, as far as recovery needs to know.
struct Seen {
  int present = 0; // 1, 0, or -1 when that cannot be told (error)
  int error = 0;
  uint64_t size = 0;
  bool isNew = false; // the size and SHA-256 the journal gives for the new content
};

Seen look(const char *path, const JournalLine *content) {
  Seen s;
  struct stat st;
  s.present = platformProbe(path, &st);
  if (s.present < 0)
    s.error = errno;
  if (s.present <= 0 || !S_ISREG(st.st_mode))
    return s;
  s.size = static_cast<uint64_t>(st.st_size);
  if (content != nullptr && s.size == content->size) {
    uint64_t size = 0;
    std::string hash = fileHashHex(path, &size, &s.error);
    if (hash.empty()) {
      s.present = -1;
      return s;
    }
    s.isNew = size == content->size && hash == hexOf(content->sha256);
  }
  return s;
}

// The three names of one file of the journal.
struct FilePaths {
  char t[kPlatformPathSize], n[kPlatformPathSize], o[kPlatformPathSize];
  const char *old; // o, or null for a new file
};

bool callFailed(std::string *why) {
  *why = strerror(errno);
  return false;
}

// Finishes one file of an install whose record is written: the new content
// moves in (unless it is there) and the old one goes.
bool finishFile(const FilePaths &p, const Seen &target, const Seen &fresh, bool oldAside,
                bool placeholder, std::string *why) {
  if (!target.isNew) {
    if (!fresh.isNew) {
      *why = "no file holds its new content";
      return false;
    }
    if (rename(p.n, p.t) != 0)
      return callFailed(why);
  } else if (fresh.present > 0 && fresh.isNew && !removed(p.n)) {
    return callFailed(why);
  }
  if ((oldAside || placeholder) && !removed(p.old))
    return callFailed(why);
  return true;
}

// Puts one file back or moves its new content in, knowing what each content
// is: the old content is the old sibling only when its size is the old size
// (the empty placeholder made while preparing is never taken for it, unless
// the old content was empty too, when both are the same). The aside moves are
// synced before the first new file moves in, so a target that is not the new
// content, or the new content while the old sibling is not the old one,
// still holds the old content. False, with the reason, when that cannot be
// done.
bool settleFile(const FilePaths &p, const JournalLine &c, bool finished, std::string *why) {
  Seen target = look(p.t, &c), fresh = look(p.n, &c);
  Seen aside = p.old != nullptr ? look(p.old, nullptr) : Seen{};
  for (const Seen *s : {&target, &fresh, &aside}) {
    if (s->present < 0) {
      *why = strerror(s->error);
      return false;
    }
  }
  bool oldAside = p.old != nullptr && aside.present > 0 && c.oldSize >= 0 &&
                  aside.size == static_cast<uint64_t>(c.oldSize);
  bool placeholder = p.old != nullptr && aside.present > 0 && aside.size == 0 && !oldAside;
  if (finished)
    return finishFile(p, target, fresh, oldAside, placeholder, why);
  if (p.old == nullptr) { // a new file: whatever is not the new content is someone else's
    if (target.isNew && !removed(p.t))
      return callFailed(why);
  } else if (oldAside && (target.present == 0 || target.isNew)) {
    if (rename(p.old, p.t) != 0)
      return callFailed(why);
  } else if (oldAside && c.oldSize == 0) {
    if (!removed(p.old)) // an empty old content beside an empty old content
      return callFailed(why);
  } else if (oldAside || (target.present == 0 && c.oldSize >= 0)) {
    *why = oldAside ? "two files could each be its old content" : "no file holds its old content";
    return false;
  } else if (placeholder && !removed(p.old)) {
    return callFailed(why);
  }
  if (fresh.present > 0 && fresh.isNew && !removed(p.n))
    return callFailed(why);
  return true;
}

// A journal without content lines (an older one): a new file still beside
// its target belongs to the version the record describes (a reinstall writes
// the same record): move it in.
bool settleByName(const FilePaths &p, bool finished, std::string *why) {
  if (!finished) {
    if (!pkgOpUndoFile(p.t, p.n, p.old))
      return callFailed(why);
    return true;
  }
  int fresh = platformProbe(p.n);
  if (fresh < 0 || (fresh > 0 && rename(p.n, p.t) != 0) || (p.old != nullptr && !removed(p.old)))
    return callFailed(why);
  return true;
}

// The paths of a journal line; false with errno ENAMETOOLONG when they do
// not fit, or the error of a folder that could not be read on the way.
bool filePaths(const char *root, const JournalLine &l, FilePaths *p, char *folder) {
  p->old = nullptr;
  if (!__wrap_platformPathJoin(p->t, sizeof p->t, root, l.path.c_str()))
    return false;
  if (!platformPathDirName(p->t, folder, kPlatformPathSize)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!__wrap_platformPathJoin(p->n, sizeof p->n, folder, l.newName.c_str()) ||
      (!l.oldName.empty() &&
       !__wrap_platformPathJoin(p->o, sizeof p->o, folder, l.oldName.c_str())))
    return false;
  if (!l.oldName.empty())
    p->old = p->o;
  return true;
}

// Phase 2: every file of the journal to its old or its new content.
PkgRecovery settleFiles(Recovery &r) {
  for (const JournalLine &l : r.j.files) {
    FilePaths p;
    char folder[kPlatformPathSize];
    if (!filePaths(r.root, l, &p, folder)) {
      if (errno == ENAMETOOLONG)
        continue; // names no file of this tree
      return fail(r.err, r.errSize, PkgRecovery::Unfinished,
                  "The install of %s that was under way could not be %s: the folders of %s "
                  "cannot be read (%s); run yozpkg recover on this tree again (%s stays until "
                  "then).",
                  r.j.id.c_str(), r.finished ? "finished" : "undone", l.path.c_str(),
                  strerror(errno), r.j.path);
    }
    auto c = r.j.contents.find(l.path);
    std::string why;
    bool ok = c != r.j.contents.end() ? settleFile(p, c->second, r.finished, &why)
                                      : settleByName(p, r.finished, &why);
    if (!ok) {
      const char *kept = r.finished ? p.n : p.old ? p.old : "";
      yozLog("Packages: %s could not be put back: it is kept as %s", p.t, kept);
      yozLog("Packages: the install of %s that was under way is %s", r.j.id.c_str(),
             "not undone yet");
      platformInstalledChanged();
      return fail(r.err, r.errSize, PkgRecovery::Unfinished,
                  "The install of %s that was under way could not be %s: %s could not be put "
                  "back (%s) and its %s content is kept as %s; free or repair it, then run "
                  "yozpkg recover on this tree (%s stays until then).",
                  r.j.id.c_str(), r.finished ? "finished" : "undone", p.t, why.c_str(),
                  r.finished ? "new" : "old", kept, r.j.path);
    }
    if (!r.finished)
      pkgOpNoteFolders(r.folders, r.root, r.j.id.c_str(), l.path, &r.report->left);
  }
  return PkgRecovery::Clean;
}

void leave(Recovery &r, const char *path, int error) {
  yozLog("Packages: %s could not be deleted (%s)", path, strerror(error));
  r.report->left.push_back(path);
}

// Phase 3: the files of the old version go (with force, also those that
// changed since they were installed); one that cannot be deleted is left and
// reported.
void finishDrops(Recovery &r, bool force) {
  for (const JournalLine &d : r.j.drops) {
    char t[kPlatformPathSize];
    if (!__wrap_platformPathJoin(t, sizeof t, r.root, d.path.c_str())) {
      if (errno != ENAMETOOLONG)
        leave(r, d.path.c_str(), errno);
      continue;
    }
    pkgOpNoteFolders(r.folders, r.root, r.j.id.c_str(), d.path, &r.report->left);
    int present = platformProbe(t);
    if (present <= 0) {
      if (present < 0)
        leave(r, t, errno);
      continue;
    }
    uint64_t size = 0;
    int error = 0;
    std::string hash = force ? "" : fileHashHex(t, &size, &error);
    if (!force && hash.empty()) {
      leave(r, t, error);
    } else if (force || (size == d.size && hash == hexOf(d.sha256))) {
      if (!removed(t))
        leave(r, t, errno);
    } else {
      yozLog("Packages: %s kept: it changed since it was installed", t);
      r.report->kept.push_back(t);
    }
  }
}

// Deletes the scratch copies of the record that an install interrupted while
// writing it left beside the record: those that hold exactly the journal's
// record, and empty ones (the writer was stopped before its first byte).
void dropRecordScratch(Recovery &r) {
  if (!r.haveRecord || r.j.wanted.size() != kHexDigestSize)
    return;
  for (int i = -1; i < 100; i++) {
    char suffix[8], path[kPlatformPathSize];
    snprintf(suffix, sizeof suffix, i < 0 ? ".$" : ".$%02d", i);
    struct stat st;
    if (!platformPathSibling(path, sizeof path, r.record, suffix) ||
        platformProbe(path, &st) <= 0 || !S_ISREG(st.st_mode))
      continue;
    uint64_t size = 0;
    int error = 0;
    if ((st.st_size == 0 || fileHashHex(path, &size, &error) == r.j.wanted) && !removed(path))
      leave(r, path, errno);
  }
}

// The scratch list kept open between notes of one install: a note is then
// one write, not a join, an open and a close. Closed before the list goes
// (every deletion of it goes through closeScratchList, and other writers
// wait for the lock this one holds).
struct OpenScratchList {
  std::string root;
  int fd = -1;
};
OpenScratchList sScratchList;

void closeScratchList() {
  if (sScratchList.fd >= 0)
    close(sScratchList.fd);
  sScratchList = OpenScratchList{};
}

bool scratchPath(const char *root, char *out, size_t outSize) {
  return __wrap_platformPathJoin(out, outSize, root, kScratchRel);
}

// The whole lines of the scratch list (one cut short by a kill names a file
// that may be anyone's): 1 read, 0 there is none, -1 it cannot be read
// (errno set).
int readScratchList(const char *root, char *list, std::vector<std::string> *lines) {
  if (!scratchPath(root, list, kPlatformPathSize))
    return 0;
  uint32_t length = 0;
  UniqueMalloc<char> data(platformReadFile(list, &length));
  if (data == nullptr)
    return absent(errno) ? 0 : -1;
  const char *text = data.get();
  for (const char *line = text; line < text + length;) {
    const char *lf =
        static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(text + length - line)));
    if (lf == nullptr)
      break;
    lines->emplace_back(line, lf);
    line = lf + 1;
  }
  return 1;
}

// A line of the list as a path in the tree: a scratch file (a base name with
// an extension beginning "$" or "~"), or a folder the install made (a line
// ending in "/"). False for anything else.
bool listedPath(const char *root, const std::string &line, char *path, bool *folder) {
  *folder = !line.empty() && line.back() == '/';
  std::string name = *folder ? line.substr(0, line.size() - 1) : line;
  const char *dot = strrchr(platformPathBaseName(name.c_str()), '.');
  return pkgNameIsValid(name.c_str()) &&
         (*folder || (dot != nullptr && (dot[1] == '$' || dot[1] == '~'))) &&
         __wrap_platformPathJoin(path, kPlatformPathSize, root, name.c_str());
}

// One line of the scratch list: a file that still exists under a scratch
// name is deleted; a folder is noted for removal.
void dropListed(const char *root, const std::string &line, std::vector<std::string> &folders,
                PkgRecoveryReport *report, bool *keepList) {
  char path[kPlatformPathSize];
  bool folder = false;
  errno = 0;
  if (!listedPath(root, line, path, &folder)) {
    // A folder on its way that cannot be read now: tried again later.
    *keepList = *keepList || (errno != 0 && errno != ENAMETOOLONG);
    return;
  }
  if (folder) {
    folders.push_back(path);
    return;
  }
  struct stat st;
  int present = platformProbe(path, &st);
  if (present == 0 || (present > 0 && !S_ISREG(st.st_mode)))
    return;
  if (present > 0 && unlink(path) == 0) {
    report->scratch++;
    char parent[kPlatformPathSize];
    if (platformPathDirName(path, parent, sizeof parent))
      folders.push_back(parent);
    return;
  }
  yozLog("Packages: %s could not be deleted (%s)", path, strerror(errno));
  report->left.push_back(path);
  *keepList = true; // the next writer tries again
}

// Deletes the scratch of an install killed before its journal: the files the
// list names that still exist under a scratch name, and the folders it made
// once they are empty. Failed when the list cannot be read; *listed when
// there is one, *keepList when something it names could not be deleted.
PkgRecovery dropScratch(const char *root, PkgRecoveryReport *report, bool *listed, bool *keepList,
                        char *err, size_t errSize) {
  char list[kPlatformPathSize] = "";
  *listed = *keepList = false;
  std::vector<std::string> lines;
  if (pkgOpScratchLive())
    return PkgRecovery::Clean;
  int read = readScratchList(root, list, &lines);
  if (read < 0)
    return fail(err, errSize, PkgRecovery::Failed, "Cannot read %s: %s.", list, strerror(errno));
  *listed = read > 0;
  if (!*listed)
    return PkgRecovery::Clean;
  std::vector<std::string> folders;
  for (const std::string &line : lines)
    dropListed(root, line, folders, report, keepList);
  std::string unsynced;
  pkgOpTidyFolders(folders, &report->left, &unsynced);
  if (!unsynced.empty())
    *keepList = true;
  if (report->scratch > 0)
    yozLog("Packages: scratch files of an install that was stopped are deleted");
  return PkgRecovery::Clean;
}

// The list goes once what it names is gone for good; kept, it is left for
// the next writer, and said so.
void forgetScratch(const char *root, bool keepList, PkgRecoveryReport *report) {
  closeScratchList();
  char list[kPlatformPathSize];
  if (!scratchPath(root, list, sizeof list))
    return;
  if (keepList) {
    report->left.push_back(list);
  } else if (!removed(list)) {
    yozLog("Packages: %s could not be deleted (%s)", list, strerror(errno));
    report->left.push_back(list);
  }
}

// Scratch alone (no journal): deleted, synced, then its list goes.
PkgRecovery settleScratch(const char *root, PkgRecoveryReport *report, char *err, size_t errSize) {
  bool listed = false, keepList = false;
  PkgRecovery rc = dropScratch(root, report, &listed, &keepList, err, errSize);
  if (rc != PkgRecovery::Clean || !listed)
    return rc;
  if (!platformSyncTree(root))
    return fail(err, errSize, PkgRecovery::Unfinished,
                "The scratch files of an install that was stopped are deleted, but the YOZ tree "
                "in %s could not be synced (%s); run yozpkg recover on this tree again.",
                root[0] ? root : ".", strerror(errno));
  forgetScratch(root, keepList, report);
  return PkgRecovery::Clean;
}

// Phase 4: empty folders, leftover scratch and, once all of it is synced,
// the journal go.
PkgRecovery closeRecovery(Recovery &r, const char *outcome) {
  std::string unsynced, trouble;
  pkgOpTidyFolders(r.folders, &r.report->left, &unsynced);
  dropRecordScratch(r);
  bool listed = false, keepList = false;
  PkgRecovery rc = dropScratch(r.root, r.report, &listed, &keepList, r.err, r.errSize);
  if (rc != PkgRecovery::Clean)
    return rc;
  if (!unsynced.empty())
    return stuck(r, outcome, unsynced);
  PkgJournalClose closed = pkgOpJournalClose(r.root, nullptr, &trouble);
  if (closed != PkgJournalClose::Closed)
    return stuck(r, outcome, trouble);
  if (listed)
    forgetScratch(r.root, keepList, r.report);
  return PkgRecovery::Clean;
}

// A removal: the files it lists, then the record, each step synced before
// the next relies on it.
PkgRecovery finishRemoval(Recovery &r) {
  char vendor[kPlatformPathSize];
  bool named = pkgDbRecordPath(r.root, r.j.id.c_str(), r.record, sizeof r.record);
  if (!named && errno != EINVAL && errno != ENAMETOOLONG)
    return fail(r.err, r.errSize, PkgRecovery::Failed,
                "Cannot read the folders of the record of %s: %s.", r.j.id.c_str(),
                strerror(errno));
  if (!named || !platformPathDirName(r.record, vendor, sizeof vendor)) {
    yozLog("Packages: %s is not an install's journal: left alone", r.j.path);
    return foreign(r.j.path, r.err, r.errSize);
  }
  finishDrops(r, r.j.force);
  std::string unsynced;
  pkgOpTidyFolders(r.folders, &r.report->left, &unsynced);
  if (!unsynced.empty())
    return stuck(r, "not finished yet", unsynced);
  if (!platformSyncTree(r.root))
    return stuck(
        r, "not finished yet",
        couldNot("the YOZ tree in " + std::string(r.root[0] ? r.root : "."), "synced", errno));
  if (!removed(r.record)) {
    int error = errno;
    yozLog("Packages: the removal of %s that was under way is %s", r.j.id.c_str(),
           "not finished yet");
    return fail(r.err, r.errSize, PkgRecovery::Unfinished,
                "The removal of %s that was under way could not be finished: %s cannot be "
                "deleted (%s); free it, then run yozpkg recover on this tree (%s stays until "
                "then).",
                r.j.id.c_str(), r.record, strerror(error), r.j.path);
  }
  if (!platformSyncDir(vendor) && !absent(errno))
    return stuck(r, "not finished yet", couldNot(vendor, "synced", errno));
  if (platformRemoveEmptyDir(vendor) < 0)
    r.report->left.push_back(vendor);
  yozLog("Packages: the removal of %s that was under way is %s", r.j.id.c_str(), "finished");
  platformInstalledChanged();
  PkgRecovery rc = closeRecovery(r, "finished");
  if (rc == PkgRecovery::Clean)
    r.report->done = r.j.operation() + " that was under way is finished";
  return rc;
}

// Whether the install's record made it to disk: only a record that is truly
// not there counts as not written, as one that cannot be read now may well be
// the finished install's.
PkgRecovery readRecord(Recovery &r) {
  r.haveRecord = pkgDbRecordPath(r.root, r.j.id.c_str(), r.record, sizeof r.record);
  if (!r.haveRecord && errno != EINVAL && errno != ENAMETOOLONG)
    return fail(r.err, r.errSize, PkgRecovery::Failed,
                "Cannot read the folders of the record of %s: %s.", r.j.id.c_str(),
                strerror(errno));
  if (!r.haveRecord)
    return PkgRecovery::Clean;
  uint32_t length = 0;
  UniqueMalloc<char> text(platformReadFile(r.record, &length));
  if (text == nullptr) {
    if (absent(errno))
      return PkgRecovery::Clean;
    return fail(r.err, r.errSize, PkgRecovery::Failed, "Cannot read %s: %s.", r.record,
                strerror(errno));
  }
  uint8_t digest[kPkgDigestSize];
  secSha256(text.get(), static_cast<int32_t>(length), digest);
  // A missing record gives no digest, which must not match a journal whose
  // digest line is empty or missing.
  r.finished = hexOf(digest) == r.j.wanted;
  return PkgRecovery::Clean;
}

PkgRecovery finishInstall(Recovery &r) {
  PkgRecovery rc = readRecord(r);
  if (rc == PkgRecovery::Clean)
    rc = settleFiles(r);
  if (rc != PkgRecovery::Clean)
    return rc;
  if (r.finished)
    finishDrops(r, false);
  const char *outcome = r.finished ? "finished" : "undone";
  if (r.j.lineCount > kDigestLine)
    yozLog("Packages: the install of %s that was under way is %s", r.j.id.c_str(), outcome);
  platformInstalledChanged();
  rc = closeRecovery(r, outcome);
  if (rc == PkgRecovery::Clean && r.j.lineCount > kDigestLine)
    r.report->done = r.j.operation() + " that was under way is " + outcome;
  return rc;
}

} // namespace

bool pkgOpJournalPath(const char *root, char *out, size_t outSize) {
  return __wrap_platformPathJoin(out, outSize, root, kJournalRel);
}

std::string pkgOpJournalText(const char *id, const char *version,
                             const uint8_t recordDigest[kPkgDigestSize],
                             const std::vector<PkgJournalFile> &files,
                             const std::vector<PkgJournalDrop> &drops) {
  std::span<const uint8_t, kPkgDigestSize> record(recordDigest, kPkgDigestSize);
  std::string t = std::string(kJournalHeader) + "\n" + id + "\n" + hexOf(record) + "\n" +
                  kVersionTag + version + "\n";
  for (const PkgJournalFile &f : files)
    t += f.path + "|" + f.newName + "|" + f.oldName + "\n";
  for (const PkgJournalFile &f : files)
    t += f.path + "|= " + std::to_string(f.newSize) + " " + hexOf(f.newSha256) + " " +
         (f.oldSize < 0 ? std::string("-") : std::to_string(f.oldSize)) + "\n";
  for (const PkgJournalDrop &d : drops)
    t += d.path + "|" + std::to_string(d.size) + " " + hexOf(d.sha256) + "\n";
  return t;
}

std::string pkgOpJournalRemovalText(const char *id, const char *version, bool force,
                                    const std::vector<PkgJournalDrop> &drops) {
  std::string t = std::string(kJournalHeader) + "\n" + id + "\n" +
                  std::string(kHexDigestSize, '0') + "\n" + (force ? kRemoveForce : kRemove) +
                  "\n" + kVersionTag + version + "\n";
  for (const PkgJournalDrop &d : drops)
    t += d.path + "|" + std::to_string(d.size) + " " + hexOf(d.sha256) + "\n";
  return t;
}

int pkgOpJournalWrite(const char *root, const std::string &text) {
  char journal[kPlatformPathSize];
  if (!pkgOpJournalPath(root, journal, sizeof journal)) {
    errno = ENAMETOOLONG;
    return 2;
  }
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

bool pkgOpSyncFolders(const std::vector<std::string> &folders, std::string *trouble) {
  for (const std::string &f : folders) {
    if (!platformSyncDir(f.c_str()) && platformProbe(f.c_str()) != 0) {
      *trouble = couldNot(f, "synced", errno);
      return false;
    }
  }
  return true;
}

PkgJournalClose pkgOpJournalClose(const char *root, const std::vector<std::string> *changed,
                                  std::string *trouble) {
  char journal[kPlatformPathSize], folder[kPlatformPathSize];
  if (!pkgOpJournalPath(root, journal, sizeof journal) ||
      !platformPathDirName(journal, folder, sizeof folder)) {
    *trouble = "the path of its journal is too long";
    return PkgJournalClose::Kept;
  }
  if (changed == nullptr && !platformSyncTree(root)) {
    *trouble = couldNot("the YOZ tree in " + std::string(root[0] ? root : "."), "synced", errno);
    return PkgJournalClose::Kept;
  }
  if (changed != nullptr && !pkgOpSyncFolders(*changed, trouble))
    return PkgJournalClose::Kept;
  if (!removed(journal)) {
    *trouble = couldNot(journal, "deleted", errno);
    return PkgJournalClose::Undeleted;
  }
  if (!platformSyncDir(folder)) {
    *trouble = couldNot(folder, "synced", errno);
    return PkgJournalClose::Unsynced;
  }
  return PkgJournalClose::Closed;
}

bool pkgOpUndoFile(const char *t, const char *n, const char *o) {
  struct stat st;
  int fresh = platformProbe(n), target = fresh > 0 ? platformProbe(t) : 0;
  int aside = o != nullptr ? platformProbe(o, &st) : 0;
  if (fresh < 0 || target < 0 || aside < 0)
    return false;
  if (fresh > 0) {
    if (target > 0 && aside > 0) {
      if (st.st_size > 0) {
        errno = EEXIST;
        return false; // both contents exist; neither is known to be the right one
      }
      if (!removed(o))
        return false;
    } else if (target == 0 && aside > 0 && rename(o, t) != 0) {
      return false;
    }
    return removed(n);
  }
  if (o != nullptr)
    return aside == 0 || rename(o, t) == 0; // replaces the new content in one step
  return removed(t);
}

void pkgOpNoteFolders(std::vector<std::string> &folders, const char *root, const char *id,
                      const std::string &path, std::vector<std::string> *left) {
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
    else if (errno != ENAMETOOLONG && left != nullptr)
      left->push_back(path.substr(0, end));
    if (end == vendorEnd)
      break;
    end = path.rfind('/', end - 1);
  }
}

void pkgOpTidyFolders(std::vector<std::string> &folders, std::vector<std::string> *left,
                      std::string *unsynced) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string &f : folders) {
    // The deletions inside must reach the disk before the folder's removal
    // can: otherwise a power loss may keep the removal and lose them.
    std::vector<std::string> names;
    if (!platformListDir(f.c_str(), names)) {
      if (!absent(errno))
        left->push_back(f);
      continue;
    }
    if (!names.empty())
      continue;
    if (!platformSyncDir(f.c_str())) {
      if (!absent(errno) && unsynced->empty())
        *unsynced = couldNot(f, "synced", errno);
      continue;
    }
    if (platformRemoveEmptyDir(f.c_str()) < 0)
      left->push_back(f);
  }
  folders.clear();
}

bool pkgOpScratchNote(const char *root, const std::string &relative, char *err, size_t errSize) {
  char list[kPlatformPathSize] = "";
  if (sScratchList.fd >= 0 && sScratchList.root != root)
    closeScratchList();
  if (sScratchList.fd < 0) {
    if (!scratchPath(root, list, sizeof list))
      return pkgsentence::fail(err, errSize, "The path of %s is too long.", kScratchRel);
    // One write per name, appended: a kill can cut only the last line, which
    // the reader then ignores.
    int fd = open(list, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
      return pkgsentence::fail(err, errSize, "Cannot write %s: %s.", list, strerror(errno));
    sScratchList.root = root;
    sScratchList.fd = fd;
  }
  std::string line = relative + "\n";
  ssize_t n = write(sScratchList.fd, line.data(), line.size());
  if (n == static_cast<ssize_t>(line.size()))
    return true;
  int why = n < 0 ? errno : ENOSPC;
  closeScratchList();
  if (list[0] == '\0' && !scratchPath(root, list, sizeof list))
    snprintf(list, sizeof list, "%s", kScratchRel);
  return pkgsentence::fail(err, errSize, "Cannot write %s: %s.", list, strerror(why));
}

bool pkgOpMakeFolders(const char *root, const char *folder, std::vector<std::string> *made,
                      char *err, size_t errSize) {
  // The missing folders, outermost first, each named below the root.
  std::vector<std::string> missing;
  std::string path = folder;
  for (size_t slash = path.size(); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    std::string prefix = path.substr(0, slash);
    int present = platformProbe(prefix.c_str());
    if (present < 0)
      return pkgsentence::fail(err, errSize, "Cannot make the folder %s: %s.", folder,
                               strerror(errno));
    if (present > 0)
      break;
    missing.insert(missing.begin(), prefix);
  }
  for (const std::string &m : missing) {
    const char *rel = root[0] != '\0' ? platformPathIsUnder(m.c_str(), root) : m.c_str();
    if (rel != nullptr && rel[0] != '\0' &&
        !pkgOpScratchNote(root, std::string(rel) + "/", err, errSize))
      return false;
  }
  return platformMkdirNoted(folder, made) ||
         pkgsentence::fail(err, errSize, "Cannot make the folder %s: %s.", folder, strerror(errno));
}

bool pkgOpScratchForget(const char *root) {
  closeScratchList();
  char list[kPlatformPathSize];
  return !scratchPath(root, list, sizeof list) || removed(list);
}

PkgRecovery pkgOpRecover(const char *root, PkgRecoveryReport *report, char *err, size_t errSize) {
  *report = PkgRecoveryReport{};
  if (pkgOpJournalHeld())
    return PkgRecovery::Clean;
  if (root == nullptr)
    root = "";
  Recovery r{root, {}, false, {}, false, {}, report, err, errSize};
  int error = 0;
  switch (readJournal(root, &r.j, &error)) {
  case ReadJournal::None:
    return settleScratch(root, report, err, errSize);
  case ReadJournal::Unreadable:
    return fail(err, errSize, PkgRecovery::Failed, "Cannot read %s: %s.", r.j.path,
                strerror(error));
  case ReadJournal::Foreign:
    yozLog("Packages: %s is not an install's journal: left alone", r.j.path);
    return foreign(r.j.path, err, errSize);
  case ReadJournal::Cut:
    yozLog("Packages: %s was never completed: deleted", r.j.path);
    if (!removed(r.j.path))
      return fail(err, errSize, PkgRecovery::Unfinished,
                  "%s, left by an install that was stopped before it changed anything, could "
                  "not be deleted (%s); delete it, or run yozpkg recover on this tree again.",
                  r.j.path, strerror(errno));
    return settleScratch(root, report, err, errSize);
  case ReadJournal::Read:
    break;
  }
  return r.j.removal ? finishRemoval(r) : finishInstall(r);
}

PkgRecovery pkgOpJournalLook(const char *root, std::string *operation, char *err, size_t errSize) {
  Journal j;
  int error = 0;
  switch (readJournal(root != nullptr ? root : "", &j, &error)) {
  case ReadJournal::None:
  case ReadJournal::Cut:
    return PkgRecovery::Clean;
  case ReadJournal::Unreadable:
    return fail(err, errSize, PkgRecovery::Failed, "Cannot read %s: %s.", j.path, strerror(error));
  case ReadJournal::Foreign:
    return foreign(j.path, err, errSize);
  case ReadJournal::Read:
    break;
  }
  *operation = j.operation();
  std::string op = *operation;
  op[0] = static_cast<char>(toupper(static_cast<unsigned char>(op[0])));
  return fail(err, errSize, PkgRecovery::Unfinished,
              "%s was interrupted and is not %s yet (%s); yozpkg recover, or the next yozpkg "
              "install or remove in this tree, %s it.",
              op.c_str(), j.removal ? "finished" : "finished or undone", j.path,
              j.removal ? "finishes" : "finishes or undoes");
}

std::vector<std::string> pkgOpScratchLook(const char *root) {
  char list[kPlatformPathSize] = "";
  std::vector<std::string> lines, there;
  if (readScratchList(root, list, &lines) <= 0)
    return there;
  for (const std::string &line : lines) {
    char path[kPlatformPathSize];
    bool folder = false;
    struct stat st;
    if (listedPath(root, line, path, &folder) && !folder && platformProbe(path, &st) > 0 &&
        S_ISREG(st.st_mode))
      there.push_back(line);
  }
  return there;
}
