// The installed set: reading, finding, writing and dropping record files.
#include "pkgDb.h"

#include "pkgIni.h"
#include "pkgOp.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(char *err, size_t errSize, const char *format, ...) __attribute__((format(printf, 3, 4)));

bool fail(char *err, size_t errSize, const char *format, ...) {
  if (err != nullptr && errSize > 0) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(err, errSize, format, ap);
    va_end(ap);
  }
  return false;
}

bool byId(const PkgRecord &a, const PkgRecord &b) {
  return strcasecmp(a.manifest.id, b.manifest.id) < 0;
}

// The folder that holds the vendor folders, or false when it does not fit.
bool packagesDir(const char *root, char *out, size_t outSize) {
  char system[kPlatformPathSize];
  return __wrap_platformPathJoin(system, sizeof system, root, "SYSTEM") &&
         __wrap_platformPathJoin(out, outSize, system, "PACKAGES");
}

void loadCandidate(PkgRecordSet *set, const char *vendorDir, const char *vendor,
                   const char *entry) {
  char path[kPlatformPathSize];
  if (!__wrap_platformPathJoin(path, sizeof path, vendorDir, entry))
    return;
  uint32_t len = 0;
  char *text = platformReadFile(path, &len);
  if (text == nullptr) {
    yozLog("Packages: cannot read %s", path);
    return;
  }
  PkgRecord rec;
  char err[420];
  bool ok = pkgDbParse(text, (int)len, &rec, err, sizeof err);
  free(text);
  if (!ok) {
    yozLog("Packages: %s skipped: %s", path, err);
    return;
  }
  char idVendor[9], idName[9];
  pkgIdSplit(rec.manifest.id, idVendor, idName);
  std::string fileName = std::string(idName) + ".INI";
  if (strcasecmp(vendor, idVendor) != 0 || strcasecmp(entry, fileName.c_str()) != 0) {
    yozLog("Packages: %s skipped: it is the record of %s", path, rec.manifest.id);
    pkgManifestFree(&rec.manifest);
    return;
  }
  if (pkgDbFind(set, rec.manifest.id) != nullptr) {
    yozLog("Packages: %s skipped: %s has a record already", path, rec.manifest.id);
    pkgManifestFree(&rec.manifest);
    return;
  }
  set->records.push_back(std::move(rec));
}

} // namespace

bool pkgDbRecordPath(const char *root, const char *id, char *out, size_t outSize) {
  char vendor[9], name[9];
  if (!pkgIdSplit(id, vendor, name))
    return false;
  char rel[64];
  snprintf(rel, sizeof rel, "SYSTEM/PACKAGES/%s/%s.INI", vendor, name);
  return __wrap_platformPathJoin(out, outSize, root ? root : "", rel);
}

bool pkgDbLoad(PkgRecordSet *set, const char *root) {
  pkgDbFree(set);
  snprintf(set->root, sizeof set->root, "%s", root ? root : "");
  pkgOpRecover(set->root);

  char dir[kPlatformPathSize];
  if (!packagesDir(set->root, dir, sizeof dir))
    return true;
  std::vector<std::string> vendors;
  if (!platformListDir(dir, vendors))
    return true;
  for (const std::string &vendor : vendors) {
    char vendorDir[kPlatformPathSize];
    if (!__wrap_platformPathJoin(vendorDir, sizeof vendorDir, dir, vendor.c_str()))
      continue;
    std::vector<std::string> entries;
    if (!platformListDir(vendorDir, entries))
      continue;
    for (const std::string &entry : entries)
      if (yozHasExt(entry.c_str(), ".INI"))
        loadCandidate(set, vendorDir, vendor.c_str(), entry.c_str());
  }
  std::stable_sort(set->records.begin(), set->records.end(), byId);
  return true;
}

void pkgDbFree(PkgRecordSet *set) {
  for (PkgRecord &r : set->records)
    pkgManifestFree(&r.manifest);
  set->records.clear();
  set->records.shrink_to_fit();
}

PkgRecord *pkgDbFind(PkgRecordSet *set, const char *id) {
  if (id == nullptr)
    return nullptr;
  for (PkgRecord &r : set->records)
    if (strcasecmp(r.manifest.id, id) == 0)
      return &r;
  return nullptr;
}

PkgRecord *pkgDbOwner(PkgRecordSet *set, const char *path, const char *exceptId) {
  for (PkgRecord &r : set->records) {
    if (exceptId != nullptr && strcasecmp(r.manifest.id, exceptId) == 0)
      continue;
    if (pkgManifestFindFile(&r.manifest, path) != nullptr)
      return &r;
  }
  return nullptr;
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
  char *text = (char *)malloc((size_t)mlen + (size_t)tlen + 1);
  if (text == nullptr) {
    free(manifest);
    return nullptr;
  }
  memcpy(text, manifest, (size_t)mlen);
  memcpy(text + mlen, tail, (size_t)tlen + 1);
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
  char path[kPlatformPathSize], folder[kPlatformPathSize];
  if (!pkgDbRecordPath(set->root, m->id, path, sizeof path) ||
      !platformPathDirName(path, folder, sizeof folder))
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
  bool written = platformMkdirRecursive(folder) == 0 && platformWriteFile(path, text, len);
  free(text);
  if (!written) {
    pkgManifestFree(&rec.manifest);
    return fail(err, errSize, "Cannot write %s.", path);
  }
  // The record decides whether an interrupted install counts as finished, so
  // its name in the folder must outlive a power loss before anything relies on it.
  platformSyncDir(folder);
  if (PkgRecord *old = pkgDbFind(set, m->id)) {
    pkgManifestFree(&old->manifest);
    *old = std::move(rec);
  } else {
    set->records.push_back(std::move(rec));
    std::stable_sort(set->records.begin(), set->records.end(), byId);
  }
  return true;
}

bool pkgDbDrop(PkgRecordSet *set, const char *id, char *err, size_t errSize) {
  char path[kPlatformPathSize];
  if (!pkgDbRecordPath(set->root, id, path, sizeof path))
    return fail(err, errSize, "%s is not a package id.", id ? id : "");
  struct stat st;
  if (unlink(path) != 0 && lstat(path, &st) == 0)
    return fail(err, errSize, "Cannot remove %s.", path);
  for (auto it = set->records.begin(); it != set->records.end(); ++it) {
    if (strcasecmp(it->manifest.id, id) == 0) {
      pkgManifestFree(&it->manifest);
      set->records.erase(it);
      break;
    }
  }
  char folder[kPlatformPathSize];
  if (platformPathDirName(path, folder, sizeof folder))
    rmdir(folder);
  return true;
}
