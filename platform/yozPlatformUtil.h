// The platform layer shared by the YOZ host tools: DOS-style paths in fixed
// buffers, whole-file reads and crash-safe writes, folders and copies, DOS
// file names, the log, small text helpers and the user-folder layout.
//
// Conventions used throughout:
// - Path buffers are caller-owned, kPlatformPathSize (260) bytes, passed
//   together with their size. A result that does not fit makes the call fail;
//   a path is never silently shortened. After a failure the buffer content is
//   unspecified.
// - Input paths may use '/' or '\' and a drive prefix "X:"; paths built here
//   use '/' only. Names are compared ignoring ASCII case.
// - Nothing here prints. Failures are reported by the result and, where a
//   host call failed, by errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

// Size of every path buffer: 259 characters and the terminating NUL.
inline constexpr size_t kPlatformPathSize = 260;

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// True for '/' and '\'.
bool platformPathIsSep(int ch);
// A path's byte as paths compare by DOS rules: either separator is "/", and
// ASCII letters are lower case (the rule of the "C" locale, the only one
// these programs run in). Every lookup of a path by its key goes through it.
constexpr unsigned char platformPathKeyByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == '\\' ? '/' : u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}
// True if the path begins with a separator or with a letter and ':' (so "X:"
// and "X:NAME" count as absolute). False for null.
bool platformPathIsAbsolute(const char *path);
// True for "/", "\", "X:", "X:/" and "X:\".
bool platformPathIsRoot(const char *path);

// Joins folder and name into out. An empty folder or an absolute name gives
// the name alone; otherwise "/" is put between them unless the folder already
// ends in a separator. Every '\' of the result becomes '/'. False (errno
// ENAMETOOLONG) if the result does not fit.
[[nodiscard]] bool platformPathJoin(char *out, size_t outSize, const char *folder,
                                    const char *name);
// The case-matching join: the plain join, then the letter case of each path
// component that is missing on disk as written is adjusted to an existing
// entry of its folder that differs only in case. Components after the first
// one that matches nothing are left as they are. Same result as the plain
// join, except that a folder that is there and cannot be listed (errno says
// why) fails the join: the path might otherwise name a second folder beside
// one that differs only in case. The package library calls this for every path
// it builds.
[[nodiscard]] bool __wrap_platformPathJoin(char *out, size_t outSize, const char *folder,
                                           const char *name);

// Folder listings the case-matching join keeps, case-folded, while a scope
// holds them on this thread: an operation that joins a thousand new names in
// one folder lists it once rather than once a name. Only the last component
// of a path is matched against a kept listing, and only while the folder is
// the one (device and inode) that was listed; folders on the way are always
// listed afresh, and a folder made through platformMkdirNoted drops its
// parent's listing, so a kept listing never hides a folder of another letter
// case. The holder must not itself create names it will join in another
// letter case while it holds them.
struct PlatformJoinNames {
  struct Folder {
    dev_t dev = 0;
    ino_t ino = 0;
    std::unordered_map<std::string, std::string> names; // lower case -> as listed
  };
  std::unordered_map<std::string, Folder> folders; // by the folder's path text
};
// Puts names in use for this thread's case-matching joins until its end.
class PlatformJoinNamesScope {
public:
  explicit PlatformJoinNamesScope(PlatformJoinNames *names);
  ~PlatformJoinNamesScope();
  PlatformJoinNamesScope(const PlatformJoinNamesScope &) = delete;
  PlatformJoinNamesScope &operator=(const PlatformJoinNamesScope &) = delete;

private:
  PlatformJoinNames *previous_;
};
// Forgets the kept listing of the folder that holds path (after a change
// there that the join must see).
void platformJoinNamesForget(const char *path);

