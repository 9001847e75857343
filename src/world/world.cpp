// Worlds: creation and destruction, gravity and the solver, contact, auto-disable and damping parameters
// with their defaults, and the impulse-to-force conversion.

#include "core/report.h"

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/mass.h>
#include <kyn/matrix.h>
#include <kyn/rotation.h>

#include "joints/joint.h"
#include "world/records.h"
#include "solver/islands.h"
#include "solver/batched_rows.h"
#include "solver/warm_start.h"

extern "C" {

// ---- World ---------------------------------------------------------------------------------------------------

dWorldID dWorldCreate(void) {
  // dxWorld declares no constructor or member initialisers, so every field gets its starting value
  // below; a field added to the struct needs a line here too.
  dxWorld *w = new dxWorld;
  w->firstbody = nullptr;
  w->firstjoint = nullptr;
  w->nb = 0;
  w->nj = 0;
  // The fourth element is padding of the vector type. It is zeroed once here, as dWorldSetGravity
  // writes only the first three.
  for (int i = 0; i < 4; ++i) w->gravity[i] = 0;
  w->global_erp = REAL(0.2);
  w->global_cfm = REAL(1e-5);

  w->adis.idle_time = 0;
  w->adis.idle_steps = 10;
  // Speed thresholds are kept squared: 1e-4 is a speed of 0.01.
  w->adis.linear_average_threshold = REAL(0.01) * REAL(0.01);
  w->adis.angular_average_threshold = REAL(0.01) * REAL(0.01);
  w->adis.average_samples = 1;
  // No bits set agrees with the zero damping scales and the infinite speed limit below. The
  // setters keep each of those bits in step with its value.
  w->body_flags = 0;

  w->qs.num_iterations = 20;
  w->qs.w = REAL(1.3);
  w->qs.warm_start = 0;
  w->qs.match_distance = REAL(0.05);
  // With a zero tolerance the solver runs no extra sweeps, so the max_iterations cap set next has
  // no effect until a tolerance is given.
  w->qs.tolerance = 0;
  w->qs.max_iterations = 100;
  w->qs.sweeps_run = 0;
  w->qs.joint_blocks = 0;
  w->qs.batched_rows = 0;
  // The generator state must never be 0, so unlike its neighbours this field starts from a named
  // constant.
  w->qs.batch_seed = dxBatchSeedStart;
  w->qs.contact_blocks = 0;
  w->qs.local_sweeps = 0;

  // Infinity means no cap on the correcting velocity, and the zero layer below means no
  // penetration is tolerated uncorrected.
  w->contactp.max_vel = dInfinity;
  w->contactp.min_depth = 0;

  w->dampingp.linear_scale = 0;
  w->dampingp.angular_scale = 0;
  w->dampingp.linear_threshold = REAL(0.01) * REAL(0.01);
  w->dampingp.angular_threshold = REAL(0.01) * REAL(0.01);
  w->max_angular_speed = dInfinity;
  w->stepArena = nullptr;
  w->contactMemory = nullptr;
  w->movedCallbacks = 0;
  return w;
}

// Teardown runs in a fixed order: bodies, then joints, then the stepper's scratch and contact
// memory, and the world record last, because each earlier step still reads the world. The body
// loop ends only because dBodyDestroy takes the head off the list.
void dWorldDestroy(dWorldID w) {
  dAASSERT(w);
  // dBodyDestroy detaches every joint of the body, so afterwards no joint refers to any body.
  while (w->firstbody) dBodyDestroy(w->firstbody);

  dxJoint *j = w->firstjoint;
  while (j) {
    // The link is read first, because the record may be freed before the loop advances.
    dxJoint *next = static_cast<dxJoint *>(j->next);
    if (j->flags & dJOINT_INGROUP) {
      // The group owns the record: orphan it so that emptying the group later skips it.
      j->world = nullptr;
      // Both nodes are cleared as well, so the surviving record holds no pointer into a body's
      // joint list.
      j->node[0].body = nullptr;
      j->node[0].next = nullptr;
      j->node[1].body = nullptr;
      j->node[1].next = nullptr;
      dMessage(0, "warning: destroying world containing grouped joints");
    } else {
      // size() is asked while the joint is still alive: dFree needs the byte count, and no member
      // may be called once the destructor has run.
      const size_t size = j->size();
      j->~dxJoint();
      dFree(j, size);
    }
    j = next;
  }
  dxWorldReleaseStepArena(w);
  dxWorldReleaseContactMemory(w);
  delete w;
}

void dWorldSetGravity(dWorldID w, dReal x, dReal y, dReal z) {
  dAASSERT(w);
  w->gravity[0] = x;
  w->gravity[1] = y;
  w->gravity[2] = z;
}

// Only three elements are written; a fourth element of g keeps whatever the caller had there.
void dWorldGetGravity(dWorldID w, dVector3 g) {
  dAASSERT(w);
  g[0] = w->gravity[0];
  g[1] = w->gravity[1];
  g[2] = w->gravity[2];
}

void dWorldSetERP(dWorldID w, dReal erp) {
  dAASSERT(w);
  w->global_erp = erp;
}

dReal dWorldGetERP(dWorldID w) {
  dAASSERT(w);
  return w->global_erp;
}

void dWorldSetCFM(dWorldID w, dReal cfm) {
  dAASSERT(w);
  w->global_cfm = cfm;
}

dReal dWorldGetCFM(dWorldID w) {
  dAASSERT(w);
  return w->global_cfm;
}

void dWorldSetQuickStepNumIterations(dWorldID w, int num) {
  dAASSERT(w);
  w->qs.num_iterations = num;
}

int dWorldGetQuickStepNumIterations(dWorldID w) {
  dAASSERT(w);
  return w->qs.num_iterations;
}

void dWorldSetQuickStepW(dWorldID w, dReal over_relaxation) {
  dAASSERT(w);
  w->qs.w = over_relaxation;
}

dReal dWorldGetQuickStepW(dWorldID w) {
  dAASSERT(w);
  return w->qs.w;
}

void dWorldSetContactMaxCorrectingVel(dWorldID w, dReal vel) {
  dAASSERT(w);
  w->contactp.max_vel = vel;
}

dReal dWorldGetContactMaxCorrectingVel(dWorldID w) {
  dAASSERT(w);
  return w->contactp.max_vel;
}

void dWorldSetContactSurfaceLayer(dWorldID w, dReal depth) {
  dAASSERT(w);
  w->contactp.min_depth = depth;
}

dReal dWorldGetContactSurfaceLayer(dWorldID w) {
  dAASSERT(w);
  return w->contactp.min_depth;
}

void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable) {
  dAASSERT(w);
  setFlag(w->body_flags, dxBodyAutoDisable, do_auto_disable != 0);
}

