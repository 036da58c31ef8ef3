// yozpkg install, remove, list and record, end to end: command lines in;
// the tree, the output and the exit status out.
#include "pkgOpJournal.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using yoztest::fileExists;
using yoztest::readText;
using yoztest::RunResult;
using yoztest::runShell;
using yoztest::runTool;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Drives the built yozpkg program through whole package lifetimes in a scratch folder and checks
// exit status, output and the resulting files. A Pkg value describes a package; build turns it
// into a template and source files and has yozpkg build make the archive in pkgs, which later
// commands install into, record in or remove from the tree T. The fixture first makes a key pair
// and puts its public half in T, so that packages signed with it are trusted. State passes from
// one command to the next on disk alone, so the order of steps within a test matters.
struct Pkg {
  std::string id, name, kind = "app";
  std::string version = "1.0.0";
  // An empty list leaves the [depends] section out of the template altogether.
  std::vector<std::string> depends; // "id = version" lines
  // Pairs of path and content. The path is the place in the tree where the file ends up, such as
  // APPS/ACME/APP/APP.EXE.
  std::vector<std::pair<std::string, std::string>> files;
};

// Packages share the folder pkgs on purpose, because install finds dependencies beside the package
// it is given. Sources lie in src, in a folder per package id.
class Install : public ::testing::Test {
protected:
  // Afterwards T holds a key folder but no SYSTEM/PACKAGES, so it does not count as a YOZ tree
  // yet; the first install into it reports that a new one was begun.
  void SetUp() override {
    RunResult r = run({"keygen", "Trusted", "TRUSTED"});
    ASSERT_EQ(r.status, 0) << r.err;
    writeText(dir / "T/SYSTEM/KEYS/TRUSTED.KEY", readText(dir / "TRUSTED.KEY"));
  }
  // Runs with the scratch folder as working directory, so relative names such as T and
  // pkgs/APP.YPK appear in the expected messages exactly as typed.
  RunResult run(const std::vector<std::string> &args) {
    return runTool("yozpkg", args, dir.path());
  }
  // Builds pkgs/<file> with the yozpkg build command; signed unless key is "".
  void build(const std::string &file, const Pkg &p, const std::string &key = "TRUSTED.SEC") {
    std::string t = "[package]\nid = " + p.id + "\nname = " + p.name + "\nversion = " + p.version +
                    "\nkind = " + p.kind + "\n";
    if (!p.depends.empty()) {
      t += "[depends]\n";
      for (const std::string &d : p.depends)
        t += d + "\n";
    }
    // The folder is reused when the same id is built again and is not emptied, so files of an
    // earlier build stay in it. A test that drops a file from a package must delete this folder
    // first.
    std::string src = "src/" + p.id;
    for (const auto &f : p.files)
      writeText(dir / (src + "/" + f.first), f.second);
    writeText(dir / "T.INI", t);
    // Written for the sake of its folder, so that pkgs exists before the build command puts its
    // output there.
    writeText(dir / "pkgs/.keep", "");
    std::vector<std::string> args{"build", "T.INI", src, "pkgs/" + file};
    if (!key.empty())
      args.push_back(key);
    RunResult r = run(args);
    // A fatal failure inside a helper leaves the helper and not the test, so the commands after a
    // failed build still run and may add failures of their own.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string tree(const std::string &rel) { return readText(dir / ("T/" + rel)); }
  // Every file below T with its content, and every folder.
  std::string snapshot() {
    // Folders count as well, so even a new empty one makes two snapshots differ. The entries are
    // in the order of the directory walk and are not sorted, which suits comparing a tree with
    // itself before and after a command that should not touch it.
    std::string all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir / "T"))
      all += e.path().string() + "=" + (e.is_regular_file() ? readText(e.path()) : "/") + "\n";
    return all;
  }
  // Skips the five characters of "id = " and takes the 16 that follow. The key file must contain
  // that text.
  std::string keyId(const std::string &keyFile) {
    std::string text = readText(dir / keyFile);
    return text.substr(text.find("id = ") + 5, 16);
  }

  TempDir dir;
  Pkg lib{"acme.lib", "Lib", "library", "1.0.0", {}, {{"LIBS/ACME/LIB/LIB.DLL", "lib"}}};
  // The requirement 1.0 is met by version 1.0.0 of lib. Both packages are fixture members, built
  // afresh for each test, so a test may change them freely.
  Pkg app{
      "acme.app", "App", "app", "1.0.0", {"acme.lib = 1.0"}, {{"APPS/ACME/APP/APP.EXE", "app"}}};
};

