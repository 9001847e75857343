// The exact stepper: all constraint rows of an island assembled into one mixed LCP (A = J M^-1 J^T + CFM)
// and solved by pivoting, then the constraint forces applied.

#include "core/report.h"

#include "solver/exact_stepper.h"

#include <cmath>
#include <cstring>

#include <kyn/kynmath.h>
#include <kyn/matrix.h>
#include <kyn/objects.h>

#include "joints/joint.h"
#include "solver/dantzig.h"
#include "world/records.h"
#include "solver/islands.h"
#include "solver/row_builder.h"

// Jacobian rows of the exact stepper are 8 wide: linear part in 0..2, angular part in 4..6, 3 and 7 zero.
// A joint with m rows owns 16 m values from J + 16 ofs: its m body-1 rows, then its m body-2 rows.
static const int kRow = 8;

// ---------------------------------------------------------------------------------------------------------
// Block kernels

static inline dReal dot8(const dReal *a, const dReal *b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[4] * b[4] + a[5] * b[5] + a[6] * b[6];
}

void Multiply2_p8r(dReal *A, const dReal *B, const dReal *C, int p, int r, int Askip) {
  dIASSERT(p>0 && r>0 && A && B && C);
  for (int i = 0; i < p; ++i, A += Askip, B += kRow) {
    const dReal *c = C;
    for (int j = 0; j < r; ++j, c += kRow) A[j] = dot8(B, c);
  }
}

void MultiplyAdd2_p8r(dReal *A, const dReal *B, const dReal *C, int p, int r, int Askip) {
  dIASSERT(p>0 && r>0 && A && B && C);
  for (int i = 0; i < p; ++i, A += Askip, B += kRow) {
    const dReal *c = C;
    for (int j = 0; j < r; ++j, c += kRow) A[j] += dot8(B, c);
  }
}

void Multiply0_p81(dReal *A, const dReal *B, const dReal *C, int p) {
  dIASSERT(p>0 && A && B && C);
  for (int i = 0; i < p; ++i, B += kRow) A[i] = dot8(B, C);
}

void MultiplyAdd0_p81(dReal *A, const dReal *B, const dReal *C, int p) {
  dIASSERT(p>0 && A && B && C);
  for (int i = 0; i < p; ++i, B += kRow) A[i] += dot8(B, C);
}

// sum = B^T C over q rows of B (kRow apart), in the linear (0..2) and angular (4..6) slots.
static inline void sumRows8q1(dReal sum[8], const dReal *B, const dReal *C, int q) {
  for (int k = 0; k < 8; ++k) sum[k] = 0;
  for (int i = 0; i < q; ++i, B += kRow) {
    const dReal lambda = C[i];
    for (int k = 0; k < 3; ++k) {
      sum[k] += B[k] * lambda;
      sum[k + 4] += B[k + 4] * lambda;
    }
  }
}

void Multiply1_8q1(dReal *A, const dReal *B, const dReal *C, int q) {
  dIASSERT(q>0 && A && B && C);
  dReal sum[8];
  sumRows8q1(sum, B, C, q);
  for (int k = 0; k < 3; ++k) {
    A[k] = sum[k];
    A[k + 4] = sum[k + 4];
  }
}

void MultiplyAdd1_8q1(dReal *A, const dReal *B, const dReal *C, int q) {
  dIASSERT(q>0 && A && B && C);
  dReal sum[8];
  sumRows8q1(sum, B, C, q);
  for (int k = 0; k < 3; ++k) {
    A[k] += sum[k];
    A[k + 4] += sum[k + 4];
  }
}

// ---------------------------------------------------------------------------------------------------------
// Parts shared by both formulations

