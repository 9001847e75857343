// Bodies: creation and destruction, mass, pose, velocity, force accumulation, frame conversions and the
// per-body settings that the steppers read.

#include "core/report.h"

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/mass.h>
#include <kyn/matrix.h>
#include <kyn/rotation.h>

#include "joints/joint.h"
#include "world/records.h"
#include "solver/islands.h"

namespace {

// Geoms on a body share its pose record: a changed pose makes their world poses and boxes stale.
void markGeomsMoved(dxBody *b) {
  // dGeomMoved is told of each geom in the body's chain; every pose setter here ends with this
  // call, and dxStepBody runs the same walk after integrating.
  for (dxGeom *g = b->geom; g; g = dGeomGetBodyNext(g)) dGeomMoved(g);
}

// dMatrix3 is three rows of four, so the diagonal sits at 0, 5 and 10; the padding entries 3, 7
// and 11 stay 0.
void setIdentity(dMatrix3 R) {
  for (int i = 0; i < 12; ++i) R[i] = 0;
  R[0] = R[5] = R[10] = 1;
}

// Releases the two velocity rings of the auto-disable averaging, sized for adis.average_samples entries.
void releaseAverageBuffers(dxBody *b) {
  // The size comes from the current count, so a caller must release the rings before it stores a
  // new adis.average_samples. The pointers are nulled so that a later call cannot free the same
  // memory again.
  const size_t bytes = b->adis.average_samples * sizeof(dVector3);
  dFree(b->average_lvel_buffer, bytes);
  dFree(b->average_avel_buffer, bytes);
  b->average_lvel_buffer = nullptr;
  b->average_avel_buffer = nullptr;
}

}  // namespace

