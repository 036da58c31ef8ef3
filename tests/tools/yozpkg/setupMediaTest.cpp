// The setup-media commands end to end: zip, info, cd, split and copy, with
// the archive checked by independent readers (unzip, python3's zipfile).
#include "pkgTool.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

using namespace yoztest;

namespace {

// Describes an archive the way an independent reader sees it: a first line
// "testzip=<bad entry or None> crc=<CRC-32 of the file>", then per entry
// "name|comment|size|crc of the content|method|local header agrees".
const char *sDescribeZip = R"PY(
import struct, sys, zipfile, zlib
path = sys.argv[1]
data = open(path, 'rb').read()
z = zipfile.ZipFile(path)
print('testzip=%s crc=%08X' % (z.testzip(), zlib.crc32(data) & 0xFFFFFFFF))
for i in z.infolist():
    content = z.read(i)
    sig, _, flags, method, _, _, crc, packed, size, nlen, xlen = struct.unpack(
        '<IHHHHHIIIHH', data[i.header_offset:i.header_offset + 30])
    local = (sig == 0x04034B50 and flags & 8 == 0 and i.flag_bits & 8 == 0 and
             method == i.compress_type and crc == i.CRC and packed == i.compress_size and
             size == i.file_size and
             data[i.header_offset + 30:i.header_offset + 30 + nlen] == i.filename.encode())
    if i.compress_type == 8 and len(content) > 0:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        local = local and i.compress_size <= len(c.compress(content) + c.flush())
    print('%s|%s|%d|%08X|%d|%d' % (i.filename, i.comment.decode(), len(content),
                                   zlib.crc32(content) & 0xFFFFFFFF, i.compress_type, local))
)PY";

// The form is the one the description script and the tool's "set" field use: eight upper-case
// digits with leading zeros. All of them can thus be compared as text.
std::string crcText(const std::string &s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X",
                static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef *>(s.data()),
                                            static_cast<uInt>(s.size()))));
  return buf;
}

// A line end at the close of the text adds no empty last line, so a summary of three lines gives
// three entries. Carriage returns would stay in the line.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

// The comment is the tier mark: empty for tier 0 and "1" for tier 1. A folder is an entry whose
// name ends in a slash and whose content is empty.
struct Entry {
  std::string name, comment, content;
};

// The expected description line of an entry (method and local-header check
// are looked at separately).
std::string described(const Entry &e) {
  return e.name + "|" + e.comment + "|" + std::to_string(e.content.size()) + "|" +
         crcText(e.content);
}

