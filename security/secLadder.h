// X25519 Montgomery ladder cut into bounded calls, on our own arithmetic in
// GF(2^255 - 19). The result equals the one-shot X25519 of the same inputs.
#pragma once

#include <cstdint>

// A field element: five 51-bit limbs, least significant first (limbs may
// carry a few extra bits between operations).
struct SecFe {
  uint64_t v[5];
};

struct SecX25519Ladder {
  SecFe x1;           // u-coordinate of the point
  SecFe x2, z2;       // (x2 : z2)
  SecFe x3, z3;       // (x3 : z3)
  uint8_t scalar[32]; // clamped
  uint32_t swap;      // pending swap bit
  int32_t pos;        // next scalar bit, 254 down to 0; below 0 when done
};

// Clamps a copy of scalar, decodes point (top bit ignored) and resets the ladder.
void crypto_x25519_start(SecX25519Ladder *ladder, const uint8_t *scalar, const uint8_t *point);
// Runs at most count ladder positions; true when the ladder is done.
bool crypto_x25519_step(SecX25519Ladder *ladder, int count);
// Writes the 32-byte result and wipes the ladder.
void crypto_x25519_finish(SecX25519Ladder *ladder, uint8_t *out);
