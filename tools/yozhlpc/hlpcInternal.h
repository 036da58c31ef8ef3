// Module-level state and operations that the parts of the help compiler share
// among themselves (parser, passes, file writer). Hosts use hlpc.h only.
#pragma once

#include "hlpc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Deepest .include nesting; an input file has depth 0.
inline constexpr int kHlpcMaxIncludeDepth = 16;
// The most one compile reads through .include, counting each include as at
// least kHlpcIncludeMinCost bytes: a source that includes a file twice, which
// includes the next twice and so on, would otherwise read the last one an
// exponential number of times. Far above any real help (the largest helps
// are some hundred megabytes, and they come as input files, which do not
// count); a variable so that tests can cross it cheaply.
inline constexpr uint64_t kHlpcIncludeBudget = 256u << 20;
// What an include costs at least, whatever the size of the file: opening,
// checking and closing a file and setting up its reader costs about what
// reading a page of text does. 65,536 includes of small files fit the
// budget, one for each topic that a help can hold.
inline constexpr uint64_t kHlpcIncludeMinCost = 4096;
extern uint64_t includeBudget;

// Bytes of one source line, line feed included.
inline constexpr int kHlpcLineMax = 4096;
// Room of the pending paragraph, terminator included.
inline constexpr int kHlpcParaSize = 65536;
// Most topics a compiled file can number.
inline constexpr int kHlpcMaxTopics = 65535;
// Most topic numbers the compiled file lists for one trigram: the lowest ones.
inline constexpr size_t kHlpcMaxListed = 255;

// Where a source line stands: one of sourceNames (or null) and its number.
struct SourcePlace {
  const char *file = nullptr;
  int line = 0;
};

// The parser's state for the whole of pass 1.
struct ParseState {
  int32_t currentTopic = -1; // index into topics; -1 for none
  bool inList = false;
  bool inTable = false;
  bool inCode = false;
  bool inNote = false;
  int noteKind = 0; // 0 note, 1 tip, 2 warning
  // Where each block that is open now was opened: a block left open is named
  // by its opening line, which may lie in another file or far above.
  SourcePlace listAt, tableAt, codeAt, noteAt;
  // Lines of the open .code or .table block that would be directives
  // outside it (their places and names), and whether one of them opens a
  // block of the same kind on its own line: a help about the language shows
  // directives in its blocks on purpose, so they are named only when the
  // block turns out to have swallowed them (left open to the end of the
  // input, or opened again inside itself, which an earlier missing end
  // explains).
  std::vector<std::pair<SourcePlace, std::string>> swallowed;
  bool reopened = false;
  int32_t pendingLength = 0;
  char pending[kHlpcParaSize] = {};
};

// One distinct three-character sequence of the search text.
struct Trigram {
  unsigned char chars[3] = {};
  // Increasing, no repeats, and no more than kHlpcMaxListed: topics come in
  // increasing order, so later ones could never be written.
  std::vector<uint16_t> topics;
};

// The records of the running compile.
extern HelpRecords hlpcRecs;
// Pass 3's trigrams, sorted by their bytes when the pass ends.
extern std::vector<Trigram> trigrams;
// Pass 2's string table: strings with their NULs in order of first addition.
extern std::vector<char> strTab;
extern int strCount;

// Settings and counters of the running compile.
extern bool quietMode;
extern bool lenientLinks;
extern const char *htmlPath;
extern char imageDir[260];
extern int errorCount;
extern const char *currentFile; // one of sourceNames, or null
extern int currentLine;
extern char currentSection[kHelpSectionSize];

