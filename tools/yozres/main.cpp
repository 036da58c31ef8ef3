// yozres: puts resources into program and module files and takes them out
// again. Exit status 0 on success, 1 on any failure (a usage error included).
#include "yozFontFmt.h"
#include "yozPlatformUtil.h"
#include "yozResManifest.h"
#include "yozResWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxName = int(kYozResNameSize) - 1;

void usage(FILE *to = stderr) {
  std::fputs("YOZ Resource Tool\n\n"
             "Usage:\n"
             "  yozres add   <file> <name> <type> <data|@file>\n"
             "  yozres build <file> <manifest.res>\n"
             "  yozres deps  <manifest.res>\n"
             "  yozres list  <file>\n"
             "  yozres get   <file> <name> [outfile]\n"
             "  yozres strip <file>\n\n"
             "Types: icon (or image), text, binary, font (a .YFN, checked)\n\n"
             "For 'add' with type 'text', <data> is the string value.\n"
             "For 'add' with type 'icon', 'binary', or 'font', <data> is a file path.\n\n"
             "Manifest format (one per line):\n"
             "  name  type  data\n"
             "  # lines starting with # are comments\n",
             to);
}

// The reason the host gave for the last failure, or the sentence's end.
std::string because(int why) {
  return why != 0 ? std::string(": ") + std::strerror(why) : std::string();
}

// Removes the scratch copy that an interrupted run left beside file.
void dropStale(const char *file) {
  char stale[kPlatformPathSize];
  struct stat st;
  if (platformPathSibling(stale, sizeof stale, file, ".$") && ::lstat(stale, &st) == 0 &&
      S_ISREG(st.st_mode))
    std::remove(stale);
}

// Why a rewrite of file failed: a stop, or the host's reason.
int writeFailed(const char *sentence, const char *file, int why) {
  if (platformStopSignal() != 0)
    std::fprintf(stderr, "yozres: %s; %s is as it was\n",
                 platformStopSignalWord(platformStopSignal()), file);
  else
    std::fprintf(stderr, "%s%s%s\n", sentence, file, because(why).c_str());
  return 1;
}

// The data argument of a file type, without its optional leading '@'.
const char *dataPath(const char *data) {
  return data[0] == '@' ? data + 1 : data;
}

// Refuses to write over a key text: printed, true.
bool refuseKey(const char *shown, const char *path) {
  const char *key = platformKeyTextKind(path);
  if (key)
    std::fprintf(stderr, "yozres: %s is %s; it is not written over.\n", shown, key);
  return key != nullptr;
}

// Refuses to write over a file the command also reads (the same file, links
// followed): printed, true. what says what the command reads it as.
bool refuseInput(const char *shown, const char *output, const char *input, const char *what) {
  if (!platformSameFile(output, input))
    return false;
  std::fprintf(stderr, "yozres: %s is %s; it is not written over.\n", shown, what);
  return true;
}

// Turns a type and a data argument into the bytes to store (malloc'ed).
bool loadResData(uint32_t type, const char *data, uint8_t **bytes, uint32_t *size,
                 std::string &error) {
  *bytes = nullptr;
  *size = 0;
  if (type == YOZ_RES_TEXT) {
    size_t len = std::strlen(data);
    auto *copy = static_cast<uint8_t *>(std::malloc(len + 1));
    if (!copy) {
      error = "out of memory";
      return false;
    }
    std::memcpy(copy, data, len + 1);
    *bytes = copy;
    *size = uint32_t(len + 1);
    return true;
  }
  const char *path = dataPath(data);
  uint32_t len = 0;
  errno = 0;
  auto *file = reinterpret_cast<uint8_t *>(platformReadFile(path, &len));
  if (!file) {
    error = std::string("cannot open or read ") + path + because(errno);
    return false;
  }
  if (len == 0) {
    // An empty resource cannot be stored; say so instead of blaming the
    // target file.
    std::free(file);
    error = std::string("nothing to add: ") + path + " is empty";
    return false;
  }
  if (type == YOZ_RES_FONT) {
    // Every strike is loaded as the desktop's reader loads it: a font that
    // opens but cannot be drawn is refused here, not on the desktop.
    FontSource source{path, file, 0, len};
    char err[420];
    if (!yfnCheck(&source, err, sizeof err)) {
      std::free(file);
      error = err;
      return false;
    }
  }
  *bytes = file;
  *size = len;
  return true;
}

