// The installed set: reading, finding, writing and dropping record files.
#include "pkgDb.h"

#include "pkgIni.h"
#include "pkgOp.h"
#include "pkgSentence.h"
#include "platformThread.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

using pkgsentence::fail;

bool byId(const PkgRecord &a, const PkgRecord &b) {
  return strcasecmp(a.manifest.id, b.manifest.id) < 0;
}

// Paths compare as manifests find them (platformPathKeyByte), nor does one
// separator at the end count.
std::string_view withoutTrailingSep(std::string_view path) {
  if (!path.empty() && platformPathIsSep(static_cast<unsigned char>(path.back())))
    path.remove_suffix(1);
  return path;
}

uint64_t pathHash(std::string_view path) {
  uint64_t h = 14695981039346656037ull;
  for (char c : withoutTrailingSep(path)) {
    h ^= platformPathKeyByte(c);
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

bool pathSame(std::string_view a, std::string_view b) {
  a = withoutTrailingSep(a);
  b = withoutTrailingSep(b);
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++)
    if (platformPathKeyByte(a[i]) != platformPathKeyByte(b[i]))
      return false;
  return true;
}

const std::string &listedPath(const PkgRecordSet *set, const PkgRecordIndex::Listing &l) {
  return set->records[l.record].manifest.files[l.file].path;
}

// The slot of path: the one that holds its first listing, or the free one
// where it would go.
uint32_t &slotOf(const PkgRecordSet *set, PkgRecordIndex &x, std::string_view path) {
  size_t mask = x.slots.size() - 1;
  for (size_t at = pathHash(path) & mask;; at = (at + 1) & mask) {
    uint32_t &slot = x.slots[at];
    if (slot == PkgRecordIndex::kNone || pathSame(listedPath(set, x.listings[slot]), path))
      return slot;
  }
}

// The set's index, built anew when the records changed since it was built
// (a load, a put or a drop, or records placed by hand): one pass over every
// listed file.
PkgRecordIndex &indexOf(PkgRecordSet *set) {
  PkgRecordIndex &x = set->index;
  if (x.built && x.base == set->records.data() && x.count == set->records.size())
    return x;
  x.clear();
  size_t files = 0;
  for (const PkgRecord &r : set->records)
    files += r.manifest.files.size();
  size_t size = 16;
  while (size < 2 * files)
    size *= 2;
  x.slots.assign(size, PkgRecordIndex::kNone);
  x.listings.reserve(files);
  for (uint32_t ri = 0; ri < set->records.size(); ri++) {
    const std::vector<PkgFile> &list = set->records[ri].manifest.files;
    for (uint32_t fi = 0; fi < list.size(); fi++) {
      uint32_t l = static_cast<uint32_t>(x.listings.size());
      uint32_t &slot = slotOf(set, x, list[fi].path);
      if (slot != PkgRecordIndex::kNone) {
        // A path that two records list (a tree that a crash or a hand left
        // so) is rare: its chain is walked to its end. A record's own second
        // listing adds nothing, as its manifest finds the first.
        uint32_t at = slot;
        while (x.listings[at].next != PkgRecordIndex::kNone)
          at = x.listings[at].next;
        if (x.listings[at].record == ri)
          continue;
        x.listings[at].next = l;
      } else {
        slot = l;
      }
      x.listings.push_back(PkgRecordIndex::Listing{ri, fi, PkgRecordIndex::kNone});
    }
  }
  x.base = set->records.data();
  x.count = set->records.size();
  x.built = true;
  return x;
}

// The first listing of path, or kNone.
uint32_t firstListing(PkgRecordSet *set, const char *path) {
  PkgRecordIndex &x = indexOf(set);
  return slotOf(set, x, path);
}

// The folder that holds the vendor folders, or false when it does not fit.
bool packagesDir(const char *root, char *out, size_t outSize) {
  char system[kPlatformPathSize];
  return __wrap_platformPathJoin(system, sizeof system, root, "SYSTEM") &&
         __wrap_platformPathJoin(out, outSize, system, "PACKAGES");
}

bool absent(int error) {
  return error == ENOENT || error == ENOTDIR;
}

std::string couldNotSync(const char *folder) {
  return std::string(folder) + " could not be synced (" + strerror(errno) + ")";
}

// Moves the reader to the first [installed] line, or to the end: the
// manifest's parse has read every line before it, and none of them can be in
// that section. The reader then reads the rest as it would have.
void installedSection(PkgIni *ini) {
  const char *text = ini->data;
  int at = 0;
  while (at < ini->length) {
    const char *lf = static_cast<const char *>(memchr(text + at, '\n', ini->length - at));
    int next = lf ? static_cast<int>(lf - text) + 1 : ini->length;
    int first = at;
    while (first < next && isspace(static_cast<unsigned char>(text[first])))
      first++;
    if (first < next && text[first] == '[') {
      PkgIni probe = *ini;
      probe.position = at;
      if (pkgIniNext(&probe) == PkgIniSection && strcmp(probe.section, "installed") == 0) {
        ini->position = at;
        return;
      }
    }
    at = next;
  }
  ini->position = ini->length;
}

// Ids met so far in a load (lower case): the first record of an id stays.
using SeenIds = std::unordered_set<std::string>;

// What a load found in one record file. Read and parsed on any thread; what
// it says (a log line, a sentence, a record for the set) is taken in listing
// order, so the set and the log are the same whatever the threads did.
struct Candidate {
  char path[kPlatformPathSize] = {};
  enum { Gone, Unread, Failed, Skipped, Loaded } state = Gone;
  int error = 0;   // Failed: why it could not be read
  std::string why; // Skipped: the log line's text after the path
  PkgRecord record;
};

// Reads and checks one record file. What does not parse is skipped with a
// log line: the set must still load when one record is damaged.
void readCandidate(Candidate &c, const char *vendorDir, const char *vendor, const char *entry) {
  // The entry's name is as the listing spells it: nothing to match.
  if (!platformPathJoin(c.path, sizeof c.path, vendorDir, entry))
    return;
  uint32_t len = 0;
  char *text = platformReadFile(c.path, &len);
  if (text == nullptr) {
    c.error = errno;
    c.state = absent(c.error)                                              ? Candidate::Gone
              : c.error == EISDIR || c.error == EINVAL || c.error == EFBIG ? Candidate::Unread
                                                                           : Candidate::Failed;
    return;
  }
  char why[kPkgMessageSize];
  bool ok = pkgDbParse(text, static_cast<int>(len), &c.record, why, sizeof why);
  free(text);
  c.state = Candidate::Skipped;
  if (!ok) {
    c.why = why;
    return;
  }
  char idVendor[9], idName[9];
  pkgIdSplit(c.record.manifest.id, idVendor, idName);
  std::string fileName = std::string(idName) + ".INI";
  if (strcasecmp(vendor, idVendor) != 0 || strcasecmp(entry, fileName.c_str()) != 0) {
    c.why = std::string("it is the record of ") + c.record.manifest.id;
    pkgManifestFree(&c.record.manifest);
    return;
  }
  c.state = Candidate::Loaded;
}

// Record files of one vendor folder, a bounded run of them: a tree with one
// big vendor spreads over the workers as well as one with many small ones.
constexpr size_t kCandidatesPerTask = 64;

struct CandidateTask : PlatformTask {
  std::string vendorDir, vendor;
  std::vector<std::string> entries;
  std::vector<Candidate> found;
  void run() override {
    found.resize(entries.size());
    for (size_t i = 0; i < entries.size(); i++)
      readCandidate(found[i], vendorDir.c_str(), vendor.c_str(), entries[i].c_str());
  }
};

// Settles what one record file held, in listing order: the record for the
// set, or null. False (with the sentence) only when it exists and cannot be
// read.
bool takeCandidate(SeenIds &seen, Candidate &c, PkgRecord **taken, char *err, size_t errSize) {
  *taken = nullptr;
  switch (c.state) {
  case Candidate::Gone:
    return true;
  case Candidate::Unread:
    yozLog("Packages: cannot read %s", c.path); // not a record file at all
    return true;
  case Candidate::Failed:
    return fail(err, errSize, "Cannot read %s: %s.", c.path, strerror(c.error));
  case Candidate::Skipped:
    yozLog("Packages: %s skipped: %s", c.path, c.why.c_str());
    return true;
  case Candidate::Loaded:
    break;
  }
  std::string key = c.record.manifest.id;
  for (char &ch : key)
    ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (!seen.insert(std::move(key)).second) {
    yozLog("Packages: %s skipped: %s has a record already", c.path, c.record.manifest.id);
    return true;
  }
  *taken = &c.record;
  return true;
}

// Reads every record file below dir (SYSTEM/PACKAGES) into the set, sorted
// by id: the folders are listed here, the files read and parsed by workers.
bool loadRecords(PkgRecordSet *set, const char *dir, char *err, size_t errSize) {
  std::vector<std::string> vendors;
  if (!platformListDir(dir, vendors) && !absent(errno))
    return fail(err, errSize, "Cannot read %s: %s.", dir, strerror(errno));
  std::vector<std::unique_ptr<CandidateTask>> tasks;
  for (const std::string &vendor : vendors) {
    char vendorDir[kPlatformPathSize];
    if (!platformPathJoin(vendorDir, sizeof vendorDir, dir, vendor.c_str()))
      continue;
    std::vector<std::string> entries;
    if (!platformListDir(vendorDir, entries)) {
      // The lock file and the journal lie here too; they are no folders.
      if (!absent(errno))
        return fail(err, errSize, "Cannot read %s: %s.", vendorDir, strerror(errno));
      continue;
    }
    for (std::string &e : entries) {
      if (!yozHasExt(e.c_str(), ".INI"))
        continue;
      if (tasks.empty() || tasks.back()->vendor != vendor ||
          tasks.back()->entries.size() == kCandidatesPerTask) {
        tasks.push_back(std::make_unique<CandidateTask>());
        tasks.back()->vendorDir = vendorDir;
        tasks.back()->vendor = vendor;
      }
      tasks.back()->entries.push_back(std::move(e));
    }
  }
  std::vector<std::unique_ptr<PlatformTask>> done;
  {
    size_t workers = std::min(tasks.size(), static_cast<size_t>(platformThreadCount()));
    PlatformPool pool(static_cast<int>(workers) - 1, SIZE_MAX, SIZE_MAX);
    for (std::unique_ptr<CandidateTask> &t : tasks)
      pool.put(std::move(t));
    while (std::unique_ptr<PlatformTask> t = pool.take(true))
      done.push_back(std::move(t));
  }
  SeenIds seen;
  std::vector<PkgRecord *> taken;
  for (std::unique_ptr<PlatformTask> &t : done) {
    for (Candidate &c : static_cast<CandidateTask &>(*t).found) {
      PkgRecord *r = nullptr;
      if (!takeCandidate(seen, c, &r, err, errSize))
        return false;
      if (r != nullptr)
        taken.push_back(r);
    }
  }
  // Sorted as pointers: a record is large, and each moves only once, into
  // its place.
  std::stable_sort(taken.begin(), taken.end(),
                   [](const PkgRecord *a, const PkgRecord *b) { return byId(*a, *b); });
  set->records.reserve(taken.size());
  for (PkgRecord *r : taken)
    set->records.push_back(std::move(*r));
  return true;
}

// The tree locks this process holds, shared by all of its record sets: two
// sets of one process never wait for each other (the journal's in-process
// rule keeps their installs apart).
struct TreeLock {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  int users = 0;
  bool exclusive = false;
  std::string path;              // the lock file
  std::vector<std::string> made; // folders made for it, outermost first
};

std::vector<TreeLock> sLocks;

std::string treeName(const char *root) {
  return root[0] ? root : ".";
}

bool busy(char *err, size_t errSize, const char *root, long pid) {
  if (pid > 0)
    return fail(err, errSize,
                "Another yozpkg (process %ld) is working on the YOZ tree in %s; try again when "
                "it is done.",
                pid, treeName(root).c_str());
  return fail(err, errSize,
              "Another yozpkg is working on the YOZ tree in %s; try again when it is done.",
              treeName(root).c_str());
}

// Takes the exclusive lock of set's tree for set; SYSTEM/PACKAGES is made
// for it where missing (set->madeTree).
bool lockTree(PkgRecordSet *set, char *err, size_t errSize) {
  char dir[kPlatformPathSize], path[kPlatformPathSize];
  if (!packagesDir(set->root, dir, sizeof dir) ||
      !__wrap_platformPathJoin(path, sizeof path, dir, "PKGOP.LCK"))
    return fail(err, errSize, "The path of the YOZ tree in %s is too long.",
                treeName(set->root).c_str());
  struct stat st;
  std::vector<std::string> made;
  // Where the folder cannot be made, nobody can write records either: the
  // command's own writes fail then, with their own sentence.
  if (!platformMkdirNoted(dir, &made))
    return true;
  set->madeTree = !made.empty();
  long pid = 0;
  if (stat(path, &st) == 0) {
    for (size_t i = 0; i < sLocks.size(); i++) {
      TreeLock &l = sLocks[i];
      if (l.fd < 0 || l.dev != st.st_dev || l.ino != st.st_ino)
        continue;
      l.users++;
      set->lock = static_cast<int>(i);
      return true;
    }
  }
  int fd = platformLockTake(path, true, kPkgDbLockWaitMs, &pid);
  if (fd < 0) {
    int error = errno;
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      rmdir(it->c_str());
    if (error == EWOULDBLOCK)
      return busy(err, errSize, set->root, pid);
    return fail(err, errSize, "Cannot lock %s: %s.", path, strerror(error));
  }
  if (fstat(fd, &st) != 0) {
    int error = errno;
    platformLockRelease(fd);
    return fail(err, errSize, "Cannot lock %s: %s.", path, strerror(error));
  }
  TreeLock l;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.fd = fd;
  l.users = 1;
  l.path = path;
  l.made = made;
  size_t slot = 0;
  while (slot < sLocks.size() && sLocks[slot].fd >= 0)
    slot++;
  if (slot == sLocks.size())
    sLocks.push_back(l);
  else
    sLocks[slot] = l;
  set->lock = static_cast<int>(slot);
  return true;
}

void unlockTree(PkgRecordSet *set) {
  if (set->lock < 0 || static_cast<size_t>(set->lock) >= sLocks.size())
    return;
  TreeLock &l = sLocks[static_cast<size_t>(set->lock)];
  set->lock = -1;
  if (--l.users > 0)
    return;
  // A tree that had no SYSTEM/PACKAGES and still holds no record gets none:
  // a failed install leaves it as it was. The lock file goes while it is
  // still held, so no waiter can be left holding a deleted one.
  char dir[kPlatformPathSize];
  std::vector<std::string> names;
  if (!l.made.empty() && platformPathDirName(l.path.c_str(), dir, sizeof dir) &&
      platformListDir(dir, names) && names.size() == 1 &&
      strcasecmp(names[0].c_str(), "PKGOP.LCK") == 0 && unlink(l.path.c_str()) == 0) {
    for (auto it = l.made.rbegin(); it != l.made.rend(); ++it)
      rmdir(it->c_str());
  }
  platformLockRelease(l.fd);
  l = TreeLock{};
}

// The record path of id (a buffer of kPlatformPathSize); false with the
// sentence when id is no package id, or when a folder on the way cannot be
// read.
bool recordPath(const char *root, const char *id, char *path, char *err, size_t errSize) {
  if (pkgDbRecordPath(root, id, path, kPlatformPathSize))
    return true;
  if (errno == EINVAL || errno == ENAMETOOLONG)
    return fail(err, errSize, "%s is not a package id.", id ? id : "");
  return fail(err, errSize, "Cannot read the folders of the record of %s: %s.", id,
              strerror(errno));
}

// The identity of the journal, or 0 when there is none.
ino_t journalIdentity(const char *journal) {
  struct stat st;
  return platformProbe(journal, &st) > 0 ? st.st_ino : 0;
}

// What a reader says about the tree's writer, or about a journal that no
// writer holds: a writer's journal is its own business, an interrupted one
// the next writer's. The journal is looked at before and after the lock, so
// that a writer that starts or ends meanwhile is not taken for a crash.
void noteWork(PkgRecordSet *set) {
  char journal[kPlatformPathSize];
  if (pkgOpJournalHeld() || !pkgOpJournalPath(set->root, journal, sizeof journal))
    return;
  ino_t before = journalIdentity(journal);
  if (pkgDbAtWork(set->root, &set->atWork, &set->busyId))
    return;
  std::string operation;
  char why[kPkgMessageSize] = "";
  PkgRecovery r = pkgOpJournalLook(set->root, &operation, why, sizeof why);
  if (r == PkgRecovery::Clean || journalIdentity(journal) != before)
    return;
  set->unfinished = why;
  set->interrupted = operation;
}

} // namespace

