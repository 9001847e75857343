// The island walk shared by every stepper: the stepper contract, the walk itself, the row-count helpers and
// the world's step arena.
#ifndef KYN_SRC_SOLVER_ISLANDS_H
#define KYN_SRC_SOLVER_ISLANDS_H

#include <kyn/common.h>

#include "core/arena.h"
#include "core/report.h"
#include "joints/joint.h"
#include "solver/integrator.h"

struct dxWorld;
struct dxBody;
struct dxJoint;

// A stepper advances one island: its bodies (nb >= 1) and its enabled joints (nj >= 0), both in island
// order. It adds gravity, solves the joints' rows, updates the velocities by one step of the total force,
// calls dxStepBody once per body and clears the force accumulators. It may use the tags of its bodies and
// joints as scratch.
typedef void (*dstepper_fn_t)(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *joint, int nj,
                              dReal stepsize);

// The argument checks of every stepping function: a step of positive length whose inverse, which scales the
// error correction of every row, is a finite number (a step below about 1e-38 has none).
#define dxCHECK_STEP_SIZE(stepsize)                                                                          \
  do {                                                                                                       \
    dUASSERT((stepsize) > 0, "stepsize must be > 0 in %s()");                                                \
    dUASSERT((stepsize) < dInfinity && REAL(1.0) / (stepsize) < dInfinity,                                   \
             "stepsize and its inverse must be finite in %s()");                                             \
  } while (0)

// Auto-disable, then one stepper call per island of awake bodies connected by enabled joints.
void dxProcessIslands(dxWorld *world, dReal stepsize, dstepper_fn_t stepper);

// The scratch arena of a world's steps, created on first use and reused for the world's lifetime.
dxArena *dxWorldStepArena(dxWorld *world);
// Releases the arena of a world that is being destroyed (nothing happens if it has none).
void dxWorldReleaseStepArena(dxWorld *world);

#endif
