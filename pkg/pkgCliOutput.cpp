// The look a command takes at the file it is about to write: it may replace
// only a file of the kind it writes, and never one of the files it reads, so
// that a slip of the hand on the command line destroys nothing.
#include "pkgCli.h"

#include "pkgFormat.h"
#include "pkgIni.h"
#include "pkgSeal.h"
#include "pkgZip.h"
#include "platformBytes.h"
#include "platformOwn.h"
#include "yozPlatformUtil.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Enough of a file's head for every kind below: a ZIP's first entry name, a
// text's first section, a seal record's session name.
constexpr size_t sHeadSize = 512;
// Where a ZIP's local header keeps its name length and its name.
constexpr size_t sZipNameLengthAt = 26, sZipNameAt = kPkgZipLocalHeaderSize;
constexpr char sManifestName[] = "PACKAGE.INI";
// Where a session record keeps the session's name.
constexpr size_t sSessionNameAt = 64, sSessionNameSize = 32;

struct Existing {
  bool there = false;
  bool folder = false;
  bool plain = false;
  uint64_t size = 0;
  std::string head; // the first sHeadSize bytes at most
};

Existing look(const char *path) {
  Existing e;
  struct stat st;
  if (::stat(path, &st) != 0)
    return e;
  e.there = true;
  e.folder = S_ISDIR(st.st_mode);
  e.plain = S_ISREG(st.st_mode);
  e.size = static_cast<uint64_t>(st.st_size);
  if (!e.plain)
    return e;
  UniqueFile f(std::fopen(path, "rb"));
  if (f != nullptr) {
    e.head.resize(sHeadSize);
    e.head.resize(std::fread(e.head.data(), 1, sHeadSize, f.get()));
  }
  return e;
}

bool isText(const std::string &head) {
  for (unsigned char c : head)
    if ((c < 0x20 || c > 0x7e) && c != '\t' && c != '\r' && c != '\n')
      return false;
  return !head.empty();
}

bool isZip(const std::string &head) {
  return head.compare(0, 4, "PK\3\4") == 0 || head.compare(0, 4, "PK\5\6") == 0;
}

bool isPackage(const std::string &head) {
  constexpr size_t n = sizeof sManifestName - 1;
  if (head.compare(0, 4, "PK\3\4") != 0 || head.size() < sZipNameAt + n)
    return false;
  const auto *bytes = reinterpret_cast<const uint8_t *>(head.data());
  return platformLoadLe16(bytes + sZipNameLengthAt) == n &&
         strncasecmp(head.data() + sZipNameAt, sManifestName, n) == 0;
}

bool isTemplate(const std::string &head) {
  if (!isText(head))
    return false;
  PkgIni ini;
  pkgIniStart(&ini, head.data(), static_cast<int>(head.size()));
  return pkgIniNext(&ini) == PkgIniSection && std::strcmp(ini.section, "package") == 0;
}

// The setup header a file ends with, and how many bytes stand in front of
// the archive's part.
bool setupHeader(const char *path, PkgHeader *h, uint64_t *offset) {
  UniqueFile f(std::fopen(path, "rb"));
  return f != nullptr && pkgHeaderRead(f.get(), h, offset);
}

bool isState(const Existing &e) {
  return e.size == kPkgSealStateSize && e.head.size() == kPkgSealStateSize &&
         pkgSealStateCheck(reinterpret_cast<const uint8_t *>(e.head.data()));
}

// A record of the session in hand: its name where a session keeps it.
bool isThisSession(const Existing &e, const uint8_t *name) {
  return name != nullptr && e.size == kPkgSealSessionSize &&
         e.head.compare(sSessionNameAt, sSessionNameSize, reinterpret_cast<const char *>(name),
                        sSessionNameSize) == 0;
}

// A secret of a client's (or a copy of the session in hand) that a message
// or a text must never replace.
bool isSealSecret(const Existing &e, const uint8_t *sessionName) {
  return isState(e) || isThisSession(e, sessionName);
}

// What an existing file is, as far as the commands can tell; null when
// nothing they know.
const char *nounOf(const char *path, const Existing &e, const uint8_t *sessionName) {
  PkgHeader h;
  uint64_t offset = 0;
  if (e.folder)
    return "a folder";
  if (!e.plain)
    return "a device or pipe";
  if (const char *key = platformKeyTextKind(path))
    return key;
  if (isPackage(e.head))
    return "a package";
  if (isZip(e.head))
    return "a ZIP archive";
  if (setupHeader(path, &h, &offset))
    return "a setup medium";
  if (isTemplate(e.head))
    return "a package template";
  if (isState(e))
    return "a hello's state";
  if (isThisSession(e, sessionName))
    return "a sealed session";
  return nullptr;
}

