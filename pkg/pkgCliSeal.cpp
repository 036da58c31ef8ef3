// Sealing commands: the server's key and certificate, and the steps of a
// sealed session, each reading its inputs from files and writing its outputs
// and the updated session back to files.
#include "pkgCliCommands.h"

#include "pkgSeal.h"
#include "pkgSign.h"
#include "pkgTypes.h"
#include "platformOwn.h"
#include "security.h"
#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Carries out the sealing steps, one command for each, with everything that must last between them
// kept in files. The key commands make and check the server's sealing key and its certificate;
// hello, accept and open then give client and server the same session; cmdSealTo and cmdUnseal
// carry a text to the server, cmdSeal and cmdUnsealReply carry one back. Outputs are looked at
// before they are written, with the session's name where there is one. Sealing and opening a
// request move the session on, so these two write it back after their message; the reply commands
// leave its file alone.
constexpr size_t sErrSize = kPkgMessageSize;

// A session or state record that is wiped when it goes out of scope.
template <typename T, void (*wipe)(T *)> struct Wiped {
  // Starts zeroed, so the wipe in the destructor has a defined record to work on even when a
  // command returns before filling it.
  T s{};
  Wiped() = default;
  // Not copyable, so the secret stays in one place and is wiped there.
  Wiped(const Wiped &) = delete;
  Wiped &operator=(const Wiped &) = delete;
  ~Wiped() { wipe(&s); }
};
using SessionHolder = Wiped<PkgSealSession, pkgSealSessionWipe>;
using StateHolder = Wiped<PkgSealState, pkgSealStateWipe>;

// True when the path names something too big to be read for this purpose;
// the check spares reading a huge file that would be refused anyway.
bool larger(const char *path, size_t limit) {
  // False also for a missing file, a pipe or a device, whose size says nothing here. The check is
  // only an early way out: callers still test the size of what they have read.
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit;
}

// Reads a session file of exactly 140 bytes; the file's bytes are wiped.
bool readSession(const char *path, PkgSealSession *session) {
  if (larger(path, kPkgSealSessionSize))
    return false;
  WipedBuffer file;
  // larger stops only files that are too long, so this test catches the short ones and whatever
  // came from something other than a regular file.
  if (!file.read(path) || file.size() != kPkgSealSessionSize)
    return false;
  pkgSealSessionLoad(file.data(), session);
  return true;
}

bool writeSession(const char *path, const PkgSealSession *session) {
  // The packed copy holds the same secrets as the session and is wiped when the function returns,
  // whether or not the write worked. The file is written as a secret one for the same reason.
  WipedArray<kPkgSealSessionSize> record;
  pkgSealSessionStore(session, record.b);
  return platformWriteFileSecret(path, record.b, static_cast<int>(sizeof record.b));
}

// A null source counts as a failed one. After false the buffer must not be used.
bool draw(PkgRandomFn random, uint8_t *buf, int len) {
  return random && random(buf, len);
}

// Reads and parses a certificate file.
bool readCert(const char *path, uint8_t *sealPublic, PkgSig *sig) {
  // Only takes the file apart; the signature it returns proves nothing until pkgSealCertCheck has
  // compared it with a key. The parser's sentence is dropped, as the callers print their own.
  WipedBuffer file;
  char err[sErrSize];
  return file.read(path) &&
         pkgSealCertParse(file.text(), file.size(), sealPublic, sig, err, sizeof err);
}

// BASE followed by ext; false when that does not fit a path buffer, as a cut
// name would make the command test for and write another file than asked.
bool withExt(char *out, const char *base, const char *ext) {
  // snprintf returns the length it wanted to write, without the terminator, so a result equal to
  // the buffer size is already a cut name: a buffer of 8 holds 7 characters.
  int n = std::snprintf(out, kPlatformPathSize, "%s%s", base, ext);
  return n >= 0 && static_cast<size_t>(n) < kPlatformPathSize;
}

using SealFn = uint8_t *(*)(PkgSealSession *session, const uint8_t *nonce, const void *text,
                            size_t len, size_t *outLen);

