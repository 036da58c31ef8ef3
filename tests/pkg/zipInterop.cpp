// The package ZIP layer against independent tools: archives it writes must
// pass unzip and python3's zipfile, and archives those tools write must be
// read (or, with data descriptors, refused) correctly.
#include "pkgZip.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <optional>

#include <cstdio>
#include <map>
#include <string>

using yoztest::runShell;
using yoztest::TempDir;

namespace {

// The context is the std::string passed beside this sink. Bytes are appended by count, so zero
// bytes in binary entries survive, and an entry delivered in several calls grows in order.
bool appendSink(void *context, const void *bytes, size_t count) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(bytes), count);
  return true;
}

// What one pass over an archive gathered. A file that fails partway still has its slot in files,
// holding the bytes delivered so far, so tests can tell a refused header from bad data.
struct Walk {
  std::map<std::string, std::string> files; // name -> data
  std::vector<std::string> folders;
  // Method number by file name, 0 for stored and 8 for deflated; folders are not entered.
  std::map<std::string, int> methods;
  // Stays empty when the archive could not be opened, which compares unequal to every result.
  std::optional<PkgZipResult> last;
  int problem = 0;
  std::string text;
};

// Streams an archive file through pkgZipFileRead with a small budget.
Walk walkFile(const std::string &path) {
  Walk w;
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (!f)
    return w;
  // The FILE is the read callback's context, so it has to stay open until the reader is closed;
  // hence the order of the two closes at the end.
  PkgZipReader *r = pkgZipOpen(pkgZipFileRead, f);
  PkgZipEntry e;
  // The result is kept in w.last, so the value that ends the loop, End or a failure, is what the
  // caller sees.
  while ((w.last = pkgZipNext(r, &e)) == PkgZipResult::Entry) {
    if (e.folder) {
      w.folders.push_back(e.name);
      continue;
    }
    // The slot is made before any data arrives, so an empty entry appears as an empty string. The
    // reference stays good while the entry is read because std::map does not move its elements.
    std::string &data = w.files[e.name];
    w.methods[e.name] = e.method;
    PkgZipResult rc;
    while ((rc = pkgZipData(r, appendSink, &data, 5000)) == PkgZipResult::More) {
    }
    // Replaces the Entry result left by pkgZipNext, otherwise a walk that broke off in the data
    // would report Entry.
    if (rc != PkgZipResult::Done) {
      w.last = rc;
      break;
    }
  }
  // Both are taken while the reader is still open, and the text is copied into the Walk.
  w.problem = pkgZipProblem(r);
  w.text = pkgZipProblemText(r);
  pkgZipClose(r);
  fclose(f);
  return w;
}

// The number runs from 0 to 12 and starts again, so the text repeats every 13 lines and deflate
// has long matches to find.
std::string repeatedText(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; i++)
    s += "entry " + std::to_string(i % 13) + " of some text that compresses well\n";
  return s;
}

// Returns void because the ASSERT macros need it. A failed assertion ends this function only, and
// the calling test goes on.
void addFile(PkgZipWriter *w, const std::string &name, const std::string &host) {
  ASSERT_TRUE(pkgZipBeginFile(w, name.c_str(), host.c_str())) << name;
  PkgZipResult rc;
  while ((rc = pkgZipStep(w, 8192)) == PkgZipResult::More) {
  }
  ASSERT_EQ(rc, PkgZipResult::Done) << name;
}

} // namespace

