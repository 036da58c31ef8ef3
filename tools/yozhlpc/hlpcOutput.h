// The further outputs of a compile: the help as one HTML page, and the list of
// its topic ids together with the reader of a joined help's list.
//
// These run inside a compile. Messages go through diag and hlpcInfo (hlpc.h).
// A failed allocation may throw out of them at any point (the compile catches
// it), so open streams are held by RAII owners.
#pragma once

#include "hlpc.h"

#include <cstddef>
#include <cstdint>

// A compiled help file ends with its header, which begins with these bytes
// (the magic YPLH and version 1).
inline constexpr size_t kHlpcHeaderSize = 60;
inline constexpr uint8_t kHlpcHeaderStart[8] = {'Y', 'P', 'L', 'H', 1, 0, 0, 0};

// What an existing file is, judged from a bounded part of it (the header, the
// first bytes, the first lines), so that an output is never put where another
// kind of file was. An empty file is of every kind: it holds nothing to lose.
// True if the file ends with a compiled help's header.
bool hlpcFileIsCompiledHelp(const char *path);
// True if the file begins (after a byte order mark and white space) with an
// HTML document type or an <html> tag, as any HTML page does.
bool hlpcFileIsHtml(const char *path);
// True if every line of the file's first 64 KiB is empty, a comment (#) or
// one word: a topic id list, as --ids writes it.
bool hlpcFileIsIdList(const char *path);

// Writes the HTML page of recs to a new scratch file beside htmlPath (suffix
// ".$$H"). As soon as the scratch file exists its path is stored in
// scratchPath (the compile's scratch record, scratchSize bytes), so that a
// compile cut short removes it. 0: the complete page is in that scratch file,
// which stays for the compile to move over htmlPath. 1: the messages were
// sent, the scratch file is removed and scratchPath is empty.
int hlpcWriteHtml(const HelpRecords &recs, const char *htmlPath, char *scratchPath,
                  size_t scratchSize);
// The HTML page of the help this one joins, as the page's links should name
// it (caller-owned; null for none): a link to a topic that is not this
// help's own leads there. Read by the next compile, like joinsPath.
extern const char *joinsHtml;

// Writes the topic id list of recs to path, one id and a line feed per topic
// in the order of definition; reports "Topic IDs: wrote %s\n". 0 on success,
// 1 on failure (message sent).
int hlpcWriteIds(const HelpRecords &recs, const char *path);

// Reads the topic id list of the help that this one joins and keeps its ids
// sorted byte-wise (any list kept before is dropped first). False when the
// file cannot be read (message sent); the compile counts that as an error.
bool loadJoinedIds(const char *path);
// True if the joined list holds id (byte-wise); false when it is empty.
bool joinedHas(const char *id);
// Drops the joined list.
void joinedIdsFree();
