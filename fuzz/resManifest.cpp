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

// An entry as the model reads it. Kept small: a whole ManifestEntry is over
// 1 KiB, and a vector of thousands of them kept the sanitizer's allocator
// busy for seconds under load.
struct Want {
  std::string name, typeWord, data;
  int type;
  long line;
  bool open;
};

struct Expected {
  std::vector<Want> entries;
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
    Want e{text.substr(p, nameEnd - p), typeWord, text.substr(data), code, line, false};
    if (e.data[0] == '"') {
      e.data.erase(0, 1);
      size_t close = e.data.rfind('"');
      e.open = close == std::string::npos;
      if (close != std::string::npos)
        e.data.resize(close);
    }
    out.entries.push_back(std::move(e));
  }
  return out;
}

// The reader's fields are NUL-terminated: the model's text must fill them up
// to the NUL exactly.
bool field(const char *got, size_t room, const std::string &want) {
  return want.size() < room && memcmp(got, want.data(), want.size()) == 0 &&
         got[want.size()] == '\0';
}

bool same(const ManifestEntry &a, const Want &b) {
  return field(a.name, sizeof a.name, b.name) && field(a.typeWord, sizeof a.typeWord, b.typeWord) &&
         field(a.data, sizeof a.data, b.data) && a.type == b.type && a.line == b.line &&
         a.unterminatedQuote == b.open;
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
