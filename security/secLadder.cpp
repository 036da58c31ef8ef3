// The X25519 Montgomery ladder of RFC 7748, resumable between calls, on our
// own arithmetic in GF(2^255 - 19) with five 51-bit limbs. Every branch and
// memory access is independent of the scalar; the pending swap is applied
// with masks.
#include "secLadder.h"

#include "platformBytes.h"
#include "secHash.h"

#include <cstring>

namespace {

using u128 = unsigned __int128;

constexpr uint64_t sMask51 = (1ull << 51) - 1;

void feZero(SecFe &r) {
  std::memset(&r, 0, sizeof r);
}

void feOne(SecFe &r) {
  feZero(r);
  r.v[0] = 1;
}

void feAdd(SecFe &r, const SecFe &a, const SecFe &b) {
  for (int i = 0; i < 5; i++)
    r.v[i] = a.v[i] + b.v[i];
}

// a - b + 4p, so that no limb goes below zero for inputs below 2^53.
void feSub(SecFe &r, const SecFe &a, const SecFe &b) {
  r.v[0] = a.v[0] + 0x1fffffffffffb4 - b.v[0];
  for (int i = 1; i < 5; i++)
    r.v[i] = a.v[i] + 0x1ffffffffffffc - b.v[i];
}

// Carries the wide limbs into r, leaving each below 2^51 plus a little.
void feCarry(SecFe &r, u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  t1 += (uint64_t)(t0 >> 51);
  t2 += (uint64_t)(t1 >> 51);
  t3 += (uint64_t)(t2 >> 51);
  t4 += (uint64_t)(t3 >> 51);
  u128 r0 = ((uint64_t)t0 & sMask51) + 19 * (t4 >> 51);
  r.v[0] = (uint64_t)r0 & sMask51;
  r.v[1] = ((uint64_t)t1 & sMask51) + (uint64_t)(r0 >> 51);
  r.v[2] = (uint64_t)t2 & sMask51;
  r.v[3] = (uint64_t)t3 & sMask51;
  r.v[4] = (uint64_t)t4 & sMask51;
}

void feMul(SecFe &r, const SecFe &a, const SecFe &b) {
  const uint64_t *x = a.v, *y = b.v;
  uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
  u128 t0 =
      (u128)x[0] * y[0] + (u128)x[1] * y4 + (u128)x[2] * y3 + (u128)x[3] * y2 + (u128)x[4] * y1;
  u128 t1 =
      (u128)x[0] * y[1] + (u128)x[1] * y[0] + (u128)x[2] * y4 + (u128)x[3] * y3 + (u128)x[4] * y2;
  u128 t2 =
      (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0] + (u128)x[3] * y4 + (u128)x[4] * y3;
  u128 t3 = (u128)x[0] * y[3] + (u128)x[1] * y[2] + (u128)x[2] * y[1] + (u128)x[3] * y[0] +
            (u128)x[4] * y4;
  u128 t4 = (u128)x[0] * y[4] + (u128)x[1] * y[3] + (u128)x[2] * y[2] + (u128)x[3] * y[1] +
            (u128)x[4] * y[0];
  feCarry(r, t0, t1, t2, t3, t4);
}

void feSquare(SecFe &r, const SecFe &a) {
  feMul(r, a, a);
}

void feMulSmall(SecFe &r, const SecFe &a, uint32_t k) {
  feCarry(r, (u128)a.v[0] * k, (u128)a.v[1] * k, (u128)a.v[2] * k, (u128)a.v[3] * k,
          (u128)a.v[4] * k);
}

// Swaps a and b when bit is 1, without a branch.
void feSwap(SecFe &a, SecFe &b, uint32_t bit) {
  uint64_t mask = 0 - (uint64_t)bit;
  for (int i = 0; i < 5; i++) {
    uint64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// a^(p - 2) = 1/a (and 0 for 0), by square-and-multiply over the public
// exponent 2^255 - 21.
void feInvert(SecFe &r, const SecFe &a) {
  SecFe acc;
  feOne(acc);
  for (int bit = 254; bit >= 0; bit--) {
    feSquare(acc, acc);
    // 2^255 - 21 has every bit set except bits 2 and 4.
    if (bit != 2 && bit != 4)
      feMul(acc, acc, a);
  }
  r = acc;
  secSecureZero(&acc, sizeof acc);
}

void feFromBytes(SecFe &r, const uint8_t *s) {
  uint64_t w[4];
  for (int i = 0; i < 4; i++)
    w[i] = platformLoadLe64(s + 8 * i);
  w[3] &= 0x7fffffffffffffffull; // the top bit of a u-coordinate is ignored
  r.v[0] = w[0] & sMask51;
  r.v[1] = (w[0] >> 51 | w[1] << 13) & sMask51;
  r.v[2] = (w[1] >> 38 | w[2] << 26) & sMask51;
  r.v[3] = (w[2] >> 25 | w[3] << 39) & sMask51;
  r.v[4] = w[3] >> 12;
  secSecureZero(w, sizeof w);
}

// The unique representative below p, as 32 little-endian bytes.
void feToBytes(uint8_t *s, const SecFe &a) {
  SecFe t;
  feCarry(t, a.v[0], a.v[1], a.v[2], a.v[3], a.v[4]);
  feCarry(t, t.v[0], t.v[1], t.v[2], t.v[3], t.v[4]);
  // Now t < 2^255 + a little; q = 1 exactly when t >= p.
  uint64_t q = (t.v[0] + 19) >> 51;
  q = (t.v[1] + q) >> 51;
  q = (t.v[2] + q) >> 51;
  q = (t.v[3] + q) >> 51;
  q = (t.v[4] + q) >> 51;
  t.v[0] += 19 * q;
  t.v[1] += t.v[0] >> 51;
  t.v[0] &= sMask51;
  t.v[2] += t.v[1] >> 51;
  t.v[1] &= sMask51;
  t.v[3] += t.v[2] >> 51;
  t.v[2] &= sMask51;
  t.v[4] += t.v[3] >> 51;
  t.v[3] &= sMask51;
  t.v[4] &= sMask51; // drops 2^255, completing the subtraction of p
  uint64_t w[4] = {t.v[0] | t.v[1] << 51, t.v[1] >> 13 | t.v[2] << 38, t.v[2] >> 26 | t.v[3] << 25,
                   t.v[3] >> 39 | t.v[4] << 12};
  for (int i = 0; i < 4; i++)
    platformStoreLe64(s + 8 * i, w[i]);
  secSecureZero(&t, sizeof t);
  secSecureZero(w, sizeof w);
}

} // namespace

void crypto_x25519_start(SecX25519Ladder *ladder, const uint8_t *scalar, const uint8_t *point) {
  std::memcpy(ladder->scalar, scalar, 32);
  ladder->scalar[0] &= 248;
  ladder->scalar[31] &= 127;
  ladder->scalar[31] |= 64;
  feFromBytes(ladder->x1, point);
  feOne(ladder->x2);
  feZero(ladder->z2);
  ladder->x3 = ladder->x1;
  feOne(ladder->z3);
  ladder->swap = 0;
  ladder->pos = 254;
}

bool crypto_x25519_step(SecX25519Ladder *ladder, int count) {
  SecX25519Ladder &l = *ladder;
  SecFe a, aa, b, bb, e, c, d, da, cb;
  for (; count > 0 && l.pos >= 0; count--, l.pos--) {
    uint32_t bit = (l.scalar[l.pos >> 3] >> (l.pos & 7)) & 1;
    l.swap ^= bit;
    feSwap(l.x2, l.x3, l.swap);
    feSwap(l.z2, l.z3, l.swap);
    l.swap = bit;

    feAdd(a, l.x2, l.z2);
    feSquare(aa, a);
    feSub(b, l.x2, l.z2);
    feSquare(bb, b);
    feSub(e, aa, bb);
    feAdd(c, l.x3, l.z3);
    feSub(d, l.x3, l.z3);
    feMul(da, d, a);
    feMul(cb, c, b);
    feAdd(l.x3, da, cb);
    feSquare(l.x3, l.x3);
    feSub(l.z3, da, cb);
    feSquare(l.z3, l.z3);
    feMul(l.z3, l.x1, l.z3);
    feMul(l.x2, aa, bb);
    feMulSmall(l.z2, e, 121666); // AA + 121665 E = BB + 121666 E
    feAdd(l.z2, bb, l.z2);
    feMul(l.z2, e, l.z2);
  }
  SecFe *temps[] = {&a, &aa, &b, &bb, &e, &c, &d, &da, &cb};
  for (SecFe *t : temps)
    secSecureZero(t, sizeof *t);
  return l.pos < 0;
}

void crypto_x25519_finish(SecX25519Ladder *ladder, uint8_t *out) {
  SecX25519Ladder &l = *ladder;
  feSwap(l.x2, l.x3, l.swap);
  feSwap(l.z2, l.z3, l.swap);
  SecFe inv;
  feInvert(inv, l.z2);
  feMul(l.x2, l.x2, inv);
  feToBytes(out, l.x2);
  secSecureZero(&inv, sizeof inv);
  secSecureZero(ladder, sizeof *ladder);
}
