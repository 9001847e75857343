// Mass properties of a closed triangle mesh where its geom stands, by exact volume integration: projection
// integrals over each triangle's edges, face integrals, then volume integrals through the divergence theorem.
#include "core/report.h"

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/mass.h>

#include "trimesh/trimesh.h"

namespace {

inline dReal sqr(dReal x) { return x * x; }
inline dReal cube(dReal x) { return x * x * x; }

// Integrals of 1, a, a^2, a^3, b, b^2, b^3, ab, a^2 b, a b^2 over the triangle's projection on the (A, B)
// plane.
struct ProjectionIntegrals {
  dReal P1, Pa, Pb, Paa, Pab, Pbb, Paaa, Paab, Pabb, Pbbb;
};

ProjectionIntegrals projectionIntegrals(const dVector3 v[3], int A, int B) {
  ProjectionIntegrals p{};
  for (int i = 0; i < 3; ++i) {
    const dReal a0 = v[i][A], b0 = v[i][B];
    const dReal a1 = v[(i + 1) % 3][A], b1 = v[(i + 1) % 3][B];
    const dReal da = a1 - a0, db = b1 - b0;
    const dReal a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
    const dReal b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
    const dReal a1_2 = a1 * a1, a1_3 = a1_2 * a1;
    const dReal b1_2 = b1 * b1, b1_3 = b1_2 * b1;
    const dReal C1 = a1 + a0;
    const dReal Ca = a1 * C1 + a0_2, Caa = a1 * Ca + a0_3, Caaa = a1 * Caa + a0_4;
    const dReal Cb = b1 * (b1 + b0) + b0_2, Cbb = b1 * Cb + b0_3, Cbbb = b1 * Cbb + b0_4;
    const dReal Cab = 3 * a1_2 + 2 * a1 * a0 + a0_2, Kab = a1_2 + 2 * a1 * a0 + 3 * a0_2;
    const dReal Caab = a0 * Cab + 4 * a1_3, Kaab = a1 * Kab + 4 * a0_3;
    const dReal Cabb = 4 * b1_3 + 3 * b1_2 * b0 + 2 * b1 * b0_2 + b0_3;
    const dReal Kabb = b1_3 + 2 * b1_2 * b0 + 3 * b1 * b0_2 + 4 * b0_3;
    p.P1 += db * C1;
    p.Pa += db * Ca;
    p.Paa += db * Caa;
    p.Paaa += db * Caaa;
    p.Pb += da * Cb;
    p.Pbb += da * Cbb;
    p.Pbbb += da * Cbbb;
    p.Pab += db * (b1 * Cab + b0 * Kab);
    p.Paab += db * (b1 * Caab + b0 * Kaab);
    p.Pabb += da * (a1 * Cabb + a0 * Kabb);
  }
  p.P1 /= 2;
  p.Pa /= 6;
  p.Paa /= 12;
  p.Paaa /= 20;
  p.Pb /= -6;
  p.Pbb /= -12;
  p.Pbbb /= -20;
  p.Pab /= 24;
  p.Paab /= 60;
  p.Pabb /= -60;
  return p;
}

}  // namespace