bool pkgDbRecordPath(const char *root, const char *id, char *out, size_t outSize) {
  char vendor[9], name[9];
  if (!pkgIdSplit(id, vendor, name)) {
    errno = EINVAL;
    return false;
  }
  char rel[64];
  snprintf(rel, sizeof rel, "SYSTEM/PACKAGES/%s/%s.INI", vendor, name);
  return __wrap_platformPathJoin(out, outSize, root ? root : "", rel);
}

bool pkgDbOpen(PkgRecordSet *set, const char *root, PkgDbUse use, char *err, size_t errSize) {
  pkgDbFree(set);
  snprintf(set->root, sizeof set->root, "%s", root ? root : "");
  char dir[kPlatformPathSize];
  if (!packagesDir(set->root, dir, sizeof dir))
    return fail(err, errSize, "The path of the YOZ tree in %s is too long.",
                treeName(set->root).c_str());
  if (use == PkgDbUse::Write) {
    if (!lockTree(set, err, errSize))
      return false;
    char why[kPkgMessageSize] = "";
    PkgRecovery r = pkgOpRecover(set->root, &set->recovery, why, sizeof why);
    if (r == PkgRecovery::Failed) {
      pkgDbFree(set);
      return fail(err, errSize, "%s", why);
    }
    if (r != PkgRecovery::Clean)
      set->unfinished = why;
  } else {
    struct stat st;
    int present = platformProbe(dir, &st);
    if (present < 0)
      return fail(err, errSize, "Cannot read %s: %s.", dir, strerror(errno));
    set->noTree = present == 0;
    if (!set->noTree)
      noteWork(set);
  }

  if (!loadRecords(set, dir, err, errSize)) {
    pkgDbFree(set);
    return false;
  }
  return true;
}

