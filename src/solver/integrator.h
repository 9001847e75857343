// The body side of every island step: preparation before the rows are built and the integrator after the
// velocities are final.
#ifndef KYN_SRC_SOLVER_INTEGRATOR_H
#define KYN_SRC_SOLVER_INTEGRATOR_H

#include <kyn/common.h>

struct dxWorld;
struct dxBody;

// First part of every island step, for each body in turn: the world-frame inverse inertia R invI R^T into
// invI (12 per body, dMatrix3 layout) together with the gyroscopic term of Euler's equations, stepped
// implicitly over the step h and entered as the torque that gives its change of angular velocity, added to the
// torque accumulator of a body that asks for it; then gravity (mass * world gravity) added to the force
// accumulator of a body that takes it.
// With invMass (nb values) it also numbers the bodies (tag = index in body) and gathers their inverse masses.
void dxPrepareIslandBodies(dxWorld *world, dxBody *const *body, int nb, dReal *invI, dReal h,
                           dReal *invMass = nullptr);

// Moves body b over the time h (s) from its final velocities: speed limit, position, orientation, geoms,
// moved callback, then damping of the velocities for the next step.
void dxStepBody(dxBody *b, dReal h);

// Last part of every island step, once the velocities are final: dxStepBody for each body in island order,
// then cleared force and torque accumulators.
void dxFinishIslandBodies(dxBody *const *body, int nb, dReal h);

#endif
