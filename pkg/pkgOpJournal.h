// The install journal SYSTEM/PACKAGES/PKGOP.JNL: its text, its durable
// exclusive write, and recovery of an install that a crash interrupted.
//
// Text, every line ending in LF: "YOZ package operation 1", the package id,
// the SHA-256 (hex) of the record the install writes, one "path|new|old"
// line per file (the base names of its new and old siblings, old empty for a
// new file), then lines with a single "|" that readers of the first form
// skip: "path|= size sha256 oldsize" for each file (what its new content is,
// and how long the old one was; "-" when there was none), so recovery knows
// what each sibling holds, and "path|size sha256" for each file of the old
// version that the install deletes.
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
std::string pkgOpJournalText(const char *id, const uint8_t recordDigest[kPkgDigestSize],
                             const std::vector<PkgJournalFile> &files,
                             const std::vector<PkgJournalDrop> &drops);
// The journal of a removal: the header, the id, a line of zeros where an
// install has its record's digest (no record ever matches it, so a reader of
// install journals alone finds nothing to do and deletes it), "*|remove" (or
// "*|remove force"), then a "path|size sha256" line for each file it deletes.
// Recovery finishes the removal.
std::string pkgOpJournalRemovalText(const char *id, bool force,
                                    const std::vector<PkgJournalDrop> &drops);
// Creates the journal with the text, durably (file and folder synced), never
// over an existing one: 0 written, 1 one exists already, 2 cannot be written
// (nothing is left behind).
int pkgOpJournalWrite(const char *root, const std::string &text);

// Puts one file back: target t, new sibling n, old sibling o (null when the
// target did not exist before the install). Each outcome can be repeated.
bool pkgOpUndoFile(const char *t, const char *n, const char *o);
// Notes every folder of path, from its deepest up to and including the first
// component named like the vendor part of id, for removal when it is empty.
void pkgOpNoteFolders(std::vector<std::string> &folders, const char *root, const char *id,
                      const std::string &path);
// Removes the noted folders that are empty, deepest first (each synced
// before it goes), and forgets them.
void pkgOpTidyFolders(std::vector<std::string> &folders);

// The scratch list SYSTEM/PACKAGES/PKGOP.TMP: every scratch sibling an
// install creates is added (root-relative) before it is created, so that the
// next writer can tell the scratch of a killed install from anyone else's
// file and none is left behind. False, with a sentence in err, when it
// cannot be noted: the sibling must then not be made.
[[nodiscard]] bool pkgOpScratchNote(const char *root, const std::string &relative, char *err,
                                    size_t errSize);
// Deletes the list (the scratch it names is gone or moved in).
void pkgOpScratchForget(const char *root);

enum class PkgRecovery {
  Clean,      // no journal, or the install is finished or undone
  Unfinished, // a file could not be put back: the journal stays (sentence)
  Failed,     // the journal or the record could not be read: nothing touched
};
// Finishes or undoes the install whose journal lies under root, then deletes
// the scratch of an install killed before its journal. Does nothing while an
// operation of this process holds the journal or has scratch of its own.
// Unfinished and Failed leave one sentence in err.
PkgRecovery pkgOpRecover(const char *root, char *err, size_t errSize);