// Archives are built by the yozpkg program and then read by python3, so a mistake shared by the
// tool's own writer and reader would still show. Each test works in its own mTmp, where the
// command names are relative and the checks use mTmp / name.
class SetupMedia : public ::testing::Test {
protected:
  // The first line returned is about the whole file, so entry i of the archive is at i + 1. A
  // failed script is only noted with EXPECT, as ASSERT cannot be used in a function that returns a
  // value; the callers check the number of lines before indexing.
  std::vector<std::string> describe(const std::string &zip) {
    writeText(mTmp / "describe.py", sDescribeZip);
    RunResult r = runShell("python3 describe.py '" + zip + "'", mTmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return lines(r.out);
  }

  RunResult yozpkg(const std::vector<std::string> &args) {
    return runTool("yozpkg", args, mTmp.path());
  }

  TempDir mTmp;
};

// The lines repeat after 97, so the text deflates well, which the check for method 8 relies on.
std::string mixedText(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += "line " + std::to_string(i % 97) + " of the sample text\r\n";
  return s;
}

// The same seed gives the same bytes on each run, with the unsigned arithmetic simply wrapping
// round. The result has little for deflate to work on, unlike mixedText.
std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (char &c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

} // namespace

TEST_F(SetupMedia, ZipBuildsTwoTiersThatIndependentReadersAgreeWith) {
  const std::string text = mixedText(2000), bin = noise(5000, 7);
  writeText(mTmp / "T/BIN/SETUP.EXE", bin);
  writeText(mTmp / "T/BIN/Readme.Txt", text);
  writeText(mTmp / "T/SYSTEM/YOZ.INI", "[yoz]\r\n");
  writeText(mTmp / "T/SYSTEM/FONTS/SANS.YFN", text.substr(0, 300));
  writeText(mTmp / "T/SYSTEM/DRIVERS/EMPTY.DRV", "");
  writeText(mTmp / "T/APPS/EDIT.APP", bin.substr(0, 10));
  writeText(mTmp / "T/AUTOEXEC.BAT", "@echo off\r\n");
  // The list mixes the forms a line may take: a folder with everything below it, an empty line, a
  // name in another case, both kinds of line end, and a name that matches nothing. The last is
  // passed over without a warning, as the empty error output below shows.
  writeText(mTmp / "TIER.LST", "SYSTEM/*\r\n\r\napps/edit.app\nNOTHERE\n");

  RunResult r = yozpkg({"zip", "T", "OUT.ZIP", "TIER.LST"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string zip = readText(mTmp / "OUT.ZIP");

  // Tier 0 by name, then tier 1 by name; a folder's entry precedes its files.
  const std::vector<Entry> expected = {
      {"APPS/", "", ""},
      {"AUTOEXEC.BAT", "", "@echo off\r\n"},
      {"BIN/", "", ""},
      {"BIN/Readme.Txt", "", text},
      {"BIN/SETUP.EXE", "", bin},
      {"APPS/EDIT.APP", "1", bin.substr(0, 10)},
      {"SYSTEM/", "1", ""},
      {"SYSTEM/DRIVERS/", "1", ""},
      {"SYSTEM/DRIVERS/EMPTY.DRV", "1", ""},
      {"SYSTEM/FONTS/", "1", ""},
      {"SYSTEM/FONTS/SANS.YFN", "1", text.substr(0, 300)},
      {"SYSTEM/YOZ.INI", "1", "[yoz]\r\n"},
  };
  std::vector<std::string> d = describe("OUT.ZIP");
  ASSERT_EQ(d.size(), expected.size() + 1);
  EXPECT_EQ(d[0], "testzip=None crc=" + crcText(zip));
  for (size_t i = 0; i < expected.size(); i++) {
    // Finding the text at position 0 means that the line starts with it. The bar added at the end
    // makes sure that the checksum is compared whole, and what follows it is the method and the
    // local-header check, which is the last character.
    EXPECT_EQ(d[i + 1].rfind(described(expected[i]) + "|", 0), 0u) << d[i + 1];
    EXPECT_EQ(d[i + 1].back(), '1') << "local header or compression of " << d[i + 1];
  }
  // Entry 4 is BIN/Readme.Txt, the long repetitive text, which has to be stored with method 8.
  EXPECT_NE(d[4].find("|8|"), std::string::npos) << "text is deflated: " << d[4];

  RunResult t = runShell("unzip -t OUT.ZIP", mTmp.path());
  EXPECT_EQ(t.status, 0) << t.out << t.err;

  // The summary: set is the CRC-32 of the file, tier 1 begins at the local
  // header of APPS/EDIT.APP, both tiers end where the central directory does.
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0], std::to_string(zip.size()) + " bytes packed, set " + crcText(zip));
  // A local header has 30 fixed bytes before the name. The first place the name occurs is in that
  // header, since the central directory comes after all entries, so stepping back 30 gives the
  // start of tier 1.
  size_t tier1At = zip.find("APPS/EDIT.APP") - 30;
  size_t dirAt = zip.find("PK\x01\x02");
  // Folders are not counted: the three files are the 11-byte AUTOEXEC.BAT, the text and the
  // program.
  EXPECT_EQ(out[1], "tiers 0-0: 3 files, " + std::to_string(11 + text.size() + bin.size()) +
                        " bytes unpacked, end at " + std::to_string(tier1At));
  // The second line is cumulative. It adds to tier 0 the 10 bytes of EDIT.APP, 7 of YOZ.INI, 300
  // of SANS.YFN and the empty driver, which counts as a file: seven files in all.
  EXPECT_EQ(out[2], "tiers 0-1: 7 files, " +
                        std::to_string(11 + text.size() + bin.size() + 10 + 7 + 300) +
                        " bytes unpacked, end at " + std::to_string(dirAt));
}

TEST_F(SetupMedia, ZipWithoutTierListAndOfAnEmptyFolder) {
  writeText(mTmp / "T/A.TXT", "a");
  RunResult r = yozpkg({"zip", "T", "A.ZIP"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 3u);
  // The end is 30 header bytes, 5 for the name A.TXT and 1 byte of content, 36 together. With no
  // tier 1 entries the second line repeats the first.
  EXPECT_EQ(out[1], "tiers 0-0: 1 files, 1 bytes unpacked, end at 36");
  EXPECT_EQ(out[2], "tiers 0-1: 1 files, 1 bytes unpacked, end at 36");

  ASSERT_EQ(mkdir((mTmp / "E").c_str(), 0755), 0);
  r = yozpkg({"zip", "E", "E.ZIP"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An archive without entries is only the 22-byte end record, so both tiers end at 0.
  EXPECT_EQ(r.out, "22 bytes packed, set " + crcText(readText(mTmp / "E.ZIP")) +
                       "\n"
                       "tiers 0-0: 0 files, 0 bytes unpacked, end at 0\n"
                       "tiers 0-1: 0 files, 0 bytes unpacked, end at 0\n");
}

TEST_F(SetupMedia, TierLinesMatchFoldersOrSingleEntries) {
  writeText(mTmp / "T/SYSTEM/FONTS/A.YFN", "a");
  writeText(mTmp / "T/SYSTEM/B.INI", "b");
  // Without the star the line names just the folder's own entry. A.YFN stays in tier 0 and
  // therefore comes before the folder it lies in, as the last two checks show.
  writeText(mTmp / "TIER.LST", "SYSTEM/FONTS/");
  ASSERT_EQ(yozpkg({"zip", "T", "OUT.ZIP", "TIER.LST"}).status, 0);
  std::vector<std::string> d = describe("OUT.ZIP");
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[1].rfind("SYSTEM/||", 0), 0u) << d[1];
  EXPECT_EQ(d[2].rfind("SYSTEM/B.INI||", 0), 0u) << d[2];
  EXPECT_EQ(d[3].rfind("SYSTEM/FONTS/A.YFN||", 0), 0u) << d[3];
  EXPECT_EQ(d[4].rfind("SYSTEM/FONTS/|1|", 0), 0u) << d[4];
}

TEST_F(SetupMedia, FoldersDifferingInCaseMergeAndFilesAreRefused) {
  writeText(mTmp / "T/Bin/ONE.EXE", "1");
  writeText(mTmp / "T/BIN/TWO.EXE", "2");
  writeText(mTmp / "T/BIN/SUB/THREE.EXE", "3");
  ASSERT_EQ(yozpkg({"zip", "T", "OUT.ZIP"}).status, 0);
  // The merged folder keeps the spelling met first, and files from both folders are then sorted
  // together under it. BIN and its files appear nowhere under their own spelling.
  std::vector<std::string> d = describe("OUT.ZIP");
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[1].rfind("Bin/|", 0), 0u) << d[1]; // "Bin" is scanned before "BIN"
  EXPECT_EQ(d[2].rfind("Bin/ONE.EXE|", 0), 0u) << d[2];
  EXPECT_EQ(d[3].rfind("Bin/SUB/|", 0), 0u) << d[3];
  EXPECT_EQ(d[4].rfind("Bin/SUB/THREE.EXE|", 0), 0u) << d[4];
  EXPECT_EQ(d[5].rfind("Bin/TWO.EXE|", 0), 0u) << d[5];

  // Now two files would land on the same name in the merged folder. Folders can be merged, but one
  // of two files would have to be dropped, so the build stops.
  writeText(mTmp / "T/BIN/one.exe", "x");
  std::string old = readText(mTmp / "OUT.ZIP");
  RunResult r = yozpkg({"zip", "T", "OUT.ZIP"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: Bin/ONE.EXE and BIN/one.exe differ only in case: DOS cannot hold "
                   "both\n");
  EXPECT_EQ(readText(mTmp / "OUT.ZIP"), old); // a failed build leaves the old archive
}

TEST_F(SetupMedia, ZipRefusesNamesDosCannotHold) {
  struct Case {
    std::vector<std::string> files; // below T/
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"SYSTEM/LONGNAME9.TXT"}, "yozpkg: SYSTEM/LONGNAME9.TXT is not a DOS 8.3 name\n"},
      {{"my file.txt"}, "yozpkg: my file.txt is not a DOS 8.3 name\n"},
      {{".hidden"}, "yozpkg: .hidden is not a DOS 8.3 name\n"},
      {{"LONGFOLDER/A.TXT"}, "yozpkg: LONGFOLDER is not a DOS 8.3 name\n"},
      // A file and a folder of one name cannot both stand in a DOS folder.
      {{"X/A.TXT", "x"}, "yozpkg: x and X differ only in case: DOS cannot hold both\n"},
  };
  for (const Case &c : cases) {
    // The source tree stands in a folder of its own, which leaves mTmp empty at the start of each
    // case. The listing below can then show that neither OUT.ZIP nor any temporary file remains.
    TempDir tree;
    for (const std::string &f : c.files)
      writeText(tree / f, "data");
    RunResult r = yozpkg({"zip", tree.path(), "OUT.ZIP"});
    EXPECT_EQ(r.status, 1) << c.files[0];
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listDir(mTmp.path()), std::vector<std::string>{}) << "no partial archive";
  }

