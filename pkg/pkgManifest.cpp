// Manifest vocabulary (ids, versions, kinds) and the PACKAGE.INI record:
// parsing, writing, copying and looking up files.
#include "pkgManifest.h"

#include "pkgSentence.h"
#include "yozPlatformUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Reads PACKAGE.INI text into a PkgManifest and writes one back as text. parse takes lines from
// pkgIniNext, hands each pair to packageLine, dependsLine or filesLine according to its section,
// and judges the format number once the lines are done; a failure leaves a message in err and
// frees the lists. pkgManifestFormat goes the other way through a growing Text buffer. Lookups by
// path share fileIndex, which pkgManifestFindFile builds when first needed and pkgManifestAddFile
// extends. Versions are held as three numbers and passed around packed into one 64-bit value.
const int pkgAbiVersion = 10;

namespace {

// Indexed by kind number, so the order must stay that of PkgKind. PkgKindNone (12) has no entry.
constexpr const char *sKindNames[12] = {"app",   "library", "widget",    "font",
                                        "bank",  "theme",   "wallpaper", "sound",
                                        "saver", "help",    "bundle",    "system"};

using pkgsentence::fail;

// The length is passed in so that the vendor part can be tested in place, where a dot and not a
// terminator ends it.
bool idPartValid(const char *s, size_t n) {
  if (n < 1 || n > 8)
    return false;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// The lookup key of a path: "/" separators, lower case, one trailing
// separator dropped. False when the key would exceed 259 characters.
bool pathKey(const char *path, std::string &key) {
  size_t n = strlen(path);
  if (n > 0 && platformPathIsSep(static_cast<unsigned char>(path[n - 1])))
    n--;
  // 259 is kPkgIniKeySize less its terminator, so a path read from a manifest line always has a
  // key.
  if (n > 259)
    return false;
  key.resize(n);
  for (size_t i = 0; i < n; i++)
    key[i] = static_cast<char>(platformPathKeyByte(path[i]));
  return true;
}

// Copies text into a field of the given size; false if it does not fit.
bool copyField(char *field, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size)
    return false;
  memcpy(field, text, n + 1);
  return true;
}

void setVersion(uint16_t dst[3], const uint16_t src[3]) {
  memcpy(dst, src, 3 * sizeof *dst);
}

// The twelve keys of [package], in the order their lines are looked up.
enum Key {
  KFormat,
  KId,
  KName,
  KVersion,
  KKind,
  KSummary,
  KPublisher,
  KAuthor,
  KLicence,
  KHomepage,
  KYoz,
  KAbi,
  KCount
};
// Must keep the order of enum Key, because packageLine uses the position found here as the Key
// value.
constexpr const char *sPackageKeys[KCount] = {"format",  "id",       "name",      "version",
                                              "kind",    "summary",  "publisher", "author",
                                              "licence", "homepage", "yoz",       "abi"};

bool wholeNumber(const char *value, int32_t *out) {
  if (!value[0])
    return false;
  errno = 0;
  char *end = nullptr;
  long n = strtol(value, &end, 10);
  // Where long has 32 bits an overflow shows in errno, and where it has 64 the range test finds
  // it, so 2147483648 is refused on both. A value such as 12x fails because end stops at the x.
  if (errno != 0 || *end != '\0' || n < 0 || n > 2147483647L)
    return false;
  *out = static_cast<int32_t>(n);
  return true;
}

// Gives null for the numeric, version and kind keys. packageLine calls it from its default branch,
// which only the seven text keys reach.
char *textField(PkgManifest *m, int key) {
  switch (key) {
  case KId:
    return m->id;
  case KName:
    return m->name;
  case KSummary:
    return m->summary;
  case KPublisher:
    return m->publisher;
  case KAuthor:
    return m->author;
  case KLicence:
    return m->licence;
  case KHomepage:
    return m->homepage;
  default:
    return nullptr;
  }
}

bool packageLine(PkgManifest *m, const PkgIni &ini, bool seen[KCount], char *err, size_t errSize) {
  int key = 0;
  while (key < KCount && strcasecmp(ini.key, sPackageKeys[key]) != 0)
    key++;
  // A key outside the table is passed over without an error, in contrast to a known key with a bad
  // value.
  if (key == KCount)
    return true;
  const char *keyName = sPackageKeys[key];
  if (seen[key])
    return fail(err, errSize, "Line %d: %s is given twice.", ini.line, keyName);
  // Besides catching repeats, the mark tells parse which required keys were present. It records
  // the line and not its content, so an empty name still counts as given.
  seen[key] = true;
  const char *value = ini.value;
  switch (key) {
  case KFormat:
  case KAbi:
    if (!wholeNumber(value, key == KFormat ? &m->format : &m->abi))
      return fail(err, errSize, "Line %d: %s must be a whole number.", ini.line, keyName);
    return true;
  case KVersion:
  case KYoz:
    if (!pkgVersionParse(value, key == KVersion ? m->version : m->yoz))
      return fail(err, errSize, "Line %d: %s is not a version (such as 1.2.0).", ini.line, keyName);
    return true;
  case KKind:
    if (!pkgKindParse(value, &m->kind))
      return fail(err, errSize, "Line %d: %s is not a kind of package.", ini.line, value);
    return true;
  default: {
    // id has 18 bytes, enough for two parts of 8, the dot and a terminator. The other six text
    // fields all have 128, so the size of name serves for each of them.
    size_t size = key == KId ? sizeof m->id : sizeof m->name;
    if (!copyField(textField(m, key), size, value))
      return fail(err, errSize, "Line %d: the value is too long (at most %d characters).", ini.line,
                  static_cast<int>(size) - 1);
    return true;
  }
  }
}

bool dependsLine(PkgManifest *m, const PkgIni &ini, char *err, size_t errSize) {
  uint16_t version[3];
  if (!pkgVersionParse(ini.value, version))
    return fail(err, errSize, "Line %d: the version of %s is not a version.", ini.line, ini.key);
  // PkgDepend::id holds 17 characters and a terminator; pkgManifestAddDepend would silently cut a
  // longer id.
  if (strlen(ini.key) > 17)
    return fail(err, errSize, "Line %d: %s is too long for a package id.", ini.line, ini.key);
  pkgManifestAddDepend(m, ini.key, pkgVersionPack(version));
  return true;
}

bool filesLine(PkgManifest *m, const PkgIni &ini, char *err, size_t errSize) {
  const char *value = ini.value;
  char *end = nullptr;
  unsigned long long size = 0;
  // strtoull would accept a minus sign and wrap the number, so the first character has to be a
  // digit. When it is not, end stays null, and the return below comes before end is used.
  bool sizeOk = std::isdigit(static_cast<unsigned char>(value[0])) != 0;
  if (sizeOk) {
    errno = 0;
    size = strtoull(value, &end, 10);
    // A blank must follow the size, so a line with a size alone fails here. The limit is what
    // PkgFile::size can hold: 4294967295 passes and 4294967296 does not.
    sizeOk = errno == 0 && std::isspace(static_cast<unsigned char>(*end)) && size < 4294967296ULL;
  }
  if (!sizeOk)
    return fail(err, errSize, "Line %d: a file needs its size and SHA-256.", ini.line);
  while (std::isspace(static_cast<unsigned char>(*end)))
    end++;
  uint8_t digest[kPkgDigestSize];
  // pkgHexDecode also requires the text to end after the 64 digits, so nothing may follow the
  // digest on its line.
  if (!pkgHexDecode(end, digest, kPkgDigestSize))
    return fail(err, errSize, "Line %d: the SHA-256 of %s is not 64 hex digits.", ini.line,
                ini.key);
  if (!pkgManifestAddFile(m, ini.key, static_cast<uint32_t>(size), digest))
    return fail(err, errSize, "There is not enough memory to read the manifest.");
  return true;
}

// Overwrites m from the start, so its former content is gone even when parsing fails. isTemplate
// matters only when the format number is missing or 0.
bool parse(const char *text, int length, PkgManifest *m, bool isTemplate, char *err,
           size_t errSize) {
  *m = PkgManifest{};
  bool seen[KCount] = {};
  PkgIni ini;
  pkgIniStart(&ini, text, length);
  bool ok = true;
  // Stops at the first line that fails, so err keeps the message for that line.
  for (int r; ok && (r = pkgIniNext(&ini)) != PkgIniEnd;) {
    if (r == PkgIniBad) {
      ok = fail(err, errSize,
                "Line %d is not a [section] or a key = value line (or it is too long, or has "
                "a control character).",
                ini.line);
    } else if (r == PkgIniPair) {
      // pkgIniNext has lower-cased the section name, so an exact comparison is enough. Pairs in
      // other sections, or ahead of the first section line, are ignored.
      if (strcmp(ini.section, "package") == 0)
        ok = packageLine(m, ini, seen, err, errSize);
      else if (strcmp(ini.section, "depends") == 0)
        ok = dependsLine(m, ini, err, errSize);
      else if (strcmp(ini.section, "files") == 0)
        ok = filesLine(m, ini, err, errSize);
    }
  }
  if (ok) {
    // A manifest that says format 1 must have all the required keys, even as a template. A
    // template without a format number becomes format 1 and is let through without that test.
    if (m->format > 1) {
      ok = fail(err, errSize, "This package needs a newer YOZ (its manifest is format %d).",
                m->format);
    } else if (m->format == 1) {
      if (!(seen[KFormat] && seen[KId] && seen[KName] && seen[KVersion] && seen[KKind]))
        ok = fail(err, errSize, "The manifest needs an id, a name, a version, and a kind.");
    } else if (isTemplate) {
      m->format = 1;
    } else {
      ok = fail(err, errSize,
                "The manifest has no format number: it is not a YOZ package manifest.");
    }
  }
  // Only the lists and the index are released; text fields read before the failure keep their
  // content.
  if (!ok)
    pkgManifestFree(m);
  return ok;
}

// Output text of pkgManifestFormat: grows in capacities of 512 times a power
// of two, so a terminator always fits after the used length.
struct Text {
  char *buf = nullptr;
  size_t used = 0;
  size_t cap = 0;
  bool ok = true;