namespace {

// Final part of a step: velocities from the total force held over h (cforce: constraint force plus the
// accumulators, 8 per body, already multiplied by h), then the pose update and cleared accumulators.
void integrateBodies(dxBody *const *body, int nb, const dReal *invI, const dReal *cforce, dReal stepsize) {
  for (int i = 0; i < nb; ++i) {
    dxBody *b = body[i];
    const dReal *f = cforce + 8 * i;
    dAddScaledVector3(b->lvel, b->lvel, f, b->invMass);
    dVector3 dw;
    dMULTIPLY0_331(dw, invI + 12 * i, f + 4);
    dAddVectors3(b->avel, b->avel, dw);
  }
  dxFinishIslandBodies(body, nb, stepsize);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

void dInternalStepIsland(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *joint, int nj,
                         dReal stepsize) {
  dInternalStepIsland_x2(world, body, nb, joint, nj, stepsize);
}

void dInternalStepIsland_x2(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *_joint, int nj,
                            dReal stepsize) {
  dxArena *arena = dxWorldStepArena(world);
  const dReal stepsizeRecip = REAL(1.0) / stepsize;

  for (int i = 0; i < nb; ++i) body[i]->tag = i;

  dReal *invI = arena->allocArray<dReal>(12 * nb);
  dxPrepareIslandBodies(world, body, nb, invI, stepsize);

  // Joints without rows this step leave the list (tag -1); the others are tagged with their index in the
  // compacted list, which the coupling loop below relies on.
  dxIslandRows rows;
  dxGatherRowCounts(arena, _joint, nj, &rows);
  const dxJoint::Info1 *info = rows.info;
  for (int i = 0; i < nj; ++i)
    dIASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 && info[i].nub <= info[i].m);
  dxCompactActiveJoints(&rows, true);
  nj = rows.nj;
  dxJoint *const *joint = rows.joint;

  // Row order: fully unbounded joints first (their rows form the LCP's unbounded block), then partly
  // bounded joints, then fully bounded ones.
  dxRowOffsets(arena, &rows, true);
  const int *ofs = rows.ofs;
  const int m = rows.m;

  // cforce: per body the constraint force (0..2) and torque (4..6).
  dReal *cforce = arena->allocArray<dReal>(8 * nb);
  std::memset(cforce, 0, sizeof(dReal) * 8 * nb);

  if (m > 0) {
    const int mskip = dPAD(m);
    dReal *J = arena->allocArray<dReal>(2 * kRow * m);
    const dxRowLayout layout = dxRowLayout::bodyBlocks(J);
    dxBuildRows(arena, world, &rows, layout, stepsizeRecip);

    // JinvM = J M^-1: each body block row times the body's inverse mass and world inverse inertia.
    dReal *JinvM = arena->allocArray<dReal>(2 * kRow * m);
    std::memset(JinvM, 0, sizeof(dReal) * 2 * kRow * m);
    for (int i = 0; i < nj; ++i) {
      const int jm = info[i].m;
      for (int side = 0; side < 2; ++side) {
        const dxBody *b = joint[i]->node[side].body;
        if (b == nullptr) continue;
        const dReal bodyInvMass = b->invMass;
        const dReal *bodyInvI = invI + 12 * b->tag;
        const dReal *src = J + 2 * kRow * ofs[i] + side * kRow * jm;
        dReal *dst = JinvM + 2 * kRow * ofs[i] + side * kRow * jm;
        for (int k = 0; k < jm; ++k, src += kRow, dst += kRow) {
          for (int e = 0; e < 3; ++e) dst[e] = src[e] * bodyInvMass;
          dMULTIPLY0_133(dst + 4, src + 4, bodyInvI);
        }
      }
    }

    // A = J M^-1 J^T, lower triangle. Off-diagonal blocks couple two joints through a body they share;
    // only joints with rows in this step take part (outsiders' tags are not indices into `joint`).
    dReal *A = arena->allocArray<dReal>((size_t)m * mskip);
    std::memset(A, 0, sizeof(dReal) * (size_t)m * mskip);
    auto activeIndex = [&](const dxJoint *j) -> int {
      const int t = j->tag;
      return (t >= 0 && t < nj && joint[t] == j) ? t : -1;
    };
    for (int bi = 0; bi < nb; ++bi) {
      const dxBody *b = body[bi];
      for (const dxJointNode *n1 = b->firstjoint; n1; n1 = n1->next) {
        int j1 = activeIndex(n1->joint);
        if (j1 < 0) continue;
        for (const dxJointNode *n2 = n1->next; n2; n2 = n2->next) {
          int j2 = activeIndex(n2->joint);
          if (j2 < 0) continue;
          int a = j1, o = j2;
          if (ofs[a] < ofs[o]) {
            a = j2;
            o = j1;
          }
          const int sideA = (joint[a]->node[1].body == b) ? 1 : 0;
          const int sideO = (joint[o]->node[1].body == b) ? 1 : 0;
          const dReal *rowsA = JinvM + 2 * kRow * ofs[a] + sideA * kRow * info[a].m;
          const dReal *rowsO = J + 2 * kRow * ofs[o] + sideO * kRow * info[o].m;
          MultiplyAdd2_p8r(A + (size_t)ofs[a] * mskip + ofs[o], rowsA, rowsO, info[a].m, info[o].m, mskip);
        }
      }
    }
    for (int i = 0; i < nj; ++i) {
      const int jm = info[i].m;
      dReal *block = A + (size_t)ofs[i] * mskip + ofs[i];
      const dReal *J1 = J + 2 * kRow * ofs[i];
      const dReal *JinvM1 = JinvM + 2 * kRow * ofs[i];
      Multiply2_p8r(block, JinvM1, J1, jm, jm, mskip);
      if (joint[i]->node[1].body)
        MultiplyAdd2_p8r(block, JinvM1 + kRow * jm, J1 + kRow * jm, jm, jm, mskip);
    }
    for (int i = 0; i < m; ++i) A[(size_t)i * mskip + i] += rows.cfm[i] * stepsizeRecip;

    // rhs = c/h - J (M^-1 f_ext + v/h): the velocity change the rows must produce, per unit of time.
    dReal *tmp1 = arena->allocArray<dReal>(8 * nb);
    dxBodyVelocityTargets(body, nb, invI, stepsizeRecip, tmp1);
    dReal *rhs = arena->allocArray<dReal>(m);
    dxRowRightHandSide(rows, layout, tmp1, stepsizeRecip, rhs);

    dReal *lambda = arena->allocArray<dReal>(m);
    dReal *residual = arena->allocArray<dReal>(m);
    dxSolveLCP(arena->alloc(dxLCPScratchSize(m)), m, A, lambda, rhs, residual, rows.nub, rows.lo, rows.hi,
               rows.findex);

    // Redundant rows without CFM (two identical ball joints on a body, opposed contacts at one point) make
    // A singular: the factorisation meets a zero pivot and the forces come out infinite or NaN. They would
    // carry NaN into every velocity and pose of the island, so the island goes without joint forces for
    // this step, and the host is told why.
    bool finite = true;
    for (int i = 0; i < m; ++i) finite = finite && std::isfinite(lambda[i]);
    if (!finite) {
      dUWARN("constraint forces are not finite (a zero pivot from redundant rows without CFM, or a row that "
             "is not finite): the island moves without joint forces for this step in %s() File %s Line %d");
      std::memset(lambda, 0, sizeof(dReal) * m);
    }

    // Constraint forces J^T lambda on each body; joints with a feedback record get their own share.
    dxRowForces(rows, layout, lambda, cforce);
  }

  // Total force held over the step: constraint force plus the accumulators, times h.
  for (int i = 0; i < nb; ++i) {
    const dxBody *b = body[i];
    dReal *f = cforce + 8 * i;
    for (int k = 0; k < 3; ++k) {
      f[k] += b->facc[k];
      f[4 + k] += b->tacc[k];
    }
    for (int k = 0; k < 8; ++k) f[k] *= stepsize;
  }
  integrateBodies(body, nb, invI, cforce, stepsize);
}

// ---------------------------------------------------------------------------------------------------------

void dWorldStep(dWorldID w, dReal stepsize) {
  dUASSERT(w, "bad world argument in %s()");
  dxCHECK_STEP_SIZE(stepsize);
  dxProcessIslands(w, stepsize, &dInternalStepIsland);
}
