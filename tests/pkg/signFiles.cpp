// Key, secret and signature texts, key pairs on disk, signing and checking.
#include "pkgIni.h"
#include "pkgSign.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using yoztest::TempDir;

// The buffer gets one char more than the digits, since pkgHexEncode writes into a plain char
// array, and the resize cuts that char off again. For 32 bytes it is 65 chars long while encoding
// and 64 when returned.
std::string hexOf(const uint8_t *bytes, int count) {
  std::string s(2 * (size_t)count + 1, '\0');
  pkgHexEncode(bytes, count, s.data());
  s.resize(2 * (size_t)count);
  return s;
}

// The size comes from the text, so 64 digits make 32 bytes. EXPECT is used because ASSERT cannot
// return from a function with a value; a failed decode therefore marks the test failed and still
// hands back the buffer.
std::vector<uint8_t> bytesOf(const std::string &hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  EXPECT_TRUE(pkgHexDecode(hex.c_str(), out.data(), (int)out.size()));
  return out;
}

// RFC 8032, section 7.1, test 1 (the empty message) and test 2 (one byte).
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kSeed. Most tests here compare a derived key with it, or build a
// key text around it.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kSig1 = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                          "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
// The public key of this second seed is not listed, so the test that uses it takes the key from
// pkgKeyMake and proves it through kSig2, the signature over the single byte 0x72.
const std::string kSeed2 = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const std::string kSig2 = "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                          "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

std::string keyText(const std::string &idHex, const std::string &pubHex,
                    const std::string &name = "Acme") {
  return "[key]\r\nname = " + name + "\r\nid = " + idHex + "\r\npublic = " + pubHex + "\r\n";
}

// Derives the id from the public key instead of keeping a constant, so the two cannot drift apart.
// Eight id bytes give 16 digits, and the 17th char is the terminator. The temporary vector lives
// until the call that reads it has returned.
std::string idOfHex(const std::string &pubHex) {
  uint8_t id[8];
  pkgKeyIdOf(bytesOf(pubHex).data(), id);
  char text[17];
  pkgKeyIdText(id, text);
  return text;
}

// Returns the sentence for a refused text and an empty string for an accepted one. The buffer is
// filled beforehand to prove that a successful parse leaves the caller's error text alone.
std::string keyError(const std::string &text) {
  PkgKey key;
  char err[420] = "untouched";
  if (pkgKeyParse(text.data(), (int)text.size(), &key, err, sizeof err)) {
    EXPECT_STREQ(err, "untouched");
    return "";
  }
  return err;
}

