// Package operations: stepwise install and removal under the journal
// (pkgOpJournal).
//
// Durability, for a file system that keeps only synced data and synced
// folder entries and may apply any subset of the other changes in any order:
// an install makes every new file (and every empty aside name) durable with
// one syncfs before it writes the journal, and the journal with its folder
// before the first target is touched; it moves every old target aside and
// syncs the folders before the first new file moves in (so no target ever
// holds the new content while its old one is lost), syncs them again before
// the record is written (pkgDbPut syncs the record's folder, the install the
// folder above it), and once more before the journal is deleted. A removal
// syncs its deletions before it drops the record, and the record's deletion
// before it reports success.
#include "pkgOp.h"

#include "pkgEntries.h"
#include "pkgOpJournal.h"
#include "pkgSentence.h"

#include "pkgIni.h"
#include "secHash.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kBufferSize = 16384;
// Bytes unpacked in one step: large enough that each is one write of the
// file, small enough that a stop is seen at once.
constexpr int kUnpackStep = 262144;
constexpr int kFilesPerStep = 8;

// What an operation does; the two share the drop, tidy and record steps.
enum class OpKind { Install, Remove };

struct DropEntry {
  std::string path; // as the installed manifest spells it
  uint32_t size;
  uint8_t sha256[kPkgDigestSize];
};

} // namespace

struct PkgOperation {
  OpKind kind = OpKind::Install;
  int state = PkgOpFailed;
  PkgRecordSet *set = nullptr;
  char id[18] = {};
  char version[24] = {}; // of the package installed or removed
  PkgRecord record;      // install: the new manifest and its record's facts
  bool force = false;

  char packagePath[kPlatformPathSize] = {};
  FILE *package = nullptr;
  PkgEntries *entries = nullptr;        // unpack: the package's files, proven as they are written
  std::vector<std::string> targets;     // per manifest file, formed while unpacking
  std::vector<std::string> newSiblings; // "" until made
  std::vector<std::string> oldSiblings; // "" when the target did not exist
  std::vector<int64_t> oldSizes;        // -1 when the target did not exist
  std::vector<std::string> created;     // folders this install made, outermost first
  bool scratchListed = false;           // counted in sScratchOps
  int position = 0;
  bool journalHeld = false;
  bool changed = false;
  bool unsynced = false; // entries of syncFolders changed since they were last synced
  // The first failure after the point of no return (the record written, a
  // removal's journal on the disk), when the operation no longer stops but
  // finishes and reports it: "X could not be synced (reason)".
  std::string trouble;
  bool syncFailed = false; // a sync failed: the journal stays for the next writer
  bool noted = false;      // the tree's lock file says what this operation does
  bool notAllBack = false;
  char extra[kPkgMessageSize] = {};

  std::vector<DropEntry> drops;
  size_t dropPosition = 0;
  FILE *dropFile = nullptr;
  SecSha256 dropHash{};
  int64_t dropBytes = 0;
  std::vector<std::string> kept;
  std::vector<std::string> left;
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;
  char message[kPkgMessageSize] = {};
  std::vector<std::string> folders;     // may be left empty; removed when tidying
  std::vector<std::string> syncFolders; // folders whose entries this install changed
  // Unpack: the listings the joins of new targets keep, and the folders
  // made or found for them, so that each folder is listed and made once.
  PlatformJoinNames joinNames;
  std::unordered_set<std::string> readyFolders;
  unsigned char buffer[kBufferSize];
};

