// The diagnostic log (a file trimmed by halves, or a ring in memory), the
// out-of-memory stop and small text helpers.
#include "yozPlatformUtil.h"

#include <cctype>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char *sDefaultLogPath = "yoz.log";
constexpr int kMemLogSize = 16384;
// Bounds a line of the memory log and the trim note; lines written to the log file are not cut to
// it.
constexpr int kLineBuf = 512;

// Null selects the memory log.
const char *sLogPath = sDefaultLogPath;
// Zero or less means that the file is not trimmed.
int sLogLimit = 0;
char *sLogMem = nullptr;
// Length of the text without its terminator, at most kMemLogSize - 1.
int sLogMemLen = 0;
// Set while the file is trimmed, so that a log call made meanwhile never
// starts a second trim.
bool sTrimming = false;

void logFileTrim() {
  char note[kLineBuf];
  std::snprintf(note, sizeof note, "Log: older lines were removed when the log passed %ld bytes%s",
                static_cast<long>(sLogLimit), "\n");
  FILE *f = std::fopen(sLogPath, "rb");
  if (!f)
    return;
  sTrimming = true;
  // With a limit of 1000 the last 500 bytes are read. What precedes their first newline is dropped
  // as a partial line, and the note plus the rest becomes the new file.
  long half = sLogLimit / 2;
  char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(half) + 1));
  size_t n = 0;
  // If the buffer or the seek fails, n stays 0, no newline is found and the log is left as it is.
  if (buf && std::fseek(f, -half, SEEK_END) == 0)
    n = std::fread(buf, 1, static_cast<size_t>(half), f);
  std::fclose(f);
  const char *nl = buf ? static_cast<const char *>(std::memchr(buf, '\n', n)) : nullptr;
  if (nl) {
    size_t noteLen = std::strlen(note);
    size_t rest = n - static_cast<size_t>(nl + 1 - buf);
    char *text = static_cast<char *>(std::malloc(noteLen + rest));
    if (text) {
      std::memcpy(text, note, noteLen);
      std::memcpy(text + noteLen, nl + 1, rest);
      (void)platformWriteFile(sLogPath, text,
                              static_cast<int>(noteLen + rest)); // a log fails in silence
      std::free(text);
    }
  }
  std::free(buf);
  sTrimming = false;
}

void logMemAppend(const char *format, va_list args) {
  char line[kLineBuf];
  int n = std::vsnprintf(line, sizeof line, format, args);
  if (n < 0 || !sLogMem)
    return;
  // Leaves room for the newline and a terminator: a message of 600 characters is cut to 510, and
  // the newline brings n to 511.
  if (n > kLineBuf - 2)
    n = kLineBuf - 2;
  line[n++] = '\n';
  constexpr int kMax = kMemLogSize - 1;
  // With 16300 bytes held and 100 to add, from is 17, the fewest bytes that must go. If the next
  // newline is at 40, 41 bytes go and 16259 stay. With no newline after from, the whole text is
  // dropped.
  if (sLogMemLen + n > kMax) {
    // Whole lines go from the front, so the text never starts mid-line.
    int from = sLogMemLen + n - kMax;
    char *nl = static_cast<char *>(std::memchr(sLogMem + from, '\n', sLogMemLen - from));
    int keep = nl ? static_cast<int>(sLogMem + sLogMemLen - (nl + 1)) : 0;
    if (keep)
      std::memmove(sLogMem, nl + 1, static_cast<size_t>(keep));
    sLogMemLen = keep;
  }
  std::memcpy(sLogMem + sLogMemLen, line, static_cast<size_t>(n));
  sLogMemLen += n;
  sLogMem[sLogMemLen] = '\0';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool isTrailingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns the new end of the text. When it does not fit, cut keeps what fits and returns size - 1;
// otherwise the result is -1, which fails later appends too when passed on as pos.
int appendv(char *buf, int size, int pos, bool cut, const char *format, va_list args) {
  if (!buf || pos < 0 || pos >= size)
    return cut ? pos : -1;
  int room = size - pos;
  int n = std::vsnprintf(buf + pos, static_cast<size_t>(room), format, args);
  if (n < 0)
    return cut ? pos : -1;
  // vsnprintf returns the length it wanted. With size 10 and pos 7, "abcd" needs 4 in a room of 3:
  // cut leaves "ab" and returns 9.
  if (n >= room)
    return cut ? size - 1 : -1;
  return pos + n;
}

} // namespace