bool pkgDbLoad(PkgRecordSet *set, const char *root) {
  return pkgDbOpen(set, root, PkgDbUse::Write, nullptr, 0);
}

void pkgDbFree(PkgRecordSet *set) {
  for (PkgRecord &r : set->records)
    pkgManifestFree(&r.manifest);
  set->records.clear();
  set->records.shrink_to_fit();
  set->index.clear();
  set->noTree = set->madeTree = false;
  set->unfinished.clear();
  set->interrupted.clear();
  set->recovery = PkgRecoveryReport{};
  set->atWork.clear();
  set->busyId.clear();
  set->unsynced.clear();
  set->left.clear();
  unlockTree(set);
}

bool pkgDbAtWork(const char *root, std::string *atWork, std::string *busyId) {
  char dir[kPlatformPathSize], lock[kPlatformPathSize];
  long pid = 0;
  std::string note;
  atWork->clear();
  busyId->clear();
  if (!packagesDir(root, dir, sizeof dir) ||
      !__wrap_platformPathJoin(lock, sizeof lock, dir, "PKGOP.LCK") ||
      !platformLockHolder(lock, &pid, &note))
    return false;
  std::string who = pid > 0 ? "process " + std::to_string(pid) : "another yozpkg";
  *atWork = who + (note.empty() ? " is changing this tree" : " is " + note + " in this tree");
  size_t space = note.find(' ');
  if (space != std::string::npos)
    *busyId = note.substr(space + 1, note.find(' ', space + 1) - space - 1);
  return true;
}

