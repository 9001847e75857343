// The library's random generator: a 32-bit linear congruential sequence with its seed, integer and real
// draws, and its self-test.

#include "core/report.h"

#include <cstdint>

#include <kyn/kynmath.h>
#include <kyn/misc.h>

// The generator's state. Kept at 32 bits so that the sequence wraps identically where unsigned long is wider.
static std::uint32_t seed = 0;

extern "C" {

KYN_API unsigned long dRand(void) {
  seed = std::uint32_t(1664525u) * seed + std::uint32_t(1013904223u);
  return seed;
}

KYN_API unsigned long dRandGetSeed(void) { return seed; }
KYN_API void dRandSetSeed(unsigned long s) { seed = std::uint32_t(s); }

KYN_API int dTestRand(void) {
  static const std::uint32_t expected[5] = {0x3c6ef35f, 0x47502932, 0xd1ccf6e9, 0xaaf95334, 0x6252e503};
  const std::uint32_t saved = seed;
  seed = 0;
  int ok = 1;
  for (std::uint32_t value : expected)
    if (dRand() != value) ok = 0;
  seed = saved;
  return ok;
}

// The low bits of a power-of-two-modulus congruential generator have short periods (bit k repeats every
// 2^(k+1) draws), so for small n the high bits are folded down into the bits that r % n keeps.
KYN_API int dRandInt(int n) {
  const std::uint32_t un = std::uint32_t(n);
  std::uint32_t r = std::uint32_t(dRand());
  if (un == 0) return 0;
  if (un <= 0x10000u) {
    r ^= r >> 16;
    if (un <= 256u) {
      r ^= r >> 8;
      if (un <= 16u) {
        r ^= r >> 4;
        if (un <= 4u) {
          r ^= r >> 2;
          if (un <= 2u) r ^= r >> 1;
        }
      }
    }
  }
  return int(r % un);
}

// 2^-32 is exact in single precision, so the largest draw maps to exactly 1.
KYN_API dReal dRandReal(void) { return dReal(dRand()) * REAL(2.3283064e-10); }

}  // extern "C"
