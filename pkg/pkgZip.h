// The package ZIP layer: a streaming reader that takes an archive front to
// back from any byte source without seeking, and a writer that builds an
// archive in a seekable file. Both work in steps and in fixed buffers, so an
// archive of any size is handled in bounded memory.
//
// Reading (every entry's data must be run to completion, PkgZipResult::Done, before
// the next pkgZipNext; pass a null sink to skip data while still verifying
// it):
//
//   FILE *f = fopen(path, "rb");
//   PkgZipReader *r = pkgZipOpen(pkgZipFileRead, f);
//   PkgZipEntry e;
//   PkgZipResult rc;
//   while ((rc = pkgZipNext(r, &e)) == PkgZipResult::Entry) {
//     PkgZipResult d;
//     while ((d = pkgZipData(r, sink, ctx, 65536)) == PkgZipResult::More) {
//     }
//     if (d == PkgZipResult::Failed) break;
//   }
//   if (pkgZipProblem(r) != 0) report("%s: %s", path, pkgZipProblemText(r));
//   pkgZipClose(r);
//   fclose(f);
//
// Writing:
//
//   PkgZipWriter *w = pkgZipCreate(path);
//   pkgZipBeginFile(w, "BIN/APP.EXE", hostPath);
//   while ((rc = pkgZipStep(w, 65536)) == PkgZipResult::More) {
//   }
//   ...
//   pkgZipFinish(w);   // or pkgZipAbort(w): frees w, removes the file
//
// Copying an entry raw (no recompression): after pkgZipNext gave entry e,
//   pkgZipBeginCopy(w, &e);
//   while ((rc = pkgZipDataPacked(r, pkgZipCopyWrite, w, 65536)) == PkgZipResult::More) {
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Results of pkgZipNext, pkgZipData, pkgZipDataPacked and pkgZipStep. A type
// of its own: the same small numbers mean other things as a job's step
// results (PkgStep), and a comparison of the two does not compile.
enum class PkgZipResult {
  Entry = 0,  // pkgZipNext: an entry was read, its data is next
  End = 1,    // pkgZipNext: no more entries
  More = 2,   // more to do
  Done = 3,   // the entry's data is complete (and verified, when reading)
  Failed = 4, // failed; for a reader see pkgZipProblem
};
// The older names, still used by pkgEntries.cpp.
inline constexpr PkgZipResult PKG_ZIP_ENTRY = PkgZipResult::Entry;
inline constexpr PkgZipResult PKG_ZIP_END = PkgZipResult::End;
inline constexpr PkgZipResult PKG_ZIP_MORE = PkgZipResult::More;
inline constexpr PkgZipResult PKG_ZIP_DONE = PkgZipResult::Done;
inline constexpr PkgZipResult PKG_ZIP_FAILED = PkgZipResult::Failed;

// Problem codes of a reader; the first problem met is kept.
enum PkgZipProblemCode : int {
  PKG_ZIP_PROBLEM_NONE = 0,
  PKG_ZIP_PROBLEM_READ = 1,       // the read function reported an error
  PKG_ZIP_PROBLEM_KEEP = 2,       // the data callback refused bytes
  PKG_ZIP_PROBLEM_DAMAGED = 3,    // damage of any kind
  PKG_ZIP_PROBLEM_FORM = 4,       // a form outside the subset, or a call out of order
  PKG_ZIP_PROBLEM_DIRECTORY = 5,  // the central directory or end record disagrees with the entries
  PKG_ZIP_PROBLEM_TRAILING = 6,   // bytes follow the end record
  PKG_ZIP_PROBLEM_PLACE = 7,      // PACKAGE.INI other than first, PACKAGE.SIG other than second
  PKG_ZIP_PROBLEM_HIDDEN_END = 8, // the archive comment holds an end record
};

// Longest entry name, in bytes.
constexpr size_t PKG_ZIP_NAME_MAX = 259;

// The signatures that begin the ZIP records.
inline constexpr uint32_t kPkgZipLocalSig = 0x04034B50;
inline constexpr uint32_t kPkgZipCentralSig = 0x02014B50;
inline constexpr uint32_t kPkgZipEndSig = 0x06054B50;
inline constexpr uint32_t kPkgZipZip64EndSig = 0x06064B50;
inline constexpr uint32_t kPkgZipZip64LocatorSig = 0x07064B50;
// ZIP64, which packages never use, shows in a "version needed" of 45 or
// more, or in an extra field of this id.
inline constexpr unsigned kPkgZipZip64Version = 45;
inline constexpr uint16_t kPkgZipZip64ExtraId = 0x0001;

// The fixed parts of the ZIP records, in bytes: a local header and a central
// directory header before the entry's name, the end record before its comment.
inline constexpr size_t kPkgZipLocalHeaderSize = 30;
inline constexpr size_t kPkgZipCentralHeaderSize = 46;
inline constexpr size_t kPkgZipEndSize = 22;