  // Frees the text when formatting fails. On success pkgManifestFormat sets buf to null first,
  // which makes this do nothing.
  ~Text() { free(buf); }

  // After one failure further calls do nothing, so the caller can write all its lines and test ok
  // once at the end.
  void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (!ok)
      return;
    // The longest line a parsed manifest can lead to is a file line: 259 for the path, 3 for the
    // equals sign and its blanks, 10 for the size, 1 blank, 64 hex digits and CR LF, 339 in all. A
    // line that does not fit clears ok and is not cut.
    char piece[356];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof piece) {
      ok = false;
      return;
    }
    size_t want = cap ? cap : 512;
    // Equality also doubles, which leaves a byte for the terminator: with used 500 and n 12, 512
    // is not enough and want becomes 1024.
    while (want <= used + static_cast<size_t>(n))
      want *= 2;
    if (want != cap) {
      // When realloc fails the old block is still valid and buf still points to it, so the
      // destructor can free it.
      char *grown = static_cast<char *>(realloc(buf, want));
      if (!grown) {
        ok = false;
        return;
      }
      buf = grown;
      cap = want;
    }
    // The terminator is copied but not counted in used, so the next line overwrites it.
    memcpy(buf + used, piece, static_cast<size_t>(n) + 1);
    used += static_cast<size_t>(n);
  }
};

} // namespace

