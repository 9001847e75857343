// The oracle of the exact stepper: the same step through the full 6nb x 6nb inverse mass matrix and a
// Cholesky solve that treats every row as an equality (bounds and friction indices ignored).
#ifndef KYN_TESTS_SOLVER_FULL_MATRIX_STEPPER_H
#define KYN_TESTS_SOLVER_FULL_MATRIX_STEPPER_H

#include <kyn/common.h>

struct dxWorld;
struct dxBody;
struct dxJoint;

// An island stepper (the contract of dxProcessIslands) for islands of equality rows only.
void fullMatrixStepIsland(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *joint, int nj,
                          dReal stepsize);

#endif
