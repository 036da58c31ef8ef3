// Sealing commands: the server's key and certificate, and the steps of a
// sealed session, each reading its inputs from files and writing its outputs
// and the updated session back to files.
#include "pkgCliCommands.h"

#include "pkgSeal.h"
#include "pkgSign.h"
#include "security.h"
#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr size_t sErrSize = 420;

// Bytes that must not outlive their scope.
template <size_t N> struct Secret {
  uint8_t b[N] = {};
  Secret() = default;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  ~Secret() { secSecureZero(b, int32_t(N)); }
};

// A session record that is wiped when it goes out of scope.
struct SessionHolder {
  PkgSealSession s{};
  SessionHolder() = default;
  SessionHolder(const SessionHolder &) = delete;
  SessionHolder &operator=(const SessionHolder &) = delete;
  ~SessionHolder() { pkgSealSessionWipe(&s); }
};

// A whole file (or any malloc'ed buffer), freed when it goes out of scope, and
// wiped first when it may hold a secret or an opened text.
struct Buffer {
  uint8_t *data = nullptr;
  size_t len = 0;
  bool wipe = false;
  explicit Buffer(bool wipeIt) : wipe(wipeIt) {}
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  ~Buffer() { reset(); }
  void reset() {
    if (data) {
      if (wipe)
        secSecureZero(data, int32_t(len));
      std::free(data);
    }
    data = nullptr;
    len = 0;
  }
  bool read(const char *path) {
    reset();
    uint32_t n = 0;
    data = reinterpret_cast<uint8_t *>(platformReadFile(path, &n));
    len = data ? n : 0;
    return data != nullptr;
  }
  const char *text() const { return reinterpret_cast<const char *>(data); }
};

// True when the path names something too big to be read for this purpose;
// the check spares reading a huge file that would be refused anyway.
bool larger(const char *path, size_t limit) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > limit;
}

// Reads a session file of exactly 140 bytes; the file's bytes are wiped.
bool readSession(const char *path, PkgSealSession *session) {
  if (larger(path, kPkgSealSessionSize))
    return false;
  Buffer file(true);
  if (!file.read(path) || file.len != kPkgSealSessionSize)
    return false;
  pkgSealSessionLoad(file.data, session);
  return true;
}

bool writeSession(const char *path, const PkgSealSession *session) {
  Secret<kPkgSealSessionSize> record;
  pkgSealSessionStore(session, record.b);
  return platformWriteFileSecret(path, record.b, int(sizeof record.b));
}

bool draw(PkgRandomFn random, uint8_t *buf, int len) {
  return random && random(buf, len);
}

// Reads and parses a certificate file.
bool readCert(const char *path, uint8_t *sealPublic, PkgSig *sig) {
  Buffer file(false);
  char err[sErrSize];
  return file.read(path) &&
         pkgSealCertParse(file.text(), file.len, sealPublic, sig, err, sizeof err);
}

// BASE followed by ext; false when that does not fit a path buffer, as a cut
// name would make the command test for and write another file than asked.
bool withExt(char *out, const char *base, const char *ext) {
  int n = std::snprintf(out, kPlatformPathSize, "%s%s", base, ext);
  return n >= 0 && size_t(n) < kPlatformPathSize;
}

} // namespace

int cmdSealKey(const char *base, PkgRandomFn random) {
  char slk[kPlatformPathSize], slp[kPlatformPathSize];
  if (!withExt(slk, base, ".SLK") || !withExt(slp, base, ".SLP"))
    return pkgCliError("cannot write %s.SLK or %s.SLP", base, base);
  struct stat st;
  if (::lstat(slk, &st) == 0)
    return pkgCliError("%s is there already, and a sealing key is not written over", slk);

  Secret<32> secret;
  if (!draw(random, secret.b, 32))
    return pkgCliError("no source of random bytes for a key");
  uint8_t publicKey[32];
  secX25519PublicKey(publicKey, secret.b);

  size_t len = 0;
  char *text = pkgSealSecretFormat(secret.b, &len);
  // Never written over, also not by a second run that passed the look above
  // at the same time: the loser is told the file is there.
  bool ok = text && platformWriteFileNew(slk, text, int(len), true);
  int cause = errno;
  if (text) {
    secSecureZero(text, int32_t(len));
    std::free(text);
  }
  secSecureZero(secret.b, 32);
  if (!ok && cause == EEXIST)
    return pkgCliError("%s is there already, and a sealing key is not written over", slk);
  if (ok) {
    text = pkgSealPublicFormat(publicKey, &len);
    ok = text && platformWriteFile(slp, text, int(len));
    std::free(text);
  }
  if (!ok)
    return pkgCliError("cannot write %s or %s", slk, slp);
  std::printf("sealing key: %s (the server's: keep it private)\n", slk);
  std::printf("public half: %s (certify it with yozpkg sealcert where the signing key is kept)\n",
              slp);
  return 0;
}

