// Package commands: build, sign, verify, check, describe, info, keygen.
#include "pkgCliCommands.h"

#include "pkgManifest.h"
#include "pkgSign.h"
#include "pkgTypes.h"
#include "pkgYpk.h"
#include "platformProgress.h"
#include "security.h"
#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Runs the package commands: each cmd function takes the words of the command line, does its work
// and returns the exit status, 0 for done, 1 for a failure it has printed, 2 for wrong usage.
// Building, signing in place and checking all hand a job to runJob, which steps and frees it.
// Verify, check and describe reach that through readChecked, so nothing of a package goes to
// standard output until its files have matched. A command that gets a filled PkgYpkInfo frees it
// before it returns. Build and sign catch stop signals around their job, so that a stop is noticed
// between two steps.
constexpr size_t sErrSize = kPkgMessageSize;

// {1, 2, 0} becomes "1.2.0". A part is at most 65535, so the longest text takes 18 bytes with its
// end, well within the callers' 32.
void versionText(const uint16_t v[3], char *out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u", v[0], v[1], v[2]);
}

// 0.0.0 stands for no version stated, and info and describe then leave the line out; a single
// nonzero part, as in 0.0.1, is enough to show it.
bool hasVersion(const uint16_t v[3]) {
  return v[0] != 0 || v[1] != 0 || v[2] != 0;
}