// True if path names something that opens as a file.
bool canOpen(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return ok;
}

// Reads path's layout; a failure is reported under the name the user gave
// (shown, by default path itself).
bool loadLayout(const char *path, ResourceLayout *layout, const char *shown = nullptr) {
  if (yozResLoad(path, layout, nullptr) == 0)
    return true;
  if (!shown)
    shown = path;
  errno = 0;
  if (canOpen(path))
    std::fprintf(stderr, "Corrupt or unreadable resource directory in: %s\n", shown);
  else
    std::fprintf(stderr, "Cannot open: %s%s\n", shown,
                 because(errno == 0 ? EISDIR : errno).c_str());
  return false;
}

// The file a rewrite of file changes: file itself, or the file its symbolic
// link leads to, resolved once for the whole run so that the load, the
// stale-scratch cleanup and the rewrite all work on the same file. A link
// that leads nowhere is refused naming the link and where it points.
bool followLink(const char *file, char *target, size_t targetSize) {
  if (yozResTarget(file, target, targetSize) == 0)
    return true;
  int why = errno;
  char to[kPlatformPathSize];
  ssize_t n = ::readlink(file, to, sizeof to - 1);
  if (why == ENOENT && n >= 0) {
    to[n] = '\0';
    std::fprintf(stderr, "Cannot open: %s: it is a symbolic link to %s, which does not exist\n",
                 file, to);
  } else if (why == ENAMETOOLONG) {
    std::fprintf(stderr, "Cannot open: %s: the file it links to has too long a path\n", file);
  } else {
    std::fprintf(stderr, "Cannot open: %s: it is a symbolic link that cannot be followed%s\n", file,
                 because(why).c_str());
  }
  return false;
}

// ---------------------------------------------------------------------------
// Manifest
// ---------------------------------------------------------------------------

// Opens a manifest for reading, or prints why not. A folder opens on the host
// but reads as an empty manifest, which would make build remove every
// resource; it is refused here like a missing file.
FILE *openManifest(const char *path) {
  FILE *f = std::fopen(path, "rb");
  struct stat st;
  if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
    errno = EISDIR;
    std::fclose(f);
    f = nullptr;
  }
  if (!f)
    std::fprintf(stderr, "Cannot open manifest: %s%s\n", path, because(errno).c_str());
  return f;
}

