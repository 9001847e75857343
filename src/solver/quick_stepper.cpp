// The iterative stepper: constraint rows of an island solved by projected successive over-relaxation in a
// shuffled order, in time linear in the number of rows.

#include "core/report.h"

#include "solver/quick_stepper.h"

#include <cstring>

#include <kyn/kynmath.h>
#include <kyn/misc.h>
#include <kyn/objects.h>

#include "joints/joint.h"
#include "math/simd4.h"
#include "world/records.h"
#include "solver/islands.h"
#include "solver/row_builder.h"

static_assert(sizeof(dxQuickRow) == 128, "a row's Jacobian and M^-1 J^T should fill exactly two cache lines");
static_assert(sizeof(dxQuickRowState) == 32, "a row's scalars should fill half a cache line");
static const int kRowSkip = sizeof(dxQuickRow) / sizeof(dReal);

void Multiply1_12q1(dReal *A, const dReal *B, const dReal *C, int q) {
  dIASSERT(q>0 && A && B && C);
  dReal sum[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < q; ++i, B += 12) {
    const dReal lambda = C[i];
    for (int k = 0; k < 6; ++k) sum[k] += B[k] * lambda;
  }
  for (int k = 0; k < 6; ++k) A[k] = sum[k];
}

namespace {

// iMJ = M^-1 J^T row by row: inverse mass times the linear part, world inverse inertia times the angular part.
inline void compute_invM_JT(int m, dxQuickRow *row, const dxQuickRowState *state, const dReal *invMass,
                            const dReal *invI) {
  for (int i = 0; i < m; ++i) {
    dxQuickRow &r = row[i];
    const int b1 = state[i].b1, b2 = state[i].b2;
    std::memset(r.iMJ, 0, sizeof(r.iMJ));
    const dReal k1 = invMass[b1];
    for (int e = 0; e < 3; ++e) r.iMJ[e] = k1 * r.J[e];
    dMULTIPLY0_331(r.iMJ + 4, invI + 12 * b1, r.J + 4);
    if (b2 >= 0) {
      const dReal k2 = invMass[b2];
      for (int e = 0; e < 3; ++e) r.iMJ[8 + e] = k2 * r.J[8 + e];
      dMULTIPLY0_331(r.iMJ + 12, invI + 12 * b2, r.J + 12);
    }
  }
}

// One row of a sweep. With the force change delta the row's bodies change velocity by iMJ delta, carried in
// fc to every later row:
//   delta = rhs - cfmAd lambda - J.fc   (J, rhs, cfmAd already scaled by Ad)
// then lambda + delta is projected onto [lo, hi] and fc += iMJ (projected delta).
// J.fc is summed lane by lane over the four groups (J1l, J1a, J2l, J2a), then across the lanes as
// (l0 + l1) + (l2 + l3); the 4-wide form below forms exactly the same sums. A kernel is made for one row
// visit from the accumulators of the row's bodies (fc2 null without a second body).
struct ScalarRowKernel {
  dReal *fc1, *fc2;
  ScalarRowKernel(dReal *fc1_, dReal *fc2_) : fc1(fc1_), fc2(fc2_) {}
  dReal dot(const dReal *J) const {
    dReal lane[4];
    for (int k = 0; k < 4; ++k) {
      lane[k] = J[k] * fc1[k] + J[4 + k] * fc1[4 + k];
      if (fc2) {
        lane[k] = lane[k] + J[8 + k] * fc2[k];
        lane[k] = lane[k] + J[12 + k] * fc2[4 + k];
      }
    }
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
  void update(const dReal *iMJ, dReal delta) {
    for (int k = 0; k < 8; ++k) fc1[k] += delta * iMJ[k];
    if (fc2)
      for (int k = 0; k < 8; ++k) fc2[k] += delta * iMJ[8 + k];
  }
};

#if defined(KYN_SIMD4_VECTOR)
using kyn::F4;
using kyn::load4;
using kyn::store4;

// The accumulators are read once, into registers, for both the dot product and the update: nothing else
// writes them in between.
struct WideRowKernel {
  dReal *fc1, *fc2;
  F4 f1l, f1a, f2l, f2a;
  WideRowKernel(dReal *fc1_, dReal *fc2_) : fc1(fc1_), fc2(fc2_) {
    f1l = load4(fc1);
    f1a = load4(fc1 + 4);
    if (fc2) {
      f2l = load4(fc2);
      f2a = load4(fc2 + 4);
    }
  }
  dReal dot(const dReal *J) const {
    F4 lane = load4(J) * f1l + load4(J + 4) * f1a;
    if (fc2) {
      lane = lane + load4(J + 8) * f2l;
      lane = lane + load4(J + 12) * f2a;
    }
    // (l0 + l1, ., l2 + l3, .) in one add of the lanes swapped in pairs.
    const F4 pairs = lane + kyn::swapPairs4(lane);
    return pairs[0] + pairs[2];
  }
  void update(const dReal *iMJ, dReal delta) {
    const F4 d = kyn::splat4(delta);
    store4(fc1, f1l + d * load4(iMJ));
    store4(fc1 + 4, f1a + d * load4(iMJ + 4));
    if (fc2) {
      store4(fc2, f2l + d * load4(iMJ + 8));
      store4(fc2 + 4, f2a + d * load4(iMJ + 12));
    }
  }
};
#else
typedef ScalarRowKernel WideRowKernel;
#endif

// Setup of a solve: zero forces (no warm start: every step begins from zero forces), iMJ, cleared
// accumulators, and each row scaled by its relaxed inverse diagonal
//   Ad = w / A_ii,   A_ii = J M^-1 J^T + cfm/h.
// Scaling J and rhs by Ad turns the row update into delta = Ad (rhs - J fc - cfm lambda), an over-relaxed
// Gauss-Seidel step on (J M^-1 J^T + CFM/h) lambda = rhs.
void prepareRows(int m, int nb, dxQuickRow *row, dxQuickRowState *state, const dReal *invMass, const dReal *invI,
                 dReal *fc, dReal sor_w) {
  for (int i = 0; i < m; ++i) state[i].lambda = 0;
  compute_invM_JT(m, row, state, invMass, invI);
  std::memset(fc, 0, sizeof(dReal) * 8 * nb);
  for (int i = 0; i < m; ++i) {
    dxQuickRow &r = row[i];
    dxQuickRowState &s = state[i];
    dReal sum = 0;
    for (int e = 0; e < 8; ++e) sum += r.iMJ[e] * r.J[e];
    if (s.b2 >= 0)
      for (int e = 8; e < 16; ++e) sum += r.iMJ[e] * r.J[e];
    const dReal Ad = sor_w / (sum + s.cfmAd);
    for (int e = 0; e < 16; ++e) r.J[e] *= Ad;
    s.rhs *= Ad;
    s.cfmAd *= Ad;
  }
}

// Initial order: rows without friction dependency first (j of them), friction rows from the end backwards
// (k - 1 of them). The shuffle before the first sweep reorders them again.
void fillInitialOrder(int m, const dxQuickRowState *state, int *order, int &j, int &k) {
  j = 0;
  k = 1;
  for (int i = 0; i < m; ++i) {
    if (state[i].findex < 0)
      order[j++] = i;
    else
      order[m - k++] = i;
  }
}

// Rows whose records are fetched ahead of their turn in a sweep. The visiting order is random, so the
// hardware cannot predict it; the order array itself tells which records come next.
const int kPrefetchDistance = 8;

template <class Kernel>
void sweepRows(int m, const dxQuickRow *row, dxQuickRowState *state, dReal *fc, int *order, int num_iterations) {
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    if ((iteration & 7) == 0 && m >= 2) {
      for (int i = 1; i < m; ++i) {
        const int swapi = dRandInt(i + 1);
        const int tmp = order[i];
        order[i] = order[swapi];
        order[swapi] = tmp;
      }
    }

    for (int pos = 0; pos < m; ++pos) {
#if defined(__GNUC__)
      if (pos + kPrefetchDistance < m) {
        const int ahead = order[pos + kPrefetchDistance];
        __builtin_prefetch(row[ahead].J);
        __builtin_prefetch(row[ahead].iMJ);
        __builtin_prefetch(&state[ahead], 1);
      }
#endif
      const int i = order[pos];
      const dxQuickRow &r = row[i];
      dxQuickRowState &s = state[i];

      dReal lo = s.lo, hi = s.hi;
      if (s.findex >= 0) {
        // Friction bounded by the current normal force. No normal force means no friction, also for an
        // infinite coefficient, where |mu * 0| would be NaN and the clamps below would be skipped.
        const dReal normal = state[s.findex].lambda;
        hi = (normal == 0) ? REAL(0.0) : dFabs(s.hi * normal);
        lo = -hi;
      }

      Kernel kernel(fc + 8 * s.b1, s.b2 >= 0 ? fc + 8 * s.b2 : nullptr);
      dReal delta = s.rhs - s.lambda * s.cfmAd - kernel.dot(r.J);

      // Project the new force onto [lo, hi].
      const dReal newLambda = s.lambda + delta;
      if (newLambda < lo) {
        delta = lo - s.lambda;
        s.lambda = lo;
      } else if (newLambda > hi) {
        delta = hi - s.lambda;
        s.lambda = hi;
      } else {
        s.lambda = newLambda;
      }

      kernel.update(r.iMJ, delta);
    }
  }
}

}  // namespace

