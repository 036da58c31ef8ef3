// Sealed sessions: one whole session against bytes computed by an independent
// implementation (seal_vectors.py beside this file), then the refusals, each
// of which must leave the session as it was.
#include "pkgSeal.h"
#include "security.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Output of seal_vectors.py.
constexpr const char *kSealPublic =
    "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c";
// Must equal the public key that pkgKeyMake derives from sSigningSeed; the certificate test
// compares the two before it signs anything.
constexpr const char *kSigningPublic =
    "ed54a59fb1ac3a51239351362941b868e85a60e3d7b2485d828821dc7a69c279";
constexpr const char *kCertSig = "2ee75afff43c0650c381116d4833cfa54e81b8e23e19d2ab691cc2e4a2cefced4"
                                 "93f449f43b7f9e4b86a88a93e6fbe7fd656cc8619f8743daff06dc16ca1c903";
// Eight bytes as 16 hex digits. The id travels in the certificate beside the signature, and a
// check compares it with the id of the key it is given.
constexpr const char *kKeyId = "5eb94e50e45acc7e";
// X25519 public key of sClientSecret. These 32 bytes are the whole hello message.
constexpr const char *kHello = "5869aff450549732cbaaed5e5df9b30a6da31cb0e5742bad5ad4a1a768f1a67b";
// 72 bytes: the server's public key for this session (0 to 31), the accept nonce 61..78 (32 to 55)
// and a 16-byte tag (56 to 71).
constexpr const char *kAccept =
    "64b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d484666162636465666768696a6b6c6d6e6f"
    "707172737475767778b000546024f184f7f765da115e5245e6";
// The stored session record, 140 bytes: 64 bytes that stay fixed during the session, the server
// key from the accept (32), then the nonce (24), tag (16) and number (4) of the latest request. No
// request has been made here, so the last 44 bytes are zero.
constexpr const char *kSession0 =
    "d5c35ad69dd6449f5ebe1fc87e01a71d831dd9d2ac239ea1d50ad97bcafb1023bb0fdbcee491bfbfc7646320b85577"
    "59adcf168a33ac868488cf61a5084e445664b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d4"
    "84660000000000000000000000000000000000000000000000000000000000000000000000000000000000000000";
// Same record after request 1. Only the tail moved: nonce 81..98, the tag 5c31..ad77 taken from
// that request, and the number stored low byte first as 01000000.
constexpr const char *kSession1 =
    "d5c35ad69dd6449f5ebe1fc87e01a71d831dd9d2ac239ea1d50ad97bcafb1023bb0fdbcee491bfbfc7646320b85577"
    "59adcf168a33ac868488cf61a5084e445664b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d4"
    "84668182838485868788898a8b8c8d8e8f9091929394959697985c31e2b524ccc5d08dfcce696954ad7701000000";
// Request layout: server key (0 to 31), number high byte first (32 to 35), nonce (36 to 59), tag
// (60 to 75), then the sealed text. The 16 bytes of sRequest1Text bring it to 92. The number's
// byte order is the reverse of the one in the session record.
constexpr const char *kRequest1 =
    "64b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d48466000000018182838485868788898a8b"
    "8c8d8e8f9091929394959697985c31e2b524ccc5d08dfcce696954ad7703b961f735ee24e0a59d416004b6f270";
// Reply layout: nonce (0 to 23), tag (24 to 39), then the sealed text, so 24 bytes of text make
// 64. A reply carries neither session name nor number; it is tied to its request through the
// session that opens it.
constexpr const char *kReply1 = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8e15c914762ffb4896f"
                                "d679ddebad07c89b7cfd10812d3311ad40870de7e81aa9f5d5bc7f7aba30ce";
constexpr const char *kRequest2 =
    "64b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d4846600000002c1c2c3c4c5c6c7c8c9cacb"
    "cccdcecfd0d1d2d3d4d5d6d7d873d0434616397f908ca8f060b5d181b5";
constexpr const char *kReply2 =
    "e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f82ad5858fbd17418cf960b633df9219c2009474";