extern "C" {

// ---- Body life cycle and mass ---------------------------------------------------------------------------------

dBodyID dBodyCreate(dWorldID w) {
  dAASSERT(w);
  dxBody *b = new dxBody(w);  // dObject part: world set, links, tag and userdata zero; mass zeroed
  b->firstjoint = nullptr;
  b->flags = 0;
  b->geom = nullptr;
  b->average_lvel_buffer = nullptr;
  b->average_avel_buffer = nullptr;
  b->adis.average_samples = 0;  // no rings yet

  // Unit mass, centre at the origin and identity inertia: the identity invI and the invMass of 1
  // set next are its exact inverses, so no matrix inversion is needed here.
  dMassSetParameters(&b->mass, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0);
  setIdentity(b->invI);
  b->invMass = 1;

  // Position at the world origin; the quaternion (1, 0, 0, 0) and the identity matrix name the
  // same rotation. The two must agree from the start, because the integrator advances q and then
  // rebuilds R from it.
  for (int i = 0; i < 4; ++i) b->posr.pos[i] = 0;
  b->q[0] = 1;
  b->q[1] = b->q[2] = b->q[3] = 0;
  setIdentity(b->posr.R);
  for (int i = 0; i < 4; ++i) {
    b->lvel[i] = 0;
    b->avel[i] = 0;
    b->facc[i] = 0;
    b->tacc[i] = 0;
    b->finite_rot_axis[i] = 0;
  }

  addObjectToList(b, reinterpret_cast<dObject **>(&w->firstbody));
  // dxProcessIslands sizes its body array by this counter while it walks the list, so the counter
  // and the list length must change together.
  w->nb++;

  // This needs the world link, and the sample count of 0 set above: with a count of 0 and null
  // ring pointers, the rings are allocated from a clean start.
  dBodySetAutoDisableDefaults(b);
  // The countdowns start full: a new body has to be idle for all of idle_steps and all of
  // idle_time before it is put to sleep.
  b->adis_stepsleft = b->adis.idle_steps;
  b->adis_timeleft = b->adis.idle_time;
  // The count is already in place, so existing rings are kept and just the counter and the ready
  // flag restart. That also covers a world with auto-disable on and 0 samples, where the defaults
  // call above does not reach this reset.
  dBodySetAutoDisableAverageSamplesCount(b, b->adis.average_samples);

  b->moved_callback = nullptr;
  dBodySetDampingDefaults(b);
  setFlag(b->flags, dxBodyMaxAngularSpeed, (w->body_flags & dxBodyMaxAngularSpeed) != 0);
  b->max_angular_speed = w->max_angular_speed;
  // Gyroscopic torque is on for every new body, whatever the world's flags say, unlike the damping
  // and speed limit settings taken from the world.
  b->flags |= dxBodyGyroscopic;
  return b;
}

void dBodyDestroy(dBodyID b) {
  dAASSERT(b);
  // Geoms survive their body, detached.
  for (dxGeom *g = b->geom, *next; g; g = next) {
    // The successor is read first, because detaching g takes it out of the chain being walked.
    next = dGeomGetBodyNext(g);
    dGeomSetBody(g, nullptr);
  }

  // Joints survive too, attached to nothing. Node n sits in this body's list; the joint names this body in
  // its other node (node[1] names body 2 and sits in body 1's list, node[0] the other way round). Clearing
  // that reference first leaves only the far body for the detach to unlink from.
  for (dxJointNode *n = b->firstjoint, *next; n; n = next) {
    next = n->next;
    // The node is simply dropped from this body's list: the whole list is being abandoned and its
    // head is cleared after the loop.
    n->next = nullptr;
    dxJoint *j = n->joint;
    if (n == &j->node[0])
      j->node[1].body = nullptr;
    else
      j->node[0].body = nullptr;
    removeJointReferencesFromAttachedBodies(j);
  }
  b->firstjoint = nullptr;

  removeObjectFromList(b);
  b->world->nb--;
  // Keeps the world's tally equal to the number of its bodies that have a callback, as
  // dBodySetMovedCallback does.
  if (b->moved_callback) b->world->movedCallbacks--;

  releaseAverageBuffers(b);
  delete b;
}

void dBodySetData(dBodyID b, void *data) {
  dAASSERT(b);
  b->userdata = data;
}

void *dBodyGetData(dBodyID b) {
  dAASSERT(b);
  return b->userdata;
}

dWorldID dBodyGetWorld(dBodyID b) {
  dAASSERT(b);
  return b->world;
}

// Stores the mass and derives both inverses from it. Because both are overwritten, this also turns
// a kinematic body back into a dynamic one.
void dBodySetMass(dBodyID b, const dMass *mass) {
  dAASSERT(b && mass);
  dIASSERT(dMassCheck(mass));
  // The dynamics take the centre of mass as the body origin.
  const dReal eps = REAL(1.1920929e-7);
  dUASSERT(dFabs(mass->c[0]) <= eps && dFabs(mass->c[1]) <= eps && dFabs(mass->c[2]) <= eps,
           "The centre of mass must be at the origin. in %s()");

  b->mass = *mass;
  // invI is the inverse in the body frame; dxPrepareIslandBodies turns it into the world frame at
  // each step. If the inversion fails, the identity stands in for the inverse, while mass.I keeps
  // the tensor that was passed.
  if (!dInvertPDMatrix(b->mass.I, b->invI, 3)) {
    dUWARN("inertia must be positive definite! in %s() File %s Line %d");
    setIdentity(b->invI);
  }
  b->invMass = dRecip(b->mass.mass);
}

void dBodyGetMass(dBodyID b, dMass *mass) {
  dAASSERT(b && mass);
  *mass = b->mass;
}

// Zero inverse mass and inertia mean that no force or impulse scaled by them can change the
// velocity. b->mass is left alone, which is what lets dBodySetDynamic restore the inverses later.
void dBodySetKinematic(dBodyID b) {
  dAASSERT(b);
  for (int i = 0; i < 12; ++i) b->invI[i] = 0;
  b->invMass = 0;
}

void dBodySetDynamic(dBodyID b) {
  dAASSERT(b);
  // Passing the body's own mass makes the copy inside a self-assignment; the useful effect is that
  // invI and invMass are computed again.
  dBodySetMass(b, &b->mass);
}

// Judged by the inverse mass alone. The exact comparison works because dBodySetKinematic stores a
// literal 0.
int dBodyIsKinematic(dBodyID b) {
  dAASSERT(b);
  return b->invMass == 0;
}

// ---- Pose and velocity ----------------------------------------------------------------------------------------

void dBodySetPosition(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  // Only the position changes; orientation, velocities and the disabled flag stay as they are.
  b->posr.pos[0] = x;
  b->posr.pos[1] = y;
  b->posr.pos[2] = z;
  markGeomsMoved(b);
}

void dBodySetRotation(dBodyID b, const dMatrix3 R) {
  dAASSERT(b && R);
  for (int i = 0; i < 12; ++i) b->posr.R[i] = R[i];
  dOrthogonalizeR(b->posr.R);
  // The quaternion comes from the orthogonalised matrix, so that R and q name the same rotation even for
  // a slightly skewed input.
  dQfromR(b->q, b->posr.R);
  dNormalize4(b->q);
  markGeomsMoved(b);
}

void dBodySetQuaternion(dBodyID b, const dQuaternion q) {
  dAASSERT(b && q);
  for (int i = 0; i < 4; ++i) b->q[i] = q[i];
  // Normalise before building R: the conversion expects a unit quaternion, and a scaled one would
  // not give a pure rotation.
  dNormalize4(b->q);
  dRfromQ(b->posr.R, b->q);
  markGeomsMoved(b);
}

// The pointer leads into the live body: its values change with the next step or setter, and it
// dangles after dBodyDestroy. Use dBodyCopyPosition for a snapshot. The same holds for the other
// getters that return const dReal *.
const dReal *dBodyGetPosition(dBodyID b) {
  dAASSERT(b);
  return b->posr.pos;
}

const dReal *dBodyGetRotation(dBodyID b) {
  dAASSERT(b);
  return b->posr.R;
}

const dReal *dBodyGetQuaternion(dBodyID b) {
  dAASSERT(b);
  return b->q;
}

void dBodyCopyPosition(dBodyID b, dVector3 pos) {
  dAASSERT(b && pos);
  // Three entries are written; the fourth element of the caller's vector is left untouched.
  for (int i = 0; i < 3; ++i) pos[i] = b->posr.pos[i];
}

void dBodyCopyRotation(dBodyID b, dMatrix3 R) {
  dAASSERT(b && R);
  for (int i = 0; i < 12; ++i) R[i] = b->posr.R[i];
}

void dBodyCopyQuaternion(dBodyID b, dQuaternion quat) {
  dAASSERT(b && quat);
  for (int i = 0; i < 4; ++i) quat[i] = b->q[i];
}

void dBodySetLinearVel(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  // Setting a velocity does not wake a disabled body; call dBodyEnable for that.
  b->lvel[0] = x;
  b->lvel[1] = y;
  b->lvel[2] = z;
}

void dBodySetAngularVel(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  // World frame, in radians per unit of time. A speed limit is not applied here but in dxStepBody,
  // so a value above the limit can be read back until the next step.
  b->avel[0] = x;
  b->avel[1] = y;
  b->avel[2] = z;
}

const dReal *dBodyGetLinearVel(dBodyID b) {
  dAASSERT(b);
  return b->lvel;
}

const dReal *dBodyGetAngularVel(dBodyID b) {
  dAASSERT(b);
  return b->avel;
}

// ---- Forces ------------------------------------------------------------------------------------------------------

void dBodyAddForce(dBodyID b, dReal fx, dReal fy, dReal fz) {
  dAASSERT(b);
  // Forces add up until dxFinishIslandBodies clears them. A disabled body that no island takes in
  // keeps what was added, and the sum acts when the body is next stepped.
  b->facc[0] += fx;
  b->facc[1] += fy;
  b->facc[2] += fz;
}

void dBodyAddTorque(dBodyID b, dReal fx, dReal fy, dReal fz) {
  dAASSERT(b);
  b->tacc[0] += fx;
  b->tacc[1] += fy;
  b->tacc[2] += fz;
}

void dBodyAddRelForce(dBodyID b, dReal fx, dReal fy, dReal fz) {
  dAASSERT(b);
  const dReal f[3] = {fx, fy, fz};
  dReal fw[3];
  // The force is turned into the world frame with the present R, so rotating the body afterwards
  // does not turn a force already added. For a body turned 90 degrees about z, (1, 0, 0) is added
  // as (0, 1, 0).
  dMULTIPLY0_331(fw, b->posr.R, f);
  dAddVectors3(b->facc, b->facc, fw);
}

void dBodyAddRelTorque(dBodyID b, dReal fx, dReal fy, dReal fz) {
  dAASSERT(b);
  const dReal t[3] = {fx, fy, fz};
  dReal tw[3];
  dMULTIPLY0_331(tw, b->posr.R, t);
  dAddVectors3(b->tacc, b->tacc, tw);
}

namespace {
// Force f (world frame) at lever arm r from the centre of mass (world frame): facc += f, tacc += r x f.
void addForceWithArm(dxBody *b, const dReal *f, const dReal *r) {
  dReal torque[3];
  // The order matters, since f x r would reverse the spin: r = (1, 0, 0) and f = (0, 2, 0) give
  // the torque (0, 0, 2).
  dCalcVectorCross3(torque, r, f);
  dAddVectors3(b->facc, b->facc, f);
  dAddVectors3(b->tacc, b->tacc, torque);
}
}  // namespace

void dBodyAddForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal f[3] = {fx, fy, fz};
  // The point is given in world coordinates, so subtracting the body position yields the lever
  // arm. A point at the centre of mass gives a zero arm and no torque.
  const dReal r[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  addForceWithArm(b, f, r);
}

void dBodyAddForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal f[3] = {fx, fy, fz};
  const dReal p[3] = {px, py, pz};
  dReal r[3];
  // A body-frame point is already measured from the centre of mass: it is rotated but not
  // translated to become the arm.
  dMULTIPLY0_331(r, b->posr.R, p);
  addForceWithArm(b, f, r);
}

void dBodyAddRelForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal fb[3] = {fx, fy, fz};
  dReal f[3];
  dMULTIPLY0_331(f, b->posr.R, fb);
  // The frames are mixed here: the force was given in the body frame, the point in the world
  // frame.
  const dReal r[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  addForceWithArm(b, f, r);
}

void dBodyAddRelForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal fb[3] = {fx, fy, fz};
  const dReal p[3] = {px, py, pz};
  dReal f[3], r[3];
  dMULTIPLY0_331(f, b->posr.R, fb);
  dMULTIPLY0_331(r, b->posr.R, p);
  addForceWithArm(b, f, r);
}

void dBodySetForce(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  // Replaces the whole accumulator, including whatever other callers have added since the last
  // step.
  b->facc[0] = x;
  b->facc[1] = y;
  b->facc[2] = z;
}

void dBodySetTorque(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  b->tacc[0] = x;
  b->tacc[1] = y;
  b->tacc[2] = z;
}

const dReal *dBodyGetForce(dBodyID b) {
  dAASSERT(b);
  return b->facc;
}

const dReal *dBodyGetTorque(dBodyID b) {
  dAASSERT(b);
  return b->tacc;
}

// ---- Points and vectors ----------------------------------------------------------------------------------------------

void dBodyGetRelPointPos(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  const dReal p[3] = {px, py, pz};
  dReal r[3];
  dMULTIPLY0_331(r, b->posr.R, p);
  dAddVectors3(result, r, b->posr.pos);
}

void dBodyGetRelPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  // Rigid motion: v(p) = v + w x r with r the arm from the centre of mass, world frame.
  const dReal p[3] = {px, py, pz};
  dReal r[3], wxr[3];
  dMULTIPLY0_331(r, b->posr.R, p);
  dCalcVectorCross3(wxr, b->avel, r);
  dAddVectors3(result, b->lvel, wxr);
}

void dBodyGetPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  // The point is not checked against any shape: the result is the velocity that a point rigidly
  // fixed to the body would have at that place.
  const dReal r[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  dReal wxr[3];
  dCalcVectorCross3(wxr, b->avel, r);
  dAddVectors3(result, b->lvel, wxr);
}

void dBodyGetPosRelPoint(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  const dReal d[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  // R is orthonormal, so multiplying by its transpose undoes the rotation. With the body at (1, 0,
  // 0) turned 90 degrees about z, the world point (1, 2, 0) gives d = (0, 2, 0) and the result (2,
  // 0, 0).
  dMULTIPLY1_331(result, b->posr.R, d);
}

void dBodyVectorToWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  const dReal p[3] = {px, py, pz};
  // A direction rather than a point: the body position plays no part, which is the difference from
  // dBodyGetRelPointPos.
  dMULTIPLY0_331(result, b->posr.R, p);
}

void dBodyVectorFromWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  const dReal p[3] = {px, py, pz};
  dMULTIPLY1_331(result, b->posr.R, p);
}

