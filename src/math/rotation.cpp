// Rotations: matrices from axis-angle, Euler angles and two axes, quaternions and their products, and the
// conversions and derivatives between the two forms.

#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/rotation.h>

static void setIdentity(dMatrix3 R) {
  R[0] = 1; R[1] = 0; R[2] = 0;  R[3] = 0;
  R[4] = 0; R[5] = 1; R[6] = 0;  R[7] = 0;
  R[8] = 0; R[9] = 0; R[10] = 1; R[11] = 0;
}

extern "C" {

KYN_API void dRSetIdentity(dMatrix3 R) {
  dAASSERT(R);
  setIdentity(R);
}

KYN_API void dRFromAxisAndAngle(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal angle) {
  dAASSERT(R);
  dQuaternion q;
  dQFromAxisAndAngle(q, ax, ay, az, angle);
  dRfromQ(R, q);
}

KYN_API void dRFromEulerAngles(dMatrix3 R, dReal phi, dReal theta, dReal psi) {
  dAASSERT(R);
  const dReal sphi = dSin(phi), cphi = dCos(phi);
  const dReal stheta = dSin(theta), ctheta = dCos(theta);
  const dReal spsi = dSin(psi), cpsi = dCos(psi);
  R[0] = cpsi * ctheta;
  R[1] = spsi * ctheta;
  R[2] = -stheta;
  R[3] = 0;
  R[4] = cpsi * stheta * sphi - spsi * cphi;
  R[5] = spsi * stheta * sphi + cpsi * cphi;
  R[6] = ctheta * sphi;
  R[7] = 0;
  R[8] = cpsi * stheta * cphi + spsi * sphi;
  R[9] = spsi * stheta * cphi - cpsi * sphi;
  R[10] = ctheta * cphi;
  R[11] = 0;
}

// Columns: a/|a|, the part of b perpendicular to a normalised, and their cross product. Degenerate axes are
// warned about and leave the identity, so a caller never reads an unwritten matrix.
KYN_API void dRFrom2Axes(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal bx, dReal by, dReal bz) {
  dAASSERT(R);
  setIdentity(R);
  dReal l = dSqrt(ax * ax + ay * ay + az * az);
  if (l <= 0) {
    dUWARN("zero length vector in %s() File %s Line %d");
    return;
  }
  ax /= l;
  ay /= l;
  az /= l;
  dReal k = ax * bx + ay * by + az * bz;
  bx -= k * ax;
  by -= k * ay;
  bz -= k * az;
  l = dSqrt(bx * bx + by * by + bz * bz);
  if (l <= 0) {
    dUWARN("zero length vector in %s() File %s Line %d");
    return;
  }
  bx /= l;
  by /= l;
  bz /= l;
  // For b (nearly) parallel to a the subtraction cancels and leaves rounding noise that need not be
  // perpendicular to a; a second projection of the now unit b restores the right angle.
  k = ax * bx + ay * by + az * bz;
  if (dFabs(k) > REAL(1e-4)) {
    bx -= k * ax;
    by -= k * ay;
    bz -= k * az;
    l = dSqrt(bx * bx + by * by + bz * bz);
    if (l <= 0) {
      dUWARN("zero length vector in %s() File %s Line %d");
      return;
    }
    bx /= l;
    by /= l;
    bz /= l;
  }
  R[0] = ax;
  R[4] = ay;
  R[8] = az;
  R[1] = bx;
  R[5] = by;
  R[9] = bz;
  R[2] = ay * bz - az * by;
  R[6] = az * bx - ax * bz;
  R[10] = ax * by - ay * bx;
}

KYN_API void dRFromZAxis(dMatrix3 R, dReal ax, dReal ay, dReal az) {
  dVector3 n, p, q;
  n[0] = ax;
  n[1] = ay;
  n[2] = az;
  _dNormalize3(n);
  dPlaneSpace(n, p, q);
  R[0] = p[0]; R[4] = p[1]; R[8] = p[2];
  R[1] = q[0]; R[5] = q[1]; R[9] = q[2];
  R[2] = n[0]; R[6] = n[1]; R[10] = n[2];
  R[3] = 0;
  R[7] = 0;
  R[11] = 0;
}

KYN_API void dQSetIdentity(dQuaternion q) {
  dAASSERT(q);
  q[0] = 1;
  q[1] = 0;
  q[2] = 0;
  q[3] = 0;
}

// q = (cos(angle/2), sin(angle/2) * axis/|axis|).
KYN_API void dQFromAxisAndAngle(dQuaternion q, dReal ax, dReal ay, dReal az, dReal angle) {
  dAASSERT(q);
  const dReal l = ax * ax + ay * ay + az * az;
  if (l > 0) {
    angle *= REAL(0.5);
    q[0] = dCos(angle);
    const dReal s = dSin(angle) * dRecipSqrt(l);
    q[1] = ax * s;
    q[2] = ay * s;
    q[3] = az * s;
  } else {
    q[0] = 1;
    q[1] = 0;
    q[2] = 0;
    q[3] = 0;
  }
}

// Hamilton product of (b0, bv) and (c0, cv): (b0 c0 - bv.cv, b0 cv + c0 bv + bv x cv). The conjugated forms
// substitute (w, -v) for the conjugated operand.
KYN_API void dQMultiply0(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
  dAASSERT(qa && qb && qc);
  const dReal a0 = qb[0] * qc[0] - qb[1] * qc[1] - qb[2] * qc[2] - qb[3] * qc[3];
  const dReal a1 = qb[0] * qc[1] + qb[1] * qc[0] + qb[2] * qc[3] - qb[3] * qc[2];
  const dReal a2 = qb[0] * qc[2] + qb[2] * qc[0] + qb[3] * qc[1] - qb[1] * qc[3];
  const dReal a3 = qb[0] * qc[3] + qb[3] * qc[0] + qb[1] * qc[2] - qb[2] * qc[1];
  qa[0] = a0; qa[1] = a1; qa[2] = a2; qa[3] = a3;
}

KYN_API void dQMultiply1(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
  dAASSERT(qa && qb && qc);
  const dReal a0 = qb[0] * qc[0] + qb[1] * qc[1] + qb[2] * qc[2] + qb[3] * qc[3];
  const dReal a1 = qb[0] * qc[1] - qb[1] * qc[0] - qb[2] * qc[3] + qb[3] * qc[2];
  const dReal a2 = qb[0] * qc[2] - qb[2] * qc[0] - qb[3] * qc[1] + qb[1] * qc[3];
  const dReal a3 = qb[0] * qc[3] - qb[3] * qc[0] - qb[1] * qc[2] + qb[2] * qc[1];
  qa[0] = a0; qa[1] = a1; qa[2] = a2; qa[3] = a3;
}

KYN_API void dQMultiply2(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
  dAASSERT(qa && qb && qc);
  const dReal a0 = qb[0] * qc[0] + qb[1] * qc[1] + qb[2] * qc[2] + qb[3] * qc[3];
  const dReal a1 = -qb[0] * qc[1] + qb[1] * qc[0] - qb[2] * qc[3] + qb[3] * qc[2];
  const dReal a2 = -qb[0] * qc[2] + qb[2] * qc[0] - qb[3] * qc[1] + qb[1] * qc[3];
  const dReal a3 = -qb[0] * qc[3] + qb[3] * qc[0] - qb[1] * qc[2] + qb[2] * qc[1];
  qa[0] = a0; qa[1] = a1; qa[2] = a2; qa[3] = a3;
}

KYN_API void dQMultiply3(dQuaternion qa, const dQuaternion qb, const dQuaternion qc) {
  dAASSERT(qa && qb && qc);
  const dReal a0 = qb[0] * qc[0] - qb[1] * qc[1] - qb[2] * qc[2] - qb[3] * qc[3];
  const dReal a1 = -qb[0] * qc[1] - qb[1] * qc[0] + qb[2] * qc[3] - qb[3] * qc[2];
  const dReal a2 = -qb[0] * qc[2] - qb[2] * qc[0] + qb[3] * qc[1] - qb[1] * qc[3];
  const dReal a3 = -qb[0] * qc[3] - qb[3] * qc[0] + qb[1] * qc[2] - qb[2] * qc[1];
  qa[0] = a0; qa[1] = a1; qa[2] = a2; qa[3] = a3;
}

KYN_API void dRfromQ(dMatrix3 R, const dQuaternion q) {
  dAASSERT(q && R);
  const dReal w = q[0], x = q[1], y = q[2], z = q[3];
  const dReal xx2 = 2 * x * x, yy2 = 2 * y * y, zz2 = 2 * z * z;
  R[0] = 1 - yy2 - zz2;
  R[1] = 2 * (x * y - w * z);
  R[2] = 2 * (x * z + w * y);
  R[3] = 0;
  R[4] = 2 * (x * y + w * z);
  R[5] = 1 - xx2 - zz2;
  R[6] = 2 * (y * z - w * x);
  R[7] = 0;
  R[8] = 2 * (x * z - w * y);
  R[9] = 2 * (y * z + w * x);
  R[10] = 1 - xx2 - yy2;
  R[11] = 0;
}

// The component with the largest magnitude is recovered from the trace or the largest diagonal element
// (4w^2 = 1 + tr, 4x^2 = 1 + R00 - R11 - R22, ...), the others from the off-diagonal sums and
// differences divided by it, which keeps the division well conditioned.
KYN_API void dQfromR(dQuaternion q, const dMatrix3 R) {
  dAASSERT(q && R);
  const dReal tr = R[0] + R[5] + R[10];
  if (tr >= 0) {
    dReal s = dSqrt(tr + 1);
    q[0] = REAL(0.5) * s;
    s = REAL(0.5) / s;
    q[1] = (R[9] - R[6]) * s;
    q[2] = (R[2] - R[8]) * s;
    q[3] = (R[4] - R[1]) * s;
    return;
  }
  int which;
  if (R[5] > R[0])
    which = R[10] > R[5] ? 2 : 1;
  else
    which = R[10] > R[0] ? 2 : 0;
  if (which == 0) {
    dReal s = dSqrt(R[0] - (R[5] + R[10]) + 1);
    q[1] = REAL(0.5) * s;
    s = REAL(0.5) / s;
    q[2] = (R[1] + R[4]) * s;
    q[3] = (R[8] + R[2]) * s;
    q[0] = (R[9] - R[6]) * s;
  } else if (which == 1) {
    dReal s = dSqrt(R[5] - (R[10] + R[0]) + 1);
    q[2] = REAL(0.5) * s;
    s = REAL(0.5) / s;
    q[3] = (R[6] + R[9]) * s;
    q[1] = (R[1] + R[4]) * s;
    q[0] = (R[2] - R[8]) * s;
  } else {
    dReal s = dSqrt(R[10] - (R[0] + R[5]) + 1);
    q[3] = REAL(0.5) * s;
    s = REAL(0.5) / s;
    q[1] = (R[8] + R[2]) * s;
    q[2] = (R[6] + R[9]) * s;
    q[0] = (R[4] - R[1]) * s;
  }
}

// dq/dt = 1/2 (0, w) * q for an angular velocity w in the world frame.
KYN_API void dDQfromW(dReal dq[4], const dVector3 w, const dQuaternion q) {
  dAASSERT(w && q && dq);
  const dReal w0 = w[0], w1 = w[1], w2 = w[2];
  const dReal q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  dq[0] = REAL(0.5) * (-w0 * q1 - w1 * q2 - w2 * q3);
  dq[1] = REAL(0.5) * (w0 * q0 + w1 * q3 - w2 * q2);
  dq[2] = REAL(0.5) * (w1 * q0 - w0 * q3 + w2 * q1);
  dq[3] = REAL(0.5) * (w0 * q2 - w1 * q1 + w2 * q0);
}

}  // extern "C"