// The file is opened and closed for each message, so a line has left the process's buffers before
// the caller goes on.
void yozLog(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (!sLogPath) {
    logMemAppend(format, args);
    va_end(args);
    return;
  }
  FILE *f = std::fopen(sLogPath, "a");
  if (!f) {
    va_end(args);
    return;
  }
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputs("\n", f);
  long pos = std::ftell(f);
  std::fclose(f);
  if (sLogLimit > 0 && pos > sLogLimit && !sTrimming)
    logFileTrim();
}

// The pointer is kept, not the text, so the string must outlive its use as log path. Null brings
// back the default file and thereby ends memory logging.
void platformSetLogPath(const char *path) {
  sLogPath = path ? path : sDefaultLogPath;
}

void platformSetLogLimit(int bytes) {
  sLogLimit = bytes;
}

void platformSetLogMemory() {
  // Allocated once, so a second call keeps the text gathered so far. If the allocation fails,
  // logMemAppend drops its lines.
  if (!sLogMem)
    sLogMem = static_cast<char *>(std::calloc(kMemLogSize, 1));
  sLogPath = nullptr;
}

const char *platformLogPath() {
  return sLogPath ? sLogPath : "";
}

// Points into the live buffer, whose text shifts when later messages push out old lines.
const char *platformLogMemory() {
  return sLogMem ? sLogMem : "";
}

void platformOutOfMemory(unsigned long bytes) {
  yozLog("out of memory (%lu bytes) in dynamic array", bytes);
  std::raise(SIGSEGV);
  // Reached if a handler for the signal returns, so that callers can rely on this function not
  // coming back.
  std::abort();
}

void platformOutOfMemory() {
  yozLog("out of memory");
  std::raise(SIGSEGV);
  std::abort();
}

int yozTrimRight(char *s) {
  if (!s)
    return 0;
  size_t len = std::strlen(s);
  while (len > 0 && isTrailingBlank(s[len - 1]))
    --len;
  s[len] = '\0';
  return static_cast<int>(len);
}

// Returns the length of the trimmed text. The cut comes before the right trim: with size 7, "
// hello world" becomes "hello " and then "hello", length 5.
int yozCopyTrimmed(char *buf, int size, const char *s) {
  if (!buf || size <= 0)
    return 0;
  s = yozSkipWs(s ? s : "");
  size_t len = std::strlen(s);
  if (len > static_cast<size_t>(size - 1))
    len = static_cast<size_t>(size - 1);
  // memmove because s may point into buf itself.
  std::memmove(buf, s, len);
  buf[len] = '\0';
  return yozTrimRight(buf);
}

const char *yozSkipWs(const char *s) {
  if (!s)
    return nullptr;
  while (isBlank(*s))
    ++s;
  return s;
}

int yozStrAppendf(char *buf, int size, int pos, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = appendv(buf, size, pos, false, format, args);
  va_end(args);
  return r;
}

int yozStrAppendfCut(char *buf, int size, int pos, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = appendv(buf, size, pos, true, format, args);
  va_end(args);
  return r;
}

int yozArgAppend(char *buf, int size, int pos, const char *arg) {
  if (!arg)
    arg = "";
  // An argument with blanks is put in quotes, the form yozNextArg reads back as one word.
  if (std::strpbrk(arg, " \t"))
    return yozStrAppendf(buf, size, pos, "%c%s%c", '"', arg, '"');
  return yozStrAppendf(buf, size, pos, "%s", arg);
}