// ---- Modes and settings -------------------------------------------------------------------------------------------------

void dBodyEnable(dBodyID b) {
  dAASSERT(b);
  b->flags &= ~dxBodyDisabled;
  // Refilling the countdowns gives the body a full idle period before auto-disable can act again;
  // with expired ones it could be put back to sleep at the next step.
  b->adis_stepsleft = b->adis.idle_steps;
  b->adis_timeleft = b->adis.idle_time;
}

void dBodyDisable(dBodyID b) {
  dAASSERT(b);
  // The velocities are kept, whereas auto-disable zeroes them. An awake body that reaches this one
  // through enabled joints clears the flag again in dxProcessIslands.
  b->flags |= dxBodyDisabled;
}

int dBodyIsEnabled(dBodyID b) {
  dAASSERT(b);
  return (b->flags & dxBodyDisabled) == 0;
}

void dBodySetGravityMode(dBodyID b, int mode) {
  dAASSERT(b);
  // The flag records the absence of gravity, hence the inverted test: mode 0 sets it.
  setFlag(b->flags, dxBodyNoGravity, mode == 0);
}

int dBodyGetGravityMode(dBodyID b) {
  dAASSERT(b);
  return (b->flags & dxBodyNoGravity) == 0;
}

void dBodySetFiniteRotationMode(dBodyID b, int mode) {
  dAASSERT(b);
  // Both bits are cleared and then derived anew from the stored axis, so the mode and the axis can
  // be set in either order and the axis survives switching the mode off.
  b->flags &= ~(dxBodyFlagFiniteRotation | dxBodyFlagFiniteRotationAxis);
  if (mode) {
    b->flags |= dxBodyFlagFiniteRotation;
    if (b->finite_rot_axis[0] != 0 || b->finite_rot_axis[1] != 0 || b->finite_rot_axis[2] != 0)
      b->flags |= dxBodyFlagFiniteRotationAxis;
  }
}

int dBodyGetFiniteRotationMode(dBodyID b) {
  dAASSERT(b);
  return (b->flags & dxBodyFlagFiniteRotation) != 0;
}

void dBodySetFiniteRotationAxis(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  b->finite_rot_axis[0] = x;
  b->finite_rot_axis[1] = y;
  b->finite_rot_axis[2] = z;
  if (x != 0 || y != 0 || z != 0) {
    // dxStepBody projects the spin on this axis without dividing by its length, so it has to be a
    // unit vector. For a spin of (0, 0, 3), an axis left at (0, 0, 2) would give k = 6 and an
    // on-axis part of 12 instead of 3.
    dNormalize3(b->finite_rot_axis);
    b->flags |= dxBodyFlagFiniteRotationAxis;
  } else {
    // A zero axis selects the variant of finite rotation that turns about the full angular
    // velocity.
    b->flags &= ~dxBodyFlagFiniteRotationAxis;
  }
}

void dBodyGetFiniteRotationAxis(dBodyID b, dVector3 result) {
  dAASSERT(b && result);
  result[0] = b->finite_rot_axis[0];
  result[1] = b->finite_rot_axis[1];
  result[2] = b->finite_rot_axis[2];
}

void dBodySetGyroscopicMode(dBodyID b, int enabled) {
  dAASSERT(b);
  setFlag(b->flags, dxBodyGyroscopic, enabled != 0);
}

int dBodyGetGyroscopicMode(dBodyID b) {
  dAASSERT(b);
  // Returns the masked bit itself, so test it for nonzero rather than comparing it with 1.
  return (int)(b->flags & dxBodyGyroscopic);
}

void dBodySetLinearDamping(dBodyID b, dReal scale) {
  dAASSERT(b);
  // dxStepBody multiplies the velocity by 1 - scale once per step, whatever the step length: a
  // scale of 0.1 takes a speed of 10 to 9. A scale of 0 would change nothing, so the flag is
  // dropped to skip the work.
  setFlag(b->flags, dxBodyLinearDamping, scale != 0);
  b->dampingp.linear_scale = scale;
}

dReal dBodyGetLinearDamping(dBodyID b) {
  dAASSERT(b);
  return b->dampingp.linear_scale;
}

void dBodySetAngularDamping(dBodyID b, dReal scale) {
  dAASSERT(b);
  setFlag(b->flags, dxBodyAngularDamping, scale != 0);
  b->dampingp.angular_scale = scale;
}