// Pointer just after the last separator; for "X:NAME" just after the ':';
// otherwise the path itself. "" for null.
const char *platformPathBaseName(const char *path);
// Pointer to the last separator, or null if there is none.
const char *platformPathDirEnd(const char *path);
// Folder part: "NAME" -> ".", "/NAME" -> "/", "A/B/" -> "A/B", "X:NAME" ->
// "X:", "X:/NAME" -> "X:/", "" -> ".". Nothing is written when it does not fit.
[[nodiscard]] bool platformPathDirName(const char *path, char *out, size_t outSize);
// Parent folder: "A/B/" and "A/B" -> "A", "/A" -> "/", "X:/A" -> "X:/". False
// for a root, an empty path or a path without a separator.
[[nodiscard]] bool platformPathParent(const char *path, char *out, size_t outSize);
// Sibling name that keeps 8.3 names valid: the extension of the last
// component is replaced by suffix plus as many leading characters of the old
// extension as keep the whole at four ("PACKAGE.INI" + ".$" ->
// "PACKAGE.$IN"; "NAME.TXT" + ".~07" -> "NAME.~07"; "README" -> "README.$").
// False if it does not fit or equals the path ignoring case.
[[nodiscard]] bool platformPathSibling(char *out, size_t outSize, const char *path,
                                       const char *suffix);
// True if both texts name the same path: case and separator kind are ignored,
// as is one trailing separator. No file system access; null never matches.
bool platformPathSame(const char *a, const char *b);
// If path lies at or below folder (text comparison as platformPathSame),
// pointer to the rest of path below it ("" when path is the folder itself);
// otherwise null.
const char *platformPathIsUnder(const char *path, const char *folder);
// Absolute form: an absolute path is copied unchanged, any other is joined to
// the current working folder. No "." or ".." is resolved.
[[nodiscard]] bool platformPathAbsolute(const char *path, char *out, size_t outSize);
// Turns every separator into '/' in place; returns buf (null for null).
char *platformPathNative(char *buf);
// In place: '\' -> '/', runs of separators collapsed (a leading pair is kept),
// one trailing separator dropped except for "/" and "X:/"; returns buf.
char *platformPathTidy(char *buf);
// Resolves links, "." and ".." (realpath); for a file that does not exist yet
// its folder is resolved and the base name appended; if that fails too the
// path is copied unchanged.
[[nodiscard]] bool platformTruePath(const char *path, char *out, size_t outSize);
// Copies the path unchanged (long and short names are the same on the host).
[[nodiscard]] bool platformShortPath(const char *path, char *out, size_t outSize);

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------

// The whole file plus a terminating NUL, allocated with malloc (the caller
// frees it), or null. *outLen (if given) receives the size, 0 on failure.
// Files above 2147483646 bytes are refused, and so is anything but a plain
// file (a folder with EISDIR; a FIFO, device or socket with EINVAL, without
// blocking on it).
[[nodiscard]] char *platformReadFile(const char *path, uint32_t *outLen = nullptr);
// Writes data to a scratch sibling (".$"), flushes it to the disk and puts it
// in place of path with platformReplaceFile, so path always holds either the
// complete old or the complete new content. An existing target keeps its
// permission bits. True if path now holds exactly the data.
[[nodiscard]] bool platformWriteFile(const char *path, const void *data, int len);
// As platformWriteFile for files holding secrets: the scratch file is created
// with mode 0600 from the start and the target ends with mode 0600, whatever
// the umask and whatever the mode of the file it replaces.
[[nodiscard]] bool platformWriteFileSecret(const char *path, const void *data, int len);
// Writes a file that must be new, for files whose loss cannot be undone (a
// secret key): the data goes to a scratch sibling, is flushed, and only then
// gets the name, by a rename that cannot replace anything. False with errno
// EEXIST when path exists (a dangling link too), also when another writer
// took the name first; the existing file is left as it was and no scratch
// stays. secret: created 0600 from the start, as platformWriteFileSecret.
[[nodiscard]] bool platformWriteFileNew(const char *path, const void *data, int len, bool secret);
// Creates a new empty sibling of path (see platformPathSibling) exclusively,
// trying suffix and then its numbered forms (".$00" to ".$99"); its name is
// left in out. errno is EEXIST when every candidate exists.
[[nodiscard]] bool platformScratchFile(char *out, size_t outSize, const char *path,
                                       const char *suffix);
// As platformScratchFile, but the new file is created with the given
// permission bits (before the umask) and left open: the result is its
// write-only descriptor, or -1. Use mode 0600 for files that will hold
// secrets, so the file is never readable by others, not even briefly.
[[nodiscard]] int platformScratchOpen(char *out, size_t outSize, const char *path,
                                      const char *suffix, mode_t mode);