// The next entry of the manifest: 1 with an entry, 0 at the end, -1 after
// printing why not. A quote left open is warned about; the entry stands.
int manifestNext(ResourceManifest *m, ManifestEntry *e) {
  // Room for the path, the line number and a whole line: nothing is cut.
  std::vector<char> message(std::strlen(m->path) + kYozResManifestLineMax + 100);
  int r = yozResManifestNext(m, e, message.data(), message.size());
  if (r < 0)
    std::fprintf(stderr, "%s\n", message.data());
  else if (r > 0 && e->unterminatedQuote)
    std::fprintf(stderr, "%s:%ld: warning: unterminated quote\n", m->path, m->line);
  return r;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

// The rewriting commands name the file as given and work on target, the file
// it leads to (see followLink).
int cmdAdd(int argc, char **argv, const char *target) {
  if (argc < 6) {
    std::fputs("Usage: yozres add <file> <name> <type> <data>\n", stderr);
    return 1;
  }
  const char *file = argv[2], *name = argv[3], *word = argv[4], *data = argv[5];
  int type = yozResTypeCode(word, std::strlen(word));
  if (type < 0) {
    std::fprintf(stderr, "Unknown resource type: %s (use icon, text, binary, or font)\n", word);
    return 1;
  }
  if (std::strlen(name) > size_t(kMaxName)) {
    std::fprintf(stderr, "Resource name too long (max %d chars)\n", kMaxName);
    return 1;
  }
  // The target first: a missing or damaged one is named as such, not as a
  // failure to write.
  ResourceLayout layout;
  if (!loadLayout(target, &layout, file))
    return 1;
  if (type != YOZ_RES_TEXT &&
      refuseInput(file, target, dataPath(data), "also the file the data comes from"))
    return 1;
  uint8_t *bytes;
  uint32_t size;
  std::string error;
  if (!loadResData(uint32_t(type), data, &bytes, &size, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  errno = 0;
  int result = yozResAppendEntry(target, name, uint32_t(type), bytes, size);
  int why = errno;
  std::free(bytes);
  if (result != 0)
    return writeFailed("Failed to write resources to: ", file, why);
  std::printf("Added '%s' (%s, %u bytes) to %s\n", name, word, size, file);
  return 0;
}

// The resources gathered from a manifest, in manifest order.
struct Gathered {
  ResourceEntry *entries = nullptr;
  uint8_t **blobs = nullptr;
  long *lines = nullptr;
  uint32_t count = 0;
  uint32_t room = 0;

  Gathered() = default;
  Gathered(const Gathered &) = delete;
  Gathered &operator=(const Gathered &) = delete;
  ~Gathered() {
    yozResFreeBlobs(blobs, count);
    std::free(entries);
    std::free(lines);
  }
  // Makes room for one more; false when memory ran out.
  bool grow() {
    if (count < room)
      return true;
    uint32_t want = room ? room * 2 : 16;
    auto *e = static_cast<ResourceEntry *>(std::realloc(entries, want * sizeof *entries));
    if (!e)
      return false;
    entries = e;
    auto *b = static_cast<uint8_t **>(std::realloc(blobs, want * sizeof *blobs));
    if (!b)
      return false;
    blobs = b;
    auto *l = static_cast<long *>(std::realloc(lines, want * sizeof *lines));
    if (!l)
      return false;
    lines = l;
    room = want;
    return true;
  }
};

int cmdBuild(int argc, char **argv, const char *target) {
  if (argc < 4) {
    std::fputs("Usage: yozres build <file> <manifest.res>\n", stderr);
    return 1;
  }
  const char *file = argv[2], *manifestPath = argv[3];
  if (refuseInput(file, target, manifestPath, "also the manifest"))
    return 1;
  FILE *mf = openManifest(manifestPath);
  if (!mf)
    return 1;
  ResourceLayout layout;
  if (!loadLayout(target, &layout, file)) {
    std::fclose(mf);
    return 1;
  }
  ResourceManifest m{mf, manifestPath, 0};
  Gathered got;
  ManifestEntry e;
  bool ok = true;
  int r;
  while (ok && (r = manifestNext(&m, &e)) != 0) {
    if (r < 0) {
      ok = false;
      break;
    }
    for (uint32_t i = 0; i < got.count; ++i) {
      if (std::strcmp(got.entries[i].name, e.name) == 0) {
        std::fprintf(stderr, "%s:%ld: resource '%s' is named twice (line %ld too)\n", manifestPath,
                     e.line, e.name, got.lines[i]);
        ok = false;
        break;
      }
    }
    if (!ok)
      break;
    uint8_t *bytes;
    uint32_t size;
    std::string error;
    if (e.type != int(YOZ_RES_TEXT) && platformSameFile(target, dataPath(e.data))) {
      std::fprintf(stderr,
                   "%s:%ld: %s is also the file the data comes from; it is not written over.\n",
                   manifestPath, e.line, file);
      ok = false;
      break;
    }
    if (!loadResData(uint32_t(e.type), e.data, &bytes, &size, error)) {
      std::fprintf(stderr, "%s:%ld: %s\n", manifestPath, e.line, error.c_str());
      ok = false;
      break;
    }
    if (!got.grow()) {
      std::free(bytes);
      std::fputs("yozres: out of memory\n", stderr);
      ok = false;
      break;
    }
    ResourceEntry &entry = got.entries[got.count];
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, e.name, sizeof entry.name);
    entry.type = uint32_t(e.type);
    entry.size = size;
    got.blobs[got.count] = bytes;
    got.lines[got.count] = e.line;
    ++got.count;
    std::printf("  %s (%s, %u bytes)\n", e.name, e.typeWord, size);
  }
  std::fclose(mf);
  if (!ok)
    return 1;
  if (got.count == 0) {
    std::puts("No resources in manifest.");
    if (layout.base == layout.fileSize) {
      std::printf("Built %u resource(s) into %s\n", 0u, file);
      return 0;
    }
  }
  errno = 0;
  if (yozResWriteBlock(target, layout.base, got.entries, got.count, got.blobs) != 0)
    return writeFailed("Failed to write resources to: ", file, errno);
  std::printf("Built %u resource(s) into %s\n", got.count, file);
  return 0;
}

int cmdDeps(char **argv) {
  const char *manifestPath = argv[2];
  FILE *mf = openManifest(manifestPath);
  if (!mf)
    return 1;
  ResourceManifest m{mf, manifestPath, 0};
  ManifestEntry e;
  int r;
  while ((r = manifestNext(&m, &e)) > 0)
    if (e.type != int(YOZ_RES_TEXT))
      std::printf("%s\n", dataPath(e.data));
  std::fclose(mf);
  return r < 0 ? 1 : 0;
}

int cmdList(char **argv) {
  const char *file = argv[2];
  ResourceLayout layout;
  if (!loadLayout(file, &layout))
    return 1;
  if (layout.count == 0) {
    std::printf("No resources in %s\n", file);
    return 0;
  }
  std::printf("Resources in %s (%u entries):\n", file, layout.count);
  std::printf("  %-31s %-8s %s\n", "Name", "Type", "Size");
  std::printf("  %-31s %-8s %s\n", std::string(31, '-').c_str(), "--------", "--------");
  for (const ResourceEntry &e : layout.entries)
    std::printf("  %-31s %-8s %u\n", e.name, yozResTypeName(e.type), e.size);
  return 0;
}

int cmdGet(int argc, char **argv) {
  if (argc < 4) {
    std::fputs("Usage: yozres get <file> <name> [outfile]\n", stderr);
    return 1;
  }
  const char *file = argv[2], *name = argv[3];
  const char *outPath = argc > 4 ? argv[4] : nullptr;
  // The output never replaces the file it is taken from, nor a key.
  if (outPath && (refuseInput(outPath, outPath, file, "the file the resource comes from") ||
                  refuseKey(outPath, outPath)))
    return 1;
  ResourceFile *res = yozResOpen(file);
  if (!res) {
    std::fprintf(stderr, "No resources in %s\n", file);
    return 1;
  }
  uint32_t size = 0;
  uint8_t *data = yozResRead(res, name, &size);
  yozResClose(res);
  if (!data) {
    std::fprintf(stderr, "Resource not found: %s\n", name);
    return 1;
  }
  bool ok;
  int why = 0;
  if (outPath) {
    // Through a scratch copy, so an old file of that name is never left
    // half-written.
    errno = 0;
    ok = platformWriteFile(outPath, data, int(size));
    why = errno;
    struct stat st;
    if (!ok && ::stat(outPath, &st) == 0 && S_ISDIR(st.st_mode))
      why = EISDIR;
  } else {
    // A failed write to standard output is reported, with its reason, when
    // the program ends.
    std::fwrite(data, 1, size, stdout);
    ok = true;
  }
  std::free(data);
  if (!ok) {
    std::fprintf(stderr, "Cannot write: %s%s\n", outPath, because(why).c_str());
    return 1;
  }
  if (outPath)
    std::printf("Extracted '%s' (%u bytes) to %s\n", name, size, outPath);
  return 0;
}

int cmdStrip(char **argv, const char *target) {
  const char *file = argv[2];
  ResourceLayout layout;
  if (!loadLayout(target, &layout, file))
    return 1;
  if (layout.base == layout.fileSize) {
    std::puts("No resources to strip.");
    return 0;
  }
  errno = 0;
  if (yozResWriteBlock(target, layout.base, nullptr, 0, nullptr) != 0)
    return writeFailed("Failed to strip resources from: ", file, errno);
  std::printf("Stripped %ld bytes of resources from %s\n", long(layout.fileSize - layout.base),
              file);
  return 0;
}

// The commands; those that rewrite their file catch stops and remove the
// scratch copy an interrupted run left.
struct CommandWords {
  const char *word;
  bool rewrites;
};

constexpr CommandWords sCommands[] = {
    {"add", true},   {"build", true}, {"deps", false},
    {"list", false}, {"get", false},  {"strip", true},
};

int run(int argc, char **argv, const char *target);

} // namespace

namespace {

int runMain(int argc, char **argv) {
  std::set_new_handler(platformOutOfMemory);
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("yozres %s\n", YOZ_VERSION);
    return 0;
  }
  if (argc < 2) {
    usage();
    return 1;
  }
  const CommandWords *command = nullptr;
  for (const CommandWords &c : sCommands)
    if (std::strcmp(argv[1], c.word) == 0)
      command = &c;
  if (command == nullptr) {
    std::fprintf(stderr, "Unknown command: %s\n", argv[1]);
    usage();
    return 1;
  }
  // Options are recognised wherever they stand; "--" ends them, so a file
  // whose name begins with "-" can still be given.
  std::vector<char *> words{argv[0], argv[1]};
  bool ended = false;
  for (int i = 2; i < argc; ++i) {
    if (!ended && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)) {
      usage(stdout);
      return 0;
    }
    if (!ended && std::strcmp(argv[i], "--") == 0) {
      ended = true;
      continue;
    }
    // A text resource's value may begin with "-": it is data, not a file.
    bool textValue =
        std::strcmp(argv[1], "add") == 0 && words.size() == 5 && std::strcmp(words[4], "text") == 0;
    if (!ended && argv[i][0] == '-' && !textValue) {
      std::fprintf(stderr, "Unknown option: %s\n", argv[i]);
      usage();
      return 1;
    }
    words.push_back(argv[i]);
  }
  // Without a file there is nothing to work on; each command says what else
  // it misses.
  if (words.size() < 3) {
    usage();
    return 1;
  }
  if (!command->rewrites)
    return run(int(words.size()), words.data(), words[2]);
  char target[kPlatformPathSize];
  if (!followLink(words[2], target, sizeof target))
    return 1;
  // The file is rewritten in place by design, but a key is no program.
  if (refuseKey(words[2], target))
    return 1;
  // What an interrupted run left beside the file goes now; a stop signal
  // during this run ends the rewrite and leaves the file as it was.
  dropStale(target);
  platformStopSignalsCatch();
  int status = run(int(words.size()), words.data(), target);
  platformStopSignalsRelease();
  return status;
}

} // namespace

namespace {

int run(int argc, char **argv, const char *target) {
  const char *cmd = argv[1];
  if (std::strcmp(cmd, "add") == 0)
    return cmdAdd(argc, argv, target);
  if (std::strcmp(cmd, "build") == 0)
    return cmdBuild(argc, argv, target);
  if (std::strcmp(cmd, "deps") == 0)
    return cmdDeps(argv);
  if (std::strcmp(cmd, "list") == 0)
    return cmdList(argv);
  if (std::strcmp(cmd, "get") == 0)
    return cmdGet(argc, argv);
  return cmdStrip(argv, target);
}

} // namespace

int main(int argc, char **argv) {
  platformOutputBegin();
  return platformOutputEnd("yozres", runMain(argc, argv));
}
