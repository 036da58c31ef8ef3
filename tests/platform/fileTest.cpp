// Whole-file reads, crash-safe writes, scratch siblings and replacing files.
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using yoztest::fileExists;
using yoztest::listDir;
using yoztest::readText;
using yoztest::TempDir;
using yoztest::writeText;

// The host rename, observed: this program's definition takes the place of the
// C library's for every caller linked into it, so the tests can see which
// renames a replace makes and can play a file system that refuses to rename
// over an existing file. With nothing switched on it is the plain rename.
namespace {

// One attempted rename, recorded whether or not it was then allowed.
struct RenameCall {
  std::string from, to;
  mode_t fromMode; // permission bits of the file being renamed, at that moment
};

// Calls in the order they were made, from the whole program; RenameLog empties it.
std::vector<RenameCall> sRenames;
// When set, a rename onto an existing name fails with EEXIST.
bool sRefuseOverExisting = false;
// When not empty, a rename from exactly this path fails with EIO, whatever its target.
std::string sRefuseFrom;

} // namespace

extern "C" int rename(const char *from, const char *to) noexcept {
  struct stat st;
  // The mode has to be read before the rename, because afterwards the old name is gone. A missing
  // source is logged with mode 0.
  mode_t mode = stat(from, &st) == 0 ? (st.st_mode & 07777) : 0;
  sRenames.push_back({from, to, mode});
  if (sRefuseOverExisting && stat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (!sRefuseFrom.empty() && sRefuseFrom == from) {
    errno = EIO;
    return -1;
  }
  // Calling rename here would enter this same function again without end; renameat with AT_FDCWD
  // does the same work under another name.
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

// Starts a clean recording and switches the refusals off again at scope end, so a failed assertion
// cannot leave them on for later tests. Create it after the setup writes, or their renames are
// counted too.
class RenameLog {
public:
  RenameLog() {
    sRenames.clear();
    sRefuseOverExisting = false;
    sRefuseFrom.clear();
  }
  ~RenameLog() {
    sRefuseOverExisting = false;
    sRefuseFrom.clear();
  }
};

// umask sets the new mask and returns the old one, which the destructor puts back. The mask
// belongs to the whole process, so it also holds for threads started within the scope.
class UmaskGuard {
public:
  explicit UmaskGuard(mode_t mask) : mSaved(umask(mask)) {}
  ~UmaskGuard() { umask(mSaved); }

private:
  mode_t mSaved;
};

// Drops the file type bits, so the result can be compared directly with values like 0600.
mode_t modeOf(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A changed inode under the same name shows that another file took its place, not that the old one
// was rewritten.
ino_t inodeOf(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

bool writeString(const std::string &path, const std::string &data) {
  return platformWriteFile(path.c_str(), data.data(), static_cast<int>(data.size()));
}

} // namespace

TEST(ReadFile, ContentLengthAndTerminator) {
  TempDir tmp;
  // The explicit length is needed because the data holds a zero byte: without it the string would
  // end after AB. The seven bytes also show that CR LF is not translated.
  std::string data("AB\0CD\r\n", 7);
  writeText(tmp / "F.BIN", data);
  // A value no case here should return, so a length left unset is noticed.
  uint32_t len = 99;
  char *buf = platformReadFile((tmp / "F.BIN").c_str(), &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(std::string(buf, len), data);
  // The terminator lies after the content and is not part of len. The buffer is the caller's to
  // release with free.
  EXPECT_EQ(buf[len], '\0');
  std::free(buf);

  writeText(tmp / "EMPTY", "");
  buf = platformReadFile((tmp / "EMPTY").c_str(), &len);
  // An empty file gives a real buffer, which sets it apart from a failed read.
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf[0], '\0');
  std::free(buf);

  buf = platformReadFile((tmp / "F.BIN").c_str()); // length not asked for
  ASSERT_NE(buf, nullptr);
  std::free(buf);
}

TEST(ReadFile, FailuresGiveNullAndZeroLength) {
  TempDir tmp;
  // A FIFO without a writer would block an ordinary open for ever.
  ASSERT_EQ(mkfifo((tmp / "PIPE").c_str(), 0600), 0);
  // Each path is paired with its errno. Things that are neither file nor folder give EINVAL;
  // reading /dev/zero would otherwise never reach an end.
  const std::pair<std::string, int> failures[] = {{tmp / "MISSING", ENOENT},
                                                  {tmp.path(), EISDIR},
                                                  {tmp / "PIPE", EINVAL},
                                                  {"/dev/zero", EINVAL}};
  for (const auto &[path, err] : failures) {
    uint32_t len = 99;
    errno = 0;
    EXPECT_EQ(platformReadFile(path.c_str(), &len), nullptr) << path;
    EXPECT_EQ(errno, err) << path;
    EXPECT_EQ(len, 0u);
  }
  EXPECT_EQ(platformReadFile(nullptr), nullptr);
}

TEST(WriteFile, CreatesAndReplacesWithoutLeftovers) {
  TempDir tmp;
  std::string path = tmp / "DATA.INI";
  ASSERT_TRUE(writeString(path, "first"));
  EXPECT_EQ(readText(path), "first");
  ASSERT_TRUE(writeString(path, "second, longer"));
  EXPECT_EQ(readText(path), "second, longer");
  // Null data is accepted with length 0 and empties the file; with length 3 it is refused below,
  // as is a negative length.
  ASSERT_TRUE(platformWriteFile(path.c_str(), nullptr, 0));
  EXPECT_EQ(readText(path), "");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"DATA.INI"});

  EXPECT_FALSE(platformWriteFile(path.c_str(), nullptr, 3));
  EXPECT_FALSE(platformWriteFile(path.c_str(), "x", -1));
  EXPECT_FALSE(writeString(tmp / "NO/SUCH/FOLDER", "x"));
  // The refused calls left no scratch file and did not remove the target.
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"DATA.INI"});
}

