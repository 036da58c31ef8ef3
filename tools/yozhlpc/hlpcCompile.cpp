// The compile: host interface, message channel, the checks between the
// passes, the string table and the search index.
#include "hlpcInternal.h"
#include "hlpcOutput.h"
#include "platformThread.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <sys/mman.h>
#include <unordered_map>
#include <utility>

const char *idsPath = nullptr;
const char *joinsPath = nullptr;

HelpRecords hlpcRecs;
std::vector<Trigram> trigrams;
std::vector<char> strTab;
int strCount = 0;
uint64_t strTabWanted = 0;

bool quietMode = false;
bool lenientLinks = false;
const char *htmlPath = nullptr;
char imageDir[260] = ".";
int errorCount = 0;
int warningCount = 0;
bool warningsFail = false;
const char *currentFile = nullptr;
int currentLine = 0;
char currentSection[kHelpSectionSize] = {};

namespace {

// Why a compile was cut short.
enum class Cut { kStop, kOutOfMemory, kErrors };

// The one way back to the recovery point in hlpcCompile, from a stop request,
// a failed allocation or an error after which going on makes no sense. It
// derives from std::bad_alloc because a new-handler may throw nothing else;
// no other code catches it.
class CompileJump : public std::bad_alloc {
public:
  explicit CompileJump(Cut cut) : mCut(cut) {}
  Cut cut() const { return mCut; }
  const char *what() const noexcept override { return "help compile cut short"; }

private:
  Cut mCut;
};

// Trigram digits and the break: 36 characters and one more code.
constexpr unsigned kTrigramCodes = 37;
constexpr unsigned kTrigramCells = kTrigramCodes * kTrigramCodes * kTrigramCodes;
// A trigram cell's mark of the last topic that showed it, as topic number +
// 1 (0: none yet). Pass 3 runs only on helps of at most 65,535 topics, so
// the marks fit 16 bits and the largest also stands for "seen in every
// topic": its own topic would be the last one anyway.
constexpr uint16_t kSeenEverywhere = 0xFFFF;
static_assert(kHlpcMaxTopics <= kSeenEverywhere);

HlpcMessageFn sMessageFn = nullptr;
void *sMessageCtx = nullptr;
HlpcTickFn sTickFn = nullptr;
void *sTickCtx = nullptr;
HlpcProgressFn sProgressFn = nullptr;
void *sProgressCtx = nullptr;
int sProgressDone = 0;
int sProgressTotal = 0;

bool sAbortArmed = false;
// Links that the checks turned into paragraphs: the search text changed
// after parsing.
bool sLinksChanged = false;
bool sReportingOom = false; // fatalOom is sending its message
std::new_handler sPrevNewHandler = nullptr;
bool sNewHandlerInstalled = false;

// The text store: texts are packed one after another into large chunks, so a
// help's many short texts cost their bytes and a NUL each, with no per-text
// allocation. A text too large to pack well gets a chunk of its own. Chunks
// are mapped directly and asked for large pages: the store holds about as
// many bytes as the sources, and taking them a small page at a time costs
// more than copying them.
constexpr size_t kKeepChunk = 4u << 20;
struct KeepStore {
  std::vector<std::pair<void *, size_t>> chunks; // mapped regions
  char *at = nullptr;
  size_t left = 0;
};
KeepStore sKeep;

// Large pages are used only where a region covers them whole, so a chunk
// starts at their boundary: mapped with room to spare, and the spare
// unmapped.
constexpr size_t kLargePage = 2u << 20;

char *keepMap(size_t size) {
  sKeep.chunks.reserve(sKeep.chunks.size() + 1);
  size_t spare = size >= kLargePage ? kLargePage : 0;
  void *p = mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    fatalOom();
  char *start = static_cast<char *>(p);
  if (spare) {
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    size_t head = (kLargePage - at % kLargePage) % kLargePage;
    if (head)
      munmap(p, head);
    if (spare - head)
      munmap(start + head + size, spare - head);
    start += head;
  }
  madvise(start, size, MADV_HUGEPAGE); // a hint; small pages work as well
  sKeep.chunks.emplace_back(start, size);
  return start;
}

void keepRelease() {
  for (const auto &[p, size] : sKeep.chunks)
    munmap(p, size);
  std::vector<std::pair<void *, size_t>>().swap(sKeep.chunks);
  sKeep.at = nullptr;
  sKeep.left = 0;
}

// Open-addressing slots of the string table: the FNV-1a hash of a string and
// its offset, -1 for an empty slot. The hash is kept so that most slots of
// other strings are passed without a visit to the table's bytes, and so that
// growing the slots hashes nothing again.
struct StrSlot {
  uint32_t hash = 0;
  int32_t offset = -1;
};
std::vector<StrSlot> sStrHash;

// The slot a hash starts probing from. FNV-1a's low bits vary little between
// strings that differ only near their end ("Topic 1", "Topic 2", ...), and
// runs of neighbouring slots would lengthen every probe; mixing first spreads
// them over the whole table.
uint32_t slotOf(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// A topic as the id checks sort and search it. The first eight bytes of the
// id, big-endian and padded with zeros, settle most comparisons without a
// visit to the id itself.
struct TopicKey {
  uint64_t prefix;
  const char *id;
  int32_t topic;
};

// What a compile cut short must close, remove or free.
struct Scratch {
  FILE *sources[kHlpcMaxIncludeDepth + 1] = {};
  FILE *output = nullptr;
  char outPath[kPlatformPathSize] = {};
  char htmlPath[kPlatformPathSize] = {};
  std::unique_ptr<ParseState> state;
  std::vector<TopicKey> topicOrder; // the topics sorted by id
};
Scratch sScratch;

// Set on the threads a compile starts: they send no message, call no host
// callback, and leave a failed allocation to the compiling thread.
thread_local bool tWorker = false;

void sendLine(const char *line) {
  if (sMessageFn)
    sMessageFn(sMessageCtx, line);
  else
    std::fprintf(stderr, "%s\n", line);
}

// Room for a diagnostic that names two paths of the host's longest length:
// the reason comes last, and a line cut to a smaller buffer loses it.
constexpr size_t kLineSize = 2 * PATH_MAX + 512;

void sendFormatted(const char *format, va_list ap) {
  char line[kLineSize];
  std::vsnprintf(line, sizeof line, format, ap);
  size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n')
    line[n - 1] = '\0';
  sendLine(line);
}

void diagAt(const char *kind, const char *format, va_list ap) {
  char line[kLineSize];
  // Outside any source (a file given on the command line that cannot be
  // opened, a limit of the whole help) the place is "<unknown>:0", so that
  // every diagnostic has the same form for tools that read them.
  int n = std::snprintf(line, sizeof line, "%s: %s:%d: ", kind,
                        currentFile ? currentFile : "<unknown>", currentLine);
  if (n >= 0 && static_cast<size_t>(n) < sizeof line - 1)
    std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, ap);
  sendLine(line);
}

void placeAt(const char *file, int line) {
  currentFile = file;
  currentLine = line;
}

void progressStep() {
  if (sProgressDone >= sProgressTotal)
    return;
  ++sProgressDone;
  if (sProgressFn)
    sProgressFn(sProgressCtx, sProgressDone, sProgressTotal);
}

void compileNewHandler() {
  fatalOom();
}

// Puts the host's new-handler back if a compile's is installed.
void restoreNewHandler() {
  if (sNewHandlerInstalled) {
    std::set_new_handler(sPrevNewHandler);
    sNewHandlerInstalled = false;
  }
}

// Installs the compile's new-handler for the life of the object and puts the
// host's one back however the compile is left.
struct NewHandlerGuard {
  NewHandlerGuard() {
    sPrevNewHandler = std::set_new_handler(compileNewHandler);
    sNewHandlerInstalled = true;
  }
  ~NewHandlerGuard() { restoreNewHandler(); }
  NewHandlerGuard(const NewHandlerGuard &) = delete;
  NewHandlerGuard &operator=(const NewHandlerGuard &) = delete;
};

TopicKey topicKey(const char *id, int32_t topic) {
  uint64_t prefix = 0;
  int i = 0;
  for (; i < 8 && id[i]; ++i)
    prefix = prefix << 8 | static_cast<unsigned char>(id[i]);
  prefix <<= 8 * (8 - i);
  return {prefix, id, topic};
}

// Byte-wise, as strcmp orders the ids.
int compareIds(const TopicKey &a, const TopicKey &b) {
  if (a.prefix != b.prefix)
    return a.prefix < b.prefix ? -1 : 1;
  // Equal prefixes that end within eight bytes are equal ids.
  if ((a.prefix & 0xFF) == 0)
    return 0;
  return std::strcmp(a.id + 8, b.id + 8);
}

// By id, ties in the order of definition.
bool compareTopicsById(const TopicKey &a, const TopicKey &b) {
  int c = compareIds(a, b);
  return c != 0 ? c < 0 : a.topic < b.topic;
}

// An index entry by its keyword with the ASCII capitals made small, which
// orders as comparing the keywords ignoring case; then by its place, so that
// keywords differing only in case stay in source order.
struct IndexKey {
  const char *folded;
  uint32_t entry;
};

bool compareIndexEntries(const IndexKey &a, const IndexKey &b) {
  int c = std::strcmp(a.folded, b.folded);
  return c != 0 ? c < 0 : a.entry < b.entry;
}

// Sorting on folded copies keeps the many comparisons to plain byte
// compares.
void sortIndex() {
  std::vector<IndexEntry> &entries = hlpcRecs.indexEntries;
  size_t bytes = 0;
  for (const IndexEntry &e : entries)
    bytes += std::strlen(e.keyword) + 1;
  std::string folded(bytes, '\0');
  std::vector<IndexKey> keys(entries.size());
  size_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    keys[i] = {folded.data() + at, static_cast<uint32_t>(i)};
    for (const char *p = entries[i].keyword; *p; ++p) {
      char c = *p;
      folded[at++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    folded[at++] = '\0';
  }
  std::sort(keys.begin(), keys.end(), compareIndexEntries);
  std::vector<IndexEntry> sorted;
  sorted.reserve(entries.size());
  for (const IndexKey &k : keys)
    sorted.push_back(entries[k.entry]);
  entries.swap(sorted);
}

bool compareTrigrams(const Trigram &a, const Trigram &b) {
  return std::memcmp(a.chars, b.chars, 3) < 0;
}

// ---------------------------------------------------------------------------
// Regrouping the contents by section
// ---------------------------------------------------------------------------

struct SectionPath {
  int32_t entry;  // the TocEntry whose section first showed the path
  int32_t length; // length of the prefix
};

struct Regroup {
  const std::vector<TocEntry> &old;
  std::vector<TocEntry> &out;
  std::vector<SectionPath> paths;
  std::unordered_map<std::string_view, int> pathIndex;
  std::vector<std::vector<int>> children; // per path, direct children in order
  std::unordered_map<std::string_view, std::vector<int>> entriesOf;

  std::string_view text(int path) const {
    const SectionPath &p = paths[static_cast<size_t>(path)];
    return std::string_view(old[static_cast<size_t>(p.entry)].section,
                            static_cast<size_t>(p.length));
  }

  void add(int entry, size_t length) {
    std::string_view key(old[static_cast<size_t>(entry)].section, length);
    if (pathIndex.count(key))
      return;
    pathIndex.emplace(key, static_cast<int>(paths.size()));
    paths.push_back({entry, static_cast<int32_t>(length)});
  }

  void emitTocSection(int path, int32_t depth) {
    std::string_view prefix = text(path);
    size_t bar = prefix.rfind('|');
    std::string_view last = bar == std::string_view::npos ? prefix : prefix.substr(bar + 1);
    TocEntry heading;
    heading.title = hlpcKeepCut(last, kHelpTitleSize);
    heading.topic = -1;
    heading.depth = depth;
    out.push_back(heading);
    auto it = entriesOf.find(prefix);
    if (it != entriesOf.end()) {
      for (int i : it->second) {
        TocEntry copy = old[static_cast<size_t>(i)];
        copy.depth += depth + 1;
        out.push_back(copy);
      }
    }
    for (int child : children[static_cast<size_t>(path)])
      emitTocSection(child, depth + 1);
  }
};

void regroupToc() {
  const std::vector<TocEntry> &old = hlpcRecs.tocEntries;
  bool any = std::any_of(old.begin(), old.end(), [](const TocEntry &e) { return e.section[0]; });
  if (!any)
    return;
  std::vector<TocEntry> out;
  Regroup r{old, out, {}, {}, {}, {}};
  for (size_t i = 0; i < old.size(); ++i) {
    const char *s = old[i].section;
    size_t len = std::strlen(s);
    if (len == 0)
      continue;
    for (size_t j = 1; j < len; ++j)
      if (s[j] == '|')
        r.add(static_cast<int>(i), j);
    r.add(static_cast<int>(i), len);
    r.entriesOf[std::string_view(s, len)].push_back(static_cast<int>(i));
  }
  r.children.resize(r.paths.size());
  std::vector<int> topLevel;
  for (size_t k = 0; k < r.paths.size(); ++k) {
    std::string_view p = r.text(static_cast<int>(k));
    size_t bar = p.rfind('|');
    if (bar == std::string_view::npos) {
      topLevel.push_back(static_cast<int>(k));
      continue;
    }
    auto parent = r.pathIndex.find(p.substr(0, bar));
    if (parent != r.pathIndex.end())
      r.children[static_cast<size_t>(parent->second)].push_back(static_cast<int>(k));
  }
  out.reserve(old.size() + r.paths.size());
  for (const TocEntry &e : old)
    if (!e.section[0])
      out.push_back(e);
  for (int k : topLevel)
    r.emitTocSection(k, 0);
  int sections = static_cast<int>(r.paths.size());
  hlpcRecs.tocEntries.swap(out);
  hlpcInfo("  regrouped TOC: %d sections, %d entries\n", sections,
           static_cast<int>(hlpcRecs.tocEntries.size()));
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

// Topics whose id an earlier topic has: links never lead to them.
std::vector<char> sLaterDuplicate;

void checkTopicIds() {
  std::vector<TopicKey> &order = sScratch.topicOrder;
  order.resize(hlpcRecs.topics.size());
  sLaterDuplicate.assign(hlpcRecs.topics.size(), 0);
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = topicKey(hlpcRecs.topics[i].id, static_cast<int32_t>(i));
  std::sort(order.begin(), order.end(), compareTopicsById);
  for (size_t i = 0; i < order.size();) {
    const HelpTopic &first = hlpcRecs.topics[static_cast<size_t>(order[i].topic)];
    placeAt(first.sourceFile, first.sourceLine);
    if (joinedHas(first.id))
      emitError("topic '%s' is already in the help this one joins", first.id);
    size_t j = i + 1;
    for (; j < order.size(); ++j) {
      if (compareIds(order[j], order[i]) != 0)
        break;
      const HelpTopic &again = hlpcRecs.topics[static_cast<size_t>(order[j].topic)];
      sLaterDuplicate[static_cast<size_t>(order[j].topic)] = 1;
      placeAt(again.sourceFile, again.sourceLine);
      const char *firstFile = first.sourceFile ? first.sourceFile : "<unknown>";
      if (lenientLinks)
        emitWarning("topic '%s' is given again (first at %s:%d); the first is kept", again.id,
                    firstFile, first.sourceLine);
      else
        emitError("topic '%s' is given again (first at %s:%d)", again.id, firstFile,
                  first.sourceLine);
    }
    i = j;
  }
  placeAt(nullptr, 0);
}

// The topic a link to id leads to (the first of that id), or -1.
int32_t topicFind(const char *id) {
  const std::vector<TopicKey> &order = sScratch.topicOrder;
  TopicKey key = topicKey(id, 0);
  auto it =
      std::lower_bound(order.begin(), order.end(), key,
                       [](const TopicKey &a, const TopicKey &b) { return compareIds(a, b) < 0; });
  return it != order.end() && compareIds(*it, key) == 0 ? it->topic : -1;
}

// How many misspelt link targets get a suggestion: each costs a look at
// every id, so a help full of broken links does not crawl.
constexpr int kMostSuggestions = 100;
int sSuggestionsLeft = 0;

// "; did you mean 'ID'?" with the topic id nearest to a missing target, or
// "".
std::string suggestTopic(const char *target) {
  if (sSuggestionsLeft <= 0)
    return std::string();
  --sSuggestionsLeft;
  std::string_view want(target);
  size_t limit = hlpcSuggestLimit(want.size());
  const char *best = nullptr;
  for (const TopicKey &k : sScratch.topicOrder) {
    size_t d = hlpcEditDistance(want, k.id, limit);
    if (d <= limit) {
      best = k.id;
      if (d == 0)
        break;
      limit = d - 1;
    }
  }
  return best ? std::string("; did you mean '") + best + "'?" : std::string();
}

// The topic each link leads to (-1 for none), in the order of the LinkRefs.
std::vector<int32_t> sLinkTargets;

void checkLinks() {
  sSuggestionsLeft = kMostSuggestions;
  sLinkTargets.assign(hlpcRecs.linkRefs.size(), -1);
  for (size_t li = 0; li < hlpcRecs.linkRefs.size(); ++li) {
    const LinkRef &ref = hlpcRecs.linkRefs[li];
    HelpBlock &block =
        hlpcRecs.topics[static_cast<size_t>(ref.topic)].blocks[static_cast<size_t>(ref.block)];
    // The target id ends at the block's NUL byte.
    const char *target = block.text.c_str();
    sLinkTargets[li] = topicFind(target);
    if (sLinkTargets[li] >= 0 || joinedHas(target))
      continue;
    placeAt(ref.sourceFile, ref.sourceLine);
    std::string near = suggestTopic(target);
    if (lenientLinks) {
      emitWarning("link to missing topic '%s' shown as plain text%s", target, near.c_str());
      size_t idLen = std::strlen(target);
      size_t shownLen = block.text.size() - idLen - 1;
      // Both parts are followed by a NUL byte already: shown as they stand.
      block.text = shownLen > 0 ? HelpText(target + idLen + 1, shownLen) : HelpText(target, idLen);
      block.type = HLPC_BLOCK_PARAGRAPH;
      block.flag = 0;
      sLinksChanged = true;
      block.length = static_cast<int32_t>(block.text.size());
    } else {
      emitError("link to missing topic '%s'%s", target, near.c_str());
    }
  }
  placeAt(nullptr, 0);
}

// A topic that no contents entry, index keyword or link of another topic
// leads to can be read only by chance. The topic the help opens with (the
// default one, else the first) needs none; a topic whose id an earlier one
// has is already named as given again.
void checkReach() {
  const std::vector<HelpTopic> &topics = hlpcRecs.topics;
  if (topics.empty())
    return;
  std::vector<char> reached(topics.size(), 0);
  auto reach = [&](int32_t topic) {
    if (topic >= 0 && static_cast<size_t>(topic) < reached.size())
      reached[static_cast<size_t>(topic)] = 1;
  };
  for (const TocEntry &e : hlpcRecs.tocEntries)
    reach(e.topic);
  for (const IndexEntry &e : hlpcRecs.indexEntries)
    reach(e.topic);
  for (size_t li = 0; li < sLinkTargets.size(); ++li)
    if (sLinkTargets[li] != hlpcRecs.linkRefs[li].topic)
      reach(sLinkTargets[li]);
  auto opening =
      std::find_if(topics.begin(), topics.end(), [](const HelpTopic &t) { return t.isDefault; });
  reach(opening == topics.end() ? 0 : static_cast<int32_t>(opening - topics.begin()));
  for (size_t i = 0; i < topics.size(); ++i) {
    if (reached[i] || sLaterDuplicate[i])
      continue;
    placeAt(topics[i].sourceFile, topics[i].sourceLine);
    emitWarning("topic '%s' is not reached from the contents, the index or any link", topics[i].id);
  }
  placeAt(nullptr, 0);
  std::vector<int32_t>().swap(sLinkTargets);
  std::vector<char>().swap(sLaterDuplicate);
}

void checkImages() {
  for (const ImageRef &ref : hlpcRecs.imageRefs) {
    FILE *f = std::fopen(ref.path, "rb");
    int err = f ? 0 : errno;
    if (f) {
      // A folder opens like a file; reading tells them apart, as reading the
      // picture into the compiled file would.
      errno = 0;
      if (std::fgetc(f) == EOF && std::ferror(f))
        err = errno ? errno : EIO;
      std::fclose(f);
    }
    if (err) {
      placeAt(ref.sourceFile, ref.sourceLine);
      emitError("cannot read image '%s': %s", ref.path, std::strerror(err));
    }
  }
  placeAt(nullptr, 0);
}

// ---------------------------------------------------------------------------
// Pass 2 and pass 3
// ---------------------------------------------------------------------------

uint32_t fnv1a(const char *text) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}

void pass2() {
  hlpcInfo("Pass 2: Building string table...\n");
  // Room for every string at once: growing the slots step by step would
  // place every string again at each step.
  size_t most =
      1 + 2 * hlpcRecs.topics.size() + hlpcRecs.tocEntries.size() + hlpcRecs.indexEntries.size();
  size_t cap = 1024;
  while (cap < 2 * most + 2)
    cap *= 2;
  sStrHash.assign(cap, StrSlot{});
  strTab.reserve(65536);
  strTableAdd("");
  for (HelpTopic &t : hlpcRecs.topics) {
    t.idStr = strTableAdd(t.id);
    t.titleStr = strTableAdd(t.title);
  }
  for (TocEntry &e : hlpcRecs.tocEntries)
    e.titleStr = strTableAdd(e.title);
  for (IndexEntry &e : hlpcRecs.indexEntries)
    e.keywordStr = strTableAdd(e.keyword);
  hlpcInfo("  %d unique strings, %d bytes\n", strCount, static_cast<int>(strTab.size()));
  progressStep();
}

// Search-text bytes to trigram digits: 0 to 9, then the letters of either
// case as 10 to 35; kTrigramBreak for every byte that breaks a trigram.
constexpr int kTrigramBreak = 36;
struct TrigramMap {
  uint8_t code[256];
  constexpr TrigramMap() : code() {
    for (int c = 0; c < 256; ++c)
      code[c] = kTrigramBreak;
    for (int c = '0'; c <= '9'; ++c)
      code[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'z'; ++c) {
      code[c] = static_cast<uint8_t>(c - 'a' + 10);
      code[c - 'a' + 'A'] = static_cast<uint8_t>(c - 'a' + 10);
    }
  }
};
constexpr TrigramMap sTrigramMap;
constexpr char sTrigramChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

bool searchable(uint8_t type) {
  switch (type) {
  case HLPC_BLOCK_PARAGRAPH:
  case HLPC_BLOCK_H1:
  case HLPC_BLOCK_H2:
  case HLPC_BLOCK_H3:
  case HLPC_BLOCK_LINK:
  case HLPC_BLOCK_LIST_ITEM:
  case HLPC_BLOCK_TABLE:
  case HLPC_BLOCK_NOTE:
  case HLPC_BLOCK_CODE:
    return true;
  default:
    return false;
  }
}

// The search index being built: the direct lookup of every possible
// trigram and the trigrams found, each with its topics.
struct TrigramTables {
  // One cell per possible trigram: the mark of the last topic that showed
  // it, and (apart, being seldom needed) its index into found + 1, 0 for none
  // yet.
  std::vector<uint16_t> seen;
  std::vector<int32_t> index;
  std::vector<Trigram> found;

  void start() {
    seen.assign(kTrigramCells, 0);
    index.assign(kTrigramCells, 0);
    for (unsigned i = 0; i < kTrigramCells; ++i)
      if (i / (kTrigramCodes * kTrigramCodes) == kTrigramBreak ||
          i / kTrigramCodes % kTrigramCodes == kTrigramBreak || i % kTrigramCodes == kTrigramBreak)
        seen[i] = kSeenEverywhere;
    found.reserve(1024);
  }

  // Adds the trigrams of one piece of a topic's search text. The pieces (the
  // title and the texts of the blocks) are joined by spaces in the search
  // text, and a space breaks every trigram, so each piece is scanned on its
  // own.
  //
  // Every position costs one cell lookup: the cells of sequences with a
  // break in them, and of trigrams whose list is full, are marked as seen in
  // every topic, so the one test skips them along with repeats within a
  // topic.
  void add(std::string_view piece, uint16_t mark) {
    // The loop keeps to registers; what a new sighting needs is apart.
    const uint16_t *const cells = seen.data();
    unsigned ab = kTrigramBreak * kTrigramCodes + kTrigramBreak, b = kTrigramBreak;
    for (unsigned char byte : piece) {
      unsigned c = sTrigramMap.code[byte];
      unsigned at = ab * kTrigramCodes + c;
      ab = b * kTrigramCodes + c;
      b = c;
      if (cells[at] < mark) [[unlikely]]
        sighted(at, mark);
    }
  }

  // Trigram cell at seen in topic mark - 1 for the first time.
  [[gnu::noinline]] void sighted(unsigned at, uint16_t mark) {
    seen[at] = mark;
    int32_t &slot = index[at];
    if (slot == 0) {
      Trigram t;
      t.chars[0] = static_cast<unsigned char>(sTrigramChars[at / (kTrigramCodes * kTrigramCodes)]);
      t.chars[1] = static_cast<unsigned char>(sTrigramChars[at / kTrigramCodes % kTrigramCodes]);
      t.chars[2] = static_cast<unsigned char>(sTrigramChars[at % kTrigramCodes]);
      t.topics.reserve(8);
      found.push_back(std::move(t));
      slot = static_cast<int32_t>(found.size());
    }
    std::vector<uint16_t> &list = found[static_cast<size_t>(slot - 1)].topics;
    list.push_back(static_cast<uint16_t>(mark - 1));
    if (list.size() >= kHlpcMaxListed)
      seen[at] = kSeenEverywhere;
  }

  // Drops the lookup and sorts what was found.
  void finish() {
    std::vector<uint16_t>().swap(seen);
    std::vector<int32_t>().swap(index);
    std::sort(found.begin(), found.end(), compareTrigrams);
  }

  void clear() {
    std::vector<uint16_t>().swap(seen);
    std::vector<int32_t>().swap(index);
    std::vector<Trigram>().swap(found);
  }
};

// The search index built on a thread of its own while the sources are parsed:
// the parser hands over each topic once it is complete (its title and the
// texts of its searchable blocks, which stay in place in the text store), in
// topic order, so the lists come out as pass 3 would make them. Pass 3 only
// waits for it, unless links were changed after parsing, in which case it
// builds the index itself.
struct SearchPiece {
  const char *text;
  uint32_t length;
  uint16_t mark; // topic number + 1
};

class SearchWorker {
public:
  // Starts the thread; false when none can be started (the compile then
  // builds the index in pass 3).
  bool start() {
    return platformThreadStart(
        &mThread, [](void *self) { static_cast<SearchWorker *>(self)->run(); }, this);
  }

  // Hands over topic number topic, complete. Topics come in order, each
  // once; a topic that comes again, or out of order, makes the result
  // unusable (which only a source with errors does).
  void topicDone(int32_t topic) {
    if (topic != mNext || topic >= kHlpcMaxTopics) {
      mUsable = false;
      return;
    }
    ++mNext;
    const HelpTopic &t = hlpcRecs.topics[static_cast<size_t>(topic)];
    uint16_t mark = static_cast<uint16_t>(topic + 1);
    size_t titleLength = std::strlen(t.title);
    if (titleLength > 0)
      mBatch.push_back({t.title, static_cast<uint32_t>(titleLength), mark});
    for (const HelpBlock &b : t.blocks)
      if (b.length > 0 && searchable(b.type))
        mBatch.push_back({b.text.data(), static_cast<uint32_t>(b.length), mark});
    if (mBatch.size() >= kBatch)
      send();
  }

  // No more topics: the thread finishes the index.
  void close() {
    send();
    std::lock_guard<std::mutex> lock(mMutex);
    mClosed = true;
    mWake.notify_all();
  }

  // Waits for the index. True with the trigrams sorted in found when it
  // covers exactly count topics; false when it cannot be used. Sets
  // *outOfMemory when the thread ran out of memory.
  bool wait(size_t count, std::vector<Trigram> *found, bool *outOfMemory) {
    platformThreadJoin(&mThread);
    *outOfMemory = mOutOfMemory;
    if (mOutOfMemory || !mUsable || static_cast<size_t>(mNext) != count)
      return false;
    found->swap(mTables.found);
    return true;
  }

  // Stops the thread whatever it is doing (a compile cut short) and drops
  // its work.
  void halt() {
    if (mThread.started) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
        mWake.notify_all();
      }
      platformThreadJoin(&mThread);
    }
  }