// A file that cannot be looked at counts as 0. The sizes only feed the progress line, so a wrong
// one skews what is shown and not the result.
uint64_t sizeOf(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Steps a job to its end with a progress line on a terminal (total: the
// bytes the whole job reads). With stops caught, a stop signal ends the job
// between steps. Frees the job. PkgStepDone, or PkgStepFailed with the
// sentence in err (empty after a stop).
PkgStep runJob(PkgYpkJob *job, const char *what, uint64_t total, char *err, size_t errSize) {
  PlatformProgress progress;
  // An update divides by 100 before it multiplies, which keeps a huge total from overflowing:
  // 1,000,000 bytes at 37 percent show as 10,000 * 37 = 370,000.
  platformProgressStart(&progress, what, total);
  // The loop takes a step before it looks for a signal, so a job that ends in the very step during
  // which a stop arrives still counts as done.
  PkgStep rc;
  // Small steps, so a stop or a redraw never waits long.
  while ((rc = pkgYpkJobStep(job, 1 << 20)) == PkgStepMore && platformStopSignal() == 0)
    platformProgressUpdate(&progress, total / 100 * static_cast<uint64_t>(pkgYpkJobPercent(job)));
  platformProgressEnd(&progress);
  // PkgStepMore can only be left over when a signal broke the loop. It becomes a failure with an
  // empty err, and the caller asks platformStopSignal to tell the two apart.
  if (rc == PkgStepMore)
    rc = PkgStepFailed, err[0] = '\0';
  else if (rc == PkgStepFailed)
    std::snprintf(err, errSize, "%s", pkgYpkJobMessage(job));
  // The job's message has been copied to err by now, since it is asked of the job and must not be
  // used once the job is gone.
  pkgYpkJobFree(job);
  return rc;
}

// The check of verify, check and describe, with a progress line.
bool checkFiles(const char *path, const PkgYpkInfo *info, char *err, size_t errSize) {
  PkgYpkJob *job = pkgYpkCheckStart(path, &info->manifest, err, errSize);
  // The start has put its reason in err, and there is no job to free.
  if (job == nullptr)
    return false;
  std::string what = std::string("checking ") + path;
  return runJob(job, what.c_str(), pkgManifestBytes(&info->manifest), err, errSize) == PkgStepDone;
}

// Reads the package's information and checks every file against it; prints
// the failure. True when the package is sound.
bool readChecked(const char *path, PkgYpkInfo *info) {
  // After true the caller owns info and must free it; after false there is nothing left for the
  // caller to free or print.
  char err[sErrSize];
  if (!pkgYpkReadInfo(path, info, err, sizeof err)) {
    pkgCliError("%s", err);
    return false;
  }
  if (!checkFiles(path, info, err, sizeof err)) {
    pkgYpkInfoFree(info);
    pkgCliError("%s", err);
    return false;
  }
  return true;
}

// The line under verify's "not signed by any of the keys given": the keys
// the signatures name beside the ones given.
std::string signedBy(const PkgSig *inside, const PkgSig *beside, const std::vector<PkgKey> &keys,
                     const std::vector<const char *> &keyPaths) {
  // keys and keyPaths run in parallel: keyPaths[i] is the file keys[i] was read from. The result
  // starts with two spaces and ends with a newline, ready to stand under the error line.
  std::string text;
  bool given = false;
  // Both places go through one loop, so a package signed twice reads "signed by key A inside and
  // key B beside it"; a null signature is passed over.
  for (const auto &[sig, where] : {std::pair{inside, "inside"}, std::pair{beside, "beside it"}}) {
    if (sig == nullptr)
      continue;
    text +=
        (text.empty() ? "  signed by key " : " and key ") + pkgCliKeyId(sig->keyId) + " " + where;
    for (const PkgKey &k : keys)
      given = given || std::memcmp(k.id, sig->keyId, sizeof k.id) == 0;
  }
  if (text.empty())
    return "  it is not signed\n";
  // Only key ids were compared above. A match here, when no signer was found, means that the right
  // key was given and the signature itself did not hold.
  if (given)
    text += " (a key given, but the signature does not match the package)";
  text += "; the keys given:";
  for (size_t i = 0; i < keys.size(); i++)
    text.append(" ").append(pkgCliKeyId(keys[i].id)).append(" (").append(keyPaths[i]).append(")");
  return text + "\n";
}

// Leaves out a key whose value is empty. The value must not be null, as its first character is
// read.
void line(const char *key, const char *value) {
  if (value[0] != '\0')
    std::printf("%s=%s\n", key, value);
}

} // namespace

// The text is returned as a string of its own, so several ids can be used in one expression
// without sharing a buffer.
std::string pkgCliKeyId(const uint8_t id[kPkgKeyIdSize]) {
  char text[kPkgKeyIdTextSize];
  pkgKeyIdText(id, text);
  return text;
}

// Removes the scratch file an earlier run left beside path. lstat does not follow a link, so a
// link of that name is no regular file here and stays, as does a folder. A name that does not fit
// or a removal that fails is passed over silently.
void pkgCliDropStale(const char *path, const char *suffix) {
  char stale[kPlatformPathSize];
  struct stat st;
  if (platformPathSibling(stale, sizeof stale, path, suffix) && ::lstat(stale, &st) == 0 &&
      S_ISREG(st.st_mode))
    std::remove(stale);
}

// The result is the constant 1, so a command can print its failure and end with the right status
// in one return statement.
int pkgCliError(const char *format, ...) {
  // One write for the whole line, so it never interleaves with another's.
  std::string line = "yozpkg: ";
  // The arguments are walked twice, once to measure and once to write. A va_list is used up by the
  // first walk, hence the copy.
  va_list args, measure;
  va_start(args, format);
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n > 0) {
    size_t at = line.size();
    // vsnprintf also writes a terminator, so there is room for one more byte, which is cut off
    // again below. A message of 12 characters after the 8 of the prefix takes 21 bytes here, then
    // 20, and the newline makes it 21.
    line.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&line[at], static_cast<size_t>(n) + 1, format, args);
    line.resize(at + static_cast<size_t>(n));
  }
  va_end(args);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

// Both callers come here after platformStopSignalsRelease, so the signal's number has to stay
// readable after the release.
int pkgCliStopped(const char *output) {
  return pkgCliError("%s; %s is as it was", platformStopSignalWord(platformStopSignal()), output);
}

