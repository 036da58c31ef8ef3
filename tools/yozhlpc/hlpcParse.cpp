// Pass 1: reading help sources into the compile's records.
#include "hlpcInternal.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

// Image names as platformPathSame compares them: ASCII case and separator
// kind ignored, one trailing separator dropped.
std::unordered_map<std::string, int> sImageIndex;

constexpr int kNameMax = 31;
constexpr size_t kReadChunk = 65536;

// The file being read at each include depth, to tell an include that would
// read one of its own includers again.
struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
};
FileId sOpenIds[kHlpcMaxIncludeDepth + 1];

// What the includes of this compile have cost so far (see includeBudget).
uint64_t sIncludeWork = 0;

constexpr const char *kNotRegular = "Not a regular file";

// The first .default line of the compile and its topic: a later one is
// named against it.
SourcePlace sFirstDefault;
const char *sFirstDefaultTopic = nullptr;

const char *placeName(const char *file) {
  return file ? file : "<unknown>";
}

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (asciiLower(*a) != asciiLower(*b))
      return false;
  return *a == *b;
}

bool startsWith(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Copies at most size - 1 bytes of text; always terminates.
void copyCut(char *out, size_t size, const char *text) {
  size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

std::string imageKey(const char *name) {
  std::string key(name);
  for (char &c : key)
    c = platformPathIsSep(c) ? '/' : asciiLower(c);
  if (!key.empty() && key.back() == '/')
    key.pop_back();
  return key;
}

// Reads a source file in large chunks and hands out its lines as the
// language defines them: at most kHlpcLineMax bytes up to and including a
// line feed.
struct LineReader {
  FILE *file;
  std::vector<char> chunk = std::vector<char>(kReadChunk);
  size_t pos = 0, end = 0;
  int readErrno = 0;

  bool fill() {
    if (pos < end)
      return true;
    pos = 0;
    end = std::fread(chunk.data(), 1, chunk.size(), file);
    if (end == 0 && std::ferror(file) && readErrno == 0)
      readErrno = errno ? errno : EIO;
    return end > 0;
  }

  // False at the end of the file. Otherwise *line points to the bytes read
  // (count of them in *length), and the caller may write over them and the
  // byte after them up to the next call; *nul tells whether one was NUL, and
  // *tooLong that the line had no line feed within the limit and more bytes
  // follow (they are skipped up to the next line feed). A line that lies
  // whole in the chunk read is handed out where it lies; others are put
  // together in copy, of kHlpcLineMax + 1 bytes.
  bool next(char *copy, char **line, int *length, bool *nul, bool *tooLong) {
    if (pos < end) {
      const char *start = chunk.data() + pos;
      size_t most = std::min(end - pos, static_cast<size_t>(kHlpcLineMax));
      if (const char *lf = static_cast<const char *>(std::memchr(start, '\n', most))) {
        size_t take = static_cast<size_t>(lf - start) + 1;
        *line = chunk.data() + pos;
        *length = static_cast<int>(take);
        *nul = std::memchr(start, '\0', take) != nullptr;
        *tooLong = false;
        pos += take;
        return true;
      }
    }
    *line = copy;
    char *out = copy;
    int n = 0;
    bool gotLf = false;
    while (n < kHlpcLineMax && fill()) {
      size_t take = std::min(end - pos, static_cast<size_t>(kHlpcLineMax - n));
      const char *start = chunk.data() + pos;
      const char *lf = static_cast<const char *>(std::memchr(start, '\n', take));
      if (lf)
        take = static_cast<size_t>(lf - start) + 1;
      std::memcpy(out + n, start, take);
      n += static_cast<int>(take);
      pos += take;
      if (lf) {
        gotLf = true;
        break;
      }
    }
    if (n == 0)
      return false;
    *length = n;
    *nul = std::memchr(out, '\0', static_cast<size_t>(n)) != nullptr;
    *tooLong = !gotLf && n == kHlpcLineMax && fill();
    if (*tooLong) {
      while (fill()) {
        const char *start = chunk.data() + pos;
        const char *lf = static_cast<const char *>(std::memchr(start, '\n', end - pos));
        if (lf) {
          pos += static_cast<size_t>(lf - start) + 1;
          break;
        }
        pos = end;
      }
    }
    return true;
  }
};

// Opens a source for reading, or gives the reason it cannot be read: the
// system's error text, or kNotRegular. Either separator may stand in the
// path. A folder is no source. An included file must be a regular file: a
// source must not stall the compile on a FIFO or feed it from a device
// without end; an input named on the command line may be a pipe.
FILE *openSource(const char *path, bool included, FileId *id, const char **why) {
  std::string native(path);
  platformPathNative(native.data());
  struct stat st;
  if (included) {
    // Looked at before it is opened: opening some devices already acts.
    if (stat(native.c_str(), &st) != 0) {
      *why = std::strerror(errno);
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : kNotRegular;
      return nullptr;
    }
  }
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | (included ? O_NONBLOCK : 0));
  if (fd < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  const char *bad = nullptr;
  if (fstat(fd, &st) != 0)
    bad = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    bad = std::strerror(EISDIR);
  else if (included && !S_ISREG(st.st_mode))
    bad = kNotRegular;
  else if (included && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    bad = std::strerror(errno);
  FILE *file = bad ? nullptr : fdopen(fd, "rb");
  if (!file) {
    *why = bad ? bad : std::strerror(errno);
    close(fd);
    return nullptr;
  }
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  return file;
}

// The section path in force, kept once for all the contents entries made
// while it stays the same.
const char *sKeptSection = "";

const char *keptSection() {
  if (std::strcmp(sKeptSection, currentSection) != 0)
    sKeptSection = hlpcKeepCut(currentSection, kHelpSectionSize);
  return sKeptSection;
}

HelpTopic &topicOf(ParseState *state) {
  return hlpcRecs.topics[static_cast<size_t>(state->currentTopic)];
}

void directiveImage(ParseState *state, const char *arg) {
  if (!*arg) {
    emitError(".image requires a filename");
    return;
  }
  if (joinsPath) {
    emitError(".image: YOZ rebuilds the help this joins with its own pictures only, so it would "
              "not find this one");
    return;
  }
  char name[kHelpImageNameSize];
  copyCut(name, sizeof name, arg);
  uint8_t align = 0;
  if (char *space = std::strchr(name, ' ')) {
    *space = '\0';
    const char *rest = space + 1;
    while (*rest == ' ')
      ++rest;
    if (equalsIgnoreCase(rest, "center"))
      align = 1;
    else if (equalsIgnoreCase(rest, "right"))
      align = 2;
    else if (*rest && !equalsIgnoreCase(rest, "left"))
      emitWarning("unknown image alignment '%s' leaves the picture left-aligned (use center or "
                  "right)",
                  rest);
  }
  yozTrimRight(name);
  if (imageRefFind(name) < 0) {
    ImageRef ref;
    copyCut(ref.name, sizeof ref.name, name);
    if (!platformPathJoin(ref.path, sizeof ref.path, imageDir, name))
      copyCut(ref.path, sizeof ref.path, name);
    ref.sourceFile = currentFile;
    ref.sourceLine = currentLine;
    hlpcRecs.imageRefs.push_back(ref);
    sImageIndex.emplace(imageKey(name), static_cast<int>(hlpcRecs.imageRefs.size() - 1));
  }
  addRecord(&topicOf(state), HLPC_BLOCK_IMAGE, align, name,
            static_cast<int32_t>(std::strlen(name)));
}

void directiveLink(ParseState *state, const char *arg) {
  char id[kHelpIdSize];
  size_t n = 0;
  const char *p = arg;
  while (*p && !isWs(*p) && n < kHelpIdSize - 1)
    id[n++] = *p++;
  id[n] = '\0';
  while (isWs(*p))
    ++p;
  if (n == 0) {
    emitError(".link requires a topic ID");
    return;
  }
  std::string data(id, n);
  data.push_back('\0');
  data.append(p);
  HelpTopic &topic = topicOf(state);
  addRecord(&topic, HLPC_BLOCK_LINK, 0, data.data(), static_cast<int32_t>(data.size()));
  LinkRef ref;
  ref.topic = state->currentTopic;
  ref.block = static_cast<int32_t>(topic.blocks.size() - 1);
  ref.sourceFile = currentFile;
  ref.sourceLine = currentLine;
  hlpcRecs.linkRefs.push_back(ref);
}

// The open topic's blocks grow in a list with room to spare, which is
// passed on from topic to topic; a topic keeps a copy of just its size.
std::vector<HelpBlock> sSpareBlocks;

// A topic takes no more blocks once another begins or its input file ends.
void closeTopic(ParseState *state) {
  if (state->currentTopic >= 0) {
    std::vector<HelpBlock> &blocks = topicOf(state).blocks;
    if (blocks.capacity() > blocks.size()) {
      std::vector<HelpBlock> exact(blocks.begin(), blocks.end());
      blocks.swap(exact);
      if (exact.capacity() > sSpareBlocks.capacity()) {
        exact.clear();
        sSpareBlocks.swap(exact);
      }
    }
    hlpcTopicClosed(state->currentTopic);
  }
}

// A list or note that a new topic or the end of the input ends without its
// closing directive: every paragraph since has gone into it.
void warnOpenBlocks(const ParseState *state, const char *where) {
  if (state->inList)
    emitWarning("unterminated .list block at %s (opened at %s:%d)", where,
                placeName(state->listAt.file), state->listAt.line);
  if (state->inNote)
    emitWarning("unterminated .note block at %s (opened at %s:%d)", where,
                placeName(state->noteAt.file), state->noteAt.line);
}

void directiveTopic(ParseState *state, const char *arg) {
  flushPending(state);
  closeTopic(state);
  warnOpenBlocks(state, "the next .topic");
  state->inList = state->inTable = state->inCode = state->inNote = false;
  if (!*arg) {
    emitError(".topic requires an ID");
    return;
  }
  size_t word = 0;
  while (arg[word] && !isWs(arg[word]))
    ++word;
  size_t n = std::min(word, kHelpIdSize - 1);
  if (hlpcRecs.topics.size() >= static_cast<size_t>(kHlpcMaxTopics)) {
    // Stopped here rather than after reading the rest: a help this large
    // cannot be written whatever follows. Reported as the limit always was,
    // with the place of the topic past it added.
    SourcePlace here{currentFile, currentLine};
    currentFile = nullptr;
    currentLine = 0;
    emitError("too many topics (%d, max %d); the first past the limit is '%.*s' at %s:%d",
              kHlpcMaxTopics + 1, kHlpcMaxTopics, static_cast<int>(n), arg, placeName(here.file),
              here.line);
    hlpcGiveUp();
  }
  const char *rest = arg + word;
  while (isWs(*rest))
    ++rest;
  if (*rest)
    emitWarning("the words after the topic id '%.*s' are ignored (a title goes on a .title line)",
                static_cast<int>(n), arg);
  HelpTopic topic;
  topic.id = hlpcKeep(arg, n);
  topic.blocks.swap(sSpareBlocks);
  if (topic.blocks.capacity() < 16)
    topic.blocks.reserve(16);
  topic.sourceFile = currentFile;
  topic.sourceLine = currentLine;
  hlpcRecs.topics.push_back(std::move(topic));
  state->currentTopic = static_cast<int32_t>(hlpcRecs.topics.size() - 1);
}

void directiveInclude(ParseState *state, const char *arg, int depth) {
  flushPending(state);
  if (!*arg) {
    emitError(".include requires a filename");
    return;
  }
  std::string joined;
  if (!platformPathIsAbsolute(arg)) {
    const char *dirEnd = currentFile ? platformPathDirEnd(currentFile) : nullptr;
    if (dirEnd)
      joined.assign(currentFile, static_cast<size_t>(dirEnd - currentFile) + 1);
  }
  joined += arg;
  joined.resize(static_cast<size_t>(yozTrimRight(joined.data())));
  // Handed on whole: parseFile refuses a path too long to keep rather than
  // reading whatever file a cut-off name happens to match.
  parseFile(joined.c_str(), state, depth + 1);
}

enum class Directive {
  kTopic,
  kInclude,
  kSection,
  kItem,
  kTitle,
  kToc,
  kH1,
  kH2,
  kH3,
  kImage,
  kLink,
  kList,
  kEndlist,
  kTable,
  kEndtable,
  kCode,
  kEndcode,
  kNote,
  kEndnote,
  kIndex,
  kHr,
  kDefault,
  kUnknown,
};

// Names are tried through one table rather than one comparison after another:
// every directive line of a help is looked up here.
constexpr std::pair<std::string_view, Directive> sDirectives[] = {
    {"topic", Directive::kTopic},
    {"include", Directive::kInclude},
    {"section", Directive::kSection},
    {"item", Directive::kItem},
    {"title", Directive::kTitle},
    {"toc", Directive::kToc},
    {"h1", Directive::kH1},
    {"h2", Directive::kH2},
    {"h3", Directive::kH3},
    {"image", Directive::kImage},
    {"link", Directive::kLink},
    {"list", Directive::kList},
    {"endlist", Directive::kEndlist},
    {"table", Directive::kTable},
    {"endtable", Directive::kEndtable},
    {"code", Directive::kCode},
    {"endcode", Directive::kEndcode},
    {"note", Directive::kNote},
    {"endnote", Directive::kEndnote},
    {"index", Directive::kIndex},
    {"hr", Directive::kHr},
    {"default", Directive::kDefault},
};

Directive directiveOf(std::string_view name) {
  for (const auto &[known, kind] : sDirectives)
    if (known == name)
      return kind;
  return Directive::kUnknown;
}

// The known directive nearest to an unknown name, or null when none is near.
const char *nearestDirective(std::string_view name) {
  size_t limit = hlpcSuggestLimit(name.size());
  const char *best = nullptr;
  for (const auto &[known, kind] : sDirectives) {
    size_t d = hlpcEditDistance(name, known, limit);
    if (d <= limit) {
      best = known.data();
      limit = d == 0 ? 0 : d - 1;
    }
  }
  return best;
}

// "; did you mean .NAME?" for an unknown directive name, or "".
std::string suggestDirective(std::string_view name) {
  const char *near = nearestDirective(name);
  return near ? std::string("; did you mean .") + near + "?" : std::string();
}

// The directive name at the start of a line that begins with a dot: the
// run of non-white-space characters after it, at most kNameMax of them.
std::string_view directiveName(const char *line) {
  size_t n = 0;
  while (line[1 + n] && !isWs(line[1 + n]) && n < static_cast<size_t>(kNameMax))
    ++n;
  return std::string_view(line + 1, n);
}

// True if a table's text has a gap of two or more blanks (or a tab) between
// words on some line: the author meant columns.
bool hasColumnGap(std::string_view text) {
  bool seenText = false;
  int blanks = 0;
  bool tab = false;
  for (char c : text) {
    if (c == '\n') {
      seenText = false;
      blanks = 0;
      tab = false;
    } else if (c == ' ' || c == '\t') {
      ++blanks;
      tab = tab || c == '\t';
    } else {
      if (seenText && (blanks >= 2 || tab))
        return true;
      seenText = true;
      blanks = 0;
      tab = false;
    }
  }
  return false;
}

// A dot line inside .code or .table is text. One that names a directive is
// kept aside until the block ends (see ParseState::swallowed).
void noteVerbatimDirective(ParseState *state, const char *line) {
  std::string_view name = directiveName(line);
  Directive kind = directiveOf(name);
  if (kind == Directive::kUnknown)
    return;
  state->swallowed.emplace_back(SourcePlace{currentFile, currentLine}, std::string(name));
  const char *rest = line + 1 + name.size();
  while (isWs(*rest))
    ++rest;
  if (!*rest && kind == (state->inCode ? Directive::kCode : Directive::kTable))
    state->reopened = true;
}

// The open .code or .table block ends (at its end directive, or unterminated
// at the end of the input): the directive lines it swallowed are named when
// it plainly swallowed them.
void endVerbatim(ParseState *state, bool unterminated) {
  if (unterminated || state->reopened) {
    const bool code = state->inCode;
    const SourcePlace &at = code ? state->codeAt : state->tableAt;
    for (const auto &[place, name] : state->swallowed)
      emitWarningAt(place,
                    ".%s inside the %s block opened at %s:%d is %s text, not a directive (is %s "
                    "missing?)",
                    name.c_str(), code ? ".code" : ".table", placeName(at.file), at.line,
                    code ? "code" : "table", code ? ".endcode" : ".endtable");
  }
  state->swallowed.clear();
  state->reopened = false;
}

void directive(ParseState *state, const char *line, int depth) {
  const char *p = line + 1;
  char name[kNameMax + 1];
  int n = 0;
  while (p[n] && !isWs(p[n]) && n < kNameMax) {
    name[n] = p[n];
    ++n;
  }
  name[n] = '\0';
  const Directive kind = directiveOf(std::string_view(name, static_cast<size_t>(n)));
  const char *arg = p + n;
  while (isWs(*arg))
    ++arg;

  if (kind == Directive::kTopic) {
    directiveTopic(state, arg);
    return;
  }
  if (kind == Directive::kInclude) {
    directiveInclude(state, arg, depth);
    return;
  }
  if (kind == Directive::kSection) {
    copyCut(currentSection, sizeof currentSection, arg);
    return;
  }
  if (state->currentTopic < 0) {
    std::string near = kind == Directive::kUnknown ? suggestDirective(name) : std::string();
    emitError("directive .%s outside of a topic%s", name, near.c_str());
    return;
  }
  if (kind != Directive::kItem)
    flushPending(state);

  HelpTopic &topic = topicOf(state);
  int32_t argLen = static_cast<int32_t>(std::strlen(arg));
  if (kind == Directive::kTitle) {
    topic.title = hlpcKeepCut(std::string_view(arg, static_cast<size_t>(argLen)), kHelpTitleSize);
  } else if (kind == Directive::kToc) {
    TocEntry entry;
    const char *title = arg;
    if (isDigit(*title)) {
      entry.depth = *title - '0';
      ++title;
      while (isWs(*title))
        ++title;
    }
    if (!*title)
      emitWarning(".toc without a title makes an empty contents entry");
    entry.title = hlpcKeepCut(title, kHelpTitleSize);
    entry.section = keptSection();
    entry.topic = state->currentTopic;
    hlpcRecs.tocEntries.push_back(entry);
  } else if (kind == Directive::kH1) {
    addRecord(&topic, HLPC_BLOCK_H1, 0, arg, argLen);
  } else if (kind == Directive::kH2) {
    addRecord(&topic, HLPC_BLOCK_H2, 0, arg, argLen);
  } else if (kind == Directive::kH3) {
    addRecord(&topic, HLPC_BLOCK_H3, 0, arg, argLen);
  } else if (kind == Directive::kImage) {
    directiveImage(state, arg);
  } else if (kind == Directive::kLink) {
    directiveLink(state, arg);
  } else if (kind == Directive::kList) {
    state->inList = true;
    state->listAt = {currentFile, currentLine};
  } else if (kind == Directive::kItem) {
    if (!state->inList)
      emitWarning(".item outside of .list");
    if (state->pendingLength > 0)
      flushParagraph(&topic, state->pending, state->pendingLength, HLPC_BLOCK_LIST_ITEM, 0);
    state->pendingLength = 0;
    state->pending[0] = '\0';
    if (argLen > 0)
      appendPara(state->pending, &state->pendingLength, ' ', arg, argLen);
  } else if (kind == Directive::kEndlist) {
    if (!state->inList)
      emitWarning(".endlist without an open .list");
    state->inList = false;
  } else if (kind == Directive::kTable) {
    state->inTable = true;
    state->tableAt = {currentFile, currentLine};
  } else if (kind == Directive::kEndtable) {
    if (!state->inTable)
      emitWarning(".endtable without an open .table");
    else
      endVerbatim(state, false);
    state->inTable = false;
  } else if (kind == Directive::kCode) {
    state->inCode = true;
    state->codeAt = {currentFile, currentLine};
  } else if (kind == Directive::kEndcode) {
    if (!state->inCode)
      emitWarning(".endcode without an open .code");
    else
      endVerbatim(state, false);
    state->inCode = false;
  } else if (kind == Directive::kNote) {
    state->inNote = true;
    state->noteAt = {currentFile, currentLine};
    state->noteKind = startsWith(arg, "tip") ? 1 : startsWith(arg, "warning") ? 2 : 0;
    if (state->noteKind == 0 && *arg && !startsWith(arg, "note")) {
      size_t word = 0;
      while (arg[word] && !isWs(arg[word]))
        ++word;
      emitWarning("unknown note kind '%.*s' makes a plain note (the kinds are tip and warning, "
                  "in lower case)",
                  static_cast<int>(word), arg);
    }
  } else if (kind == Directive::kEndnote) {
    if (!state->inNote)
      emitWarning(".endnote without an open .note");
    state->inNote = false;
  } else if (kind == Directive::kIndex) {
    if (!*arg) {
      emitError(".index requires a keyword");
      return;
    }
    IndexEntry entry;
    entry.keyword =
        hlpcKeepCut(std::string_view(arg, static_cast<size_t>(argLen)), kHelpKeywordSize);
    entry.topic = state->currentTopic;
    hlpcRecs.indexEntries.push_back(entry);
  } else if (kind == Directive::kHr) {
    addRecord(&topic, HLPC_BLOCK_RULE, 0, nullptr, 0);
  } else if (kind == Directive::kDefault) {
    if (sFirstDefaultTopic)
      emitWarning("a second .default; the first, at %s:%d in topic '%s', stays the default",
                  placeName(sFirstDefault.file), sFirstDefault.line, sFirstDefaultTopic);
    else {
      sFirstDefault = {currentFile, currentLine};
      sFirstDefaultTopic = topic.id;
    }
    topic.isDefault = true;
  } else {
    emitWarning("unknown directive .%s%s", name, suggestDirective(name).c_str());
  }
}

// A directive moved off the start of its line is plain text.
void warnIndentedDirective(const char *line) {
  const char *p = line;
  while (*p == ' ' || *p == '\t')
    ++p;
  if (*p != '.')
    return;
  std::string_view name = directiveName(p);
  if (directiveOf(name) != Directive::kUnknown &&
      (p[1 + name.size()] == '\0' || isWs(p[1 + name.size()])))
    emitWarning("an indented .%.*s is text, not a directive (start the line with the dot)",
                static_cast<int>(name.size()), name.data());
}

void handleLine(ParseState *state, const char *line, int32_t length, int depth) {
  bool verbatim = state->inCode || state->inTable;
  if (line[0] == '#' && !verbatim)
    return;
  if (line[0] == '.') {
    if (!verbatim || (state->inCode && startsWith(line, ".endcode")) ||
        (state->inTable && startsWith(line, ".endtable"))) {
      directive(state, line, depth);
      return;
    }
    noteVerbatimDirective(state, line);
  } else if ((line[0] == ' ' || line[0] == '\t') && !verbatim) {
    warnIndentedDirective(line);
  }
  if (state->currentTopic < 0)
    return;
  if (verbatim)
    appendPara(state->pending, &state->pendingLength, '\n', line, length);
  else if (length == 0)
    flushPending(state);
  else
    appendPara(state->pending, &state->pendingLength, ' ', line, length);
}

// Counts cost bytes of an include of path against the compile's budget; past
// it, one error at the place of the .include line ends the compile.
void chargeInclude(const char *path, uint64_t cost) {
  if (cost > includeBudget - std::min(sIncludeWork, includeBudget)) {
    emitError("including '%s' goes past %llu MiB read through includes in one compile (each "
              "include counts at least %llu bytes)",
              path, static_cast<unsigned long long>(includeBudget >> 20),
              static_cast<unsigned long long>(kHlpcIncludeMinCost));
    hlpcGiveUp();
  }
  sIncludeWork += cost;
}

} // namespace

uint64_t includeBudget = kHlpcIncludeBudget;

int imageRefFind(const char *name) {
  auto it = sImageIndex.find(imageKey(name));
  return it == sImageIndex.end() ? -1 : it->second;
}

void parseReset() {
  std::unordered_map<std::string, int>().swap(sImageIndex);
  sFirstDefault = {};
  sFirstDefaultTopic = nullptr;
  sKeptSection = "";
  sIncludeWork = 0;
  std::vector<HelpBlock>().swap(sSpareBlocks);
}

void addRecord(HelpTopic *topic, uint8_t type, uint8_t flag, const char *bytes, int32_t count) {
  HelpBlock block;
  block.type = type;
  block.flag = flag;
  if (bytes && count > 0) {
    block.text = HelpText(hlpcKeep(bytes, static_cast<size_t>(count)), static_cast<size_t>(count));
    block.length = count;
  }
  topic->blocks.push_back(std::move(block));
}

void flushParagraph(HelpTopic *topic, const char *text, int32_t length, uint8_t type,
                    uint8_t flag) {
  while (length > 0 &&
         (text[length - 1] == ' ' || text[length - 1] == '\r' || text[length - 1] == '\n'))
    --length;
  if (length > 0)
    addRecord(topic, type, flag, text, length);
}

void appendPara(char *buffer, int32_t *length, char separator, const char *bytes, int32_t count) {
  if (separator && *length >= 1 && *length <= kHlpcParaSize - 2)
    buffer[(*length)++] = separator;
  int32_t room = kHlpcParaSize - 1 - *length;
  int32_t take = std::min(count, room);
  if (take > 0) {
    std::memcpy(buffer + *length, bytes, static_cast<size_t>(take));
    *length += take;
  }
  buffer[*length] = '\0';
  if (take < count)
    emitError("paragraph exceeds %d bytes; truncated", kHlpcParaSize);
}

void flushPending(ParseState *state) {
  uint8_t type = HLPC_BLOCK_PARAGRAPH, flag = 0;
  if (state->inCode) {
    type = HLPC_BLOCK_CODE;
  } else if (state->inTable) {
    type = HLPC_BLOCK_TABLE;
  } else if (state->inNote) {
    type = HLPC_BLOCK_NOTE;
    flag = static_cast<uint8_t>(state->noteKind);
  } else if (state->inList) {
    type = HLPC_BLOCK_LIST_ITEM;
  }
  if (state->currentTopic >= 0 && state->pendingLength > 0) {
    HelpTopic &topic = topicOf(state);
    size_t before = topic.blocks.size();
    flushParagraph(&topic, state->pending, state->pendingLength, type, flag);
    if (type == HLPC_BLOCK_TABLE && topic.blocks.size() > before) {
      std::string_view text = topic.blocks.back().text;
      if (hasColumnGap(text) && hlpcTableCells(text).empty())
        emitWarningAt(state->tableAt,
                      "the columns of this .table do not line up in every line, so it shows as "
                      "preformatted text");
    }
  }
  state->pendingLength = 0;
  state->pending[0] = '\0';
}

void parseFile(const char *path, ParseState *state, int depth) {
  // Every include counts, also one refused below: a fan-out past the depth
  // limit repeats its refusals as often as it would read its files.
  if (depth > 0)
    chargeInclude(path, kHlpcIncludeMinCost);
  if (depth > kHlpcMaxIncludeDepth) {
    emitError("include depth exceeded (max %d)", kHlpcMaxIncludeDepth);
    return;
  }
  if (depth > 0 && std::strlen(path) >= kPlatformPathSize) {
    emitError("cannot open '%s': %s", path, std::strerror(ENAMETOOLONG));
    return;
  }
  FileId id{};
  const char *why = nullptr;
  FILE *file = openSource(path, depth > 0, &id, &why);
  if (!file) {
    emitError("cannot open '%s': %s", path, why);
    return;
  }
  // A file that includes itself, directly or through others, can only end
  // at the depth limit, after reading itself over and over (ever more often
  // when it includes itself more than once); it ends here instead, with the
  // same error.
  for (int d = 0; d < depth; ++d) {
    if (sOpenIds[d].dev == id.dev && sOpenIds[d].ino == id.ino) {
      std::fclose(file);
      emitError("include depth exceeded (max %d)", kHlpcMaxIncludeDepth);
      return;
    }
  }
  if (depth > 0 && static_cast<uint64_t>(std::max<off_t>(id.size, 0)) > kHlpcIncludeMinCost) {
    scratchSetSource(depth, file);
    chargeInclude(path, static_cast<uint64_t>(id.size) - kHlpcIncludeMinCost);
  }
  sOpenIds[depth] = id;
  scratchSetSource(depth, file);

  const char *savedFile = currentFile;
  int savedLine = currentLine;
  char savedSection[kHelpSectionSize];
  std::memcpy(savedSection, currentSection, sizeof savedSection);
  hlpcRecs.sourceNames.emplace_back(path);
  currentFile = hlpcRecs.sourceNames.back().c_str();
  currentLine = 0;
  hlpcInfo("  parsing %s\n", path);

  LineReader reader{file};
  std::vector<char> copy(kHlpcLineMax + 1);
  char *line = nullptr;
  int length = 0;
  bool nul = false, tooLong = false;
  while (reader.next(copy.data(), &line, &length, &nul, &tooLong)) {
    ++currentLine;
    if (currentLine % 64 == 0)
      tick();
    if (tooLong) {
      emitError("line exceeds %d characters", kHlpcLineMax - 2);
      continue;
    }
    if (nul) {
      emitError("NUL byte in line");
      continue;
    }
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
      --length;
    line[length] = '\0';
    handleLine(state, line, length, depth);
  }
  // A file that stops being readable part way would otherwise compile as if
  // it ended there.
  if (reader.readErrno)
    emitError("cannot read '%s': %s", path, std::strerror(reader.readErrno));

  scratchSetSource(depth, nullptr);
  std::fclose(file);

  if (depth == 0) {
    // A block left open is named with the place it was opened at, which may
    // lie in an included file, far from the last line of this one.
    if (state->inCode || state->inTable)
      endVerbatim(state, true);
    if (state->inCode)
      emitWarning("unterminated .code block at end of file (opened at %s:%d)",
                  placeName(state->codeAt.file), state->codeAt.line);
    if (state->inTable)
      emitWarning("unterminated .table block at end of file (opened at %s:%d)",
                  placeName(state->tableAt.file), state->tableAt.line);
    warnOpenBlocks(state, "end of file");
    flushPending(state);
    closeTopic(state);
    state->inList = state->inTable = state->inCode = state->inNote = false;
    state->currentTopic = -1;
  }
  currentFile = savedFile;
  currentLine = savedLine;
  std::memcpy(currentSection, savedSection, sizeof savedSection);
}