TEST(WriteFile, ReplacesAnExistingTargetWithOneAtomicRename) {
  TempDir tmp;
  std::string path = tmp / "REC.INI";
  ASSERT_TRUE(writeString(path, "old"));
  // The second link keeps the old file alive after the replace. Its content can then be checked,
  // and its inode number cannot be reused for the new file, which the comparison below depends on.
  ASSERT_EQ(link(path.c_str(), (tmp / "OLDLINK").c_str()), 0);
  ino_t oldInode = inodeOf(path);
  RenameLog log;
  ASSERT_TRUE(writeString(path, "new"));
  // The target name changes from the old file to the new one in a single
  // step: no moment without a file, no aside copy.
  ASSERT_EQ(sRenames.size(), 1u);
  // The scratch name puts .$ before the first two letters of the extension, INI becoming $IN. It
  // lies in the target's own folder, so the rename stays within one file system.
  EXPECT_EQ(sRenames[0].from, tmp / "REC.$IN");
  EXPECT_EQ(sRenames[0].to, path);
  EXPECT_NE(inodeOf(path), oldInode);
  EXPECT_EQ(readText(path), "new");
  EXPECT_EQ(readText(tmp / "OLDLINK"), "old"); // the old file was never written to
}

TEST(WriteFile, ReadOnlyOrFolderTargetRefused) {
  TempDir tmp;
  std::string ro = tmp / "RO.TXT";
  writeText(ro, "keep");
  // A rename needs write permission on the folder, not on the file it replaces, so the read-only
  // mode alone would not stop it; the refusal has to come from the write function.
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  errno = 0;
  EXPECT_FALSE(writeString(ro, "changed"));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(readText(ro), "keep");
  ASSERT_EQ(mkdir((tmp / "DIR").c_str(), 0755), 0);
  errno = 0;
  EXPECT_FALSE(writeString(tmp / "DIR", "x"));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"DIR", "RO.TXT"}));
}