// Needs at least five words: template, folder and output at 2 to 4, and optionally a secret key at
// 5, which turns signing on. The output is looked at before anything is read, so a refusal costs
// nothing.
int cmdBuild(int argc, const char *const *argv) {
  const char *templatePath = argv[2];
  const char *folder = argv[3];
  const char *out = argv[4];
  if (!pkgCliOutputOutside(out, folder) ||
      !pkgCliOutputFits(out, PkgCliKind::Package, {templatePath, argc > 5 ? argv[5] : nullptr}))
    return 1;
  char err[sErrSize];
  PkgManifest tmpl{};
  if (!pkgTemplateRead(templatePath, &tmpl, err, sizeof err))
    return pkgCliError("%s: %s", templatePath, err);
  PkgSecret secret{};
  bool signing = argc > 5;
  if (signing && !pkgSecretRead(argv[5], &secret, err, sizeof err)) {
    // Wiped after a failed read too, since part of the secret may have arrived before the failure.
    pkgSecretWipe(&secret);
    pkgManifestFree(&tmpl);
    return pkgCliError("%s: %s", argv[5], err);
  }
  std::vector<PkgYpkSource> list;
  PkgYpkJob *job = nullptr;
  uint64_t total = 0;
  // An unreadable folder leaves job null with its sentence in err, just as a failed start does, so
  // both leave through the same exit below.
  if (!pkgYpkFolderFiles(folder, "", &list)) {
    std::snprintf(err, sizeof err, "Cannot read the folder %s.", folder);
  } else {
    for (const PkgYpkSource &src : list)
      total += sizeOf(src.path.c_str());
    job = pkgYpkBuildStart(&tmpl, list.data(), static_cast<int>(list.size()), out,
                           signing ? &secret : nullptr, err, sizeof err);
  }
  // Template and secret go as soon as the start returns, so the job must not lean on them while it
  // runs. The list of files is kept until the job has ended.
  pkgManifestFree(&tmpl);
  pkgSecretWipe(&secret);
  if (job == nullptr) {
    pkgYpkFilesFree(&list);
    return pkgCliError("%s", err);
  }
  // What an interrupted build left is found and removed by the next one.
  pkgCliDropStale(out, ".$");
  platformStopSignalsCatch();
  std::string what = std::string("building ") + out;
  // Every file is read twice: hashed, then packed.
  PkgStep rc = runJob(job, what.c_str(), 2 * total, err, sizeof err);
  platformStopSignalsRelease();
  pkgYpkFilesFree(&list);
  // The stop is asked about first, because runJob leaves err empty after one and the plain error
  // line would then say nothing.
  if (rc != PkgStepDone && platformStopSignal() != 0)
    return pkgCliStopped(out);
  if (rc != PkgStepDone)
    return pkgCliError("%s", err);
  // The finished package is read back for its summary, so the exit status also tells whether its
  // information can be read.
  return cmdInfo(out);
}

// With -d the signature goes to a file of its own beside the package, in one call; without it the
// package is signed by a job that works on a scratch copy.
int cmdSign(int argc, const char *const *argv) {
  const char *path = argv[2];
  const char *keyPath = argv[3];
  bool beside = argc > 4;
  if (beside && std::strcmp(argv[4], "-d") != 0) {
    pkgCliUsage(stderr);
    return 2;
  }
  char sigPath[kPlatformPathSize];
  if (beside && platformPathSibling(sigPath, sizeof sigPath, path, ".SIG") &&
      !pkgCliOutputFits(sigPath, PkgCliKind::Signature, {path, keyPath}))
    return 1;
  char err[sErrSize];
  PkgSecret secret{};
  if (!pkgSecretRead(keyPath, &secret, err, sizeof err)) {
    pkgSecretWipe(&secret);
    return pkgCliError("%s: %s", keyPath, err);
  }
  bool ok;
  if (beside) {
    ok = pkgYpkSign(path, &secret, beside, err, sizeof err);
  } else {
    pkgCliDropStale(path, ".$PK");
    platformStopSignalsCatch(); // the start already makes the scratch copy
    PkgYpkJob *job = pkgYpkSignStart(path, &secret, err, sizeof err);
    std::string what = std::string("signing ") + path;
    // When the start fails, job is null, runJob is not entered, and err holds the start's reason.
    ok = job != nullptr && runJob(job, what.c_str(), sizeOf(path), err, sizeof err) == PkgStepDone;
    platformStopSignalsRelease();
    // A signal counts only if the job did not finish. This exit needs its own wipe, as it leaves
    // before the common one below.
    if (!ok && platformStopSignal() != 0) {
      pkgSecretWipe(&secret);
      return pkgCliStopped(path);
    }
  }
  pkgSecretWipe(&secret);
  if (!ok)
    return pkgCliError("%s", err);
  std::printf("signed %s%s\n", path, beside ? " (beside it)" : "");
  return 0;
}

