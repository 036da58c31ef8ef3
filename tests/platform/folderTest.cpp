// Folders, walks, copies, disk space and file facts.
#include "testSupport.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using yoztest::fileExists;
using yoztest::listDir;
using yoztest::readText;
using yoztest::TempDir;
using yoztest::writeText;

namespace {

// Uses stat, which follows links, so a link to a folder counts as one. A path that cannot be
// looked up counts as not a folder.
bool isDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mask drops the file type bits from st_mode, so a test can compare the result with a plain
// octal value such as 0600.
mode_t modeOf(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The pattern repeats after 23 bytes, which does not divide 4096. Each 4096-byte chunk therefore
// starts on another letter ('a', then 'c', then 'e'), and a chunk that is lost, doubled or out of
// order shows up in a comparison.
std::string bigText(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>('a' + i % 23);
  return s;
}

} // namespace

TEST(MkdirRecursive, Cases) {
  TempDir tmp;
  EXPECT_EQ(platformMkdirRecursive((tmp / "A/B/").c_str()), 0);
  EXPECT_TRUE(isDir(tmp / "A/B"));
  // Backslashes must work as separators here. Otherwise a single entry with backslashes in its
  // name would appear and the check for A/B/C would fail.
  EXPECT_EQ(platformMkdirRecursive((tmp / "A\\B\\C").c_str()), 0);
  EXPECT_TRUE(isDir(tmp / "A/B/C"));
  EXPECT_EQ(platformMkdirRecursive((tmp / "A/B").c_str()), 0); // exists already
  writeText(tmp / "FILE", "x");
  // An existing entry is good enough only when it is a folder; a file in the last place or on the
  // way is a failure.
  EXPECT_EQ(platformMkdirRecursive((tmp / "FILE").c_str()), -1);
  EXPECT_EQ(platformMkdirRecursive((tmp / "FILE/SUB").c_str()), -1);
  // The joining slash adds one character, so the path is 260 long whatever the length of the
  // temporary folder's name. With its terminator it needs 261 bytes, and the call must refuse it
  // rather than create a folder under a shortened name.
  std::string longPath = tmp / std::string(259 - tmp.path().size(), 'L');
  ASSERT_EQ(longPath.size(), 260u);
  EXPECT_EQ(platformMkdirRecursive(longPath.c_str()), -1);
  EXPECT_FALSE(fileExists(longPath));
  EXPECT_EQ(platformMkdirRecursive(nullptr), -1);
}

TEST(CopyFile, CopiesManyChunksAndReplaces) {
  TempDir tmp;
  // 12305 bytes make three full chunks and a last one of 17 bytes, so both the loop and the
  // partial read at the end are covered.
  std::string data = bigText(3 * 4096 + 17);
  writeText(tmp / "SRC", data);
  ASSERT_TRUE(platformCopyFile((tmp / "SRC").c_str(), (tmp / "DST").c_str()));
  EXPECT_EQ(readText(tmp / "DST"), data);
  // The second source is much shorter than the target it replaces. Any old bytes left behind the
  // new text would show in the comparison.
  writeText(tmp / "SRC", "short");
  ASSERT_TRUE(platformCopyFile((tmp / "SRC").c_str(), (tmp / "DST").c_str()));
  EXPECT_EQ(readText(tmp / "DST"), "short");
  // The exact listing proves that no scratch file stays in the folder after a copy.
  EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"DST", "SRC"}));
  errno = 0;
  // A source that cannot be opened must fail before the existing target is changed, with the
  // reason left in errno.
  EXPECT_FALSE(platformCopyFile((tmp / "MISSING").c_str(), (tmp / "DST").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(readText(tmp / "DST"), "short");
}

TEST(CopyFile, OntoItselfTouchesNothing) {
  TempDir tmp;
  writeText(tmp / "Same.txt", "content");
  // The same file in another spelling: a backslash as separator and a slash at the end. Comparing
  // the two strings byte by byte would miss that, and the copy would go on to replace its own
  // source.
  std::string other = tmp.path() + "\\Same.txt/";
  ASSERT_TRUE(platformCopyFile((tmp / "Same.txt").c_str(), other.c_str()));
  EXPECT_EQ(readText(tmp / "Same.txt"), "content");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"Same.txt"});
}