void SOR_LCP(int m, int nb, dxQuickRow *row, dxQuickRowState *state, const dReal *invMass, const dReal *invI,
             dReal *fc, int *order, const dxQuickStepParameters *qs) {
  prepareRows(m, nb, row, state, invMass, invI, fc, qs->w);
  int j, k;
  fillInitialOrder(m, state, order, j, k);
  dIASSERT((j+k-1)==m);
  sweepRows<WideRowKernel>(m, row, state, fc, order, qs->num_iterations);
}

void SOR_LCP_reference(int m, int nb, dxQuickRow *row, dxQuickRowState *state, const dReal *invMass,
                       const dReal *invI, dReal *fc, int *order, const dxQuickStepParameters *qs) {
  prepareRows(m, nb, row, state, invMass, invI, fc, qs->w);
  int j, k;
  fillInitialOrder(m, state, order, j, k);
  dIASSERT((j+k-1)==m);
  sweepRows<ScalarRowKernel>(m, row, state, fc, order, qs->num_iterations);
}

void dxQuickStepper(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *_joint, int nj,
                    dReal stepsize) {
  dxArena *arena = dxWorldStepArena(world);
  const dReal stepsizeRecip = REAL(1.0) / stepsize;

  for (int i = 0; i < nb; ++i) body[i]->tag = i;

  dReal *invI = arena->allocArray<dReal>(12 * nb);
  dReal *invMass = arena->allocArray<dReal>(nb);
  dxPrepareIslandBodies(world, body, nb, invI, stepsize);
  for (int i = 0; i < nb; ++i) invMass[i] = body[i]->invMass;

  // Joints without rows take no further part in this step.
  dxIslandRows rows;
  dxGatherRowCounts(arena, _joint, nj, &rows);
  const dxJoint::Info1 *info = rows.info;
  for (int i = 0; i < nj; ++i)
    dIASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 && info[i].nub <= info[i].m);
  dxCompactActiveJoints(&rows, false);
  dxRowOffsets(arena, &rows, false);
  const int m = rows.m;

  if (m > 0) {
    // Rows of every joint; the Jacobian goes straight into the row records.
    dxQuickRow *row = arena->allocArray<dxQuickRow>(m);
    dxQuickRowState *state = arena->allocArray<dxQuickRowState>(m);
    const dxRowLayout layout = dxRowLayout::records(row[0].J, kRowSkip);
    dxBuildRows(arena, world, &rows, layout, stepsizeRecip);

    // The solver scales the Jacobian in place: keep the rows of joints with feedback as they are.
    const dxRowLayout feedbackRows = dxCopyFeedbackRows(arena, rows, layout);

    // Body indices of every row.
    int *jb = arena->allocArray<int>(2 * m);
    int *jb_ptr = jb;
    for (int i = 0; i < rows.nj; ++i) {
      const int b1 = rows.joint[i]->node[0].body->tag;
      const int b2 = rows.joint[i]->node[1].body ? rows.joint[i]->node[1].body->tag : -1;
      for (int k = 0; k < info[i].m; ++k) {
        jb_ptr[0] = b1;
        jb_ptr[1] = b2;
        jb_ptr += 2;
      }
    }
    dIASSERT(jb_ptr == jb+2*m);
    for (int i = 0; i < m; ++i) {
      dxQuickRowState &s = state[i];
      s.b1 = jb[2 * i];
      s.b2 = jb[2 * i + 1];
      s.lo = rows.lo[i];
      s.hi = rows.hi[i];
      s.findex = rows.findex[i];
    }

    // rhs = c/h - J (v/h + M^-1 f_ext). Motor forces the joints added in getInfo2 are in the accumulators
    // by now.
    dReal *tmp1 = arena->allocArray<dReal>(8 * nb);
    dxBodyVelocityTargets(body, nb, invI, stepsizeRecip, tmp1);
    dReal *rhs = arena->allocArray<dReal>(m);
    dxRowRightHandSide(rows, layout, tmp1, stepsizeRecip, rhs);
    for (int i = 0; i < m; ++i) {
      state[i].rhs = rhs[i];
      state[i].cfmAd = rows.cfm[i] * stepsizeRecip;
    }

    dReal *cforce = arena->allocArray<dReal>(8 * nb);
    int *order = arena->allocArray<int>(m);
    SOR_LCP(m, nb, row, state, invMass, invI, cforce, order, &world->qs);

    for (int i = 0; i < nb; ++i) {
      dxBody *b = body[i];
      const dReal *f = cforce + 8 * i;
      dAddScaledVector3(b->lvel, b->lvel, f, stepsize);
      dAddScaledVector3(b->avel, b->avel, f + 4, stepsize);
    }

    // Feedback: the force and torque each joint applied to its bodies over this step, world frame.
    if (rows.mfb > 0) {
      dReal *lambda = rhs;  // rhs is no longer needed
      for (int i = 0; i < m; ++i) lambda[i] = state[i].lambda;
      dxRowForces(rows, feedbackRows, lambda, nullptr);
    }
  }

  // External forces held over the step.
  for (int i = 0; i < nb; ++i) {
    dxBody *b = body[i];
    dAddScaledVector3(b->lvel, b->lvel, b->facc, stepsize * b->invMass);
    dScaleVector3(b->tacc, stepsize);
    dVector3 dw;
    dMULTIPLY0_331(dw, invI + 12 * i, b->tacc);
    dAddVectors3(b->avel, b->avel, dw);
  }

  dxFinishIslandBodies(body, nb, stepsize);
}

void dWorldQuickStep(dWorldID w, dReal stepsize) {
  dUASSERT(w, "bad world argument in %s()");
  dxCHECK_STEP_SIZE(stepsize);
  dxProcessIslands(w, stepsize, &dxQuickStepper);
}