int cmdSealCert(const char *secPath, const char *slpPath, const char *slcPath) {
  uint8_t sealPublic[32];
  {
    Buffer file(false);
    char err[sErrSize];
    if (!file.read(slpPath) ||
        !pkgSealPublicParse(file.text(), file.len, sealPublic, err, sizeof err))
      return pkgCliError("%s is not a sealing key's public file", slpPath);
  }
  PkgSecret secret;
  char err[sErrSize];
  if (!pkgSecretRead(secPath, &secret, err, sizeof err)) {
    pkgSecretWipe(&secret);
    return pkgCliError("%s: %s", secPath, err);
  }
  PkgSig sig;
  pkgSealCertSign(&secret, sealPublic, &sig);
  pkgSecretWipe(&secret);
  size_t len = 0;
  char *text = pkgSealCertFormat(sealPublic, &sig, &len);
  bool ok = text && platformWriteFile(slcPath, text, int(len));
  std::free(text);
  if (!ok)
    return pkgCliError("cannot write %s", slcPath);
  char id[17];
  pkgKeyIdText(sig.keyId, id);
  std::printf("certificate: %s (signed by key %s)\n", slcPath, id);
  return 0;
}

int cmdSealCheck(const char *slkPath, const char *slcPath, const char *keyPath) {
  uint8_t ownPublic[32];
  {
    Secret<32> secret;
    char err[sErrSize];
    if (!pkgSealSecretRead(slkPath, secret.b, err, sizeof err))
      return pkgCliError("%s: %s", slkPath, err);
    secX25519PublicKey(ownPublic, secret.b);
  }
  uint8_t certPublic[32];
  PkgSig sig;
  if (!readCert(slcPath, certPublic, &sig))
    return pkgCliError("%s is not a sealing key's certificate", slcPath);
  if (std::memcmp(certPublic, ownPublic, 32) != 0)
    return pkgCliError("%s is the certificate of another sealing key than %s", slcPath, slkPath);
  PkgKey key;
  char err[sErrSize];
  if (!pkgKeyRead(keyPath, &key, err, sizeof err))
    return pkgCliError("%s: %s", keyPath, err);
  if (!pkgSealCertCheck(&sig, &key, certPublic))
    return pkgCliError("%s is not signed by the key in %s", slcPath, keyPath);
  return 0;
}

int cmdSealHello(const char *slcPath, const char *keyPath, const char *helloPath,
                 const char *statePath, PkgRandomFn random) {
  uint8_t sealPublic[32];
  PkgSig sig;
  if (!readCert(slcPath, sealPublic, &sig))
    return pkgCliError("%s is not a sealing key's certificate", slcPath);
  PkgKey key;
  char err[sErrSize];
  if (!pkgKeyRead(keyPath, &key, err, sizeof err))
    return pkgCliError("%s: %s", keyPath, err);
  if (!pkgSealCertCheck(&sig, &key, sealPublic))
    return pkgCliError("%s is not signed by the key in %s", slcPath, keyPath);

  // The state: ephemeral secret, sealing public key, ephemeral public key.
  Secret<kPkgSealStateSize> state;
  if (!draw(random, state.b, 32))
    return pkgCliError("no source of random bytes");
  std::memcpy(state.b + 32, sealPublic, 32);
  secX25519PublicKey(state.b + 64, state.b);
  if (!platformWriteFile(helloPath, state.b + 64, int(kPkgSealHelloSize)) ||
      !platformWriteFileSecret(statePath, state.b, int(kPkgSealStateSize)))
    return pkgCliError("cannot write %s or %s", helloPath, statePath);
  return 0;
}