// The accepted cases show that names match in either case and that unknown keys, other sections
// and lines before the first section are skipped, even when they hold bad values. The refused ones
// go from a wrong digit count (63 and 65 instead of 64) through a repeated name to missing fields.
// Blame falls on a line number when one line is at fault, and on the file as a whole when a field
// is absent.
TEST(SignIniFields, ReadsOneSectionAndReportsEachFault) {
  // The last case swaps the first digit of this id, 0 for 1 or anything else for 0. The result is
  // well formed but certain to differ, so only the comparison with the public key can refuse it.
  const std::string id = idOfHex(kPublic);
  struct Case {
    std::string text;
    // Empty means the text must be accepted, as keyError returns it.
    std::string want;
  } cases[] = {
      {keyText(id, kPublic), ""},
      {"; comment\n[KEY]\nNAME = Acme\nId = " + id + "\nPUBLIC = " + kPublic + "\nextra = 1\n", ""},
      {"[other]\nname = x\nid = 00\n[key]\nname = Acme\nid = " + id + "\npublic = " + kPublic +
           "\n[more]\npublic = zz\n",
       ""},
      {"id = 00\n" + keyText(id, kPublic), ""},
      {"[key]\nname = Acme\nid = " + id + "\npublic = " + kPublic.substr(1) + "\n",
       "Line 4: public must be 64 hex digits."},
      {"[key]\nname = Acme\nid = " + id + "\npublic = " + kPublic + "0\n",
       "Line 4: public must be 64 hex digits."},
      {"[key]\nname = Acme\nid = " + id.substr(0, 15) + "g\npublic = " + kPublic + "\n",
       "Line 3: id must be 16 hex digits."},
      {keyText(id, kPublic) + "Name = Again\r\n", "Line 5: name is given twice."},
      {"[key]\nname = Acme\nbroken line\n", "Line 3 is not a [section] or a key = value line."},
      {"", "This is not a [key] file (or it lacks part of one)."},
      {"[signature]\r\nkey = " + id + "\r\nsig = " + kSig1 + "\r\n",
       "This is not a [key] file (or it lacks part of one)."},
      {"[key]\nname = Acme\npublic = " + kPublic + "\n",
       "This is not a [key] file (or it lacks part of one)."},
      {"[key]\nname = Acme\n[other]\nid = " + id + "\npublic = " + kPublic + "\n",
       "This is not a [key] file (or it lacks part of one)."},
      {keyText(idOfHex(kPublic).replace(0, 1, id[0] == '0' ? "1" : "0"), kPublic),
       "The key's id is not its public key's."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(keyError(c.text), c.want) << c.text;
}

TEST(SignIniFields, TextFieldsAreCutAndHexAcceptsEitherCase) {
  std::string longName(100, 'n');
  std::string upper = kPublic;
  for (char &c : upper)
    c = (char)toupper(c);
  // The id is taken from the lower-case key while the text carries upper-case digits. The parse
  // still succeeds because the id is compared as bytes, after decoding.
  std::string text = keyText(idOfHex(kPublic), upper, longName);
  PkgKey key;
  char err[420] = "";
  ASSERT_TRUE(pkgKeyParse(text.data(), (int)text.size(), &key, err, sizeof err)) << err;
  // A long name is cut without an error: of 100 letters the first 63 stay.
  EXPECT_EQ(std::string(key.name), longName.substr(0, 63));
  EXPECT_EQ(hexOf(key.publicKey, 32), kPublic);

  // The generic reader with a small text field and a field list of its own.
  char small[4];
  uint8_t bytes[2];
  // A text field gives a char buffer and its size and leaves the byte half null; a hex field does
  // the reverse. The last number counts bytes, so 2 asks for four digits.
  const PkgIniField fields[] = {{"label", small, (int)sizeof small, nullptr, 0},
                                {"data", nullptr, 0, bytes, 2}};
  const std::string t = "[thing]\nlabel = abcdef\ndata = BEEF\n";
  ASSERT_TRUE(pkgIniFields(t.data(), (int)t.size(), "thing", fields, 2, err, sizeof err)) << err;
  // Four chars hold three letters and the terminator, so abcdef ends as abc.
  EXPECT_STREQ(small, "abc");
  // The first pair of digits goes into the first byte: BEEF becomes 0xbe, then 0xef.
  EXPECT_EQ(bytes[0], 0xbe);
  EXPECT_EQ(bytes[1], 0xef);
}

TEST(SignTexts, FormatsAndParsesEachRecord) {
  PkgKey key;
  PkgSecret secret;
  pkgKeyMake(bytesOf(kSeed).data(), "Acme Signing", &key, &secret);
  EXPECT_EQ(hexOf(key.publicKey, 32), kPublic);
  // Both halves of a pair carry the same id, which is what links a secret to its public key on
  // disk.
  EXPECT_EQ(memcmp(key.id, secret.id, 8), 0);
  char idText[17];
  pkgKeyIdText(key.id, idText);
  EXPECT_EQ(std::string(idText), idOfHex(kPublic));

  int len = 0;
  // The formatters return a block that the caller releases with free, and give its length through
  // the pointer. The same variable serves three records below, so each block is freed before the
  // next call overwrites it.
  char *text = pkgKeyFormat(&key, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, (size_t)len), keyText(idText, kPublic, "Acme Signing"));
  free(text);

  text = pkgSecretFormat(&secret, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, (size_t)len),
            "[secret]\r\nname = Acme Signing\r\nid = " + std::string(idText) +
                "\r\nseed = " + kSeed + "\r\n");
  PkgSecret back;
  char err[420] = "";
  ASSERT_TRUE(pkgSecretParse(text, len, &back, err, sizeof err)) << err;
  // Comparing whole structs also covers the name bytes behind the terminator. It holds only while
  // pkgKeyMake and pkgSecretParse both leave the unused bytes in the same state.
  EXPECT_EQ(memcmp(&back, &secret, sizeof back), 0);
  free(text);

  // A secret whose id does not belong to its seed is still read.
  const std::string wrongId = "[secret]\nname = x\nid = 0000000000000000\nseed = " + kSeed + "\n";
  // A key text with such a mismatch is refused, as the field cases show. For a secret it does no
  // harm, because signing works out the id from the seed.
  EXPECT_TRUE(pkgSecretParse(wrongId.data(), (int)wrongId.size(), &back, err, sizeof err));
  pkgSecretWipe(&back);
  // As large as the struct, so the comparison proves that the wipe clears the name and the id as
  // well as the seed.
  const uint8_t zeros[sizeof back] = {};
  EXPECT_EQ(memcmp(&back, zeros, sizeof back), 0);

  PkgSig sig;
  // An empty message with length 0 is valid input and has to give the first published signature.
  pkgSign(&secret, "", 0, &sig);
  text = pkgSigFormat(&sig, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, (size_t)len),
            "[signature]\r\nkey = " + std::string(idText) + "\r\nsig = " + kSig1 + "\r\n");
  PkgSig sigBack;
  ASSERT_TRUE(pkgSigParse(text, len, &sigBack, err, sizeof err)) << err;
  EXPECT_EQ(memcmp(&sigBack, &sig, sizeof sig), 0);
  free(text);
  pkgSecretWipe(&secret);
}