// Asked about each free candidate (a name that does not exist) before it is
// created: 1 creates it, 0 passes it over, -1 gives up (errno as it left it).
using PlatformScratchClaimFn = int (*)(void *context, const char *candidate);
// As platformScratchOpen, for a caller that must note a name (in a list of
// what to delete after a crash) before the file exists, so that no moment
// has the file without the note. A claimed name that someone else creates
// first ends the search: -1 with errno EEXIST.
[[nodiscard]] int platformScratchClaim(char *out, size_t outSize, const char *path,
                                       const char *suffix, mode_t mode,
                                       PlatformScratchClaimFn claim, void *context);
// Puts newFile in place of target; newFile is always consumed (renamed or
// deleted). An existing target that is a folder or lacks owner write
// permission is refused with errno EACCES and left untouched. An existing
// target is replaced by one atomic rename; only where that rename fails is
// the target first moved aside (".~") and then replaced.
[[nodiscard]] bool platformReplaceFile(const char *newFile, const char *target);
// The host rename: 0, or -1 with errno set.
[[nodiscard]] int platformRename(const char *from, const char *to);

// Durability helpers. platformSyncFile flushes a file's data to the disk
// (fsync). platformSyncDir flushes a folder (fsync of the folder), so that
// creations, renames and deletions of its entries survive a power loss.
// True on success; errno is set on failure.
[[nodiscard]] bool platformSyncFile(const char *path);
[[nodiscard]] bool platformSyncDir(const char *folder);
// Flushes everything written to the file system that holds path (syncfs):
// one call makes a whole tree's new files and folder entries durable.
[[nodiscard]] bool platformSyncTree(const char *path);
// Creates path exclusively, writes data, flushes it and then its folder, so
// that once this returns true the file and its name survive a power loss.
// errno is EEXIST when the file exists already (it is left untouched); on
// any other failure nothing is left behind.
[[nodiscard]] bool platformCreateDurable(const char *path, const void *data, size_t len);

// Advisory lock on a lock file (created if missing), held until
// platformLockRelease or the end of the process (the kernel drops it, so no
// stale lock can outlive its owner). Two takes conflict even within one
// process: a caller that shares a lock among its own users keeps one
// descriptor per file. Waits up to waitMs for a lock held by another process; the
// result is the lock's descriptor, or -1 with errno EWOULDBLOCK (another
// process holds it; *holderPid is its process id where known, else 0) or the
// reason the file could not be opened. A shared lock on a file that does not
// exist and cannot be made is refused with that reason too.
// The lock is taken on the file the path names when it is granted: a lock
// file deleted by its holder (only ever while holding it exclusively) is
// never locked by a waiter that opened it before.
[[nodiscard]] int platformLockTake(const char *path, bool exclusive, int waitMs, long *holderPid);
// Turns a held lock into an exclusive (true) or shared one, waiting as above.
[[nodiscard]] bool platformLockChange(int fd, bool exclusive, int waitMs, long *holderPid);
void platformLockRelease(int fd);
// Replaces the text an exclusive holder keeps in its lock file by its
// process id and note (one line saying what it does; "" for none), for
// platformLockHolder. A courtesy: false only says the text was not written.
bool platformLockNote(int fd, const char *note);
// True if a process holds the lock file exclusively; *holderPid and *note
// are then what it wrote (0 and "" where unknown). Never takes, waits for or
// makes the lock file.
bool platformLockHolder(const char *path, long *holderPid, std::string *note);

// ---------------------------------------------------------------------------
// Folders and copies
// ---------------------------------------------------------------------------

// Creates the folder and its parents (mode 0755 before the umask). 0 if the
// folder exists afterwards, -1 otherwise (also for paths of 260 characters or
// more, and when the path exists as a file).
int platformMkdirRecursive(const char *path);
// As platformMkdirRecursive, adding each folder it made to made, outermost
// first, so that a failed job can remove exactly those again. True if path
// is a folder afterwards.
[[nodiscard]] bool platformMkdirNoted(const char *path, std::vector<std::string> *made);

// An abandonable copy: while a copy runs, the open streams and the scratch
// path; cleared to zero when the copy ends in any way.
struct PlatformCopyState {
  FILE *source;
  FILE *scratch;
  char scratchPath[kPlatformPathSize];
};
// Called after every written chunk; false cancels the copy.
using PlatformCopyProgressFn = bool (*)(void *ctx);

