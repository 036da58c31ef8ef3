// The help compiler: the records that parsing a help source gathers, and the
// host interface of a compile (message channel, tick and progress callbacks,
// abandoning a compile that a host left without returning).
//
// One compile runs at a time; all of its state is module-level. Records live
// for one compile and are freed at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Block types of a topic's content, as they stand in memory and in the
// compiled file. The end block (255) is written to the file only.
enum : uint8_t {
  HLPC_BLOCK_PARAGRAPH = 1,
  HLPC_BLOCK_H1 = 2,
  HLPC_BLOCK_H2 = 3,
  HLPC_BLOCK_H3 = 4,
  HLPC_BLOCK_IMAGE = 5,
  HLPC_BLOCK_LINK = 6,
  HLPC_BLOCK_LIST_ITEM = 7,
  HLPC_BLOCK_TABLE = 8,
  HLPC_BLOCK_RULE = 9,
  HLPC_BLOCK_NOTE = 10,
  HLPC_BLOCK_CODE = 11,
  HLPC_BLOCK_END = 255,
};

// Field sizes, terminator included: longer texts are cut to size - 1 bytes.
inline constexpr size_t kHelpIdSize = 128;
inline constexpr size_t kHelpTitleSize = 256;
inline constexpr size_t kHelpSectionSize = 64;
inline constexpr size_t kHelpKeywordSize = 128;
inline constexpr size_t kHelpImageNameSize = 260;
inline constexpr size_t kHelpImagePathSize = 520;

// The bytes of a block: a view of storage that lives as long as the records
// (a compile keeps its texts in one store that it frees with them), always
// followed by a NUL byte. It may hold NUL bytes itself (a link does).
struct HelpText {
  const char *ptr = "";
  uint32_t len = 0;

  HelpText() = default;
  HelpText(const char *bytes, size_t count) : ptr(bytes), len(static_cast<uint32_t>(count)) {}
  const char *data() const { return ptr; }
  const char *c_str() const { return ptr; }
  size_t size() const { return len; }
  bool empty() const { return len == 0; }
  const char *begin() const { return ptr; }
  const char *end() const { return ptr + len; }
  operator std::string_view() const { return std::string_view(ptr, len); }
  operator std::string() const { return std::string(ptr, len); }
  friend bool operator==(const HelpText &a, std::string_view b) { return std::string_view(a) == b; }
};

// One unit of a topic's content.
struct HelpBlock {
  uint8_t type = 0;
  // Image alignment (0 left, 1 centre, 2 right) or note kind (0 note, 1 tip,
  // 2 warning); 0 for every other type.
  uint8_t flag = 0;
  // Number of bytes of text (text.size()).
  int32_t length = 0;
  // The block's bytes; empty when the block has no text. A link holds the
  // target id, one NUL byte and the link text.
  HelpText text;
};

// Texts of the records below are NUL-terminated, already cut to their field
// size, and stored like HelpText's bytes; never null ("" for none).
struct HelpTopic {
  const char *id = "";
  const char *title = ""; // empty until .title
  std::vector<HelpBlock> blocks;
  uint32_t idStr = 0; // string table offsets, set by pass 2
  uint32_t titleStr = 0;
  const char *sourceFile = nullptr; // one of HelpRecords::sourceNames
  int sourceLine = 0;
  bool isDefault = false;
};

struct TocEntry {
  const char *title = "";
  const char *section = ""; // section path in force; empty when none
  int32_t topic = -1;       // index into topics; -1 for a section heading
  int32_t depth = 0;
  uint32_t titleStr = 0; // pass 2
};

struct IndexEntry {
  const char *keyword = "";
  int32_t topic = -1;
  uint32_t keywordStr = 0; // pass 2
};

