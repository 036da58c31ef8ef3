// Setup media: building the two-tier setup archive from a folder laid out as
// the installed system, summarising it, and putting it on media.
#include "pkgBuild.h"

#include "pkgManifest.h"
#include "pkgSentence.h"
#include "pkgZip.h"
#include "platformOwn.h"
#include "platformProgress.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using pkgsentence::fail;

// "cannot read PATH", with the host's reason when it gave one.
bool failRead(char *err, size_t errSize, const char *path) {
  if (errno == 0)
    return fail(err, errSize, "cannot read %s", path);
  return fail(err, errSize, "cannot read %s: %s", path, std::strerror(errno));
}

// One folder or file found by the scan.
struct ScanEntry {
  std::string name; // archive name; a folder's ends in "/"
  std::string host; // host path relative to the scanned folder
  bool folder;
  time_t when;
  int tier = 0;
  uint64_t size = 0; // bytes of a file
};

struct Scan {
  const char *root;
  std::vector<ScanEntry> entries;
  // Upper-case archive name (folders without their "/") -> entry index, so a
  // name that differs only in case is found at once.
  std::unordered_map<std::string, size_t> byUpper;
};

std::string upper(const std::string &s) {
  std::string u(s);
  for (char &c : u)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Names equal but for case come greater byte values first, so the scan
// order never depends on the order of the host's listing.
bool byDosName(const std::string &a, const std::string &b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : std::strcmp(a.c_str(), b.c_str()) > 0;
}

bool hostPath(char *out, const char *root, const std::string &rel) {
  return __wrap_platformPathJoin(out, kPlatformPathSize, root, rel.c_str());
}

bool scanFolder(Scan &scan, const std::string &archivePrefix, const std::string &hostPrefix,
                char *err, size_t errSize) {
  std::string shown = std::string(scan.root) + "/" + hostPrefix;
  char dirPath[kPlatformPathSize];
  std::vector<std::string> names;
  if (!hostPath(dirPath, scan.root, hostPrefix.empty() ? "." : hostPrefix) ||
      !platformListDir(dirPath, names))
    return fail(err, errSize, "cannot read the folder %s", shown.c_str());
  std::sort(names.begin(), names.end(), byDosName);

  for (const std::string &name : names) {
    std::string archiveName = archivePrefix + name;
    if (archiveName.size() >= kPlatformPathSize || !pkgNameIsValid(archiveName.c_str()))
      return fail(err, errSize, "%s%s is not a DOS 8.3 name", archivePrefix.c_str(), name.c_str());
    std::string host = hostPrefix + name;
    char full[kPlatformPathSize];
    struct stat st;
    if (!hostPath(full, scan.root, host) || stat(full, &st) != 0)
      return fail(err, errSize, "cannot read %s/%s", scan.root, host.c_str());

    std::string key = upper(archiveName);
    auto found = scan.byUpper.find(key);
    if (S_ISDIR(st.st_mode)) {
      std::string prefix;
      if (found != scan.byUpper.end() && scan.entries[found->second].folder) {
        prefix = scan.entries[found->second].name; // host folders differing in case merge
      } else if (found != scan.byUpper.end()) {
        return fail(err, errSize, "%s and %s differ only in case: DOS cannot hold both",
                    scan.entries[found->second].name.c_str(), host.c_str());
      } else {
        prefix = archiveName + "/";
        scan.byUpper.emplace(key, scan.entries.size());
        scan.entries.push_back({prefix, host + "/", true, st.st_mtime});
      }
      if (!scanFolder(scan, prefix, host + "/", err, errSize))
        return false;
    } else if (S_ISREG(st.st_mode)) {
      // A file beside a folder of the same name is refused too: one DOS
      // folder cannot hold both.
      if (found != scan.byUpper.end())
        return fail(err, errSize, "%s and %s differ only in case: DOS cannot hold both",
                    scan.entries[found->second].name.c_str(), host.c_str());
      scan.byUpper.emplace(key, scan.entries.size());
      scan.entries.push_back({archiveName, host, false, st.st_mtime});
      scan.entries.back().size = static_cast<uint64_t>(st.st_size);
    }
  }
  return true;
}

bool lineMatches(const std::string &line, const std::string &name) {
  size_t n = line.size();
  if (n >= 2 && line.compare(n - 2, 2, "/*") == 0)
    return name.size() >= n - 1 && strncasecmp(name.c_str(), line.c_str(), n - 1) == 0;
  return strcasecmp(name.c_str(), line.c_str()) == 0;
}

// The bytes of the files packed so far, for the progress line.
struct Packed {
  PlatformProgress progress;
  uint64_t done = 0;
};

bool addEntry(PkgZipWriter *w, const Scan &scan, const ScanEntry &e, Packed *packed, char *err,
              size_t errSize) {
  if (e.folder) {
    if (!pkgZipAddFolder(w, e.name.c_str(), e.when))
      return fail(err, errSize, "cannot add %s: %s", e.name.c_str(),
                  "the archive cannot be written");
  } else {
    char full[kPlatformPathSize];
    if (!hostPath(full, scan.root, e.host) || !pkgZipBeginFile(w, e.name.c_str(), full))
      return fail(err, errSize, "cannot add %s: %s", e.name.c_str(),
                  "the file cannot be read, or the archive would pass 4 GiB or 65535 entries");
    struct stat st;
    uint64_t size = ::stat(full, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t start = packed->done;
    PkgZipResult rc;
    // Steps of a mebibyte: a stop signal or a redraw never waits for a
    // whole large file.
    while ((rc = pkgZipStep(w, 1 << 20)) == PkgZipResult::More && platformStopSignal() == 0) {
      packed->done = std::min(start + size, packed->done + (1 << 20));
      platformProgressUpdate(&packed->progress, packed->done);
    }
    packed->done = start + size;
    if (rc == PkgZipResult::More)
      return fail(err, errSize, "%s", platformStopSignalWord(platformStopSignal()));
    if (rc != PkgZipResult::Done)
      return fail(err, errSize, "cannot add %s: %s", e.name.c_str(),
                  "the file cannot be read or the archive cannot be written");
  }
  if (e.tier != 0 && !pkgZipSetComment(w, std::to_string(e.tier).c_str()))
    return fail(err, errSize, "cannot add %s: %s", e.name.c_str(), "its comment cannot be written");
  return true;
}

using Bytes = UniqueMalloc<unsigned char>;

// Creates a scratch sibling of path for a file that is moved into place when
// complete. The buffer is sized to the path: media and archives may be
// written to folders deeper than a DOS path reaches.
bool scratchFor(const char *path, std::string *scratch) {
  std::vector<char> buf(std::strlen(path) + 8);
  if (!platformScratchFile(buf.data(), buf.size(), path, ".$"))
    return false;
  scratch->assign(buf.data());
  return true;
}

// The whole file, for files up to the 4 GiB that the setup header can
// describe (the platform's whole-file read stops at 2 GiB).
Bytes readWhole(const char *path, uint32_t *length) {
  UniqueFile f(std::fopen(path, "rb"));
  if (f == nullptr)
    return nullptr;
  struct stat st;
  Bytes bytes;
  if (fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= off_t{UINT32_MAX}) {
    size_t size = static_cast<size_t>(st.st_size);
    bytes.reset(static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1)));
    if (!bytes)
      platformOutOfMemory();
    if (std::fread(bytes.get(), 1, size, f.get()) == size)
      *length = static_cast<uint32_t>(size);
    else
      bytes.reset();
  }
  return bytes;
}

} // namespace