// What sealto and seal share: the session and the text are read (the
// output, of outKind, looked at in between), and the text sealed under a
// fresh nonce into sealed (the text itself is wiped as
// soon as it is sealed). 0, or the exit status of the failure it printed;
// notSession is the sentence for a session file that is not one.
int sealText(const char *sessionPath, const char *notSession, const char *textPath,
             const char *outPath, PkgCliKind outKind, PkgRandomFn random, SealFn seal,
             SessionHolder *session, WipedBuffer *sealed) {
  // The session is read before the output is looked at, because its name is what lets the look
  // recognise files of this same session.
  if (!readSession(sessionPath, &session->s))
    return pkgCliError(notSession, sessionPath);
  if (!pkgCliOutputFits(outPath, outKind, {sessionPath, textPath}, session->s.name))
    return 1;
  if (larger(textPath, kPkgSealTextMax))
    return pkgCliError("%s is too long to seal", textPath);
  WipedBuffer text;
  if (!text.read(textPath))
    return pkgCliError("cannot read %s: %s", textPath, std::strerror(errno));
  // A nonce must not be used twice under one key, or the sealing loses its protection; hence a new
  // draw for each text.
  uint8_t nonce[SEC_AEAD_NONCE_SIZE];
  if (!draw(random, nonce, sizeof nonce))
    return pkgCliError("no source of random bytes");
  size_t sealedLen = 0;
  // Null means the text was refused for its length. This can still happen after the check above,
  // which sees only regular files.
  uint8_t *bytes = seal(&session->s, nonce, text.data(), text.size(), &sealedLen);
  if (bytes == nullptr)
    return pkgCliError("%s is too long to seal", textPath);
  // The sealed bytes belong to the caller's buffer from here on and are not freed here. Any change
  // to the session is in memory only; storing it is up to the caller.
  sealed->reset(bytes, sealedLen);
  return 0;
}

} // namespace

int cmdSealKey(const char *base, PkgRandomFn random) {
  char slk[kPlatformPathSize], slp[kPlatformPathSize];
  if (!withExt(slk, base, ".SLK") || !withExt(slp, base, ".SLP"))
    return pkgCliError("cannot write %s.SLK or %s.SLP", base, base);
  // lstat sees a link itself, so even one that points nowhere counts as being there.
  struct stat st;
  if (::lstat(slk, &st) == 0)
    return pkgCliError("%s is there already, and a sealing key is not written over", slk);
  if (!pkgCliOutputFits(slp, PkgCliKind::SealPublic, {}))
    return 1;

  WipedArray<SEC_X25519_SIZE> secret;
  if (!draw(random, secret.b, sizeof secret.b))
    return pkgCliError("no source of random bytes for a key");
  uint8_t publicKey[SEC_X25519_SIZE];
  secX25519PublicKey(publicKey, secret.b);

  size_t len = 0;
  char *text = pkgSealSecretFormat(secret.b, &len);
  // Never written over, also not by a second run that passed the look above
  // at the same time: the loser is told the file is there.
  bool ok = text && platformWriteFileNew(slk, text, static_cast<int>(len), true);
  // Saved before the wipe and the free, either of which could change errno; the test for EEXIST
  // below depends on it.
  int cause = errno;
  if (text) {
    // The formatted text spells out the secret key, and free alone would leave it in memory.
    secSecureZero(text, static_cast<int32_t>(len));
    std::free(text);
  }
  // Wiped now instead of at the end of the scope, since what follows needs only the public key.
  secSecureZero(secret.b, sizeof secret.b);
  if (!ok && cause == EEXIST)
    return pkgCliError("%s is there already, and a sealing key is not written over", slk);
  // The public half is written only once the secret half is stored, so no .SLP appears for a
  // secret that was never kept.
  if (ok) {
    text = pkgSealPublicFormat(publicKey, &len);
    ok = text && platformWriteFile(slp, text, static_cast<int>(len));
    std::free(text);
  }
  if (!ok)
    return pkgCliError("cannot write %s or %s", slk, slp);
  std::printf("sealing key: %s (the server's: keep it private)\n", slk);
  std::printf("public half: %s (certify it with yozpkg sealcert where the signing key is kept)\n",
              slp);
  return 0;
}