// Copies source over target through a scratch sibling, so a failed or
// cancelled copy leaves the target unchanged. Copying a path onto itself (as
// platformPathSame) succeeds without touching it. A target that is a folder
// fails with EISDIR, one without owner write permission with EACCES; a
// progress callback that answers false fails with ECANCELED. An existing
// target keeps its permission bits; a new one is owner read/write and never
// readable or writable by group or others where the source is not.
[[nodiscard]] bool platformCopyFile(const char *source, const char *target);
[[nodiscard]] bool platformCopyFileWith(PlatformCopyState *state, const char *source,
                                        const char *target, PlatformCopyProgressFn progress,
                                        void *ctx);
// Closes the streams and deletes the scratch file of an unfinished copy.
void platformCopyAbandon(PlatformCopyState *state);

// Per-file callback of platformWalkDir: full path, entry name, context.
// Return false to stop the whole walk.
using PlatformWalkFn = bool (*)(const char *path, const char *name, void *ctx);
// Visits every file below folder, depth first in listing order, skipping all
// names that begin with a dot. An unreadable folder counts as empty. False
// only if a callback stopped the walk.
bool platformWalkDir(const char *folder, PlatformWalkFn fn, void *ctx);

// Entry names of a folder (all except "." and ".."; hidden names included),
// in listing order, as a malloc'ed array of malloc'ed strings ending in a
// null pointer; null if the folder cannot be opened. Free with
// yozReadDirFree.
[[nodiscard]] char **yozReadDir(const char *folder);
// Number of names in a list of yozReadDir (0 for null).
size_t yozReadDirCount(char *const *list);
void yozReadDirFree(char **list);
// The same names as yozReadDir, into a vector (cleared first); false if the
// folder cannot be opened.
[[nodiscard]] bool platformListDir(const char *folder, std::vector<std::string> &names);

// Removes folder if it is empty: 1 it was removed, 0 it holds entries or is
// not there, -1 it could not be removed (errno says why). A refusal is judged
// by what the folder holds, not by its word alone: a FAT driver refuses a
// folder that is not empty with EPERM, not ENOTEMPTY.
int platformRemoveEmptyDir(const char *folder);

// A list in the form of yozReadDir made of the given names (never null).
char **platformNameList(const std::vector<std::string> &names);

// True if name ends with ext (with its dot), ignoring case.
bool yozHasExt(const char *name, const char *ext);
// True if the entry is a folder. type is the d_type of the listing; for
// DT_UNKNOWN and DT_LNK the entry is examined with stat (links followed).
bool platformDirEntryIsDir(const char *folder, const char *name, unsigned char type);
// Size and free space (for unprivileged users) of the file system holding
// path, in bytes; a path that does not exist yet is measured on its nearest
// existing ancestor.
[[nodiscard]] bool platformDiskSpace(const char *path, uint64_t *total, uint64_t *avail);
// True if a file can be created and deleted in folder.
bool platformDirIsWritable(const char *folder);
// True if both paths name the same file on disk (device and inode).
bool platformSameFile(const char *a, const char *b);
// What an existing file is when it holds one of the key texts the package
// tool writes, judged by its first line that is not blank or a comment: "a
// secret key" ([secret]), "a sealing key" ([sealsecret]), "a public key"
// ([key]), "the public half of a sealing key" ([sealpublic]), "a sealing
// certificate" ([seal]) or "a signature" ([signature]); secret tells whether
// it holds a secret. Null for anything else, a folder or a file that cannot
// be read. Commands ask it before they write an output, so that a slip of the
// hand never puts other bytes where a key was.
const char *platformKeyTextKind(const char *path, bool *secret = nullptr);
// Whether path exists (links not followed): 1 it does (*st filled, if
// given), 0 it does not (ENOENT, ENOTDIR, or a null path), -1 that cannot be
// told (errno says why). Code that acts on the answer must not take -1 for 0.
int platformProbe(const char *path, struct stat *st = nullptr);
// True for the errors of a file system that cannot hold permission bits
// (FAT): a copy of a file's mode that fails so is no failure of the copy.
bool platformModeUnheld(int error);
// True if path names a plain file (not a folder, FIFO, device or socket).
bool platformIsPlainFile(const char *path);
// True if platformReplaceFile would accept path as its target (it does not
// exist, or it is not a folder and has owner write permission).
bool platformCanReplaceFile(const char *path);
// A change stamp of a plain file: stamp[0] the size (0xFFFFFFFF from 4 GiB
// up), stamp[1] the modification seconds xor nanoseconds. False for paths
// with '*' or '?', missing paths and anything but plain files.
bool platformFileStamp(const char *path, uint32_t stamp[2]);
// The size field of a stat record.
off_t platformStatSize(const struct stat *st);

