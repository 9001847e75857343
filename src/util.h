// The frame of a world step shared by every stepper: auto-disable, the island walk, the stepper contract
// and the body integrator.
#ifndef KYN_SRC_UTIL_H
#define KYN_SRC_UTIL_H

#include <kyn/common.h>

#include "arena.h"
#include "joints/joint.h"

struct dxWorld;
struct dxBody;
struct dxJoint;

// A stepper advances one island: its bodies (nb >= 1) and its enabled joints (nj >= 0), both in island
// order. It adds gravity, solves the joints' rows, updates the velocities by one step of the total force,
// calls dxStepBody once per body and clears the force accumulators. It may use the tags of its bodies and
// joints as scratch.
typedef void (*dstepper_fn_t)(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *joint, int nj,
                              dReal stepsize);

// Auto-disable, then one stepper call per island of awake bodies connected by enabled joints.
void dxProcessIslands(dxWorld *world, dReal stepsize, dstepper_fn_t stepper);

// Puts jointed bodies whose averaged velocities stayed below the thresholds for long enough to sleep.
void dInternalHandleAutoDisabling(dxWorld *world, dReal stepsize);

// First part of every island step, in this order: the world-frame inverse inertia R invI R^T of each body
// into invI (12 per body, dMatrix3 layout) together with the gyroscopic torque -w x (I w), I = R I_body R^T,
// added to the torque accumulator of each body that asks for it; then gravity (mass * world gravity) added to
// the force accumulator of each body that takes it.
void dxPrepareIslandBodies(dxWorld *world, dxBody *const *body, int nb, dReal *invI);

// The row counts of an island's joints: copies the island's list into the arena and asks each joint for its
// Info1 (getInfo1). *joint and *info point into the arena, at least one element each.
void dxGatherRowCounts(dxArena *arena, dxJoint *const *islandJoints, int nj, dxJoint ***joint,
                       dxJoint::Info1 **info);

// Keeps, in order, the joints with at least one row and returns how many. With tagActive a kept joint's tag
// becomes its index in the compacted list and a dropped joint's tag -1.
int dxCompactActiveJoints(dxJoint **joint, dxJoint::Info1 *info, int nj, bool tagActive);

// Moves body b over the time h (s) from its final velocities: speed limit, position, orientation, geoms,
// moved callback, then damping of the velocities for the next step.
void dxStepBody(dxBody *b, dReal h);

// Last part of every island step, once the velocities are final: dxStepBody for each body in island order,
// then cleared force and torque accumulators.
void dxFinishIslandBodies(dxBody *const *body, int nb, dReal h);

// The scratch arena of a world's steps, created on first use and reused for the world's lifetime.
dxArena *dxWorldStepArena(dxWorld *world);
// Releases the arena of a world that is being destroyed (nothing happens if it has none).
void dxWorldReleaseStepArena(dxWorld *world);

#endif
