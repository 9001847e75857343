// The oracle of the exact stepper: one island step through the full matrices, J M^-1 J^T formed by dense
// products and solved by Cholesky factorisation.
#include "full_matrix_stepper.h"

#include <cstring>

#include <kyn/kynmath.h>
#include <kyn/matrix.h>
#include <kyn/objects.h>

#include "core/report.h"
#include "joints/joint.h"
#include "solver/islands.h"
#include "world/records.h"

// Steps one island by building dense matrices over all its bodies, so that another stepper's
// result can be compared with it. Each body gets a block of six columns, found through its tag,
// and each active joint a run of rows, found through ofs. The joints fill the Jacobian, the solve
// turns it into lambda, and the transposed Jacobian turns lambda into constraint forces. These
// join the external forces in one velocity update, after which the bodies are finished. All work
// arrays come from the world's step arena.
void fullMatrixStepIsland(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *_joint, int nj,
                            dReal stepsize) {
  dxArena *arena = dxWorldStepArena(world);
  const dReal stepsizeRecip = REAL(1.0) / stepsize;
  const int n6 = 6 * nb;
  const int n6skip = dPAD(n6);

  // The tag is the body's index in this island; the Jacobian columns and the feedback below are
  // located from it, so it must be set before either.
  for (int i = 0; i < nb; ++i) body[i]->tag = i;

  dReal *invI = arena->allocArray<dReal>(12 * nb);
  dxPrepareIslandBodies(world, body, nb, invI, stepsize);

  // Full block-diagonal inverse mass matrix, 6 nb x 6 nb: invMass * 1 and the world inverse inertia.
  dReal *invM = arena->allocArray<dReal>((size_t)n6 * n6skip);
  std::memset(invM, 0, sizeof(dReal) * (size_t)n6 * n6skip);
  for (int i = 0; i < nb; ++i) {
    // Top left corner of body i's 6 x 6 block: body 1 starts at row 6, column 6. Rows lie n6skip
    // apart, not n6.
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
  // Drops joints without rows, in place. activeCount never exceeds i, so no unread info entry is
  // overwritten. Row counts 3, 0, 2 leave two joints with ofs 0 and 3, and m = 5.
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

  // Stays zero when the island has no rows, so the velocity update then applies external forces
  // alone.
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
    // Defaults go in before getInfo2, so a joint needs to write only the entries that differ.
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
      // A body with tag 2 gets columns 12 to 14 for its linear part and 15 to 17 for its angular
      // part.
      Jinfo.J1l = row + 6 * b1->tag;
      Jinfo.J1a = Jinfo.J1l + 3;
      if (b2) {
        Jinfo.J2l = row + 6 * b2->tag;
      } else {
        // Cleared for each such joint, so it never sees what an earlier one wrote. Six rows are
        // enough because info.m is at most 6.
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
    // A positive CFM enlarges the diagonal, which keeps A factorisable even when two rows are
    // equal.
    for (int i = 0; i < m; ++i) A[(size_t)i * mskip + i] += cfm[i] * stepsizeRecip;

    // rhs = c/h - J (M^-1 f_ext + v/h)
    dReal *tmp1 = arena->allocArray<dReal>(n6);
    dMultiply0(tmp1, invM, fe, n6, n6, 1);
    for (int i = 0; i < n6; ++i) tmp1[i] += v[i] * stepsizeRecip;
    dReal *rhs = arena->allocArray<dReal>(m);
    dMultiply0(rhs, J, tmp1, m, n6, 1);
    // rhs holds J tmp1 on entry and is replaced in place: with c = 0 and a product of 5 the entry
    // becomes -5.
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
      // Sums only this joint's rows, whereas cforce mixes all joints on a body. Without a second
      // body, f2 and t2 are left untouched.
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
    // The velocity update reads fe even when there are no constraint rows.
    gatherExternal();
  }

  // Same velocity update as the block formulation, from cforce in the 8-per-body layout.
  dReal *cforce8 = arena->allocArray<dReal>(8 * nb);
  for (int i = 0; i < nb; ++i) {
    dReal *f = cforce8 + 8 * i;
    for (int k = 0; k < 3; ++k) {
      // Multiplying by the step turns forces into impulses. Body 1's linear part lands at 8 to 10
      // and its angular part at 12 to 14.
      f[k] = (cforce[6 * i + k] + fe[6 * i + k]) * stepsize;
      f[4 + k] = (cforce[6 * i + 3 + k] + fe[6 * i + 3 + k]) * stepsize;
    }
    f[3] = 0;
    f[7] = 0;
  }
  for (int i = 0; i < nb; ++i) {
    dxBody *b = body[i];
    const dReal *f = cforce8 + 8 * i;
    dAddScaledVector3(b->lvel, b->lvel, f, b->invMass);
    dVector3 dw;
    dMULTIPLY0_331(dw, invI + 12 * i, f + 4);
    dAddVectors3(b->avel, b->avel, dw);
  }
  // Comes last because it needs the bodies' updated velocities.
  dxFinishIslandBodies(body, nb, stepsize);
}