struct PkgZipEntry {
  char name[PKG_ZIP_NAME_MAX + 1]; // as stored, without a trailing "/"
  bool folder;                     // the stored name ended in "/" (no data)
  uint16_t method;                 // 0 stored, 8 deflated
  uint16_t date;                   // DOS date
  uint16_t time;                   // DOS time
  uint32_t crc;                    // CRC-32 from the local header
  uint32_t packed;                 // compressed size
  uint32_t size;                   // uncompressed size
};

// Byte source: fills up to capacity bytes; returns the number read, 0 at the
// end of the source, negative on a read error.
typedef int (*PkgZipSource)(void *context, void *buffer, int capacity);
// Data callback: returns true to go on; false makes the reader fail with
// problem 2.
typedef bool (*PkgZipSink)(void *context, const void *bytes, size_t count);

struct PkgZipReader;
struct PkgZipWriter;

// ---- Reader ----

// A new reader between entries, or null when out of memory.
[[nodiscard]] PkgZipReader *pkgZipOpen(PkgZipSource read, void *context);
// PkgZipResult::Entry, PkgZipResult::End or PkgZipResult::Failed. PkgZipResult::End comes only once
// the central directory has been read and agrees with every entry read
// (names, methods, flags, CRCs, sizes, offsets, count), the end record agrees
// with the directory, and the source ends with the end record's comment.
[[nodiscard]] PkgZipResult pkgZipNext(PkgZipReader *reader, PkgZipEntry *entry);
// Delivers the current entry's uncompressed bytes to sink (may be null);
// PkgZipResult::More, PkgZipResult::Done (complete and verified) or PkgZipResult::Failed. The
// budget roughly bounds the bytes of work done in one call.
[[nodiscard]] PkgZipResult pkgZipData(PkgZipReader *reader, PkgZipSink sink, void *context,
                                      int budget);
// As pkgZipData, but the sink receives the entry's compressed bytes while the
// uncompressed data is still counted and checked.
[[nodiscard]] PkgZipResult pkgZipDataPacked(PkgZipReader *reader, PkgZipSink sink, void *context,
                                            int budget);
// Whether the current entry can be taken packed (pkgZipTakePacked): none of
// its data is read yet, and it is deflated with its packed and unpacked
// sizes at most 8 MiB, or stored and no larger.
bool pkgZipCanTakePacked(const PkgZipReader *reader);
// Instead of pkgZipData for such an entry: puts its compressed (or stored)
// bytes in packed, which has room for entry.packed bytes; PkgZipResult::More until
// all are there, then PkgZipResult::Done. Nothing of the data is checked here:
// pkgZipUnpack does it, so that entries can be unpacked on other threads
// while the next are read.
[[nodiscard]] PkgZipResult pkgZipTakePacked(PkgZipReader *reader, unsigned char *packed,
                                            int budget);
// The data of an entry taken packed, checked for size and CRC as pkgZipData
// checks it: inflated into room (entry.size bytes) for a deflated entry, the
// packed bytes themselves for a stored one. Null when it is damaged (the
// clause pkgZipDamagedText() says so).
[[nodiscard]] const unsigned char *pkgZipUnpack(const PkgZipEntry *entry,
                                                const unsigned char *packed, unsigned char *room);
const char *pkgZipDamagedText();
// Uncompressed bytes of the current entry delivered so far; 0 outside data.
uint64_t pkgZipDoneBytes(const PkgZipReader *reader);
// Offset in the source of the next byte the reader will use.
uint64_t pkgZipOffset(const PkgZipReader *reader);
PkgZipProblemCode pkgZipProblem(const PkgZipReader *reader);
// Lower-case clause for the problem code, to follow the caller's own words
// ("%s: %s").
const char *pkgZipProblemText(const PkgZipReader *reader);
// Frees the reader in any state; the byte source stays the caller's.
void pkgZipClose(PkgZipReader *reader);
// Read function over a stdio stream opened "rb" (pass the FILE * as context).
int pkgZipFileRead(void *stream, void *buffer, int capacity);

// Copies an entry name for a message with control characters replaced by
// "?", cut to the buffer and always terminated; returns out.
char *pkgZipPrintableName(const char *name, char *out, size_t outSize);

// ---- Writer ----