TEST(ZipInterop, WrittenArchivePassesUnzipAndPython) {
  TempDir dir;
  // Four contents for the choice of method: the repetitive text is expected to be deflated, while
  // noise, an empty file and a single byte are expected to be stored.
  yoztest::writeText(dir / "src/TEXT.TXT", repeatedText(4000));
  yoztest::writeText(dir / "src/NOISE.BIN", yoztest::randomBytes(50000, 7));
  yoztest::writeText(dir / "src/EMPTY.DAT", "");
  yoztest::writeText(dir / "src/ONE.DAT", "1");
  std::string zip = dir / "out.zip";

  PkgZipWriter *w = pkgZipCreate(zip.c_str());
  ASSERT_NE(w, nullptr);
  addFile(w, "TEXT.TXT", dir / "src/TEXT.TXT");
  ASSERT_TRUE(pkgZipAddFolder(w, "DOCS/", 1700000000));
  addFile(w, "DOCS/NOISE.BIN", dir / "src/NOISE.BIN");
  // The comment belongs to the entry added just before it: the listing below shows it on
  // DOCS/NOISE.BIN and not on EMPTY.DAT. The second call does the same for a folder.
  ASSERT_TRUE(pkgZipSetComment(w, "1"));
  addFile(w, "EMPTY.DAT", dir / "src/EMPTY.DAT");
  // Given without a slash, unlike DOCS/ above, yet both must be listed with one, since the slash
  // is what marks a folder to other tools.
  ASSERT_TRUE(pkgZipAddFolder(w, "TIER1", 1700000000));
  ASSERT_TRUE(pkgZipSetComment(w, "1"));
  addFile(w, "ONE.DAT", dir / "src/ONE.DAT");
  ASSERT_TRUE(pkgZipFinish(w));

  auto t = runShell("unzip -t " + zip);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;

  // Compares each file with its source by base name, which works because no two share one. Flag
  // value 8 marks a data descriptor, which this project's reader refuses, so the writer must not
  // set it.
  yoztest::writeText(dir / "check.py", R"(import sys, zipfile
src = sys.argv[2]
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        if not i.is_dir():
            base = i.filename.split('/')[-1]
            with open(src + '/' + base, 'rb') as f:
                assert z.read(i) == f.read(), i.filename
        assert i.flag_bits & 8 == 0 and i.extra == b''
        print(i.filename, i.compress_type, i.comment.decode() or '-', int(i.is_dir()))
)");
  auto p = runShell("python3 " + (dir / "check.py") + " " + zip + " " + (dir / "src"));
  EXPECT_EQ(p.status, 0) << p.err;
  // Each row is name, method, comment or a dash, and 1 for a folder, in the order the entries were
  // added.
  EXPECT_EQ(p.out, "TEXT.TXT 8 - 0\n"
                   "DOCS/ 0 - 1\n"
                   "DOCS/NOISE.BIN 0 1 0\n"
                   "EMPTY.DAT 0 - 0\n"
                   "TIER1/ 0 1 1\n"
                   "ONE.DAT 0 - 0\n");
}

