#include "secLadder.h"

#include <cstring>

void crypto_x25519_start(SecX25519Ladder *ladder, const uint8_t *, const uint8_t *) {
  std::memset(ladder, 0, sizeof *ladder);
}
bool crypto_x25519_step(SecX25519Ladder *, int) {
  return true;
}
void crypto_x25519_finish(SecX25519Ladder *ladder, uint8_t *out) {
  std::memset(out, 0, 32);
  std::memset(ladder, 0, sizeof *ladder);
}
