// The joint-by-joint stepper: its island walk with a limited wake-up depth, the sub-step loop over a shuffled
// joint order and the small LCP of each joint.

#include "core/report.h"

#include "solver/fast_stepper.h"

#include <cstring>

#include <kyn/kynmath.h>
#include <kyn/matrix.h>
#include <kyn/misc.h>
#include <kyn/objects.h>

#include "joints/joint.h"
#include "solver/autodisable.h"
#include "solver/dantzig.h"
#include "solver/exact_stepper.h"
#include "solver/integrator.h"
#include "solver/islands.h"
#include "solver/row_builder.h"
#include "world/records.h"

namespace {

constexpr int kRow = 8;      // Jacobian row: linear 0..2, angular 4..6
constexpr int kMaxRows = 6;  // rows of one joint
constexpr int kMaxSkip = 8;  // padded row stride of a 6-row matrix

inline dReal dot8(const dReal *a, const dReal *b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[4] * b[4] + a[5] * b[5] + a[6] * b[6];
}

// A body reached by the walk, and how much further it may wake its sleeping neighbours.
struct WalkEntry {
  dxBody *body;
  int depth;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Kernels

void Multiply2_sym_p8p(dReal *A, const dReal *B, const dReal *C, int p, int Askip) {
  dIASSERT(p > 0 && A && B && C);
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j) {
      const dReal s = dot8(B + kRow * i, C + kRow * j);
      A[i * Askip + j] = s;
      A[j * Askip + i] = s;
    }
}

void MultiplyAdd2_sym_p8p(dReal *A, const dReal *B, const dReal *C, int p, int Askip) {
  dIASSERT(p > 0 && A && B && C);
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j) {
      const dReal s = dot8(B + kRow * i, C + kRow * j);
      A[i * Askip + j] += s;
      if (j != i) A[j * Askip + i] += s;
    }
}

// ---------------------------------------------------------------------------------------------------------
// One joint over one sub-step