// The fixed inputs of seal_vectors.py.
Bytes seq(int start, int n) {
  // Sized up front because the loop assigns by index. seq(0x61, 24) gives 61, 62 and so on up to
  // 78, a run that can be spotted inside kAccept.
  Bytes b(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i)
    b[size_t(i)] = uint8_t(start + i);
  return b;
}
// Each value starts at a different byte, so an input passed in the wrong place changes the output
// and can be recognised in a hex dump. Changing one of them means generating the expected
// constants above again.
const Bytes sSealSecret = seq(0x01, 32), sClientSecret = seq(0x21, 32),
            sServerSecret = seq(0x41, 32), sAcceptNonce = seq(0x61, 24),
            sRequest1Nonce = seq(0x81, 24), sReply1Nonce = seq(0xA1, 24),
            sRequest2Nonce = seq(0xC1, 24), sReply2Nonce = seq(0xE1, 24),
            sSigningSeed = seq(0x11, 32);
// The lengths matter to the offsets used below: 16 bytes of request text and 24 bytes of reply
// text.
const std::string sRequest1Text = "list tessik.yoz\n", sReply1Text = "tessik.yoz 1.0.0 system\n",
                  sReply2Text = "bye";

// Lower-case digits, high half of the byte first, no separators: 0x5e becomes "5e". The expected
// constants are written the same way, so plain string comparison works and a mismatch prints
// readably.
std::string hexOf(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
std::string hexOf(const Bytes &b) {
  return hexOf(b.data(), b.size());
}

// Reads two digits at a time. Testing i + 1 against the size, instead of subtracting from the
// size, keeps an empty string from wrapping around; a lone last digit is dropped. std::stoi throws
// if a pair does not start with a number.
Bytes bytesOf(const std::string &hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Compares sessions by their stored record instead of their memory, so padding in the struct
// cannot matter. The tests use it both against the constants and as a before and after snapshot
// around calls that must be refused.
std::string sessionHex(const PkgSealSession &s) {
  uint8_t rec[kPkgSealSessionSize];
  pkgSealSessionStore(&s, rec);
  return hexOf(rec, sizeof rec);
}

// A malloc'ed result as bytes (null: empty optional-like marker).
struct Out {
  // Kept apart from the bytes because an empty text is a valid result: ok with no bytes is a
  // success, not a refusal.
  bool ok = false;
  Bytes bytes;
};
// Takes over the buffer: the bytes are copied and the original freed, so the caller must not use p
// afterwards. For null the length is ignored and ok stays false.
Out take(uint8_t *p, size_t len) {
  Out o;
  if (p) {
    o.ok = true;
    o.bytes.assign(p, p + len);
    std::free(p);
  }
  return o;
}

// The session is not const because sealing a request moves it on: its number rises by one and it
// keeps the new nonce and tag.
Out sealRequest(PkgSealSession &s, const Bytes &nonce, const std::string &text) {
  size_t len = 0;
  uint8_t *p = pkgSealRequest(&s, nonce.data(), text.data(), text.size(), &len);
  return take(p, len);
}
// On success the server's session takes over the number, nonce and tag of the request; on refusal
// it must stay as it was.
Out openRequest(PkgSealSession &s, const Bytes &msg) {
  size_t len = 0;
  uint8_t *p = pkgSealRequestOpen(&s, msg.data(), msg.size(), &len);
  if (p) {
    // len does not count this extra byte. It has to be looked at here, before take frees the
    // buffer.
    EXPECT_EQ(p[len], 0) << "opened text must end in a zero byte";
  }
  return take(p, len);
}
// A const session, unlike sealRequest: a reply uses the state left by the latest request and
// leaves it alone, so several replies can be sealed after one request.
Out sealReply(const PkgSealSession &s, const Bytes &nonce, const std::string &text) {
  size_t len = 0;
  uint8_t *p = pkgSealReply(&s, nonce.data(), text.data(), text.size(), &len);
  return take(p, len);
}
Out openReply(const PkgSealSession &s, const Bytes &msg) {
  size_t len = 0;
  uint8_t *p = pkgSealReplyOpen(&s, msg.data(), msg.size(), &len);
  if (p) {
    EXPECT_EQ(p[len], 0);
  }
  return take(p, len);
}
std::string str(const Out &o) {
  return std::string(o.bytes.begin(), o.bytes.end());
}

// Client side of opening: what sealopen does with its state and the accept.
bool clientOpen(const Bytes &clientSecret, const uint8_t *sealPublic, const uint8_t *accept,
                PkgSealSession *session) {
  // s1 is shared with the server's key for this session, which is the first 32 bytes of the
  // accept; s2 is shared with its long-term sealing key. Their order in the pkgSealSession call
  // has to match the server's derivation, or the two sides get different sessions.
  uint8_t clientPublic[32], s1[32], s2[32];
  secX25519PublicKey(clientPublic, clientSecret.data());
  // A failed key agreement returns before the session is written, so the caller's struct may still
  // be uninitialised.
  if (!secX25519(s1, clientSecret.data(), accept) ||
      !secX25519(s2, clientSecret.data(), sealPublic))
    return false;
  // The session is filled in before the accept is checked, because the check needs the derived
  // values. After a false result the struct may therefore hold a session that was never confirmed
  // and must not be used.
  pkgSealSession(session, s1, s2, clientPublic, sealPublic, accept);
  return pkgSealAcceptCheck(session, clientPublic, accept);
}

// Runs both ends side by side with fixed secrets and nonces, which makes each message
// reproducible. Comparing with the constants after each step shows which step went wrong; two ends
// that merely agreed with each other could share the same mistake.
TEST(Seal, WholeSessionMatchesIndependentBytes) {
  uint8_t hello[32];
  secX25519PublicKey(hello, sClientSecret.data());
  // Stops here on a mismatch, since the accept, the session and the messages all depend on the
  // hello.
  ASSERT_EQ(hexOf(hello, 32), kHello);

  PkgSealSession server, client;
  uint8_t accept[kPkgSealAcceptSize];
  ASSERT_TRUE(pkgSealAccept(sSealSecret.data(), sServerSecret.data(), hello, sAcceptNonce.data(),
                            &server, accept));
  EXPECT_EQ(hexOf(accept, sizeof accept), kAccept);
  EXPECT_EQ(sessionHex(server), kSession0);

  Bytes sealPublic = bytesOf(kSealPublic);
  ASSERT_TRUE(clientOpen(sClientSecret, sealPublic.data(), accept, &client));
  // The client reaches the same record from its own secret and the accept alone.
  EXPECT_EQ(sessionHex(client), kSession0);

  // Exchange 1.
  Out req1 = sealRequest(client, sRequest1Nonce, sRequest1Text);
  ASSERT_TRUE(req1.ok);
  EXPECT_EQ(hexOf(req1.bytes), kRequest1);
  // The client moves on when it seals, before the server has seen anything; the server reaches the
  // same record only by opening the request.
  EXPECT_EQ(sessionHex(client), kSession1);
  Out text1 = openRequest(server, req1.bytes);
  ASSERT_TRUE(text1.ok);
  EXPECT_EQ(str(text1), sRequest1Text);
  EXPECT_EQ(sessionHex(server), kSession1);
  Out rep1 = sealReply(server, sReply1Nonce, sReply1Text);
  ASSERT_TRUE(rep1.ok);
  EXPECT_EQ(hexOf(rep1.bytes), kReply1);
  EXPECT_EQ(sessionHex(server), kSession1) << "sealing a reply changes nothing";
  EXPECT_EQ(str(openReply(client, rep1.bytes)), sReply1Text);

  // Exchange 2, with an empty request: 76 bytes, number 2.
  Out req2 = sealRequest(client, sRequest2Nonce, "");
  ASSERT_TRUE(req2.ok);
  EXPECT_EQ(req2.bytes.size(), kPkgSealRequestHead);
  EXPECT_EQ(hexOf(req2.bytes), kRequest2);
  Out text2 = openRequest(server, req2.bytes);
  ASSERT_TRUE(text2.ok);
  EXPECT_TRUE(text2.bytes.empty());
  EXPECT_EQ(server.number, 2u);
  Out rep2 = sealReply(server, sReply2Nonce, sReply2Text);
  EXPECT_EQ(hexOf(rep2.bytes), kReply2);
  EXPECT_EQ(str(openReply(client, rep2.bytes)), sReply2Text);
  // After two exchanges both ends hold number 2 with the nonce and tag of request 2. Replies have
  // left no trace on either side.
  EXPECT_EQ(sessionHex(client), sessionHex(server));

  // An empty reply is 40 bytes and opens to nothing.
  Out empty = sealReply(server, sReply2Nonce, "");
  ASSERT_EQ(empty.bytes.size(), kPkgSealReplyHead);
  Out opened = openReply(client, empty.bytes);
  EXPECT_TRUE(opened.ok);
  EXPECT_TRUE(opened.bytes.empty());

  pkgSealSessionWipe(&client);
  // Two digits for each of the 140 bytes, so the whole record must be zero, not just the number.
  EXPECT_EQ(sessionHex(client), std::string(2 * kPkgSealSessionSize, '0'));
}

TEST(Seal, ClientStateIsItsSecretTheSealingKeyAndTheHello) {
  Bytes sealPublic = seq(0x51, 32);
  PkgSealState state;
  pkgSealStateMake(&state, sClientSecret.data(), sealPublic.data());
  uint8_t hello[32], record[kPkgSealStateSize];
  secX25519PublicKey(hello, sClientSecret.data());
  pkgSealStateStore(&state, record);
  // Fixes the order of the 96-byte record: client secret, sealing key, hello.
  EXPECT_EQ(hexOf(record, sizeof record),
            hexOf(sClientSecret) + hexOf(sealPublic) + hexOf(hello, 32));
  PkgSealState back;
  pkgSealStateLoad(record, &back);
  // Comparing raw memory works because the struct is exactly the three 32-byte values, 96 bytes
  // without padding. A new field that brings padding would make this comparison unreliable.
  EXPECT_EQ(std::memcmp(&back, &state, sizeof state), 0);
  EXPECT_TRUE(pkgSealStateCheck(record));
  // Any other 96 bytes (a request of 20 bytes of text, say) are no state.
  for (size_t at : {size_t(1), size_t(95)}) {
    // Byte 1 belongs to the secret, byte 95 to the hello; after either flip the hello is no longer
    // the public key of the secret. Byte 0 would not do: X25519 ignores the lowest three bits of
    // the secret, so flipping its bit 0 gives the same public key.
    record[at] ^= 1;
    EXPECT_FALSE(pkgSealStateCheck(record)) << at;
    // Puts the byte back, so the next case again differs from a good record in one bit only.
    record[at] ^= 1;
  }
  pkgSealStateWipe(&back);
  EXPECT_EQ(hexOf(reinterpret_cast<uint8_t *>(&back), sizeof back), std::string(192, '0'));
}

TEST(Seal, CertificateMatchesIndependentSignature) {
  PkgKey key;
  PkgSecret secret;
  pkgKeyMake(sSigningSeed.data(), "operator", &key, &secret);
  ASSERT_EQ(hexOf(key.publicKey, 32), kSigningPublic);

  Bytes sealPublic = bytesOf(kSealPublic);
  PkgSig sig;
  pkgSealCertSign(&secret, sealPublic.data(), &sig);
  // The secret is needed for one signature. Checking below uses the public key alone.
  pkgSecretWipe(&secret);
  EXPECT_EQ(hexOf(sig.keyId, 8), kKeyId);
  EXPECT_EQ(hexOf(sig.signature, 64), kCertSig);

  size_t len = 0;
  char *text = pkgSealCertFormat(sealPublic.data(), &sig, &len);
  ASSERT_NE(text, nullptr);
  // Built from the returned length, so the comparison below covers exactly the bytes reported,
  // line ends included.
  std::string cert(text, len);
  std::free(text);
  EXPECT_EQ(cert, std::string("[seal]\r\npublic = ") + kSealPublic + "\r\nkey = " + kKeyId +
                      "\r\nsig = " + kCertSig + "\r\n");

  uint8_t parsedPublic[32];
  PkgSig parsed;
  char err[420];
  ASSERT_TRUE(pkgSealCertParse(cert.data(), cert.size(), parsedPublic, &parsed, err, sizeof err));
  EXPECT_EQ(hexOf(parsedPublic, 32), kSealPublic);
  // Uses the parsed values, not the originals, so this also proves that the text form keeps what
  // the signature needs.
  EXPECT_TRUE(pkgSealCertCheck(&parsed, &key, parsedPublic));

  // The same signature under another sealing key, or another signing key.
  Bytes otherSeal = seq(0x55, 32);
  // The signature covers the sealing key, so it cannot be moved to another one.
  EXPECT_FALSE(pkgSealCertCheck(&parsed, &key, otherSeal.data()));
  PkgKey other;
  PkgSecret otherSecret;
  pkgKeyMake(seq(0x77, 32).data(), "other", &other, &otherSecret);
  pkgSecretWipe(&otherSecret);
  EXPECT_FALSE(pkgSealCertCheck(&parsed, &other, parsedPublic));
  // A valid signature whose key id names another key is refused as well.
  PkgSig relabelled = parsed;
  // Only the id is replaced; the 64 signature bytes still fit the key and the sealing key. The
  // refusal must therefore come from comparing the ids.
  std::memcpy(relabelled.keyId, other.id, 8);
  EXPECT_FALSE(pkgSealCertCheck(&relabelled, &key, parsedPublic));
}

TEST(Seal, KeyTextsRoundTripAndRefuseOtherTexts) {
  yoztest::TempDir dir;
  size_t len = 0;
  char *text = pkgSealSecretFormat(sSealSecret.data(), &len);
  ASSERT_NE(text, nullptr);
  std::string secretText(text, len);
  std::free(text);
  EXPECT_EQ(secretText, "[sealsecret]\r\nsecret = " + hexOf(sSealSecret) + "\r\n");
  yoztest::writeText(dir / "S.SLK", secretText);
  uint8_t secret[32];
  // A marker: the successful read below must leave the message buffer alone, which the
  // EXPECT_STREQ after it confirms.
  char err[420] = "untouched";
  ASSERT_TRUE(pkgSealSecretRead((dir / "S.SLK").c_str(), secret, err, sizeof err));
  EXPECT_EQ(hexOf(secret, 32), hexOf(sSealSecret));
  EXPECT_STREQ(err, "untouched");

  // The temporary from bytesOf lives until the end of the full statement, long enough for the
  // call. Keeping its data() pointer for a later line would leave it dangling.
  text = pkgSealPublicFormat(bytesOf(kSealPublic).data(), &len);
  ASSERT_NE(text, nullptr);
  std::string publicText(text, len);
  std::free(text);
  EXPECT_EQ(publicText, std::string("[sealpublic]\r\npublic = ") + kSealPublic + "\r\n");
  uint8_t pub[32];
  ASSERT_TRUE(pkgSealPublicParse(publicText.data(), publicText.size(), pub, err, sizeof err));
  EXPECT_EQ(hexOf(pub, 32), kSealPublic);

  std::string missing = (dir / "NONE.SLK");
  EXPECT_FALSE(pkgSealSecretRead(missing.c_str(), secret, err, sizeof err));
  EXPECT_EQ(std::string(err), "Cannot read " + missing + ": No such file or directory.");
  // A public half is not a secret, and a secret is not a public half.
  yoztest::writeText(dir / "P.SLK", publicText);
  // P.SLK is well formed but starts with [sealpublic], so the section name is what separates the
  // two kinds of key file.
  EXPECT_FALSE(pkgSealSecretRead((dir / "P.SLK").c_str(), secret, err, sizeof err));
  EXPECT_STREQ(err, "This is not a [sealsecret] file (or it lacks part of one).");
  EXPECT_FALSE(pkgSealPublicParse(secretText.data(), secretText.size(), pub, err, sizeof err));
  EXPECT_STREQ(err, "This is not a [sealpublic] file (or it lacks part of one).");
  // The sig value has 4 digits where 64 bytes need 128. It stands on the fourth line of the text,
  // after [seal], public and key, which is the line number the message has to give.
  std::string shortCert = "[seal]\r\npublic = " + std::string(kSealPublic) + "\r\nkey = " + kKeyId +
                          "\r\nsig = abcd\r\n";
  PkgSig sig;
  EXPECT_FALSE(pkgSealCertParse(shortCert.data(), shortCert.size(), pub, &sig, err, sizeof err));
  EXPECT_STREQ(err, "Line 4: sig must be 128 hex digits.");
}

// Gives each test a freshly opened pair of sessions at number 0, so tests may change or exhaust
// them freely. A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a
// half-open session.
class SealSession : public ::testing::Test {
protected:
  void SetUp() override {
    secX25519PublicKey(hello, sClientSecret.data());
    ASSERT_TRUE(pkgSealAccept(sSealSecret.data(), sServerSecret.data(), hello, sAcceptNonce.data(),
                              &server, accept));
    ASSERT_TRUE(clientOpen(sClientSecret, bytesOf(kSealPublic).data(), accept, &client));
  }
  uint8_t hello[32];
  uint8_t accept[kPkgSealAcceptSize];
  PkgSealSession server, client;
};

TEST_F(SealSession, LowOrderHelloIsRefusedWritingNothing) {
  uint8_t zeros[32] = {};
  PkgSealSession s;
  // Session and output get two different fill patterns first, so a write of any kind, zeros
  // included, shows up in the loops below.
  std::memset(&s, 0xAB, sizeof s);
  uint8_t out[kPkgSealAcceptSize];
  std::memset(out, 0xCD, sizeof out);
  EXPECT_FALSE(
      pkgSealAccept(sSealSecret.data(), sServerSecret.data(), zeros, sAcceptNonce.data(), &s, out));
  for (size_t i = 0; i < sizeof out; ++i)
    ASSERT_EQ(out[i], 0xCD);
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&s);
  for (size_t i = 0; i < sizeof s; ++i)
    ASSERT_EQ(raw[i], 0xAB);
}

TEST_F(SealSession, TamperedOrForeignAcceptFailsTheCheck) {
  uint8_t clientPublic[32];
  secX25519PublicKey(clientPublic, sClientSecret.data());
  // One flipped bit in the server key, the nonce or the tag.
  for (size_t at : {size_t(5), size_t(40), size_t(60)}) {
    uint8_t bad[kPkgSealAcceptSize];
    std::memcpy(bad, accept, sizeof bad);
    // Works on a copy, so the fixture's accept stays good for the next offset and for the two
    // cases after the loop.
    bad[at] ^= 0x10;
    PkgSealSession s;
    // A changed server key may still give a usable shared secret.
    bool opened = clientOpen(sClientSecret, bytesOf(kSealPublic).data(), bad, &s);
    EXPECT_FALSE(opened) << "flipped byte " << at;
    // Checked against the session derived from the true accept as well.
    EXPECT_FALSE(pkgSealAcceptCheck(&client, clientPublic, bad)) << "flipped byte " << at;
  }
  // A state whose sealing key is another's: the server did not prove it holds it.
  uint8_t otherPublic[32];
  secX25519PublicKey(otherPublic, seq(0x99, 32).data());
  PkgSealSession s;
  // The server used its real sealing secret, so the client's s2 differs from the server's and the
  // tag does not fit.
  EXPECT_FALSE(clientOpen(sClientSecret, otherPublic, accept, &s));
  // An accept made for another client's hello.
  EXPECT_FALSE(clientOpen(seq(0x31, 32), bytesOf(kSealPublic).data(), accept, &s));
}

TEST_F(SealSession, RequestRefusalsLeaveTheServerUnchanged) {
  Out r1 = sealRequest(client, sRequest1Nonce, sRequest1Text);
  ASSERT_TRUE(r1.ok);
  // The number goes up before it is written, so the first request carries 1 and 0 is never sent.
  // That lets a new server session at 0 treat everything not above its own number as old.
  EXPECT_EQ(hexOf(r1.bytes.data() + 32, 4), "00000001");

  // Changes the lowest bit of one byte in a copy. At offset 35, the low byte of the number, this
  // turns 1 into 0, which the replay test refuses.
  auto flipped = [&](size_t at) {
    Bytes b = r1.bytes;
    b[at] ^= 0x01;
    return b;
  };
  Bytes otherName = r1.bytes;
  // Bytes 0 to 31 name the session by its server key, so one changed bit makes this a request for
  // some other session.
  otherName[0] ^= 0x80;
  // A higher number passes the replay test; only the tag can refuse it.
  Bytes raised = r1.bytes;
  raised[35] = 2;
  struct Case {
    const char *what;
    Bytes msg;
  } cases[] = {
      {"75 bytes", Bytes(r1.bytes.begin(), r1.bytes.begin() + 75)},
      {"another session", otherName},
      {"number lowered to 0", flipped(35)},
      {"number raised", raised},
      {"nonce changed", flipped(36)},
      {"tag changed", flipped(75)},
      {"text changed", flipped(80)},
      {"text cut", Bytes(r1.bytes.begin(), r1.bytes.end() - 1)},
  };
  // One snapshot serves all cases: since each refusal must change nothing, the record has to match
  // it after every case.
  std::string before = sessionHex(server);
  for (const Case &c : cases) {
    EXPECT_FALSE(openRequest(server, c.msg).ok) << c.what;
    EXPECT_EQ(sessionHex(server), before) << c.what;
  }
  // A length past the limit is refused before anything past the head is read.
  EXPECT_EQ(pkgSealRequestOpen(&server, r1.bytes.data(), kPkgSealRequestHead + kPkgSealTextMax + 1,
                               nullptr),
            nullptr);

  // The genuine request still opens after all the refusals, which shows that they did not use up
  // its number.
  ASSERT_TRUE(openRequest(server, r1.bytes).ok);
  std::string after1 = sessionHex(server);
  EXPECT_FALSE(openRequest(server, r1.bytes).ok) << "replay";
  EXPECT_EQ(sessionHex(server), after1);

  // Numbers may skip; older ones are then stale.
  Out r2 = sealRequest(client, sRequest2Nonce, "two");
  // Setting the number by hand makes the next request number 5, as if 3 and 4 had been lost. The
  // server goes from 1 straight to 5 without having seen request 2, so opening a request does not
  // depend on the one before it.
  client.number = 4;
  Out r5 = sealRequest(client, sReply1Nonce, "five");
  ASSERT_EQ(hexOf(r5.bytes.data() + 32, 4), "00000005");
  Out t5 = openRequest(server, r5.bytes);
  ASSERT_TRUE(t5.ok);
  EXPECT_EQ(str(t5), "five");
  EXPECT_EQ(server.number, 5u);
  std::string after5 = sessionHex(server);
  // r2 is genuine and was never opened; it is refused only because its number 2 is no longer above
  // the server's 5.
  EXPECT_FALSE(openRequest(server, r2.bytes).ok) << "stale";
  EXPECT_EQ(sessionHex(server), after5);
}

TEST_F(SealSession, SealingRefusalsLeaveTheClientUnchanged) {
  std::string before = sessionHex(client);
  uint8_t dummy[1] = {0};
  // Refused before the text is touched.
  EXPECT_EQ(pkgSealRequest(&client, sRequest1Nonce.data(), dummy, kPkgSealTextMax + 1, nullptr),
            nullptr);
  EXPECT_EQ(pkgSealReply(&server, sReply1Nonce.data(), dummy, kPkgSealTextMax + 1, nullptr),
            nullptr);
  EXPECT_EQ(sessionHex(client), before);

  // One below the largest 32-bit value, so exactly one more request fits. After 0xFFFFFFFF sealing
  // must refuse: wrapping round to 0 would send numbers the server takes for old ones.
  client.number = 0xFFFFFFFEu;
  Out last = sealRequest(client, sRequest1Nonce, "last");
  ASSERT_TRUE(last.ok);
  EXPECT_EQ(hexOf(last.bytes.data() + 32, 4), "ffffffff");
  // Taken after the last good request, since that one rightly changed the session.
  std::string exhausted = sessionHex(client);
  EXPECT_FALSE(sealRequest(client, sRequest2Nonce, "more").ok);
  EXPECT_EQ(sessionHex(client), exhausted);
  // The jump from 0 to the largest number is accepted; the server asks for a higher number, not
  // for the next one.
  ASSERT_TRUE(openRequest(server, last.bytes).ok);
  EXPECT_EQ(server.number, 0xFFFFFFFFu);
}

TEST_F(SealSession, ReplyOpensOnlyRightAfterItsRequest) {
  Out r1 = sealRequest(client, sRequest1Nonce, sRequest1Text);
  ASSERT_TRUE(openRequest(server, r1.bytes).ok);
  Out reply = sealReply(server, sReply1Nonce, sReply1Text);
  ASSERT_TRUE(reply.ok);

  for (size_t at : {size_t(0), size_t(30), size_t(41)}) {
    Bytes bad = reply.bytes;
    // The three offsets fall in the reply's nonce, its tag and the second byte of its text, so
    // each part is shown to be covered.
    bad[at] ^= 0x04;
    EXPECT_FALSE(openReply(client, bad).ok) << "flipped byte " << at;
  }
  // 39 bytes is one short of the 40-byte head, so there is not even a whole tag to check.
  EXPECT_FALSE(openReply(client, Bytes(reply.bytes.begin(), reply.bytes.begin() + 39)).ok);
  EXPECT_EQ(str(openReply(client, reply.bytes)), sReply1Text);
  EXPECT_EQ(str(openReply(client, reply.bytes)), sReply1Text) << "a reply opens again";

  // After the client sealed request 2 the old reply belongs to nothing.
  ASSERT_TRUE(sealRequest(client, sRequest2Nonce, "two").ok);
  // Sealing request 2 replaced the nonce and tag kept in the client's session, and the reply was
  // made for those of request 1. A client must therefore open a reply before it seals its next
  // request.
  EXPECT_FALSE(openReply(client, reply.bytes).ok);
  // A request sealed with the reply key, or a reply checked as a request, fails.
  EXPECT_FALSE(openRequest(server, reply.bytes).ok);
}

// The in-place openers give the same texts and refuse alike, leaving the
// buffer and the session as they were.
TEST_F(SealSession, OpeningInPlace) {
  Out r1 = sealRequest(client, sRequest1Nonce, sRequest1Text);
  std::string before = sessionHex(server);
  uint8_t *text = nullptr;
  size_t len = 0;
  Bytes bad = r1.bytes;
  // Offset 70 lies in the tag, so the sealed text itself is intact and only the tag check can
  // refuse.
  bad[70] ^= 1;
  const Bytes badCopy = bad;
  EXPECT_FALSE(pkgSealRequestOpenInPlace(&server, bad.data(), bad.size(), &text, &len));
  // An unchanged buffer means a refused message never reaches the caller in opened form.
  EXPECT_EQ(bad, badCopy);
  EXPECT_EQ(sessionHex(server), before);

  Bytes msg = r1.bytes;
  ASSERT_TRUE(pkgSealRequestOpenInPlace(&server, msg.data(), msg.size(), &text, &len));
  // The text is opened where it lies, 76 bytes into the message. Nothing is allocated, so it must
  // not be freed and is valid only as long as msg is neither changed nor destroyed.
  EXPECT_EQ(text, msg.data() + kPkgSealRequestHead);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text), len), sRequest1Text);
  EXPECT_EQ(server.number, 1u);
  // Opening replaced the sealed text in msg. Without this fresh copy the second call could fail
  // because of the altered bytes instead of the repeated number.
  msg = r1.bytes;
  EXPECT_FALSE(pkgSealRequestOpenInPlace(&server, msg.data(), msg.size(), &text, &len)) << "replay";

  Out reply = sealReply(server, sReply1Nonce, sReply1Text);
  Bytes badReply = reply.bytes;
  // Offset 45 is the sixth byte of the sealed text, after the 40-byte head; the request case above
  // changed the tag instead.
  badReply[45] ^= 1;
  const Bytes badReplyCopy = badReply;
  EXPECT_FALSE(pkgSealReplyOpenInPlace(&client, badReply.data(), badReply.size(), &text, &len));
  EXPECT_EQ(badReply, badReplyCopy);
  ASSERT_TRUE(
      pkgSealReplyOpenInPlace(&client, reply.bytes.data(), reply.bytes.size(), &text, &len));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text), len), sReply1Text);
}

} // namespace