int dWorldGetAutoDisableFlag(dWorldID w) {
  dAASSERT(w);
  // The result is the masked bit itself, so "on" reads as 16, not 1. Test it against zero.
  return w->body_flags & dxBodyAutoDisable;
}

void dWorldSetAutoDisableTime(dWorldID w, dReal time) {
  dAASSERT(w);
  w->adis.idle_time = time;
}

dReal dWorldGetAutoDisableTime(dWorldID w) {
  dAASSERT(w);
  return w->adis.idle_time;
}

void dWorldSetAutoDisableSteps(dWorldID w, int steps) {
  dAASSERT(w);
  w->adis.idle_steps = steps;
}

int dWorldGetAutoDisableSteps(dWorldID w) {
  dAASSERT(w);
  return w->adis.idle_steps;
}

void dWorldSetAutoDisableAverageSamplesCount(dWorldID w, unsigned int average_samples_count) {
  dAASSERT(w);
  w->adis.average_samples = average_samples_count;
}

int dWorldGetAutoDisableAverageSamplesCount(dWorldID w) {
  dAASSERT(w);
  return (int)w->adis.average_samples;
}

void dWorldSetAutoDisableLinearThreshold(dWorldID w, dReal linear_average_threshold) {
  dAASSERT(w);
  // Squaring drops the sign: -0.5 is stored as 0.25 and the getter returns 0.5.
  w->adis.linear_average_threshold = linear_average_threshold * linear_average_threshold;
}

dReal dWorldGetAutoDisableLinearThreshold(dWorldID w) {
  dAASSERT(w);
  return dSqrt(w->adis.linear_average_threshold);
}

