// The exact stepper: all constraint rows of an island solved together as one mixed LCP.
#ifndef KYN_SRC_SOLVER_EXACT_STEPPER_H
#define KYN_SRC_SOLVER_EXACT_STEPPER_H

#include <kyn/common.h>

struct dxWorld;
struct dxBody;
struct dxJoint;

// The island stepper behind dWorldStep; runs dInternalStepIsland_x2.
void dInternalStepIsland(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *joint, int nj,
                         dReal stepsize);

// Forms A = J M^-1 J^T + CFM/h block by block from 8-wide Jacobian rows and solves it with the Dantzig solver,
// honouring row bounds and friction coupling.
void dInternalStepIsland_x2(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *joint, int nj,
                            dReal stepsize);

// Block kernels on Jacobian rows of 8 (linear part in 0..2, angular part in 4..6; 3 and 7 are never read).
// A (p x r, row stride Askip) = B (p rows) * C (r rows)^T, and the accumulating form.
void Multiply2_p8r(dReal *A, const dReal *B, const dReal *C, int p, int r, int Askip);
void MultiplyAdd2_p8r(dReal *A, const dReal *B, const dReal *C, int p, int r, int Askip);
// A (p) = B (p rows) * C (one row of 8), and the accumulating form.
void Multiply0_p81(dReal *A, const dReal *B, const dReal *C, int p);
void MultiplyAdd0_p81(dReal *A, const dReal *B, const dReal *C, int p);
// A (8; 0..2 and 4..6 written) = B (q rows)^T * C (q), and the accumulating form.
void Multiply1_8q1(dReal *A, const dReal *B, const dReal *C, int q);
void MultiplyAdd1_8q1(dReal *A, const dReal *B, const dReal *C, int q);

#endif