namespace {

PkgOperation *sJournalOp = nullptr;
// Operations of this process whose scratch files are in the scratch list:
// recovery must not take them for a killed install's.
int sScratchOps = 0;

// Counts op among them, once, before its first entry in the list.
void listsScratch(PkgOperation *op) {
  if (!op->scratchListed) {
    op->scratchListed = true;
    sScratchOps++;
  }
}

PkgStep fail(PkgOperation *op, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Records the reason; the caller moves on to undo or the end.
PkgStep fail(PkgOperation *op, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pkgSentenceFormat(op->message, sizeof op->message, format, args);
  va_end(args);
  return PkgStepFailed;
}

std::string shown(const char *path) {
  char out[kPlatformPathSize];
  return pkgNameShown(path, out, sizeof out);
}

// Keeps the first failure after the point of no return, for the end.
void trouble(PkgOperation *op, const std::string &what, bool sync) {
  if (op->trouble.empty())
    op->trouble = what;
  op->syncFailed = op->syncFailed || sync;
}

std::string folderOf(const std::string &path) {
  char out[kPlatformPathSize];
  return platformPathDirName(path.c_str(), out, sizeof out) ? std::string(out) : std::string(".");
}

void noteSyncFolder(PkgOperation *op, const std::string &path) {
  std::string folder = folderOf(path);
  if (std::find(op->syncFolders.begin(), op->syncFolders.end(), folder) == op->syncFolders.end())
    op->syncFolders.push_back(folder);
}

// Syncs the folders whose entries this operation changed, unless nothing
// changed since the last time (each folder sync is a journal commit of the
// file system: a fresh install needs two, not four). False, with the folder
// and the reason in *what, when one fails.
bool syncFolders(PkgOperation *op, std::string *what) {
  if (!op->unsynced)
    return true;
  if (!pkgOpSyncFolders(op->syncFolders, what)) {
    op->syncFailed = true;
    return false;
  }
  op->unsynced = false;
  return true;
}

void undoEntry(PkgOperation *op, size_t i) {
  if (op->newSiblings[i].empty())
    return;
  const std::string &t = op->targets[i], &o = op->oldSiblings[i];
  op->unsynced = true;
  if (!pkgOpUndoFile(t.c_str(), op->newSiblings[i].c_str(), o.empty() ? nullptr : o.c_str())) {
    yozLog("Packages: %s could not be put back: it is kept as %s", t.c_str(), o.c_str());
    if (!op->notAllBack)
      snprintf(op->extra, sizeof op->extra, " %s could not be put back: it is kept as %s.",
               t.c_str(), platformPathBaseName(o.c_str()));
    op->notAllBack = true;
  }
  op->newSiblings[i].clear();
  op->oldSiblings[i].clear();
}

void closeStreams(PkgOperation *op) {
  pkgEntriesFree(op->entries); // its files are closed; the siblings are the install's
  op->entries = nullptr;
  if (op->dropFile != nullptr) {
    fclose(op->dropFile);
    op->dropFile = nullptr;
  }
  if (op->package != nullptr) {
    fclose(op->package);
    op->package = nullptr;
  }
}

// Gives up the journal; with close, the operation is finished or undone and
// the journal goes (pkgOpJournalClose), unless a sync failed before: then it
// stays, so that the next writer checks the tree again. False, with the
// trouble noted, when closing it failed.
bool releaseJournal(PkgOperation *op, bool close) {
  if (!op->journalHeld)
    return true;
  op->journalHeld = false;
  if (sJournalOp == op)
    sJournalOp = nullptr;
  if (!close || op->syncFailed)
    return !op->syncFailed;
  std::string what;
  const std::vector<std::string> none;
  PkgJournalClose closed =
      pkgOpJournalClose(op->set->root, op->unsynced ? &op->syncFolders : &none, &what);
  op->unsynced = false;
  if (closed == PkgJournalClose::Closed)
    return true;
  trouble(op, what, closed != PkgJournalClose::Undeleted);
  return false;
}

// The scratch list goes with the last operation of this process that has
// files in it: every one of them is gone or moved in by now (or, when one
// could not be put back, it stays for the next writer).
void releaseScratch(PkgOperation *op) {
  if (!op->scratchListed)
    return;
  op->scratchListed = false;
  if (--sScratchOps > 0 || op->notAllBack)
    return;
  char list[kPlatformPathSize];
  if (!pkgOpScratchForget(op->set->root) &&
      __wrap_platformPathJoin(list, sizeof list, op->set->root, "SYSTEM/PACKAGES/PKGOP.TMP")) {
    yozLog("Packages: %s could not be deleted (%s)", list, strerror(errno));
    op->left.push_back(list);
  }
}

void removeCreated(PkgOperation *op) {
  for (auto it = op->created.rbegin(); it != op->created.rend(); ++it)
    if (platformRemoveEmptyDir(it->c_str()) < 0)
      op->left.push_back(*it); // only an empty one goes
  op->created.clear();
}

// Ends the operation as failed, putting back every file not yet put back.
PkgStep opEnd(PkgOperation *op) {
  closeStreams(op);
  for (size_t i = 0; i < op->newSiblings.size(); i++)
    undoEntry(op, i);
  // What was put back is synced before the journal that could redo it goes.
  bool held = op->journalHeld;
  std::string tidied;
  releaseJournal(op, !op->notAllBack);
  releaseScratch(op);
  pkgOpTidyFolders(op->folders, &op->left, &tidied);
  removeCreated(op);
  if (op->changed)
    platformInstalledChanged();
  size_t len = strlen(op->message);
  snprintf(op->message + len, sizeof op->message - len, "%s", op->extra);
  len = strlen(op->message);
  if (!op->trouble.empty())
    snprintf(op->message + len, sizeof op->message - len,
             " It is undone, but %s: yozpkg recover checks the tree again.", op->trouble.c_str());
  else if (held && op->syncFailed)
    snprintf(op->message + len, sizeof op->message - len,
             " The journal stays: yozpkg recover checks the tree again.");
  op->state = PkgOpFailed;
  return PkgStepFailed;
}

// A candidate name of besideMake: never the name of a file the package
// installs, and in the scratch list before it exists.
struct SiblingClaim {
  PkgOperation *op;
  std::string prefix; // the file's folder within the package, with its "/"
  char *err;
  size_t errSize;
  bool unlisted = false;
};

int claimSibling(void *context, const char *candidate) {
  auto *c = static_cast<SiblingClaim *>(context);
  std::string inPackage = c->prefix + platformPathBaseName(candidate);
  if (pkgManifestFindFile(&c->op->record.manifest, inPackage.c_str()) != nullptr)
    return 0;
  // Counted first: recovery must leave this list alone from now on.
  listsScratch(c->op);
  if (!pkgOpScratchNote(c->op->set->root, inPackage, c->err, c->errSize)) {
    c->unlisted = true;
    return -1;
  }
  return 1;
}

// Creates an empty scratch sibling of the target (suffix ".$" or ".~") whose
// name, put in the file's folder within the package, is not itself a path
// of the manifest, listed before it exists so that a kill at any moment
// leaves nothing the next writer does not delete. Its descriptor, open for
// writing, or -1 with the sentence failure and the reason in err (or the
// list's own, when the list could not be written).
int besideMake(PkgOperation *op, size_t index, const char *suffix, std::string *out, char *err,
               size_t errSize, const std::string &failure) {
  const std::string &path = op->record.manifest.files[index].path;
  size_t slash = path.rfind('/');
  SiblingClaim claim{op, slash == std::string::npos ? std::string() : path.substr(0, slash + 1),
                     err, errSize};
  char name[kPlatformPathSize];
  int fd = platformScratchClaim(name, sizeof name, op->targets[index].c_str(), suffix, 0666,
                                claimSibling, &claim);
  if (fd >= 0)
    *out = name;
  else if (!claim.unlisted)
    pkgsentence::fail(err, errSize, "%s: %s.", failure.c_str(), strerror(errno));
  return fd;
}

// Where an unpacked file goes: a new sibling beside its target, in folders
// made as needed.
bool openTarget(void *context, size_t index, int *fd, char *err, size_t errSize) {
  auto *op = static_cast<PkgOperation *>(context);
  const PkgFile &f = op->record.manifest.files[index];
  std::string name = shown(f.path.c_str());
  char target[kPlatformPathSize], folder[kPlatformPathSize];
  bool joined = __wrap_platformPathJoin(target, sizeof target, op->set->root, f.path.c_str());
  if (!joined && errno != ENAMETOOLONG)
    return pkgsentence::fail(err, errSize, "Cannot read the folders of %s: %s.", name.c_str(),
                             strerror(errno));
  if (!joined || !platformPathDirName(target, folder, sizeof folder))
    return pkgsentence::fail(err, errSize, "The path of %s is too long.", name.c_str());
  op->targets[index] = target;
  // Each folder is listed in the scratch list before it is made: the next
  // writer removes those of a killed install once empty.
  listsScratch(op);
  if (op->readyFolders.count(folder) == 0) {
    pkgOpNoteFolders(op->folders, op->set->root, op->id, f.path);
    if (!pkgOpMakeFolders(op->set->root, folder, &op->created, err, errSize))
      return false;
    op->readyFolders.insert(folder);
  }
  // Written through the descriptor that made it: opening it again to
  // truncate it would make the file system flush it at its close.
  *fd = besideMake(op, index, ".$", &op->newSiblings[index], err, errSize, "Cannot write " + name);
  if (*fd < 0)
    return false;
  noteSyncFolder(op, op->targets[index]);
  return true;
}

PkgStep stepUnpack(PkgOperation *op) {
  PkgStep rc;
  {
    // Only this operation's own scratch files and folders appear in the
    // folders it lists while it unpacks (the tree's lock keeps other writers
    // out), and none of them bears a target's name.
    PlatformJoinNamesScope scope(&op->joinNames);
    rc = pkgEntriesStep(op->entries, kUnpackStep);
  }
  if (rc == PkgStepMore)
    return PkgStepMore;
  op->joinNames.folders.clear();
  op->readyFolders.clear();
  if (rc == PkgStepFailed) {
    PkgEntriesFault fault = pkgEntriesFault(op->entries);
    if (fault == PkgEntriesFault::Archive || fault == PkgEntriesFault::Preamble)
      return fail(op, "The package: %s", pkgEntriesText(op->entries));
    return fail(op, "%s", pkgEntriesText(op->entries));
  }
  op->bytesDone += static_cast<int64_t>(pkgEntriesBytes(op->entries));
  closeStreams(op);
  op->position = 0;
  op->state = PkgOpPrepare;
  return PkgStepMore;
}

// The dropped files the journal lists: those no other package owns now.
std::vector<PkgJournalDrop> journalDrops(const PkgOperation *op) {
  std::vector<PkgJournalDrop> drops;
  for (const DropEntry &d : op->drops) {
    if (pkgDbOwner(op->set, d.path.c_str(), op->id) != nullptr)
      continue;
    PkgJournalDrop j;
    j.path = d.path;
    j.size = d.size;
    memcpy(j.sha256, d.sha256, kPkgDigestSize);
    drops.push_back(j);
  }
  return drops;
}

// The journal text: the record's digest, each file's siblings and contents,
// and the files of the old version that this install deletes (those no other
// package lists), so that recovery can finish those deletions too.
bool journalText(PkgOperation *op, std::string *text) {
  int len = 0;
  char *record = pkgDbFormat(&op->record.manifest, op->record.isExplicit, op->record.signedAs,
                             op->record.signer, &len);
  if (record == nullptr)
    return false;
  uint8_t digest[kPkgDigestSize];
  secSha256(record, len, digest);
  free(record);
  const PkgManifest &m = op->record.manifest;
  std::vector<PkgJournalFile> files(m.files.size());
  for (size_t i = 0; i < m.files.size(); i++) {
    PkgJournalFile &f = files[i];
    f.path = m.files[i].path;
    f.newName = platformPathBaseName(op->newSiblings[i].c_str());
    f.oldName = platformPathBaseName(op->oldSiblings[i].c_str());
    f.newSize = m.files[i].size;
    memcpy(f.newSha256, m.files[i].sha256, kPkgDigestSize);
    f.oldSize = op->oldSizes[i];
  }
  std::vector<PkgJournalDrop> drops = journalDrops(op);
  *text = pkgOpJournalText(op->id, op->version, digest, files, drops);
  return true;
}

// A journal no operation of this process holds is in the way: one that an
// interrupted operation left (another process's would hold the tree's lock),
// which waiting does not remove.
PkgStep failJournalThere(PkgOperation *op, const char *journal) {
  if (sJournalOp != nullptr)
    return fail(op, "Another package is being installed. Try again when it is done.");
  return fail(op,
              "%s is there from an operation that was interrupted; run yozpkg recover on this "
              "tree first.",
              journal);
}

// The journal cannot be written (errno says why).
PkgStep failJournal(PkgOperation *op) {
  return fail(op, "Cannot write the record of %s%s.", op->record.manifest.name,
              pkgsentence::whyUnwritten(errno).c_str());
}

PkgStep stepPrepare(PkgOperation *op) {
  PkgManifest &m = op->record.manifest;
  for (int n = 0; n < kFilesPerStep && static_cast<size_t>(op->position) < m.files.size(); n++) {
    size_t i = static_cast<size_t>(op->position++);
    struct stat st;
    // Only a target that is surely not there is a new file: one taken for
    // new would be replaced without its old content kept aside.
    int present = platformProbe(op->targets[i].c_str(), &st);
    if (present < 0)
      return fail(op, "Cannot read %s: %s.", op->targets[i].c_str(), strerror(errno));
    if (present == 0)
      continue;
    if (S_ISLNK(st.st_mode) && stat(op->targets[i].c_str(), &st) != 0)
      st.st_mode = S_IFREG; // a dangling link is replaced like a file
    if (!S_ISREG(st.st_mode))
      return fail(op, "%s is a folder.", op->targets[i].c_str());
    op->oldSizes[i] = static_cast<int64_t>(st.st_size);
    int fd = besideMake(op, i, ".~", &op->oldSiblings[i], op->message, sizeof op->message,
                        "Cannot move " + op->targets[i] + " aside");
    if (fd < 0)
      return PkgStepFailed;
    close(fd);
  }
  if (static_cast<size_t>(op->position) < m.files.size())
    return PkgStepMore;

  if (sJournalOp != nullptr && sJournalOp != op)
    return fail(op, "Another package is being installed. Try again when it is done.");
  std::string text;
  char journal[kPlatformPathSize], folder[kPlatformPathSize];
  if (!journalText(op, &text)) {
    errno = ENOMEM;
    return failJournal(op);
  }
  // The journal's folder is made before the sync so that its own name is on
  // disk with everything else; the sync makes the new files durable before
  // any journal can name them.
  if (!pkgOpJournalPath(op->set->root, journal, sizeof journal) ||
      !platformPathDirName(journal, folder, sizeof folder) || platformMkdirRecursive(folder) != 0 ||
      !platformSyncTree(op->set->root))
    return failJournal(op);
  int rc = pkgOpJournalWrite(op->set->root, text);
  if (rc == 1)
    return failJournalThere(op, journal);
  if (rc != 0)
    return failJournal(op);
  sJournalOp = op;
  op->journalHeld = true;
  op->position = 0;
  op->state = PkgOpSwap;
  return PkgStepMore;
}

// Starts undoing after a failure during the swap or the record.
PkgStep toUndo(PkgOperation *op) {
  op->position = 0;
  op->state = PkgOpUndo;
  return PkgStepMore;
}

// A sync before the record failed: what was moved may not survive a power
// loss, so the install must not go on to rely on it.
PkgStep failSync(PkgOperation *op, const std::string &what) {
  fail(op, "The install stopped: %s.", what.c_str());
  return toUndo(op);
}

// Two passes: every old target moves aside (onto its empty placeholder, in
// one rename), the folders are synced, then every new file moves in. Without
// the sync between them a power loss could keep a move-in and lose the
// move-aside it replaced, and with it the old content.
PkgStep stepSwap(PkgOperation *op) {
  size_t count = op->record.manifest.files.size();
  std::string what;
  for (int n = 0; n < kFilesPerStep && static_cast<size_t>(op->position) < 2 * count; n++) {
    size_t p = static_cast<size_t>(op->position++);
    size_t i = p < count ? p : p - count;
    const char *t = op->targets[i].c_str();
    op->changed = true;
    if (p < count) {
      op->unsynced = op->unsynced || !op->oldSiblings[i].empty();
      if (!op->oldSiblings[i].empty() && rename(t, op->oldSiblings[i].c_str()) != 0) {
        fail(op, "Cannot move %s aside: %s.", t, strerror(errno));
        return toUndo(op);
      }
      if (p + 1 == count && !syncFolders(op, &what))
        return failSync(op, what);
      continue;
    }
    op->unsynced = true;
    if (rename(op->newSiblings[i].c_str(), t) != 0) {
      fail(op, "Cannot put %s in place: %s.", t, strerror(errno));
      return toUndo(op);
    }
  }
  if (static_cast<size_t>(op->position) < 2 * count)
    return PkgStepMore;
  // The new files must be in place on disk before a record can say so.
  if (!syncFolders(op, &what))
    return failSync(op, what);
  op->state = PkgOpRecord;
  return PkgStepMore;
}

PkgStep stepUndo(PkgOperation *op) {
  for (int n = 0; n < kFilesPerStep && static_cast<size_t>(op->position) < op->newSiblings.size();
       n++)
    undoEntry(op, static_cast<size_t>(op->position++));
  if (static_cast<size_t>(op->position) < op->newSiblings.size())
    return PkgStepMore;
  return opEnd(op);
}

// The operation ends: done, or, when something failed after the point of
// no return, failed with a sentence that says the work is complete and what
// is not.
PkgStep finish(PkgOperation *op) {
  if (op->trouble.empty()) {
    op->state = PkgOpDone;
    return PkgStepDone;
  }
  const char *what = op->kind == OpKind::Install ? "install" : "removal";
  if (op->syncFailed)
    fail(op,
         "The %s is complete, but %s: it may not survive a power loss, so the journal stays "
         "until yozpkg recover (or the next yozpkg command that changes this tree) checks the "
         "tree again.",
         what, op->trouble.c_str());
  else
    fail(op, "The %s is complete, but %s; yozpkg recover deletes what is left.", what,
         op->trouble.c_str());
  op->state = PkgOpFailed;
  return PkgStepFailed;
}

// A removal's record goes last: its deletions reach the disk before the
// record that lists them goes (else a power loss could leave the files
// without any record), and the record's deletion before success is reported
// (else the package could come back).
PkgStep dropRecord(PkgOperation *op) {
  platformInstalledChanged();
  std::string what;
  if (!syncFolders(op, &what))
    trouble(op, what, true);
  if (!pkgDbDrop(op->set, op->id, op->message, sizeof op->message)) {
    // The journal stays: the next writer finishes the removal.
    op->journalHeld = false;
    if (sJournalOp == op)
      sJournalOp = nullptr;
    op->state = PkgOpFailed;
    return PkgStepFailed;
  }
  if (!op->set->unsynced.empty())
    trouble(op, op->set->unsynced, true);
  op->left.insert(op->left.end(), op->set->left.begin(), op->set->left.end());
  op->set->left.clear();
  releaseJournal(op, true);
  return finish(op);
}

PkgStep stepRecord(PkgOperation *op) {
  op->position = 0;
  if (op->kind == OpKind::Remove)
    return dropRecord(op);
  if (!pkgDbPut(op->set, &op->record.manifest, op->record.isExplicit, op->record.signedAs,
                op->record.signer, op->message, sizeof op->message))
    return toUndo(op);
  // The record is written: the install no longer stops, and a record that
  // may not survive a power loss is reported at the end.
  if (!op->set->unsynced.empty())
    trouble(op, op->set->unsynced, true);
  platformInstalledChanged();
  op->state = PkgOpClean;
  return PkgStepMore;
}

PkgStep stepClean(PkgOperation *op) {
  for (int n = 0; n < kFilesPerStep && static_cast<size_t>(op->position) < op->oldSiblings.size();
       n++) {
    std::string &o = op->oldSiblings[static_cast<size_t>(op->position++)];
    if (o.empty())
      continue;
    op->unsynced = true;
    if (unlink(o.c_str()) != 0 && errno != ENOENT) {
      yozLog("Packages: %s could not be deleted (%s)", o.c_str(), strerror(errno));
      op->left.push_back(o);
    }
  }
  if (static_cast<size_t>(op->position) < op->oldSiblings.size())
    return PkgStepMore;
  op->newSiblings.assign(op->newSiblings.size(), std::string());
  op->oldSiblings.assign(op->oldSiblings.size(), std::string());
  op->dropPosition = 0;
  op->state = PkgOpDrop;
  return PkgStepMore;
}

void leave(PkgOperation *op, const DropEntry &d, const char *path, int error) {
  op->left.push_back(d.path);
  yozLog("Packages: %s could not be deleted (%s)", path, strerror(error));
}

// A file that is gone already (a removal run again after an interruption)
// still has its folders tidied, or they would stay behind empty for good.
void gone(PkgOperation *op, const DropEntry &d, const char *path) {
  pkgOpNoteFolders(op->folders, op->set->root, op->id, d.path, &op->left);
  noteSyncFolder(op, path);
  op->unsynced = true;
}

void deleteDropped(PkgOperation *op, const DropEntry &d, const char *path) {
  if (unlink(path) == 0 || errno == ENOENT || errno == ENOTDIR)
    gone(op, d, path);
  else
    leave(op, d, path, errno);
}

// A removal's journal, written before its first deletion: recovery finishes
// a removal that a power loss cut, so the tree never keeps some of its files
// without a record, nor a record whose files are half gone.
PkgStep startRemoval(PkgOperation *op) {
  if (sJournalOp != nullptr && sJournalOp != op)
    return fail(op, "Another package is being installed. Try again when it is done.");
  std::vector<PkgJournalDrop> drops = journalDrops(op);
  char journal[kPlatformPathSize], folder[kPlatformPathSize];
  int rc = 2;
  if (pkgOpJournalPath(op->set->root, journal, sizeof journal) &&
      platformPathDirName(journal, folder, sizeof folder) && platformMkdirRecursive(folder) == 0)
    rc = pkgOpJournalWrite(op->set->root,
                           pkgOpJournalRemovalText(op->id, op->version, op->force, drops));
  if (rc == 1)
    return failJournalThere(op, journal);
  if (rc != 0)
    return fail(op, "Cannot write the record of %s%s.", op->id,
                pkgsentence::whyUnwritten(errno).c_str());
  sJournalOp = op;
  op->journalHeld = true;
  return PkgStepMore;
}

PkgStep stepDrop(PkgOperation *op) {
  if (op->kind == OpKind::Remove && !op->journalHeld && op->dropPosition == 0 &&
      op->dropFile == nullptr && startRemoval(op) != PkgStepMore) {
    op->state = PkgOpFailed;
    return PkgStepFailed;
  }
  if (op->dropPosition >= op->drops.size()) {
    op->state = PkgOpTidy;
    return PkgStepMore;
  }
  const DropEntry &d = op->drops[op->dropPosition];
  char path[kPlatformPathSize];
  if (!__wrap_platformPathJoin(path, sizeof path, op->set->root, d.path.c_str())) {
    if (errno != ENAMETOOLONG)
      leave(op, d, d.path.c_str(), errno);
    op->bytesDone += d.size;
    op->dropPosition++;
    return PkgStepMore;
  }
  if (op->dropFile == nullptr) {
    if (pkgDbOwner(op->set, d.path.c_str(), op->id) != nullptr) {
      op->bytesDone += d.size;
      op->dropPosition++;
      return PkgStepMore;
    }
    if (op->force) {
      deleteDropped(op, d, path);
      op->bytesDone += d.size;
      op->dropPosition++;
      return PkgStepMore;
    }
    op->dropFile = fopen(path, "rb");
    if (op->dropFile == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR)
        gone(op, d, path);
      else
        leave(op, d, path, errno);
      op->bytesDone += d.size;
      op->dropPosition++;
      return PkgStepMore;
    }
    secSha256Init(&op->dropHash);
    op->dropBytes = 0;
    return PkgStepMore;
  }
  size_t n = fread(op->buffer, 1, sizeof op->buffer, op->dropFile);
  if (n > 0) {
    secSha256Update(&op->dropHash, op->buffer, static_cast<int32_t>(n));
    // Progress counts each entry at its listed size, whatever the file holds now.
    int64_t size = d.size, before = op->dropBytes;
    op->dropBytes += static_cast<int64_t>(n);
    op->bytesDone += std::min(op->dropBytes, size) - std::min(before, size);
    // A file grown past its listed size has changed; no need to read on.
    if (n == sizeof op->buffer && op->dropBytes <= static_cast<int64_t>(d.size))
      return PkgStepMore;
  }
  bool readError = ferror(op->dropFile) != 0;
  int error = errno;
  fclose(op->dropFile);
  op->dropFile = nullptr;
  uint8_t digest[kPkgDigestSize];
  secSha256Final(&op->dropHash, digest);
  if (op->dropBytes < static_cast<int64_t>(d.size))
    op->bytesDone += static_cast<int64_t>(d.size) - op->dropBytes;
  if (readError) {
    leave(op, d, path, error);
  } else if (op->dropBytes == static_cast<int64_t>(d.size) &&
             memcmp(digest, d.sha256, kPkgDigestSize) == 0) {
    deleteDropped(op, d, path);
  } else {
    op->kept.push_back(d.path);
    yozLog("Packages: %s kept: it changed since it was installed", path);
  }
  op->dropPosition++;
  return PkgStepMore;
}

PkgStep stepTidy(PkgOperation *op) {
  std::string what;
  pkgOpTidyFolders(op->folders, &op->left, &what);
  if (!what.empty())
    trouble(op, what, true);
  // Every deletion the journal lists is done (or left) and the emptied
  // folders are gone: only now is the install over.
  // The scratch is all moved in or deleted: its list goes first, so the
  // journal is the last trace of the install.
  releaseScratch(op);
  op->created.clear();
  if (op->kind == OpKind::Remove) {
    op->state = PkgOpRecord; // a removal's journal goes with its record
    return PkgStepMore;
  }
  releaseJournal(op, true);
  return finish(op);
}

PkgOperation *newOp(PkgRecordSet *set, OpKind kind) {
  PkgOperation *op = new (std::nothrow) PkgOperation;
  if (op == nullptr)
    return nullptr;
  op->set = set;
  op->kind = kind;
  op->state = PkgOpFailed;
  return op;
}

PkgOperation *failedOp(PkgOperation *op) {
  op->state = PkgOpFailed;
  return op;
}

} // namespace