bool pkgBuildZip(const char *folder, const char *outPath, const std::vector<PkgTierList> &tierLists,
                 char *err, size_t errSize) {
  Scan scan{folder, {}, {}};
  if (!scanFolder(scan, "", "", err, errSize))
    return false;
  scan.byUpper.clear();

  for (ScanEntry &e : scan.entries) {
    for (size_t i = 0; i < tierLists.size() && e.tier == 0; i++)
      for (const std::string &line : tierLists[i])
        if (lineMatches(line, e.name)) {
          e.tier = static_cast<int>(i + 1);
          break;
        }
  }
  std::sort(scan.entries.begin(), scan.entries.end(), [](const ScanEntry &a, const ScanEntry &b) {
    return a.tier != b.tier ? a.tier < b.tier : a.name < b.name;
  });

  // Every offset and size of the archive is 32 bits wide: a tree that could
  // outgrow that is refused before anything is written, taking each file as
  // stored (deflate never makes an entry bigger), the headers and the
  // directory with their names, and the end record.
  uint64_t bound = kPkgZipEndSize;
  for (const ScanEntry &e : scan.entries)
    bound += kPkgZipLocalHeaderSize + kPkgZipCentralHeaderSize +
             2 * static_cast<uint64_t>(e.name.size()) + 2 + e.size;
  if (bound > UINT32_MAX)
    return fail(err, errSize,
                "cannot make %s: its files could come to %llu bytes, and a setup archive must stay "
                "below 4 GiB",
                outPath, static_cast<unsigned long long>(bound));

  // The archive is written beside its target and moved into place only when
  // complete, so a failed build never leaves a partial archive, nor spoils
  // an older one.
  // A target that cannot be replaced (a folder, a read-only file) is known
  // before any work is done.
  std::string scratch;
  if (!platformCanReplaceFile(outPath) || !scratchFor(outPath, &scratch))
    return fail(err, errSize, "cannot create %s", outPath);
  PkgZipWriter *w = pkgZipCreate(scratch.c_str());
  if (w == nullptr) {
    std::remove(scratch.c_str());
    return fail(err, errSize, "cannot create %s", outPath);
  }
  std::vector<std::string> plan;
  Packed packed;
  uint64_t total = 0;
  for (const ScanEntry &e : scan.entries) {
    char full[kPlatformPathSize];
    struct stat st;
    if (e.folder || !hostPath(full, scan.root, e.host))
      continue;
    plan.push_back(full);
    if (::stat(full, &st) == 0)
      total += static_cast<uint64_t>(st.st_size);
  }
  pkgZipPlan(w, plan);
  platformProgressStart(&packed.progress, (std::string("packing ") + outPath).c_str(), total);
  for (const ScanEntry &e : scan.entries) {
    // A stop signal ends the build here, with the old archive as it was.
    if (platformStopSignal() != 0) {
      platformProgressEnd(&packed.progress);
      pkgZipAbort(w);
      return fail(err, errSize, "%s", platformStopSignalWord(platformStopSignal()));
    }
    if (!addEntry(w, scan, e, &packed, err, errSize)) {
      platformProgressEnd(&packed.progress);
      pkgZipAbort(w);
      return false;
    }
  }
  platformProgressEnd(&packed.progress);
  if (platformStopSignal() != 0) {
    pkgZipAbort(w);
    return fail(err, errSize, "%s", platformStopSignalWord(platformStopSignal()));
  }
  if (!pkgZipFinish(w) || !platformReplaceFile(scratch.c_str(), outPath)) {
    std::remove(scratch.c_str());
    return fail(err, errSize, "cannot finish %s", outPath);
  }
  return true;
}

