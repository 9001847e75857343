// Matrix utilities for tests and checks: printing, random fills, clearing the upper triangle, and the largest
// element-wise difference of two matrices.

#include "core/report.h"

#include <cmath>
#include <cstdio>

#include <kyn/kynmath.h>
#include <kyn/matrix.h>
#include <kyn/misc.h>

extern "C" {

// Rows start dPAD(m) elements apart, and the padding is skipped. Each element reaches fprintf as a
// double, so fmt needs one floating-point conversion and has to bring its own separator.
KYN_API void dPrintMatrix(const dReal *A, int n, int m, const char *fmt, FILE *f) {
  const int skip = dPAD(m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) std::fprintf(f, fmt, double(A[i * skip + j]));
    std::fprintf(f, "\n");
  }
}

// Maps each draw linearly: 0.75 with range 2 gives (1.5 - 1) * 2 = 1.
KYN_API void dMakeRandomVector(dReal *A, int n, dReal range) {
  for (int i = 0; i < n; ++i) A[i] = (dRandReal() * REAL(2.0) - REAL(1.0)) * range;
}

KYN_API void dMakeRandomMatrix(dReal *A, int n, int m, dReal range) {
  const int skip = dPAD(m);
  // Zeroes the padding too, so code that copies whole strides reads defined values.
  for (int i = 0; i < n * skip; ++i) A[i] = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) A[i * skip + j] = (dRandReal() * REAL(2.0) - REAL(1.0)) * range;
}

KYN_API void dClearUpperTriangle(dReal *A, int n) {
  const int skip = dPAD(n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) A[i * skip + j] = 0;
}

// Both matrices must use the stride dPAD(m). Padding is ignored, and an empty matrix gives 0.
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

// The diagonal counts but elements above it do not: for n = 3, six elements are compared.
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
