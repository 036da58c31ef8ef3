// Resources attached to the end of a program or module file, and the reading
// side of them.
//
// A file with resources is its own bytes (the host part), then the data of
// every resource one after the other, then a directory of 48-byte entries and
// a 16-byte trailer at the very end:
//
//   trailer: "YOZR", directory offset (u32), entry count (u32), 0 (u32)
//   entry:   name (32 bytes, NUL-padded, byte 31 always NUL), type (u32),
//            data offset from the start of the file (u32), size (u32), 0 (u32)
//
// All integers are little-endian, so files stay below 4 GiB. A text resource
// holds its text and a terminating NUL. Names are compared byte for byte.
//
// Nothing here prints; failures are a null or false result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "yozPlatformUtil.h"

// Resource types as stored in a directory entry.
enum : uint32_t {
  YOZ_RES_ICON = 1,
  YOZ_RES_TEXT = 2,
  YOZ_RES_BINARY = 3,
  YOZ_RES_FONT = 4,
};

inline constexpr size_t kYozResNameSize = 32;  // name field, NUL included
inline constexpr size_t kYozResEntrySize = 48; // one directory entry on disk
inline constexpr size_t kYozResTrailerSize = 16;

// One directory entry, as in the file.
struct ResourceEntry {
  char name[kYozResNameSize];
  uint32_t type;
  uint32_t offset;
  uint32_t size;
  uint32_t reserved;
};

// An open file's directory: the path it was opened by and its entries sorted
// by name (yozResEntryCmp).
struct ResourceFile {
  char path[kPlatformPathSize];
  std::vector<ResourceEntry> entries;
  uint32_t count;
};

// Opens a file's directory. Null when the file cannot be opened or read, or
// has no resources (a block of 0 entries included), and for a path of 260
// characters or more. Only the trailer and
// that the directory fits in the file are checked; see yozResLoad for the
// strict reader.
ResourceFile *yozResOpen(const char *path);
// Frees the handle; accepts null.
void yozResClose(ResourceFile *file);
// The entry of that name, or null (also for a null handle or name, and for a
// name of 32 bytes or more).
const ResourceEntry *yozResFind(const ResourceFile *file, const char *name);
// A malloc'ed copy of the resource's data (the caller frees it), or null; the
// file is opened anew by the handle's path on every call. *size (if given)
// receives the size.
uint8_t *yozResRead(const ResourceFile *file, const char *name, uint32_t *size);
// Copies the first min(size, bufSize - 1) data bytes into buf and a NUL after
// them. False for a null handle or buffer, a bufSize below 1, a missing entry
// or a file that cannot be opened (buf untouched), or a failed read (buf
// then holds "").
bool yozResReadText(const ResourceFile *file, const char *name, char *buf, size_t bufSize);
// The desktop's icon of a program file, from a stream the caller opened and
// keeps: the data of "icon32", else of "icon24", else null. The caller frees
// the result; *size (if given) receives its size.
uint8_t *yozResIconRead(FILE *stream, uint32_t *size);
// Name order of two entries (qsort style): byte-wise, up to the first NUL.
int yozResEntryCmp(const void *a, const void *b);

// Little-endian directory entries and trailers, shared by reader and writer.
void yozResEntryDecode(const uint8_t in[kYozResEntrySize], ResourceEntry *entry);
void yozResEntryEncode(const ResourceEntry *entry, uint8_t out[kYozResEntrySize]);