TEST(WriteFile, SkipsScratchNamesLeftByACrash) {
  TempDir tmp;
  // Takes the first candidate for NAME.TXT, so the write must move on to the numbered names,
  // starting at $00.
  writeText(tmp / "NAME.$TX", "left by a crash");
  RenameLog log;
  ASSERT_TRUE(writeString(tmp / "NAME.TXT", "data"));
  ASSERT_EQ(sRenames.size(), 1u);
  EXPECT_EQ(sRenames[0].from, tmp / "NAME.$00");
  EXPECT_EQ(readText(tmp / "NAME.$TX"), "left by a crash");
  EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"NAME.$TX", "NAME.TXT"}));
}

TEST(WriteFile, KeepsPermissionsOfTheFileItReplaces) {
  TempDir tmp;
  // With this mask a new file gets 0666 less 022, which is 0644. PRIVATE.DAT staying at 0600
  // therefore shows that the mode was carried over from the old file.
  UmaskGuard mask(022);
  std::string path = tmp / "PRIVATE.DAT";
  writeText(path, "a");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(writeString(path, "b"));
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(writeString(tmp / "NEW.DAT", "c"));
  EXPECT_EQ(modeOf(tmp / "NEW.DAT"), 0644u);
}

TEST(WriteFile, WorksWhateverTheUmask) {
  TempDir tmp;
  // 0666 less 0277 leaves 0400, and the write still has to succeed.
  UmaskGuard mask(0277); // new files would lack owner write permission
  std::string path = tmp / "F.TXT";
  ASSERT_TRUE(writeString(path, "data"));
  EXPECT_EQ(readText(path), "data");
}