// --- Ids, versions, kinds --------------------------------------------------

bool pkgIdValid(const char *text) {
  if (!text)
    return false;
  const char *dot = strchr(text, '.');
  if (!dot)
    return false;
  // The split is at the first dot. A second one falls into the name part, where idPartValid
  // refuses it, so a.b.c is not an id.
  return idPartValid(text, static_cast<size_t>(dot - text)) &&
         idPartValid(dot + 1, strlen(dot + 1));
}

bool pkgIdSplit(const char *id, char vendor[9], char name[9]) {
  if (!pkgIdValid(id))
    return false;
  const char *dot = strchr(id, '.');
  size_t n = static_cast<size_t>(dot - id);
  // The check above limits both parts to 8 characters, which is what makes this copy and the
  // strcpy below fit their 9-byte arrays.
  memcpy(vendor, id, n);
  vendor[n] = '\0';
  strcpy(name, dot + 1);
  return true;
}

// Drops every character an id part may not have and stops after 8: "My Game 2!" gives mygame2.
// Null text, or text with no usable character, gives an empty part, which is not valid in an id.
void pkgIdPartFrom(const char *text, char part[9]) {
  size_t n = 0;
  for (const char *p = text; p && *p && n < 8; p++) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      part[n++] = c;
  }
  part[n] = '\0';
}

// Accepts one to three numbers and takes missing ones as 0, so 1.2 reads as 1.2.0. version is
// written only on success.
bool pkgVersionParse(const char *text, uint16_t version[3]) {
  if (!text)
    return false;
  uint16_t parts[3] = {0, 0, 0};
  int count = 0;
  const char *p = text;
  for (;;) {
    if (count == 3 || !std::isdigit(static_cast<unsigned char>(*p)))
      return false;
    unsigned long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      n = n * 10 + static_cast<unsigned long>(*p++ - '0');
      // Testing after every digit keeps n small, so a long run of digits cannot overflow it.
      if (n > 65535)
        return false;
    }
    parts[count++] = static_cast<uint16_t>(n);
    if (*p == '\0')
      break;
    if (*p != '.')
      return false;
    p++;
  }
  setVersion(version, parts);
  return true;
}