const char *nounOf(PkgCliKind kind) {
  switch (kind) {
  case PkgCliKind::Package:
    return "a package";
  case PkgCliKind::Signature:
    return "a signature";
  case PkgCliKind::Template:
    return "a package template";
  case PkgCliKind::SealPublic:
    return "the public half of a sealing key";
  case PkgCliKind::Certificate:
    return "a sealing certificate";
  case PkgCliKind::Hello:
    return "a hello";
  case PkgCliKind::State:
    return "a hello's state";
  case PkgCliKind::Accept:
    return "an accept";
  case PkgCliKind::Session:
    return "a sealed session";
  case PkgCliKind::Request:
    return "a sealed request";
  case PkgCliKind::Reply:
    return "a sealed reply";
  case PkgCliKind::Text:
    return "an opened text";
  case PkgCliKind::Archive:
    return "a setup archive";
  case PkgCliKind::SetupProgram:
    return "a setup program with its archive";
  case PkgCliKind::Part:
    return "a disk part";
  }
  return "";
}

bool keyIs(const char *path, const char *noun) {
  const char *kind = platformKeyTextKind(path);
  return kind != nullptr && std::strcmp(kind, noun) == 0;
}

// Binary, of exactly this size.
bool isRecord(const Existing &e, size_t size) {
  return e.size == size && !isText(e.head);
}

// Whether an existing plain file is of the kind.
bool isKind(const char *path, const Existing &e, PkgCliKind kind, const uint8_t *sessionName) {
  PkgHeader h;
  uint64_t offset = 0;
  switch (kind) {
  case PkgCliKind::Package:
    return isPackage(e.head);
  case PkgCliKind::Signature:
  case PkgCliKind::SealPublic:
  case PkgCliKind::Certificate:
    return keyIs(path, nounOf(kind));
  case PkgCliKind::Template:
    return isTemplate(e.head);
  case PkgCliKind::Hello:
    return isRecord(e, kPkgSealHelloSize);
  case PkgCliKind::State:
    return isState(e);
  case PkgCliKind::Accept:
    return isRecord(e, kPkgSealAcceptSize);
  case PkgCliKind::Session:
    return isRecord(e, kPkgSealSessionSize);
  case PkgCliKind::Request:
    // One of this session's requests for sure; any other message unless it
    // may be a client's secret.
    if (sessionName != nullptr && e.head.size() >= sSessionNameSize &&
        std::memcmp(e.head.data(), sessionName, sSessionNameSize) == 0)
      return true;
    return e.size >= kPkgSealRequestHead && !isText(e.head) && !isSealSecret(e, sessionName);
  case PkgCliKind::Reply:
    return e.size >= kPkgSealReplyHead && !isText(e.head) && !isSealSecret(e, sessionName);
  case PkgCliKind::Text:
    // What a text opens to is anyone's guess: anything but a key or a secret.
    return platformKeyTextKind(path) == nullptr && !isSealSecret(e, sessionName);
  case PkgCliKind::Archive:
    return isZip(e.head);
  case PkgCliKind::SetupProgram:
    return setupHeader(path, &h, &offset) && h.disk == 1 && h.disks == 1 && h.at == 0;
  case PkgCliKind::Part:
    return setupHeader(path, &h, &offset) && offset == 0;
  }
  return false;
}

} // namespace

bool pkgCliOutputFits(const char *path, PkgCliKind kind, std::initializer_list<const char *> inputs,
                      const uint8_t *sessionName) {
  for (const char *input : inputs) {
    if (input != nullptr && platformSameFile(path, input)) {
      pkgCliError(
          "%s is the same file as %s, which this command also uses; it is not written over.", path,
          input);
      return false;
    }
  }
  Existing e = look(path);
  if (!e.there || (e.plain && isKind(path, e, kind, sessionName)))
    return true;
  if (const char *noun = nounOf(path, e, sessionName))
    pkgCliError("%s is %s, not %s; it is not written over.", path, noun, nounOf(kind));
  else
    pkgCliError("%s is not %s; it is not written over.", path, nounOf(kind));
  return false;
}

bool pkgCliOutputOutside(const char *path, const char *folder) {
  char out[kPlatformPathSize], in[kPlatformPathSize];
  struct stat st;
  if (::stat(path, &st) != 0 || !platformTruePath(path, out, sizeof out) ||
      !platformTruePath(folder, in, sizeof in))
    return true;
  // The folder itself is no file of it (and no file to write, which the
  // look at its kind says).
  const char *below = platformPathIsUnder(out, in);
  if (below == nullptr || *below == '\0')
    return true;
  pkgCliError("%s lies in %s, whose files this command reads; it is not written over.", path,
              folder);
  return false;
}