TEST(CopyFile, RefusedTargets) {
  TempDir tmp;
  writeText(tmp / "SRC", "new");
  writeText(tmp / "RO", "old");
  // Renaming a scratch file over a read-only target needs write permission on the folder only, so
  // the system would let it through. The refusal has to come from looking at the target itself.
  ASSERT_EQ(chmod((tmp / "RO").c_str(), 0444), 0);
  errno = 0;
  EXPECT_FALSE(platformCopyFile((tmp / "SRC").c_str(), (tmp / "RO").c_str()));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(readText(tmp / "RO"), "old");
  ASSERT_EQ(mkdir((tmp / "DIR").c_str(), 0755), 0);
  errno = 0;
  EXPECT_FALSE(platformCopyFile((tmp / "SRC").c_str(), (tmp / "DIR").c_str()));
  EXPECT_EQ(errno, EISDIR);
  // Neither refusal may leave a scratch file beside the targets.
  EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"DIR", "RO", "SRC"}));
}

TEST(CopyFile, Permissions) {
  TempDir tmp;
  // The expected modes depend on the umask, so it is pinned for this test: a new file asked for
  // with 0666 ends up as 0666 & ~022 = 0644. The caller's value is put back at the end.
  mode_t saved = umask(022);
  writeText(tmp / "SRC", "data");
  writeText(tmp / "PRIVATE", "old");
  ASSERT_EQ(chmod((tmp / "PRIVATE").c_str(), 0600), 0);
  EXPECT_TRUE(platformCopyFile((tmp / "SRC").c_str(), (tmp / "PRIVATE").c_str()));
  EXPECT_EQ(modeOf(tmp / "PRIVATE"), 0600u); // the target keeps its bits
  EXPECT_EQ(readText(tmp / "PRIVATE"), "data");

  // A new copy of a private file is not readable by others.
  ASSERT_EQ(chmod((tmp / "SRC").c_str(), 0600), 0);
  EXPECT_TRUE(platformCopyFile((tmp / "SRC").c_str(), (tmp / "COPY").c_str()));
  EXPECT_EQ(modeOf(tmp / "COPY"), 0600u);
  // An ordinary new copy gets the usual default bits, writable by its owner
  // even when the source is read-only.
  ASSERT_EQ(chmod((tmp / "SRC").c_str(), 0444), 0);
  EXPECT_TRUE(platformCopyFile((tmp / "SRC").c_str(), (tmp / "COPY2").c_str()));
  EXPECT_EQ(modeOf(tmp / "COPY2"), 0644u);
  umask(saved);
}

namespace {

// The context for onChunk. The test sets the fields that steer the callback before the copy and
// reads calls and sawScratch after it.
struct Progress {
  // Needed for abandon and for the look at the scratch file; when null, that look is skipped.
  PlatformCopyState *state = nullptr;
  int calls = 0;
  // Calls are counted from 1, so the default of -1 matches no call and the copy runs to its end.
  int stopAt = -1;      // answer false on this call
  bool abandon = false; // abandon the copy from inside the callback
  bool answer = true;   // what the callback answers after abandoning
  // Written anew on each call that finds both files open, so it tells what the latest such call
  // saw.
  bool sawScratch = false;
};

// Counts the call, looks at the copy's state from inside the copy, then answers: true lets the
// copy go on, false cancels it. Abandoning comes before stopAt, so with abandon set the answer is
// the fixed one.
bool onChunk(void *ctx) {
  auto *p = static_cast<Progress *>(ctx);
  ++p->calls;
  // The paths and handles in the state are only meaningful while the copy has its files open,
  // hence the two tests before the scratch path is used.
  if (p->state && p->state->scratch && p->state->source)
    p->sawScratch = fileExists(p->state->scratchPath);
  if (p->abandon) {
    platformCopyAbandon(p->state);
    return p->answer;
  }
  return p->calls != p->stopAt;
}

} // namespace