// The name holds three control characters, CR, LF and ESC, and each becomes one question mark. If
// CR and LF were kept, the formatted text would gain a second public line with only two digits and
// could not be read back.
TEST(SignTexts, ControlCharactersInAKeyNameCannotBreakItsText) {
  PkgKey key;
  PkgSecret secret;
  pkgKeyMake(bytesOf(kSeed).data(), "x\r\npublic = 00\x1b", &key, &secret);
  EXPECT_STREQ(key.name, "x??public = 00?");
  // The secret takes the cleaned name too, so both files of a pair show the same one.
  EXPECT_STREQ(secret.name, key.name);
  int len = 0;
  char *text = pkgKeyFormat(&key, &len);
  PkgKey back;
  char err[420] = "";
  EXPECT_TRUE(pkgKeyParse(text, len, &back, err, sizeof err)) << err;
  EXPECT_STREQ(back.name, key.name);
  free(text);

  // pkgKeyMake applies the same limit of 63 characters as the parser, so a name that was written
  // is not cut again when it is read.
  pkgKeyMake(bytesOf(kSeed).data(), std::string(100, 'n').c_str(), &key, &secret);
  EXPECT_EQ(std::string(key.name), std::string(63, 'n'));
  EXPECT_STREQ(secret.name, key.name);
  pkgSecretWipe(&secret);
}

