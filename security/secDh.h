// Stepwise Diffie-Hellman over the 1024-bit MODP group of RFC 2409 (the second
// Oakley group, generator 2). Values cross the interface as 128 big-endian
// bytes.
//
// Return codes: 1 more steps needed, 0 done or success, -1 bad argument or
// rejected peer value, -2 wrong state.
#pragma once

#include <cstdint>

inline constexpr int SEC_DH_SIZE = 128;

struct SecDh; // opaque; made by secDhCreate

// A new zero-filled context, or null.
SecDh *secDhCreate();
// Wipes and frees the context; null is accepted.
void secDhDestroy(SecDh *dh);

// Starts making a fresh private exponent (from secRngBytes) and its public value.
int secDhGenerateStart(SecDh *dh);
// The same from a caller-chosen exponent: its 32 bytes, read little-endian,
// with bit 255 set. For reproducible exchanges (known-answer tests); -1 for a
// null argument.
int secDhGenerateStartFrom(SecDh *dh, const uint8_t *exponent);
// Starts computing the shared secret with the peer's 128-byte value, which
// must lie in 2..p-2. -2 when this context has no public value yet.
int secDhComputeStart(SecDh *dh, const uint8_t *peer, int32_t len);
// Processes 16 exponent bits: 1 while work remains, 0 when the job just
// finished, -1 for null, -2 when no job is in progress.
int secDhStep(SecDh *dh);
// Start and run to completion: 0, or the start's code.
int secDhGenerateKeys(SecDh *dh);
int secDhComputeSecret(SecDh *dh, const uint8_t *peer, int32_t len);
// Write 128 bytes and set *len to 128: 0; -1 for a null argument or *len
// below 128; -2 when the value is not ready.
int secDhGetPublicKey(SecDh *dh, uint8_t *buf, int32_t *len);
int secDhGetSecret(SecDh *dh, uint8_t *buf, int32_t *len);
