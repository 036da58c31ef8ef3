// Resource manifests as yozres build and deps read them. What the reader
// returns is compared with a plain model of the format that splits the same
// bytes on its own: every entry on its line with the same name, type and
// data, every failure on the line the model expects, with a message that
// names the manifest and the line.
#include "fuzzSupport.h"
#include "yozResManifest.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

namespace {

constexpr const char *kPath = "APP.RES";

struct Expected {
  std::vector<ManifestEntry> entries;
  long failLine = 0; // 0: the manifest reads to its end
};

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool trailing(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The model: lines end after a line feed; one of more than 1,024 bytes, or
// a last one of more than 1,024, is an error. The reader sees a line up to
// its first NUL.
Expected model(const std::string &in) {
  Expected out;
  long line = 0;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t lf = in.find('\n', pos);
    size_t end = lf == std::string::npos ? in.size() : lf + 1;
    ++line;
    if (end - pos > kYozResManifestLineMax) {
      out.failLine = line;
      return out;
    }
    std::string text = in.substr(pos, end - pos);
    pos = end;
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && trailing(text.back()))
      text.pop_back();
    size_t p = 0;
    while (p < text.size() && blank(text[p]))
      ++p;
    if (p == text.size() || text[p] == '#')
      continue;
    auto word = [&](size_t from) {
      size_t to = from;
      while (to < text.size() && !blank(text[to]))
        ++to;
      return to;
    };
    auto skip = [&](size_t from) {
      while (from < text.size() && blank(text[from]))
        ++from;
      return from;
    };
    size_t nameEnd = word(p);
    size_t type = skip(nameEnd);
    size_t typeEnd = word(type);
    size_t data = skip(typeEnd);
    std::string typeWord = text.substr(type, typeEnd - type);
    int code = yozResTypeCode(typeWord.data(), typeWord.size());
    if (type == text.size() || nameEnd - p >= kYozResNameSize || code < 0 || data == text.size()) {
      out.failLine = line;
      return out;
    }
    ManifestEntry e{};
    text.copy(e.name, nameEnd - p, p);
    typeWord.copy(e.typeWord, typeWord.size());
    e.type = code;
    std::string value = text.substr(data);
    if (value[0] == '"') {
      value.erase(0, 1);
      size_t close = value.rfind('"');
      e.unterminatedQuote = close == std::string::npos;
      if (close != std::string::npos)
        value.resize(close);
    }
    value.copy(e.data, value.size());
    e.line = line;
    out.entries.push_back(e);
  }
  return out;
}

bool same(const ManifestEntry &a, const ManifestEntry &b) {
  return memcmp(a.name, b.name, sizeof a.name) == 0 &&
         memcmp(a.typeWord, b.typeWord, sizeof a.typeWord) == 0 && a.type == b.type &&
         memcmp(a.data, b.data, sizeof a.data) == 0 && a.line == b.line &&
         a.unterminatedQuote == b.unterminatedQuote;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  Expected want = model(in);
  // An empty buffer is no stream for fmemopen; an empty file is one.
  FILE *f = size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : fopen("/dev/null", "rb");
  if (!f)
    abort();
  ResourceManifest m{f, kPath, 0};
  ManifestEntry e;
  char message[kYozResManifestLineMax + 100];
  size_t got = 0;
  int r;
  while ((r = yozResManifestNext(&m, &e, message, sizeof message)) > 0) {
    if (got >= want.entries.size() || !same(e, want.entries[got]))
      abort();
    // What build stores and deps prints: bounded, terminated fields.
    if (e.name[0] == '\0' || e.name[0] == '#' || memchr(e.data, '\0', sizeof e.data) == nullptr ||
        strchr(e.data, '\n') != nullptr)
      abort();
    if (strcmp(yozResTypeName(uint32_t(e.type)), "unknown") == 0)
      abort();
    ++got;
  }
  fclose(f);
  if (got != want.entries.size())
    abort();
  if (r == 0) {
    if (want.failLine != 0)
      abort();
  } else {
    // The failure is a message on the line the model names.
    std::string head = std::string(kPath) + ":" + std::to_string(want.failLine) + ": ";
    size_t n = strnlen(message, sizeof message);
    if (want.failLine == 0 || n == sizeof message || n <= head.size() ||
        strncmp(message, head.c_str(), head.size()) != 0 || m.line != want.failLine)
      abort();
  }
  return 0;
}
