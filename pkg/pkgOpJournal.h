// The journal SYSTEM/PACKAGES/PKGOP.JNL of an install or a removal: its text,
// its durable exclusive write, closing it, and recovery of an operation that
// a crash interrupted.
//
// The text is LF-terminated lines: "YOZ package operation 1", the package id,
// the SHA-256 (64 lower-case hex digits) of the record text the operation
// leaves (a removal, which leaves none, writes 64 zeros: no record matches),
// then the lines of its kind. A line holds a path and fields after "|";
// readers of the first form act only on lines with two "|" and skip the rest,
// so every later line has one "|", and facts about the operation itself have
// the path "*".
//
// An install of acme.edit 1.1.0 over 1.0.0 (EDIT.APP changed, NEW.HLP new,
// OLD.TXT of 1.0.0 dropped):
//
//   YOZ package operation 1
//   acme.edit
//   <SHA-256 of the new record text>
//   *|version 1.1.0
//   APPS/ACME/EDIT/EDIT.APP|EDIT.$AP|EDIT.~AP
//   APPS/ACME/EDIT/NEW.HLP|NEW.$HL|
//   APPS/ACME/EDIT/EDIT.APP|= 11 <SHA-256 of the new EDIT.APP> 9
//   APPS/ACME/EDIT/NEW.HLP|= 20 <SHA-256 of the new NEW.HLP> -
//   APPS/ACME/EDIT/OLD.TXT|14 <SHA-256 of the old OLD.TXT>
//
// "path|new|old": the base names of the file's new sibling and old sibling
// (empty when the target did not exist). "path|= size sha256 oldsize": what
// the new content is and how long the old one was ("-" when there was none),
// so that recovery knows every sibling by its content. "path|size sha256": a
// file of the installed version that the install deletes (those of no other
// package). Journals without the version or the "|=" lines (older ones) are
// processed too.
//
// A removal of acme.edit 1.1.0 (with -f: "*|remove force"):
//
//   YOZ package operation 1
//   acme.edit
//   0000000000000000000000000000000000000000000000000000000000000000
//   *|remove
//   *|version 1.1.0
//   APPS/ACME/EDIT/EDIT.APP|11 <SHA-256 of EDIT.APP>
//   APPS/ACME/EDIT/NEW.HLP|20 <SHA-256 of NEW.HLP>
//
// Recovery finishes a removal: it deletes the files listed (unless they
// changed, without force), then the record.
#pragma once

#include "pkgTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PkgJournalFile {
  std::string path;    // as the manifest spells it
  std::string newName; // base name of the new sibling
  std::string oldName; // base name of the old sibling, "" for a new file
  uint32_t newSize = 0;
  uint8_t newSha256[kPkgDigestSize] = {};
  int64_t oldSize = -1; // -1 when the target did not exist
};

struct PkgJournalDrop {
  std::string path;
  uint32_t size = 0;
  uint8_t sha256[kPkgDigestSize] = {};
};

// root joined (case-matching) with SYSTEM/PACKAGES/PKGOP.JNL.
bool pkgOpJournalPath(const char *root, char *out, size_t outSize);
std::string pkgOpJournalText(const char *id, const char *version,
                             const uint8_t recordDigest[kPkgDigestSize],
                             const std::vector<PkgJournalFile> &files,
                             const std::vector<PkgJournalDrop> &drops);
std::string pkgOpJournalRemovalText(const char *id, const char *version, bool force,
                                    const std::vector<PkgJournalDrop> &drops);
// Creates the journal with the text, durably (file and folder synced), never
// over an existing one: 0 written, 1 one exists already, 2 cannot be written
// (errno says why; nothing is left behind).
int pkgOpJournalWrite(const char *root, const std::string &text);

// Syncs each folder (one the operation emptied and removed has nothing left
// to sync). False, with "X could not be synced (reason)" in *trouble, at the
// first that fails.
bool pkgOpSyncFolders(const std::vector<std::string> &folders, std::string *trouble);

