// The module's own random generator: a SHA-256 ratchet over a 32-byte pool,
// seeded lazily from the system's entropy source and fed by callers and a
// seed file. One process-wide state with no lock: call from one thread.
#pragma once

#include <cstdint>

// Reads the system's random device in rounds of 32 bytes; returns how many
// bytes were written to buf (0..len). Stops at the first round that fails.
int32_t secRngGatherEntropy(void *buf, int32_t len);
// Mixes data into the pool.
void secRngAddEntropy(const void *data, int32_t len);
// Fills buf with len generator bytes (seeding the generator first if needed).
void secRngBytes(void *buf, int32_t len);
// Writes 32 fresh generator bytes to path (created readable by its owner only).
// 0, -1 for a null path, -3 when the file cannot be opened, written or closed.
int secRngSaveSeed(const char *path);
// Mixes up to 32 bytes of path into the pool and replaces the file with a fresh
// seed. 0, -1 for a null path, -3 when the file cannot be opened or is empty,
// otherwise the result of secRngSaveSeed.
int secRngLoadSeed(const char *path);