// Process-wide counter of changes to the set of installed packages.
void platformInstalledChanged();
int platformInstalledChangeCount();
// Process-wide read-only flag (no writable user folder could be had).
void platformSetReadOnly(bool readOnly);
bool platformIsReadOnly();

// ---------------------------------------------------------------------------
// DOS file names (one component, not a path)
// ---------------------------------------------------------------------------

// Null for a valid 8.3 name, else a fixed English sentence saying why not.
const char *platformValidateShortName(const char *name);
// Null for a valid long name, else a fixed English sentence saying why not.
const char *platformValidateLongName(const char *name);
// True if the character may stand in a long name.
bool platformLongNameChar(int ch);
// True if long names can be used (always, on the host).
bool platformLongNames();

// ---------------------------------------------------------------------------
// Log
// ---------------------------------------------------------------------------

// Appends one line (printf rules, "\n" added) to the log: the file "yoz.log"
// in the current folder by default, or the memory log. Failures are silent.
void yozLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Log file path, stored by reference (not copied); null selects "yoz.log".
void platformSetLogPath(const char *path);
// Above this many bytes the log file drops its older half; 0 or less: no limit.
void platformSetLogLimit(int bytes);
// Switches to a 16 KiB in-memory log (allocated once).
void platformSetLogMemory();
// The log file path, or "" when logging to memory.
const char *platformLogPath();
// The memory log text, or "" when there is none.
const char *platformLogMemory();