  ~SearchWorker() { halt(); }

private:
  // Pieces handed over at once: a few hundred topics, and a batch small
  // enough for the allocator to reuse its memory rather than map it anew.
  static constexpr size_t kBatch = 3840;

  void send() {
    if (mBatch.empty())
      return;
    std::vector<SearchPiece> next;
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSpare.empty()) {
      next.swap(mSpare.back());
      mSpare.pop_back();
    }
    mQueue.push_back(std::move(mBatch));
    mBatch.swap(next);
    mBatch.reserve(kBatch + 256);
    mWake.notify_all();
  }

  void run() {
    tWorker = true;
    try {
      mTables.start();
      for (;;) {
        std::vector<SearchPiece> batch;
        {
          std::unique_lock<std::mutex> lock(mMutex);
          mWake.wait(lock, [this] { return mStop || mClosed || !mQueue.empty(); });
          if (mStop)
            return;
          if (mQueue.empty())
            break;
          batch.swap(mQueue.front());
          mQueue.pop_front();
        }
        for (const SearchPiece &p : batch)
          mTables.add(std::string_view(p.text, p.length), p.mark);
        // Given back to be filled again.
        batch.clear();
        std::lock_guard<std::mutex> lock(mMutex);
        mSpare.push_back(std::move(batch));
      }
      mTables.finish();
    } catch (const std::bad_alloc &) {
      mOutOfMemory = true;
      mTables.clear();
    }
  }

  PlatformThread mThread;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::vector<SearchPiece>> mQueue;  // guarded by mMutex
  std::vector<std::vector<SearchPiece>> mSpare; // guarded by mMutex
  bool mClosed = false;                         // guarded by mMutex
  bool mStop = false;                           // guarded by mMutex
  // The thread's own until it is joined.
  TrigramTables mTables;
  bool mOutOfMemory = false;
  // The compiling thread's own.
  std::vector<SearchPiece> mBatch;
  int32_t mNext = 0;
  bool mUsable = true;
};

