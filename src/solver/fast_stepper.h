// The joint-by-joint stepper: islands walked with a limited wake-up depth, each joint solved as its own small
// LCP over a number of sub-steps in a freshly shuffled order.
#ifndef KYN_SRC_SOLVER_FAST_STEPPER_H
#define KYN_SRC_SOLVER_FAST_STEPPER_H

#include <kyn/common.h>

#include "joints/joint.h"

struct dxWorld;
struct dxBody;

// Auto-disable, the island walk that wakes sleeping neighbours only to the library's wake-up depth, and one
// dInternalStepIslandFast call per island.
void processIslandsFast(dxWorld *world, dReal stepsize, int maxiterations);

// The sub-step loop of one island: maxiterations sub-steps of stepsize / maxiterations, each visiting the
// joints in a new random order and solving them one by one, then moving every body.
void dInternalStepIslandFast(dxWorld *world, dxBody *const *bodies, int nb, dxJoint *const *joints, int nj,
                             dReal stepsize, int maxiterations);

// One joint over one sub-step of length h: the LCP of its rows over its two bodies (an absent body, null,
// is the static world), its force added to the bodies' accumulators. GinvI holds each present body's world
// inverse inertia (dMatrix3 layout). Jinfo's row pointers are the joint's rows of this step.
void dInternalStepFast(dxWorld *world, dxBody *body[2], const dReal *GinvI[2], dxJoint *joint,
                       const dxJoint::Info1 &info, const dxJoint::Info2 &Jinfo, dReal h, void *lcpScratch);

// Kernels on rows of 8 (linear part 0..2, angular part 4..6; 3 and 7 never read).
// A (p x p, row stride Askip) = B C^T for p rows of B and C, symmetric: only i <= j computed, both written.
void Multiply2_sym_p8p(dReal *A, const dReal *B, const dReal *C, int p, int Askip);
void MultiplyAdd2_sym_p8p(dReal *A, const dReal *B, const dReal *C, int p, int Askip);

#endif
