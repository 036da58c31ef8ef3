// The package commands end to end: keygen, build, sign, verify, check,
// describe and info, their output, messages and exit statuses.
#include "pkgCli.h"
#include "security.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using yoztest::fileExists;
using yoztest::listDir;
using yoztest::readText;
using yoztest::RunResult;
using yoztest::runTool;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

const char *const kTemplate = "[package]\r\n"
                              "id = acme.edit\r\n"
                              "name = Edit\r\n"
                              "version = 1.2\r\n"
                              "kind = app\r\n"
                              "summary = A text editor.\r\n"
                              "publisher = Acme\r\n"
                              "yoz = 1.1\r\n"
                              "\r\n"
                              "[depends]\r\n"
                              "acme.lib = 1.2.0\r\n";

// Three files of 1025 bytes in all.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"APPS/ACME/EDIT/EDIT.APP", std::string(1000, 'e')},
    {"APPS/ACME/EDIT/README.TXT", "Read me.\r\nPlease.\r\n"},
    {"APPS/ACME/EDIT/EDIT.CFG", "width=1"},
};

// Two lower-case digits for each byte, high half first: 0x3f gives "3f".
std::string hexOf(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The 32-byte digest becomes 64 hex digits, the form in which a manifest records a file. The size
// is passed as an int32_t, which is ample for the small strings used here.
std::string sha256Hex(const std::string &data) {
  uint8_t d[32];
  secSha256(data.data(), static_cast<int32_t>(data.size()), d);
  return hexOf(d, 32);
}

// The id line of a .KEY file.
std::string keyIdOf(const std::string &keyText) {
  // Skips the five characters of "id = " and takes the 16 after them. Without such a line the
  // result is empty, and a text that ends early gives a shorter id, so callers can tell by the
  // size.
  size_t at = keyText.find("id = ");
  return at == std::string::npos ? "" : keyText.substr(at + 5, 16);
}

// Each test gets a folder of its own, and the tool runs with it as the current folder. That is why
// the arguments and the expected messages can use bare names such as EDIT.YPK.
class PackageCommands : public ::testing::Test {
protected:
  TempDir dir;

  RunResult yozpkg(const std::vector<std::string> &args) {
    return runTool("yozpkg", args, dir.path());
  }

  // Lays out T.INI and the files under SRC, whose paths below SRC are the paths the package
  // records. Nothing here makes the folders in between, so writeText is relied on for that.
  void SetUp() override {
    writeText(dir / "T.INI", kTemplate);
    for (const auto &[path, data] : kFiles)
      writeText(dir / ("SRC/" + path), data);
  }
  // Writes base.SEC and base.KEY and returns the id read back from the public half. EXPECT is used
  // because a fatal ASSERT cannot stand in a function that returns a value; after a failure the
  // test goes on.
  std::string keygen(const std::string &name, const std::string &base) {
    RunResult r = yozpkg({"keygen", name, base});
    EXPECT_EQ(r.status, 0) << r.err;
    return keyIdOf(readText(dir / (base + ".KEY")));
  }
};

TEST_F(PackageCommands, KeygenBuildAndExamine) {
  RunResult r = yozpkg({"keygen", "Test Key", "TEST"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string id = keyIdOf(readText(dir / "TEST.KEY"));
  // The id goes into the expected texts below, so a missing or short one has to stop the test
  // here.
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(r.out,
            "secret key: TEST.SEC (keep it private)\npublic key: TEST.KEY (id " + id + ")\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "TEST.SEC").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must let the owner read and write, and nobody
  // else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = yozpkg({"build", "T.INI", "SRC", "EDIT.YPK", "TEST.SEC"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Build and info must print this same text. The files come to just over 1024 bytes, so "2 KB"
  // also shows that the size is rounded up.
  const std::string info = "acme.edit 1.2.0 (app): Edit\n"
                           "  A text editor.\n"
                           "  publisher: Acme\n"
                           "  needs YOZ 1.1.0 or newer\n"
                           "  built for ABI 10\n"
                           "  depends on acme.lib 1.2.0 or newer\n"
                           "  3 file(s), 2 KB\n"
                           "  signed by key " +
                           id + "\n";
  EXPECT_EQ(r.out, info);
  EXPECT_EQ(r.err, "");
  r = yozpkg({"info", "EDIT.YPK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, info);

  // The manifest that build should have written: the template's values plus format and abi, which
  // the template does not have, and then the file list.
  std::string manifest = "[package]\r\nformat = 1\r\nid = acme.edit\r\nname = Edit\r\n"
                         "version = 1.2.0\r\nkind = app\r\nsummary = A text editor.\r\n"
                         "publisher = Acme\r\nyoz = 1.1.0\r\nabi = 10\r\n"
                         "\r\n[depends]\r\nacme.lib = 1.2.0\r\n\r\n[files]\r\n";
  // Each line holds path, size and hash, so EDIT.CFG gives "APPS/ACME/EDIT/EDIT.CFG = 7 " and 64
  // digits. Order 0, 2, 1 is EDIT.APP, EDIT.CFG, README.TXT.
  for (int k : {0, 2, 1}) // sorted by name
    manifest += kFiles[k].first + " = " + std::to_string(kFiles[k].second.size()) + " " +
                sha256Hex(kFiles[k].second) + "\r\n";
  r = yozpkg({"check", "EDIT.YPK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, manifest);

  r = yozpkg({"describe", "EDIT.YPK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "id=acme.edit\nversion=1.2.0\nname=Edit\nkind=app\nsummary=A text editor.\n"
                   "publisher=Acme\nyoz=1.1.0\nabi=10\nsigner=" +
                       id + "\ndepend=1.2.0 acme.lib\n");

  // From here the package carries the first key's signature inside and the second key's in
  // EDIT.SIG. Verify uses the second one just in the cases that pass -s.
  std::string other = keygen("Other", "OTHER");
  ASSERT_EQ(yozpkg({"sign", "EDIT.YPK", "OTHER.SEC", "-d"}).status, 0);
  // The files are checked apart from the signature, so this line is expected on standard output
  // even when no given key fits and the status is 1. A key or signature file that cannot be read
  // leaves the output empty.
  const std::string match = "EDIT.YPK: every file matches its manifest\n";
  const std::string notByGiven = "yozpkg: not signed by any of the keys given\n";
  // The whole table is built before the first case runs, so the keygen call inside it has already
  // written EDIT.KEY when verify needs it.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"verify", "EDIT.YPK", "TEST.KEY"}, 0, match + "signed by Test Key (key " + id + ")\n", ""},
      {{"verify", "EDIT.YPK", "OTHER.KEY", "TEST.KEY"},
       0,
       match + "signed by Test Key (key " + id + ")\n",
       ""},
      {{"verify", "EDIT.YPK"}, 0, match + "signature not checked (no key given)\n", ""},
      // The keys the signatures name are told beside the ones given.
      {{"verify", "EDIT.YPK", "OTHER.KEY"},
       1,
       match,
       notByGiven + "  signed by key " + id + " inside; the keys given: " + other +
           " (OTHER.KEY)\n"},
      {{"verify", "EDIT.YPK", "-s", "EDIT.SIG", "./TEST.KEY"},
       0,
       match + "signed by Test Key (key " + id + ")\n",
       ""},
      {{"verify", "-s", "EDIT.SIG", "EDIT.YPK", "EDIT.KEY"},
       1,
       match,
       notByGiven + "  signed by key " + id + " inside and key " + other +
           " beside it; the keys given: " + keygen("Third", "EDIT") + " (EDIT.KEY)\n"},
      {{"verify", "EDIT.YPK", "OTHER.KEY", "NONE.KEY"},
       1,
       "",
       "yozpkg: NONE.KEY: Cannot read NONE.KEY: No such file or directory.\n"},
      {{"verify", "EDIT.YPK", "-s", "NONE.SIG"},
       1,
       "",
       "yozpkg: NONE.SIG: Cannot read NONE.SIG: No such file or directory.\n"},

      {{"verify", "NONE.YPK"}, 1, "", "yozpkg: Cannot read NONE.YPK: No such file or directory.\n"},
  };
  for (const Case &c : cases) {
    r = yozpkg(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

// Starts from an unsigned package, signs it beside and then inside, so each kind of signature is
// first seen without the other.
TEST_F(PackageCommands, SignInsideAndBeside) {
  std::string id = keygen("Test Key", "TEST");
  keygen("Other", "OTHER");
  ASSERT_EQ(yozpkg({"build", "T.INI", "SRC", "EDIT.YPK"}).status, 0);
  std::string info = yozpkg({"info", "EDIT.YPK"}).out;
  // Compares from the file count to the end of the text, which proves that "not signed" is the
  // last line.
  EXPECT_EQ(info.substr(info.find("  3 file(s)")), "  3 file(s), 2 KB\n  not signed\n");
  // Kept to show that signing with -d leaves the package's bytes alone and writes just EDIT.SIG.
  const std::string unsigned_ = readText(dir / "EDIT.YPK");

  RunResult r = yozpkg({"sign", "EDIT.YPK", "TEST.SEC", "-d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "signed EDIT.YPK (beside it)\n");
  EXPECT_EQ(readText(dir / "EDIT.YPK"), unsigned_);
  ASSERT_TRUE(fileExists(dir / "EDIT.SIG"));
  r = yozpkg({"verify", "EDIT.YPK", "-s", "EDIT.SIG", "TEST.KEY"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "EDIT.YPK: every file matches its manifest\nsigned by Test Key (key " + id + ")\n");
  // Without a key the signature file is read but not judged: the status is 0 and the output says
  // so. With the wrong key, next, the status is 1.
  r = yozpkg({"verify", "EDIT.YPK", "-s", "EDIT.SIG"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "EDIT.YPK: every file matches its manifest\nsignature not checked (no key given)\n");
  EXPECT_EQ(yozpkg({"verify", "EDIT.YPK", "-s", "EDIT.SIG", "OTHER.KEY"}).status, 1);

  r = yozpkg({"sign", "EDIT.YPK", "TEST.SEC"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "signed EDIT.YPK\n");
  EXPECT_NE(yozpkg({"info", "EDIT.YPK"}).out.find("  signed by key " + id + "\n"),
            std::string::npos);
  EXPECT_EQ(yozpkg({"verify", "EDIT.YPK", "TEST.KEY"}).status, 0);
  // The full listing catches any scratch file that signing might leave in the folder.
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"EDIT.SIG", "EDIT.YPK", "OTHER.KEY", "OTHER.SEC", "SRC",
                                      "T.INI", "TEST.KEY", "TEST.SEC"}));

  r = yozpkg({"sign", "EDIT.YPK", "TEST.SEC", "-x"});
  EXPECT_EQ(r.status, 2);
  // rfind with position 0 matches only at the start, so this tests how the message begins. Wrong
  // usage gives status 2, while a file that cannot be read gives 1.
  EXPECT_EQ(r.err.rfind("yozpkg: unknown option -x for sign\n"
                        "       yozpkg build TEMPLATE.INI FOLDER OUT.YPK [KEY.SEC]\n",
                        0),
            0u);
  EXPECT_EQ(r.err.find("yozpkg zip"), std::string::npos);
  r = yozpkg({"sign", "EDIT.YPK", "NONE.SEC"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: NONE.SEC: Cannot read NONE.SEC: No such file or directory.\n");
  r = yozpkg({"sign", "NONE.YPK", "TEST.SEC"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: Cannot read NONE.YPK: No such file or directory.\n");
}

TEST_F(PackageCommands, FailedBuildsSayWhyAndLeaveNoPackage) {
  keygen("Test Key", "TEST");
  ASSERT_EQ(mkdir((dir / "FOLDER.YPK").c_str(), 0755), 0);
  // Both templates lack a kind. With format = 1 the text is refused as an incomplete manifest;
  // without it the build gets as far as placing the files and fails there.
  writeText(dir / "NOKIND.INI", "[package]\r\nid = acme.edit\r\nname = Edit\r\nversion = 1.0\r\n");
  writeText(dir / "FMT.INI",
            "[package]\r\nformat = 1\r\nid = acme.edit\r\nname = Edit\r\nversion = 1.0\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"build", "NOKIND.INI", "SRC", "OUT.YPK"},
       "yozpkg: This  package may not put a file at APPS/ACME/EDIT/EDIT.APP.\n"},
      {{"build", "FMT.INI", "SRC", "OUT.YPK"},
       "yozpkg: FMT.INI: The manifest needs an id, a name, a version, and a kind.\n"},
      {{"build", "NONE.INI", "SRC", "OUT.YPK"},
       "yozpkg: NONE.INI: Cannot read NONE.INI: No such file or directory.\n"},
      {{"build", "T.INI", "SRC", "OUT.YPK", "NONE.SEC"},
       "yozpkg: NONE.SEC: Cannot read NONE.SEC: No such file or directory.\n"},
      {{"build", "T.INI", "NODIR", "OUT.YPK"}, "yozpkg: Cannot read the folder NODIR.\n"},
      {{"build", "T.INI", "SRC", "NODIR/OUT.YPK"}, "yozpkg: Cannot create NODIR/OUT.YPK.\n"},
      {{"build", "T.INI", "SRC", "FOLDER.YPK"},
       "yozpkg: FOLDER.YPK is a folder, not a package; it is not written over.\n"},
  };
  for (const Case &c : cases) {
    RunResult r = yozpkg(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_FALSE(fileExists(dir / "OUT.YPK")) << c.args[1];
  }
  // No OUT.YPK, no scratch file and no NODIR folder may remain, and FOLDER.YPK must still be
  // there.
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"FMT.INI", "FOLDER.YPK", "NOKIND.INI", "SRC", "T.INI",
                                      "TEST.KEY", "TEST.SEC"}));

  // An older package at the path survives a failed build.
  ASSERT_EQ(yozpkg({"build", "T.INI", "SRC", "OUT.YPK"}).status, 0);
  // Comparing the bytes shows that the failed build neither removed nor rewrote the older package.
  const std::string old = readText(dir / "OUT.YPK");
  EXPECT_EQ(yozpkg({"build", "NOKIND.INI", "SRC", "OUT.YPK"}).status, 1);
  EXPECT_EQ(readText(dir / "OUT.YPK"), old);
}

TEST_F(PackageCommands, ExaminingABrokenPackage) {
  ASSERT_EQ(yozpkg({"build", "T.INI", "SRC", "EDIT.YPK"}).status, 0);
  std::string bytes = readText(dir / "EDIT.YPK");
  size_t at = bytes.find("width=1"); // stored: too small to deflate
  ASSERT_NE(at, std::string::npos);
  // One letter changes and the length stays the same, so offsets and sizes still agree and only a
  // check of the contents can notice.
  bytes[at] = 'W';
  writeText(dir / "EDIT.YPK", bytes);

  const std::string damaged = "yozpkg: EDIT.YPK: APPS/ACME/EDIT/EDIT.CFG: it is damaged.\n";
  // Standard output must be empty: these commands have to find the damage before they print
  // anything, verify even without a key.
  for (const char *command : {"check", "describe", "verify"}) {
    RunResult r = yozpkg({command, "EDIT.YPK"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, damaged) << command;
  }
  // info does not look at the files.
  RunResult r = yozpkg({"info", "EDIT.YPK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("acme.edit 1.2.0 (app): Edit\n", 0), 0u);

  writeText(dir / "TEXT.YPK", "not a package");
  // Here info fails as well, because the file is refused by how it starts, before there is
  // anything to describe.
  for (const char *command : {"check", "describe", "verify", "info"}) {
    r = yozpkg({command, "TEXT.YPK"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err,
              "yozpkg: TEXT.YPK is not a YOZ package (it does not start with PACKAGE.INI).\n")
        << command;
  }
}

// Calls pkgCliRun in this process instead of starting the tool, since the source of random bytes
// is passed in as a function.
TEST(PackageCommandsRandom, KeygenWithoutRandomBytes) {
  TempDir dir;
  // The test's own current folder is not the temporary one, so the key's base name carries the
  // full path; otherwise the check for leftover files would look in the wrong place.
  std::string base = dir / "K";
  const char *argv[] = {"yozpkg", "keygen", "Name", base.c_str()};
  // No source at all and a source that reports failure must end alike. The cast and the unary plus
  // give both entries the same function pointer type, which the braced list needs.
  for (PkgRandomFn random :
       {static_cast<PkgRandomFn>(nullptr), +[](unsigned char *, int) { return false; }}) {
    // Starts false in each round, so a true afterwards was set by the call.
    bool handled = false;
    testing::internal::CaptureStderr();
    int status = pkgCliRun(4, argv, random, &handled);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "yozpkg: no source of random bytes for a key\n");
    EXPECT_TRUE(handled);
    EXPECT_EQ(status, 1);
    // Neither half of a key pair may be left behind when the random bytes fail.
    EXPECT_TRUE(listDir(dir.path()).empty());
  }
}

} // namespace