// Returns the place after the word, to be passed in for the next one, or null when no word is
// left. A null out skips a word.
const char *yozNextArg(const char *text, char *out, int size, bool *quoted) {
  if (quoted)
    *quoted = false;
  text = yozSkipWs(text);
  if (!text || !*text)
    return nullptr;
  bool q = *text == '"';
  if (quoted)
    *quoted = q;
  if (q)
    ++text;
  int n = 0;
  while (*text && (q ? *text != '"' : !isBlank(*text))) {
    // A word too long for out is cut, but text still moves past all of it, so the next call does
    // not start mid-word.
    if (out && n < size - 1)
      out[n++] = *text;
    ++text;
  }
  if (q && *text == '"')
    ++text;
  if (out && size > 0)
    out[n] = '\0';
  return text;
}

// Takes a length because platformFilterMatch passes pieces of a longer string that have no
// terminator. Remembering just the latest '*' is enough: for "*.txt" and "a.b.txt" the first dot
// fails at 'b', and the star then grows until the second dot fits.
bool globMatchLen(const char *pattern, size_t patternLen, const char *name) {
  if (!pattern || !name)
    return false;
  size_t p = 0;
  size_t starP = 0;
  const char *starN = nullptr;
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  while (*name) {
    if (p < patternLen && pattern[p] == '*') {
      starP = ++p;
      starN = name;
    } else if (p < patternLen && (pattern[p] == '?' || lower(pattern[p]) == lower(*name))) {
      ++p;
      ++name;
    } else if (starN) {
      // Let the latest '*' take one more character and retry from there.
      p = starP;
      name = ++starN;
    } else {
      return false;
    }
  }
  // Stars left over at the end match the empty rest.
  while (p < patternLen && pattern[p] == '*')
    ++p;
  return p == patternLen;
}

bool platformGlobMatch(const char *pattern, const char *name) {
  return pattern && globMatchLen(pattern, std::strlen(pattern), name);
}

bool platformFilterMatch(const char *name, const char *filter) {
  if (!filter)
    return true;
  if (!name)
    name = "";
  auto isSep = [](char c) { return c == ';' || c == ' ' || c == ',' || c == '\t'; };
  bool anyPattern = false;
  const char *p = filter;
  for (;;) {
    while (*p && isSep(*p))
      ++p;
    if (!*p)
      break;
    const char *start = p;
    while (*p && !isSep(*p))
      ++p;
    size_t len = static_cast<size_t>(p - start);
    anyPattern = true;
    // "*.*" is taken as all names, also those without a dot, which globMatchLen would refuse.
    if ((len == 3 && std::memcmp(start, "*.*", 3) == 0) || globMatchLen(start, len, name))
      return true;
  }
  // A filter of nothing but separators holds no pattern and lets all names through, as a null
  // filter does.
  return !anyPattern;
}

int platformFindSwitch(int argc, const char *const *argv, const char *prefix) {
  if (!argv || !prefix)
    return -1;
  size_t len = std::strlen(prefix);
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!arg)
      continue;
    // Tested before the /RUN= stop, so that /RUN= itself can be searched for.
    if (strncasecmp(arg, prefix, len) == 0)
      return i;
    // What follows /RUN= belongs to the program being started.
    if (strncasecmp(arg, "/RUN=", 5) == 0)
      break;
  }
  return -1;
}

int platformStripLineEndings(char *buf, int len) {
  if (!buf || len <= 0)
    return 0;
  int w = 0;
  for (int r = 0; r < len; ++r)
    if (buf[r] != '\r')
      buf[w++] = buf[r];
  // The terminator is written just when a character was dropped, as buf[len] may lie outside the
  // buffer. "a\r\nb" of length 4 becomes "a\nb", ended at index 3.
  if (w < len)
    buf[w] = '\0';
  return w;
}

const char *platformLineEnding() {
  return "\n";
}