dReal dBodyGetAngularDamping(dBodyID b) {
  dAASSERT(b);
  return b->dampingp.angular_scale;
}

void dBodySetDamping(dBodyID b, dReal linear_scale, dReal angular_scale) {
  dAASSERT(b);
  dBodySetLinearDamping(b, linear_scale);
  dBodySetAngularDamping(b, angular_scale);
}

void dBodySetLinearDampingThreshold(dBodyID b, dReal threshold) {
  dAASSERT(b);
  // Stored squared so that dxStepBody can compare it with a squared speed and avoid a root. The
  // getter takes the root, so a sign is lost: -3 is stored as 9 and read back as 3.
  b->dampingp.linear_threshold = threshold * threshold;
}

dReal dBodyGetLinearDampingThreshold(dBodyID b) {
  dAASSERT(b);
  return dSqrt(b->dampingp.linear_threshold);
}

void dBodySetAngularDampingThreshold(dBodyID b, dReal threshold) {
  dAASSERT(b);
  b->dampingp.angular_threshold = threshold * threshold;
}

dReal dBodyGetAngularDampingThreshold(dBodyID b) {
  dAASSERT(b);
  return dSqrt(b->dampingp.angular_threshold);
}

void dBodySetDampingDefaults(dBodyID b) {
  dAASSERT(b);
  dxWorld *w = b->world;
  dAASSERT(w);
  b->dampingp = w->dampingp;
  const unsigned int mask = dxBodyLinearDamping | dxBodyAngularDamping;
  // Just the two damping bits are taken from the world; all other flags of the body keep their
  // values.
  b->flags = (b->flags & ~mask) | ((unsigned int)w->body_flags & mask);
}

void dBodySetMaxAngularSpeed(dBodyID b, dReal max_speed) {
  dAASSERT(b);
  // A speed limit has no direction: a negative value would make the integrator's rescale reverse the spin.
  max_speed = dFabs(max_speed);
  // An infinite limit means no limit: the flag goes off and dxStepBody skips the check.
  setFlag(b->flags, dxBodyMaxAngularSpeed, max_speed < dInfinity);
  b->max_angular_speed = max_speed;
}

dReal dBodyGetMaxAngularSpeed(dBodyID b) {
  dAASSERT(b);
  return b->max_angular_speed;
}

// ---- Auto-disable -------------------------------------------------------------------------------------------------------

void dBodySetAutoDisableFlag(dBodyID b, int do_auto_disable) {
  dAASSERT(b);
  // Switching on sets the flag and nothing else; the countdowns and the samples gathered so far
  // carry on.
  if (do_auto_disable) {
    b->flags |= dxBodyAutoDisable;
    return;
  }
  // Turning auto-disable off wakes the body and restores the world's idle requirements.
  b->flags &= ~(dxBodyAutoDisable | dxBodyDisabled);
  b->adis.idle_steps = b->world->adis.idle_steps;
  b->adis.idle_time = b->world->adis.idle_time;
  dBodySetAutoDisableAverageSamplesCount(b, b->world->adis.average_samples);
}

int dBodyGetAutoDisableFlag(dBodyID b) {
  dAASSERT(b);
  return (b->flags & dxBodyAutoDisable) != 0;
}

void dBodySetAutoDisableTime(dBodyID b, dReal time) {
  dAASSERT(b);
  // The running countdown is not touched. The new time counts from the next refill, which happens
  // when the body is found moving or is enabled.
  b->adis.idle_time = time;
}

dReal dBodyGetAutoDisableTime(dBodyID b) {
  dAASSERT(b);
  return b->adis.idle_time;
}

void dBodySetAutoDisableSteps(dBodyID b, int steps) {
  dAASSERT(b);
  b->adis.idle_steps = steps;
}

int dBodyGetAutoDisableSteps(dBodyID b) {
  dAASSERT(b);
  return b->adis.idle_steps;
}