bool pkgBuildInfo(const char *zipPath, PkgHeader *h, char *err, size_t errSize) {
  PkgZipDir dir;
  errno = 0;
  int rc = pkgZipDirRead(zipPath, &dir);
  if (rc == PKG_ZIP_DIR_UNREADABLE)
    return failRead(err, errSize, zipPath);
  if (rc == PKG_ZIP_DIR_FORM)
    return fail(err, errSize, "%s is a ZIP64 archive, a form YOZ cannot read", zipPath);
  if (rc != PKG_ZIP_DIR_OK || dir.fileSize > UINT32_MAX)
    return fail(err, errSize, "%s is not a ZIP file", zipPath);

  PkgHeader s;
  uint32_t tier1End = dir.dirOffset;
  bool laterTier = false;
  for (const PkgZipDirEntry &e : dir.entries) {
    bool tier1 = e.comment == "1";
    if (tier1) {
      laterTier = true;
      tier1End = std::min(tier1End, e.offset);
    } else if (laterTier) {
      char shown[kPlatformPathSize];
      return fail(err, errSize, "%s: %s comes after files of a later tier", zipPath,
                  pkgZipPrintableName(e.name.c_str(), shown, sizeof shown));
    }
    if (e.folder)
      continue;
    if (!tier1) {
      s.tier0.files++;
      s.tier0.bytes += e.size;
    }
    s.tier01.files++;
    s.tier01.bytes += e.size;
  }
  s.tier01.end = dir.dirOffset;
  s.tier0.end = std::min(tier1End, dir.dirOffset);
  s.zipBytes = static_cast<uint32_t>(dir.fileSize);
  s.set = dir.fileCrc;
  *h = s;
  return true;
}

// Writes count bytes in pieces, so the progress line moves and a stop signal
// is seen within a piece; false on a write error or a stop.
bool writeShown(FILE *f, const unsigned char *bytes, size_t count, PlatformProgress *progress) {
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t at = 0; at < count;) {
    if (platformStopSignal() != 0)
      return false;
    size_t n = std::min(kPiece, count - at);
    if (std::fwrite(bytes + at, 1, n, f) != n)
      return false;
    at += n;
    platformProgressUpdate(progress, progress->done + n);
  }
  return true;
}

// Writes a part to a scratch sibling of path, left there for the caller to
// move into place; false (and nothing left) on failure or a stop signal.
bool writePartScratch(const char *path, const unsigned char *bytes, size_t count,
                      const PkgHeader &h, const unsigned char *front, size_t frontCount,
                      PlatformProgress *progress, std::string *out) {
  unsigned char header[kPkgHeaderSize];
  pkgHeaderEncode(h, header);
  std::string scratch;
  if (!scratchFor(path, &scratch))
    return false;
  FILE *f = std::fopen(scratch.c_str(), "wb");
  bool ok = f != nullptr;
  if (ok && frontCount > 0)
    ok = writeShown(f, front, frontCount, progress);
  if (ok && count > 0)
    ok = writeShown(f, bytes, count, progress);
  if (ok)
    ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  if (f != nullptr && std::fclose(f) != 0)
    ok = false;
  if (!ok || platformStopSignal() != 0) {
    std::remove(scratch.c_str());
    return false;
  }
  *out = scratch;
  return true;
}