bool pkgDbNoteWork(PkgRecordSet *set, const char *what) {
  if (set == nullptr || set->lock < 0 || static_cast<size_t>(set->lock) >= sLocks.size())
    return false;
  return platformLockNote(sLocks[static_cast<size_t>(set->lock)].fd, what);
}

PkgRecord *pkgDbFind(PkgRecordSet *set, const char *id) {
  if (id == nullptr)
    return nullptr;
  PkgRecordIndex &x = set->index;
  if (x.idBase != set->records.data() || x.idCount != set->records.size() || x.idCount == 0) {
    // Sorted, the first of equal ids is the one a walk would meet first.
    x.sorted = std::is_sorted(set->records.begin(), set->records.end(), byId);
    x.idBase = set->records.data();
    x.idCount = set->records.size();
  }
  if (x.sorted) {
    auto it = std::lower_bound(
        set->records.begin(), set->records.end(), id,
        [](const PkgRecord &r, const char *key) { return strcasecmp(r.manifest.id, key) < 0; });
    return it != set->records.end() && strcasecmp(it->manifest.id, id) == 0 ? &*it : nullptr;
  }
  for (PkgRecord &r : set->records)
    if (strcasecmp(r.manifest.id, id) == 0)
      return &r;
  return nullptr;
}

PkgRecord *pkgDbOwner(PkgRecordSet *set, const char *path, const char *exceptId) {
  if (path == nullptr)
    return nullptr;
  const PkgRecordIndex &x = set->index;
  for (uint32_t l = firstListing(set, path); l != PkgRecordIndex::kNone; l = x.listings[l].next) {
    PkgRecord &r = set->records[x.listings[l].record];
    if (exceptId == nullptr || strcasecmp(r.manifest.id, exceptId) != 0)
      return &r;
  }
  return nullptr;
}