void dWorldSetAutoDisableAngularThreshold(dWorldID w, dReal angular_average_threshold) {
  dAASSERT(w);
  w->adis.angular_average_threshold = angular_average_threshold * angular_average_threshold;
}

dReal dWorldGetAutoDisableAngularThreshold(dWorldID w) {
  dAASSERT(w);
  return dSqrt(w->adis.angular_average_threshold);
}

// The scale doubles as the switch: 0.05 sets the linear damping bit, 0 clears it. Any nonzero
// value, negative ones included, counts as on.
void dWorldSetLinearDamping(dWorldID w, dReal scale) {
  dAASSERT(w);
  setFlag(w->body_flags, dxBodyLinearDamping, scale != 0);
  w->dampingp.linear_scale = scale;
}

dReal dWorldGetLinearDamping(dWorldID w) {
  dAASSERT(w);
  return w->dampingp.linear_scale;
}

void dWorldSetAngularDamping(dWorldID w, dReal scale) {
  dAASSERT(w);
  setFlag(w->body_flags, dxBodyAngularDamping, scale != 0);
  w->dampingp.angular_scale = scale;
}

dReal dWorldGetAngularDamping(dWorldID w) {
  dAASSERT(w);
  return w->dampingp.angular_scale;
}

// Going through the two single setters keeps both flag bits matched to their scales.
void dWorldSetDamping(dWorldID w, dReal linear_scale, dReal angular_scale) {
  dAASSERT(w);
  dWorldSetLinearDamping(w, linear_scale);
  dWorldSetAngularDamping(w, angular_scale);
}

// Sets the threshold alone. Damping stays off until a nonzero scale sets its flag.
void dWorldSetLinearDampingThreshold(dWorldID w, dReal threshold) {
  dAASSERT(w);
  w->dampingp.linear_threshold = threshold * threshold;
}

dReal dWorldGetLinearDampingThreshold(dWorldID w) {
  dAASSERT(w);
  return dSqrt(w->dampingp.linear_threshold);
}

void dWorldSetAngularDampingThreshold(dWorldID w, dReal threshold) {
  dAASSERT(w);
  w->dampingp.angular_threshold = threshold * threshold;
}

dReal dWorldGetAngularDampingThreshold(dWorldID w) {
  dAASSERT(w);
  return dSqrt(w->dampingp.angular_threshold);
}

void dWorldSetMaxAngularSpeed(dWorldID w, dReal max_speed) {
  dAASSERT(w);
  // A speed limit has no direction: a negative value would make the integrator's rescale reverse the spin.
  max_speed = dFabs(max_speed);
  // Passing dInfinity clears the bit and so lifts the limit. A finite value sets it: -5 becomes 5
  // with the limit on, and 0 is a limit too, not "off".
  setFlag(w->body_flags, dxBodyMaxAngularSpeed, max_speed < dInfinity);
  w->max_angular_speed = max_speed;
}

dReal dWorldGetMaxAngularSpeed(dWorldID w) {
  dAASSERT(w);
  return w->max_angular_speed;
}

// How far the joint-by-joint stepper wakes sleeping neighbours of an awake island: one value for the whole
// library, never negative. w is not used.
namespace {
int autoEnableDepth = 2;
}  // namespace

// Negative depths become 0, so -3 is stored as 0. A value set through one world is read back
// through every other.
void dWorldSetAutoEnableDepthSF1(dWorldID, int depth) { autoEnableDepth = depth > 0 ? depth : 0; }

int dWorldGetAutoEnableDepthSF1(dWorldID) { return autoEnableDepth; }

}  // extern "C"

// Writes the force that delivers the impulse within a single step: an impulse of 2 over a step of
// 0.01 gives a force of 200. The step size must be nonzero, since it is divided by. The world is
// only asserted, neither read nor changed, and the caller still has to apply the force.
void dWorldImpulseToForce(dWorldID w, dReal stepsize, dReal ix, dReal iy, dReal iz, dVector3 force) {
  dAASSERT(w);
  // A force F held for one step of length h gives the impulse F h.
  const dReal stepsizeRecip = REAL(1.0) / stepsize;
  force[0] = stepsizeRecip * ix;
  force[1] = stepsizeRecip * iy;
  force[2] = stepsizeRecip * iz;
}
