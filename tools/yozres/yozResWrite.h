// Reading a file's resource block strictly and rewriting it (see
// yozResource.h for the layout). Integer results are 0 on success and -1 on
// failure; nothing prints. A file is only ever changed by replacing it whole
// with a complete new copy, which keeps its permission bits (a read-only file
// stays read-only); on any failure it is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yozResource.h"

// A file's layout as yozResLoad read it.
struct ResourceLayout {
  uint64_t fileSize;
  // Length of the host part: where the resource data begin, or the file size
  // when the file has no block.
  uint64_t base;
  uint32_t count;
  std::vector<ResourceEntry> entries; // directory order
};

// A rewrite under way: the file's entries and data, changed in memory and
// written by yozResBatchCommit.
struct ResourceBatch {
  const char *path; // borrowed; must outlive the batch
  uint64_t base;
  uint32_t count;
  std::vector<ResourceEntry> entries;
  std::vector<uint8_t *> blobs; // malloc'ed, one per entry, same order
  bool failed;
};

// Reads the layout of path. A file without a well-placed trailer has no
// block (result 0, base = file size); a block whose directory or data break
// the rules (directory not ending at the trailer, data beyond the directory,
// gaps or overlaps) is an error. With a non-null blobs, *blobs receives a
// malloc'ed array of count malloc'ed data buffers (null when count is 0);
// free it with yozResFreeBlobs.
int yozResLoad(const char *path, ResourceLayout *layout, uint8_t ***blobs);
// The file a rewrite of path changes: path itself, or where a symbolic link
// leads once every link on the way is followed (an absolute path), so the
// link stays a link and its target gets the new content. 0, or -1 with
// errno set: ENOENT for a dangling link, ENAMETOOLONG when the target's path
// does not fit out.
int yozResTarget(const char *path, char *out, size_t outSize);
// Rewrites path as its first base bytes followed by a block of the given
// entries and data (no block when count is 0). The host part is copied in
// fixed-size pieces. Sets every entry's offset field. Anything but a plain
// file (a device, a pipe) is refused. A symbolic link is followed
// (yozResTarget): the file it leads to is rewritten beside itself.
int yozResWriteBlock(const char *path, uint64_t base, ResourceEntry *entries, uint32_t count,
                     uint8_t *const *blobs);
// Frees count buffers and the array; accepts null.
void yozResFreeBlobs(uint8_t **blobs, uint32_t count);

// Loads the layout and all data of path into the batch.
int yozResBatchBegin(ResourceBatch *batch, const char *path);
// Adds a resource at the end; one of the same name is removed first (so a
// replaced resource moves to the end). The name is cut to 31 bytes.
int yozResBatchAdd(ResourceBatch *batch, const char *name, uint32_t type, const void *data,
                   uint32_t size);
// Writes the batch (refused when an add failed) and frees it either way.
int yozResBatchCommit(ResourceBatch *batch);
// Frees the batch's entries and data and clears it.
void yozResBatchFree(ResourceBatch *batch);

// Adds or replaces one resource in one go. Refuses a null path, name or data
// and a size of 0.
int yozResAppendEntry(const char *path, const char *name, uint32_t type, const void *data,
                      uint32_t size);
// The same as yozResAppendEntry.
int yozResAppend(const char *path, const char *name, uint32_t type, const void *data,
                 uint32_t size);
// Removes the resource of that name (-1 when there is none); removing the
// last one removes the block.
int yozResRemove(const char *path, const char *name);