void dBodySetAutoDisableAverageSamplesCount(dBodyID b, unsigned int average_samples_count) {
  dAASSERT(b);
  // The rings always hold exactly adis.average_samples entries: that count is also their allocated size.
  // Rings of the right size are kept (their contents are stale either way once the counter restarts).
  const bool keep = average_samples_count == b->adis.average_samples &&
                    (average_samples_count == 0 || b->average_lvel_buffer != nullptr);
  // This must come before the new count is stored, because the release computes the size of the
  // old rings from the old count.
  if (!keep) releaseAverageBuffers(b);
  b->adis.average_samples = average_samples_count;
  if (!keep && average_samples_count != 0) {
    const size_t bytes = average_samples_count * sizeof(dVector3);
    b->average_lvel_buffer = static_cast<dVector3 *>(dAlloc(bytes));
    b->average_avel_buffer = static_cast<dVector3 *>(dAlloc(bytes));
  }
  // Until the ring has filled once, the body counts as moving: with 10 samples, the tenth recorded
  // step is the first that can be judged idle. With 0 samples, dInternalHandleAutoDisabling skips
  // the body altogether.
  b->average_counter = 0;
  b->average_ready = 0;
}

int dBodyGetAutoDisableAverageSamplesCount(dBodyID b) {
  dAASSERT(b);
  return (int)b->adis.average_samples;
}

void dBodySetAutoDisableLinearThreshold(dBodyID b, dReal linear_average_threshold) {
  dAASSERT(b);
  // Squared, to be compared with the squared length of the averaged velocity.
  b->adis.linear_average_threshold = linear_average_threshold * linear_average_threshold;
}

dReal dBodyGetAutoDisableLinearThreshold(dBodyID b) {
  dAASSERT(b);
  return dSqrt(b->adis.linear_average_threshold);
}

void dBodySetAutoDisableAngularThreshold(dBodyID b, dReal angular_average_threshold) {
  dAASSERT(b);
  b->adis.angular_average_threshold = angular_average_threshold * angular_average_threshold;
}

dReal dBodyGetAutoDisableAngularThreshold(dBodyID b) {
  dAASSERT(b);
  return dSqrt(b->adis.angular_average_threshold);
}

void dBodySetAutoDisableDefaults(dBodyID b) {
  dAASSERT(b);
  dxWorld *w = b->world;
  dAASSERT(w);
  // Copy the world's parameters, keeping the ring size in step with the sample count: the rings are
  // reallocated whenever the count changes.
  const unsigned int allocated = b->adis.average_samples;
  b->adis = w->adis;
  if (b->adis.average_samples != allocated) {
    // The real ring size is put back before the resize. If the rings hold 10 entries and the world
    // asks for 20, leaving 20 here would make the count look unchanged, and the 10-entry rings
    // would be kept and overrun.
    b->adis.average_samples = allocated;
    dBodySetAutoDisableAverageSamplesCount(b, w->adis.average_samples);
  }
  // If the world has auto-disable off, this takes the branch that also wakes the body.
  dBodySetAutoDisableFlag(b, w->body_flags & dxBodyAutoDisable);
}

void dBodySetMovedCallback(dBodyID b, void (*callback)(dBodyID)) {
  dAASSERT(b);
  // The difference is +1 when a callback is first set, -1 when it is removed and 0 when one
  // replaces another. It reads the old pointer, so it has to run before the assignment.
  b->world->movedCallbacks += (callback != nullptr) - (b->moved_callback != nullptr);
  b->moved_callback = callback;
}

// ---- Joints and geoms of a body -----------------------------------------------------------------------------------------

int dBodyGetNumJoints(dBodyID b) {
  dAASSERT(b);
  int count = 0;
  // Counts by walking the list, disabled joints included.
  for (dxJointNode *n = b->firstjoint; n; n = n->next) ++count;
  return count;
}

dJointID dBodyGetJoint(dBodyID b, int index) {
  dAASSERT(b);
  if (index < 0) return nullptr;
  int i = 0;
  // Each lookup walks from the head, so visiting all joints by index takes quadratic time.
  // Attaching or detaching a joint can shift the indices; an index past the end gives null.
  for (dxJointNode *n = b->firstjoint; n; n = n->next, ++i)
    if (i == index) return n->joint;
  return nullptr;
}

dGeomID dBodyGetFirstGeom(dBodyID b) {
  dAASSERT(b);
  return b->geom;
}

dGeomID dBodyGetNextGeom(dGeomID g) {
  dAASSERT(g);
  return dGeomGetBodyNext(g);
}

}  // extern "C"