int cmdSealAccept(const char *slkPath, const char *helloPath, const char *acceptPath,
                  const char *sessionPath, PkgRandomFn random) {
  Secret<32> sealSecret;
  char err[sErrSize];
  if (!pkgSealSecretRead(slkPath, sealSecret.b, err, sizeof err))
    return pkgCliError("%s: %s", slkPath, err);
  uint8_t hello[kPkgSealHelloSize];
  {
    Buffer file(false);
    if (larger(helloPath, kPkgSealHelloSize) || !file.read(helloPath) ||
        file.len != kPkgSealHelloSize)
      return pkgCliError("%s is not a hello", helloPath);
    std::memcpy(hello, file.data, kPkgSealHelloSize);
  }
  Secret<32> serverSecret;
  uint8_t nonce[24];
  if (!draw(random, serverSecret.b, 32) || !draw(random, nonce, 24))
    return pkgCliError("no source of random bytes");
  SessionHolder session;
  uint8_t accept[kPkgSealAcceptSize];
  if (!pkgSealAccept(sealSecret.b, serverSecret.b, hello, nonce, &session.s, accept))
    return pkgCliError("%s holds a key no secret can be shared with", helloPath);
  if (!platformWriteFile(acceptPath, accept, int(sizeof accept)) ||
      !writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s or %s", acceptPath, sessionPath);
  return 0;
}

int cmdSealOpen(const char *statePath, const char *acceptPath, const char *sessionPath) {
  Secret<kPkgSealStateSize> state;
  {
    Buffer file(true);
    if (larger(statePath, kPkgSealStateSize) || !file.read(statePath) ||
        file.len != kPkgSealStateSize)
      return pkgCliError("%s is not a hello's state", statePath);
    std::memcpy(state.b, file.data, kPkgSealStateSize);
  }
  const uint8_t *clientSecret = state.b, *sealPublic = state.b + 32, *clientPublic = state.b + 64;
  uint8_t accept[kPkgSealAcceptSize];
  {
    Buffer file(false);
    if (larger(acceptPath, kPkgSealAcceptSize) || !file.read(acceptPath) ||
        file.len != kPkgSealAcceptSize)
      return pkgCliError("%s is not an accept", acceptPath);
    std::memcpy(accept, file.data, kPkgSealAcceptSize);
  }
  Secret<32> shared1, shared2;
  if (!secX25519(shared1.b, clientSecret, accept) ||
      !secX25519(shared2.b, clientSecret, sealPublic))
    return pkgCliError("%s is not an accept", acceptPath);
  SessionHolder session;
  pkgSealSession(&session.s, shared1.b, shared2.b, clientPublic, sealPublic, accept);
  if (!pkgSealAcceptCheck(&session.s, clientPublic, accept))
    return pkgCliError("%s is not from the server the certificate names", acceptPath);
  if (!writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s", sessionPath);
  return 0;
}

int cmdSealTo(const char *sessionPath, const char *textPath, const char *requestPath,
              PkgRandomFn random) {
  SessionHolder session;
  if (!readSession(sessionPath, &session.s))
    return pkgCliError("%s is not a sealed session", sessionPath);
  if (larger(textPath, kPkgSealTextMax))
    return pkgCliError("%s is too long to seal", textPath);
  Buffer text(true);
  if (!text.read(textPath))
    return pkgCliError("cannot read %s: %s", textPath, std::strerror(errno));
  uint8_t nonce[24];
  if (!draw(random, nonce, 24))
    return pkgCliError("no source of random bytes");
  Buffer request(false);
  request.data = pkgSealRequest(&session.s, nonce, text.data, text.len, &request.len);
  if (!request.data)
    return pkgCliError("%s is too long to seal", textPath);
  text.reset();
  if (!platformWriteFile(requestPath, request.data, int(request.len)) ||
      !writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s or %s", requestPath, sessionPath);
  return 0;
}

int cmdUnseal(const char *sessionPath, const char *requestPath, const char *textPath) {
  SessionHolder session;
  if (!readSession(sessionPath, &session.s))
    return pkgCliError("%s is not a sealed session", sessionPath);
  if (larger(requestPath, kPkgSealRequestHead + kPkgSealTextMax))
    return pkgCliError("%s is not a new request of that session", requestPath);
  // The text is opened inside the request's buffer, so that buffer is
  // wiped as an opened text; opening in place spares a copy of the text.
  Buffer request(true);
  if (!request.read(requestPath))
    return pkgCliError("cannot read %s: %s", requestPath, std::strerror(errno));
  uint8_t *text = nullptr;
  size_t textLen = 0;
  if (!pkgSealRequestOpenInPlace(&session.s, request.data, request.len, &text, &textLen))
    return pkgCliError("%s is not a new request of that session", requestPath);
  if (!platformWriteFile(textPath, text, int(textLen)) || !writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s or %s", textPath, sessionPath);
  return 0;
}

int cmdSeal(const char *sessionPath, const char *textPath, const char *replyPath,
            PkgRandomFn random) {
  SessionHolder session;
  if (!readSession(sessionPath, &session.s))
    return pkgCliError("%s is not a sealed request's session", sessionPath);
  if (larger(textPath, kPkgSealTextMax))
    return pkgCliError("%s is too long to seal", textPath);
  Buffer text(true);
  if (!text.read(textPath))
    return pkgCliError("cannot read %s: %s", textPath, std::strerror(errno));
  uint8_t nonce[24];
  if (!draw(random, nonce, 24))
    return pkgCliError("no source of random bytes");
  Buffer reply(false);
  reply.data = pkgSealReply(&session.s, nonce, text.data, text.len, &reply.len);
  if (!reply.data)
    return pkgCliError("%s is too long to seal", textPath);
  text.reset();
  if (!platformWriteFile(replyPath, reply.data, int(reply.len)))
    return pkgCliError("cannot write %s", replyPath);
  return 0;
}

int cmdUnsealReply(const char *sessionPath, const char *replyPath, const char *textPath) {
  SessionHolder session;
  if (!readSession(sessionPath, &session.s))
    return pkgCliError("%s is not a sealed request's session", sessionPath);
  if (larger(replyPath, kPkgSealReplyHead + kPkgSealTextMax))
    return pkgCliError("%s is not the reply to that request", replyPath);
  Buffer reply(true); // holds the opened text, as in cmdUnseal
  if (!reply.read(replyPath))
    return pkgCliError("cannot read %s: %s", replyPath, std::strerror(errno));
  uint8_t *text = nullptr;
  size_t textLen = 0;
  if (!pkgSealReplyOpenInPlace(&session.s, reply.data, reply.len, &text, &textLen))
    return pkgCliError("%s is not the reply to that request", replyPath);
  if (!platformWriteFile(textPath, text, int(textLen)))
    return pkgCliError("cannot write %s", textPath);
  return 0;
}
