// Package commands: build, sign, verify, check, describe, info, keygen.
#include "pkgCli.h"

#include "pkgManifest.h"
#include "pkgSign.h"
#include "pkgYpk.h"
#include "security.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t sErrSize = 420;

int failed(const char *sentence) {
  std::fprintf(stderr, "yozpkg: %s\n", sentence);
  return 1;
}

int failedFile(const char *path, const char *sentence) {
  std::fprintf(stderr, "yozpkg: %s: %s\n", path, sentence);
  return 1;
}

void versionText(const uint16_t v[3], char *out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u", v[0], v[1], v[2]);
}

bool hasVersion(const uint16_t v[3]) {
  return v[0] != 0 || v[1] != 0 || v[2] != 0;
}

// Reads the package's information and checks every file against it; prints
// the failure. True when the package is sound.
bool readChecked(const char *path, PkgYpkInfo *info) {
  char err[sErrSize];
  if (!pkgYpkReadInfo(path, info, err, sizeof err)) {
    failed(err);
    return false;
  }
  if (!pkgYpkCheckFiles(path, info, err, sizeof err)) {
    pkgYpkInfoFree(info);
    failed(err);
    return false;
  }
  return true;
}

void line(const char *key, const char *value) {
  if (value[0] != '\0')
    std::printf("%s=%s\n", key, value);
}

} // namespace

int cmdBuild(int argc, const char *const *argv) {
  const char *templatePath = argv[2];
  const char *folder = argv[3];
  const char *out = argv[4];
  char err[sErrSize];
  PkgManifest tmpl{};
  if (!pkgTemplateRead(templatePath, &tmpl, err, sizeof err))
    return failedFile(templatePath, err);
  PkgSecret secret{};
  bool signing = argc > 5;
  if (signing && !pkgSecretRead(argv[5], &secret, err, sizeof err)) {
    pkgSecretWipe(&secret);
    pkgManifestFree(&tmpl);
    return failedFile(argv[5], err);
  }
  bool ok = pkgYpkBuild(&tmpl, folder, out, signing ? &secret : nullptr, err, sizeof err);
  pkgManifestFree(&tmpl);
  pkgSecretWipe(&secret);
  if (!ok)
    return failed(err);
  return cmdInfo(out);
}

int cmdSign(int argc, const char *const *argv) {
  const char *path = argv[2];
  const char *keyPath = argv[3];
  bool beside = argc > 4;
  if (beside && std::strcmp(argv[4], "-d") != 0) {
    pkgCliUsage(stderr);
    return 2;
  }
  char err[sErrSize];
  PkgSecret secret{};
  if (!pkgSecretRead(keyPath, &secret, err, sizeof err)) {
    pkgSecretWipe(&secret);
    return failedFile(keyPath, err);
  }
  bool ok = pkgYpkSign(path, &secret, beside, err, sizeof err);
  pkgSecretWipe(&secret);
  if (!ok)
    return failed(err);
  std::printf("signed %s%s\n", path, beside ? " (beside it)" : "");
  return 0;
}

int cmdVerify(int argc, const char *const *argv) {
  const char *path = argv[2];
  char err[sErrSize];
  std::vector<PkgKey> keys;
  PkgSig separate{};
  bool haveSeparate = false;
  for (int i = 3; i < argc; i++) {
    if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      i++;
      if (!pkgSigRead(argv[i], &separate, err, sizeof err))
        return failedFile(argv[i], err);
      haveSeparate = true;
      continue;
    }
    PkgKey key{};
    if (!pkgKeyRead(argv[i], &key, err, sizeof err))
      return failedFile(argv[i], err);
    keys.push_back(key);
  }
  PkgYpkInfo info;
  if (!readChecked(path, &info))
    return 1;
  std::printf("%s: every file matches its manifest\n", path);
  std::fflush(stdout);
  const PkgKey *signer = pkgYpkSigner(&info, haveSeparate ? &separate : nullptr, keys.data(),
                                      static_cast<int>(keys.size()));
  pkgYpkInfoFree(&info);
  if (signer != nullptr) {
    char id[17];
    pkgKeyIdText(signer->id, id);
    std::printf("signed by %s (key %s)\n", signer->name, id);
    return 0;
  }
  if (keys.empty()) {
    std::printf("signature not checked (no key given)\n");
    return 0;
  }
  return failed("not signed by any of the keys given");
}

int cmdCheck(const char *path) {
  PkgYpkInfo info;
  if (!readChecked(path, &info))
    return 1;
  std::fwrite(info.text, 1, info.length, stdout);
  pkgYpkInfoFree(&info);
  return 0;
}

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
    char id[17];
    pkgKeyIdText(info.signature.keyId, id);
    std::printf("signer=%s\n", id);
  }
  for (const PkgDepend &d : m.depends) {
    versionText(d.version, text, sizeof text);
    std::printf("depend=%s %s\n", text, d.id);
  }
  pkgYpkInfoFree(&info);
  return 0;
}

int cmdInfo(const char *path) {
  char err[sErrSize];
  PkgYpkInfo info;
  if (!pkgYpkReadInfo(path, &info, err, sizeof err))
    return failed(err);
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
  std::printf("  %d file(s), %lu KB\n", static_cast<int>(m.files.size()),
              static_cast<unsigned long>((pkgManifestBytes(&m) + 1023) / 1024));
  if (info.isSigned) {
    char id[17];
    pkgKeyIdText(info.signature.keyId, id);
    std::printf("  signed by key %s\n", id);
  } else {
    std::printf("  not signed\n");
  }
  pkgYpkInfoFree(&info);
  return 0;
}

int cmdKeygen(const char *name, const char *base, PkgRandomFn random) {
  uint8_t seed[32];
  if (random == nullptr || !random(seed, sizeof seed)) {
    secSecureZero(seed, sizeof seed);
    return failed("no source of random bytes for a key");
  }
  char err[sErrSize];
  PkgKey key{};
  bool ok = pkgKeyWrite(seed, name, base, &key, err, sizeof err);
  secSecureZero(seed, sizeof seed);
  if (!ok)
    return failed(err);
  char id[17];
  pkgKeyIdText(key.id, id);
  std::printf("secret key: %s%s (keep it private)\n", base, ".SEC");
  std::printf("public key: %s%s (id %s)\n", base, ".KEY", id);
  return 0;
}
