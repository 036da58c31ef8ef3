// Setup media formats: the 68-byte setup header that ends every medium
// carrying the setup archive, the names of disk parts and the host form of a
// path below a setup folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int kPkgHeaderSize = 68;
inline constexpr int kPkgMaxDisks = 99;

// One tier record: for tier 0 alone, or for tiers 0 and 1 together.
struct PkgTier {
  uint32_t end = 0;   // offset in the archive where these tiers' data ends
  uint32_t files = 0; // files (folders not counted)
  uint64_t bytes = 0; // their unpacked size
};

struct PkgHeader {
  uint16_t disk = 0;  // this disk, from 1
  uint16_t disks = 0; // disks in the set
  uint32_t set = 0;   // CRC-32 of the whole archive
  uint32_t at = 0;    // offset in the archive of this part's first byte
  uint32_t partBytes = 0;
  uint32_t zipBytes = 0;
  PkgTier tier0;  // tier 0
  PkgTier tier01; // tiers 0 to 1, cumulative
};

// The header's 68 bytes, ending with the CRC-32 of the first 64.
void pkgHeaderEncode(const PkgHeader &h, unsigned char out[kPkgHeaderSize]);
// True when the bytes are a valid header (magic, version, CRC and every
// bound); h is filled only then.
bool pkgHeaderDecode(const unsigned char in[kPkgHeaderSize], PkgHeader *h);
// True when the open file ends with a valid header whose part fits in front
// of it; *partOffset is where the part's archive bytes begin in the file.
bool pkgHeaderRead(FILE *f, PkgHeader *h, uint64_t *partOffset);

// "YOZ.P01" to "YOZ.P99"; false for other numbers or a buffer too small.
bool pkgPartName(int disk, char *buf, size_t size);
// The disk number 1 to 99 of a part's file name (any letter case), else 0.
int pkgPartNumber(const char *name);
// folder + "/" + rel (no "/" added after a folder ending in a separator; an
// empty folder gives "/" + rel) in the host's form. False if it does not fit.
bool pkgLocalPath(const char *folder, const char *rel, char *buf, size_t size);