PkgOperation *pkgOpInstall(PkgRecordSet *set, const PkgOfferItem *offer, bool isExplicit) {
  PkgOperation *op = newOp(set, OpKind::Install);
  if (op == nullptr)
    return nullptr;
  if (!pkgManifestCopy(&op->record.manifest, &offer->manifest)) {
    fail(op, "There is not enough memory.");
    return failedOp(op);
  }
  PkgManifest &m = op->record.manifest;
  op->record.isExplicit = isExplicit;
  op->record.signedAs = pkgOfferSigned(offer);
  memcpy(op->record.signer, offer->signer, 8);
  snprintf(op->id, sizeof op->id, "%s", m.id);
  pkgVersionFormat(pkgVersionPack(m.version), op->version, sizeof op->version);
  snprintf(op->packagePath, sizeof op->packagePath, "%s", offer->path);
  op->targets.assign(m.files.size(), std::string());
  op->newSiblings.assign(m.files.size(), std::string());
  op->oldSiblings.assign(m.files.size(), std::string());
  op->oldSizes.assign(m.files.size(), -1);
  if (!pkgOfferAllowed(offer, op->message, sizeof op->message))
    return failedOp(op);
  op->bytesTotal = static_cast<int64_t>(pkgManifestBytes(&m));
  if (PkgRecord *installed = pkgDbFind(set, m.id)) {
    op->record.isExplicit = op->record.isExplicit || installed->isExplicit;
    for (const PkgFile &f : installed->manifest.files) {
      if (pkgManifestFindFile(&m, f.path.c_str()) != nullptr)
        continue;
      DropEntry d{f.path, f.size, {}};
      memcpy(d.sha256, f.sha256, kPkgDigestSize);
      op->drops.push_back(d);
      op->bytesTotal += f.size;
    }
  }
  uint64_t total = 0, avail = 0;
  if (platformDiskSpace(set->root[0] ? set->root : ".", &total, &avail) &&
      avail < static_cast<uint64_t>(op->bytesTotal)) {
    fail(op, "There is not enough room on the disk: %s needs %lu KB and %lu KB are free.", m.name,
         static_cast<unsigned long>(op->bytesTotal / 1024 + 1), (avail / 1024));
    return failedOp(op);
  }
  op->package = fopen(op->packagePath, "rb");
  if (op->package != nullptr)
    op->entries = pkgEntriesOpen(op->package, &op->record.manifest, openTarget, op);
  if (op->entries == nullptr) {
    closeStreams(op);
    fail(op, "Cannot read %s.", op->packagePath);
    return failedOp(op);
  }
  op->state = PkgOpUnpack;
  op->noted = pkgDbNoteWork(set, (std::string("installing ") + op->id + " " + op->version).c_str());
  return op;
}

