// The resource manifest that `yozres build` and `yozres deps` read: one
// resource a line, "name type data", where the data is the rest of the line
// (a double-quoted data ends at the line's last double quote). Blank lines
// and lines whose first other character is '#' are skipped. A line takes at
// most 1,024 bytes, its line end included. Nothing here prints: a failure
// leaves its message in the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "yozResource.h"

inline constexpr size_t kYozResTypeWordMax = 15;
inline constexpr size_t kYozResManifestLineMax = 1024; // line end included

// A manifest being read: the open file (the caller's), its path for
// messages, and the number of the last line read (from 1).
struct ResourceManifest {
  FILE *file;
  const char *path;
  long line;
};

// One resource line of a manifest.
struct ManifestEntry {
  char name[kYozResNameSize];            // 1 to 31 characters
  char typeWord[kYozResTypeWordMax + 1]; // as written
  int type;                              // its YOZ_RES_* code
  char data[kYozResManifestLineMax + 1]; // quoting undone
  long line;
  bool unterminatedQuote; // the data opened a quote it never closed
};

// The next entry of the manifest: 1 with an entry, 0 at its end, -1 with the
// reason in message ("PATH:LINE: what", no line end; a read error says the
// manifest cannot be opened). An entry whose quote is left open is still
// returned, with unterminatedQuote set: the caller warns.
int yozResManifestNext(ResourceManifest *manifest, ManifestEntry *entry, char *message,
                       size_t messageSize);

// The type code of a manifest or command-line type word ("icon", "image",
// "text", "binary", "font"; compared case-sensitively), or -1.
int yozResTypeCode(const char *word, size_t len);
// The word a listing shows for a type code; "unknown" for any other code.
const char *yozResTypeName(uint32_t code);