TEST(CopyFileWith, ProgressStateAndCancel) {
  TempDir tmp;
  std::string data = bigText(2 * 4096 + 1);
  writeText(tmp / "SRC", data);
  PlatformCopyState state;
  // Filled with junk so that the copy has to set up the state itself; a field it merely assumed to
  // be zero would make this test fail.
  std::memset(&state, 0x5A, sizeof state);
  Progress p;
  p.state = &state;
  ASSERT_TRUE(
      platformCopyFileWith(&state, (tmp / "SRC").c_str(), (tmp / "DST").c_str(), onChunk, &p));
  // 8193 bytes arrive as chunks of 4096, 4096 and 1, with one call for each and no extra call at
  // the end of the file.
  EXPECT_EQ(p.calls, 3);
  EXPECT_TRUE(p.sawScratch);
  EXPECT_EQ(state.scratch, nullptr); // cleared at the end
  EXPECT_EQ(state.scratchPath[0], '\0');
  EXPECT_EQ(readText(tmp / "DST"), data);

  writeText(tmp / "DST", "untouched");
  Progress cancel;
  // The first call already answers false, when one chunk of three has been handled.
  cancel.stopAt = 1;
  errno = 0;
  EXPECT_FALSE(
      platformCopyFileWith(&state, (tmp / "SRC").c_str(), (tmp / "DST").c_str(), onChunk, &cancel));
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(cancel.calls, 1);
  EXPECT_EQ(state.scratch, nullptr);
  // The data goes to a scratch file first, so a cancelled copy leaves the old target whole, and
  // the listing below shows that the scratch file is removed as well.
  EXPECT_EQ(readText(tmp / "DST"), "untouched");
  EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"DST", "SRC"}));
}

TEST(CopyFileWith, AbandonedFromTheCallback) {
  TempDir tmp;
  // Three chunks, so that data is still waiting when the first call abandons the copy.
  writeText(tmp / "SRC", bigText(3 * 4096));
  writeText(tmp / "DST", "untouched");
  // Whatever the callback answers after abandoning, the copy is over and
  // nothing it had open is touched again.
  for (bool answer : {true, false}) {
    PlatformCopyState state{};
    Progress p;
    p.state = &state;
    p.abandon = true;
    p.answer = answer;
    errno = 0;
    EXPECT_FALSE(
        platformCopyFileWith(&state, (tmp / "SRC").c_str(), (tmp / "DST").c_str(), onChunk, &p));
    EXPECT_EQ(errno, ECANCELED);
    // One call even when the callback answered true: the copy must notice that its state was
    // cleared and not read the next chunk.
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(state.scratch, nullptr);
    EXPECT_EQ(readText(tmp / "DST"), "untouched");
    EXPECT_EQ(listDir(tmp.path()), (std::vector<std::string>{"DST", "SRC"}));
    platformCopyAbandon(&state); // a cleared state is left alone
  }
  // Null is accepted too, so a caller may abandon without checking its pointer.
  platformCopyAbandon(nullptr);
}

// Each pair ends the copy before any data moves, yet the caller's state must come back cleared.
// The null callback shows that progress reports are optional.
TEST(CopyFileWith, StateClearedWhenTheCopyEndsBeforeItStarts) {
  TempDir tmp;
  writeText(tmp / "SRC", "data");
  writeText(tmp / "RO", "old");
  ASSERT_EQ(chmod((tmp / "RO").c_str(), 0444), 0);
  // The last pair differs in letter case only, which the copy treats as one path even where the
  // file system tells the two names apart.
  const std::pair<std::string, std::string> copies[] = {
      {tmp / "MISSING", tmp / "DST"}, // source cannot be opened
      {tmp / "SRC", tmp / "RO"},      // refused target
      {tmp / "SRC", tmp / "NO/DST"},  // no scratch file can be made
      {tmp / "SRC", tmp / "src"},     // the same path: nothing to do
  };
  for (const auto &[from, to] : copies) {
    PlatformCopyState state;
    std::memset(&state, 0x5A, sizeof state); // as a caller's fresh variable may be
    (void)platformCopyFileWith(&state, from.c_str(), to.c_str(), nullptr, nullptr);
    EXPECT_EQ(state.source, nullptr) << to;
    EXPECT_EQ(state.scratch, nullptr) << to;
    EXPECT_EQ(state.scratchPath[0], '\0') << to;
    platformCopyAbandon(&state); // safe after any outcome
  }
}

namespace {

// The context for visit. The root must be set before the walk, because visit cuts it off each path
// it records.
struct Visits {
  std::vector<std::string> names;
  std::string root;
  // Compared after a name was added, when the count is at least 1, so the default of 0 lets the
  // walk run to its end.
  size_t stopAfter = 0;
};

// Checks that the path lies under the root and ends in the given name, then records the part below
// the root. A path outside the root is recorded whole, so it also spoils the later list
// comparison.
bool visit(const char *path, const char *name, void *ctx) {
  auto *v = static_cast<Visits *>(ctx);
  const char *rest = platformPathIsUnder(path, v->root.c_str());
  EXPECT_NE(rest, nullptr) << path;
  EXPECT_STREQ(platformPathBaseName(path), name);
  v->names.push_back(rest ? rest : path);
  return v->names.size() != v->stopAfter;
}

} // namespace

