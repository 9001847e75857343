/* Small fixed-size vector math: scalar helpers, 3-vector and 3x3 matrix operations in the dVector3 and
   dMatrix3 layouts, and normalisation. A 3-vector lives in elements 0-2; a 3x3 matrix is row-major with a
   row stride of 4, element (i, j) at index 4*i + j. The inline operations never read or write padding. */
#ifndef KYN_KYNMATH_H
#define KYN_KYNMATH_H

#include <math.h>

#include "common.h"
#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A dReal literal. */
#define REAL(x) ((dReal)(x))

/* Scalar helpers in single precision. */
static inline dReal dSqrt(dReal x) { return sqrtf(x); }
static inline dReal dRecip(dReal x) { return REAL(1.0) / x; }
static inline dReal dRecipSqrt(dReal x) { return REAL(1.0) / sqrtf(x); }
static inline dReal dFabs(dReal x) { return fabsf(x); }
static inline dReal dSin(dReal x) { return sinf(x); }
static inline dReal dCos(dReal x) { return cosf(x); }
static inline dReal dTan(dReal x) { return tanf(x); }
static inline dReal dAtan2(dReal y, dReal x) { return atan2f(y, x); }
static inline dReal dAcos(dReal x) { return acosf(x); }
static inline dReal dAsin(dReal x) { return asinf(x); }
static inline dReal dFloor(dReal x) { return floorf(x); }
static inline dReal dCeil(dReal x) { return ceilf(x); }
static inline dReal dFMod(dReal x, dReal y) { return fmodf(x, y); }
static inline dReal dCopySign(dReal magnitude, dReal sign) { return copysignf(magnitude, sign); }
static inline dReal dMin(dReal a, dReal b) { return a < b ? a : b; }
static inline dReal dMax(dReal a, dReal b) { return a > b ? a : b; }

/* Dot products of 3-vectors; the digits give the stride of each operand (1: consecutive elements, 4: a
   column of a dMatrix3). Sums are formed left to right. */