TEST(SignCheck, RfcVectorsDeterminismAndRejections) {
  PkgKey key;
  PkgSecret secret;
  pkgKeyMake(bytesOf(kSeed2).data(), "two", &key, &secret);
  const uint8_t message[1] = {0x72};
  PkgSig sig, again;
  pkgSign(&secret, message, 1, &sig);
  // Ed25519 derives its per-signature value from the secret and the message and uses no random
  // input, so a second signature must equal the first in every byte.
  pkgSign(&secret, message, 1, &again);
  EXPECT_EQ(hexOf(sig.signature, 64), kSig2);
  EXPECT_EQ(memcmp(&sig, &again, sizeof sig), 0);
  EXPECT_EQ(memcmp(sig.keyId, key.id, 8), 0);
  EXPECT_TRUE(pkgSigCheck(&sig, &key, message, 1));

  // One bit away from the signed byte: 0x72 becomes 0x73.
  const uint8_t flipped[1] = {0x73};
  EXPECT_FALSE(pkgSigCheck(&sig, &key, flipped, 1));
  // Each rejection starts from a fresh copy with a single change, so no refusal can be due to an
  // earlier one.
  PkgSig bad = sig;
  bad.signature[10] ^= 1;
  EXPECT_FALSE(pkgSigCheck(&bad, &key, message, 1));
  bad = sig;
  bad.keyId[7] ^= 1; // a valid signature under another id is not accepted
  EXPECT_FALSE(pkgSigCheck(&bad, &key, message, 1));

  // The signature names the key that really signed, not the id the secret
  // file claims.
  PkgSecret liar = secret;
  memset(liar.id, 0xAA, 8);
  // The id comes out as that of the real key although the secret now says 0xAA eight times. A
  // check against the public key could not succeed otherwise, because pkgSigCheck compares the ids
  // too.
  pkgSign(&liar, message, 1, &bad);
  EXPECT_EQ(memcmp(bad.keyId, key.id, 8), 0);
  pkgSecretWipe(&liar);
  pkgSecretWipe(&secret);
}

TEST(SignCheck, OpensslAcceptsOurSignatureOverTheExactBytes) {
  TempDir dir;
  PkgKey key;
  PkgSecret secret;
  uint8_t seed[32];
  // A fresh seed on each run, so the agreement with OpenSSL does not rest on one chosen key.
  ASSERT_TRUE(pkgRandomBytes(seed, 32));
  pkgKeyMake(seed, "ossl", &key, &secret);
  const std::string message = "[package]\r\nformat = 1\r\nid = acme.edit\r\n\x00\xff tail";
  PkgSig sig;
  pkgSign(&secret, message.data(), (int32_t)message.size(), &sig);
  // The secret goes as soon as the signature exists; what follows needs only the public half.
  pkgSecretWipe(&secret);

  // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte head and the key.
  std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                    std::string((const char *)key.publicKey, 32);
  // The file is 44 bytes long, 12 of head and 32 of key. The head is built with an explicit length
  // because it contains a zero byte, which would end a C string early.
  yoztest::writeText(dir / "pub.der", der);
  yoztest::writeText(dir / "msg.bin", message);
  // Only the 64 raw signature bytes are written. The key id beside them in PkgSig is this
  // program's own addition, and OpenSSL would not accept it.
  yoztest::writeText(dir / "sig.bin", std::string((const char *)sig.signature, 64));
  std::string tampered = message;
  // Flips one bit of one letter and keeps the length, so nothing but the signature can tell the
  // two messages apart.
  tampered[5] ^= 1;
  yoztest::writeText(dir / "bad.bin", tampered);

  // Runs inside the temporary folder, which is why the file names are relative. The rawin option
  // hands OpenSSL the message itself instead of a digest, as Ed25519 needs.
  auto verify = [&](const char *msg) {
    return yoztest::runShell("openssl pkeyutl -verify -pubin -keyform DER -inkey pub.der -rawin "
                             "-in " +
                                 std::string(msg) + " -sigfile sig.bin",
                             dir.path());
  };
  yoztest::RunResult good = verify("msg.bin");
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("Signature Verified Successfully"), std::string::npos) << good.out;
  EXPECT_NE(verify("bad.bin").status, 0);
}

