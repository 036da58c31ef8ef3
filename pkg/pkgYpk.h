// Package files (.YPK): building a package from a template and a folder,
// checking that a package holds exactly what its manifest lists, signing it
// (inside, as PACKAGE.SIG, or beside it, as NAME.SIG), reading what it is
// without unpacking it, and telling which key signed it.
//
// A package is a ZIP archive whose first entry is PACKAGE.INI (the manifest
// text, at most 262144 bytes), whose second entry is PACKAGE.SIG when it is
// signed inside (at most 1024 bytes), followed by one entry per file in the
// order of the sorted file list. A signature signs the exact bytes of
// PACKAGE.INI, which list the size and SHA-256 of every file.
//
// Building, checking and signing inside are stepwise jobs:
//
//   char err[kPkgMessageSize];
//   PkgYpkJob *job = pkgYpkCheckStart(path, &info.manifest, err, sizeof err);
//   if (job == nullptr) report(err);
//   PkgStep rc;
//   while ((rc = pkgYpkJobStep(job, 65536)) == PkgStepMore)
//     show(pkgYpkJobPercent(job), pkgYpkJobCurrent(job));
//   if (rc == PkgStepFailed) report(pkgYpkJobMessage(job));
//   pkgYpkJobFree(job); // in any state; an unfinished job leaves no output
//
// A build writes its archive to a scratch file beside the output and moves
// it over the output only when it is complete, and signing inside moves the
// signed copy over the package with one rename: a failed or cancelled job
// leaves an older package at the path as it was.
#pragma once

#include "pkgManifest.h"
#include "pkgSign.h"
#include "pkgTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest PACKAGE.INI and PACKAGE.SIG entries a package may carry.
inline constexpr uint32_t PKG_YPK_MANIFEST_MAX = 262144;
inline constexpr uint32_t PKG_YPK_SIG_MAX = 1024;

// Job states, in the order a job passes through them (build: 0 1 2 3 6 7;
// sign: 2 4 6 7; check: 5 7).
enum {
  PKG_YPK_HASH = 0,     // build: hash the sources, list them in the manifest
  PKG_YPK_PREPARE = 1,  // build: check, format and sign the manifest; create the archive
  PKG_YPK_HEADER = 2,   // build and sign: write PACKAGE.INI, then PACKAGE.SIG
  PKG_YPK_ADD = 3,      // build: add the sources
  PKG_YPK_COPY = 4,     // sign: copy the old package's other entries
  PKG_YPK_CHECK = 5,    // check: compare every entry with the manifest
  PKG_YPK_FINISH = 6,   // build and sign: finish the archive and put it in place
  PKG_YPK_COMPLETE = 7, // done
  PKG_YPK_FAIL = 8,     // failed; the message holds the reason
};

// A file to pack: its path in the package ("/" between parts) and the host
// path to read it from.
struct PkgYpkSource {
  std::string name;
  std::string path;
};

// What a package says about itself, filled by pkgYpkReadInfo. Free it with
// pkgYpkInfoFree.
struct PkgYpkInfo {
  PkgManifest manifest{}; // parsed and checked
  char *text = nullptr;   // the exact PACKAGE.INI bytes (malloc, NUL after them)
  uint32_t length = 0;    // bytes of text
  bool isSigned = false;  // the package carries a PACKAGE.SIG that could be read
  PkgSig signature{};     // from PACKAGE.SIG, when isSigned
};

struct PkgYpkJob;

// Builds OUT from the template and every file below folder (which holds the
// tree as it will be installed). secret may be null (an unsigned package).
[[nodiscard]] bool pkgYpkBuild(const PkgManifest *tmpl, const char *folder, const char *outPath,
                               const PkgSecret *secret, char *err, size_t errSize);
// As pkgYpkBuild, from a given list of files.
[[nodiscard]] bool pkgYpkBuildFiles(const PkgManifest *tmpl, const PkgYpkSource *sources, int count,
                                    const char *outPath, const PkgSecret *secret, char *err,
                                    size_t errSize);
// A new build job, or null with "There is not enough memory.".
[[nodiscard]] PkgYpkJob *pkgYpkBuildStart(const PkgManifest *tmpl, const PkgYpkSource *sources,
                                          int count, const char *outPath, const PkgSecret *secret,
                                          char *err, size_t errSize);

// Appends every file below folder to list (package name: prefix, "/" and the
// path below the folder; the prefix may be null or empty), skipping
// PACKAGE.INI and PACKAGE.SIG at the top, then sorts the list by package name
// ignoring case. False if some folder or file could not be examined or a name
// reached 260 characters.
bool pkgYpkFolderFiles(const char *folder, const char *prefix, std::vector<PkgYpkSource> *list);
void pkgYpkFilesFree(std::vector<PkgYpkSource> *list);

// A new check job comparing the package at path with manifest (the one
// pkgYpkReadInfo gave), or null with the reason in err.
[[nodiscard]] PkgYpkJob *pkgYpkCheckStart(const char *path, const PkgManifest *manifest, char *err,
                                          size_t errSize);
// True if every file of the package matches info's manifest.
[[nodiscard]] bool pkgYpkCheckFiles(const char *path, const PkgYpkInfo *info, char *err,
                                    size_t errSize);

// A new job that signs the package inside (replacing any PACKAGE.SIG and
// keeping every other entry's compressed bytes), or null with the reason.
[[nodiscard]] PkgYpkJob *pkgYpkSignStart(const char *path, const PkgSecret *secret, char *err,
                                         size_t errSize);
// Signs the package inside, or beside it (NAME.SIG, the package untouched).
[[nodiscard]] bool pkgYpkSign(const char *path, const PkgSecret *secret, bool beside, char *err,
                              size_t errSize);

// Reads the package's manifest and its inside signature, if any. On failure
// info holds nothing that needs freeing (freeing it is still harmless).
[[nodiscard]] bool pkgYpkReadInfo(const char *path, PkgYpkInfo *info, char *err, size_t errSize);
void pkgYpkInfoFree(PkgYpkInfo *info);

// The first key, in array order, for which the inside signature or the
// separate one (a beside .SIG file; may be null) verifies over the package's
// PACKAGE.INI bytes; null when none does.
const PkgKey *pkgYpkSigner(const PkgYpkInfo *info, const PkgSig *separate, const PkgKey *keys,
                           int count);

// Advances the job by about budget bytes of work: PkgStepMore, PkgStepDone
// or PkgStepFailed.
[[nodiscard]] PkgStep pkgYpkJobStep(PkgYpkJob *job, int budget);
// Progress, 0 to 100 (100 when done).
int pkgYpkJobPercent(const PkgYpkJob *job);
// The package path of the file being worked on, as shown in messages.
const char *pkgYpkJobCurrent(const PkgYpkJob *job);
// The failure sentence ("" while none).
const char *pkgYpkJobMessage(const PkgYpkJob *job);
// The job's state (PKG_YPK_HASH ... PKG_YPK_FAIL).
int pkgYpkJobState(const PkgYpkJob *job);
// Ends the job in any state: removes an unfinished archive or scratch file,
// closes everything, wipes the secret, frees the job. Null is allowed.
void pkgYpkJobFree(PkgYpkJob *job);
