// The exact stepper: all constraint rows of an island assembled into one mixed LCP (A = J M^-1 J^T + CFM)
// and solved by pivoting, then the constraint forces applied.

#include "core/report.h"

#include "solver/exact_stepper.h"

#include <cstring>

#include <kyn/kynmath.h>
#include <kyn/matrix.h>
#include <kyn/objects.h>

#include "joints/joint.h"
#include "solver/dantzig.h"
#include "world/records.h"
#include "solver/islands.h"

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
  dxPrepareIslandBodies(world, body, nb, invI);

  // Joints without rows this step leave the list (tag -1); the others are tagged with their index in the
  // compacted list, which the coupling loop below relies on.
  dxJoint **joint;
  dxJoint::Info1 *info;
  dxGatherRowCounts(arena, _joint, nj, &joint, &info);
  for (int i = 0; i < nj; ++i)
    dIASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 && info[i].nub <= info[i].m);
  nj = dxCompactActiveJoints(joint, info, nj, true);

  // Row order: fully unbounded joints first (their rows form the LCP's unbounded block), then partly
  // bounded joints, then fully bounded ones.
  int *ofs = arena->allocArray<int>(nj > 0 ? nj : 1);
  int m = 0;
  for (int i = 0; i < nj; ++i)
    if (info[i].nub == info[i].m) {
      ofs[i] = m;
      m += info[i].m;
    }
  const int nub = m;
  for (int i = 0; i < nj; ++i)
    if (info[i].nub > 0 && info[i].nub < info[i].m) {
      ofs[i] = m;
      m += info[i].m;
    }
  for (int i = 0; i < nj; ++i)
    if (info[i].nub == 0) {
      ofs[i] = m;
      m += info[i].m;
    }

  // cforce: per body the constraint force (0..2) and torque (4..6).
  dReal *cforce = arena->allocArray<dReal>(8 * nb);
  std::memset(cforce, 0, sizeof(dReal) * 8 * nb);

  if (m > 0) {
    const int mskip = dPAD(m);
    dReal *c = arena->allocArray<dReal>(m);
    dReal *cfm = arena->allocArray<dReal>(m);
    dReal *lo = arena->allocArray<dReal>(m);
    dReal *hi = arena->allocArray<dReal>(m);
    int *findex = arena->allocArray<int>(m);
    dReal *J = arena->allocArray<dReal>(2 * kRow * m);
    dReal *JinvM = arena->allocArray<dReal>(2 * kRow * m);
    dReal *A = arena->allocArray<dReal>((size_t)m * mskip);
    dReal *tmp1 = arena->allocArray<dReal>(8 * nb);
    dReal *rhs = arena->allocArray<dReal>(m);
    dReal *lambda = arena->allocArray<dReal>(m);
    dReal *residual = arena->allocArray<dReal>(m);

    for (int i = 0; i < m; ++i) {
      c[i] = 0;
      cfm[i] = world->global_cfm;
      lo[i] = -dInfinity;
      hi[i] = dInfinity;
      findex[i] = -1;
    }
    std::memset(J, 0, sizeof(dReal) * 2 * kRow * m);

    // Rows of every joint, written in place.
    dxJoint::Info2 Jinfo;
    Jinfo.rowskip = kRow;
    for (int i = 0; i < nj; ++i) {
      const int jm = info[i].m;
      dReal *J1 = J + 2 * kRow * ofs[i];
      Jinfo.J1l = J1;
      Jinfo.J1a = J1 + 4;
      Jinfo.J2l = J1 + kRow * jm;
      Jinfo.J2a = Jinfo.J2l + 4;
      Jinfo.c = c + ofs[i];
      Jinfo.cfm = cfm + ofs[i];
      Jinfo.lo = lo + ofs[i];
      Jinfo.hi = hi + ofs[i];
      Jinfo.findex = findex + ofs[i];
      Jinfo.fps = stepsizeRecip;
      Jinfo.erp = world->global_erp;
      joint[i]->getInfo2(&Jinfo);
      // Friction indices count from the joint's first row; make them indices of the stacked problem.
      for (int k = 0; k < jm; ++k)
        if (findex[ofs[i] + k] >= 0) findex[ofs[i] + k] += ofs[i];
    }

    // JinvM = J M^-1: each body block row times the body's inverse mass and world inverse inertia.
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
    for (int i = 0; i < m; ++i) A[(size_t)i * mskip + i] += cfm[i] * stepsizeRecip;

    // rhs = c/h - J (M^-1 f_ext + v/h): the velocity change the rows must produce, per unit of time.
    for (int i = 0; i < nb; ++i) {
      const dxBody *b = body[i];
      dReal *t = tmp1 + 8 * i;
      for (int k = 0; k < 3; ++k) t[k] = b->facc[k] * b->invMass + b->lvel[k] * stepsizeRecip;
      dMULTIPLY0_331(t + 4, invI + 12 * i, b->tacc);
      for (int k = 0; k < 3; ++k) t[4 + k] += b->avel[k] * stepsizeRecip;
      t[3] = 0;
      t[7] = 0;
    }
    for (int i = 0; i < nj; ++i) {
      const int jm = info[i].m;
      const dReal *J1 = J + 2 * kRow * ofs[i];
      Multiply0_p81(rhs + ofs[i], J1, tmp1 + 8 * joint[i]->node[0].body->tag, jm);
      if (joint[i]->node[1].body)
        MultiplyAdd0_p81(rhs + ofs[i], J1 + kRow * jm, tmp1 + 8 * joint[i]->node[1].body->tag, jm);
    }
    for (int i = 0; i < m; ++i) rhs[i] = c[i] * stepsizeRecip - rhs[i];

    dxSolveLCP(arena->alloc(dxLCPScratchSize(m)), m, A, lambda, rhs, residual, nub, lo, hi, findex);

    // Constraint forces J^T lambda on each body; joints with a feedback record get their own share.
    for (int i = 0; i < nj; ++i) {
      const int jm = info[i].m;
      const dReal *J1 = J + 2 * kRow * ofs[i];
      const dReal *jointLambda = lambda + ofs[i];
      dxBody *b1 = joint[i]->node[0].body;
      dxBody *b2 = joint[i]->node[1].body;
      dJointFeedback *fb = joint[i]->feedback;
      if (fb) {
        dReal data[8];
        Multiply1_8q1(data, J1, jointLambda, jm);
        dReal *cf1 = cforce + 8 * b1->tag;
        for (int k = 0; k < 3; ++k) {
          fb->f1[k] = data[k];
          fb->t1[k] = data[4 + k];
          cf1[k] += data[k];
          cf1[4 + k] += data[4 + k];
        }
        if (b2) {
          Multiply1_8q1(data, J1 + kRow * jm, jointLambda, jm);
          dReal *cf2 = cforce + 8 * b2->tag;
          for (int k = 0; k < 3; ++k) {
            fb->f2[k] = data[k];
            fb->t2[k] = data[4 + k];
            cf2[k] += data[k];
            cf2[4 + k] += data[4 + k];
          }
        }
      } else {
        MultiplyAdd1_8q1(cforce + 8 * b1->tag, J1, jointLambda, jm);
        if (b2) MultiplyAdd1_8q1(cforce + 8 * b2->tag, J1 + kRow * jm, jointLambda, jm);
      }
    }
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

void dInternalStepIsland_x1(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *_joint, int nj,
                            dReal stepsize) {
  dxArena *arena = dxWorldStepArena(world);
  const dReal stepsizeRecip = REAL(1.0) / stepsize;
  const int n6 = 6 * nb;
  const int n6skip = dPAD(n6);

  for (int i = 0; i < nb; ++i) body[i]->tag = i;

  dReal *invI = arena->allocArray<dReal>(12 * nb);
  dxPrepareIslandBodies(world, body, nb, invI);

  // Full block-diagonal inverse mass matrix, 6 nb x 6 nb: invMass * 1 and the world inverse inertia.
  dReal *invM = arena->allocArray<dReal>((size_t)n6 * n6skip);
  std::memset(invM, 0, sizeof(dReal) * (size_t)n6 * n6skip);
  for (int i = 0; i < nb; ++i) {
    dReal *block = invM + (size_t)(6 * i) * n6skip + 6 * i;
    for (int k = 0; k < 3; ++k) block[(size_t)k * n6skip + k] = body[i]->invMass;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) block[(size_t)(3 + r) * n6skip + 3 + k] = invI[12 * i + 4 * r + k];
  }

  // External forces and velocities as 6 nb vectors, read once the joints have added their motor forces.
  dReal *fe = arena->allocArray<dReal>(n6);
  dReal *v = arena->allocArray<dReal>(n6);
  auto gatherExternal = [&]() {
    for (int i = 0; i < nb; ++i)
      for (int k = 0; k < 3; ++k) {
        fe[6 * i + k] = body[i]->facc[k];
        fe[6 * i + 3 + k] = body[i]->tacc[k];
        v[6 * i + k] = body[i]->lvel[k];
        v[6 * i + 3 + k] = body[i]->avel[k];
      }
  };

  dxJoint **joint = arena->allocArray<dxJoint *>(nj > 0 ? nj : 1);
  dxJoint::Info1 *info = arena->allocArray<dxJoint::Info1>(nj > 0 ? nj : 1);
  int *ofs = arena->allocArray<int>(nj > 0 ? nj : 1);
  for (int i = 0; i < nj; ++i) {
    _joint[i]->getInfo1(info + i);
    dIASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 && info[i].nub <= info[i].m);
  }
  int m = 0;
  int activeCount = 0;
  for (int i = 0; i < nj; ++i) {
    if (info[i].m > 0) {
      joint[activeCount] = _joint[i];
      info[activeCount] = info[i];
      ofs[activeCount] = m;
      m += info[activeCount].m;
      activeCount++;
    }
  }
  nj = activeCount;

  dReal *cforce = arena->allocArray<dReal>(n6);
  std::memset(cforce, 0, sizeof(dReal) * n6);

  if (m > 0) {
    const int mskip = dPAD(m);
    dReal *J = arena->allocArray<dReal>((size_t)m * n6skip);
    dReal *spare = arena->allocArray<dReal>((size_t)6 * n6skip);  // J2 target of joints without body 2
    dReal *c = arena->allocArray<dReal>(m);
    dReal *cfm = arena->allocArray<dReal>(m);
    dReal *lo = arena->allocArray<dReal>(m);
    dReal *hi = arena->allocArray<dReal>(m);
    int *findex = arena->allocArray<int>(m);
    std::memset(J, 0, sizeof(dReal) * (size_t)m * n6skip);
    for (int i = 0; i < m; ++i) {
      c[i] = 0;
      cfm[i] = world->global_cfm;
      lo[i] = -dInfinity;
      hi[i] = dInfinity;
      findex[i] = -1;
    }

    // Rows written straight into the m x 6nb Jacobian, one matrix row per constraint row.
    dxJoint::Info2 Jinfo;
    Jinfo.rowskip = n6skip;
    for (int i = 0; i < nj; ++i) {
      dReal *row = J + (size_t)ofs[i] * n6skip;
      const dxBody *b1 = joint[i]->node[0].body;
      const dxBody *b2 = joint[i]->node[1].body;
      Jinfo.J1l = row + 6 * b1->tag;
      Jinfo.J1a = Jinfo.J1l + 3;
      if (b2) {
        Jinfo.J2l = row + 6 * b2->tag;
      } else {
        std::memset(spare, 0, sizeof(dReal) * (size_t)6 * n6skip);
        Jinfo.J2l = spare;
      }
      Jinfo.J2a = Jinfo.J2l + 3;
      Jinfo.c = c + ofs[i];
      Jinfo.cfm = cfm + ofs[i];
      Jinfo.lo = lo + ofs[i];
      Jinfo.hi = hi + ofs[i];
      Jinfo.findex = findex + ofs[i];
      Jinfo.fps = stepsizeRecip;
      Jinfo.erp = world->global_erp;
      joint[i]->getInfo2(&Jinfo);
    }
    gatherExternal();

    // A = J M^-1 J^T + CFM/h, treated as a system of equalities.
    dReal *JinvM = arena->allocArray<dReal>((size_t)m * n6skip);
    dMultiply0(JinvM, J, invM, m, n6, n6);
    dReal *A = arena->allocArray<dReal>((size_t)m * mskip);
    dMultiply2(A, JinvM, J, m, n6, m);
    for (int i = 0; i < m; ++i) A[(size_t)i * mskip + i] += cfm[i] * stepsizeRecip;

    // rhs = c/h - J (M^-1 f_ext + v/h)
    dReal *tmp1 = arena->allocArray<dReal>(n6);
    dMultiply0(tmp1, invM, fe, n6, n6, 1);
    for (int i = 0; i < n6; ++i) tmp1[i] += v[i] * stepsizeRecip;
    dReal *rhs = arena->allocArray<dReal>(m);
    dMultiply0(rhs, J, tmp1, m, n6, 1);
    for (int i = 0; i < m; ++i) rhs[i] = c[i] * stepsizeRecip - rhs[i];

    if (!dFactorCholesky(A, m)) dDebug(0, "A is not positive definite");
    dSolveCholesky(A, rhs, m);  // rhs now holds lambda
    const dReal *lambda = rhs;

    dMultiply1(cforce, J, lambda, n6, m, 1);

    for (int i = 0; i < nj; ++i) {
      dJointFeedback *fb = joint[i]->feedback;
      if (!fb) continue;
      const dxBody *b1 = joint[i]->node[0].body;
      const dxBody *b2 = joint[i]->node[1].body;
      for (int side = 0; side < (b2 ? 2 : 1); ++side) {
        const int column = 6 * (side == 0 ? b1->tag : b2->tag);
        dReal f[6] = {0, 0, 0, 0, 0, 0};
        for (int k = 0; k < info[i].m; ++k) {
          const dReal *row = J + (size_t)(ofs[i] + k) * n6skip + column;
          for (int e = 0; e < 6; ++e) f[e] += row[e] * lambda[ofs[i] + k];
        }
        dReal *force = side == 0 ? fb->f1 : fb->f2;
        dReal *torque = side == 0 ? fb->t1 : fb->t2;
        for (int e = 0; e < 3; ++e) {
          force[e] = f[e];
          torque[e] = f[3 + e];
        }
      }
    }
  } else {
    gatherExternal();
  }

  // Same velocity update as the block formulation, from cforce in the 8-per-body layout.
  dReal *cforce8 = arena->allocArray<dReal>(8 * nb);
  for (int i = 0; i < nb; ++i) {
    dReal *f = cforce8 + 8 * i;
    for (int k = 0; k < 3; ++k) {
      f[k] = (cforce[6 * i + k] + fe[6 * i + k]) * stepsize;
      f[4 + k] = (cforce[6 * i + 3 + k] + fe[6 * i + 3 + k]) * stepsize;
    }
    f[3] = 0;
    f[7] = 0;
  }
  integrateBodies(body, nb, invI, cforce8, stepsize);
}

// ---------------------------------------------------------------------------------------------------------

void dWorldStep(dWorldID w, dReal stepsize) {
  dUASSERT(w, "bad world argument in %s()");
  dUASSERT(stepsize > 0, "stepsize must be > 0 in %s()");
  dxProcessIslands(w, stepsize, &dInternalStepIsland);
}