// A new writer with the file created (truncated), or null.
[[nodiscard]] PkgZipWriter *pkgZipCreate(const char *path);
// Entry names have 1 to 259 bytes and do not end in "/" (see pkgZipAddFolder).
//
// Begins an entry from a regular file below 4 GiB, stamped with its
// modification time.
bool pkgZipBeginFile(PkgZipWriter *writer, const char *name, const char *hostPath);
// True if an entry of that name and uncompressed size still has room: the
// archive must stay below 4 GiB even if the data cannot be compressed. A null
// writer asks whether it could be the first entry of any archive.
bool pkgZipHasRoom(const PkgZipWriter *writer, const char *name, uint64_t size);
// Begins an entry from memory; the bytes must stay valid until the entry is
// complete.
bool pkgZipBeginMem(PkgZipWriter *writer, const char *name, const void *bytes, size_t count,
                    time_t when);
// PkgZipResult::More, PkgZipResult::Done (also with no entry open) or PkgZipResult::Failed;
// with a copy entry open it returns PkgZipResult::More and does nothing.
[[nodiscard]] PkgZipResult pkgZipStep(PkgZipWriter *writer, int budget);
// Begins an entry from memory and writes it whole.
bool pkgZipAddMem(PkgZipWriter *writer, const char *name, const void *bytes, size_t count,
                  time_t when);
// Source bytes of the current entry consumed so far (the whole source size
// once it has fallen back to storing); 0 with no entry open or when copying.
uint64_t pkgZipAdded(const PkgZipWriter *writer);
// Begins a raw copy of an entry read by pkgZipNext (not a folder); feed it
// with pkgZipDataPacked(reader, pkgZipCopyWrite, writer, budget).
bool pkgZipBeginCopy(PkgZipWriter *writer, const PkgZipEntry *entry);
// Data callback for pkgZipDataPacked with the writer as context.
bool pkgZipCopyWrite(void *writer, const void *bytes, size_t count);
// Writes the central directory and end record and closes the file; frees the
// writer in every case and removes the file on failure.
bool pkgZipFinish(PkgZipWriter *writer);
// Closes and removes the file and frees the writer (null is allowed).
void pkgZipAbort(PkgZipWriter *writer);
// Announces the files that the next pkgZipBeginFile calls will name, in that
// order, so that they are deflated ahead on worker threads while earlier
// entries are written. Memory and copied entries may come in between; a
// begin that names another file ends the plan (it is then still written,
// only not ahead). The archive's bytes are the same with or without a plan.
void pkgZipPlan(PkgZipWriter *writer, const std::vector<std::string> &hostPaths);

// Deflates text (pieces with no control bytes but tab and breaks) with
// libdeflate's near-optimal parser: about 2% fewer bytes than the default at
// 3 times its time, spent only where it pays. Off by default; set it before
// the first entry.
void pkgZipTextHarder(PkgZipWriter *writer, bool on);

// The moment SOURCE_DATE_EPOCH names, when it is set to a whole number of
// seconds; writers stamp no entry later than it.
bool pkgZipSourceDate(time_t *when);

// Archives other than packages (the setup archive) also carry folder entries
// and per-entry comments. A package never holds either.
//
// Writes a complete folder entry: name + "/" (a trailing "/" in name is
// accepted), no data, stamped with when. The stored name, "/" included, has
// 1 to 259 bytes.
bool pkgZipAddFolder(PkgZipWriter *writer, const char *name, time_t when);
// Sets the central-directory comment (at most 65535 bytes) of the entry begun
// last, whether still open or complete. False with no entry.
bool pkgZipSetComment(PkgZipWriter *writer, const char *comment);

// ---- DOS stamps (local time) ----

void pkgZipDosStamp(time_t when, uint16_t *date, uint16_t *time);
time_t pkgZipDosTime(uint16_t date, uint16_t time);

// ---- Central directory of a whole archive file ----
//
// For summaries of archives that sit in a file: reads the end record and the
// central directory (seeking), and the CRC-32 of the whole file.

struct PkgZipDirEntry {
  std::string name;    // as stored; a folder keeps its trailing "/"
  std::string comment; // the entry's file comment, "" when none
  bool folder;         // name ends in "/"
  uint16_t flags;
  uint16_t method;
  uint16_t date;
  uint16_t time;
  uint32_t crc;
  uint32_t packed;
  uint32_t size;
  uint32_t offset; // offset of the local header
};

struct PkgZipDir {
  std::vector<PkgZipDirEntry> entries; // in central-directory order
  uint32_t dirOffset = 0;              // offset of the central directory
  uint32_t dirSize = 0;
  uint64_t fileSize = 0;
  uint32_t fileCrc = 0; // CRC-32 of the whole file
};

enum {
  PKG_ZIP_DIR_OK = 0,
  PKG_ZIP_DIR_UNREADABLE = 1, // the file cannot be opened or read
  PKG_ZIP_DIR_NOT_ZIP = 2,    // no usable end record or central directory
  PKG_ZIP_DIR_FORM = 3,       // ZIP64, a form not read
};

// Fills dir (replacing its contents); PKG_ZIP_DIR_OK or a failure code.
int pkgZipDirRead(const char *path, PkgZipDir *dir);
