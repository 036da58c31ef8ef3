// Helpers shared by the help compiler tests.
#pragma once

#include "hlpc.h"
#include "testSupport.h"

#include <deque>
#include <dirent.h>
#include <string>
#include <vector>

namespace hlpctest {

// Descriptors this process holds open: a compile that stops or fails must
// leave none behind.
inline int openFdCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d))
      ++n;
    closedir(d);
  }
  return n;
}

// Storage for the texts of records a test builds by hand; it lives to the end
// of the test program, as the records' texts must outlive them.
inline const char *keep(const std::string &text) {
  static std::deque<std::string> sKept;
  return sKept.emplace_back(text).c_str();
}

// Collects every message of the compiler while it lives.
class MessageCapture {
public:
  MessageCapture() { hlpcSetMessageFn(take, this); }
  ~MessageCapture() { hlpcSetMessageFn(nullptr, nullptr); }
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  std::vector<std::string> lines;
  // Lines that begin with prefix ("error: ", "warning: ").
  std::vector<std::string> starting(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const auto &l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0)
        out.push_back(l);
    return out;
  }
  bool has(const std::string &line) const {
    for (const auto &l : lines)
      if (l == line)
        return true;
    return false;
  }

private:
  static void take(void *ctx, const char *text) {
    static_cast<MessageCapture *>(ctx)->lines.push_back(text);
  }
};

// The dump of a compiled file by the independent reader (hlpread.py); the
// reader's status is in status, its complaint in err.
inline yoztest::RunResult readBack(const std::string &path) {
  return yoztest::runShell("python3 '" + yoztest::sourceDir() +
                           "/tests/tools/yozhlpc/hlpread.py' '" + path + "'");
}

// Compiles the given sources into out (nullptr: check only) with messages
// captured by the caller.
inline int compile(const std::vector<std::string> &inputs, const char *out, unsigned flags = 0,
                   const char *imageDir = nullptr, const char *html = nullptr) {
  std::vector<const char *> argv;
  for (const auto &s : inputs)
    argv.push_back(s.c_str());
  return hlpcCompile(argv.data(), static_cast<int>(argv.size()), out, imageDir, html, flags,
                     nullptr, nullptr);
}

} // namespace hlpctest