// Goes through refusal, forced install and then a signed upgrade of the same package, each step
// building on the tree the last one left.
TEST_F(Install, AnUnsignedPackageIsInstalledOnlyWithYes) {
  Pkg solo{"acme.solo", "Solo", "app", "2.1.3", {}, {{"APPS/ACME/SOLO/SOLO.EXE", "solo"}}};
  build("SOLO.YPK", solo, "");
  RunResult r = run({"install", "pkgs/SOLO.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  // The plan is printed even though the install is then refused; the reason goes to standard
  // error.
  EXPECT_EQ(r.out, "  install acme.solo 2.1.3 (not signed by a key YOZ trusts)\n");
  EXPECT_EQ(r.err, "yozpkg: nothing installed: a key YOZ trusts did not sign it all (-y installs "
                   "it anyway)\n  it is not signed\n");
  EXPECT_FALSE(fileExists(dir / "T/APPS"));

  r = run({"install", "-y", "pkgs/SOLO.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  install acme.solo 2.1.3 (not signed by a key YOZ trusts)\n"
                   "A new YOZ tree was begun in T (it held no SYSTEM/PACKAGES folder).\n");
  EXPECT_EQ(tree("APPS/ACME/SOLO/SOLO.EXE"), "solo");
  r = run({"list", "-r", "T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "acme.solo          2.1.3        app        Solo\n");

  // A key of the user's folder is trusted too.
  writeText(dir / "T/USER/KEYS/TRUSTED.KEY", readText(dir / "TRUSTED.KEY"));
  // Emptying the system's copy leaves the one in the user's folder as the sole key that can make
  // the signature trusted.
  writeText(dir / "T/SYSTEM/KEYS/TRUSTED.KEY", "");
  // The higher number is what turns the next install into an upgrade. The tree exists by now, so
  // the line about a new one must not appear again.
  solo.version = "2.2.0";
  build("SOLO.YPK", solo);
  r = run({"install", "pkgs/SOLO.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  upgrade acme.solo 2.2.0\n");
  std::string keyId = readText(dir / "TRUSTED.KEY");
  keyId = keyId.substr(keyId.find("id = ") + 5, 16);
  // The record keeps the id of the key that signed the package, here the 16 characters read from
  // the key file.
  EXPECT_NE(tree("SYSTEM/PACKAGES/acme/solo.INI").find("signer = " + keyId + "\r\n"),
            std::string::npos);
}

// The command names APP.YPK alone; the library is found in the same folder through "acme.lib =
// 1.0" and has to be installed first.
TEST_F(Install, DependenciesBesideThePackageComeFirst) {
  build("LIB.YPK", lib);
  build("APP.YPK", app);
  RunResult r = run({"install", "pkgs/APP.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  install acme.lib 1.0.0\n  install acme.app 1.0.0\n"
                   "A new YOZ tree was begun in T (it held no SYSTEM/PACKAGES folder).\n"
                   "Libraries and widgets work from the next time YOZ starts.\n");
  EXPECT_EQ(r.err, "");
  // The record tells a package that came in as a dependency from one the user asked for: acme.lib
  // gets no, acme.app gets yes.
  EXPECT_NE(tree("SYSTEM/PACKAGES/acme/lib.INI").find("explicit = no\r\n"), std::string::npos);
  EXPECT_NE(tree("SYSTEM/PACKAGES/acme/app.INI").find("explicit = yes\r\n"), std::string::npos);
  r = run({"list", "-r", "T"});
  EXPECT_EQ(r.out, "acme.app           1.0.0        app        App\n"
                   "acme.lib           1.0.0        library    Lib\n");

  // An application alone needs no restart; a reinstall says so.
  r = run({"install", "pkgs/APP.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The library is already present, so the plan has one step, and without a library in it the line
  // about the next start is left out.
  EXPECT_EQ(r.out, "  reinstall acme.app 1.0.0\n");
}

TEST_F(Install, AFailedStepStopsTheCommandAndKeepsWhatWasDone) {
  build("LIB.YPK", lib);
  build("APP.YPK", app);
  // Writing a file below APP.EXE makes that name a folder, so the application's program cannot be
  // put there. The library has no such obstacle and goes in first.
  writeText(dir / "T/APPS/ACME/APP/APP.EXE/INSIDE", "a folder where the program goes");
  RunResult r = run({"install", "pkgs/APP.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  // Both lines appear although the second step fails, since the plan is printed for the whole
  // command and not step by step.
  EXPECT_EQ(r.out, "  install acme.lib 1.0.0\n  install acme.app 1.0.0\n");
  EXPECT_EQ(r.err, "yozpkg: acme.app: T/APPS/ACME/APP/APP.EXE is a folder.\n");
  // Finished steps are not undone: the library's file and its entry in the list remain.
  EXPECT_EQ(tree("LIBS/ACME/LIB/LIB.DLL"), "lib");
  EXPECT_EQ(run({"list", "-r", "T"}).out, "acme.lib           1.0.0        library    Lib\n");
}

// LIB.YPK is deliberately not built, so the dependency can be found neither in pkgs nor in the
// tree.
TEST_F(Install, PlanningAndReadingFailuresChangeNothing) {
  build("APP.YPK", app);
  RunResult r = run({"install", "pkgs/APP.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The requirement was written as 1.0 and is reported in its three-part form.
  EXPECT_EQ(r.err, "yozpkg: App needs acme.lib 1.0.0 or later, which is not here.\n");
  r = run({"install", "pkgs/NONE.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: Cannot read pkgs/NONE.YPK: No such file or directory.\n");
  EXPECT_FALSE(fileExists(dir / "T/APPS"));
  // Not even the package folder may appear, so a failed plan does not begin a tree.
  EXPECT_FALSE(fileExists(dir / "T/SYSTEM/PACKAGES"));
}

TEST_F(Install, RemoveTakesDependentsOnlyWithForce) {
  Pkg other{"acme.other", "Other",          "app",
            "1.0.0",      {"acme.lib = 1"}, {{"APPS/ACME/OTHER/OTHER.EXE", "other"}}};
  build("LIB.YPK", lib);
  build("APP.YPK", app);
  build("OTHER.YPK", other);
  ASSERT_EQ(run({"install", "pkgs/APP.YPK", "-r", "T"}).status, 0);
  ASSERT_EQ(run({"install", "pkgs/OTHER.YPK", "-r", "T"}).status, 0);
  // The content no longer matches what was installed, which decides whether removal deletes the
  // file.
  writeText(dir / "T/APPS/ACME/APP/APP.EXE", "patched by the user");

  // Two packages still need the library, so the command changes nothing and names them.
  RunResult r = run({"remove", "acme.lib", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "yozpkg: nothing removed: needed by acme.other acme.app (-f removes them too)\n");

  r = run({"remove", "acme.app", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  remove acme.app\n"
                   "  kept APPS/ACME/APP/APP.EXE (changed since it was installed)\n");
  // Without -f a changed file outlives its package and is reported as kept; the package itself is
  // gone.
  EXPECT_EQ(tree("APPS/ACME/APP/APP.EXE"), "patched by the user");

  ASSERT_EQ(run({"install", "pkgs/APP.YPK", "-r", "T"}).status, 0);
  writeText(dir / "T/APPS/ACME/APP/APP.EXE", "patched again");
  r = run({"remove", "-f", "acme.lib", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With -f the dependents go before the library they need. There is no "kept" line this time, and
  // the next check finds the whole folder gone, the patched program included.
  EXPECT_EQ(r.out, "  remove acme.other\n  remove acme.app\n  remove acme.lib\n");
  EXPECT_FALSE(fileExists(dir / "T/APPS/ACME"));
  EXPECT_EQ(run({"list", "-r", "T"}).out, "");

  // Each names the tree it looked in.
  r = run({"remove", "acme.zz", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: acme.zz is not installed (in the YOZ tree in T)\n");
  // The folder src exists but is no tree, which gives a different explanation from a tree that
  // lacks the package. Looking there must not create the SYSTEM folder either.
  r = run({"remove", "acme.zz", "-r", "src"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: acme.zz is not installed (src holds no YOZ tree: no SYSTEM/PACKAGES "
                   "folder)\n");
  EXPECT_FALSE(fileExists(dir / "src/SYSTEM"));

  // YOZ itself stays, and so does everything that needs it, even with -f.
  ASSERT_EQ(run({"yoz", "YOZ.INI"}).status, 0);
  // The system package carries no files of its own here, yet build needs a folder to read from.
  std::filesystem::create_directories(dir / "src/empty");
  ASSERT_EQ(run({"build", "YOZ.INI", "src/empty", "YOZ.YPK"}).status, 0);
  // The package is entered with record, which writes its record into T without going through
  // install.
  ASSERT_EQ(run({"record", "YOZ.YPK", "T"}).status, 0);
  // From here on acme.other needs YOZ itself instead of the library, which was removed above.
  other.depends = {"tessik.yoz = 1.0"};
  build("OTHER.YPK", other);
  ASSERT_EQ(run({"install", "pkgs/OTHER.YPK", "-r", "T"}).status, 0);
  r = run({"remove", "tessik.yoz", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: nothing removed: needed by acme.other (-f removes them too)\n");
  r = run({"remove", "tessik.yoz", "-r", "T", "-f"});
  EXPECT_EQ(r.status, 1);
  // The plan names tessik.yoz alone. Had the dependents been taken first, as in the forced removal
  // above, acme.other would be listed, and lost, before the refusal.
  EXPECT_EQ(r.out, "  remove tessik.yoz\n");
  EXPECT_EQ(r.err, "yozpkg: tessik.yoz: YOZ itself is removed with Setup.\n");
  EXPECT_EQ(run({"list", "-r", "T"}).out, "acme.other         1.0.0        app        Other\n"
                                          "tessik.yoz         1.0.0        system     YOZ\n");
}

// A missing tree is not an error for list: the status stays 0 and the remark goes to standard
// error, so a script reading the output sees an empty list.
TEST_F(Install, ListOfAnEmptyTreePrintsNothingAndOfNoTreeSaysSo) {
  // T has keys but no SYSTEM/PACKAGES yet: no YOZ tree, like a missing folder.
  for (const char *root : {"T", "MISSING"}) {
    RunResult r = run({"list", "-r", root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              std::string("yozpkg: ") + root + " holds no YOZ tree (no SYSTEM/PACKAGES folder).\n");
  }
  // The package folder alone makes T a tree, so the same command is now silent on both streams.
  std::filesystem::create_directories(dir / "T/SYSTEM/PACKAGES");
  RunResult r = run({"list", "-r", "T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(Install, RecordWritesTheRecordOfWhatSetupPutInPlace) {
  build("LIB.YPK", lib);
  RunResult r = run({"record", "pkgs/LIB.YPK", "T", "-n"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The printed path is relative to the tree, not to the working directory.
  EXPECT_EQ(r.out, "SYSTEM/PACKAGES/acme/lib.INI\n");
  std::string rec = tree("SYSTEM/PACKAGES/acme/lib.INI");
  // The signer is empty although LIB.YPK is signed with the trusted key, and setup = yes marks the
  // record as one made this way. The -n in the command gives explicit = no.
  EXPECT_NE(rec.find("\r\n[installed]\r\nexplicit = no\r\nsigner = \r\nsetup = yes\r\n"),
            std::string::npos)
      << rec;
  // The package is listed although its LIB.DLL was never put into T, so list goes by records and
  // not by files.
  EXPECT_EQ(run({"list", "-r", "T"}).out, "acme.lib           1.0.0        library    Lib\n");
  // Recording the same package again replaces the record: without -n the entry turns to explicit =
  // yes.
  r = run({"record", "pkgs/LIB.YPK", "T"});
  EXPECT_NE(tree("SYSTEM/PACKAGES/acme/lib.INI").find("explicit = yes\r\n"), std::string::npos);

  writeText(dir / "pkgs/BAD.YPK", "not a package");
  r = run({"record", "pkgs/BAD.YPK", "T"});
  EXPECT_EQ(r.status, 1);
  // Only the start is compared, so the wording of the reader's own complaint may change.
  EXPECT_EQ(r.err.rfind("yozpkg: pkgs/BAD.YPK: ", 0), 0u) << r.err;
  writeText(dir / "FILE", "a file where the tree should be");
  // FILE is an ordinary file, so the path below it cannot be created and the system's own error
  // text ends the message.
  r = run({"record", "pkgs/LIB.YPK", "FILE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: FILE: Cannot write FILE/SYSTEM/PACKAGES/acme/lib.INI: Not a "
                   "directory.\n");
}

TEST_F(Install, ARefusedInstallSaysWhoSignedEachPackageAndWhereItsKeyBelongs) {
  // Makes the folder pkgs, which keygen needs before it can write OTHER there; build would create
  // it too late.
  writeText(dir / "pkgs/.keep", "");
  ASSERT_EQ(run({"keygen", "Other Maker", "pkgs/OTHER"}).status, 0); // beside the packages
  ASSERT_EQ(run({"keygen", "Far", "FAR"}).status, 0);
  build("LIB.YPK", lib, "pkgs/OTHER.SEC");
  build("APP.YPK", app, "FAR.SEC");
  RunResult r = run({"install", "pkgs/APP.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  // OTHER.KEY lies beside the packages, so its name can be shown after the id. FAR.KEY lies one
  // folder up, where install does not look, so that line has the id alone.
  EXPECT_EQ(r.err, "yozpkg: nothing installed: a key YOZ trusts did not sign it all (-y installs "
                   "it anyway)\n"
                   "  acme.lib: signed by key " +
                       keyId("pkgs/OTHER.KEY") +
                       " (Other Maker); put its .KEY in T/SYSTEM/KEYS or T/USER/KEYS to trust it\n"
                       "  acme.app: signed by key " +
                       keyId("FAR.KEY") +
                       "; put its .KEY in T/SYSTEM/KEYS or T/USER/KEYS to trust it\n");

  // A trusted key's signature over a manifest changed since: the package is
  // not what its maker signed.
  build("LIB.YPK", lib);
  // The script reads the entries into memory before it opens the same archive for writing, since
  // opening with 'w' empties it. Replacing "= Lib" with "= Lob" alters the name in the manifest
  // while the stored signature stays as it was.
  ASSERT_EQ(runShell("python3 -c \"import zipfile as z\n"
                     "a = z.ZipFile('pkgs/LIB.YPK'); e = [(i, a.read(i)) for i in a.infolist()]\n"
                     "o = z.ZipFile('pkgs/LIB.YPK', 'w')\n"
                     "for i, d in e: o.writestr(i, d.replace(b'= Lib', b'= Lob'))\n"
                     "o.close()\"",
                     dir.path())
                .status,
            0);
  r = run({"install", "pkgs/LIB.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 1);
  // The key is trusted and known by name, yet the package is refused, because the signature no
  // longer fits the manifest.
  EXPECT_NE(r.err.find("\n  its signature by key " + keyId("TRUSTED.KEY") +
                       " (Trusted) does not match it: it changed after it was signed\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Install, ADryRunPrintsThePlanAndChangesNothing) {
  // Gives the application a second file, so the plan counts two. Their six bytes together are
  // shown as 1 KB, so sizes are rounded up.
  app.files.emplace_back("APPS/ACME/APP/OLD.TXT", "old");
  build("LIB.YPK", lib);
  build("APP.YPK", app);
  std::string signer =
      "    signed by key " + keyId("TRUSTED.KEY") + " (Trusted), a key of the system\n";
  // Taken before the dry run, when T holds just the key folder, so a tree begun by mistake would
  // show up as a difference.
  std::string before = snapshot();
  RunResult r = run({"install", "--dry-run", "pkgs/APP.YPK", "-r", "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  install acme.lib 1.0.0\n" + signer + "    writes 1 file(s), 1 KB\n" +
                       "  install acme.app 1.0.0\n" + signer + "    writes 2 file(s), 1 KB\n" +
                       "A new YOZ tree would be begun in T (it holds no SYSTEM/PACKAGES folder).\n"
                       "dry run: nothing was changed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(), before);

  ASSERT_EQ(run({"install", "pkgs/APP.YPK", "-r", "T"}).status, 0);
  writeText(dir / "T/APPS/ACME/APP/OLD.TXT", "changed by the user");
  app.version = "1.1.0";
  // The new version differs in three ways: APP.EXE has other content, NEW.TXT is added and OLD.TXT
  // is dropped. The upgrade therefore writes two files and replaces one, while OLD.TXT is kept
  // because the user changed it.
  app.files = {{"APPS/ACME/APP/APP.EXE", "app 2"}, {"APPS/ACME/APP/NEW.TXT", "new"}};
  // Without this OLD.TXT would still lie in the source folder and be packed into version 1.1.0.
  std::filesystem::remove_all(dir / "src/acme.app");
  build("APP.YPK", app);
  // An interrupted removal that the next writer would finish: a dry run is
  // no writer, so it stays as it is.
  ASSERT_EQ(pkgOpJournalWrite((dir / "T").c_str(),
                              pkgOpJournalRemovalText("acme.lib", "1.0.0", false,
                                                      {{"LIBS/ACME/LIB/LIB.DLL", 3, {}}})),
            0);
  // Taken again after the journal was written, so the comparisons below also fail if a dry run
  // finishes or deletes it.
  before = snapshot();
  // The cases share one tree and may run in sequence because none of them changes it; acme.lib is
  // still installed for the last two.
  const struct {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  } cases[] = {
      {{"install", "pkgs/APP.YPK", "--dry-run"},
       0,
       "  upgrade acme.app 1.1.0\n" + signer +
           "    writes 2 file(s), 1 KB\n"
           "    replaces APPS/ACME/APP/APP.EXE\n"
           "    keeps APPS/ACME/APP/OLD.TXT (changed since it was installed)\n"
           "dry run: nothing was changed\n",
       ""},
      {{"remove", "acme.app", "--dry-run"},
       0,
       "  remove acme.app\n    deletes 2 file(s), 1 KB\n"
       "    keeps APPS/ACME/APP/OLD.TXT (changed since it was installed)\n"
       "dry run: nothing was changed\n",
       ""},
      {{"remove", "acme.lib", "--dry-run"},
       1,
       "dry run: nothing was changed\n",
       "yozpkg: nothing removed: needed by acme.app (-f removes them too)\n"},
      {{"remove", "--dry-run", "acme.lib", "-f"},
       0,
       "  remove acme.app\n    deletes 2 file(s), 1 KB\n"
       "  remove acme.lib\n    deletes 1 file(s), 1 KB\n"
       "dry run: nothing was changed\n",
       ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"-r", "T"});
    r = run(words);
    EXPECT_EQ(r.status, c.status) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(r.out, c.out) << c.words[0] << " " << c.words[1];
    // The journal is named first; the dry run's own refusal, if any, last.
    EXPECT_NE(r.err.find("PKGOP.JNL"), std::string::npos) << r.err;
    // Compares the end of the text. The smaller length keeps the subtraction from going below
    // zero: with 10 characters received and 20 expected it takes all 10, and the comparison fails.
    // An empty expectation compares two empty strings.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err.size())), c.err) << r.err;
    EXPECT_EQ(snapshot(), before) << c.words[0] << " " << c.words[1];
  }

  // What the real run would refuse, the dry run refuses with its status.
  Pkg solo{"acme.solo", "Solo", "app", "2.0.0", {}, {{"APPS/ACME/SOLO/SOLO.EXE", "solo"}}};
  // Built without a key, so a real install without -y would be refused.
  build("SOLO.YPK", solo, "");
  r = run({"install", "pkgs/SOLO.YPK", "-r", "T", "--dry-run"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "  install acme.solo 2.0.0 (not signed by a key YOZ trusts)\n"
                   "    it is not signed\n"
                   "    writes 1 file(s), 1 KB\n"
                   "dry run: nothing was changed\n");
  // The leading newline shows that the refusal starts a line of its own after the remark about the
  // journal.
  EXPECT_NE(r.err.find("\nyozpkg: nothing installed: a key YOZ trusts did not sign it all (-y "
                       "installs it anyway)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(snapshot(), before);
}

} // namespace