// Logs the failed allocation and stops the process (SIGSEGV, then abort).
[[noreturn]] void platformOutOfMemory(unsigned long bytes);
// The same, in the form std::set_new_handler takes.
[[noreturn]] void platformOutOfMemory();

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// Removes trailing spaces, tabs, CR and LF in place; the new length (0 for
// null).
int yozTrimRight(char *s);
// Copies s without leading spaces/tabs and trailing blanks, cut to size - 1
// characters; the copied length. Nothing is written for a null buffer or a
// size <= 0; a null s copies as "".
int yozCopyTrimmed(char *buf, int size, const char *s);
// First character that is not a space or tab; null for null.
const char *yozSkipWs(const char *s);
// Formats at buf + pos; the new position, or -1 if it did not fit, formatting
// failed or pos was outside [0, size). A chain of calls fails as a whole.
int yozStrAppendf(char *buf, int size, int pos, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// As yozStrAppendf, but a text that does not fit is cut (result size - 1);
// pos is returned unchanged when formatting failed or pos was invalid.
int yozStrAppendfCut(char *buf, int size, int pos, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends arg, in double quotes if it holds a space or tab (no escaping).
int yozArgAppend(char *buf, int size, int pos, const char *arg);
// Takes the next argument of a command-line text into out (at most size - 1
// characters kept); *quoted tells whether it was in double quotes. The
// pointer to continue from, or null when no argument is left.
const char *yozNextArg(const char *text, char *out, int size, bool *quoted);
// Wildcard match ('*', '?', other characters ignoring case) of the first
// patternLen characters of pattern against the whole name.
bool globMatchLen(const char *pattern, size_t patternLen, const char *name);
bool platformGlobMatch(const char *pattern, const char *name);
// True if name matches any pattern of a list separated by ';', ',', spaces or
// tabs. A null or empty list matches everything; "*.*" matches every name.
bool platformFilterMatch(const char *name, const char *filter);
// Index (1..argc-1) of the first argument beginning with prefix (ignoring
// case), or -1; arguments after one beginning with "/RUN=" are not searched.
int platformFindSwitch(int argc, const char *const *argv, const char *prefix);
// Removes every CR in place; the new length.
int platformStripLineEndings(char *buf, int len);
// "\n".
const char *platformLineEnding();

// ---------------------------------------------------------------------------
// Install layout and user folders
// ---------------------------------------------------------------------------

// Asset kinds and their folder names.
enum PlatformKind {
  PLATFORM_KIND_FONTS = 0,
  PLATFORM_KIND_SOUNDS = 1,
  PLATFORM_KIND_THEMES = 2,
  PLATFORM_KIND_WPAPER = 3,
  PLATFORM_KIND_BANKS = 4,
  PLATFORM_KIND_SAVERS = 5,
};

// The YOZUSER value with '/' separators, or "" if unset, empty or 260
// characters or longer. Points to a process-wide buffer.
const char *platformUserEnvDir();
// The user folder of the installation at root (null or empty: none):
// YOZUSER, or "USER", joined to the root when relative ("R" -> "R/USER").
[[nodiscard]] bool platformUserDirOf(char *out, size_t outSize, const char *root);
// The current user folder (set by platformUserInit, else from the setting).
const char *platformUserDir();
// Sets up the user folder at desktop start (creates it, falls back to
// TEMP/YOZUSER, seeds YOZ.INI), or sets the read-only flag.
void platformUserInit();
// The user folder joined with rel.
[[nodiscard]] bool platformUserPath(char *out, size_t outSize, const char *rel);
// True if the user folder had to move to the temporary folder.
bool platformUserInTemp();
// The user's settings file, "YOZ.INI" in the user folder.
const char *platformYozIniPath();
// TEMP, else TMP (with '/' separators), or null.
const char *platformTempDir();
// A program's personal folder below the user folder.
[[nodiscard]] bool platformAppUserDir(char *out, size_t outSize, const char *programPath);
// "FONTS", "SOUNDS", "THEMES", "WPAPER", "BANKS", "SAVERS"; null otherwise.
const char *platformKindName(int kind);
// SHARED/<kind folder>, or <user folder>/<kind folder> when personal.
[[nodiscard]] bool platformKindDir(char *out, size_t outSize, int kind, bool personal);
// Finds a kind's file (personal folder first, then shared); its path in out.
[[nodiscard]] bool platformKindFind(char *out, size_t outSize, int kind, const char *name);
// The name to store for a file in a kind folder ("NAME" or "SUB/NAME").
[[nodiscard]] bool platformKindNameOf(int kind, const char *path, char *out, size_t outSize);
// Merged, sorted names of a kind (personal first, then shared ones not among
// them), as a yozReadDir list; never null. Free with yozReadDirFree.
char **platformKindReadDir(int kind);
// The personal kind folder if it exists, otherwise the shared one.
bool platformKindBrowseDir(char *out, size_t outSize, int kind);
// Names of a folder's files and of the files of its direct subfolders (as
// "SUB/NAME"), as a yozReadDir list, or null if the folder cannot be read.
char **kindList(const char *folder);
// strcasecmp order of two char * (qsort style: pointers to the pointers).
int kindNameCompare(const void *a, const void *b);
// Walk callback copying one file of the user folder (ctx: that folder's
// path) to the same place in the current user folder.
bool userSeedFile(const char *path, const char *name, void *ctx);

// ---------------------------------------------------------------------------
// Stop signals
// ---------------------------------------------------------------------------

// Catches SIGINT, SIGTERM and SIGHUP: instead of ending the process, a signal
// is remembered, so a long job can stop through its own stop path (deleting
// its scratch files, leaving old outputs as they were) and exit with a
// sentence. System calls are restarted, so no read or write fails half-way
// because of the signal. A second signal of the same kind while the first is
// still being handled ends the process as the default would (a user who
// presses Ctrl-C twice means it).
void platformStopSignalsCatch();
// Puts the default handling back; a signal remembered stays remembered.
void platformStopSignalsRelease();
// The signal that asked to stop (SIGINT, SIGTERM or SIGHUP), or 0.
int platformStopSignal();
// Forgets a remembered signal (for tests and for a host that carries on).
void platformStopSignalClear();
// "interrupted" for SIGINT, "terminated" for SIGTERM, "hung up" for SIGHUP,
// "stopped" otherwise: the word a sentence about the stop uses.
const char *platformStopSignalWord(int sig);

// ---------------------------------------------------------------------------
// Standard output
// ---------------------------------------------------------------------------

// Called first in main: a write to a closed pipe then fails with EPIPE instead
// of ending the process in silence, so the program can say so and fail.
void platformOutputBegin();
// Called last in main with the status the program would end with: flushes
// standard output and, when that or an earlier write to it failed, prints
// "PROGRAM: Cannot write to standard output: REASON." on standard error and
// returns 1. Otherwise returns status unchanged.
int platformOutputEnd(const char *program, int status);
