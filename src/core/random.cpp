// The library's random generator: a 32-bit linear congruential sequence with its seed, integer and real
// draws, and its self-test.

#include "core/report.h"

#include "core/random.h"

#include <cstdint>

#include <kyn/kynmath.h>
#include <kyn/misc.h>

std::uint32_t dxRandSeed = 0;

extern "C" {

KYN_API unsigned long dRand(void) { return dxRandNext(); }

KYN_API unsigned long dRandGetSeed(void) { return dxRandSeed; }
KYN_API void dRandSetSeed(unsigned long s) { dxRandSeed = std::uint32_t(s); }

KYN_API int dTestRand(void) {
  static const std::uint32_t expected[5] = {0x3c6ef35f, 0x47502932, 0xd1ccf6e9, 0xaaf95334, 0x6252e503};
  const std::uint32_t saved = dxRandSeed;
  dxRandSeed = 0;
  int ok = 1;
  for (std::uint32_t value : expected)
    if (dRand() != value) ok = 0;
  dxRandSeed = saved;
  return ok;
}

KYN_API int dRandInt(int n) { return dxRandInt(n); }

// 2^-32 is exact in single precision, so the largest draw maps to exactly 1.
KYN_API dReal dRandReal(void) { return dReal(dxRandNext()) * REAL(2.3283064e-10); }

}  // extern "C"