TEST(WalkDir, VisitsFilesSkipsDotNames) {
  TempDir tmp;
  writeText(tmp / "A.TXT", "");
  // Neither the hidden file nor the contents of the hidden folder may turn up in the result.
  writeText(tmp / ".hidden", "");
  writeText(tmp / ".git/config", "");
  writeText(tmp / "SUB/B.TXT", "");
  writeText(tmp / "SUB/DEEP/C.TXT", "");
  // Only files are reported, so an empty folder leaves no trace in the list.
  ASSERT_EQ(mkdir((tmp / "EMPTY").c_str(), 0755), 0);
  // A link to a folder is followed, so the files below SUB are expected twice, once under each
  // name.
  ASSERT_EQ(symlink("SUB", (tmp / "LINK").c_str()), 0);
  Visits v;
  v.root = tmp.path();
  EXPECT_TRUE(platformWalkDir(tmp.path().c_str(), visit, &v));
  // The order in which a folder lists its entries is not defined, so the names are sorted before
  // comparing.
  std::sort(v.names.begin(), v.names.end());
  EXPECT_EQ(v.names, (std::vector<std::string>{"A.TXT", "LINK/B.TXT", "LINK/DEEP/C.TXT",
                                               "SUB/B.TXT", "SUB/DEEP/C.TXT"}));

  Visits stop;
  stop.root = tmp.path();
  stop.stopAfter = 2;
  // False means that the callback stopped the walk; no further file is visited after that.
  EXPECT_FALSE(platformWalkDir(tmp.path().c_str(), visit, &stop));
  EXPECT_EQ(stop.names.size(), 2u);

  Visits none;
  // A missing folder counts as an empty one: the walk succeeds without a single visit, which is
  // why no root is set here.
  EXPECT_TRUE(platformWalkDir((tmp / "MISSING").c_str(), visit, &none));
  EXPECT_TRUE(none.names.empty());
}

TEST(ReadDir, ListsEverythingButDotAndDotDot) {
  TempDir tmp;
  writeText(tmp / ".hidden", "");
  writeText(tmp / ".git/config", "");
  writeText(tmp / "NAME", "");
  char **list = yozReadDir(tmp.path().c_str());
  ASSERT_NE(list, nullptr);
  // The names are copied into strings, so they stay usable after the list is freed.
  std::vector<std::string> names(list, list + yozReadDirCount(list));
  EXPECT_EQ(list[names.size()], nullptr);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".git", ".hidden", "NAME"}));
  yozReadDirFree(list);

  ASSERT_EQ(mkdir((tmp / "EMPTY").c_str(), 0755), 0);
  list = yozReadDir((tmp / "EMPTY").c_str());
  ASSERT_NE(list, nullptr);
  // An empty folder gives a list holding just the closing null pointer. A null list, by contrast,
  // means that the folder could not be read.
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(yozReadDirCount(list), 0u);
  yozReadDirFree(list);

  EXPECT_EQ(yozReadDir((tmp / "MISSING").c_str()), nullptr);
  EXPECT_EQ(yozReadDir(nullptr), nullptr);
  yozReadDirFree(nullptr);
  // The old content must go even on failure, or a caller that ignores the result would work with
  // stale names.
  std::vector<std::string> v{"stale"};
  EXPECT_FALSE(platformListDir((tmp / "MISSING").c_str(), v));
  EXPECT_TRUE(v.empty());
}