  RunResult r = yozpkg({"zip", "NOSUCH", "OUT.ZIP"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: cannot read the folder NOSUCH/\n");
  writeText(mTmp / "T/A.TXT", "a");
  r = yozpkg({"zip", "T", "OUT.ZIP", "NOSUCH.LST"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: cannot read NOSUCH.LST: No such file or directory\n");
  r = yozpkg({"zip", "T", "NODIR/OUT.ZIP"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: cannot create NODIR/OUT.ZIP\n");
  // The output names an existing folder, here even the source itself, and the build must stop
  // without touching it.
  r = yozpkg({"zip", "T", "T"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: T is a folder, not a setup archive; it is not written over.\n");
}

TEST_F(SetupMedia, CdAppendsTheArchiveToTheSetupProgram) {
  writeText(mTmp / "T/SYSTEM/YOZ.INI", mixedText(50));
  writeText(mTmp / "T/BIN/A.EXE", "MZ");
  writeText(mTmp / "TIER.LST", "BIN/*");
  RunResult zipInfo = yozpkg({"zip", "T", "PKG.ZIP", "TIER.LST"});
  ASSERT_EQ(zipInfo.status, 0) << zipInfo.err;
  const std::string zip = readText(mTmp / "PKG.ZIP");
  // The program is 2 + 775 = 777 bytes long, an odd size, so the archive has to begin exactly
  // where it ends without any padding. That is the file offset expected below.
  const std::string setup = "MZ" + noise(775, 3);
  writeText(mTmp / "SETUP.EXE", setup);

  RunResult r = yozpkg({"cd", "SETUP.EXE", "PKG.ZIP", "OUT.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = lines(r.out), summary = lines(zipInfo.out);
  ASSERT_EQ(out.size(), 3u);
  const std::string n = std::to_string(zip.size());
  EXPECT_EQ(out[0], "disk 1 of 1, set " + crcText(zip) + ", part bytes " + n +
                        " at 0 (file offset 777), zip " + n + " bytes");
  // The tiers are worked out again from the finished archive, and must come to the same lines that
  // zip printed when it built it.
  EXPECT_EQ(out[1], summary[1]);
  EXPECT_EQ(out[2], summary[2]);
  const std::string exe = readText(mTmp / "OUT.EXE");
  // The medium is the program, the archive and a 68-byte header, in that order and with nothing
  // between them.
  ASSERT_EQ(exe.size(), setup.size() + zip.size() + 68);
  EXPECT_EQ(exe.substr(0, setup.size()), setup);
  EXPECT_EQ(exe.substr(setup.size(), zip.size()), zip);

  // info on the medium reads the same header back; on the archive itself,
  // which has none, it is the package command's.
  RunResult i = yozpkg({"info", "OUT.EXE"});
  EXPECT_EQ(i.status, 0);
  EXPECT_EQ(i.out, r.out);
  i = yozpkg({"info", "NOSUCH.YPK"});
  EXPECT_EQ(i.status, 1);
  EXPECT_EQ(i.err.rfind("yozpkg: ", 0), 0u);
  // A file that cannot be opened must not be reported as lacking a header, which would send the
  // user looking in the wrong place.
  EXPECT_EQ(i.err.find("package header"), std::string::npos) << i.err;

  r = yozpkg({"cd", "NOSUCH.EXE", "PKG.ZIP", "OUT2.EXE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: cannot read NOSUCH.EXE: No such file or directory\n");
  EXPECT_FALSE(fileExists(mTmp / "OUT2.EXE"));
  // The text is longer than the 22-byte end record, so it cannot be refused for its size alone;
  // the search for the record has to run and find nothing.
  writeText(mTmp / "NOT.ZIP", "not an archive at all, long enough to look for a directory");
  r = yozpkg({"cd", "SETUP.EXE", "NOT.ZIP", "OUT2.EXE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: NOT.ZIP is not a ZIP file\n");
  r = yozpkg({"cd", "SETUP.EXE", "NOSUCH.ZIP", "OUT2.EXE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: cannot read NOSUCH.ZIP: No such file or directory\n");
}

namespace {

// A ZIP archive of exactly 1000 bytes: one stored entry "A" of 900 bytes.
std::string archiveOf1000(const std::string &dir) {
  // The size comes from 30 + 1 + 900 for the entry, 46 + 1 for its directory record and 22 for the
  // end record. The content is 3 * 256 + 132 = 900 bytes and is stored, as zipfile does by
  // default. The split tests count on the round 1000.
  RunResult r = runShell("python3 -c \"import zipfile; z = zipfile.ZipFile('A.ZIP', 'w'); "
                         "z.writestr('A', bytes(range(256)) * 3 + bytes(132)); z.close()\"",
                         dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string zip = readText(dir + "/A.ZIP");
  EXPECT_EQ(zip.size(), 1000u);
  return zip;
}

} // namespace

TEST_F(SetupMedia, TiersOfAnArchiveMadeElsewhere) {
  // Only the comment "1" makes an entry tier 1; any other comment is tier 0,
  // and a tier-0 entry may not follow a tier-1 one. python3 prints the tier
  // lines it expects.
  RunResult made = runShell(R"(python3 -c "
import zipfile
def make(path, entries):
    z = zipfile.ZipFile(path, 'w')
    for name, comment, data in entries:
        i = zipfile.ZipInfo(name)
        i.comment = comment.encode()
        z.writestr(i, data)
    z.close()
    return zipfile.ZipFile(path)
z = make('GOOD.ZIP', [('A', '', b'aa'), ('X', '2', b'xxx'), ('B/', '1', b''), ('B/C', '1', b'cccc')])
print('tiers 0-0: 2 files, 5 bytes unpacked, end at %d' % z.getinfo('B/').header_offset)
print('tiers 0-1: 3 files, 9 bytes unpacked, end at %d' % z.start_dir)
make('BAD.ZIP', [('A', '1', b'aa'), ('B', '', b'b')])
")",
                            mTmp.path());
  ASSERT_EQ(made.status, 0) << made.err;
  writeText(mTmp / "SETUP.EXE", "MZ");

  RunResult r = yozpkg({"cd", "SETUP.EXE", "GOOD.ZIP", "OUT.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 3u);
  // Only python3 knows the offsets of this archive, so its two printed lines are the expected
  // text. X, with the comment "2", is counted in tier 0.
  EXPECT_EQ(out[1] + "\n" + out[2] + "\n", made.out);

  r = yozpkg({"cd", "SETUP.EXE", "BAD.ZIP", "OUT2.EXE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: BAD.ZIP: B comes after files of a later tier\n");
  EXPECT_FALSE(fileExists(mTmp / "OUT2.EXE"));
}

TEST_F(SetupMedia, SplitCutsTheArchiveIntoParts) {
  const std::string zip = archiveOf1000(mTmp.path());
  ASSERT_EQ(mkdir((mTmp / "OUT").c_str(), 0755), 0);
  // Each size is the room on a disk, of which the header takes 68. The first disk holds 100
  // archive bytes and the others 200, so 1000 bytes become 100, four times 200, and a last part of
  // 100.
  RunResult r = yozpkg({"split", "A.ZIP", "OUT", "168", "268"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "6\n");
  ASSERT_EQ(listDir(mTmp / "OUT"), (std::vector<std::string>{"YOZ.P01", "YOZ.P02", "YOZ.P03",
                                                             "YOZ.P04", "YOZ.P05", "YOZ.P06"}));
  const unsigned sizes[] = {100, 200, 200, 200, 200, 100};
  std::string joined;
  unsigned at = 0;
  for (int disk = 1; disk <= 6; disk++) {
    std::string name = "OUT/YOZ.P0" + std::to_string(disk);
    std::string part = readText(mTmp / name);
    unsigned bytes = sizes[disk - 1];
    ASSERT_EQ(part.size(), bytes + 68) << name;
    joined += part.substr(0, bytes);
    RunResult i = yozpkg({"info", name});
    ASSERT_EQ(i.status, 0) << i.err;
    // The position in the archive is the sum of the parts before it, so disk 3 begins at 300. The
    // file offset is 0 because, unlike on a CD, nothing stands in front of the part.
    EXPECT_EQ(lines(i.out)[0], "disk " + std::to_string(disk) + " of 6, set " + crcText(zip) +
                                   ", part bytes " + std::to_string(bytes) + " at " +
                                   std::to_string(at) + " (file offset 0), zip 1000 bytes");
    at += bytes;
  }
  EXPECT_EQ(joined, zip);

  // One part when the archive fits the first disk.
  ASSERT_EQ(mkdir((mTmp / "ONE").c_str(), 0755), 0);
  // 1068 is the archive and its header to the byte, the smallest disk that needs no second part.
  r = yozpkg({"split", "A.ZIP", "ONE", "1068", "1068"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(listDir(mTmp / "ONE"), std::vector<std::string>{"YOZ.P01"});
  EXPECT_EQ(readText(mTmp / "ONE/YOZ.P01").substr(0, 1000), zip);
  EXPECT_EQ(lines(yozpkg({"info", "ONE/YOZ.P01"}).out)[0],
            "disk 1 of 1, set " + crcText(zip) +
                ", part bytes 1000 at 0 (file offset 0), zip "
                "1000 bytes");
}

TEST_F(SetupMedia, MediaGoIntoFoldersDeeperThanADosPath) {
  const std::string zip = archiveOf1000(mTmp.path());
  std::string deep = "OUT";
  // Eight steps of 41 characters take the path from 3 to 331. Each folder name stays at 40, so
  // only the length of the whole path is put to the test.
  while (deep.size() < 300)
    deep += "/" + std::string(40, 'd');
  writeText(mTmp / (deep + "/SETUP.EXE"), "MZ");
  writeText(mTmp / "T/A.TXT", "a");

  RunResult r = yozpkg({"zip", "T", deep + "/OUT.ZIP"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = yozpkg({"cd", deep + "/SETUP.EXE", "A.ZIP", deep + "/OUT.EXE"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The archive follows the two bytes of "MZ".
  EXPECT_EQ(readText(mTmp / (deep + "/OUT.EXE")).substr(2, 1000), zip);
  // Each disk has room for 600 - 68 = 532 archive bytes, so the second part carries the remaining
  // 468.
  r = yozpkg({"split", "A.ZIP", deep, "600", "600"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(listDir(mTmp / deep),
            (std::vector<std::string>{"OUT.EXE", "OUT.ZIP", "SETUP.EXE", "YOZ.P01", "YOZ.P02"}));
}

TEST_F(SetupMedia, SplitFailures) {
  archiveOf1000(mTmp.path());
  ASSERT_EQ(mkdir((mTmp / "OUT").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A disk of 68 bytes holds the header and no archive byte at all. The first case names an
  // archive that does not exist and still gets the message about room, so the sizes are judged
  // before the archive is read.
  const std::vector<Case> cases = {
      {{"split", "NOSUCH.ZIP", "OUT", "68", "1000"},
       "yozpkg: no room for a package part (disk 1: 68 bytes, others: 1000 bytes)\n"},
      {{"split", "A.ZIP", "OUT", "1000", "68"},
       "yozpkg: no room for a package part (disk 1: 1000 bytes, others: 68 bytes)\n"},
      // 10 archive bytes per part: 100 parts, one too many.
      {{"split", "A.ZIP", "OUT", "78", "78"},
       "yozpkg: the package needs 100 disks; at most 99 are possible\n"},
      {{"split", "A.ZIP", "NODIR", "1068", "1068"}, "yozpkg: cannot write part 1 in NODIR\n"},
      {{"split", "NOSUCH.ZIP", "OUT", "1068", "1068"},
       "yozpkg: cannot read NOSUCH.ZIP: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    RunResult r = yozpkg(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listDir(mTmp / "OUT"), std::vector<std::string>{});
  }
  EXPECT_FALSE(fileExists(mTmp / "NODIR"));
  // 99 parts is the most there can be.
  RunResult r = yozpkg({"split", "A.ZIP", "OUT", "88", "78"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "99\n");
}

TEST_F(SetupMedia, CopyUsesTheFoldersAlreadyThereWhateverTheirCase) {
  // The source spells its folders in upper case while the target already has system/fonts/a.yfn in
  // lower case. Only NEW has no counterpart, so it is the one folder that must be created.
  writeText(mTmp / "SRC/SYSTEM/X.DRV", "driver");
  writeText(mTmp / "SRC/SYSTEM/FONTS/A.YFN", "font");
  writeText(mTmp / "SRC/NEW/B.TXT", "b");
  writeText(mTmp / "SRC/.git/IGNORED", "no");
  writeText(mTmp / "YOZ/system/fonts/a.yfn", "old font");

  RunResult r = yozpkg({"copy", "SRC", "YOZ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 file(s) copied into YOZ\n");
  // No second SYSTEM appears beside system, and .git is left out, which is also why only three
  // files are counted.
  EXPECT_EQ(listDir(mTmp / "YOZ"), (std::vector<std::string>{"NEW", "system"}));
  EXPECT_EQ(readText(mTmp / "YOZ/system/X.DRV"), "driver");
  // The new content goes into the file under its old spelling; the listing below shows that no
  // A.YFN was added next to it.
  EXPECT_EQ(readText(mTmp / "YOZ/system/fonts/a.yfn"), "font");
  EXPECT_EQ(readText(mTmp / "YOZ/NEW/B.TXT"), "b");
  EXPECT_EQ(listDir(mTmp / "YOZ/system/fonts"), std::vector<std::string>{"a.yfn"});

  r = yozpkg({"copy", "NOSUCH", "YOZ"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: NOSUCH is not a folder\n");
  r = yozpkg({"copy", "SRC/NEW/B.TXT", "YOZ"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: SRC/NEW/B.TXT is not a folder\n");

  // A target that is a folder cannot be copied over.
  writeText(mTmp / "YOZ2/NEW/B.TXT/KEEP", "");
  r = yozpkg({"copy", "SRC", "YOZ2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "yozpkg: cannot copy SRC/NEW/B.TXT to NEW/B.TXT below YOZ2\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(SetupMedia, InfoTellsSetupMediaFromPackages) {
  // A package has no setup header: info falls through to the package command.
  writeText(mTmp / "D/APPS/ACME/EDIT/EDIT.APP", "x");
  writeText(mTmp / "T.INI", "[package]\nformat = 1\nid = acme.edit\nname = Edit\n"
                            "version = 1.2.3\nkind = app\nabi = 10\n");
  ASSERT_EQ(yozpkg({"build", "T.INI", "D", "P.YPK"}).status, 0);
  RunResult r = yozpkg({"info", "P.YPK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("acme.edit 1.2.3 (app): Edit\n", 0), 0u) << r.out;

  // The setup side's own info names a file without a header.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The function is called directly because the program's info command would pass this file on to
  // the package command and not show this message. The path is given in full since the call does
  // not run inside mTmp, and so it appears in full in the message.
  int status = cmdSetupInfo((mTmp / "P.YPK").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "yozpkg: " + (mTmp / "P.YPK") + " has no package header\n");
  EXPECT_EQ(out, "");
}