// Answers two questions in turn: do the files match the manifest, and did one of the given keys
// sign it. Signature and key files are read before the long check, so a mistyped name fails at
// once. With no key given the second question is left open and the status is 0.
int cmdVerify(const char *path, const char *sigPath, const std::vector<const char *> &keyPaths) {
  char err[sErrSize];
  std::vector<PkgKey> keys;
  PkgSig separate{};
  if (sigPath != nullptr && !pkgSigRead(sigPath, &separate, err, sizeof err))
    return pkgCliError("%s: %s", sigPath, err);
  for (const char *keyPath : keyPaths) {
    PkgKey key{};
    if (!pkgKeyRead(keyPath, &key, err, sizeof err))
      return pkgCliError("%s: %s", keyPath, err);
    keys.push_back(key);
  }
  PkgYpkInfo info;
  if (!readChecked(path, &info))
    return 1;
  std::printf("%s: every file matches its manifest\n", path);
  // Standard output may be buffered; flushing keeps this line ahead of an error that follows on
  // standard error.
  std::fflush(stdout);
  // signer is still used after info has been freed, so it has to point into keys, which therefore
  // must not change any more.
  const PkgKey *signer = pkgYpkSigner(&info, sigPath != nullptr ? &separate : nullptr, keys.data(),
                                      static_cast<int>(keys.size()));
  // Composed before it is known to be needed, because it reads the signature inside info, which
  // the next statement frees.
  std::string found = signedBy(info.isSigned ? &info.signature : nullptr,
                               sigPath != nullptr ? &separate : nullptr, keys, keyPaths);
  pkgYpkInfoFree(&info);
  if (signer != nullptr) {
    std::printf("signed by %s (key %s)\n", signer->name, pkgCliKeyId(signer->id).c_str());
    return 0;
  }
  if (keys.empty()) {
    std::printf("signature not checked (no key given)\n");
    return 0;
  }
  pkgCliError("not signed by any of the keys given");
  std::fwrite(found.data(), 1, found.size(), stderr);
  return 1;
}

int cmdCheck(const char *path) {
  PkgYpkInfo info;
  if (!readChecked(path, &info))
    return 1;
  // Written by length, so the manifest text comes out byte for byte and needs no terminator.
  std::fwrite(info.text, 1, info.length, stdout);
  pkgYpkInfoFree(&info);
  return 0;
}

// Prints one key=value line for each fact, for programs to read. Version is always there; facts
// the manifest leaves empty or zero have no line.
int cmdDescribe(const char *path) {
  PkgYpkInfo info;
  if (!readChecked(path, &info))
    return 1;
  const PkgManifest &m = info.manifest;
  char text[32];
  line("id", m.id);
  versionText(m.version, text, sizeof text);
  std::printf("version=%s\n", text);
  line("name", m.name);
  line("kind", pkgKindName(m.kind));
  line("summary", m.summary);
  line("publisher", m.publisher);
  line("author", m.author);
  line("licence", m.licence);
  line("homepage", m.homepage);
  if (hasVersion(m.yoz)) {
    versionText(m.yoz, text, sizeof text);
    std::printf("yoz=%s\n", text);
  }
  if (m.abi > 0)
    std::printf("abi=%d\n", m.abi);
  if (info.isSigned) {
    std::printf("signer=%s\n", pkgCliKeyId(info.signature.keyId).c_str());
  }
  // The version comes first, as in "depend=1.2.0 ID", so the rest of the line is the id.
  for (const PkgDepend &d : m.depends) {
    versionText(d.version, text, sizeof text);
    std::printf("depend=%s %s\n", text, d.id);
  }
  pkgYpkInfoFree(&info);
  return 0;
}