static inline dReal dDOT(const dReal *a, const dReal *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static inline dReal dDOT14(const dReal *a, const dReal *b) { return a[0] * b[0] + a[1] * b[4] + a[2] * b[8]; }
static inline dReal dDOT41(const dReal *a, const dReal *b) { return a[0] * b[0] + a[4] * b[1] + a[8] * b[2]; }
static inline dReal dDOT44(const dReal *a, const dReal *b) { return a[0] * b[0] + a[4] * b[4] + a[8] * b[8]; }

/* Element-wise 3-vector operations. */
static inline void dCopyVector3(dReal *res, const dReal *a) {
  dReal a0 = a[0], a1 = a[1], a2 = a[2];
  res[0] = a0; res[1] = a1; res[2] = a2;
}
static inline void dAddVectors3(dReal *res, const dReal *a, const dReal *b) {
  dReal r0 = a[0] + b[0], r1 = a[1] + b[1], r2 = a[2] + b[2];
  res[0] = r0; res[1] = r1; res[2] = r2;
}
static inline void dSubtractVectors3(dReal *res, const dReal *a, const dReal *b) {
  dReal r0 = a[0] - b[0], r1 = a[1] - b[1], r2 = a[2] - b[2];
  res[0] = r0; res[1] = r1; res[2] = r2;
}
static inline void dScaleVector3(dReal *res, dReal k) { res[0] *= k; res[1] *= k; res[2] *= k; }
/* res = a + k*b */
static inline void dAddScaledVector3(dReal *res, const dReal *a, const dReal *b, dReal k) {
  dReal r0 = a[0] + k * b[0], r1 = a[1] + k * b[1], r2 = a[2] + k * b[2];
  res[0] = r0; res[1] = r1; res[2] = r2;
}
static inline dReal dVector3LengthSquare(const dReal *a) { return dDOT(a, a); }
static inline dReal dVector3Length(const dReal *a) { return dSqrt(dDOT(a, a)); }
static inline dReal dCalcPointsDistance3(const dReal *a, const dReal *b) {
  dReal d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return dSqrt(d0 * d0 + d1 * d1 + d2 * d2);
}
/* res = a x b; res may alias a or b. */
static inline void dCalcVectorCross3(dReal *res, const dReal *a, const dReal *b) {
  dReal r0 = a[1] * b[2] - a[2] * b[1];
  dReal r1 = a[2] * b[0] - a[0] * b[2];
  dReal r2 = a[0] * b[1] - a[1] * b[0];
  res[0] = r0; res[1] = r1; res[2] = r2;
}
/* The cross-product matrix of a (A*x = a x x) into rows of stride 4; the diagonal is zeroed, padding kept. */
static inline void dSetCrossMatrixPlus(dReal *A, const dReal *a) {
  A[0] = 0;     A[1] = -a[2]; A[2] = a[1];
  A[4] = a[2];  A[5] = 0;     A[6] = -a[0];
  A[8] = -a[1]; A[9] = a[0];  A[10] = 0;
}
/* The negated cross-product matrix (A*x = x x a). */
static inline void dSetCrossMatrixMinus(dReal *A, const dReal *a) {
  A[0] = 0;     A[1] = a[2];  A[2] = -a[1];
  A[4] = -a[2]; A[5] = 0;     A[6] = a[0];
  A[8] = a[1];  A[9] = -a[0]; A[10] = 0;
}

/* Matrix-vector and matrix-matrix products. The digits name the operand shapes (3: 3x3 matrix, 1: vector)
   and the prefix which operand is transposed (0: none, 1: the first, 2: the second). The result may alias
   an operand: every product is formed in locals before it is stored. */

/* A = B*C, B a matrix, C a vector. */
static inline void dMULTIPLY0_331(dReal *A, const dReal *B, const dReal *C) {
  dReal a0 = dDOT(B, C), a1 = dDOT(B + 4, C), a2 = dDOT(B + 8, C);
  A[0] = a0; A[1] = a1; A[2] = a2;
}
/* A = B^T*C, B a matrix, C a vector. */
static inline void dMULTIPLY1_331(dReal *A, const dReal *B, const dReal *C) {
  dReal a0 = dDOT41(B, C), a1 = dDOT41(B + 1, C), a2 = dDOT41(B + 2, C);
  A[0] = a0; A[1] = a1; A[2] = a2;
}
/* A = B*C, B a row vector, C a matrix: A[i] = sum_k B[k]*C(k, i). */
static inline void dMULTIPLY0_133(dReal *A, const dReal *B, const dReal *C) {
  dReal a0 = dDOT14(B, C), a1 = dDOT14(B, C + 1), a2 = dDOT14(B, C + 2);
  A[0] = a0; A[1] = a1; A[2] = a2;
}
/* A = B*C, all 3x3. */
static inline void dMULTIPLY0_333(dReal *A, const dReal *B, const dReal *C) {
  dReal r[9];
  int i, j;
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 3; ++j) r[3 * i + j] = dDOT14(B + 4 * i, C + j);
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 3; ++j) A[4 * i + j] = r[3 * i + j];
}
/* A = B^T*C, all 3x3. */
static inline void dMULTIPLY1_333(dReal *A, const dReal *B, const dReal *C) {
  dReal r[9];
  int i, j;
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 3; ++j) r[3 * i + j] = dDOT44(B + i, C + j);
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 3; ++j) A[4 * i + j] = r[3 * i + j];
}
/* A = B*C^T, all 3x3. */
static inline void dMULTIPLY2_333(dReal *A, const dReal *B, const dReal *C) {
  dReal r[9];
  int i, j;
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 3; ++j) r[3 * i + j] = dDOT(B + 4 * i, C + 4 * j);
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 3; ++j) A[4 * i + j] = r[3 * i + j];
}

/* Scale a to unit length; 1 on success. A zero vector becomes (1, 0, 0) and gives 0. The elements are
   first divided by the largest magnitude, so tiny and huge vectors neither underflow nor overflow. */
KYN_API int dSafeNormalize3(dVector3 a);
/* Scale all four elements to unit length; 1 on success. A zero vector becomes (1, 0, 0, 0) and gives 0. */
KYN_API int dSafeNormalize4(dVector4 a);
/* As the safe forms; a zero vector is an internal assertion failure. */
KYN_API void dNormalize3(dVector3 a);
KYN_API void dNormalize4(dVector4 a);

/* dSafeNormalize3/4 that treat a vector too short to normalise as an internal error of the library: reported
   through dDebug as "assertion \"bNormalizationResult\" failed in _dNormalize3() [kynmath]" (or 4). */
KYN_API void _dNormalize3(dVector3 a);
KYN_API void _dNormalize4(dVector4 a);

/* Given a unit vector n, make p and q unit vectors such that n, p, q are mutually perpendicular. */
KYN_API void dPlaneSpace(const dVector3 n, dVector3 p, dVector3 q);
/* Turn m back into an orthonormal right-handed rotation: row 0 is normalised, row 1 is made perpendicular to
   it and normalised, row 2 becomes row 0 x row 1. */
KYN_API void dOrthogonalizeR(dMatrix3 m);

#ifdef __cplusplus
}
#endif

#endif