void dInternalStepFast(dxWorld *, dxBody *body[2], const dReal *GinvI[2], dxJoint *joint,
                       const dxJoint::Info1 &info, const dxJoint::Info2 &Jinfo, dReal h, void *lcpScratch) {
  const dReal k = REAL(1.0) / h;
  const int m = info.m;
  // A joint with any bounded row goes to the solver without a leading unbounded block.
  const int nub = info.nub == m ? m : 0;
  const int skip = dPAD(m);
  const dReal *J[2] = {Jinfo.J1l, Jinfo.J1l + kRow * m};

  // J M^-1 of each present body: its rows times the inverse mass and the world inverse inertia.
  dReal JinvM[2][kMaxRows * kRow];
  for (int side = 0; side < 2; ++side) {
    const dxBody *b = body[side];
    if (!b) continue;
    for (int i = 0; i < m; ++i) {
      const dReal *src = J[side] + kRow * i;
      dReal *dst = JinvM[side] + kRow * i;
      for (int e = 0; e < 3; ++e) dst[e] = src[e] * b->invMass;
      dst[3] = 0;
      dMULTIPLY0_133(dst + 4, src + 4, GinvI[side]);
      dst[7] = 0;
    }
  }

  // A = sum over the present bodies of (J M^-1) J^T, plus the softness of each row.
  dReal A[kMaxRows * kMaxSkip];
  bool first = true;
  for (int side = 0; side < 2; ++side) {
    if (!body[side]) continue;
    if (first)
      Multiply2_sym_p8p(A, JinvM[side], J[side], m, skip);
    else
      MultiplyAdd2_sym_p8p(A, JinvM[side], J[side], m, skip);
    first = false;
  }
  for (int i = 0; i < m; ++i) A[i * skip + i] += k * Jinfo.cfm[i];

  // rhs = c/h - J t with t = M^-1 f + v/h: h t is the velocity each body reaches at the end of the sub-step
  // without this joint, the forces of the joints already solved in this sub-step included.
  dReal rhs[kMaxRows];
  for (int i = 0; i < m; ++i) rhs[i] = 0;
  for (int side = 0; side < 2; ++side) {
    const dxBody *b = body[side];
    if (!b) continue;
    dReal t[8];
    for (int e = 0; e < 3; ++e) t[e] = b->facc[e] * b->invMass + k * b->lvel[e];
    t[3] = 0;
    dMULTIPLY0_331(t + 4, GinvI[side], b->tacc);
    for (int e = 0; e < 3; ++e) t[4 + e] += k * b->avel[e];
    t[7] = 0;
    MultiplyAdd0_p81(rhs, J[side], t, m);
  }
  for (int i = 0; i < m; ++i) rhs[i] = k * Jinfo.c[i] - rhs[i];

  // The solver permutes the bounds and the friction indices it is given: it works on copies, so that the
  // joint's rows stay valid for the later sub-steps of this step.
  dReal lo[kMaxRows], hi[kMaxRows], lambda[kMaxRows], w[kMaxRows];
  int findex[kMaxRows];
  for (int i = 0; i < m; ++i) {
    lo[i] = Jinfo.lo[i];
    hi[i] = Jinfo.hi[i];
    findex[i] = Jinfo.findex[i];
  }
  dxSolveLCP(lcpScratch, m, A, lambda, rhs, w, nub, lo, hi, findex);

  // The force and torque J^T lambda on each present body, added to its accumulators at once.
  dReal f[2][8];
  for (int side = 0; side < 2; ++side)
    if (body[side]) Multiply1_8q1(f[side], J[side], lambda, m);
  if (dJointFeedback *fb = joint->feedback) {
    if (body[0])
      for (int e = 0; e < 3; ++e) {
        fb->f1[e] = f[0][e];
        fb->t1[e] = f[0][4 + e];
      }
    if (body[1])
      for (int e = 0; e < 3; ++e) {
        fb->f2[e] = f[1][e];
        fb->t2[e] = f[1][4 + e];
      }
  }
  for (int side = 0; side < 2; ++side) {
    dxBody *b = body[side];
    if (!b) continue;
    for (int e = 0; e < 3; ++e) {
      b->facc[e] += f[side][e];
      b->tacc[e] += f[side][4 + e];
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The sub-step loop of one island

void dInternalStepIslandFast(dxWorld *world, dxBody *const *bodies, int nb, dxJoint *const *joints, int nj,
                             dReal stepsize, int maxiterations) {
  if (maxiterations <= 0) {
    // No sub-step: nothing moves, and the host's forces are dropped as after any step.
    for (int i = 0; i < nb; ++i)
      for (int e = 0; e < 4; ++e) bodies[i]->facc[e] = bodies[i]->tacc[e] = 0;
    return;
  }
  dxArena *arena = dxWorldStepArena(world);
  const dReal h = stepsize / maxiterations;

  // Row counts hold for the whole step; joints without rows take no part in it.
  dxIslandRows rows;
  dxGatherRowCounts(arena, joints, nj, &rows);
  for (int i = 0; i < nj; ++i) {
    const dxJoint::Info1 *info = rows.info;
    dIASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 && info[i].nub <= info[i].m);
  }
  dxCompactActiveJoints(&rows, false);
  dxRowOffsets(arena, &rows, false);
  const int n = rows.nj;
  const int M = rows.m;
  dxJoint **joint = rows.joint;
  dxJoint::Info1 *info = rows.info;

  // Each joint's Info2 record points at its own rows and Jacobian block; the records are set up once per
  // step, so a joint that changes erp in its record keeps that for the rest of the step.
  dxJoint::Info2 *Jinfo = arena->allocArray<dxJoint::Info2>(n > 0 ? n : 1);
  void *lcpScratch = nullptr;
  if (M > 0) {
    dReal *c = arena->allocArray<dReal>(M);
    dReal *cfm = arena->allocArray<dReal>(M);
    dReal *lo = arena->allocArray<dReal>(M);
    dReal *hi = arena->allocArray<dReal>(M);
    int *findex = arena->allocArray<int>(M);
    for (int i = 0; i < M; ++i) {
      c[i] = 0;
      cfm[i] = world->global_cfm;
      lo[i] = -dInfinity;
      hi[i] = dInfinity;
      findex[i] = -1;
    }
    dReal *J = arena->allocArray<dReal>((size_t)2 * kRow * M);
    std::memset(J, 0, sizeof(dReal) * 2 * kRow * M);
    const dxRowLayout layout = dxRowLayout::bodyBlocks(J);
    for (int i = 0; i < n; ++i) {
      const int o = rows.ofs[i];
      dxJoint::Info2 &r = Jinfo[i];
      r.fps = REAL(1.0) / stepsize;
      r.erp = world->global_erp;
      r.J1l = layout.body1(o, 0);
      r.J1a = r.J1l + layout.angular;
      r.J2l = layout.body2(o, info[i].m, 0);
      r.J2a = r.J2l + layout.angular;
      r.rowskip = layout.rowskip;
      r.c = c + o;
      r.cfm = cfm + o;
      r.lo = lo + o;
      r.hi = hi + o;
      r.findex = findex + o;
    }
    lcpScratch = arena->alloc(dxLCPScratchSize(kMaxRows));
  }

  // The host's forces, restored at the start of every sub-step.
  dReal *savedForce = arena->allocArray<dReal>((size_t)8 * nb);
  for (int i = 0; i < nb; ++i) {
    dxBody *b = bodies[i];
    b->tag = i;
    for (int e = 0; e < 4; ++e) {
      savedForce[8 * i + e] = b->facc[e];
      savedForce[8 * i + 4 + e] = b->tacc[e];
    }
  }
  dReal *invI = arena->allocArray<dReal>((size_t)12 * nb);

  for (int iteration = 0; iteration < maxiterations; ++iteration) {
    // World inverse inertias from the current orientations, the gyroscopic torque and gravity.
    for (int i = 0; i < nb; ++i) {
      dxBody *b = bodies[i];
      for (int e = 0; e < 4; ++e) {
        b->facc[e] = savedForce[8 * i + e];
        b->tacc[e] = savedForce[8 * i + 4 + e];
      }
    }
    dxPrepareIslandBodies(world, bodies, nb, invI, h);

    // A new joint order for every sub-step; each joint keeps its own rows.
    for (int j = 0; j < n; ++j) {
      const int r = dRandInt(j + 1);
      dIASSERT(r < n);
      dxJoint *tj = joint[j];
      joint[j] = joint[r];
      joint[r] = tj;
      const dxJoint::Info1 ti = info[j];
      info[j] = info[r];
      info[r] = ti;
      const dxJoint::Info2 t2 = Jinfo[j];
      Jinfo[j] = Jinfo[r];
      Jinfo[r] = t2;
    }

    for (int j = 0; j < n; ++j) {
      dxJoint *jt = joint[j];
      // A sleeping neighbour left asleep by the walk acts as the static world.
      dxBody *pair[2] = {jt->node[0].body, jt->node[1].body};
      for (int side = 0; side < 2; ++side)
        if (pair[side] && (pair[side]->flags & dxBodyDisabled)) pair[side] = nullptr;
      if (!pair[0] && !pair[1]) continue;
      jt->getInfo2(&Jinfo[j]);
      const dReal *GinvI[2] = {pair[0] ? invI + 12 * pair[0]->tag : nullptr,
                               pair[1] ? invI + 12 * pair[1]->tag : nullptr};
      dInternalStepFast(world, pair, GinvI, jt, info[j], Jinfo[j], h, lcpScratch);
    }

    // Velocities from the force held over the sub-step, then the move.
    for (int i = 0; i < nb; ++i) {
      dxBody *b = bodies[i];
      for (int e = 0; e < 4; ++e) {
        b->facc[e] *= h;
        b->tacc[e] *= h;
      }
      dVector3 dw;
      dMULTIPLY0_331(dw, invI + 12 * i, b->tacc);
      dAddVectors3(b->avel, b->avel, dw);
      dAddScaledVector3(b->lvel, b->lvel, b->facc, b->invMass);
      dxStepBody(b, h);
    }
  }

  for (int i = 0; i < nb; ++i) {
    dxBody *b = bodies[i];
    for (int e = 0; e < 4; ++e) {
      b->facc[e] = 0;
      b->tacc[e] = 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The island walk

void processIslandsFast(dxWorld *world, dReal stepsize, int maxiterations) {
  if (world->nb == 0) return;

  dInternalHandleAutoDisabling(world, stepsize);

  dxArena *arena = dxWorldStepArena(world);
  const dxArena::Mark start = arena->mark();

  const int worldBodies = world->nb;
  const int worldJoints = world->nj;
  const int autoEnableDepth = dWorldGetAutoEnableDepthSF1(world);
  dxBody **body = arena->allocArray<dxBody *>(worldBodies);
  dxJoint **joint = arena->allocArray<dxJoint *>(worldJoints > 0 ? worldJoints : 1);
  WalkEntry *stack = arena->allocArray<WalkEntry>(worldBodies);

  for (dxBody *b = world->firstbody; b; b = static_cast<dxBody *>(b->next)) b->tag = 0;
  for (dxJoint *j = world->firstjoint; j; j = static_cast<dxJoint *>(j->next)) j->tag = 0;

  for (dxBody *bb = world->firstbody; bb; bb = static_cast<dxBody *>(bb->next)) {
    if (bb->tag || (bb->flags & dxBodyDisabled)) continue;

    // Depth-first from bb over every joint, whatever its own enabled state. An awake body reached restarts
    // the wake-up depth; a sleeping one wakes with one less than the body it was reached from, and stays
    // asleep (and out of the island) once that would fall below 0.
    int bcount = 0, jcount = 0, stacksize = 0;
    bb->tag = 1;
    body[bcount++] = bb;
    dxBody *current = bb;
    int depth = autoEnableDepth;
    for (;;) {
      for (dxJointNode *nd = current->firstjoint; nd; nd = nd->next) {
        dxJoint *j = nd->joint;
        if (j->tag) continue;
        j->tag = 1;
        joint[jcount++] = j;
        dxBody *other = nd->body;
        if (other && !other->tag) {
          const int otherDepth = (other->flags & dxBodyDisabled) ? depth - 1 : autoEnableDepth;
          if (otherDepth >= 0) {
            other->flags &= ~dxBodyDisabled;
            other->tag = 1;
            stack[stacksize].body = other;
            stack[stacksize].depth = otherDepth;
            ++stacksize;
            dIASSERT(stacksize <= world->nb);
            dIASSERT(stacksize <= world->nj);
          }
        }
      }
      if (stacksize == 0) break;
      --stacksize;
      current = stack[stacksize].body;
      depth = stack[stacksize].depth;
      body[bcount++] = current;
    }

    const dxArena::Mark island = arena->mark();
    dInternalStepIslandFast(world, body, bcount, joint, jcount, stepsize, maxiterations);
    arena->rewind(island);

    for (int i = 0; i < bcount; ++i) {
      body[i]->tag = 1;
      body[i]->flags &= ~dxBodyDisabled;
    }
    for (int i = 0; i < jcount; ++i) joint[i]->tag = 1;
  }

  arena->rewind(start);
  arena->endStep();

  // Every awake body and every joint that reaches one was stepped, nothing else; joints are judged by their
  // bodies alone.
  for (dxBody *b = world->firstbody; b; b = static_cast<dxBody *>(b->next)) {
    if (b->flags & dxBodyDisabled) {
      if (b->tag) dDebug(0, "disabled body tagged");
    } else {
      if (!b->tag) dDebug(0, "enabled body not tagged");
    }
  }
  for (dxJoint *j = world->firstjoint; j; j = static_cast<dxJoint *>(j->next)) {
    const dxBody *b1 = j->node[0].body;
    const dxBody *b2 = j->node[1].body;
    const bool reachesAwakeBody = (b1 && (b1->flags & dxBodyDisabled) == 0) || (b2 && (b2->flags & dxBodyDisabled) == 0);
    if (reachesAwakeBody) {
      if (!j->tag) dDebug(0, "attached enabled joint not tagged");
    } else {
      if (j->tag) dDebug(0, "unattached or disabled joint tagged");
    }
  }
}

extern "C" void dWorldStepFast1(dWorldID w, dReal stepsize, int maxiterations) {
  dUASSERT(w, "bad world argument in %s()");
  dxCHECK_STEP_SIZE(stepsize);
  processIslandsFast(w, stepsize, maxiterations);
}
