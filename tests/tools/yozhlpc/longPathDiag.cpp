// A diagnostic about a long path keeps its reason: the line is never cut
// before the end of what it says.
#include "testSupport.h"

#include <gtest/gtest.h>
#include <string>

using yoztest::runTool;
using yoztest::TempDir;
using yoztest::writeText;

TEST(YozhlpcDiagnostics, AnIncludeInADeepFolderStillSaysWhy) {
  TempDir dir;
  // A folder of 305 characters below the scratch folder: the included path
  // is past what a path may hold, and the line names it twice.
  std::string deep = dir.path();
  while (deep.size() < dir.path().size() + 305)
    deep += "/" + std::string(60, 'd');
  writeText(deep + "/a.yhs", ".topic a\ntext\n.include b.yhs\n");
  auto r = runTool("yozhlpc", {deep + "/a.yhs", "-o", dir / "OUT.HLP"}, dir.path());
  EXPECT_EQ(r.status, 1);
  ASSERT_GT(r.err.size(), 511u) << r.err;
  EXPECT_NE(r.err.find("cannot open '" + deep + "/b.yhs': File name too long\n"), std::string::npos)
      << r.err;
}