// Reads only the package's information and does not check the files against it, unlike cmdCheck.
// It also closes a successful build.
int cmdInfo(const char *path) {
  char err[sErrSize];
  PkgYpkInfo info;
  if (!pkgYpkReadInfo(path, &info, err, sizeof err))
    return pkgCliError("%s", err);
  const PkgManifest &m = info.manifest;
  char text[32];
  versionText(m.version, text, sizeof text);
  std::printf("%s %s (%s): %s\n", m.id, text, pkgKindName(m.kind), m.name);
  if (m.summary[0] != '\0')
    std::printf("  %s\n", m.summary);
  if (m.publisher[0] != '\0')
    std::printf("  publisher: %s\n", m.publisher);
  if (hasVersion(m.yoz)) {
    versionText(m.yoz, text, sizeof text);
    std::printf("  needs YOZ %s or newer\n", text);
  }
  if (m.abi > 0)
    std::printf("  built for ABI %d\n", m.abi);
  for (const PkgDepend &d : m.depends) {
    versionText(d.version, text, sizeof text);
    std::printf("  depends on %s %s or newer\n", d.id, text);
  }
  // The size is rounded up: 1 byte shows as 1 KB and 1025 bytes as 2 KB, while an empty package
  // shows 0.
  std::printf("  %d file(s), %lu KB\n", static_cast<int>(m.files.size()),
              static_cast<unsigned long>((pkgManifestBytes(&m) + 1023) / 1024));
  // This is the key the signature names; whether the signature holds is for cmdVerify to answer.
  if (info.isSigned) {
    std::printf("  signed by key %s\n", pkgCliKeyId(info.signature.keyId).c_str());
  } else {
    std::printf("  not signed\n");
  }
  pkgYpkInfoFree(&info);
  return 0;
}

int cmdKeygen(const char *name, const char *base, PkgRandomFn random) {
  // A key pair written over is a signing key lost for good: packages signed
  // with it no longer verify. Whatever is there (a dangling link too) stays.
  auto refuseExisting = [base]() {
    for (const char *ext : {".SEC", ".KEY"}) {
      std::string path = std::string(base) + ext;
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0) {
        pkgCliError("%s is there already, and a key is not written over", path.c_str());
        return true;
      }
    }
    return false;
  };
  if (refuseExisting())
    return 1;
  uint8_t seed[SEC_ED25519_SEED_SIZE];
  if (random == nullptr || !random(seed, sizeof seed)) {
    // A source that failed may have filled part of the seed, so it is wiped on this path as well.
    secSecureZero(seed, sizeof seed);
    return pkgCliError("no source of random bytes for a key");
  }
  char err[sErrSize];
  PkgKey key{};
  bool ok = pkgKeyWriteNew(seed, name, base, &key, err, sizeof err);
  // errno is taken at once, since the calls that follow could change it.
  int cause = errno;
  secSecureZero(seed, sizeof seed);
  // Another run made the pair between the look above and the write.
  if (!ok && cause == EEXIST && refuseExisting())
    return 1;
  if (!ok)
    return pkgCliError("%s", err);
  std::printf("secret key: %s%s (keep it private)\n", base, ".SEC");
  std::printf("public key: %s%s (id %s)\n", base, ".KEY", pkgCliKeyId(key.id).c_str());
  return 0;
}