std::vector<PkgDbListing> pkgDbOwners(PkgRecordSet *set, const char *path) {
  std::vector<PkgDbListing> owners;
  if (path == nullptr)
    return owners;
  const PkgRecordIndex &x = set->index;
  for (uint32_t l = firstListing(set, path); l != PkgRecordIndex::kNone; l = x.listings[l].next) {
    PkgRecord &r = set->records[x.listings[l].record];
    owners.push_back(PkgDbListing{&r, &r.manifest.files[x.listings[l].file]});
  }
  return owners;
}

char *pkgDbFormat(const PkgManifest *m, bool isExplicit, int signedAs, const uint8_t signer[8],
                  int *outLength) {
  int mlen = 0;
  char *manifest = pkgManifestFormat(m, &mlen);
  if (manifest == nullptr)
    return nullptr;
  char signerHex[17] = "";
  if (signedAs == PkgSignedTrusted && signer != nullptr)
    pkgHexEncode(signer, 8, signerHex);
  const char *extra = signedAs == PkgSignedUntrusted ? "signed = untrusted\r\n"
                      : signedAs == PkgSignedUnfit   ? "signed = unfit\r\n"
                      : signedAs == PkgSignedSetup   ? "setup = yes\r\n"
                                                     : "";
  char tail[160];
  int tlen = snprintf(tail, sizeof tail, "\r\n[installed]\r\nexplicit = %s\r\nsigner = %s\r\n%s",
                      isExplicit ? "yes" : "no", signerHex, extra);
  char *text =
      static_cast<char *>(malloc(static_cast<size_t>(mlen) + static_cast<size_t>(tlen) + 1));
  if (text == nullptr) {
    free(manifest);
    return nullptr;
  }
  memcpy(text, manifest, static_cast<size_t>(mlen));
  memcpy(text + mlen, tail, static_cast<size_t>(tlen) + 1);
  free(manifest);
  if (outLength != nullptr)
    *outLength = mlen + tlen;
  return text;
}

