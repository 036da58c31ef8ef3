// The files of a package, read entry by entry and each proven against the
// manifest: check, verify, describe and install all read a package through
// this one reader, so a package means the same to all of them.
//
// Every entry other than PACKAGE.INI and PACKAGE.SIG must be a file of the
// manifest, found once, of the listed size and SHA-256, and every file of
// the manifest must be found. Entries are inflated and hashed on worker
// threads (platformThread.h) while the next ones are read; whatever thread
// finds a fault, the one reported is the first in archive order, as when
// everything is read in turn. The bytes of a proven header go where the open
// callback says: nowhere (hashed only) or into a file (an install's scratch
// sibling), which is complete once the reader is done.
//
//   PkgEntries *r = pkgEntriesOpen(file, &manifest, nullptr, nullptr);
//   PkgStep rc;
//   while ((rc = pkgEntriesStep(r, 1 << 20)) == PkgStepMore)
//     show(pkgEntriesOffset(r));
//   if (rc == PkgStepFailed) report(pkgEntriesFault(r), pkgEntriesText(r));
//   pkgEntriesFree(r);
#pragma once

#include "pkgManifest.h"
#include "pkgTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct PkgEntries;

// Where the bytes of manifest file index go, asked on the reading thread once
// its entry's header is proven: *fd is a descriptor open for writing (the
// reader writes the bytes and closes it) or stays -1 to hash them only.
// False with a sentence in err fails the reading at that entry.
using PkgEntriesOpenFn = bool (*)(void *context, size_t index, int *fd, char *err, size_t errSize);

enum class PkgEntriesFault {
  None,
  Archive,  // the archive itself: pkgEntriesText is the ZIP layer's clause
  Preamble, // PACKAGE.INI or PACKAGE.SIG could not be read through: the clause,
            // and pkgEntriesCurrent names the entry
  File,     // a file against the manifest: pkgEntriesText is the sentence
};

// A reader of the package open as file (the caller's; it stays open until
// the reader is freed) against manifest, which must outlive the reader. open
// may be null: every file is then hashed only. Null when out of memory.
[[nodiscard]] PkgEntries *pkgEntriesOpen(FILE *file, PkgManifest *manifest, PkgEntriesOpenFn open,
                                         void *context);
// Reads one header or about budget bytes: PkgStepMore, PkgStepDone (every
// file of the manifest found and proven, every file written and closed) or
// PkgStepFailed (see pkgEntriesFault).
[[nodiscard]] PkgStep pkgEntriesStep(PkgEntries *reader, int budget);
PkgEntriesFault pkgEntriesFault(const PkgEntries *reader);
// The clause or sentence of the fault; "" while none.
const char *pkgEntriesText(const PkgEntries *reader);
// The name of the entry being read, as shown in messages.
const char *pkgEntriesCurrent(const PkgEntries *reader);
// Bytes of the package read so far, for progress.
uint64_t pkgEntriesOffset(const PkgEntries *reader);
// Bytes of the files proven so far, and of the one being read.
uint64_t pkgEntriesBytes(const PkgEntries *reader);
// Ends the reader in any state (null is allowed): worker threads finish the
// file in hand and stop, and every descriptor the open callback gave is
// closed. The files stay where they are: they are the caller's.
void pkgEntriesFree(PkgEntries *reader);