bool pkgBuildAppended(const char *setupPath, const char *zipPath, const char *outPath, char *err,
                      size_t errSize) {
  PkgHeader h;
  if (!pkgBuildInfo(zipPath, &h, err, errSize))
    return false;
  uint32_t setupLength = 0, zipLength = 0;
  errno = 0;
  Bytes setup = readWhole(setupPath, &setupLength);
  if (!setup)
    return failRead(err, errSize, setupPath);
  errno = 0;
  Bytes zip = readWhole(zipPath, &zipLength);
  if (!zip)
    return failRead(err, errSize, zipPath);
  h.disk = 1;
  h.disks = 1;
  h.at = 0;
  h.partBytes = zipLength;
  PlatformProgress progress;
  platformProgressStart(&progress, (std::string("writing ") + outPath).c_str(),
                        uint64_t{setupLength} + zipLength);
  std::string scratch;
  bool ok = writePartScratch(outPath, zip.get(), zipLength, h, setup.get(), setupLength, &progress,
                             &scratch);
  platformProgressEnd(&progress);
  if (!ok || !platformReplaceFile(scratch.c_str(), outPath)) {
    if (ok)
      std::remove(scratch.c_str());
    return fail(err, errSize, "cannot write %s", outPath);
  }
  return true;
}

int pkgBuildSplit(const char *zipPath, const char *outDir, uint32_t disk1Room, uint32_t room,
                  char *err, size_t errSize) {
  if (disk1Room <= kPkgHeaderSize || room <= kPkgHeaderSize) {
    fail(err, errSize, "no room for a package part (disk 1: %u bytes, others: %u bytes)", disk1Room,
         room);
    return -1;
  }
  PkgHeader h;
  if (!pkgBuildInfo(zipPath, &h, err, errSize))
    return -1;
  uint64_t first = disk1Room - kPkgHeaderSize, other = room - kPkgHeaderSize;
  uint64_t parts = 1;
  if (h.zipBytes > first)
    parts += (h.zipBytes - first + other - 1) / other;
  if (parts > kPkgMaxDisks) {
    fail(err, errSize, "the package needs %u disks; at most %d are possible",
         static_cast<unsigned>(parts), kPkgMaxDisks);
    return -1;
  }
  uint32_t zipLength = 0;
  errno = 0;
  Bytes zip = readWhole(zipPath, &zipLength);
  if (!zip || zipLength != h.zipBytes) {
    failRead(err, errSize, zipPath);
    return -1;
  }
  h.disks = static_cast<uint16_t>(parts);
  uint64_t at = 0;
  PlatformProgress progress;
  platformProgressStart(&progress, (std::string("splitting ") + zipPath).c_str(), zipLength);
  // Every part is written beside its target first and the parts are moved
  // into place together, so a failure or a stop leaves the old set whole.
  std::vector<std::pair<std::string, std::string>> written; // scratch, target
  auto dropWritten = [&written]() {
    for (const auto &[scratch, target] : written)
      std::remove(scratch.c_str());
  };
  for (uint64_t disk = 1; disk <= parts; disk++) {
    uint64_t capacity = disk == 1 ? first : other;
    h.disk = static_cast<uint16_t>(disk);
    h.at = static_cast<uint32_t>(at);
    h.partBytes = static_cast<uint32_t>(std::min<uint64_t>(capacity, zipLength - at));
    char name[16], path[1024];
    std::string scratch;
    if (!pkgPartName(static_cast<int>(disk), name, sizeof name) ||
        !pkgLocalPath(outDir, name, path, sizeof path) ||
        !writePartScratch(path, zip.get() + at, h.partBytes, h, nullptr, 0, &progress, &scratch)) {
      platformProgressEnd(&progress);
      dropWritten();
      fail(err, errSize, "cannot write part %u in %s", static_cast<unsigned>(disk), outDir);
      return -1;
    }
    written.emplace_back(scratch, path);
    at += h.partBytes;
  }
  platformProgressEnd(&progress);
  for (size_t i = 0; i < written.size(); i++) {
    if (!platformReplaceFile(written[i].first.c_str(), written[i].second.c_str())) {
      for (size_t j = i + 1; j < written.size(); j++)
        std::remove(written[j].first.c_str());
      fail(err, errSize, "cannot write part %u in %s", static_cast<unsigned>(i + 1), outDir);
      return -1;
    }
  }
  return static_cast<int>(parts);
}