TEST(WriteFileSecret, ModeIs0600FromTheStart) {
  TempDir tmp;
  // Mask 0377 would cut 0600 down to 0400, so asking for 0600 at creation is not enough; masks 0
  // and 022 leave it whole.
  for (mode_t m : {mode_t(0), mode_t(022), mode_t(0377)}) {
    UmaskGuard mask(m);
    std::string path = tmp / ("S" + std::to_string(m) + ".SEC");
    RenameLog log;
    ASSERT_TRUE(platformWriteFileSecret(path.c_str(), "secret", 6)) << m;
    ASSERT_EQ(sRenames.size(), 1u);
    // The mode as it was just before the rename: the content never appears under the target name
    // with wider permissions.
    EXPECT_EQ(sRenames[0].fromMode, 0600u) << "scratch file, umask " << m;
    EXPECT_EQ(modeOf(path), 0600u) << "umask " << m;
    EXPECT_EQ(readText(path), "secret");
  }
  // Replacing a world-readable file does not inherit its mode.
  UmaskGuard mask(0);
  std::string path = tmp / "OPEN.SEC";
  writeText(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  RenameLog log;
  ASSERT_TRUE(platformWriteFileSecret(path.c_str(), "new", 3));
  ASSERT_EQ(sRenames.size(), 1u);
  EXPECT_EQ(sRenames[0].fromMode, 0600u);
  EXPECT_EQ(modeOf(path), 0600u);
  // The plain write with the same umask would have been readable by all.
  ASSERT_TRUE(writeString(tmp / "PLAIN", "x"));
  EXPECT_EQ(modeOf(tmp / "PLAIN"), 0666u);
}

TEST(ScratchFile, CandidatesAndExhaustion) {
  TempDir tmp;
  std::string target = tmp / "PACKAGE.INI";
  char out[kPlatformPathSize];
  // Each successful call creates the file it names, so repeating the call with the same target
  // walks through the candidates: $IN, then $00 to $99.
  ASSERT_TRUE(platformScratchFile(out, sizeof out, target.c_str(), ".$"));
  EXPECT_EQ(std::string(out), tmp / "PACKAGE.$IN");
  ASSERT_TRUE(platformScratchFile(out, sizeof out, target.c_str(), ".$"));
  EXPECT_EQ(std::string(out), tmp / "PACKAGE.$00");
  EXPECT_EQ(readText(out), ""); // new and empty
  // Together with the two calls above these 99 use up all 101 names, so the next call has nothing
  // left and gives EEXIST.
  for (int i = 1; i < 100; ++i)
    ASSERT_TRUE(platformScratchFile(out, sizeof out, target.c_str(), ".$")) << i;
  EXPECT_EQ(std::string(out), tmp / "PACKAGE.$99");
  errno = 0;
  EXPECT_FALSE(platformScratchFile(out, sizeof out, target.c_str(), ".$"));
  EXPECT_EQ(errno, EEXIST);
  // A missing folder is reported as such and is not mistaken for a run of taken names.
  EXPECT_FALSE(platformScratchFile(out, sizeof out, (tmp / "NO/SUCH").c_str(), ".$"));
  EXPECT_EQ(errno, ENOENT);
}

TEST(ScratchOpen, CreatesWithTheGivenMode) {
  TempDir tmp;
  // With no mask in force, the 0600 checked below can come only from the mode argument.
  UmaskGuard mask(0);
  char out[kPlatformPathSize];
  // Returns an open descriptor, which the caller must close, and writes the chosen path into out.
  int fd = platformScratchOpen(out, sizeof out, (tmp / "K.SLK").c_str(), ".$", 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_EQ(modeOf(out), 0600u);
  EXPECT_EQ(readText(out), "abc");
}

TEST(ReplaceFile, TargetMissingOrRefused) {
  TempDir tmp;
  writeText(tmp / "NEW", "n");
  ASSERT_TRUE(platformReplaceFile((tmp / "NEW").c_str(), (tmp / "T").c_str()));
  EXPECT_EQ(readText(tmp / "T"), "n");
  EXPECT_FALSE(fileExists(tmp / "NEW"));

  // A refused replace still consumes the new file and keeps the target.
  writeText(tmp / "NEW", "n2");
  // Takes away the owner's write permission, which is what makes the replace refuse the target.
  ASSERT_EQ(chmod((tmp / "T").c_str(), 0400), 0);
  errno = 0;
  EXPECT_FALSE(platformReplaceFile((tmp / "NEW").c_str(), (tmp / "T").c_str()));
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(fileExists(tmp / "NEW"));
  EXPECT_EQ(readText(tmp / "T"), "n");

  // A rename that fails (no such folder) also consumes the new file.
  writeText(tmp / "NEW", "n3");
  EXPECT_FALSE(platformReplaceFile((tmp / "NEW").c_str(), (tmp / "NO/T").c_str()));
  EXPECT_FALSE(fileExists(tmp / "NEW"));
}

TEST(ReplaceFile, MovesTargetAsideWhereRenameCannotReplace) {
  TempDir tmp;
  std::string target = tmp / "REC.INI";
  writeText(target, "old");
  // Occupies the first aside name, so the target has to go to the numbered one and this file must
  // stay untouched.
  writeText(tmp / "REC.~IN", "an older leftover");
  writeText(tmp / "NEW", "new");
  RenameLog log;
  sRefuseOverExisting = true;
  ASSERT_TRUE(platformReplaceFile((tmp / "NEW").c_str(), target.c_str()));
  EXPECT_EQ(readText(target), "new");
  // The first rename, NEW onto the target, was refused and still logged. Then the target moves
  // aside, and NEW moves into the free name.
  ASSERT_EQ(sRenames.size(), 3u);
  EXPECT_EQ(sRenames[1].from, target);
  EXPECT_EQ(sRenames[1].to, tmp / "REC.~00"); // first free aside name
  EXPECT_EQ(sRenames[2].to, target);
  EXPECT_EQ(readText(tmp / "REC.~IN"), "an older leftover");
  // The aside copy REC.~00 is removed once the new file is in place.
  EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"REC.INI", "REC.~IN"}));
}

TEST(ReplaceFile, AsideCopyReturnsWhenTheNewFileCannotMoveIn) {
  TempDir tmp;
  std::string target = tmp / "REC.INI";
  writeText(target, "old");
  writeText(tmp / "NEW", "new");
  RenameLog log;
  // Every attempt to move NEW fails, but other files can still be renamed, so a target that was
  // moved aside can be put back.
  sRefuseFrom = tmp / "NEW";
  errno = 0;
  EXPECT_FALSE(platformReplaceFile((tmp / "NEW").c_str(), target.c_str()));
  // The caller must see the error of the failed rename, not one left by the clean-up after it.
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(readText(target), "old");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"REC.INI"});
}