TEST(ZipInterop, ArchivesOfOtherToolsAreRead) {
  TempDir dir;
  // The script also saves the long contents as plain files, so the test compares against the very
  // bytes Python packed. The names cover both methods, and EMPTY and SMALL are deflated although
  // there is nothing to gain.
  yoztest::writeText(dir / "make.py", R"(import sys, zipfile, random
random.seed(5)
text = b''.join(b'line %d of a text\r\n' % (i % 17) for i in range(20000))
noise = bytes(random.getrandbits(8) for _ in range(40000))
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('D/'), b'')
    z.writestr('D/TEXT.TXT', text, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    z.writestr('NOISE.BIN', noise, compress_type=zipfile.ZIP_STORED)
    z.writestr('TEXT.STO', text[:1000], compress_type=zipfile.ZIP_STORED)
    z.writestr('EMPTY', b'', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('SMALL', b'x', compress_type=zipfile.ZIP_DEFLATED)
open(sys.argv[2] + '/TEXT.TXT', 'wb').write(text)
open(sys.argv[2] + '/NOISE.BIN', 'wb').write(noise)
)");
  auto p = runShell("python3 " + (dir / "make.py") + " " + (dir / "py.zip") + " " + dir.path());
  ASSERT_EQ(p.status, 0) << p.err;
  std::string text = yoztest::readText(dir / "TEXT.TXT");
  std::string noise = yoztest::readText(dir / "NOISE.BIN");

  Walk w = walkFile(dir / "py.zip");
  EXPECT_EQ(w.last, PkgZipResult::End) << w.text;
  // The reader drops the slash: D/ in the archive is reported as D.
  EXPECT_EQ(w.folders, std::vector<std::string>{"D"});
  // Asserted before the lookups, because operator[] adds a missing name with an empty value and
  // would let EMPTY pass unseen.
  ASSERT_EQ(w.files.size(), 5u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole text.
  EXPECT_TRUE(w.files["D/TEXT.TXT"] == text);
  EXPECT_EQ(w.methods["D/TEXT.TXT"], 8);
  EXPECT_TRUE(w.files["NOISE.BIN"] == noise);
  EXPECT_EQ(w.methods["NOISE.BIN"], 0);
  EXPECT_TRUE(w.files["TEXT.STO"] == text.substr(0, 1000));
  EXPECT_EQ(w.files["EMPTY"], "");
  EXPECT_EQ(w.files["SMALL"], "x");

  // The zip program adds extra fields to its local headers; both methods.
  yoztest::writeText(dir / "tree/SUB/T.TXT", text);
  yoztest::writeText(dir / "tree/N.BIN", noise);
  for (const char *level : {"-9", "-0"}) {
    SCOPED_TRACE(level);
    std::string out = dir / (std::string("z") + level + ".zip");
    // Run from inside the tree so the stored names are relative, such as SUB/T.TXT.
    auto z = runShell(std::string("cd ") + (dir / "tree") + " && zip -q -r " + level + " " + out +
                      " SUB N.BIN");
    ASSERT_EQ(z.status, 0) << z.err;
    Walk zw = walkFile(out);
    EXPECT_EQ(zw.last, PkgZipResult::End) << zw.text;
    EXPECT_EQ(zw.folders, std::vector<std::string>{"SUB"});
    EXPECT_TRUE(zw.files["SUB/T.TXT"] == text);
    EXPECT_TRUE(zw.files["N.BIN"] == noise);
    // level[1] is the digit after the dash: 9 must give method 8 and 0 must give method 0.
    EXPECT_EQ(zw.methods["SUB/T.TXT"], level[1] == '9' ? 8 : 0);
  }
}

TEST(ZipInterop, DataDescriptorsAreRefused) {
  TempDir dir;
  yoztest::writeText(dir / "A.TXT", repeatedText(50));
  // zipfile writing to a pipe cannot seek back, so it uses data
  // descriptors; zip -fd forces them.
  auto p = runShell("python3 -c \"import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "    z.writestr('A.TXT', b'text ' * 200)\n"
                    "    z.writestr('B.TXT', b'more')\n\" | cat > " +
                    (dir / "pipe.zip"));
  ASSERT_EQ(p.status, 0) << p.err;
  auto z = runShell("cd " + dir.path() + " && zip -q -fd fd.zip A.TXT");
  ASSERT_EQ(z.status, 0) << z.err;

  for (const char *name : {"pipe.zip", "fd.zip"}) {
    SCOPED_TRACE(name);
    Walk w = walkFile(dir / name);
    EXPECT_EQ(w.last, PkgZipResult::Failed);
    // walkFile makes a slot only after a header is accepted, so an empty map shows that pkgZipNext
    // itself refused the entry.
    EXPECT_TRUE(w.files.empty()) << "refused at its first entry";
    EXPECT_EQ(w.problem, PKG_ZIP_PROBLEM_FORM);
    EXPECT_EQ(w.text, "it uses a form YOZ cannot read.");
  }
}

TEST(ZipInterop, DamageFoundByUnzipIsFoundByTheReader) {
  // A stored entry with one byte changed: unzip reports a CRC error, and the
  // reader passes the header but fails at the end of the data.
  TempDir dir;
  std::string zip = dir / "s.zip";
  std::string data = yoztest::randomBytes(3000, 9);
  PkgZipWriter *w = pkgZipCreate(zip.c_str());
  ASSERT_TRUE(pkgZipAddMem(w, "S.BIN", data.data(), data.size(), 1700000000));
  ASSERT_TRUE(pkgZipFinish(w));
  std::string bytes = yoztest::readText(zip);
  // A local header has 30 fixed bytes, then the 5 of S.BIN, then the data, so this flips one bit
  // in data byte 1234. The sum holds only while the writer adds no extra field.
  bytes[30 + 5 + 1234] ^= 0x10;
  yoztest::writeText(zip, bytes);

  auto t = runShell("unzip -t " + zip);
  EXPECT_NE(t.status, 0);
  Walk r = walkFile(zip);
  EXPECT_EQ(r.last, PkgZipResult::Failed);
  // The slot exists because the header was accepted; the failure came from pkgZipData.
  EXPECT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.problem, PKG_ZIP_PROBLEM_DAMAGED);
  EXPECT_EQ(r.text, "it is damaged.");
}
