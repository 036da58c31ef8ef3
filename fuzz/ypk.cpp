// Package files: reading what a package says about itself, then checking it
// and signing it inside, stepwise in small budgets; and reading its files
// into files as an install does, which must agree with the check and leave
// every file of a package that passes with exactly its listed bytes.
#include "fuzzSupport.h"
#include "pkgEntries.h"
#include "pkgYpk.h"
#include "secHash.h"

#include <fcntl.h>

namespace {

PkgSecret sSecret;
PkgKey sKey;

int runJob(PkgYpkJob *job, int budget) {
  int rc, steps = 0;
  while ((rc = pkgYpkJobStep(job, budget)) == PkgStepMore) {
    int pc = pkgYpkJobPercent(job);
    if (pc < 0 || pc > 100 || ++steps > 1000000)
      abort();
    (void)pkgYpkJobCurrent(job);
  }
  if (rc == PkgStepDone && pkgYpkJobPercent(job) != 100)
    abort();
  if (rc == PkgStepFailed && pkgYpkJobMessage(job)[0] == '\0')
    abort();
  return rc;
}

std::string writtenPath(size_t index) {
  return fuzz::scratch() + "/F" + std::to_string(index);
}

bool openWritten(void *, size_t index, int *fd, char *, size_t) {
  *fd = open(writtenPath(index).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return *fd >= 0;
}

// Reads the files as an install does; its verdict must be the check's.
void readIntoFiles(const std::string &path, PkgYpkInfo *info, bool checked, int budget) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    abort();
  for (size_t i = 0; i < info->manifest.files.size(); i++)
    unlink(writtenPath(i).c_str());
  PkgEntries *r = pkgEntriesOpen(f, &info->manifest, openWritten, nullptr);
  PkgStep rc;
  while ((rc = pkgEntriesStep(r, budget)) == PkgStepMore) {
  }
  if ((rc == PkgStepDone) != checked)
    abort();
  if (rc == PkgStepFailed && pkgEntriesText(r)[0] == '\0')
    abort();
  pkgEntriesFree(r);
  fclose(f);
  for (size_t i = 0; rc == PkgStepDone && i < info->manifest.files.size(); i++) {
    const PkgFile &file = info->manifest.files[i];
    std::string bytes = fuzz::readBytes(writtenPath(i));
    uint8_t digest[kPkgDigestSize];
    secSha256(bytes.data(), int32_t(bytes.size()), digest);
    if (bytes.size() != file.size || memcmp(digest, file.sha256, kPkgDigestSize) != 0)
      abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  uint8_t seed[SEC_ED25519_SEED_SIZE];
  for (int i = 0; i < SEC_ED25519_SEED_SIZE; i++)
    seed[i] = uint8_t(i * 7 + 1);
  pkgKeyMake(seed, "fuzz", &sKey, &sSecret);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  static const std::string path = fuzz::scratch() + "/FUZZ.YPK";
  if (!fuzz::writeBytes(path, data + 1, size - 1))
    abort();
  int budget = (data[0] & 0x7F) == 0 ? 65536 : (data[0] & 0x7F) * 53;
  bool sign = data[0] & 0x80;

  PkgYpkInfo info;
  char err[420] = "";
  if (!pkgYpkReadInfo(path.c_str(), &info, err, sizeof err)) {
    if (err[0] == '\0' || strnlen(err, sizeof err) == sizeof err)
      abort();
    pkgYpkInfoFree(&info);
    return 0;
  }
  if (strlen(info.text) != info.length && memchr(info.text, 0, info.length) == nullptr)
    abort();
  (void)pkgYpkSigner(&info, nullptr, &sKey, 1);

  PkgYpkJob *job = pkgYpkCheckStart(path.c_str(), &info.manifest, err, sizeof err);
  if (job) {
    bool checked = runJob(job, budget) == PkgStepDone;
    pkgYpkJobFree(job);
    readIntoFiles(path, &info, checked, budget);
  }
  if (sign) {
    job = pkgYpkSignStart(path.c_str(), &sSecret, err, sizeof err);
    if (job) {
      if (runJob(job, budget) == PkgStepDone) {
        // A package signed inside must read back as signed by that key.
        PkgYpkInfo again;
        if (!pkgYpkReadInfo(path.c_str(), &again, err, sizeof err)) {
          fprintf(stderr, "signed package unreadable: %s\n", err);
          abort();
        }
        if (!again.isSigned || pkgYpkSigner(&again, nullptr, &sKey, 1) != &sKey)
          abort();
        pkgYpkInfoFree(&again);
      }
      pkgYpkJobFree(job);
    }
  }
  pkgYpkInfoFree(&info);
  return 0;
}
