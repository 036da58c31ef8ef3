// The seal commands end to end: the usual run of a session through the
// yozpkg program (files in, files, output and status out), the modes of the
// files that hold secrets, and the refusals with their messages.
#include "pkgCliCommands.h"
#include "pkgSign.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace yoztest;

namespace {

// Only the nine permission bits are kept, so the result compares directly with 0600. A file that
// cannot be looked up gives -1, which matches no mode and so fails the check instead of passing
// for a missing file.
int modeOf(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Bytes of a file as lower-case hex, for comparing records.
std::string hexFile(const std::string &path) {
  // Two digits stand for each byte, so byte n of a file begins at position 2n of the text: byte 32
  // at 64, byte 136 at 272. The tests cut fields out of requests and sessions by that rule.
  std::string data = readText(path), hex;
  static const char digits[] = "0123456789abcdef";
  // The loop variable is unsigned because a signed char of 0x80 or above would shift to a negative
  // index into digits.
  for (unsigned char c : data) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The fixture gives each test its own folder with two signing keys, OP and OTHER. Commands run
// there through yoz and take plain file names, while the checks reach the same files with dir /
// name. Most steps go through ok or refused, which fix the status and both output streams, so a
// changed message fails here even when the command still works.
class SealCommands : public ::testing::Test {
protected:
  // The seeds run from 0x11 to 0x30 and from 0x42 to 0x61, so the keys are the same on each run
  // but differ from each other. OP signs the certificate clients accept; OTHER signs one that a
  // client holding OP.KEY must refuse.
  void SetUp() override {
    makeKey("OP", "operator", 0x11);
    makeKey("OTHER", "other", 0x42);
  }

  // The tests use both halves this writes: base.SEC for signing and base.KEY for checking. A
  // failed ASSERT returns from this helper only, but as a fatal failure during SetUp it also keeps
  // the test body from running.
  void makeKey(const std::string &base, const char *name, int first) {
    uint8_t seed[32];
    for (int i = 0; i < 32; ++i)
      seed[i] = uint8_t(first + i);
    char err[420];
    ASSERT_TRUE(pkgKeyWrite(seed, name, (dir / base).c_str(), nullptr, err, sizeof err)) << err;
  }

  RunResult yoz(const std::vector<std::string> &args) {
    return runTool("yozpkg", args, dir.path());
  }

  // Runs a command that must succeed silently (unless out is expected).
  void ok(const std::vector<std::string> &args, const std::string &out = "") {
    RunResult r = yoz(args);
    // The ASSERT leaves only this helper, and the calling test goes on to its next step. When one
    // step of a session breaks, the steps after it are likely to fail as well, so the first
    // failure reported is the one to look at.
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out);
  }

  // Runs a command that must fail with exactly this message.
  void refused(const std::vector<std::string> &args, const std::string &message) {
    // The message is given without the program's prefix and line end, which are added here. Only
    // status and output are checked; a test that cares about files left behind or changed has to
    // look for itself.
    RunResult r = yoz(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "yozpkg: " + message + "\n") << args[0];
    EXPECT_EQ(r.out, "");
  }

  // Server key certified by OP, a client session opened: the usual run up to
  // step 6, leaving SRV.SLK, SRV.SLC, S.SES (server) and C.SES (client).
  void openSession() {
    // The order matters because each command reads what an earlier one wrote: sealcert needs
    // SRV.SLP, sealhello needs the certificate, sealaccept needs HELLO, and sealopen joins the
    // client's STATE with the server's ACCEPT. A test that calls this may then use all of these
    // files.
    ok({"sealkey", "SRV"}, "sealing key: SRV.SLK (the server's: keep it private)\n"
                           "public half: SRV.SLP (certify it with yozpkg sealcert where the "
                           "signing key is kept)\n");
    // The key id is read back from OP.KEY instead of being written out here, so the expected line
    // follows the seed given in SetUp. The buffer holds up to 16 characters and the terminator.
    char id[17];
    PkgKey key;
    char err[420];
    ASSERT_TRUE(pkgKeyRead((dir / "OP.KEY").c_str(), &key, err, sizeof err)) << err;
    pkgKeyIdText(key.id, id);
    ok({"sealcert", "OP.SEC", "SRV.SLP", "SRV.SLC"},
       std::string("certificate: SRV.SLC (signed by key ") + id + ")\n");
    ok({"sealcheck", "SRV.SLK", "SRV.SLC", "OP.KEY"});
    ok({"sealhello", "SRV.SLC", "OP.KEY", "HELLO", "STATE"});
    ok({"sealaccept", "SRV.SLK", "HELLO", "ACCEPT", "S.SES"});
    ok({"sealopen", "STATE", "ACCEPT", "C.SES"});
  }

  // One exchange (steps 7 to 10); returns the reply text the client opened.
  std::string exchange(const std::string &n, const std::string &question,
                       const std::string &answer) {
    // The suffix n keeps the files of each exchange apart, so a test can come back to REQ1 or REP2
    // later. The steps cannot be swapped: the server seals a reply to the request it has just
    // opened, and the client opens a reply to the request it sealed last.
    writeText(dir / ("Q" + n), question);
    ok({"sealto", "C.SES", "Q" + n, "REQ" + n});
    // A request is 76 bytes longer than its text and a reply 40 bytes longer. The 16-byte question
    // "list tessik.yoz\n" makes a request of 92 bytes, and its 17-byte answer a reply of 57.
    EXPECT_EQ(readText(dir / ("REQ" + n)).size(), 76 + question.size());
    ok({"unseal", "S.SES", "REQ" + n, "GOTQ" + n});
    EXPECT_EQ(readText(dir / ("GOTQ" + n)), question);
    writeText(dir / ("A" + n), answer);
    ok({"seal", "S.SES", "A" + n, "REP" + n});
    EXPECT_EQ(readText(dir / ("REP" + n)).size(), 40 + answer.size());
    ok({"unsealreply", "C.SES", "REP" + n, "GOTA" + n});
    return readText(dir / ("GOTA" + n));
  }

  TempDir dir;
};

// Two exchanges are run because one would not show that the request number moves on and that both
// session files move with it.
TEST_F(SealCommands, UsualRunOfTwoExchanges) {
  openSession();
  // The files are compared from their first byte, carriage return included, so the section name
  // and the DOS line ends are part of what is fixed.
  EXPECT_TRUE(readText(dir / "SRV.SLK").starts_with("[sealsecret]\r\nsecret = "));
  EXPECT_TRUE(readText(dir / "SRV.SLP").starts_with("[sealpublic]\r\npublic = "));
  EXPECT_TRUE(readText(dir / "SRV.SLC").starts_with("[seal]\r\npublic = "));
  EXPECT_EQ(readText(dir / "HELLO").size(), 32u);
  EXPECT_EQ(readText(dir / "STATE").size(), 96u);
  EXPECT_EQ(readText(dir / "ACCEPT").size(), 72u);
  EXPECT_EQ(readText(dir / "S.SES").size(), 140u);
  // Both sides hold the same new session, and the state stays in place.
  EXPECT_EQ(hexFile(dir / "C.SES"), hexFile(dir / "S.SES"));
  EXPECT_TRUE(fileExists(dir / "STATE"));

  EXPECT_EQ(exchange("1", "list tessik.yoz\n", "tessik.yoz 1.0.0\n"), "tessik.yoz 1.0.0\n");
  // Position 64 of the hex text is byte 32, where the request holds its number in four bytes with
  // the highest first: request 1 reads 00000001.
  EXPECT_EQ(hexFile(dir / "REQ1").substr(64, 8), "00000001");
  // Position 272 is byte 136, so this is the last four bytes of the 140-byte session. The same
  // number is stored there lowest byte first, hence 01000000 where the request has 00000001.
  EXPECT_EQ(hexFile(dir / "C.SES").substr(272), "01000000");
  // The length is given because the text begins with a zero byte, at which the plain constructor
  // would stop and leave an empty string. Zero, 0xFF and a line end together show that the text is
  // carried as raw bytes.
  std::string binary("\0\x01\xff\r\n", 5);
  EXPECT_EQ(exchange("2", binary, std::string(100000, 'x')), std::string(100000, 'x'));
  EXPECT_EQ(hexFile(dir / "REQ2").substr(64, 8), "00000002");
  EXPECT_EQ(hexFile(dir / "C.SES"), hexFile(dir / "S.SES"));

  // A reply opens again; the session files are left as they were.
  std::string session = hexFile(dir / "C.SES");
  // REP2 answers the request the client sealed last, so it can be opened once more. Opening a
  // reply must not write to the session, or a reply could be read only once.
  ok({"unsealreply", "C.SES", "REP2", "AGAIN"});
  EXPECT_EQ(readText(dir / "AGAIN"), std::string(100000, 'x'));
  EXPECT_EQ(hexFile(dir / "C.SES"), session);

  for (const char *secret : {"SRV.SLK", "STATE", "S.SES", "C.SES"})
    EXPECT_EQ(modeOf(dir / secret), 0600) << secret;
}

// With no text, a request is exactly its 76 bytes of overhead and a reply its 40. These are the
// smallest valid files, so a length check that asks for even one byte more would fail here.
TEST_F(SealCommands, EmptyTexts) {
  openSession();
  writeText(dir / "EMPTY", "");
  ok({"sealto", "C.SES", "EMPTY", "REQ"});
  EXPECT_EQ(readText(dir / "REQ").size(), 76u);
  ok({"unseal", "S.SES", "REQ", "GOT"});
  // The file is looked for first because an empty text read back would not by itself tell an empty
  // output from one that was not written.
  EXPECT_TRUE(fileExists(dir / "GOT"));
  EXPECT_EQ(readText(dir / "GOT"), "");
  ok({"seal", "S.SES", "EMPTY", "REP"});
  EXPECT_EQ(readText(dir / "REP").size(), 40u);
  ok({"unsealreply", "C.SES", "REP", "GOTREP"});
  EXPECT_EQ(readText(dir / "GOTREP"), "");
}

TEST_F(SealCommands, KeyAndCertificateRefusals) {
  openSession();
  // An existing sealing key is never written over, and nothing changes.
  std::string slk = readText(dir / "SRV.SLK"), slp = readText(dir / "SRV.SLP");
  // Both halves were read beforehand, so the two comparisons after this catch a command that
  // refuses the secret file but has already replaced the public one.
  refused({"sealkey", "SRV"}, "SRV.SLK is there already, and a sealing key is not written over");
  EXPECT_EQ(readText(dir / "SRV.SLK"), slk);
  EXPECT_EQ(readText(dir / "SRV.SLP"), slp);
  // A base too long for its extension is refused rather than cut.
  std::string longBase(257, 'B');
  refused({"sealkey", longBase}, "cannot write " + longBase + ".SLK or " + longBase + ".SLP");
  // The prefix BBB also matches a shortened name, so a file made under a cut version of the
  // 257-character base would be found.
  for (const std::string &name : listDir(dir.path()))
    EXPECT_FALSE(name.starts_with("BBB")) << name;

  refused({"sealkey", "NODIR/K"}, "cannot write NODIR/K.SLK or NODIR/K.SLP");
  // A public half without its secret is simply made anew; anything else
  // there stays.
  writeText(dir / "SRV2.SLP", "old");
  refused({"sealkey", "SRV2"}, "SRV2.SLP is not the public half of a sealing key; it is not "
                               "written over.");
  // The refusal concerns the public file, but the secret must not be left behind either: a later
  // sealkey would then stop because SRV2.SLK is there already.
  EXPECT_FALSE(fileExists(dir / "SRV2.SLK"));
  // SRV's own public half is put in place, which is a valid one and so may be replaced. That a new
  // key was really written shows further down, where SRV2's certificate is refused as belonging to
  // another key than SRV.SLK.
  writeText(dir / "SRV2.SLP", slp);
  ok({"sealkey", "SRV2"}, "sealing key: SRV2.SLK (the server's: keep it private)\n"
                          "public half: SRV2.SLP (certify it with yozpkg sealcert where the "
                          "signing key is kept)\n");
  EXPECT_TRUE(readText(dir / "SRV2.SLP").starts_with("[sealpublic]\r\npublic = "));
  // Only the status is checked, since the output would carry OTHER's key id. Being signed by
  // OTHER, this certificate is well formed and matches SRV2.SLK but fails against OP.KEY.
  ASSERT_EQ(yoz({"sealcert", "OTHER.SEC", "SRV2.SLP", "SRV2.SLC"}).status, 0);
  // The section is that of a public key file but the key itself is left out. One file therefore
  // serves for two refusals: as a [secret] file it has the wrong section, as a [key] file it lacks
  // a part.
  writeText(dir / "JUNK", "[key]\r\nname = x\r\n");

  // The certificate of another key is reported before KEY.KEY is read.
  refused({"sealcheck", "SRV.SLK", "SRV2.SLC", "NOKEY.KEY"},
          "SRV2.SLC is the certificate of another sealing key than SRV.SLK");
  // Key and certificate belong together here, so the check gets as far as the signature, which is
  // OTHER's.
  refused({"sealcheck", "SRV2.SLK", "SRV2.SLC", "OP.KEY"},
          "SRV2.SLC is not signed by the key in OP.KEY");
  refused({"sealcheck", "NONE.SLK", "SRV.SLC", "OP.KEY"},
          "NONE.SLK: Cannot read NONE.SLK: No such file or directory.");
  refused({"sealcheck", "SRV.SLK", "SRV.SLP", "OP.KEY"},
          "SRV.SLP is not a sealing key's certificate");
  refused({"sealcheck", "SRV.SLK", "SRV.SLC", "NOKEY.KEY"},
          "NOKEY.KEY: Cannot read NOKEY.KEY: No such file or directory.");
  // A certificate also has a public line, but under [seal] instead of [sealpublic]. The section
  // decides, so the two kinds of file cannot stand in for each other.
  refused({"sealcert", "OP.SEC", "SRV.SLC", "X.SLC"}, "SRV.SLC is not a sealing key's public file");
  refused({"sealcert", "OP.SEC", "NONE.SLP", "X.SLC"},
          "NONE.SLP is not a sealing key's public file");
  refused({"sealcert", "JUNK", "SRV.SLP", "X.SLC"},
          "JUNK: This is not a [secret] file (or it lacks part of one).");
  refused({"sealcert", "OP.SEC", "SRV.SLP", "NODIR/X.SLC"}, "cannot write NODIR/X.SLC");
  // Three of the refusals above name X.SLC as their output, and none of them may have created it.
  EXPECT_FALSE(fileExists(dir / "X.SLC"));

  // A client refuses a certificate its trusted key did not sign.
  refused({"sealhello", "SRV2.SLC", "OP.KEY", "H", "ST"},
          "SRV2.SLC is not signed by the key in OP.KEY");
  refused({"sealhello", "SRV.SLP", "OP.KEY", "H", "ST"},
          "SRV.SLP is not a sealing key's certificate");
  refused({"sealhello", "SRV.SLC", "JUNK", "H", "ST"},
          "JUNK: This is not a [key] file (or it lacks part of one).");
  // Both outputs are named in the message although only the state's folder is missing. Nothing is
  // said here about H, which may have been written by then.
  refused({"sealhello", "SRV.SLC", "OP.KEY", "H", "NODIR/ST"}, "cannot write H or NODIR/ST");
  EXPECT_FALSE(fileExists(dir / "ST"));
}

TEST_F(SealCommands, OpeningRefusals) {
  openSession();
  // A hello is exactly 32 bytes. H31 and H33 lie one byte to either side, while H0 has the right
  // length and is refused for its content with a message of its own.
  writeText(dir / "H31", std::string(31, 'h'));
  writeText(dir / "H33", std::string(33, 'h'));
  writeText(dir / "H0", std::string(32, '\0'));
  refused({"sealaccept", "SRV.SLK", "H31", "ACC", "SES"}, "H31 is not a hello");
  refused({"sealaccept", "SRV.SLK", "H33", "ACC", "SES"}, "H33 is not a hello");
  refused({"sealaccept", "SRV.SLK", "NONE", "ACC", "SES"}, "NONE is not a hello");
  refused({"sealaccept", "SRV.SLK", "H0", "ACC", "SES"},
          "H0 holds a key no secret can be shared with");
  refused({"sealaccept", "SRV.SLP", "HELLO", "ACC", "SES"},
          "SRV.SLP: This is not a [sealsecret] file (or it lacks part of one).");
  // This covers the five refusals above, all of which name ACC and SES as outputs.
  EXPECT_FALSE(fileExists(dir / "ACC"));
  EXPECT_FALSE(fileExists(dir / "SES"));

  // An accept made for another client's hello.
  ok({"sealhello", "SRV.SLC", "OP.KEY", "HELLO2", "STATE2"});
  ok({"sealaccept", "SRV.SLK", "HELLO2", "ACCEPT2", "S2.SES"});
  refused({"sealopen", "STATE", "ACCEPT2", "X.SES"},
          "ACCEPT2 is not from the server the certificate names");
  // An accept from a server that does not hold the certified key: another
  // sealing key answers the hello made from SRV's certificate.
  ok({"sealkey", "ROGUE"}, "sealing key: ROGUE.SLK (the server's: keep it private)\n"
                           "public half: ROGUE.SLP (certify it with yozpkg sealcert where the "
                           "signing key is kept)\n");
  // The command succeeds because sealaccept is given only a sealing key and a hello, and neither
  // tells it which certificate the client used. The mismatch comes out at the client, in sealopen.
  ok({"sealaccept", "ROGUE.SLK", "HELLO", "ACCEPT3", "S3.SES"});
  refused({"sealopen", "STATE", "ACCEPT3", "X.SES"},
          "ACCEPT3 is not from the server the certificate names");
  // One flipped bit in the nonce or the tag.
  std::string accept = readText(dir / "ACCEPT");
  // The two offsets lie past the first 32 bytes of the 72-byte accept, and 71 is its last byte.
  // The length stays right, so the refusal comes from checking the content.
  for (size_t at : {size_t(40), size_t(71)}) {
    std::string bad = accept;
    bad[at] = char(bad[at] ^ 1);
    writeText(dir / "BAD", bad);
    refused({"sealopen", "STATE", "BAD", "X.SES"},
            "BAD is not from the server the certificate names");
  }
  writeText(dir / "A71", accept.substr(0, 71));
  refused({"sealopen", "STATE", "A71", "X.SES"}, "A71 is not an accept");
  // The length is right again, but the first 32 bytes are zero. That is reported as not being an
  // accept at all, unlike the flipped bits, which give an accept from the wrong server.
  writeText(dir / "A0", std::string(32, '\0') + accept.substr(32));
  refused({"sealopen", "STATE", "A0", "X.SES"}, "A0 is not an accept");
  writeText(dir / "ST95", readText(dir / "STATE").substr(0, 95));
  refused({"sealopen", "ST95", "ACCEPT", "X.SES"}, "ST95 is not a hello's state");
  refused({"sealopen", "NONE", "ACCEPT", "X.SES"}, "NONE is not a hello's state");
  EXPECT_FALSE(fileExists(dir / "X.SES"));
  // STATE and ACCEPT are the matching pair, so this gets as far as writing the session. It also
  // shows that the refused attempts above did not use up the state.
  refused({"sealopen", "STATE", "ACCEPT", "NODIR/X.SES"}, "cannot write NODIR/X.SES");
}

TEST_F(SealCommands, ExchangeRefusals) {
  openSession();
  ASSERT_EQ(exchange("1", "first", "one"), "one");
  // Both session files are recorded after one full exchange. The refusals below are measured
  // against the server's copy, which has seen request 1 and expects a higher number.
  std::string server = hexFile(dir / "S.SES"), client = hexFile(dir / "C.SES");

  // A replayed request changes nothing.
  refused({"unseal", "S.SES", "REQ1", "T"}, "REQ1 is not a new request of that session");
  EXPECT_EQ(hexFile(dir / "S.SES"), server);
  EXPECT_FALSE(fileExists(dir / "T"));

  writeText(dir / "Q2", "second");
  ok({"sealto", "C.SES", "Q2", "REQ2"});
  // The request is 76 + 6 = 82 bytes, and each bad copy changes one part of it. RNUM flips the
  // last byte of the number, turning 2 into 3: that would still be a new number, so its refusal
  // shows that the number cannot be altered. RTEXT changes byte 80, the fifth byte of the text.
  // R75 is one byte shorter than the smallest request.
  std::string req = readText(dir / "REQ2");
  struct Case {
    const char *name;
    std::string bytes;
  } bad[] = {
      {"RNAME", std::string(1, char(req[0] ^ 1)) + req.substr(1)},
      {"RNUM", req.substr(0, 35) + char(req[35] ^ 1) + req.substr(36)},
      {"RTAG", req.substr(0, 60) + char(req[60] ^ 1) + req.substr(61)},
      {"RTEXT", req.substr(0, 80) + char(req[80] ^ 1) + req.substr(81)},
      {"R75", req.substr(0, 75)},
  };
  for (const Case &c : bad) {
    writeText(dir / c.name, c.bytes);
    refused({"unseal", "S.SES", c.name, "T"},
            std::string(c.name) + " is not a new request of that session");
  }
  EXPECT_EQ(hexFile(dir / "S.SES"), server);
  // A request of another session (the other client's) is refused too.
  ok({"sealhello", "SRV.SLC", "OP.KEY", "HELLO2", "STATE2"});
  ok({"sealaccept", "SRV.SLK", "HELLO2", "ACCEPT2", "S2.SES"});
  ok({"sealopen", "STATE2", "ACCEPT2", "C2.SES"});
  ok({"sealto", "C2.SES", "Q2", "OTHERREQ"});
  refused({"unseal", "S.SES", "OTHERREQ", "T"}, "OTHERREQ is not a new request of that session");
  // Nor does the server's other session open this client's request.
  refused({"unseal", "S2.SES", "REQ2", "T"}, "REQ2 is not a new request of that session");

  // The reply to request 1 no longer opens after the client sealed request 2.
  refused({"unsealreply", "C.SES", "REP1", "T"}, "REP1 is not the reply to that request");
  // The same request that came in five altered forms still opens, so the refused copies did not
  // use up number 2.
  ok({"unseal", "S.SES", "REQ2", "GOTQ2"});
  writeText(dir / "A2", "two");
  ok({"seal", "S.SES", "A2", "REP2"});
  std::string rep = readText(dir / "REP2");
  // Byte 41 is the second byte of the text part of this 43-byte reply. REP39 below is one byte
  // shorter than the smallest reply.
  writeText(dir / "BADREP", rep.substr(0, 41) + char(rep[41] ^ 0x20) + rep.substr(42));
  refused({"unsealreply", "C.SES", "BADREP", "T"}, "BADREP is not the reply to that request");
  writeText(dir / "REP39", rep.substr(0, 39));
  refused({"unsealreply", "C.SES", "REP39", "T"}, "REP39 is not the reply to that request");
  refused({"unsealreply", "C2.SES", "REP2", "T"}, "REP2 is not the reply to that request");
  EXPECT_FALSE(fileExists(dir / "T"));
  ok({"unsealreply", "C.SES", "REP2", "GOTA2"});
  EXPECT_EQ(readText(dir / "GOTA2"), "two");
}

TEST_F(SealCommands, FileShapeRefusals) {
  openSession();
  std::string session = readText(dir / "C.SES");
  // A session is 140 bytes and this one has 139. The commands that work on a request call it no
  // sealed session, and those that work on a reply no sealed request's session; a missing file
  // gets the same words as a short one.
  writeText(dir / "SHORT.SES", session.substr(0, 139));
  writeText(dir / "Q", "q");
  refused({"sealto", "SHORT.SES", "Q", "R"}, "SHORT.SES is not a sealed session");
  refused({"unseal", "SHORT.SES", "Q", "R"}, "SHORT.SES is not a sealed session");
  refused({"seal", "SHORT.SES", "Q", "R"}, "SHORT.SES is not a sealed request's session");
  refused({"unsealreply", "NONE.SES", "Q", "R"}, "NONE.SES is not a sealed request's session");
  refused({"sealto", "C.SES", "NONE", "R"}, "cannot read NONE: No such file or directory");
  refused({"unseal", "S.SES", "NONE", "R"}, "cannot read NONE: No such file or directory");
  refused({"seal", "S.SES", "NONE", "R"}, "cannot read NONE: No such file or directory");
  refused({"unsealreply", "C.SES", "NONE", "R"}, "cannot read NONE: No such file or directory");

  // A text past 64 MiB (a sparse file), and an exhausted session.
  std::string big = dir / "BIG";
  writeText(big, "");
  // The size is 64 * 1024 * 1024 + 1, one byte past the limit. truncate extends the file without
  // any data being written by the test.
  ASSERT_EQ(::truncate(big.c_str(), 67108865), 0);
  refused({"sealto", "C.SES", "BIG", "R"}, "BIG is too long to seal");
  refused({"seal", "S.SES", "BIG", "R"}, "BIG is too long to seal");
  std::string exhausted = session;
  // Bytes 136 to 139 hold the number of the last request, here set to the highest 32-bit value, so
  // no next number exists. The refusal uses the same message as a text that is too long, though Q
  // is one byte. The plain string argument works because none of the four bytes is zero.
  exhausted.replace(136, 4, "\xff\xff\xff\xff");
  writeText(dir / "LAST.SES", exhausted);
  refused({"sealto", "LAST.SES", "Q", "R"}, "Q is too long to seal");
  EXPECT_EQ(readText(dir / "LAST.SES"), exhausted);
  EXPECT_FALSE(fileExists(dir / "R"));

  // When the session cannot be written the request stays written and the
  // session on disk keeps its number.
  std::string clientBefore = readText(dir / "C.SES");
  // Mode 0400 still lets the session be read, so the command gets through sealing and fails only
  // when it writes the session back.
  ASSERT_EQ(::chmod((dir / "C.SES").c_str(), 0400), 0);
  refused({"sealto", "C.SES", "Q", "REQ"}, "cannot write REQ or C.SES");
  // The one-byte text gives 76 + 1 = 77 bytes: the request was written in full before the session
  // was tried.
  EXPECT_EQ(readText(dir / "REQ").size(), 77u);
  EXPECT_EQ(readText(dir / "C.SES"), clientBefore);
  ASSERT_EQ(::chmod((dir / "C.SES").c_str(), 0600), 0);
  // The session kept its old number, so this run seals under that number again and writes over the
  // REQ left by the failed run. Only this second REQ goes to the server.
  ok({"sealto", "C.SES", "Q", "REQ"});
  // The same on the server: the text is written, the request stays new.
  std::string serverBefore = readText(dir / "S.SES");
  ASSERT_EQ(::chmod((dir / "S.SES").c_str(), 0400), 0);
  refused({"unseal", "S.SES", "REQ", "GOT"}, "cannot write GOT or S.SES");
  EXPECT_EQ(readText(dir / "GOT"), "q");
  EXPECT_EQ(readText(dir / "S.SES"), serverBefore);
  ASSERT_EQ(::chmod((dir / "S.SES").c_str(), 0600), 0);
  // The request can be opened again because the failed run did not record its number in S.SES.
  ok({"unseal", "S.SES", "REQ", "GOT"});
  ok({"seal", "S.SES", "Q", "REP"});
  refused({"unsealreply", "C.SES", "REP", "NODIR/T"}, "cannot write NODIR/T");
  refused({"seal", "S.SES", "Q", "NODIR/R"}, "cannot write NODIR/R");
}

// Random bytes come only from the caller's source; without one (or when it
// fails) every command that needs them stops before writing anything.
TEST_F(SealCommands, NoSourceOfRandomBytes) {
  openSession();
  writeText(dir / "Q", "q");
  // This source is there but reports failure, which must lead to the same messages as having no
  // source at all.
  PkgRandomFn failing = [](unsigned char *, int) { return false; };
  for (PkgRandomFn source : {PkgRandomFn(nullptr), failing}) {
    struct Case {
      // The commands are called as functions here because a source of random bytes cannot be
      // passed on a command line. Each entry keeps its call in a std::function so that the loop
      // below can start it between the two listings. The paths are built in full, since these
      // calls run in the test's own process and not in dir.
      std::function<int()> run;
      std::string message;
    } cases[] = {
        {[&] { return cmdSealKey((dir / "NEW").c_str(), source); },
         "yozpkg: no source of random bytes for a key\n"},
        {[&] {
           return cmdSealHello((dir / "SRV.SLC").c_str(), (dir / "OP.KEY").c_str(),
                               (dir / "H").c_str(), (dir / "ST").c_str(), source);
         },
         "yozpkg: no source of random bytes\n"},
        {[&] {
           return cmdSealAccept((dir / "SRV.SLK").c_str(), (dir / "HELLO").c_str(),
                                (dir / "A").c_str(), (dir / "SS").c_str(), source);
         },
         "yozpkg: no source of random bytes\n"},
        {[&] {
           return cmdSealTo((dir / "C.SES").c_str(), (dir / "Q").c_str(), (dir / "R").c_str(),
                            source);
         },
         "yozpkg: no source of random bytes\n"},
        {[&] {
           return cmdSeal((dir / "S.SES").c_str(), (dir / "Q").c_str(), (dir / "R").c_str(),
                          source);
         },
         "yozpkg: no source of random bytes\n"},
    };
    for (const Case &c : cases) {
      // Comparing the names before and after catches any output file that was created, whatever
      // its name, including a half-written one.
      std::vector<std::string> before = listDir(dir.path());
      ::testing::internal::CaptureStderr();
      int status = c.run();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(listDir(dir.path()), before);
    }
  }
}

} // namespace