// How closing a journal went.
enum class PkgJournalClose {
  Closed,    // the tree synced, the journal deleted, its folder synced
  Kept,      // the tree could not be synced: the journal stays for the next writer
  Undeleted, // the journal could not be deleted
  Unsynced,  // deleted, but its folder could not be synced
};
// Closes the journal of an operation that is finished or undone: syncs the
// tree (so that no move or deletion the journal could redo is lost), deletes
// the journal and syncs its folder. changed: the folders whose entries the
// operation changed since it last synced them, when it knows them (each is
// synced, a cheaper sync than the whole file system's); null syncs the whole
// tree. What failed is described in *trouble ("X could not be synced
// (reason)"), for the sentence of the caller.
PkgJournalClose pkgOpJournalClose(const char *root, const std::vector<std::string> *changed,
                                  std::string *trouble);

// Puts one file back: target t, new sibling n, old sibling o (null when the
// target did not exist before the install). Each outcome can be repeated.
// False (errno set where a call failed) when it cannot be done.
bool pkgOpUndoFile(const char *t, const char *n, const char *o);
// Notes every folder of path, from its deepest up to and including the first
// component named like the vendor part of id, for removal when it is empty.
// A folder whose name cannot be told (its parent cannot be read) is added,
// as the path spells it, to left when that is given: it may stay behind.
void pkgOpNoteFolders(std::vector<std::string> &folders, const char *root, const char *id,
                      const std::string &path, std::vector<std::string> *left = nullptr);
// Removes the noted folders that are empty, deepest first (each synced
// before it goes), and forgets them. A folder that could not be removed for
// another reason than its content goes to left; a failed sync is described
// in *unsynced (when still empty) and its folder stays.
void pkgOpTidyFolders(std::vector<std::string> &folders, std::vector<std::string> *left,
                      std::string *unsynced);

// The scratch list SYSTEM/PACKAGES/PKGOP.TMP: every scratch sibling an
// install creates is added (root-relative) before it is created, so that the
// next writer can tell the scratch of a killed install from anyone else's
// file and none is left behind. False, with a sentence in err, when it
// cannot be noted: the sibling must then not be made.
// Folders an install makes are listed (with a trailing "/") before they are
// made (pkgOpMakeFolders), so that the next writer removes them when empty.
[[nodiscard]] bool pkgOpScratchNote(const char *root, const std::string &relative, char *err,
                                    size_t errSize);
// Makes folder (inside root) and its missing parents, each listed first;
// the folders made are added to made, outermost first. False, with the
// sentence in err, when one could not be listed or folder is not a folder
// afterwards.
bool pkgOpMakeFolders(const char *root, const char *folder, std::vector<std::string> *made,
                      char *err, size_t errSize);
// Deletes the list (the scratch it names is gone or moved in). False (errno
// set) when it exists and cannot be deleted.
bool pkgOpScratchForget(const char *root);
// The scratch files the list names that are there (as the list spells them),
// for a reader: what the next writer deletes unless an install is at work.
std::vector<std::string> pkgOpScratchLook(const char *root);

enum class PkgRecovery {
  Clean,      // nothing to do, or the operation is finished or undone
  Unfinished, // something could not be done or synced: the journal stays (sentence)
  Failed,     // the journal, the list or the record could not be read: nothing touched
  Foreign,    // a journal this program cannot process: left alone (sentence)
};
// What recovery did, for the lines a writer shows before its own work.
struct PkgRecoveryReport {
  // "the install of acme.edit 1.1.0 that was under way is undone", or "".
  std::string done;
  // Files and folders that could not be deleted, and old files kept because
  // they changed since they were installed (joined to the root).
  std::vector<std::string> left, kept;
  // Scratch files of a stopped install that were deleted.
  size_t scratch = 0;
};
// Finishes or undoes the operation whose journal lies under root, then
// deletes the scratch of an install killed before its journal. Does nothing
// while an operation of this process holds the journal or has scratch of its
// own. Every outcome but Clean leaves one sentence in err, saying what the
// user must do.
PkgRecovery pkgOpRecover(const char *root, PkgRecoveryReport *report, char *err, size_t errSize);
// What a reader may say about the journal under root, without acting on it
// (and while no writer holds it): Clean (none), Unfinished (one recovery can
// process: *operation is "the install of acme.edit 1.1.0" or "the removal of
// ...", err the sentence that it was interrupted and what settles it),
// Foreign or Failed (with the sentence of pkgOpRecover).
PkgRecovery pkgOpJournalLook(const char *root, std::string *operation, char *err, size_t errSize);
