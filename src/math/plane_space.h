// Two unit vectors p and q spanning the plane normal to a unit vector n, with (p, q, n) right-handed: the
// inline form of dPlaneSpace for the hot paths that call it per contact.
#ifndef KYN_SRC_MATH_PLANE_SPACE_H
#define KYN_SRC_MATH_PLANE_SPACE_H

#include <kyn/kynmath.h>

// p is n turned by 90 degrees within a coordinate plane: the y-z plane when n lies mostly along z, else the
// x-y plane, so the discarded component is never the dominant one and 1/sqrt(a) stays bounded (a >= 1/2).
// q = n x p, simplified with |n| = 1 and the zero component of p.
inline void dxPlaneSpace(const dReal *n, dReal *p, dReal *q) {
  if (dFabs(n[2]) > 0.7071067811865476) {
    const dReal a = n[1] * n[1] + n[2] * n[2];
    const dReal k = dRecipSqrt(a);
    p[0] = 0;
    p[1] = -n[2] * k;
    p[2] = n[1] * k;
    q[0] = a * k;
    q[1] = -n[0] * p[2];
    q[2] = n[0] * p[1];
  } else {
    const dReal a = n[0] * n[0] + n[1] * n[1];
    const dReal k = dRecipSqrt(a);
    p[0] = -n[1] * k;
    p[1] = n[0] * k;
    p[2] = 0;
    q[0] = -n[2] * p[1];
    q[1] = n[2] * p[0];
    q[2] = a * k;
  }
}

#endif