extern "C" {

// Accumulates the volume T0, the first moments T1, the second moments T2 and the products TP. Step 4 gives
// the inertia about the world origin; it is carried to the centroid by the parallel-axis theorem before
// dMassTranslate moves it back to the origin with c at the centroid, so that I ends about the origin and the
// record stays consistent.
KYN_API void dMassSetTrimesh(dMass *m, dReal density, dGeomID g) {
  dAASSERT(m);
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  dxTriMesh *mesh = static_cast<dxTriMesh *>(g);
  dMassSetZero(m);
  g->recomputePosr();

  dReal T0 = 0;
  dReal T1[3] = {0, 0, 0}, T2[3] = {0, 0, 0}, TP[3] = {0, 0, 0};
  const int triangles = mesh->Data ? FetchTriangleCount(mesh) : 0;
  for (int i = 0; i < triangles; ++i) {
    dVector3 v[3];
    FetchTransformedTriangle(mesh, i, v);
    dVector3 e1, e2, n;
    dSubtractVectors3(e1, v[2], v[0]);
    dSubtractVectors3(e2, v[1], v[0]);
    dCalcVectorCross3(n, e1, e2);
    const dReal nx = dFabs(n[0]), ny = dFabs(n[1]), nz = dFabs(n[2]);
    int C;
    if (nx > ny && nx > nz)
      C = 0;
    else
      C = ny > nz ? 1 : 2;
    if (n[C] == 0) continue;
    const int A = (C + 1) % 3;
    const int B = (A + 1) % 3;

    const ProjectionIntegrals P = projectionIntegrals(v, A, B);
    const dReal w = -dDOT(n, v[0]);
    const dReal k1 = 1 / n[C], k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
    const dReal nA = n[A], nB = n[B];
    const dReal Fa = k1 * P.Pa;
    const dReal Fb = k1 * P.Pb;
    const dReal Fc = -k2 * (nA * P.Pa + nB * P.Pb + w * P.P1);
    const dReal Faa = k1 * P.Paa;
    const dReal Fbb = k1 * P.Pbb;
    const dReal Fcc = k3 * (sqr(nA) * P.Paa + 2 * nA * nB * P.Pab + sqr(nB) * P.Pbb +
                            w * (2 * (nA * P.Pa + nB * P.Pb) + w * P.P1));
    const dReal Faaa = k1 * P.Paaa;
    const dReal Fbbb = k1 * P.Pbbb;
    const dReal Fccc = -k4 * (cube(nA) * P.Paaa + 3 * sqr(nA) * nB * P.Paab + 3 * nA * sqr(nB) * P.Pabb +
                              cube(nB) * P.Pbbb + 3 * w * (sqr(nA) * P.Paa + 2 * nA * nB * P.Pab + sqr(nB) * P.Pbb) +
                              w * w * (3 * (nA * P.Pa + nB * P.Pb) + w * P.P1));
    const dReal Faab = k1 * P.Paab;
    const dReal Fbbc = -k2 * (nA * P.Pabb + nB * P.Pbbb + w * P.Pbb);
    const dReal Fcca = k3 * (sqr(nA) * P.Paaa + 2 * nA * nB * P.Paab + sqr(nB) * P.Pabb +
                             w * (2 * (nA * P.Paa + nB * P.Pab) + w * P.Pa));

    T0 += n[0] * (A == 0 ? Fa : (B == 0 ? Fb : Fc));
    T1[A] += nA * Faa;
    T1[B] += nB * Fbb;
    T1[C] += n[C] * Fcc;
    T2[A] += nA * Faaa;
    T2[B] += nB * Fbbb;
    T2[C] += n[C] * Fccc;
    TP[A] += nA * Faab;
    TP[B] += nB * Fbbc;
    TP[C] += n[C] * Fcca;
  }
  for (int k = 0; k < 3; ++k) {
    T1[k] /= 2;
    T2[k] /= 3;
    TP[k] /= 2;
  }

  m->mass = density * T0;
  dReal *I = m->I;
  I[0] = density * (T2[1] + T2[2]);
  I[5] = density * (T2[2] + T2[0]);
  I[10] = density * (T2[0] + T2[1]);
  I[1] = I[4] = -density * TP[0];
  I[6] = I[9] = -density * TP[1];
  I[2] = I[8] = -density * TP[2];

  const dReal c[3] = {T1[0] / T0, T1[1] / T0, T1[2] / T0};
  // About the centroid: I_c = I_o - mass (|c|^2 delta_ij - c_i c_j).
  const dReal c2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) I[4 * i + j] -= m->mass * ((i == j ? c2 : 0) - c[i] * c[j]);
  dMassTranslate(m, c[0], c[1], c[2]);
  dMassCheck(m);
}

KYN_API void dMassSetTrimeshTotal(dMass *m, dReal total_mass, dGeomID g) {
  dAASSERT(m);
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  dMassSetTrimesh(m, 1, g);
  dMassAdjust(m, total_mass);
}

}  // extern "C"
