// Helpers of the installation tests: keys, packages built from a short
// description (signed or not, honest or lying), whole-tree snapshots and a
// fixture that works inside its own scratch folder (the log "yoz.log" goes
// to the current folder).
#pragma once

#include "pkgDb.h"
#include "pkgIni.h"
#include "pkgManifest.h"
#include "pkgSign.h"
#include "pkgYpk.h"
#include "pkgZip.h"
#include "secHash.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace optest {

struct Key {
  PkgKey key;
  PkgSecret secret;
};

// A key pair from a seed of 32 equal bytes.
inline Key makeKey(unsigned char seedByte, const char *name) {
  uint8_t seed[32];
  memset(seed, seedByte, sizeof seed);
  Key k;
  pkgKeyMake(seed, name, &k.key, &k.secret);
  return k;
}

inline void writeKey(const std::string &path, const PkgKey &key) {
  int len = 0;
  char *text = pkgKeyFormat(&key, &len);
  yoztest::writeText(path, std::string(text, (size_t)len));
  free(text);
}

// What a test package is.
struct Draft {
  std::string id = "acme.edit";
  std::string name = "Edit";
  std::string version = "1.0.0";
  int kind = PkgKindApp;
  int abi = 10;
  std::string yoz; // oldest YOZ version needed, "" for none
  std::vector<std::pair<std::string, std::string>> depends;
  std::vector<std::pair<std::string, std::string>> files; // package path, content
};

inline PkgManifest templateOf(const Draft &s) {
  PkgManifest m;
  pkgManifestInit(&m);
  snprintf(m.id, sizeof m.id, "%s", s.id.c_str());
  snprintf(m.name, sizeof m.name, "%s", s.name.c_str());
  pkgVersionParse(s.version.c_str(), m.version);
  m.kind = s.kind;
  m.abi = s.abi;
  if (!s.yoz.empty())
    pkgVersionParse(s.yoz.c_str(), m.yoz);
  for (const auto &d : s.depends) {
    uint16_t v[3];
    pkgVersionParse(d.second.c_str(), v);
    pkgManifestAddDepend(&m, d.first.c_str(), pkgVersionPack(v));
  }
  return m;
}

// The complete manifest (with the files' sizes and digests).
inline PkgManifest manifestOf(const Draft &s) {
  PkgManifest m = templateOf(s);
  for (const auto &f : s.files) {
    uint8_t d[32];
    secSha256(f.second.data(), (int32_t)f.second.size(), d);
    pkgManifestAddFile(&m, f.first.c_str(), (uint32_t)f.second.size(), d);
  }
  return m;
}

// Builds the package at out (its folder is made); signed when secret is given.
inline void buildPackage(const std::string &out, const Draft &s,
                         const PkgSecret *secret = nullptr) {
  yoztest::TempDir src;
  for (const auto &f : s.files)
    yoztest::writeText(src / f.first, f.second);
  std::filesystem::create_directories(std::filesystem::path(out).parent_path());
  PkgManifest m = templateOf(s);
  char err[420] = "";
  ASSERT_TRUE(pkgYpkBuild(&m, src.path().c_str(), out.c_str(), secret, err, sizeof err)) << err;
  pkgManifestFree(&m);
}

// Writes an archive by hand: PACKAGE.INI with the given text, then the
// entries as given, so that the archive can disagree with its manifest.
inline void writeRawPackage(const std::string &out, const std::string &manifestText,
                            const std::vector<std::pair<std::string, std::string>> &entries) {
  std::filesystem::create_directories(std::filesystem::path(out).parent_path());
  PkgZipWriter *w = pkgZipCreate(out.c_str());
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pkgZipAddMem(w, "PACKAGE.INI", manifestText.data(), manifestText.size(), 0));
  for (const auto &e : entries)
    ASSERT_TRUE(pkgZipAddMem(w, e.first.c_str(), e.second.data(), e.second.size(), 0));
  ASSERT_TRUE(pkgZipFinish(w));
}

inline std::string manifestText(const PkgManifest &m) {
  int len = 0;
  char *t = pkgManifestFormat(&m, &len);
  std::string s(t, (size_t)len);
  free(t);
  return s;
}

inline std::string sha256Hex(const std::string &text) {
  uint8_t d[32];
  secSha256(text.data(), (int32_t)text.size(), d);
  char hex[65];
  pkgHexEncode(d, 32, hex);
  return hex;
}

// Every file and folder below root (relative path -> content; folders end
// in "/"), for comparing whole trees.
inline std::map<std::string, std::string> snapshot(const std::string &root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    if (rel == "SYSTEM/PACKAGES/PKGOP.LCK")
      continue; // the tree's lock: made by the first writer, never removed
    if (it->is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = yoztest::readText(it->path().string());
  }
  return out;
}

// Names left beside targets: scratch siblings and the journal.
inline std::vector<std::string> leftovers(const std::string &root) {
  std::vector<std::string> out;
  for (const auto &e : snapshot(root)) {
    const std::string &p = e.first;
    std::string base = p.substr(p.find_last_of('/', p.size() - 2) + 1);
    if (base.find(".$") != std::string::npos || base.find(".~") != std::string::npos ||
        base.rfind("PKGOP.", 0) == 0)
      out.push_back(p);
  }
  return out;
}

// Runs an operation to its end; the step result (1 or 2).
template <typename Op> int runToEnd(Op *op) {
  int rc;
  while ((rc = pkgOpStep(op)) == 0) {
  }
  return rc;
}

// A test that runs inside its own scratch folder, so its log is its own.
class InTempDir : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(getcwd(mOld, sizeof mOld), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(mOld), 0); }
  std::string path(const std::string &rel) const { return dir / rel; }
  std::string log() const { return yoztest::readText(dir / "yoz.log"); }

  yoztest::TempDir dir;

private:
  char mOld[PATH_MAX];
};

} // namespace optest
