// Helpers shared by the test programs: scratch folders, small file helpers
// and running the built programs end to end.
#pragma once

#include <string>
#include <vector>

namespace yoztest {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return mPath; }
  // path() + "/" + name
  std::string operator/(const std::string &name) const;

private:
  std::string mPath;
};

// Makes the parent folders as needed; aborts the test program on failure.
void writeText(const std::string &path, const std::string &data);
// The whole file; an empty string if it cannot be read (see fileExists).
std::string readText(const std::string &path);
bool fileExists(const std::string &path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string &path);

// n bytes that do not compress, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);

struct RunResult {
  int status = -1; // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program of build/bin (e.g. "yozpkg") with the given arguments, in
// the given working folder (empty: the current one), without a shell.
RunResult runTool(const std::string &tool, const std::vector<std::string> &args,
                  const std::string &cwd = "", const std::string &input = "");
// Runs any command through /bin/sh -c.
RunResult runShell(const std::string &command, const std::string &cwd = "");

// Folder of the built programs (YOZ_BIN_DIR).
std::string binDir();
// The repository's top folder (YOZ_SOURCE_DIR).
std::string sourceDir();

} // namespace yoztest