bool pkgDbParse(const char *text, int length, PkgRecord *record, char *err, size_t errSize) {
  pkgManifestFree(&record->manifest);
  *record = PkgRecord{};
  if (!pkgManifestParse(text, length, &record->manifest, err, errSize))
    return false;
  if (!pkgManifestCheck(&record->manifest, err, errSize)) {
    pkgManifestFree(&record->manifest);
    return false;
  }
  PkgIni ini;
  pkgIniStart(&ini, text, length);
  installedSection(&ini);
  int rc;
  while ((rc = pkgIniNext(&ini)) != PkgIniEnd) {
    if (rc != PkgIniPair || strcmp(ini.section, "installed") != 0)
      continue;
    if (strcasecmp(ini.key, "explicit") == 0) {
      record->isExplicit = strcasecmp(ini.value, "yes") == 0;
    } else if (strcasecmp(ini.key, "signer") == 0) {
      uint8_t id[8];
      if (pkgHexDecode(ini.value, id, 8)) {
        memcpy(record->signer, id, 8);
        record->signedAs = PkgSignedTrusted;
      }
    } else if (strcasecmp(ini.key, "signed") == 0) {
      if (strcasecmp(ini.value, "untrusted") == 0)
        record->signedAs = PkgSignedUntrusted;
      else if (strcasecmp(ini.value, "unfit") == 0)
        record->signedAs = PkgSignedUnfit;
    } else if (strcasecmp(ini.key, "setup") == 0) {
      if (strcasecmp(ini.value, "yes") == 0)
        record->signedAs = PkgSignedSetup;
    }
  }
  return true;
}

