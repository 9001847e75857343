// Vector and plane helpers: the asserting normalisations, the perpendicular basis of a normal, and the
// functions behind the inline vector operations of the public math header.

#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/rotation.h>

#include "math/plane_space.h"

extern "C" {

KYN_API int dSafeNormalize3(dVector3 a) {
  dAASSERT(a);
  const dReal aa0 = dFabs(a[0]), aa1 = dFabs(a[1]), aa2 = dFabs(a[2]);
  dReal largest;
  if (aa1 > aa0) {
    largest = aa2 > aa1 ? aa2 : aa1;
  } else if (aa2 > aa0) {
    largest = aa2;
  } else {
    if (aa0 <= 0) {
      a[0] = 1;
      a[1] = 0;
      a[2] = 0;
      return 0;
    }
    largest = aa0;
  }
  // Dividing by the largest magnitude first puts every element in [-1, 1] with one of them at +-1, so the
  // sum of squares lies in [1, 3] and can neither underflow nor overflow.
  const dReal a0 = a[0] / largest, a1 = a[1] / largest, a2 = a[2] / largest;
  const dReal k = dRecipSqrt(a0 * a0 + a1 * a1 + a2 * a2);
  a[0] = a0 * k;
  a[1] = a1 * k;
  a[2] = a2 * k;
  return 1;
}

KYN_API int dSafeNormalize4(dVector4 a) {
  dAASSERT(a);
  const dReal l = a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3];
  if (l > REAL(1e-30) && l < dInfinity) {
    const dReal k = dRecipSqrt(l);
    a[0] *= k;
    a[1] *= k;
    a[2] *= k;
    a[3] *= k;
    return 1;
  }
  // The sum of squares overflowed or lost its precision below the normal range: divide by the largest
  // magnitude first, as for three elements, which puts the sum in [1, 4].
  dReal largest = 0;
  for (int i = 0; i < 4; ++i) largest = dFabs(a[i]) > largest ? dFabs(a[i]) : largest;
  if (largest > 0 && largest < dInfinity) {
    dReal b[4], bb = 0;
    for (int i = 0; i < 4; ++i) {
      b[i] = a[i] / largest;
      bb += b[i] * b[i];
    }
    const dReal k = dRecipSqrt(bb);
    for (int i = 0; i < 4; ++i) a[i] = b[i] * k;
    return 1;
  }
  a[0] = 1;
  a[1] = 0;
  a[2] = 0;
  a[3] = 0;
  return 0;
}

KYN_API void _dNormalize3(dVector3 a) {
  const int bNormalizationResult = dSafeNormalize3(a);
  if (!bNormalizationResult)
    dDebug(d_ERR_IASSERT, "assertion \"bNormalizationResult\" failed in %s() [%s]", "_dNormalize3", "kynmath");
}

KYN_API void _dNormalize4(dVector4 a) {
  const int bNormalizationResult = dSafeNormalize4(a);
  if (!bNormalizationResult)
    dDebug(d_ERR_IASSERT, "assertion \"bNormalizationResult\" failed in %s() [%s]", "_dNormalize4", "kynmath");
}

KYN_API void dNormalize3(dVector3 a) { _dNormalize3(a); }
KYN_API void dNormalize4(dVector4 a) { _dNormalize4(a); }

KYN_API void dPlaneSpace(const dVector3 n, dVector3 p, dVector3 q) {
  dAASSERT(n && p && q);
  dxPlaneSpace(n, p, q);
}

// Gram-Schmidt on the rows: r0 normalised, r1 made perpendicular to r0 and normalised, r2 = r0 x r1, so the
// result is right-handed whatever r2 held.
KYN_API void dOrthogonalizeR(dMatrix3 m) {
  dReal *r0 = m, *r1 = m + 4, *r2 = m + 8;
  if (dDOT(r0, r0) != 1) dSafeNormalize3(r0);  // a zero row becomes (1, 0, 0)
  const dReal h = dDOT(r0, r1);
  if (h != 0) dAddScaledVector3(r1, r1, r0, -h);
  int r1Usable = 1;
  if (dDOT(r1, r1) != 1) r1Usable = dSafeNormalize3(r1);
  // When r1 was (nearly) parallel to r0, the subtraction cancels and what is left is rounding noise, whose
  // direction need not be perpendicular to r0 at all. Both are unit vectors now, so r0.r1 measures that
  // loss directly; one more projection restores perpendicularity. A zero remainder has no direction, and
  // any unit vector perpendicular to r0 serves.
  const dReal kPerpendicularTolerance = REAL(1e-4);
  if (r1Usable && dFabs(dDOT(r0, r1)) > kPerpendicularTolerance) {
    dAddScaledVector3(r1, r1, r0, -dDOT(r0, r1));
    r1Usable = dSafeNormalize3(r1) && dFabs(dDOT(r0, r1)) <= kPerpendicularTolerance;
  }
  if (!r1Usable) {
    dVector3 p, q;
    dPlaneSpace(r0, p, q);
    dCopyVector3(r1, p);
  }
  dCalcVectorCross3(r2, r0, r1);
  m[3] = 0;
  m[7] = 0;
  m[11] = 0;
}

}  // extern "C"