// Signs a server's public sealing key with a package signing key, so that a client holding only
// the signing key's public file can recognise the server.
int cmdSealCert(const char *secPath, const char *slpPath, const char *slcPath) {
  if (!pkgCliOutputFits(slcPath, PkgCliKind::Certificate, {secPath, slpPath}))
    return 1;
  uint8_t sealPublic[SEC_X25519_SIZE];
  {
    // The public file is parsed before the signing key is read, so a wrong file ends the command
    // while no secret is in memory.
    WipedBuffer file;
    char err[sErrSize];
    if (!file.read(slpPath) ||
        !pkgSealPublicParse(file.text(), file.size(), sealPublic, err, sizeof err))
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
  // Signing is the only use of the secret, so it is wiped before the formatting and writing, which
  // can fail.
  pkgSecretWipe(&secret);
  size_t len = 0;
  char *text = pkgSealCertFormat(sealPublic, &sig, &len);
  bool ok = text && platformWriteFile(slcPath, text, static_cast<int>(len));
  std::free(text);
  if (!ok)
    return pkgCliError("cannot write %s", slcPath);
  std::printf("certificate: %s (signed by key %s)\n", slcPath, pkgCliKeyId(sig.keyId).c_str());
  return 0;
}

// Follows the chain from the secret sealing key to its public half, from there to the certificate,
// and from the certificate to the signing key. Success prints nothing and returns 0.
int cmdSealCheck(const char *slkPath, const char *slcPath, const char *keyPath) {
  uint8_t ownPublic[SEC_X25519_SIZE];
  {
    WipedArray<SEC_X25519_SIZE> secret;
    char err[sErrSize];
    if (!pkgSealSecretRead(slkPath, secret.b, err, sizeof err))
      return pkgCliError("%s: %s", slkPath, err);
    // The public half is worked out from the secret instead of being read from a file, so the
    // comparison below tests the key the server will really use. The secret is wiped as the block
    // ends.
    secX25519PublicKey(ownPublic, secret.b);
  }
  uint8_t certPublic[SEC_X25519_SIZE];
  PkgSig sig;
  if (!readCert(slcPath, certPublic, &sig))
    return pkgCliError("%s is not a sealing key's certificate", slcPath);
  // Compared before the signature is checked, so that a valid certificate for some other sealing
  // key gets its own message.
  if (std::memcmp(certPublic, ownPublic, sizeof ownPublic) != 0)
    return pkgCliError("%s is the certificate of another sealing key than %s", slcPath, slkPath);
  PkgKey key;
  char err[sErrSize];
  if (!pkgKeyRead(keyPath, &key, err, sizeof err))
    return pkgCliError("%s: %s", keyPath, err);
  if (!pkgSealCertCheck(&sig, &key, certPublic))
    return pkgCliError("%s is not signed by the key in %s", slcPath, keyPath);
  return 0;
}

// The client's first step: it checks the server's certificate, makes a key pair for this one
// session, sends the public half as the hello and keeps the rest as state for cmdSealOpen.
int cmdSealHello(const char *slcPath, const char *keyPath, const char *helloPath,
                 const char *statePath, PkgRandomFn random) {
  // Each output is listed among the inputs of the other, so naming one existing file for both is
  // refused instead of the second write destroying the first.
  if (!pkgCliOutputFits(helloPath, PkgCliKind::Hello, {slcPath, keyPath, statePath}) ||
      !pkgCliOutputFits(statePath, PkgCliKind::State, {slcPath, keyPath, helloPath}))
    return 1;
  uint8_t sealPublic[SEC_X25519_SIZE];
  PkgSig sig;
  if (!readCert(slcPath, sealPublic, &sig))
    return pkgCliError("%s is not a sealing key's certificate", slcPath);
  PkgKey key;
  char err[sErrSize];
  if (!pkgKeyRead(keyPath, &key, err, sizeof err))
    return pkgCliError("%s: %s", keyPath, err);
  // Nothing is drawn or written until the certificate has held, so no hello is made for a sealing
  // key the signing key does not vouch for.
  if (!pkgSealCertCheck(&sig, &key, sealPublic))
    return pkgCliError("%s is not signed by the key in %s", slcPath, keyPath);

  StateHolder state;
  {
    WipedArray<SEC_X25519_SIZE> secret;
    if (!draw(random, secret.b, sizeof secret.b))
      return pkgCliError("no source of random bytes");
    // The state takes in the client's secret and the server's public key and holds the client's
    // public key too, so cmdSealOpen needs neither the certificate nor the hello.
    pkgSealStateMake(&state.s, secret.b, sealPublic);
  }
  WipedArray<kPkgSealStateSize> record;
  pkgSealStateStore(&state.s, record.b);
  // The hello is nothing but the client's public key and can be written as an ordinary file; the
  // state holds the secret half and is written as a secret one.
  if (!platformWriteFile(helloPath, state.s.clientPublic, static_cast<int>(kPkgSealHelloSize)) ||
      !platformWriteFileSecret(statePath, record.b, static_cast<int>(kPkgSealStateSize)))
    return pkgCliError("cannot write %s or %s", helloPath, statePath);
  return 0;
}

// The server's answer to a hello: from its lasting sealing key and a key drawn for this session it
// makes the accept for the client and its own copy of the session.
int cmdSealAccept(const char *slkPath, const char *helloPath, const char *acceptPath,
                  const char *sessionPath, PkgRandomFn random) {
  if (!pkgCliOutputFits(acceptPath, PkgCliKind::Accept, {slkPath, helloPath, sessionPath}) ||
      !pkgCliOutputFits(sessionPath, PkgCliKind::Session, {slkPath, helloPath, acceptPath}))
    return 1;
  WipedArray<SEC_X25519_SIZE> sealSecret;
  char err[sErrSize];
  if (!pkgSealSecretRead(slkPath, sealSecret.b, err, sizeof err))
    return pkgCliError("%s: %s", slkPath, err);
  uint8_t hello[kPkgSealHelloSize];
  {
    WipedBuffer file;
    // The first test spares reading a large file, the last demands the exact size, so the copy
    // below never reads past the end of the buffer.
    if (larger(helloPath, kPkgSealHelloSize) || !file.read(helloPath) ||
        file.size() != kPkgSealHelloSize)
      return pkgCliError("%s is not a hello", helloPath);
    std::memcpy(hello, file.data(), kPkgSealHelloSize);
  }
  WipedArray<SEC_X25519_SIZE> serverSecret;
  uint8_t nonce[SEC_AEAD_NONCE_SIZE];
  // The secret is new for each accept, so sessions of the same client and server do not share
  // their keys.
  if (!draw(random, serverSecret.b, sizeof serverSecret.b) || !draw(random, nonce, sizeof nonce))
    return pkgCliError("no source of random bytes");
  SessionHolder session;
  uint8_t accept[kPkgSealAcceptSize];
  // False means the client's key yields no usable shared secret. Neither file has been written at
  // this point.
  if (!pkgSealAccept(sealSecret.b, serverSecret.b, hello, nonce, &session.s, accept))
    return pkgCliError("%s holds a key no secret can be shared with", helloPath);
  // The session is stored only after the accept was written, so a failed accept leaves no new
  // session behind.
  if (!platformWriteFile(acceptPath, accept, static_cast<int>(sizeof accept)) ||
      !writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s or %s", acceptPath, sessionPath);
  return 0;
}

// The client's second step: from its state and the server's accept it works out the session the
// server already has, and stores it only if the accept proves genuine.
int cmdSealOpen(const char *statePath, const char *acceptPath, const char *sessionPath) {
  if (!pkgCliOutputFits(sessionPath, PkgCliKind::Session, {statePath, acceptPath}))
    return 1;
  StateHolder state;
  {
    WipedBuffer file;
    if (larger(statePath, kPkgSealStateSize) || !file.read(statePath) ||
        file.size() != kPkgSealStateSize)
      return pkgCliError("%s is not a hello's state", statePath);
    pkgSealStateLoad(file.data(), &state.s);
  }
  // These point into the state and are good only as long as its holder lives, which is to the end
  // of the function.
  const uint8_t *clientSecret = state.s.clientSecret, *sealPublic = state.s.sealPublic,
                *clientPublic = state.s.clientPublic;
  uint8_t accept[kPkgSealAcceptSize];
  {
    WipedBuffer file;
    if (larger(acceptPath, kPkgSealAcceptSize) || !file.read(acceptPath) ||
        file.size() != kPkgSealAcceptSize)
      return pkgCliError("%s is not an accept", acceptPath);
    std::memcpy(accept, file.data(), kPkgSealAcceptSize);
  }
  WipedArray<SEC_X25519_SIZE> shared1, shared2;
  // The accept begins with the server's key for this session, which gives the first shared secret.
  // The second comes from the certified sealing key, and apart from the client only the holder of
  // that key's secret can work it out.
  if (!secX25519(shared1.b, clientSecret, accept) ||
      !secX25519(shared2.b, clientSecret, sealPublic))
    return pkgCliError("%s is not an accept", acceptPath);
  SessionHolder session;
  // The keys go in together with both shared secrets, which ties the session to this hello, this
  // server and this accept.
  pkgSealSession(&session.s, shared1.b, shared2.b, clientPublic, sealPublic, accept);
  // A server without the certified key ends up with another second secret, so its accept fails
  // here and no session is written.
  if (!pkgSealAcceptCheck(&session.s, clientPublic, accept))
    return pkgCliError("%s is not from the server the certificate names", acceptPath);
  if (!writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s", sessionPath);
  return 0;
}

int cmdSealTo(const char *sessionPath, const char *textPath, const char *requestPath,
              PkgRandomFn random) {
  SessionHolder session;
  WipedBuffer request;
  // A status other than 0 means sealText has already printed the reason, so it is just passed on.
  // pkgSealRequest may change the session, which is why it is written back below.
  if (int status = sealText(sessionPath, "%s is not a sealed session", textPath, requestPath,
                            PkgCliKind::Request, random, pkgSealRequest, &session, &request))
    return status;
  // The request goes first. If it cannot be written, the session file is left alone and still
  // matches what was sent before.
  if (!platformWriteFile(requestPath, request.data(), static_cast<int>(request.size())) ||
      !writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s or %s", requestPath, sessionPath);
  return 0;
}

// The server's side of cmdSealTo: opens a request, writes its text and moves the stored session
// on, which cmdSeal then uses for the reply.
int cmdUnseal(const char *sessionPath, const char *requestPath, const char *textPath) {
  SessionHolder session;
  if (!readSession(sessionPath, &session.s))
    return pkgCliError("%s is not a sealed session", sessionPath);
  if (!pkgCliOutputFits(textPath, PkgCliKind::Text, {sessionPath, requestPath}, session.s.name))
    return 1;
  // The longest request is the head plus the longest text, so anything larger cannot be one and is
  // turned away unread.
  if (larger(requestPath, kPkgSealRequestHead + kPkgSealTextMax))
    return pkgCliError("%s is not a new request of that session", requestPath);
  // The text is opened inside the request's buffer, so that buffer is
  // wiped as an opened text; opening in place spares a copy of the text.
  WipedBuffer request;
  if (!request.read(requestPath))
    return pkgCliError("cannot read %s: %s", requestPath, std::strerror(errno));
  // After opening, text points into the request's buffer. It must not be freed and is gone once
  // request is.
  uint8_t *text = nullptr;
  size_t textLen = 0;
  if (!pkgSealRequestOpenInPlace(&session.s, request.data(), request.size(), &text, &textLen))
    return pkgCliError("%s is not a new request of that session", requestPath);
  // The session is stored after the text. If the text cannot be written, the session file does not
  // yet know the request, and the same request can be opened again.
  if (!platformWriteFile(textPath, text, static_cast<int>(textLen)) ||
      !writeSession(sessionPath, &session.s))
    return pkgCliError("cannot write %s or %s", textPath, sessionPath);
  return 0;
}

int cmdSeal(const char *sessionPath, const char *textPath, const char *replyPath,
            PkgRandomFn random) {
  SessionHolder session;
  // Only the reply is written below; whatever happens to the session in memory is dropped with its
  // holder.
  WipedBuffer reply;
  // A reply leaves the session as it was: the server answers the request it
  // opened last.
  auto sealReply = [](PkgSealSession *s, const uint8_t *nonce, const void *text, size_t len,
                      size_t *outLen) { return pkgSealReply(s, nonce, text, len, outLen); };
  if (int status = sealText(sessionPath, "%s is not a sealed request's session", textPath,
                            replyPath, PkgCliKind::Reply, random, sealReply, &session, &reply))
    return status;
  if (!platformWriteFile(replyPath, reply.data(), static_cast<int>(reply.size())))
    return pkgCliError("cannot write %s", replyPath);
  return 0;
}

// The client's last step, opening the server's reply with the session cmdSealTo stored. The
// session is only read, so the same reply can be opened again if the text could not be written.
int cmdUnsealReply(const char *sessionPath, const char *replyPath, const char *textPath) {
  SessionHolder session;
  if (!readSession(sessionPath, &session.s))
    return pkgCliError("%s is not a sealed request's session", sessionPath);
  if (!pkgCliOutputFits(textPath, PkgCliKind::Text, {sessionPath, replyPath}, session.s.name))
    return 1;
  if (larger(replyPath, kPkgSealReplyHead + kPkgSealTextMax))
    return pkgCliError("%s is not the reply to that request", replyPath);
  WipedBuffer reply; // holds the opened text, as in cmdUnseal
  if (!reply.read(replyPath))
    return pkgCliError("cannot read %s: %s", replyPath, std::strerror(errno));
  uint8_t *text = nullptr;
  size_t textLen = 0;
  // The session in the file decides which request the reply must belong to, so a reply to an
  // earlier request fails here and leaves the text file unwritten.
  if (!pkgSealReplyOpenInPlace(&session.s, reply.data(), reply.size(), &text, &textLen))
    return pkgCliError("%s is not the reply to that request", replyPath);
  if (!platformWriteFile(textPath, text, static_cast<int>(textLen)))
    return pkgCliError("cannot write %s", textPath);
  return 0;
}