TEST(SignFiles, KeyWriteMakesBothFilesAndReadsBack) {
  TempDir dir;
  std::vector<uint8_t> seed = bytesOf(kSeed);
  // A copy to compare with afterwards: pkgKeyWrite must not alter the caller's seed.
  const std::vector<uint8_t> original = seed;
  std::string base = dir / "ACME";
  // With an empty mask the mode 0600 checked below can only come from pkgKeyWrite itself. The old
  // mask is restored before the first ASSERT, since a failed ASSERT leaves the test and would pass
  // the empty mask on to later ones.
  mode_t old = umask(0);
  PkgKey key;
  char err[420] = "untouched";
  bool ok = pkgKeyWrite(seed.data(), "Acme", base.c_str(), &key, err, sizeof err);
  umask(old);
  ASSERT_TRUE(ok) << err;
  EXPECT_STREQ(err, "untouched");
  EXPECT_EQ(seed, original);
  EXPECT_EQ(hexOf(key.publicKey, 32), kPublic);

  struct stat st;
  ASSERT_EQ(stat((base + ".SEC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(yoztest::readText(base + ".KEY"), keyText(idOfHex(kPublic), kPublic));

  PkgSecret secret;
  ASSERT_TRUE(pkgSecretRead((base + ".SEC").c_str(), &secret, err, sizeof err)) << err;
  EXPECT_EQ(memcmp(secret.seed, original.data(), 32), 0);
  EXPECT_STREQ(secret.name, "Acme");
  PkgKey read;
  ASSERT_TRUE(pkgKeyRead((base + ".KEY").c_str(), &read, err, sizeof err)) << err;
  // The key returned while writing and the key read from disk agree in the whole struct, unused
  // name bytes included.
  EXPECT_EQ(memcmp(&read, &key, sizeof key), 0);

  // A signature from the .SEC file carries the id of the .KEY file.
  PkgSig sig;
  pkgSign(&secret, "abc", 3, &sig);
  pkgSecretWipe(&secret);
  EXPECT_TRUE(pkgSigCheck(&sig, &read, "abc", 3));
  int len = 0;
  char *text = pkgSigFormat(&sig, &len);
  yoztest::writeText(dir / "X.SIG", std::string(text, (size_t)len));
  free(text);
  PkgSig sigRead;
  ASSERT_TRUE(pkgSigRead((dir / "X.SIG").c_str(), &sigRead, err, sizeof err)) << err;
  EXPECT_EQ(memcmp(&sigRead, &sig, sizeof sig), 0);

  // Writing again replaces both; the key argument may be null.
  ASSERT_TRUE(pkgKeyWrite(bytesOf(kSeed2).data(), "Two", base.c_str(), nullptr, err, sizeof err));
  // The mask is back to normal here, and replacing an existing file must still end with a secret
  // only its owner can read.
  ASSERT_EQ(stat((base + ".SEC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(pkgKeyRead((base + ".KEY").c_str(), &read, err, sizeof err)) << err;
  EXPECT_STREQ(read.name, "Two");
}

// The pair keygen writes never replaces a file of either name, whatever it
// is, and keeps no secret of its own beside a public half it did not make.
TEST(SignFiles, KeyWriteNewNeverReplaces) {
  TempDir dir;
  const std::vector<uint8_t> seed = bytesOf(kSeed);
  // A link to a missing target looks absent to a test that follows links, yet its name is taken.
  // Writing through it would create NOWHERE, which the folder listing below would reveal.
  ASSERT_EQ(symlink("NOWHERE", (dir / "LINK.SEC").c_str()), 0);
  yoztest::writeText(dir / "OLD.SEC", "old secret");
  yoztest::writeText(dir / "PUB.KEY", "old public");
  struct Case {
    // The second name is the file the message must blame. For PUB only the public half exists, so
    // refusing must also leave no new PUB.SEC behind.
    const char *base, *existing;
  } cases[] = {{"LINK", "LINK.SEC"}, {"OLD", "OLD.SEC"}, {"PUB", "PUB.KEY"}};
  std::vector<std::string> before = yoztest::listDir(dir.path());
  for (const Case &c : cases) {
    char err[420] = "";
    // Cleared first, so that EEXIST can only come from this call.
    errno = 0;
    EXPECT_FALSE(
        pkgKeyWriteNew(seed.data(), "New", (dir / c.base).c_str(), nullptr, err, sizeof err));
    EXPECT_EQ(errno, EEXIST) << c.base;
    EXPECT_EQ(std::string(err),
              dir / c.existing + " is there already, and a key is not written over.");
  }
  // One listing after all three refusals shows that none of them added or removed a file.
  EXPECT_EQ(yoztest::listDir(dir.path()), before);
  EXPECT_EQ(yoztest::readText(dir / "OLD.SEC"), "old secret");
  EXPECT_EQ(yoztest::readText(dir / "PUB.KEY"), "old public");
  char err[420];
  ASSERT_TRUE(pkgKeyWriteNew(seed.data(), "New", (dir / "NEW").c_str(), nullptr, err, sizeof err))
      << err;
  PkgKey read;
  ASSERT_TRUE(pkgKeyRead((dir / "NEW.KEY").c_str(), &read, err, sizeof err)) << err;
}

TEST(SignFiles, Failures) {
  TempDir dir;
  const std::vector<uint8_t> seed = bytesOf(kSeed);
  char err[420];
  std::string base = dir / "K";
  // An empty name and a null one are refused alike, with the same sentence.
  EXPECT_FALSE(pkgKeyWrite(seed.data(), "", base.c_str(), nullptr, err, sizeof err));
  EXPECT_STREQ(err, "A key needs a name.");
  EXPECT_FALSE(pkgKeyWrite(seed.data(), nullptr, base.c_str(), nullptr, err, sizeof err));
  EXPECT_STREQ(err, "A key needs a name.");

  // A base that leaves no room for its extension is refused, not cut.
  std::string longBase = dir.path() + "/";
  // Fills the path up to exactly 255 characters: a folder and slash of 31 characters get 224
  // letters.
  longBase += std::string(255 - longBase.size(), 'B'); // 255 + ".SEC" = 259 fits
  ASSERT_TRUE(pkgKeyWrite(seed.data(), "x", longBase.c_str(), nullptr, err, sizeof err)) << err;
  longBase += "C";
  // One letter more makes 256, or 260 with the extension, and is refused. Nothing may be written
  // under a shortened name.
  EXPECT_FALSE(pkgKeyWrite(seed.data(), "x", longBase.c_str(), nullptr, err, sizeof err));
  EXPECT_EQ(std::string(err), "Cannot write " + longBase + ".SEC.");
  EXPECT_EQ(yoztest::listDir(dir.path()).size(), 2u); // only the first pair

  std::string missing = dir / "NO/K";
  EXPECT_FALSE(pkgKeyWrite(seed.data(), "x", missing.c_str(), nullptr, err, sizeof err));
  EXPECT_EQ(std::string(err), "Cannot write " + missing + ".SEC.");

  PkgKey key;
  // The path holds an ESC, and the message must show a question mark in its place so that printing
  // it cannot send a command to the terminal.
  std::string hostile = dir / "NO\x1b[31m.KEY";
  EXPECT_FALSE(pkgKeyRead(hostile.c_str(), &key, err, sizeof err));
  EXPECT_EQ(std::string(err),
            "Cannot read " + dir.path() + "/NO?[31m.KEY: No such file or directory.");
  PkgSecret secret;
  EXPECT_FALSE(pkgSecretRead((dir / "NONE.SEC").c_str(), &secret, err, sizeof err));
  EXPECT_EQ(std::string(err), "Cannot read " + (dir / "NONE.SEC") + ": No such file or directory.");
  PkgSig sig;
  EXPECT_FALSE(pkgSigRead((dir / "NONE.SIG").c_str(), &sig, err, sizeof err));
  EXPECT_EQ(std::string(err), "Cannot read " + (dir / "NONE.SIG") + ": No such file or directory.");
}

TEST(SignRandom, FillsFreshBytes) {
  uint8_t a[48] = {}, b[48] = {};
  ASSERT_TRUE(pkgRandomBytes(a, sizeof a));
  ASSERT_TRUE(pkgRandomBytes(b, sizeof b));
  const uint8_t zeros[48] = {};
  // The first comparison shows that the buffer was written at all, the second that two calls
  // differ. With 48 random bytes a false alarm would need a chance of 1 in 2 to the 384th.
  EXPECT_NE(memcmp(a, zeros, sizeof a), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

} // namespace
