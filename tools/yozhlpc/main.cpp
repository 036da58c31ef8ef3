// yozhlpc: compiles help sources into a compiled help file, and on request an
// HTML page and a list of topic ids.
#include "hlpc.h"
#include "hlpcOutput.h"
#include "yozPlatformUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int kMaxInputs = 256;
constexpr int kPathStore = 260;

// Paths read from response files.
char sListPaths[kMaxInputs][kPathStore];
int sListCount = 0;

const char *sInputs[kMaxInputs];
int sInputCount = 0;

[[noreturn]] void usage() {
  std::fprintf(stderr, "Usage: yozhlpc [-o output.hlp] [-i imagedir] [--html out.html] "
                       "[--ids out.txt] [--joins ids.txt] [--quiet] input.yhs [@filelist] "
                       "[...]\n"
                       "       [--joins-html page.html] (links into the joined help lead to "
                       "its HTML page)\n");
  std::exit(1);
}

void addInput(const char *path) {
  if (sInputCount >= kMaxInputs) {
    std::fprintf(stderr, "error: too many input files\n");
    std::exit(1);
  }
  sInputs[sInputCount++] = path;
}

struct FileCloser {
  FILE *f;
  ~FileCloser() { std::fclose(f); }
};

// Adds the paths listed in a response file, one per line, at the place of
// its argument. Lines are paths only: no options, no nesting.
void readResponseFile(const char *path) {
  FILE *f = std::fopen(path, "rb");
  struct stat st;
  if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
    // The host opens a folder as if it were a file and then reads nothing:
    // its inputs would go missing without a word.
    std::fclose(f);
    f = nullptr;
  }
  if (!f) {
    std::fprintf(stderr, "error: cannot open response file '%s'\n", path);
    std::exit(1);
  }
  FileCloser closer{f};
  char line[kPathStore + 1];
  for (int lineNo = 1;; ++lineNo) {
    int n = 0, c = 0;
    bool nul = false, gotLf = false;
    while (n < kPathStore && (c = std::fgetc(f)) != EOF) {
      if (c == '\0') {
        nul = true;
      } else {
        line[n++] = static_cast<char>(c);
      }
      if (c == '\n') {
        gotLf = true;
        break;
      }
    }
    if (std::ferror(f)) {
      std::fprintf(stderr, "error: cannot read response file '%s'\n", path);
      std::exit(1);
    }
    if (n == 0 && !nul && c == EOF)
      return;
    line[n] = '\0';
    bool atEnd = false;
    if (!gotLf) {
      int next = std::fgetc(f);
      atEnd = next == EOF;
      if (!atEnd)
        std::ungetc(next, f);
    }
    if (!gotLf && n == kPathStore && !atEnd) {
      std::fprintf(stderr, "error: %s:%d: path longer than %d characters\n", path, lineNo,
                   kPathStore - 2);
      std::exit(1);
    }
    if (nul) {
      std::fprintf(stderr, "error: %s:%d: NUL byte in line\n", path, lineNo);
      std::exit(1);
    }
    int len = yozTrimRight(line);
    if (len == 0 || line[0] == '#')
      continue;
    // A last line without a line feed may hold one byte more than the store.
    if (len >= kPathStore) {
      std::fprintf(stderr, "error: %s:%d: path longer than %d characters\n", path, lineNo,
                   kPathStore - 2);
      std::exit(1);
    }
    if (sListCount >= kMaxInputs) {
      std::fprintf(stderr, "error: too many input files\n");
      std::exit(1);
    }
    std::memcpy(sListPaths[sListCount], line, static_cast<size_t>(len) + 1);
    addInput(sListPaths[sListCount++]);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    usage();
  const char *outPath = nullptr;
  const char *htmlOut = nullptr;
  char images[kPathStore] = "";
  unsigned flags = 0;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    bool needsValue = std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "-i") == 0 ||
                      std::strcmp(arg, "--html") == 0 || std::strcmp(arg, "--ids") == 0 ||
                      std::strcmp(arg, "--joins") == 0 || std::strcmp(arg, "--joins-html") == 0;
    if (needsValue) {
      if (i + 1 >= argc)
        usage();
      const char *value = argv[++i];
      if (std::strcmp(arg, "-o") == 0) {
        outPath = value;
      } else if (std::strcmp(arg, "-i") == 0) {
        std::snprintf(images, sizeof images, "%s", value);
      } else if (std::strcmp(arg, "--html") == 0) {
        htmlOut = value;
      } else if (std::strcmp(arg, "--ids") == 0) {
        idsPath = value;
      } else if (std::strcmp(arg, "--joins-html") == 0) {
        joinsHtml = value;
      } else {
        joinsPath = value;
      }
    } else if (std::strcmp(arg, "--quiet") == 0) {
      flags |= HLPC_QUIET;
    } else if (arg[0] == '-') {
      std::fprintf(stderr, "error: unknown option '%s'\n", arg);
      usage();
    } else if (arg[0] == '@') {
      readResponseFile(arg + 1);
    } else {
      addInput(arg);
    }
  }
  if (sInputCount == 0)
    usage();
  return hlpcCompile(sInputs, sInputCount, outPath, images[0] ? images : nullptr, htmlOut, flags,
                     nullptr, nullptr);
}
