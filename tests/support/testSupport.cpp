/*
 * Runs programs as child processes and gives tests scratch folders and small file helpers. runTool
 * and runShell only build an argument list; runArgv forks, points the child's standard streams at
 * temporary files, waits for it and then reads back what it wrote. Failed setup goes through die,
 * which aborts the whole test program, while reading a missing file or folder just gives an empty
 * result.
 */
#include "testSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace yoztest {

namespace {

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "test support: %s\n", what.c_str());
  std::abort();
}

// Reads from the current offset, so callers rewind first. A read error ends the loop like the end
// of the file does.
std::string slurpFd(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Runs argv with stdout and stderr captured into temporary files, so large
// outputs never dead-lock on a pipe.
RunResult runArgv(const std::vector<std::string> &argv, const std::string &cwd,
                  const std::string &input) {
  RunResult r;
  char outName[] = "/tmp/yozrunoutXXXXXX";
  char errName[] = "/tmp/yozrunerrXXXXXX";
  char inName[] = "/tmp/yozruninXXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName), inFd = mkstemp(inName);
  if (outFd < 0 || errFd < 0 || inFd < 0)
    die("mkstemp");
  if (!input.empty() &&
      write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    die("write input");
  // The child shares this offset after the fork. Without the rewind it would start at the end and
  // read no input.
  lseek(inFd, 0, SEEK_SET);
  pid_t pid = fork();
  if (pid < 0)
    die("fork");
  if (pid == 0) {
    // Only the child changes folder, so the test program keeps its own. Status 127 stands for a
    // program that could not be started.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
      _exit(127);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char *> args;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, and a relative program path is resolved after the chdir above.
    // It returns only on failure, and _exit then leaves without flushing stdio buffers copied from
    // the parent.
    execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // An exit with 3 gives 3; a child killed by signal 9 gives 128 + 9 = 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  r.out = slurpFd(outFd);
  r.err = slurpFd(errFd);
  close(outFd);
  close(errFd);
  close(inFd);
  unlink(outName);
  unlink(errName);
  unlink(inName);
  return r;
}

} // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "yoztestXXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in tmpl itself.
  if (!mkdtemp(tmpl.data()))
    die("mkdtemp");
  mPath = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads keep file system errors from throwing out of the destructor.
  std::error_code ec;
  // Tests may leave read-only files or folders behind; make them removable.
  for (auto it = fs::recursive_directory_iterator(mPath, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(mPath, ec);
}

std::string TempDir::operator/(const std::string &name) const {
  return mPath + "/" + name;
}

void writeText(const std::string &path, const std::string &data) {
  fs::path p(path);
  if (p.has_parent_path())
    fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f)
    die("cannot write " + path);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string readText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  // When there is nothing to read, this only sets the fail bit of ss, and str() is still empty.
  ss << f.rdbuf();
  return ss.str();
}

bool fileExists(const std::string &path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> listDir(const std::string &path) {
  std::vector<std::string> names;
  std::error_code ec;
  // If the folder cannot be opened, the iterator starts at its end and the list stays empty.
  for (const auto &e : fs::directory_iterator(path, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // The standard fixes the mt19937 sequence, so a seed gives the same bytes everywhere; char keeps
  // the low 8 bits.
  for (auto &c : s)
    c = char(rng());
  return s;
}

std::string binDir() {
  // The environment variable wins over the path compiled in.
  const char *e = std::getenv("YOZ_BIN_DIR");
  return e ? e : YOZ_BIN_DIR;
}

std::string sourceDir() {
  return YOZ_SOURCE_DIR;
}

RunResult runTool(const std::string &tool, const std::vector<std::string> &args,
                  const std::string &cwd, const std::string &input) {
  std::vector<std::string> argv{binDir() + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return runArgv(argv, cwd, input);
}

RunResult runShell(const std::string &command, const std::string &cwd) {
  return runArgv({"/bin/sh", "-c", command}, cwd, "");
}

} // namespace yoztest