PkgOperation *pkgOpInstallFile(PkgRecordSet *set, const char *path, const PkgKeyring *ring,
                               bool isExplicit) {
  PkgOfferItem offer;
  char err[kPkgMessageSize];
  if (!pkgOfferRead(path, ring, &offer, err, sizeof err)) {
    PkgOperation *op = newOp(set, OpKind::Install);
    if (op != nullptr)
      snprintf(op->message, sizeof op->message, "%s", err);
    return op;
  }
  PkgOperation *op = pkgOpInstall(set, &offer, isExplicit);
  pkgOfferFree(&offer);
  return op;
}

PkgOperation *pkgOpRemove(PkgRecordSet *set, const char *id, bool force) {
  PkgOperation *op = newOp(set, OpKind::Remove);
  if (op == nullptr)
    return nullptr;
  snprintf(op->id, sizeof op->id, "%s", id ? id : "");
  op->force = force;
  PkgRecord *r = pkgDbFind(set, op->id);
  if (r == nullptr) {
    fail(op, "%s is not installed.", id ? id : "");
    return failedOp(op);
  }
  if (strcasecmp(r->manifest.id, pkgYozId) == 0) {
    fail(op, "YOZ itself is removed with Setup.");
    return failedOp(op);
  }
  snprintf(op->id, sizeof op->id, "%s", r->manifest.id);
  pkgVersionFormat(pkgVersionPack(r->manifest.version), op->version, sizeof op->version);
  for (const PkgFile &f : r->manifest.files) {
    DropEntry d{f.path, f.size, {}};
    memcpy(d.sha256, f.sha256, kPkgDigestSize);
    op->drops.push_back(d);
    op->bytesTotal += f.size;
  }
  op->state = PkgOpDrop;
  op->noted = pkgDbNoteWork(set, (std::string("removing ") + op->id + " " + op->version).c_str());
  return op;
}