// One per distinct image name.
struct ImageRef {
  char name[kHelpImageNameSize] = {}; // as written in the source
  char path[kHelpImagePathSize] = {}; // the image folder joined with the name
  uint32_t offset = 0;                // set when the compiled file is written
  uint32_t size = 0;
  const char *sourceFile = nullptr; // first .image line that named it
  int sourceLine = 0;
};

// One per link block, checked after parsing.
struct LinkRef {
  int32_t topic = -1; // topic that holds the link block
  int32_t block = -1; // index of the block within that topic
  const char *sourceFile = nullptr;
  int sourceLine = 0;
};

// Everything one compile gathers. After the checks the contents are in their
// regrouped order and the index is sorted (keywords ignoring ASCII case).
struct HelpRecords {
  std::vector<HelpTopic> topics; // order of the .topic lines
  std::vector<TocEntry> tocEntries;
  std::vector<IndexEntry> indexEntries;
  std::vector<ImageRef> imageRefs; // order of first naming
  std::vector<LinkRef> linkRefs;
  // A copy of the path of every file opened; a deque keeps the copies in
  // place, so sourceFile pointers stay valid to the end of the compile.
  std::deque<std::string> sourceNames;
};

// ---------------------------------------------------------------------------
// Host interface
// ---------------------------------------------------------------------------

// Receives each message as one line without a line end.
using HlpcMessageFn = void (*)(void *context, const char *text);
// Asked at regular points; false asks the compile to stop.
using HlpcTickFn = bool (*)(void *context);
// done and total are step counts; done reaches total when the compile ends.
using HlpcProgressFn = void (*)(void *context, int done, int total);

// Flags of hlpcCompile.
enum : unsigned {
  HLPC_QUIET = 1u,         // no progress messages
  HLPC_LENIENT_LINKS = 2u, // duplicate ids and missing link targets are warnings
  HLPC_WERROR = 4u,        // any warning fails the compile; nothing is written
};

// Compiles count source files. Diagnostics name their place as "KIND:
// FILE:LINE: " ("<unknown>:0" outside any source); the last progress line
// counts the warnings when there were any. outPath null: the sources are
// only checked (and the HTML page and id list still written on request).
// imageDir null means ".". htmlPath null: no HTML page. progressFn may be
// null. Returns 0 on success, 1 on any failure (including a stop request,
// running out of memory and, with HLPC_WERROR, a warning; after any of them
// nothing half-made is left on disk).
int hlpcCompile(const char *const *inputs, int count, const char *outPath, const char *imageDir,
                const char *htmlPath, unsigned flags, HlpcProgressFn progressFn,
                void *progressContext);

// The number of threads a compile may use: 1 keeps it on the calling thread;
// 0 (the default) takes the environment variable YOZ_THREADS, or else the
// number of processors. The output is the same whatever the number. The
// calling thread alone calls the host's callbacks. Stays set across
// compiles.
void hlpcSetThreads(int count);

// Null restores the default (standard error). Stays set across compiles.
void hlpcSetMessageFn(HlpcMessageFn fn, void *context);
// Null means never stop. Stays set across compiles.
void hlpcSetTickFn(HlpcTickFn fn, void *context);
// For a host whose own error recovery left a compile without returning from
// hlpcCompile: closes and removes what the compile had half-made, frees its
// records, disarms it and clears the progress, tick and message callbacks.
// Does nothing when no compile is running.
void hlpcAbandon();

// Settings read by the next compile, set by the command line before the call
// (caller-owned strings; null for none): the topic id list to write, and the
// topic id list of the help that this one joins.
extern const char *idsPath;
extern const char *joinsPath;

// ---------------------------------------------------------------------------
// Message channel, for the compiler's own modules
// ---------------------------------------------------------------------------

// A progress message (printf rules), dropped in quiet mode. One trailing line
// feed is removed; the line is cut to 511 characters.
void hlpcInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A plain message that is never dropped; otherwise as hlpcInfo.
void diag(const char *format, ...) __attribute__((format(printf, 1, 2)));