// Only an empty folder goes; one that holds entries stays, whatever word
// the file system refuses it with. An immutable parent makes ext4 refuse
// every removal in it with EPERM, as a FAT driver refuses a folder that is
// not empty.
TEST(DirEntries, RemoveEmptyDirJudgesARefusalByTheFolder) {
  TempDir tmp;
  writeText(tmp / "P/FULL/F", "x");
  ASSERT_EQ(mkdir((tmp / "P/EMPTY").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / "GONE").c_str(), 0755), 0);
  // The three answers are 1 for removed, 0 for missing or not empty, and -1 for an empty folder
  // that could not be removed, with the reason in errno.
  EXPECT_EQ(platformRemoveEmptyDir((tmp / "GONE").c_str()), 1);
  EXPECT_FALSE(isDir(tmp / "GONE"));
  EXPECT_EQ(platformRemoveEmptyDir((tmp / "GONE").c_str()), 0) << "not there";
  EXPECT_EQ(platformRemoveEmptyDir((tmp / "P/FULL").c_str()), 0) << "ENOTEMPTY";

  std::string parent = tmp / "P";
  // Setting the flag takes a file system that supports it and enough rights. Where either is
  // lacking, the rest of the test is skipped.
  if (std::system(("chattr +i '" + parent + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable folders here";
  // Takes the flag off again on every way out, including a failed ASSERT. Being declared after
  // tmp, undo is destroyed first, so the folder can be changed again when tmp is cleaned up.
  struct Mutable {
    std::string path;
    ~Mutable() { (void)!std::system(("chattr -i '" + path + "'").c_str()); }
  } undo{parent};
  // Confirms the setup: plain rmdir must report EPERM here and not ENOTEMPTY, or the next checks
  // would prove nothing.
  ASSERT_EQ(rmdir((tmp / "P/FULL").c_str()), -1);
  ASSERT_EQ(errno, EPERM);
  EXPECT_EQ(platformRemoveEmptyDir((tmp / "P/FULL").c_str()), 0) << "refused, but it holds F";
  EXPECT_EQ(platformRemoveEmptyDir((tmp / "P/EMPTY").c_str()), -1) << "refused and empty";
  // Looking into the folder to judge the refusal must not overwrite the errno of the refusal
  // itself.
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(isDir(tmp / "P/EMPTY"));
}

TEST(DirEntries, HasExtAndEntryType) {
  EXPECT_TRUE(yozHasExt("PKG.ypk", ".YPK"));
  // Letter case is ignored, and a name that is nothing but the extension counts as having it.
  EXPECT_TRUE(yozHasExt(".YPK", ".ypk"));
  EXPECT_FALSE(yozHasExt("YPK", ".YPK"));
  EXPECT_FALSE(yozHasExt("PKG.YPKX", ".YPK"));
  EXPECT_FALSE(yozHasExt(nullptr, ".YPK"));

  TempDir tmp;
  writeText(tmp / "F", "");
  ASSERT_EQ(mkdir((tmp / "D").c_str(), 0755), 0);
  ASSERT_EQ(symlink("D", (tmp / "L").c_str()), 0);
  const char *dir = tmp.path().c_str();
  // No such entry exists, so a true answer shows that DT_DIR is believed without asking the disk.
  EXPECT_TRUE(platformDirEntryIsDir(dir, "whatever", DT_DIR));
  EXPECT_FALSE(platformDirEntryIsDir(dir, "D", DT_REG)); // the listing's word counts
  // Only an unknown type or a link is looked up on disk, and the link is followed to its target.
  EXPECT_TRUE(platformDirEntryIsDir(dir, "D", DT_UNKNOWN));
  EXPECT_TRUE(platformDirEntryIsDir(dir, "L", DT_LNK));
  EXPECT_FALSE(platformDirEntryIsDir(dir, "F", DT_UNKNOWN));
  EXPECT_FALSE(platformDirEntryIsDir(dir, "MISSING", DT_UNKNOWN));
}

TEST(DiskSpace, MissingPathMeasuredOnItsAncestor) {
  TempDir tmp;
  uint64_t total = 0, avail = 0, total2 = 0, avail2 = 0;
  ASSERT_TRUE(platformDiskSpace(tmp.path().c_str(), &total, &avail));
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
  ASSERT_TRUE(platformDiskSpace((tmp / "NOT/THERE").c_str(), &total2, &avail2));
  // Only the totals are compared, since other programs may change the free space between the two
  // calls.
  EXPECT_EQ(total2, total);
  EXPECT_TRUE(platformDiskSpace("", &total2, &avail2)); // the working folder
  EXPECT_TRUE(platformDiskSpace("relative/missing", &total2, nullptr));
  // A rooted path with DOS separators ends its search at the root.
  EXPECT_TRUE(platformDiskSpace("\\NOT\\THERE\\", &total2, &avail2));
}

TEST(FileFacts, WritableSameReplaceableStamp) {
  TempDir tmp;
  EXPECT_TRUE(platformDirIsWritable(tmp.path().c_str()));
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{}); // the probe is gone
  EXPECT_FALSE(platformDirIsWritable((tmp / "MISSING").c_str()));
  EXPECT_FALSE(platformDirIsWritable(""));

  writeText(tmp / "A", "12345");
  ASSERT_EQ(link((tmp / "A").c_str(), (tmp / "HARD").c_str()), 0);
  // Same content as A but a separate file: platformSameFile must go by identity and not by size or
  // bytes.
  writeText(tmp / "B", "12345");
  EXPECT_TRUE(platformSameFile((tmp / "A").c_str(), (tmp / "HARD").c_str()));
  EXPECT_FALSE(platformSameFile((tmp / "A").c_str(), (tmp / "B").c_str()));
  EXPECT_FALSE(platformSameFile((tmp / "A").c_str(), (tmp / "MISSING").c_str()));

  // A missing file can be replaced because nothing stands in the way; a folder or a read-only file
  // cannot.
  EXPECT_TRUE(platformCanReplaceFile((tmp / "MISSING").c_str()));
  EXPECT_TRUE(platformCanReplaceFile((tmp / "A").c_str()));
  EXPECT_FALSE(platformCanReplaceFile(tmp.path().c_str()));
  ASSERT_EQ(chmod((tmp / "B").c_str(), 0444), 0);
  EXPECT_FALSE(platformCanReplaceFile((tmp / "B").c_str()));

  uint32_t stamp[2], again[2];
  ASSERT_TRUE(platformFileStamp((tmp / "A").c_str(), stamp));
  EXPECT_EQ(stamp[0], 5u);
  // Leaves the access time alone and sets the modification time to 1000000 seconds and 123
  // nanoseconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp / "A").c_str(), times, 0), 0);
  ASSERT_TRUE(platformFileStamp((tmp / "A").c_str(), again));
  // The second word mixes the seconds and nanoseconds of the modification time with xor, here
  // 999995, so changes within one second alter the stamp too.
  EXPECT_EQ(again[1], 1000000u ^ 123u);
  // The file really exists, so the refusal is due to the wildcard character in its name.
  writeText(tmp / "A?", "x");
  EXPECT_FALSE(platformFileStamp((tmp / "A?").c_str(), stamp));
  EXPECT_FALSE(platformFileStamp((tmp / "A*").c_str(), stamp));
  EXPECT_FALSE(platformFileStamp(tmp.path().c_str(), stamp));
  EXPECT_FALSE(platformFileStamp((tmp / "MISSING").c_str(), stamp));

  struct stat st;
  ASSERT_EQ(stat((tmp / "A").c_str(), &st), 0);
  EXPECT_EQ(platformStatSize(&st), 5);
}

TEST(ProcessFlags, CounterAndReadOnly) {
  // The counter belongs to the whole process and other tests may have raised it, so only the
  // difference is checked.
  int before = platformInstalledChangeCount();
  platformInstalledChanged();
  platformInstalledChanged();
  EXPECT_EQ(platformInstalledChangeCount(), before + 2);
  platformSetReadOnly(true);
  EXPECT_TRUE(platformIsReadOnly());
  // The flag outlives the test and must be off again for whatever runs next.
  platformSetReadOnly(false);
  EXPECT_FALSE(platformIsReadOnly());
}

TEST(FileFacts, KeyTextsAreKnownByTheirFirstSection) {
  TempDir tmp;
  struct Case {
    const char *text;
    const char *kind; // null: not a key text
    bool secret;
  };
  // Blank lines, comment lines, indentation and letter case do not matter before the first
  // section. Any other line ends the search, so brackets in a value, as in "secret = [secret]", do
  // not count.
  const Case cases[] = {
      {"[secret]\r\nname = a\r\n", "a secret key", true},
      {"; made by hand\n\n  [SealSecret]  \nsecret = 00\n", "a sealing key", true},
      {"[key]\r\nname = a\r\n", "a public key", false},
      {"[sealpublic]\r\n", "the public half of a sealing key", false},
      {"[seal]\r\n", "a sealing certificate", false},
      {"[signature]\r\n", "a signature", false},
      {"[package]\r\nid = acme.notepad\r\n", nullptr, false},
      {"secret = [secret]\r\n", nullptr, false},
      {"", nullptr, false},
  };
  for (const Case &c : cases) {
    writeText(tmp / "K", c.text);
    // Starts as the opposite of the expected value, so the call must write it in every case, even
    // when the text is no key text.
    bool secret = !c.secret;
    const char *kind = platformKeyTextKind((tmp / "K").c_str(), &secret);
    EXPECT_STREQ(kind, c.kind) << c.text;
    EXPECT_EQ(secret, c.secret) << c.text;
  }
  // The second argument may be left out by callers who only want the kind.
  EXPECT_EQ(platformKeyTextKind((tmp / "MISSING").c_str()), nullptr);
  EXPECT_EQ(platformKeyTextKind(tmp.path().c_str()), nullptr);
}
