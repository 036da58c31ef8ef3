// yozhlpc: compiles help sources into a compiled help file, and on request an
// HTML page and a list of topic ids.
#include "hlpc.h"
#include "hlpcOutput.h"
#include "platformOwn.h"
#include "yozPlatformUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr int kMaxInputs = 256;
constexpr int kPathStore = 260;

// Paths read from response files.
char sListPaths[kMaxInputs][kPathStore];
int sListCount = 0;

const char *sInputs[kMaxInputs];
int sInputCount = 0;

constexpr char sUsage[] = "Usage: yozhlpc [-o output.hlp] [-i imagedir] [--html out.html] "
                          "[--ids out.txt] [--joins ids.txt] [--quiet] input.yhs [@filelist] "
                          "[...]\n"
                          "       [--joins-html page.html] (links into the joined help lead to "
                          "its HTML page; with --joins)\n"
                          "       [--werror] (any warning fails the compile; nothing is "
                          "written)\n";

[[noreturn]] void usage() {
  std::fputs(sUsage, stderr);
  std::exit(1);
}

// Response files read so far: they are inputs of the command line too.
const char *sResponseFiles[kMaxInputs];
int sResponseCount = 0;

bool isSame(const struct stat &a, const char *path) {
  struct stat b;
  return ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool endsWithSource(const char *path) {
  size_t n = std::strlen(path);
  return n >= 4 && strcasecmp(path + n - 4, ".yhs") == 0;
}

// An output and the kind of file it may replace.
struct Output {
  const char *path;
  const char *kind; // "a compiled help", ...
  bool (*isKind)(const char *path);
};

// Refuses, before anything is read or written, an output that would write
// over a file the command reads: an input, a response file, the joined id
// list or another output (the same file under another name or a hard link
// too), a file named like a help source, a key, or an existing file of
// another kind than the output.
void refuseOutputs(const Output *outputs, int count) {
  for (int i = 0; i < count; ++i) {
    const char *out = outputs[i].path;
    if (out == nullptr)
      continue;
    if (endsWithSource(out)) {
      std::fprintf(stderr,
                   "error: the output '%s' is named like a help source (.yhs); give "
                   "the output a name of its own\n",
                   out);
      std::exit(1);
    }
    struct stat st;
    if (::stat(out, &st) != 0)
      continue;
    auto refuse = [out](const char *what, const char *path) {
      std::fprintf(stderr, "error: the output '%s' is the %s '%s', which is not written over\n",
                   out, what, path);
      std::exit(1);
    };
    for (int k = 0; k < sInputCount; ++k)
      if (isSame(st, sInputs[k]))
        refuse("input", sInputs[k]);
    for (int k = 0; k < sResponseCount; ++k)
      if (isSame(st, sResponseFiles[k]))
        refuse("response file", sResponseFiles[k]);
    if (joinsPath != nullptr && isSame(st, joinsPath))
      refuse("joined id list", joinsPath);
    for (int k = i + 1; k < count; ++k)
      if (outputs[k].path != nullptr && isSame(st, outputs[k].path))
        refuse("output", outputs[k].path);
    // A key is named for what it is, and never offered for removal.
    if (const char *key = platformKeyTextKind(out)) {
      std::fprintf(stderr, "error: the output '%s' is %s; it is not written over\n", out, key);
      std::exit(1);
    }
    const char *what = nullptr;
    if (S_ISDIR(st.st_mode))
      what = "a folder";
    else if (!S_ISREG(st.st_mode))
      what = "a device, pipe or socket";
    else if (!outputs[i].isKind(out))
      what = "a file of another kind";
    if (what != nullptr) {
      std::fprintf(stderr,
                   "error: the output '%s' is %s, not %s; it is not written over (name a new "
                   "file or remove it first)\n",
                   out, what, outputs[i].kind);
      std::exit(1);
    }
  }
}

// Removes the scratch file that an interrupted compile left beside an
// output (only a plain file under the scratch name a compile uses).
void dropStale(const char *out, const char *suffix) {
  char stale[kPlatformPathSize];
  struct stat st;
  if (out != nullptr && platformPathSibling(stale, sizeof stale, out, suffix) &&
      ::lstat(stale, &st) == 0 && S_ISREG(st.st_mode))
    std::remove(stale);
}

bool goOn(void *) {
  return platformStopSignal() == 0;
}

void addInput(const char *path) {
  if (sInputCount >= kMaxInputs) {
    std::fprintf(stderr, "error: too many input files\n");
    std::exit(1);
  }
  sInputs[sInputCount++] = path;
}

// Adds the paths listed in a response file, one per line, at the place of
// its argument. Lines are paths only: no options, no nesting.
void readResponseFile(const char *path) {
  sResponseFiles[sResponseCount++ % kMaxInputs] = path;
  errno = 0;
  FILE *f = std::fopen(path, "rb");
  struct stat st;
  if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
    errno = EISDIR;
    // The host opens a folder as if it were a file and then reads nothing:
    // its inputs would go missing without a word.
    std::fclose(f);
    f = nullptr;
  }
  if (!f) {
    std::fprintf(stderr, "error: cannot open response file '%s': %s\n", path, std::strerror(errno));
    std::exit(1);
  }
  UniqueFile closer(f);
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

namespace {

int runMain(int argc, char **argv) {
  if (argc < 2)
    usage();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(sUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("yozhlpc %s\n", YOZ_VERSION);
      return 0;
    }
    // The word after an option is its value, whatever it looks like.
    if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "-i") == 0 ||
        std::strcmp(argv[i], "--html") == 0 || std::strcmp(argv[i], "--ids") == 0 ||
        std::strcmp(argv[i], "--joins") == 0 || std::strcmp(argv[i], "--joins-html") == 0)
      ++i;
  }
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
    } else if (std::strcmp(arg, "--werror") == 0) {
      flags |= HLPC_WERROR;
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
  // The joined help's page is where links to the joined help's topics go;
  // without that help there are no such links, and the page would be
  // ignored without a word.
  if (joinsHtml != nullptr && joinsPath == nullptr) {
    std::fputs("error: --joins-html needs --joins, the topic list of the help whose page it "
               "is\n",
               stderr);
    usage();
  }
  // A stop signal ends the compile through its own stop path, which removes
  // its scratch files and leaves the old outputs as they were; one that
  // comes while the outputs are still being looked at ends it at its start.
  platformStopSignalsCatch();
  const Output outputs[] = {{outPath, "a compiled help", hlpcFileIsCompiledHelp},
                            {htmlOut, "an HTML page", hlpcFileIsHtml},
                            {idsPath, "a topic id list", hlpcFileIsIdList}};
  refuseOutputs(outputs, 3);
  dropStale(outPath, ".$");
  dropStale(htmlOut, ".$$H");
  dropStale(idsPath, ".$");
  int status = 1;
  if (goOn(nullptr)) {
    hlpcSetTickFn(goOn, nullptr);
    status = hlpcCompile(sInputs, sInputCount, outPath, images[0] ? images : nullptr, htmlOut,
                         flags, nullptr, nullptr);
  } else {
    std::fputs("Stopped.\n", stderr);
  }
  platformStopSignalsRelease();
  return status;
}

} // namespace

int main(int argc, char **argv) {
  platformOutputBegin();
  return platformOutputEnd("yozhlpc", runMain(argc, argv));
}
