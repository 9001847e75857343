// The iterative stepper: projected successive over-relaxation over the constraint rows of an island.
#ifndef KYN_SRC_SOLVER_QUICK_STEPPER_H
#define KYN_SRC_SOLVER_QUICK_STEPPER_H

#include <kyn/common.h>

struct dxWorld;
struct dxBody;
struct dxJoint;
struct dxQuickStepParameters;

// The Jacobian of a constraint row and its M^-1 J^T, in two cache lines. Each is four 4-wide groups,
// J1l, J1a, J2l, J2a, with the fourth element of every group 0, matching the 8-per-body layout of the
// solver's velocity accumulators (linear 0..2, angular 4..6). The joint writes J straight into the record
// (J1l, J1a, J2l, J2a at 0, 4, 8, 12; rows are one record apart); the solver then scales it by the row's
// relaxed inverse diagonal Ad = w / (J M^-1 J^T + cfm/h).
struct alignas(64) dxQuickRow {
  dReal J[16];    // Jacobian row, scaled by Ad once the solver has set up
  dReal iMJ[16];  // M^-1 J^T of the row, unscaled: the body velocity change per unit of row force
};

// The scalars of a row, kept apart so that the bounds of a friction row can read its normal row's force
// without touching that row's Jacobian.
struct alignas(32) dxQuickRowState {
  dReal rhs;     // right-hand side (velocity error per unit time), scaled by Ad
  dReal cfmAd;   // Ad * cfm/h: the row's own relaxation term
  dReal lo, hi;  // force bounds; for a friction row (findex >= 0) hi is the friction coefficient
  dReal lambda;  // row force
  int findex;    // row whose force bounds this one, or -1
  int b1, b2;    // island indices of the row's bodies (b2 = -1 without a second body)
};

// The island stepper behind dWorldQuickStep.
void dxQuickStepper(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *_joint, int nj, dReal stepsize);

// Solves for every row's lambda and for fc = M^-1 J^T lambda (8 per body: linear 0..2, angular 4..6) by
// qs->num_iterations projected Gauss-Seidel sweeps over-relaxed by qs->w, in an order reshuffled from the
// library's random generator every eighth sweep. invMass (nb) and invI (12 per body, world frame) describe
// the bodies; order is scratch of m ints. Overwrites J, rhs and cfmAd of the rows.
void SOR_LCP(int m, int nb, dxQuickRow *row, dxQuickRowState *state, const dReal *invMass, const dReal *invI,
             dReal *fc, int *order, const dxQuickStepParameters *qs);
// The same with the one-element-at-a-time row update that the 4-wide one must reproduce bit for bit.
void SOR_LCP_reference(int m, int nb, dxQuickRow *row, dxQuickRowState *state, const dReal *invMass,
                       const dReal *invI, dReal *fc, int *order, const dxQuickStepParameters *qs);

// A[k] = sum over i < q of B[12 i + k] C[i], k = 0..5: q Jacobian rows of 12 times their forces.
void Multiply1_12q1(dReal *A, const dReal *B, const dReal *C, int q);

#endif
