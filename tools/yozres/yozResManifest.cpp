// Reading resource manifests line by line.
#include "yozResManifest.h"

#include <cstdarg>
#include <cstring>

namespace {

// Pulls one entry per call out of a manifest whose lines read "name type data", passing over blank
// lines and those that begin with #. yozResManifestNext returns 1 with the entry filled, 0 at the
// end, or -1 with a message. The file position and line count live in the ResourceManifest, so the
// same one must be passed from call to call. Type words are turned into codes by yozResTypeCode.
constexpr int kMaxName = int(kYozResNameSize) - 1;

struct TypeWord {
  const char *word;
  uint32_t code;
};

// Two words share one code, so yozResTypeName gives "icon" back for an entry written as "image".
constexpr TypeWord sTypes[] = {
    {"icon", YOZ_RES_ICON},     {"image", YOZ_RES_ICON}, {"text", YOZ_RES_TEXT},
    {"binary", YOZ_RES_BINARY}, {"font", YOZ_RES_FONT},
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

const char *skipBlanks(const char *p) {
  while (*p && isBlank(*p))
    ++p;
  return p;
}

const char *skipWord(const char *p) {
  while (*p && !isBlank(*p))
    ++p;
  return p;
}

__attribute__((format(printf, 3, 4))) int fail(char *message, size_t size, const char *format,
                                               ...) {
  if (message && size > 0) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, size, format, args);
    va_end(args);
  }
  return -1;
}

} // namespace

// The word need not end in a NUL. Lengths must match exactly, so "ico" and "icons" both give -1,
// as does an empty word.
int yozResTypeCode(const char *word, size_t len) {
  if (!word || len > kYozResTypeWordMax)
    return -1;
  for (const TypeWord &t : sTypes)
    if (std::strlen(t.word) == len && std::memcmp(t.word, word, len) == 0)
      return int(t.code);
  return -1;
}

const char *yozResTypeName(uint32_t code) {
  switch (code) {
  case YOZ_RES_ICON:
    return "icon";
  case YOZ_RES_TEXT:
    return "text";
  case YOZ_RES_BINARY:
    return "binary";
  case YOZ_RES_FONT:
    return "font";
  default:
    return "unknown";
  }
}

int yozResManifestNext(ResourceManifest *m, ManifestEntry *e, char *message, size_t messageSize) {
  char buf[kYozResManifestLineMax + 1];
  for (;;) {
    size_t n = 0;
    bool lineEnd = false;
    int c = 0;
    // The room test comes before getc, so a full buffer does not swallow a byte.
    while (n < kYozResManifestLineMax && (c = std::getc(m->file)) != EOF) {
      buf[n++] = char(c);
      if (c == '\n') {
        lineEnd = true;
        break;
      }
    }
    if (n == 0) {
      // A read error is no end of the manifest: the entries after it would
      // be silently left out.
      if (std::ferror(m->file))
        return fail(message, messageSize, "Cannot open manifest: %s", m->path);
      return 0;
    }
    // Skipped lines count too, so messages give the line's true place in the file.
    ++m->line;
    // A full buffer without a line feed is still accepted when the file ends right there. The
    // limit in the message is 2 lower, which leaves room for a closing CR LF.
    if (!lineEnd && n == kYozResManifestLineMax && std::getc(m->file) != EOF)
      return fail(message, messageSize, "%s:%ld: line too long (max %d chars)", m->path, m->line,
                  int(kYozResManifestLineMax) - 2);
    buf[n] = '\0';
    yozTrimRight(buf);
    const char *p = skipBlanks(buf);
    if (*p == '\0' || *p == '#')
      continue;

    const char *nameEnd = skipWord(p);
    size_t nameLen = size_t(nameEnd - p);
    const char *type = skipBlanks(nameEnd);
    if (*type == '\0')
      return fail(message, messageSize, "%s:%ld: expected: name type data", m->path, m->line);
    if (nameLen > size_t(kMaxName))
      return fail(message, messageSize, "%s:%ld: resource name too long (max %d chars)", m->path,
                  m->line, kMaxName);
    const char *typeEnd = skipWord(type);
    size_t typeLen = size_t(typeEnd - type);
    int code = yozResTypeCode(type, typeLen);
    if (code < 0)
      return fail(message, messageSize, "%s:%ld: unknown type: %.*s", m->path, m->line,
                  int(typeLen), type);
    const char *data = skipBlanks(typeEnd);
    if (*data == '\0')
      return fail(message, messageSize, "%s:%ld: missing data argument", m->path, m->line);
    size_t dataLen = std::strlen(data);
    bool open = false;
    // The last quote on the line closes the data, so quotes inside need no escape: "a "b" c" gives
    // a "b" c. Anything after that quote is dropped, and "" gives empty data. Without a closing
    // quote the rest of the line is taken and the entry is flagged.
    if (*data == '"') {
      ++data;
      const char *close = std::strrchr(data, '"');
      open = close == nullptr;
      dataLen = close ? size_t(close - data) : std::strlen(data);
    }
    // The copies below bring no NUL; the zero fill supplies it. No earlier step writes to e, so a
    // failed call leaves it unchanged.
    std::memset(e, 0, sizeof *e);
    std::memcpy(e->name, p, nameLen);
    std::memcpy(e->typeWord, type, typeLen);
    e->type = code;
    std::memcpy(e->data, data, dataLen);
    e->line = m->line;
    e->unterminatedQuote = open;
    return 1;
  }
}
