#include "config.h"

#include <cstdint>
#include <cstdio>

#include <kyn/kynmath.h>
#include <kyn/matrix.h>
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

KYN_API void dPrintMatrix(const dReal *A, int n, int m, const char *fmt, FILE *f) {
  const int skip = dPAD(m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) std::fprintf(f, fmt, double(A[i * skip + j]));
    std::fprintf(f, "\n");
  }
}

KYN_API void dMakeRandomVector(dReal *A, int n, dReal range) {
  for (int i = 0; i < n; ++i) A[i] = (dRandReal() * REAL(2.0) - REAL(1.0)) * range;
}

KYN_API void dMakeRandomMatrix(dReal *A, int n, int m, dReal range) {
  const int skip = dPAD(m);
  for (int i = 0; i < n * skip; ++i) A[i] = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) A[i * skip + j] = (dRandReal() * REAL(2.0) - REAL(1.0)) * range;
}

KYN_API void dClearUpperTriangle(dReal *A, int n) {
  const int skip = dPAD(n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) A[i * skip + j] = 0;
}

KYN_API dReal dMaxDifference(const dReal *A, const dReal *B, int n, int m) {
  const int skip = dPAD(m);
  dReal largest = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const dReal diff = dFabs(A[i * skip + j] - B[i * skip + j]);
      if (diff > largest) largest = diff;
    }
  return largest;
}

KYN_API dReal dMaxDifferenceLowerTriangle(const dReal *A, const dReal *B, int n) {
  const int skip = dPAD(n);
  dReal largest = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const dReal diff = dFabs(A[i * skip + j] - B[i * skip + j]);
      if (diff > largest) largest = diff;
    }
  return largest;
}

}  // extern "C"