TEST(Rename, HostResult) {
  TempDir tmp;
  writeText(tmp / "A", "a");
  // Returns 0 or -1 like the C function, so success is not true here as it is in the other calls.
  EXPECT_EQ(platformRename((tmp / "A").c_str(), (tmp / "B").c_str()), 0);
  EXPECT_EQ(readText(tmp / "B"), "a");
  errno = 0;
  EXPECT_EQ(platformRename((tmp / "A").c_str(), (tmp / "C").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Sync, FilesAndFolders) {
  TempDir tmp;
  writeText(tmp / "F", "x");
  EXPECT_TRUE(platformSyncFile((tmp / "F").c_str()));
  EXPECT_TRUE(platformSyncDir(tmp.path().c_str()));
  errno = 0;
  EXPECT_FALSE(platformSyncFile((tmp / "MISSING").c_str()));
  EXPECT_EQ(errno, ENOENT);
  // A plain file is refused although it could be synced as a file; the two calls are not
  // interchangeable.
  EXPECT_FALSE(platformSyncDir((tmp / "F").c_str()));
  EXPECT_EQ(errno, ENOTDIR);
}

// A file that must be new is never written over, whatever holds the name, and
// of writers racing for one name exactly one wins, with its whole content.
TEST(WriteFileNew, NeverReplacesAndOneRacerWins) {
  TempDir tmp;
  // The dangling link matters because a check that follows links would find nothing there and take
  // the name for free.
  std::string plain = tmp / "OLD.SLK", dangling = tmp / "LINK.SLK", folder = tmp / "DIR.SLK";
  writeText(plain, "old secret");
  ASSERT_EQ(symlink("NOWHERE", dangling.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::vector<std::string> before = listDir(tmp.path());
  for (const std::string &path : {plain, dangling, folder}) {
    errno = 0;
    EXPECT_FALSE(platformWriteFileNew(path.c_str(), "new", 3, true)) << path;
    EXPECT_EQ(errno, EEXIST) << path;
  }
  EXPECT_EQ(readText(plain), "old secret");
  EXPECT_EQ(listDir(tmp.path()), before) << "nothing added, no scratch left";

  // Set before any thread starts, and lets the check of 0600 below show that the mode does not
  // depend on the mask.
  UmaskGuard mask(0);
  std::string fresh = tmp / "NEW.SLK";
  ASSERT_TRUE(platformWriteFileNew(fresh.c_str(), "secret", 6, true));
  EXPECT_EQ(readText(fresh), "secret");
  EXPECT_EQ(modeOf(fresh), 0600u);

  for (int round = 0; round < 20; ++round) {
    std::string path = tmp / ("R" + std::to_string(round) + ".SLK");
    std::vector<std::thread> racers;
    std::atomic<int> wins{0}, winner{-1};
    for (int i = 0; i < 4; ++i)
      racers.emplace_back([&, i] {
        // Each racer writes its own letter, a to d, so content mixed from two writers would not
        // match any expected string.
        std::string text(4096, char('a' + i));
        if (platformWriteFileNew(path.c_str(), text.data(), int(text.size()), true)) {
          wins++;
          winner = i;
        }
      });
    for (std::thread &t : racers)
      t.join();
    // Asserted before the content is read, since winner names the right thread only when exactly
    // one has set it.
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    EXPECT_EQ(readText(path), std::string(4096, char('a' + winner.load())));
  }
  // Covers the losers of all rounds: scratch names contain a dollar sign and none of the names
  // chosen in this test do.
  std::vector<std::string> names = listDir(tmp.path());
  for (const std::string &name : names)
    EXPECT_EQ(name.find('$'), std::string::npos) << name << " is a scratch file left behind";
}