bool pkgDbPut(PkgRecordSet *set, const PkgManifest *m, bool isExplicit, int signedAs,
              const uint8_t signer[8], char *err, size_t errSize) {
  set->unsynced.clear();
  char path[kPlatformPathSize], folder[kPlatformPathSize];
  if (!recordPath(set->root, m->id, path, err, errSize))
    return false;
  if (!platformPathDirName(path, folder, sizeof folder))
    return fail(err, errSize, "%s is not a package id.", m->id);
  int len = 0;
  char *text = pkgDbFormat(m, isExplicit, signedAs, signer, &len);
  if (text == nullptr)
    return fail(err, errSize, "There is not enough memory.");
  PkgRecord rec;
  if (!pkgDbParse(text, len, &rec, err, errSize)) {
    free(text);
    return false;
  }
  std::vector<std::string> made;
  bool written = platformMkdirNoted(folder, &made) && platformWriteFile(path, text, len);
  int error = errno;
  free(text);
  if (!written) {
    pkgManifestFree(&rec.manifest);
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      rmdir(it->c_str());
    return fail(err, errSize, "Cannot write %s: %s.", path, strerror(error));
  }
  // The record decides whether an interrupted install counts as finished, so
  // its name in the folder (and the folder's in its parent, when it is new)
  // must outlive a power loss before anything relies on it.
  char parent[kPlatformPathSize];
  if (!platformSyncDir(folder))
    set->unsynced = couldNotSync(folder);
  else if (!made.empty() && platformPathDirName(folder, parent, sizeof parent) &&
           !platformSyncDir(parent))
    set->unsynced = couldNotSync(parent);
  if (PkgRecord *old = pkgDbFind(set, m->id)) {
    pkgManifestFree(&old->manifest);
    *old = std::move(rec);
  } else {
    auto at = std::upper_bound(set->records.begin(), set->records.end(), rec, byId);
    set->records.insert(at, std::move(rec));
  }
  set->index.clear();
  return true;
}

bool pkgDbDrop(PkgRecordSet *set, const char *id, char *err, size_t errSize) {
  set->unsynced.clear();
  char path[kPlatformPathSize];
  if (!recordPath(set->root, id, path, err, errSize))
    return false;
  if (unlink(path) != 0 && !absent(errno))
    return fail(err, errSize, "Cannot remove %s: %s.", path, strerror(errno));
  if (PkgRecord *r = pkgDbFind(set, id)) {
    pkgManifestFree(&r->manifest);
    set->records.erase(set->records.begin() + (r - set->records.data()));
    set->index.clear();
  }
  char folder[kPlatformPathSize], parent[kPlatformPathSize];
  if (platformPathDirName(path, folder, sizeof folder) &&
      platformPathDirName(folder, parent, sizeof parent)) {
    // The deletion is on the disk before the emptied folder goes: a folder
    // removal can reach the disk without the deletions inside it otherwise.
    // Then the folder's removal, before success is reported.
    if (!platformSyncDir(folder) && !absent(errno)) {
      set->unsynced = couldNotSync(folder);
    } else if (int removed = platformRemoveEmptyDir(folder); removed > 0) {
      if (!platformSyncDir(parent))
        set->unsynced = couldNotSync(parent);
    } else if (removed < 0) {
      set->left.push_back(folder);
    }
  }
  return true;
}