// Diagnostics at the current place; an error adds 1 to errorCount, a warning
// 1 to warningCount.
void emitError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void emitWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A warning at another place than the line being handled (the current place
// stays as it was).
void emitWarningAt(SourcePlace place, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
extern int warningCount;
// Whether warnings fail the compile (HLPC_WERROR).
extern bool warningsFail;

// The number of single-byte edits (insert, delete, replace) that turn a into
// b, or limit + 1 when it takes more than limit: the measure by which a
// misspelt directive or topic id finds its nearest known name.
size_t hlpcEditDistance(std::string_view a, std::string_view b, size_t limit);
// The most edits a name of length n may be from the name suggested for it:
// one for short names, two for longer ones.
inline size_t hlpcSuggestLimit(size_t n) {
  return n <= 4 ? 1 : 2;
}
// Asks the host's tick callback whether to go on; a "no" during a compile
// returns to the compile's recovery point.
void tick();
// Reports running out of memory and returns to the recovery point (outside a
// compile: ends the program with status 1).
[[noreturn]] void fatalOom();
// Ends the compile at once as failed by the errors already reported (at
// least one), closing and removing whatever it had begun.
[[noreturn]] void hlpcGiveUp();

// The scratch record: files that a compile cut short must close or remove.
void scratchSetSource(int depth, FILE *file);
void scratchSetOutput(FILE *file);
// The compiled file's scratch path (kPlatformPathSize bytes; "" for none).
char *scratchOutPath();
// Closes every open file and removes the scratch files named in the record.
void scratchRelease();

// The compile's text store: a NUL-terminated copy of count bytes, kept until
// hlpcFreeRecords.
const char *hlpcKeep(const char *bytes, size_t count);
// The same for a text cut to fit a field of fieldSize bytes, terminator
// included.
inline const char *hlpcKeepCut(std::string_view text, size_t fieldSize) {
  return hlpcKeep(text.data(), std::min(text.size(), fieldSize - 1));
}

// The number of outputs (each may be null) that are one of the files the
// compile read, compared by device and inode; each is reported as an error.
int hlpcOutputsRead(const char *outPath, const char *htmlPath, const char *idsPath);

// The parser hands over each topic when it is complete (no block or title
// is added to it any more), in topic order.
void hlpcTopicClosed(int32_t topic);

// Parser.
void parseFile(const char *path, ParseState *state, int depth);
void appendPara(char *buffer, int32_t *length, char separator, const char *bytes, int32_t count);
void flushPending(ParseState *state);
void flushParagraph(HelpTopic *topic, const char *text, int32_t length, uint8_t type, uint8_t flag);
void addRecord(HelpTopic *topic, uint8_t type, uint8_t flag, const char *bytes, int32_t count);
// Index of the ImageRef named name (as platformPathSame), or -1.
int imageRefFind(const char *name);
// Forgets the parser's lookup of image names (with the records).
void parseReset();

// The columns of a table block, as the HTML page shows them: one row of
// trimmed cells per line that is not blank; empty when no gap of two or
// more blanks stands at the same place in every line, so the block stays
// preformatted.
std::vector<std::vector<std::string>> hlpcTableCells(std::string_view text);

// The compiled file numbers its bytes with unsigned 32-bit offsets, and the
// desktop's reader takes string table offsets as signed 32-bit numbers: the
// most bytes the whole file and its string table may take. Variables so that
// tests can reach them without writing gigabytes.
inline constexpr uint64_t kHlpcMaxFileBytes = 0xFFFFFFFFu;
inline constexpr uint64_t kHlpcMaxStringBytes = 0x80000000u;
extern uint64_t maxFileBytes;
extern uint64_t maxStringBytes;

// Whether a compiled file of fileBytes bytes, stringBytes of them in its
// string table, can be written.
enum class HlpcFit { kFits, kStringsTooLarge, kFileTooLarge };
HlpcFit hlpcOutputFits(uint64_t stringBytes, uint64_t fileBytes);

// The number of threads the compile may use (hlpcSetThreads).
int hlpcThreads();
// Stops pass 4's writing thread, if one runs, and frees its buffers; before
// the file it writes is closed.
void hlpcWriterHalt();

// Passes.
// The string table offset of text, added when new. Past maxStringBytes the
// text is not stored (its offset could not be written) and 0 is returned;
// strTabWanted still counts it.
uint32_t strTableAdd(const char *text);
// The bytes the string table needs, including those it refused to store.
extern uint64_t strTabWanted;
int pass4Serialize(const char *outPath);
// Frees every record of the compile and resets the counts.
void hlpcFreeRecords();
