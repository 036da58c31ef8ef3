// Outputs that are files the compile read, and what kind of file an existing
// output is: writing over a source, or over a file of another kind, would
// destroy it, so the compile and the command line refuse before writing.
#include "hlpcInternal.h"
#include "hlpcOutput.h"
#include "platformOwn.h"

#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFile(const struct stat &a, const char *path) {
  struct stat b;
  return ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How much of a file the kind of a text is judged by.
constexpr size_t kHeadBytes = 64 * 1024;

// Judges an open plain file of size bytes (above 0).
using Judge = bool (*)(FILE *file, off_t size);

// Judges a plain file: an empty file is of every kind, one that cannot be
// read of none.
bool judgeFile(const char *path, Judge isKind) {
  UniqueFile f(std::fopen(path, "rb"));
  struct stat st;
  if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return st.st_size == 0 || (isKind(f.get(), st.st_size) && !std::ferror(f.get()));
}

// The first bytes of a file, at most kHeadBytes.
std::string headOf(FILE *file) {
  std::string head(kHeadBytes, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file));
  return head;
}

bool htmlHead(std::string_view head) {
  size_t at = head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  at = head.find_first_not_of(" \t\r\n\f", at);
  if (at == std::string_view::npos)
    return false;
  auto startsWith = [&](std::string_view word) {
    return head.size() - at >= word.size() &&
           strncasecmp(head.data() + at, word.data(), word.size()) == 0;
  };
  return startsWith("<!doctype html") || startsWith("<html");
}

// A line cut off by the end of the head is judged as far as it goes.
bool idListHead(std::string_view head) {
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find('\n', at);
    if (end == std::string_view::npos)
      end = head.size();
    std::string_view line = head.substr(at, end - at);
    while (!line.empty() && std::strchr(" \t\r", line.back()))
      line.remove_suffix(1);
    if (!line.empty() && line[0] != '#') {
      for (char c : line)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
          return false;
    }
    at = end + 1;
  }
  return true;
}

} // namespace

int hlpcOutputsRead(const char *outPath, const char *htmlOut, const char *idsOut) {
  int found = 0;
  for (const char *out : {outPath, htmlOut, idsOut}) {
    struct stat st;
    if (out == nullptr || ::stat(out, &st) != 0)
      continue;
    for (const std::string &source : hlpcRecs.sourceNames) {
      if (sameFile(st, source.c_str())) {
        ++found;
        diag("error: the output '%s' is the source '%s', which is not written over\n", out,
             source.c_str());
        break;
      }
    }
  }
  return found;
}

bool hlpcFileIsCompiledHelp(const char *path) {
  return judgeFile(path, [](FILE *f, off_t size) {
    uint8_t start[sizeof kHlpcHeaderStart];
    return size >= static_cast<off_t>(kHlpcHeaderSize) &&
           fseeko(f, size - static_cast<off_t>(kHlpcHeaderSize), SEEK_SET) == 0 &&
           std::fread(start, 1, sizeof start, f) == sizeof start &&
           std::memcmp(start, kHlpcHeaderStart, sizeof start) == 0;
  });
}

bool hlpcFileIsHtml(const char *path) {
  return judgeFile(path, [](FILE *f, off_t) { return htmlHead(headOf(f)); });
}

bool hlpcFileIsIdList(const char *path) {
  return judgeFile(path, [](FILE *f, off_t) { return idListHead(headOf(f)); });
}