// Pass 3's tables when it builds the index itself.
TrigramTables sSearchTables;
// The running compile's search thread, if it has one.
std::unique_ptr<SearchWorker> sSearch;

void searchHalt() {
  if (sSearch) {
    sSearch->halt();
    sSearch.reset();
  }
}

int sThreads = 0; // hlpcSetThreads; 0: from YOZ_THREADS or the processors

} // namespace

int hlpcThreads() {
  return sThreads > 0 ? sThreads : platformThreadCount();
}

namespace {

void pass3() {
  hlpcInfo("Pass 3: Building search index...\n");
  bool built = false;
  if (sSearch) {
    // A stop is asked for at the same points as when the index is built
    // here; the thread meanwhile goes on.
    for (size_t ti = 0; ti < hlpcRecs.topics.size(); ++ti)
      tick();
    bool outOfMemory = false;
    built = !sLinksChanged && sSearch->wait(hlpcRecs.topics.size(), &trigrams, &outOfMemory);
    sSearch.reset();
    if (outOfMemory)
      fatalOom();
  }
  if (!built) {
    TrigramTables &tables = sSearchTables;
    tables.start();
    for (size_t ti = 0; ti < hlpcRecs.topics.size(); ++ti) {
      tick();
      const HelpTopic &topic = hlpcRecs.topics[ti];
      uint16_t mark = static_cast<uint16_t>(ti + 1);
      tables.add(topic.title, mark);
      for (const HelpBlock &b : topic.blocks)
        if (b.length > 0 && searchable(b.type))
          tables.add(b.text, mark);
    }
    tables.finish();
    trigrams.swap(tables.found);
    tables.clear();
  }
  hlpcInfo("  %d trigrams\n", static_cast<int>(trigrams.size()));
  progressStep();
}

// Steps 4 to 17 of a compile; the result. Runs armed.
int compileSteps(const char *const *inputs, int count, const char *outPath) {
  if (joinsPath && !loadJoinedIds(joinsPath))
    ++errorCount;

  hlpcInfo("Pass 1: Parsing %d input file(s)...\n", count);
  hlpcRecs.topics.reserve(32);
  hlpcRecs.tocEntries.reserve(32);
  hlpcRecs.indexEntries.reserve(64);
  hlpcRecs.imageRefs.reserve(16);
  hlpcRecs.linkRefs.reserve(64);
  sScratch.state = std::make_unique<ParseState>();
  sLinksChanged = false;
  // With a second processor the search index is built while the sources
  // are parsed (it is needed only with a compiled file).
  if (outPath && hlpcThreads() > 1) {
    sSearch = std::make_unique<SearchWorker>();
    if (!sSearch->start())
      sSearch.reset();
  }
  for (int i = 0; i < count; ++i) {
    currentSection[0] = '\0';
    parseFile(inputs[i], sScratch.state.get(), 0);
    progressStep();
  }
  sScratch.state.reset();
  if (sSearch)
    sSearch->close();
  // An output that is a source read (an included file too) would be
  // written over; nothing is written then.
  errorCount += hlpcOutputsRead(outPath, htmlPath, idsPath);

  int topicCount = static_cast<int>(hlpcRecs.topics.size());
  if (topicCount > kHlpcMaxTopics)
    emitError("too many topics (%d, max %d)", topicCount, kHlpcMaxTopics);
  regroupToc();
  checkTopicIds();
  checkLinks();
  checkReach();
  if (!outPath)
    checkImages();
  hlpcInfo("  %d topic(s), %d TOC entries, %d index entries, %d image(s)\n", topicCount,
           static_cast<int>(hlpcRecs.tocEntries.size()),
           static_cast<int>(hlpcRecs.indexEntries.size()),
           static_cast<int>(hlpcRecs.imageRefs.size()));
  if (errorCount > 0) {
    diag("Aborting due to %d error(s).\n", errorCount);
    return 1;
  }
  if (warningsFail && warningCount > 0) {
    diag("Aborting due to %d warning(s), which fail this compile.\n", warningCount);
    return 1;
  }
  std::vector<TopicKey>().swap(sScratch.topicOrder);
  if (hlpcRecs.indexEntries.size() >= 2)
    sortIndex();

  if (htmlPath && hlpcWriteHtml(hlpcRecs, htmlPath, sScratch.htmlPath, sizeof sScratch.htmlPath)) {
    if (sScratch.htmlPath[0])
      std::remove(sScratch.htmlPath);
    sScratch.htmlPath[0] = '\0';
    return 1;
  }
  if (outPath) {
    pass2();
    pass3();
    if (pass4Serialize(outPath) != 0) {
      scratchRelease();
      return 1;
    }
  }
  if (htmlPath) {
    bool moved = platformReplaceFile(sScratch.htmlPath, htmlPath);
    int err = errno;
    if (!moved) {
      diag("error: cannot rename '%s' to '%s': %s\n", sScratch.htmlPath, htmlPath,
           std::strerror(err));
      scratchRelease();
      return 1;
    }
    sScratch.htmlPath[0] = '\0';
    hlpcInfo("HTML: wrote %s\n", htmlPath);
  }
  if (idsPath && hlpcWriteIds(hlpcRecs, idsPath) != 0)
    return 1;
  std::string warned =
      warningCount > 0 ? " " + std::to_string(warningCount) + " warning(s)." : std::string();
  hlpcInfo("Done. %d topic(s), %d TOC entries, %d index keywords, %d trigrams.%s\n", topicCount,
           static_cast<int>(hlpcRecs.tocEntries.size()),
           static_cast<int>(hlpcRecs.indexEntries.size()), static_cast<int>(trigrams.size()),
           warned.c_str());
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void hlpcInfo(const char *format, ...) {
  if (quietMode)
    return;
  va_list ap;
  va_start(ap, format);
  sendFormatted(format, ap);
  va_end(ap);
}

void diag(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  sendFormatted(format, ap);
  va_end(ap);
}

void emitError(const char *format, ...) {
  ++errorCount;
  va_list ap;
  va_start(ap, format);
  diagAt("error", format, ap);
  va_end(ap);
}

void emitWarning(const char *format, ...) {
  ++warningCount;
  va_list ap;
  va_start(ap, format);
  diagAt("warning", format, ap);
  va_end(ap);
}

void emitWarningAt(SourcePlace place, const char *format, ...) {
  ++warningCount;
  const char *file = currentFile;
  int line = currentLine;
  placeAt(place.file, place.line);
  va_list ap;
  va_start(ap, format);
  diagAt("warning", format, ap);
  va_end(ap);
  placeAt(file, line);
}

size_t hlpcEditDistance(std::string_view a, std::string_view b, size_t limit) {
  if (a.size() > b.size())
    std::swap(a, b);
  if (b.size() - a.size() > limit || b.size() >= kHelpIdSize)
    return a == b ? 0 : limit + 1;
  // Rows of the edit table over the shorter name, the two before kept for
  // a swap of neighbours (one edit: "titel" is one from "title"). A row whose
  // every cell is past the limit ends the count.
  size_t rows[3][kHelpIdSize];
  size_t *older = rows[0], *prev = rows[1], *row = rows[2];
  for (size_t i = 0; i <= a.size(); ++i)
    prev[i] = i;
  for (size_t j = 1; j <= b.size(); ++j) {
    row[0] = j;
    size_t least = row[0];
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t d =
          std::min({prev[i] + 1, row[i - 1] + 1, prev[i - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d = std::min(d, older[i - 2] + 1);
      row[i] = d;
      least = std::min(least, d);
    }
    if (least > limit)
      return limit + 1;
    std::swap(older, prev);
    std::swap(prev, row);
  }
  return std::min(prev[a.size()], limit + 1);
}

void tick() {
  if (sTickFn && !sTickFn(sTickCtx) && sAbortArmed)
    throw CompileJump(Cut::kStop);
}

void hlpcGiveUp() {
  throw CompileJump(Cut::kErrors);
}

void fatalOom() {
  // A compile's own thread hands the failure to the compiling thread.
  if (tWorker)
    throw std::bad_alloc();
  // A host's message callback may need memory to take the message; if it
  // gets none, the failure must end the compile, not report it again and
  // again, one level deeper each time.
  if (!sReportingOom) {
    sReportingOom = true;
    try {
      diag("error: out of memory\n");
    } catch (...) {
      sReportingOom = false;
      throw;
    }
    sReportingOom = false;
  }
  if (sAbortArmed)
    throw CompileJump(Cut::kOutOfMemory);
  std::exit(1);
}

// ---------------------------------------------------------------------------
// Scratch record
// ---------------------------------------------------------------------------

void scratchSetSource(int depth, FILE *file) {
  if (depth >= 0 && depth <= kHlpcMaxIncludeDepth)
    sScratch.sources[depth] = file;
}

void scratchSetOutput(FILE *file) {
  sScratch.output = file;
}

char *scratchOutPath() {
  return sScratch.outPath;
}

void scratchRelease() {
  // First, while what the threads read and write is still there.
  searchHalt();
  hlpcWriterHalt();
  for (FILE *&f : sScratch.sources) {
    if (f)
      std::fclose(f);
    f = nullptr;
  }
  if (sScratch.output)
    std::fclose(sScratch.output);
  sScratch.output = nullptr;
  if (sScratch.outPath[0])
    std::remove(sScratch.outPath);
  sScratch.outPath[0] = '\0';
  if (sScratch.htmlPath[0])
    std::remove(sScratch.htmlPath);
  sScratch.htmlPath[0] = '\0';
  sScratch.state.reset();
  std::vector<TopicKey>().swap(sScratch.topicOrder);
  sSearchTables.clear();
}

// ---------------------------------------------------------------------------
// String table
// ---------------------------------------------------------------------------

uint32_t strTableAdd(const char *text) {
  if (sStrHash.size() < static_cast<size_t>(strCount) * 2 + 2) {
    size_t cap = sStrHash.empty() ? 1024 : sStrHash.size() * 2;
    while (cap < static_cast<size_t>(strCount) * 2 + 2)
      cap *= 2;
    std::vector<StrSlot> slots(cap);
    for (const StrSlot &old : sStrHash) {
      if (old.offset < 0)
        continue;
      size_t i = slotOf(old.hash) & (cap - 1);
      while (slots[i].offset >= 0)
        i = (i + 1) & (cap - 1);
      slots[i] = old;
    }
    sStrHash.swap(slots);
    if (strTab.capacity() < 65536)
      strTab.reserve(65536);
  }
  size_t mask = sStrHash.size() - 1;
  uint32_t hash = fnv1a(text);
  for (size_t i = slotOf(hash) & mask;; i = (i + 1) & mask) {
    StrSlot &slot = sStrHash[i];
    if (slot.offset < 0) {
      size_t bytes = std::strlen(text) + 1;
      strTabWanted += bytes;
      if (strTab.size() + bytes > maxStringBytes)
        return 0;
      int32_t offset = static_cast<int32_t>(strTab.size());
      strTab.insert(strTab.end(), text, text + bytes);
      slot = {hash, offset};
      ++strCount;
      return static_cast<uint32_t>(offset);
    }
    if (slot.hash == hash && std::strcmp(strTab.data() + slot.offset, text) == 0)
      return static_cast<uint32_t>(slot.offset);
  }
}

// ---------------------------------------------------------------------------
// Records and the host interface
// ---------------------------------------------------------------------------

const char *hlpcKeep(const char *bytes, size_t count) {
  if (count == 0)
    return "";
  size_t need = count + 1;
  char *p;
  if (need > kKeepChunk / 8) {
    p = keepMap(need);
  } else {
    if (need > sKeep.left) {
      sKeep.at = keepMap(kKeepChunk);
      sKeep.left = kKeepChunk;
    }
    p = sKeep.at;
    sKeep.at += need;
    sKeep.left -= need;
  }
  std::memcpy(p, bytes, count);
  p[count] = '\0';
  return p;
}

void hlpcFreeRecords() {
  searchHalt();
  std::vector<HelpTopic>().swap(hlpcRecs.topics);
  std::vector<TocEntry>().swap(hlpcRecs.tocEntries);
  std::vector<IndexEntry>().swap(hlpcRecs.indexEntries);
  std::vector<ImageRef>().swap(hlpcRecs.imageRefs);
  std::vector<LinkRef>().swap(hlpcRecs.linkRefs);
  std::deque<std::string>().swap(hlpcRecs.sourceNames);
  keepRelease();
  std::vector<Trigram>().swap(trigrams);
  std::vector<char>().swap(strTab);
  std::vector<StrSlot>().swap(sStrHash);
  strCount = 0;
  strTabWanted = 0;
  joinedIdsFree();
  std::vector<int32_t>().swap(sLinkTargets);
  std::vector<char>().swap(sLaterDuplicate);
  parseReset();
  currentFile = nullptr;
  currentLine = 0;
}

void hlpcTopicClosed(int32_t topic) {
  if (sSearch)
    sSearch->topicDone(topic);
}

void hlpcSetThreads(int count) {
  sThreads = count < 0 ? 0 : count;
}

void hlpcSetMessageFn(HlpcMessageFn fn, void *context) {
  sMessageFn = fn;
  sMessageCtx = fn ? context : nullptr;
}

void hlpcSetTickFn(HlpcTickFn fn, void *context) {
  sTickFn = fn;
  sTickCtx = fn ? context : nullptr;
}

void hlpcAbandon() {
  if (!sAbortArmed)
    return;
  scratchRelease();
  hlpcFreeRecords();
  sAbortArmed = false;
  sProgressFn = nullptr;
  sProgressCtx = nullptr;
  sTickFn = nullptr;
  sTickCtx = nullptr;
  sMessageFn = nullptr;
  sMessageCtx = nullptr;
  quietMode = false;
  lenientLinks = false;
  warningsFail = false;
  htmlPath = nullptr;
  restoreNewHandler();
}

int hlpcCompile(const char *const *inputs, int count, const char *outPath, const char *imageDirArg,
                const char *htmlPathArg, unsigned flags, HlpcProgressFn progressFn,
                void *progressContext) {
  // A compile that a host left without returning and never abandoned must
  // not leave its files open for this one, nor its new-handler in place of
  // the host's (this compile would take it for the host's and keep it).
  if (sAbortArmed) {
    scratchRelease();
    hlpcFreeRecords();
    restoreNewHandler();
    sAbortArmed = false;
  }
  if (count < 0 || !inputs)
    count = 0;
  currentSection[0] = '\0';
  errorCount = 0;
  warningCount = 0;
  currentFile = nullptr;
  currentLine = 0;
  const char *dir = imageDirArg ? imageDirArg : ".";
  size_t dirLen = std::min(std::strlen(dir), sizeof imageDir - 1);
  std::memcpy(imageDir, dir, dirLen);
  imageDir[dirLen] = '\0';
  quietMode = (flags & HLPC_QUIET) != 0;
  lenientLinks = (flags & HLPC_LENIENT_LINKS) != 0;
  warningsFail = (flags & HLPC_WERROR) != 0;
  htmlPath = htmlPathArg;
  sProgressFn = progressFn;
  sProgressCtx = progressFn ? progressContext : nullptr;
  sProgressTotal = count + 3;
  sProgressDone = 0;

  hlpcInfo("yozhlpc: YOZ Help Compiler\n");

  int result = 1;
  sAbortArmed = true;
  {
    NewHandlerGuard handler;
    try {
      result = compileSteps(inputs, count, outPath);
    } catch (const CompileJump &jump) {
      scratchRelease();
      if (jump.cut() == Cut::kErrors)
        diag("Aborting due to %d error(s).\n", errorCount);
      else
        diag(jump.cut() == Cut::kStop ? "Stopped.\n" : "Aborting: out of memory.\n");
      result = 1;
    } catch (const std::bad_alloc &) {
      diag("error: out of memory\n");
      scratchRelease();
      diag("Aborting: out of memory.\n");
      result = 1;
    }
  }

  sAbortArmed = false;
  while (sProgressDone < sProgressTotal)
    progressStep();
  hlpcFreeRecords();
  sProgressFn = nullptr;
  sProgressCtx = nullptr;
  // The settings belong to this call; messages sent between compiles are
  // not progress of a quiet one.
  quietMode = false;
  lenientLinks = false;
  warningsFail = false;
  htmlPath = nullptr;
  return result;
}