PkgStep pkgOpStep(PkgOperation *op) {
  PkgStep rc = PkgStepMore;
  switch (op->state) {
  case PkgOpUnpack:
    rc = stepUnpack(op);
    break;
  case PkgOpPrepare:
    rc = stepPrepare(op);
    break;
  case PkgOpSwap:
    return stepSwap(op);
  case PkgOpUndo:
    return stepUndo(op);
  case PkgOpRecord:
    return stepRecord(op);
  case PkgOpClean:
    return stepClean(op);
  case PkgOpDrop:
    return stepDrop(op);
  case PkgOpTidy:
    return stepTidy(op);
  case PkgOpDone:
    return PkgStepDone;
  default:
    return PkgStepFailed;
  }
  // A failure before the swap ends the install at once, everything undone.
  return rc == PkgStepFailed ? opEnd(op) : rc;
}

int pkgOpState(const PkgOperation *op) {
  return op->state;
}

const char *pkgOpMessage(const PkgOperation *op) {
  return op->state == PkgOpFailed ? op->message : "";
}

const std::vector<std::string> &pkgOpKept(const PkgOperation *op) {
  return op->kept;
}

const std::vector<std::string> &pkgOpUndeleted(const PkgOperation *op) {
  return op->left;
}

void pkgOpProgress(const PkgOperation *op, int64_t *done, int64_t *total) {
  if (done != nullptr)
    *done = op->bytesDone +
            (op->entries != nullptr ? static_cast<int64_t>(pkgEntriesBytes(op->entries)) : 0);
  if (total != nullptr)
    *total = op->bytesTotal;
}

void pkgOpStop(PkgOperation *op) {
  if (op->state != PkgOpUnpack && op->state != PkgOpPrepare)
    return;
  fail(op, "The install was stopped.");
  opEnd(op);
}

void pkgOpFree(PkgOperation *op) {
  if (op == nullptr)
    return;
  if (op->state == PkgOpUnpack || op->state == PkgOpPrepare)
    pkgOpStop(op);
  while (pkgOpStep(op) == PkgStepMore) {
  }
  closeStreams(op);
  releaseJournal(op, false);
  releaseScratch(op);
  if (op->noted)
    pkgDbNoteWork(op->set, "");
  pkgManifestFree(&op->record.manifest);
  delete op;
}

bool pkgOpJournalHeld() {
  return sJournalOp != nullptr;
}

bool pkgOpScratchLive() {
  return sScratchOps > 0;
}