void pkgVersionFormat(uint64_t version, char *out, size_t size) {
  if (!out || size == 0)
    return;
  snprintf(out, size, "%u.%u.%u", static_cast<unsigned>(version & 0xFFFF),
           static_cast<unsigned>(version >> 16 & 0xFFFF),
           static_cast<unsigned>(version >> 32 & 0xFFFF));
}

int pkgVersionCompare(uint64_t a, uint64_t b) {
  for (int shift = 0; shift <= 32; shift += 16) {
    unsigned x = static_cast<unsigned>(a >> shift & 0xFFFF),
             y = static_cast<unsigned>(b >> shift & 0xFFFF);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return 0;
}

uint64_t pkgVersionPack(const uint16_t version[3]) {
  return static_cast<uint64_t>(version[0]) | static_cast<uint64_t>(version[1]) << 16 |
         static_cast<uint64_t>(version[2]) << 32;
}

// The casts keep 16 bits each, so bits 48 to 63 of the value are ignored.
void pkgVersionUnpack(uint64_t value, uint16_t version[3]) {
  version[0] = static_cast<uint16_t>(value);
  version[1] = static_cast<uint16_t>(value >> 16);
  version[2] = static_cast<uint16_t>(value >> 32);
}

const char *pkgKindName(int kind) {
  return kind >= 0 && kind < 12 ? sKindNames[kind] : "";
}

bool pkgKindParse(const char *text, int32_t *kind) {
  if (!text)
    return false;
  for (int i = 0; i < 12; i++) {
    // Letter case is ignored. Without a match kind is left as it was, so a cleared manifest stays
    // at PkgKindNone.
    if (strcasecmp(text, sKindNames[i]) == 0) {
      *kind = i;
      return true;
    }
  }
  return false;
}

// --- The record ------------------------------------------------------------

void pkgManifestInit(PkgManifest *m) {
  *m = PkgManifest{};
  // A cleared manifest has format 0, which pkgManifestParse refuses, so text written from it could
  // not be read back.
  m->format = 1;
}

void pkgYozManifest(PkgManifest *m) {
  pkgManifestInit(m);
  strcpy(m->id, pkgYozId);
  strcpy(m->name, "YOZ");
  // Minor and patch stay 0 from pkgManifestInit, which makes this 1.0.0.
  m->version[0] = 1;
  m->kind = PkgKindSystem;
  strcpy(m->summary, "The YOZ desktop and its programs.");
  strcpy(m->publisher, "Tessik Orchard Studios");
  strcpy(m->licence, "MIT");
  m->abi = pkgAbiVersion;
}

bool pkgManifestParse(const char *text, int length, PkgManifest *m, char *err, size_t errSize) {
  return parse(text, length, m, false, err, errSize);
}

bool pkgTemplateRead(const char *path, PkgManifest *m, char *err, size_t errSize) {
  uint32_t length = 0;
  char *text = path ? platformReadFile(path, &length) : nullptr;
  if (!text) {
    // EINVAL: a FIFO or device, refused before it was opened; no reason to add.
    int why = path && errno != EINVAL ? errno : 0;
    // A buffer as long as the path with its terminator, or one byte for a null path. errno was
    // saved beforehand because this allocation may change it.
    std::string shown(path ? strlen(path) + 1 : 1, '\0');
    if (why != 0)
      return fail(err, errSize, "Cannot read %s: %s.",
                  pkgNameShown(path, shown.data(), shown.size()), strerror(why));
    return fail(err, errSize, "Cannot read %s.", pkgNameShown(path, shown.data(), shown.size()));
  }
  bool ok = parse(text, static_cast<int>(length), m, true, err, errSize);
  // The manifest holds its own copies of all it took from the text.
  free(text);
  return ok;
}

char *pkgManifestFormat(const PkgManifest *m, int *outLength) {
  if (outLength)
    *outLength = 0;
  Text t;
  char version[24];
  t.line("[package]\r\n");
  t.line("%s = %d\r\n", "format", m->format);
  t.line("%s = %s\r\n", "id", m->id);
  t.line("%s = %s\r\n", "name", m->name);
  pkgVersionFormat(pkgVersionPack(m->version), version, sizeof version);
  t.line("%s = %s\r\n", "version", version);
  t.line("%s = %s\r\n", "kind", pkgKindName(m->kind));
  const struct {
    const char *key;
    const char *value;
  } texts[] = {{"summary", m->summary},
               {"publisher", m->publisher},
               {"author", m->author},
               {"licence", m->licence},
               {"homepage", m->homepage}};
  // Empty texts are left out, and a yoz of all zeros or an abi of 0 likewise below; parse gives
  // the same values back when those lines are missing.
  for (const auto &field : texts)
    if (field.value[0])
      t.line("%s = %s\r\n", field.key, field.value);
  if (m->yoz[0] || m->yoz[1] || m->yoz[2]) {
    pkgVersionFormat(pkgVersionPack(m->yoz), version, sizeof version);
    t.line("%s = %s\r\n", "yoz", version);
  }
  if (m->abi > 0)
    t.line("%s = %d\r\n", "abi", m->abi);
  if (!m->depends.empty()) {
    t.line("\r\n[depends]\r\n");
    for (const PkgDepend &d : m->depends) {
      pkgVersionFormat(pkgVersionPack(d.version), version, sizeof version);
      t.line("%s = %s\r\n", d.id, version);
    }
  }
  if (!m->files.empty()) {
    t.line("\r\n[files]\r\n");
    for (const PkgFile &f : m->files) {
      char hex[pkgHexSize(kPkgDigestSize)];
      pkgHexEncode(f.sha256, kPkgDigestSize, hex);
      t.line("%s = %u %s\r\n", f.path.c_str(), static_cast<unsigned>(f.size), hex);
    }
  }
  if (!t.ok)
    return nullptr;
  char *result = t.buf;
  // Hands the block to the caller; otherwise the destructor of t would free it on return.
  t.buf = nullptr;
  if (outLength)
    *outLength = static_cast<int>(t.used);
  return result;
}

bool pkgManifestAddFile(PkgManifest *m, const char *path, uint32_t size,
                        const uint8_t sha256[kPkgDigestSize]) {
  if (!path)
    return false;
  PkgFile file;
  file.path = path;
  file.size = size;
  memcpy(file.sha256, sha256, kPkgDigestSize);
  m->files.push_back(std::move(file));
  std::string key;
  // An index that does not exist yet is not started here. emplace keeps an existing entry, so the
  // first file with a given path remains the one found. The index stores positions because
  // push_back may move the files, which also makes pointers from pkgManifestFindFile invalid.
  if (m->fileIndex && pathKey(path, key))
    m->fileIndex->emplace(std::move(key), m->files.size() - 1);
  return true;
}

void pkgManifestAddDepend(PkgManifest *m, const char *id, uint64_t version) {
  PkgDepend d;
  // Cuts an id longer than 17 characters, and stores an empty one for null.
  snprintf(d.id, sizeof d.id, "%s", id ? id : "");
  pkgVersionUnpack(version, d.version);
  m->depends.push_back(d);
}

PkgFile *pkgManifestFindFile(PkgManifest *m, const char *path) {
  if (!path)
    return nullptr;
  // Below 16 files the scan at the end does the work. Once built, the index is trusted as it is,
  // so code that removes, reorders or renames files directly must reset fileIndex.
  if (!m->fileIndex && m->files.size() >= 16) {
    m->fileIndex.emplace();
    std::string key;
    for (size_t i = 0; i < m->files.size(); i++)
      if (pathKey(m->files[i].path.c_str(), key))
        m->fileIndex->emplace(key, i); // the first file with a key keeps it
  }
  std::string key;
  if (m->fileIndex && pathKey(path, key)) {
    auto it = m->fileIndex->find(key);
    // A miss in the index is final. The scan below is reached only when there is no index or the
    // path is too long for a key.
    return it == m->fileIndex->end() ? nullptr : &m->files[it->second];
  }
  for (PkgFile &f : m->files)
    if (platformPathSame(f.path.c_str(), path))
      return &f;
  return nullptr;
}

uint64_t pkgManifestBytes(const PkgManifest *m) {
  // Each size has 32 bits, but two files of 3 GiB already add up to more than that.
  uint64_t total = 0;
  for (const PkgFile &f : m->files)
    total += f.size;
  return total;
}

bool pkgManifestCopy(PkgManifest *out, const PkgManifest *src) {
  if (out == src)
    return true;
  // The copy is complete before out is touched, so an allocation that throws leaves out unchanged.
  PkgManifest copy = *src;
  // The copy starts without an index; pkgManifestFindFile builds one if the copy needs it.
  copy.fileIndex.reset();
  *out = std::move(copy);
  return true;
}

void pkgManifestFree(PkgManifest *m) {
  // Swapping with an empty temporary gives the memory back, which clear would not do. The index
  // has to go with the files, since its positions would point past the end.
  std::vector<PkgDepend>().swap(m->depends);
  std::vector<PkgFile>().swap(m->files);
  m->fileIndex.reset();
}
