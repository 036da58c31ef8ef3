// The audit of installed files: however many workers share the files, the
// report is the same, each problem once, in record order.
#include "pkgAudit.h"
#include "secHash.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using yoztest::randomBytes;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Writes count files below dir and lists each under the same relative path with its true size and
// hash, so a fresh record has no problems. The unsigned product wraps and spreads the sizes over 0
// to 39999: with seed 1, file 0 has 1 byte and file 1 has 35762. The caller frees the manifest.
PkgRecord recordOf(const std::string &id, const std::string &folder, const TempDir &dir, int count,
                   unsigned seed) {
  PkgRecord r;
  std::snprintf(r.manifest.id, sizeof r.manifest.id, "%s", id.c_str());
  for (int i = 0; i < count; i++) {
    std::string path = folder + "/F" + std::to_string(i) + ".DAT";
    std::string data = randomBytes((size_t)((i * 2654435761u + seed) % 40000), seed + i);
    writeText(dir / path, data);
    uint8_t sha[32];
    secSha256(data.data(), (int32_t)data.size(), sha);
    pkgManifestAddFile(&r.manifest, path.c_str(), (uint32_t)data.size(), sha);
  }
  return r;
}

std::vector<std::string> lines(const PkgAuditReport &report) {
  std::vector<std::string> out;
  for (const PkgAuditFinding &f : report.problems)
    out.push_back(pkgAuditText(f));
  return out;
}

TEST(Audit, EveryWorkerCountGivesTheSameReport) {
  TempDir dir;
  PkgRecordSet set;
  set.records.push_back(recordOf("acme.one", "APPS/ACME/ONE", dir, 150, 1));
  set.records.push_back(recordOf("acme.two", "APPS/ACME/TWO", dir, 150, 2));
  // Problems of every kind, scattered over both records.
  std::vector<std::string> expected;
  // i takes nine values, 3 to 139, and i % 3 gives each kind of problem three times. Odd i falls
  // in the second record, so file 3 there is spoiled first yet must be reported after the first
  // record's files.
  for (int i = 3; i < 150; i += 17) {
    const PkgRecord &r = set.records[(size_t)(i % 2)];
    const PkgFile &f = r.manifest.files[(size_t)i];
    std::string path = dir / f.path;
    switch (i % 3) {
    case 0:
      std::filesystem::remove(path);
      break;
    case 1:
      // The length stays as listed, so the size cannot give the change away and the contents must
      // be hashed.
      writeText(path, std::string(f.size, 'x'));
      break;
    default:
      std::filesystem::remove(path);
      std::filesystem::create_directory(path);
      break;
    }
  }
  // Taken after both push_backs, since a growing vector would move the records.
  std::vector<const PkgRecord *> records{&set.records[0], &set.records[1]};
  PkgAuditReport one;
  pkgAuditRun(dir.path().c_str(), records, 1, &one);
  EXPECT_EQ(one.packages, 2u);
  // Files that are gone still count: 2 records of 150 each.
  EXPECT_EQ(one.files, 300u);
  ASSERT_EQ(one.problems.size(), 9u);
  // Record order, then manifest order.
  for (size_t i = 1; i < one.problems.size(); i++) {
    const PkgAuditFinding &a = one.problems[i - 1], &b = one.problems[i];
    EXPECT_TRUE(a.record < b.record || (a.record == b.record && a.file < b.file));
  }
  for (int workers : {2, 3, 8, 64, 0}) {
    PkgAuditReport many;
    pkgAuditRun(dir.path().c_str(), records, workers, &many);
    EXPECT_EQ(lines(many), lines(one)) << workers;
    EXPECT_EQ(many.bytes, one.bytes) << workers;
  }
  for (PkgRecord &r : set.records)
    pkgManifestFree(&r.manifest);
}

} // namespace
