// Mass properties: shape formulas, rescaling, the parallel-axis theorem, rotation and summation of inertia
// tensors, and the consistency check.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/mass.h>
#include <kyn/matrix.h>

namespace {

// The 1/12 of the slab and rod formulas as the single-precision constant the shape formulas use.
const dReal kOneTwelfth = REAL(0.083333336);

// The 3x3 block of A := [v]x [v]x, the square of the cross-product matrix of v. It is symmetric:
// ([v]x)^2 = v v^T - |v|^2 1.
void crossSquared(dMatrix3 A, const dReal *v) {
  dMatrix3 vhat;
  dSetCrossMatrixPlus(vhat, v);
  dMULTIPLY0_333(A, vhat, vhat);
}

void symmetrise(dMass *m) {
  m->I[1 * 4 + 0] = m->I[0 * 4 + 1];
  m->I[2 * 4 + 0] = m->I[0 * 4 + 2];
  m->I[2 * 4 + 1] = m->I[1 * 4 + 2];
}

}  // namespace

extern "C" {

int dMassCheck(const dMass *m) {
  // A NaN mass fails this comparison too.
  if (!(m->mass > 0)) {
    dUWARN("mass must be > 0 in %s() File %s Line %d");
    return 0;
  }
  if (!dIsPositiveDefinite(m->I, 3)) {
    dUWARN("inertia must be positive definite in %s() File %s Line %d");
    return 0;
  }
  // Inertia about the centre of mass: I_com = I + mass [c]x^2 (parallel-axis theorem run backwards).
  dMatrix3 I2;
  crossSquared(I2, m->c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) I2[4 * i + j] = m->I[4 * i + j] + m->mass * I2[4 * i + j];
  if (!dIsPositiveDefinite(I2, 3)) {
    dUWARN("center of mass inconsistent with mass parameters in %s() File %s Line %d");
    return 0;
  }
  return 1;
}

void dMassSetZero(dMass *m) {
  dAASSERT(m);
  m->mass = 0;
  for (int i = 0; i < 4; ++i) m->c[i] = 0;
  for (int i = 0; i < 12; ++i) m->I[i] = 0;
}

void dMassSetParameters(dMass *m, dReal themass, dReal cgx, dReal cgy, dReal cgz, dReal I11, dReal I22,
                        dReal I33, dReal I12, dReal I13, dReal I23) {
  dAASSERT(m);
  dMassSetZero(m);
  m->mass = themass;
  m->c[0] = cgx;
  m->c[1] = cgy;
  m->c[2] = cgz;
  m->I[0 * 4 + 0] = I11;
  m->I[1 * 4 + 1] = I22;
  m->I[2 * 4 + 2] = I33;
  m->I[0 * 4 + 1] = I12;
  m->I[0 * 4 + 2] = I13;
  m->I[1 * 4 + 2] = I23;
  symmetrise(m);
  dMassCheck(m);
}

void dMassSetSphere(dMass *m, dReal density, dReal radius) {
  // V = (4/3) pi r^3.
  dMassSetSphereTotal(m, (dReal)(4.1887903296220665 * radius * radius * radius * density), radius);
}

void dMassSetSphereTotal(dMass *m, dReal total_mass, dReal radius) {
  dAASSERT(m);
  dMassSetZero(m);
  m->mass = total_mass;
  // Solid sphere: I = (2/5) M r^2 about every axis through the centre.
  const dReal II = REAL(0.4) * total_mass * radius * radius;
  m->I[0 * 4 + 0] = II;
  m->I[1 * 4 + 1] = II;
  m->I[2 * 4 + 2] = II;
  dMassCheck(m);
}

void dMassSetCapsule(dMass *m, dReal density, int direction, dReal radius, dReal length) {
  dAASSERT(m);
  dUASSERT(direction >= 1 && direction <= 3, "bad direction number in %s()");
  dMassSetZero(m);
  // M1: the cylinder of length l; M2: the two hemispherical caps together, a sphere of radius r.
  const dReal M1 = (dReal)(3.141592653589793 * radius * radius * length * density);
  const dReal M2 = (dReal)(4.1887903296220665 * radius * radius * radius * density);
  m->mass = M1 + M2;
  // Transverse axis through the centre. Rod: M1 (r^2/4 + l^2/12). Each cap of mass M2/2 has its centre
  // 3r/8 beyond the end of the straight part, transverse inertia 83/320 (M2/2) r^2 about it; moved by
  // l/2 + 3r/8 the pair gives M2 (2/5 r^2 + 3/8 r l + 1/4 l^2).
  const dReal Ia = M1 * (REAL(0.25) * radius * radius + kOneTwelfth * length * length) +
                   M2 * (REAL(0.4) * radius * radius + REAL(0.375) * radius * length +
                         REAL(0.25) * length * length);
  m->I[0 * 4 + 0] = Ia;
  m->I[1 * 4 + 1] = Ia;
  m->I[2 * 4 + 2] = Ia;
  // Long axis: disc stack M1 r^2 / 2 plus the two caps, a full sphere's 2/5 M2 r^2.
  const int axis = direction - 1;
  m->I[axis * 4 + axis] = (REAL(0.5) * M1 + REAL(0.4) * M2) * radius * radius;
  dMassCheck(m);
}

void dMassSetCapsuleTotal(dMass *m, dReal total_mass, int direction, dReal radius, dReal length) {
  dMassSetCapsule(m, 1, direction, radius, length);
  dMassAdjust(m, total_mass);
}

void dMassSetCappedCylinder(dMass *m, dReal density, int direction, dReal radius, dReal length) {
  dMassSetCapsule(m, density, direction, radius, length);
}

void dMassSetCappedCylinderTotal(dMass *m, dReal total_mass, int direction, dReal radius, dReal length) {
  dMassSetCapsuleTotal(m, total_mass, direction, radius, length);
}

void dMassSetCylinder(dMass *m, dReal density, int direction, dReal radius, dReal length) {
  dMassSetCylinderTotal(m, (dReal)(3.141592653589793 * radius * radius * length * density), direction,
                        radius, length);
}

void dMassSetCylinderTotal(dMass *m, dReal total_mass, int direction, dReal radius, dReal length) {
  dAASSERT(m);
  dUASSERT(direction >= 1 && direction <= 3, "bad direction number in %s()");
  dMassSetZero(m);
  m->mass = total_mass;
  // Solid cylinder: M (r^2/4 + l^2/12) about a transverse axis through the centre, M r^2 / 2 about its own.
  const dReal transverse = total_mass * (REAL(0.25) * radius * radius + kOneTwelfth * length * length);
  m->I[0 * 4 + 0] = transverse;
  m->I[1 * 4 + 1] = transverse;
  m->I[2 * 4 + 2] = transverse;
  const int axis = direction - 1;
  m->I[axis * 4 + axis] = REAL(0.5) * total_mass * radius * radius;
  dMassCheck(m);
}

void dMassSetBox(dMass *m, dReal density, dReal lx, dReal ly, dReal lz) {
  dMassSetBoxTotal(m, lx * ly * lz * density, lx, ly, lz);
}

void dMassSetBoxTotal(dMass *m, dReal total_mass, dReal lx, dReal ly, dReal lz) {
  dAASSERT(m);
  dMassSetZero(m);
  m->mass = total_mass;
  // Solid cuboid: I_xx = M (ly^2 + lz^2) / 12 and cyclically.
  const dReal k = total_mass / REAL(12.0);
  m->I[0 * 4 + 0] = k * (ly * ly + lz * lz);
  m->I[1 * 4 + 1] = k * (lz * lz + lx * lx);
  m->I[2 * 4 + 2] = k * (lx * lx + ly * ly);
  dMassCheck(m);
}

void dMassAdjust(dMass *m, dReal newmass) {
  dAASSERT(m);
  // Inertia is linear in the density, so a uniform rescale multiplies it by newmass / mass. A massless
  // record has no density to rescale: report it and leave the record as it is.
  if (m->mass == 0) {
    dUWARN("mass must be > 0 in %s() File %s Line %d");
    return;
  }
  const dReal scale = newmass / m->mass;
  m->mass = newmass;
  for (int i = 0; i < 12; ++i) m->I[i] *= scale;
  dMassCheck(m);
}

void dMassTranslate(dMass *m, dReal x, dReal y, dReal z) {
  dAASSERT(m);
  // Parallel-axis theorem with I_ref = I_com - M [c]x^2: moving the centre from c to a = c + t changes the
  // inertia about the reference by M ([c]x^2 - [a]x^2).
  dMatrix3 chat2, ahat2;
  crossSquared(chat2, m->c);
  const dReal a[3] = {x + m->c[0], y + m->c[1], z + m->c[2]};
  crossSquared(ahat2, a);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m->I[4 * i + j] += m->mass * (chat2[4 * i + j] - ahat2[4 * i + j]);
  symmetrise(m);
  m->c[0] += x;
  m->c[1] += y;
  m->c[2] += z;
  dMassCheck(m);
}

void dMassRotate(dMass *m, const dMatrix3 R) {
  dAASSERT(m);
  // The tensor transforms as I' = R I R^T, the centre as c' = R c.
  dMatrix3 t;
  dMULTIPLY2_333(t, m->I, R);
  dMULTIPLY0_333(m->I, R, t);
  symmetrise(m);
  dMULTIPLY0_331(m->c, R, m->c);
  dMassCheck(m);
}

void dMassAdd(dMass *a, const dMass *b) {
  dAASSERT(a && b);
  // The centre of the sum is the mass-weighted mean; inertias about a common point simply add. Without
  // any mass there is no mean to take: the centre stays where it was, finite, so that a sum built up part
  // by part from an empty record is not poisoned by an empty part.
  const dReal total = a->mass + b->mass;
  if (total != 0) {
    const dReal denom = dRecip(total);
    for (int i = 0; i < 3; ++i) a->c[i] = denom * (a->mass * a->c[i] + b->mass * b->c[i]);
  }
  a->mass = total;
  for (int i = 0; i < 12; ++i) a->I[i] += b->I[i];
}

}  // extern "C"
