// Worlds and bodies: creation and destruction, parameters and their defaults, pose, velocity, force
// accumulation, frame conversions and the per-body settings that the steppers read.
#include "config.h"

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/mass.h>
#include <kyn/matrix.h>
#include <kyn/rotation.h>

#include "joints/joint.h"
#include "objects.h"
#include "util.h"

// ---- Object lists ------------------------------------------------------------------------------------------

void addObjectToList(dObject *obj, dObject **first) {
  // New objects go to the front, so the list runs from newest to oldest.
  obj->next = *first;
  // tome holds the address of whichever pointer leads to this object: the list head, or the next
  // field of the object before it. This lets removal work without the head and without a walk.
  obj->tome = first;
  // The old first object is now reached through obj->next, so its tome must follow. This has to
  // happen while *first still names it; an empty list has nothing to update.
  if (*first) (*first)->tome = &obj->next;
  *first = obj;
}

// The object must be in a list: tome is dereferenced without a test and is null after a removal.
void removeObjectFromList(dObject *obj) {
  // The successor inherits the removed object's tome, so the pointer that led here leads to the
  // successor in both directions. The last object has no successor to fix.
  if (obj->next) obj->next->tome = obj->tome;
  *(obj->tome) = obj->next;
  obj->tome = nullptr;
  obj->next = nullptr;
}

namespace {

// Geoms on a body share its pose record: a changed pose makes their world poses and boxes stale.
void markGeomsMoved(dxBody *b) {
  for (dxGeom *g = b->geom; g; g = dGeomGetBodyNext(g)) dGeomMoved(g);
}

// A non-const reference binds only to its own type, so signed and unsigned flag words each need an
// overload.
void setFlag(unsigned int &flags, unsigned int bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
void setFlag(int &flags, int bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// The matrix is stored as three rows of four, the fourth entry being padding, so the diagonal sits
// at 0, 5 and 10.
void setIdentity(dMatrix3 R) {
  for (int i = 0; i < 12; ++i) R[i] = 0;
  R[0] = R[5] = R[10] = 1;
}

// Releases the two velocity rings of the auto-disable averaging, sized for adis.average_samples entries.
void releaseAverageBuffers(dxBody *b) {
  // dFree is given the allocated size, so average_samples must still hold the old count when this
  // runs. Changing the count first would give a wrong size.
  const size_t bytes = b->adis.average_samples * sizeof(dVector3);
  dFree(b->average_lvel_buffer, bytes);
  dFree(b->average_avel_buffer, bytes);
  // The pointers are cleared because a caller that sets the count to zero allocates nothing in
  // their place.
  b->average_lvel_buffer = nullptr;
  b->average_avel_buffer = nullptr;
}

}  // namespace

extern "C" {

// ---- World ---------------------------------------------------------------------------------------------------

dWorldID dWorldCreate(void) {
  dxWorld *w = new dxWorld;
  w->firstbody = nullptr;
  w->firstjoint = nullptr;
  w->nb = 0;
  w->nj = 0;
  for (int i = 0; i < 4; ++i) w->gravity[i] = 0;
  w->global_erp = REAL(0.2);
  w->global_cfm = REAL(1e-5);

  w->adis.idle_time = 0;
  w->adis.idle_steps = 10;
  // Speed thresholds are kept squared: 1e-4 is a speed of 0.01.
  w->adis.linear_average_threshold = REAL(0.01) * REAL(0.01);
  w->adis.angular_average_threshold = REAL(0.01) * REAL(0.01);
  w->adis.average_samples = 1;
  // With no bits set, new bodies start without auto-disable, damping or a speed limit, because
  // dBodyCreate takes those flags from here.
  w->body_flags = 0;

  w->qs.num_iterations = 20;
  w->qs.w = REAL(1.3);

  w->contactp.max_vel = dInfinity;
  w->contactp.min_depth = 0;

  // Zero scales agree with the clear damping bits in body_flags; the damping setters keep each
  // scale and its bit in step.
  w->dampingp.linear_scale = 0;
  w->dampingp.angular_scale = 0;
  w->dampingp.linear_threshold = REAL(0.01) * REAL(0.01);
  w->dampingp.angular_threshold = REAL(0.01) * REAL(0.01);
  // An infinite limit goes with a clear dxBodyMaxAngularSpeed bit, the same pairing that
  // dWorldSetMaxAngularSpeed keeps.
  w->max_angular_speed = dInfinity;
  w->stepArena = nullptr;
  return w;
}

// Bodies go first, then joints, then the step memory, then the world itself. dBodyDestroy still
// writes to its world's counters and list, so the world record must outlive the bodies. Geoms are
// only detached.
void dWorldDestroy(dWorldID w) {
  dAASSERT(w);
  // dBodyDestroy detaches every joint of the body, so afterwards no joint refers to any body.
  while (w->firstbody) dBodyDestroy(w->firstbody);

  dxJoint *j = w->firstjoint;
  while (j) {
    // The link is read before the record is freed or orphaned.
    dxJoint *next = static_cast<dxJoint *>(j->next);
    if (j->flags & dJOINT_INGROUP) {
      // The group owns the record: orphan it so that emptying the group later skips it.
      j->world = nullptr;
      j->node[0].body = nullptr;
      j->node[0].next = nullptr;
      j->node[1].body = nullptr;
      j->node[1].next = nullptr;
      dMessage(0, "warning: destroying world containing grouped joints");
    } else {
      // size() is virtual and gives the size of the concrete joint type, so it must be asked
      // before the destructor runs. The destructor is called by hand because the memory goes back
      // through dFree, not delete.
      const size_t size = j->size();
      j->~dxJoint();
      dFree(j, size);
    }
    j = next;
  }
  dxWorldReleaseStepArena(w);
  delete w;
}

void dWorldSetGravity(dWorldID w, dReal x, dReal y, dReal z) {
  dAASSERT(w);
  w->gravity[0] = x;
  w->gravity[1] = y;
  w->gravity[2] = z;
}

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

// This flag, like the other auto-disable, damping and speed-limit settings of the world, is a
// default. Existing bodies keep their own copies until a defaults call on the body; new bodies
// copy it in dBodyCreate.
void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable) {
  dAASSERT(w);
  setFlag(w->body_flags, dxBodyAutoDisable, do_auto_disable != 0);
}

int dWorldGetAutoDisableFlag(dWorldID w) {
  dAASSERT(w);
  // The result is the masked bit, so test it for non-zero; the body's getter gives 0 or 1 instead.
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

// The world has no averaging rings of its own. The count matters when a body copies it and sizes
// its rings to match.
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
  // Squaring drops the sign: -0.5 is stored as 0.25 and reads back as 0.5.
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

void dWorldSetLinearDamping(dWorldID w, dReal scale) {
  dAASSERT(w);
  // The bit records whether there is any damping at all, so a scale of 0 clears it.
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

void dWorldSetDamping(dWorldID w, dReal linear_scale, dReal angular_scale) {
  dAASSERT(w);
  // Going through the single setters keeps both flag bits right: scales (0.1, 0) set the linear
  // bit and clear the angular one.
  dWorldSetLinearDamping(w, linear_scale);
  dWorldSetAngularDamping(w, angular_scale);
}

void dWorldSetLinearDampingThreshold(dWorldID w, dReal threshold) {
  dAASSERT(w);
  // Kept squared like the default set in dWorldCreate: a threshold of 0.05 is stored as 0.0025.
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
  // Passing dInfinity removes the limit by clearing the bit. A limit of 0 is still finite and sets
  // it.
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

// Negative depths are clamped, so -3 becomes 0 while 5 stays 5. A call made for one world changes
// the value read through every other.
void dWorldSetAutoEnableDepthSF1(dWorldID, int depth) { autoEnableDepth = depth > 0 ? depth : 0; }

int dWorldGetAutoEnableDepthSF1(dWorldID) { return autoEnableDepth; }

// ---- Body life cycle and mass ---------------------------------------------------------------------------------

dBodyID dBodyCreate(dWorldID w) {
  dAASSERT(w);
  dxBody *b = new dxBody(w);  // dObject part: world set, links, tag and userdata zero; mass zeroed
  b->firstjoint = nullptr;
  b->flags = 0;
  b->geom = nullptr;
  b->average_lvel_buffer = nullptr;
  b->average_avel_buffer = nullptr;
  // This zero must be in place before dBodySetAutoDisableDefaults, which compares it with the
  // world's count to decide whether rings have to be allocated.
  b->adis.average_samples = 0;  // no rings yet

  // Mass 1, centre at the origin and unit inertia, so the inverses below are simply the identity
  // and 1.
  dMassSetParameters(&b->mass, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0);
  setIdentity(b->invI);
  b->invMass = 1;

  for (int i = 0; i < 4; ++i) b->posr.pos[i] = 0;
  // The scalar part comes first, so (1, 0, 0, 0) is the identity rotation and agrees with the
  // identity matrix in posr.R.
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

  // The list helper works on dObject links, so the typed head pointer is viewed as a dObject
  // pointer; this needs the dObject part at the start of the body record.
  addObjectToList(b, reinterpret_cast<dObject **>(&w->firstbody));
  w->nb++;

  dBodySetAutoDisableDefaults(b);
  // The countdowns start from the body's own idle settings, so they must follow the copy of the
  // world's defaults just above.
  b->adis_stepsleft = b->adis.idle_steps;
  b->adis_timeleft = b->adis.idle_time;
  // The count is already right, so existing rings are kept. The call matters for the averaging
  // counters: with auto-disable on and a world count of 0, no earlier step has set them.
  dBodySetAutoDisableAverageSamplesCount(b, b->adis.average_samples);

  b->moved_callback = nullptr;
  dBodySetDampingDefaults(b);
  // dBodySetDampingDefaults copies the damping bits alone, so the speed limit's bit and value are
  // taken over separately.
  setFlag(b->flags, dxBodyMaxAngularSpeed, (w->body_flags & dxBodyMaxAngularSpeed) != 0);
  b->max_angular_speed = w->max_angular_speed;
  // Gyroscopic mode has no world default here; each new body starts with it on.
  b->flags |= dxBodyGyroscopic;
  return b;
}

void dBodyDestroy(dBodyID b) {
  dAASSERT(b);
  // Geoms survive their body, detached.
  for (dxGeom *g = b->geom, *next; g; g = next) {
    // The next geom is fetched before the detach, which takes g off this body's list.
    next = dGeomGetBodyNext(g);
    dGeomSetBody(g, nullptr);
  }

  // Joints survive too, attached to nothing. Node n sits in this body's list; the joint names this body in
  // its other node (node[1] names body 2 and sits in body 1's list, node[0] the other way round). Clearing
  // that reference first leaves only the far body for the detach to unlink from.
  for (dxJointNode *n = b->firstjoint, *next; n; n = next) {
    // The link is saved before it is cleared, or the walk would stop after one joint.
    next = n->next;
    n->next = nullptr;
    dxJoint *j = n->joint;
    if (n == &j->node[0])
      j->node[1].body = nullptr;
    else
      j->node[0].body = nullptr;
    removeJointReferencesFromAttachedBodies(j);
  }
  // The nodes are embedded in the joints, so emptying the list frees nothing.
  b->firstjoint = nullptr;

  removeObjectFromList(b);
  b->world->nb--;

  // The rings are separate allocations whose size comes from the body's sample count, so they go
  // before the record that holds it.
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

// Stores the mass and derives invMass and the body-frame invI from it. Since this writes new
// inverses, it also ends the kinematic state set by dBodySetKinematic.
void dBodySetMass(dBodyID b, const dMass *mass) {
  dAASSERT(b && mass);
  dIASSERT(dMassCheck(mass));
  // The dynamics take the centre of mass as the body origin.
  const dReal eps = REAL(1.1920929e-7);
  dUASSERT(dFabs(mass->c[0]) <= eps && dFabs(mass->c[1]) <= eps && dFabs(mass->c[2]) <= eps,
           "The centre of mass must be at the origin. in %s()");

  // The copy comes first and the inversion reads the copy, so the argument may be the body's own
  // record, as in dBodySetDynamic.
  b->mass = *mass;
  // If the inertia cannot be inverted, the body keeps the given inertia in mass but moves with an
  // identity inverse, after a warning.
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

// Zero inverses act as infinite mass and inertia: forces and torques produce no acceleration. The
// mass record is left alone so that dBodySetDynamic can rebuild the inverses from it.
void dBodySetKinematic(dBodyID b) {
  dAASSERT(b);
  for (int i = 0; i < 12; ++i) b->invI[i] = 0;
  b->invMass = 0;
}

void dBodySetDynamic(dBodyID b) {
  dAASSERT(b);
  dBodySetMass(b, &b->mass);
}

int dBodyIsKinematic(dBodyID b) {
  dAASSERT(b);
  // An exact comparison works because dBodySetKinematic stores exactly 0.
  return b->invMass == 0;
}

// ---- Pose and velocity ----------------------------------------------------------------------------------------

void dBodySetPosition(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  b->posr.pos[0] = x;
  b->posr.pos[1] = y;
  b->posr.pos[2] = z;
  markGeomsMoved(b);
}

void dBodySetRotation(dBodyID b, const dMatrix3 R) {
  dAASSERT(b && R);
  // The work is done on the body's copy, so the caller's matrix stays as it was.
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
  // Normalising comes before the conversion, because a quaternion of another length would not give
  // a pure rotation matrix. For example (2, 0, 0, 0) becomes (1, 0, 0, 0) and then the identity.
  dNormalize4(b->q);
  dRfromQ(b->posr.R, b->q);
  markGeomsMoved(b);
}

const dReal *dBodyGetPosition(dBodyID b) {
  dAASSERT(b);
  // The pointer looks into the body record: it shows later changes and is dead once the body is
  // destroyed. dBodyCopyPosition gives a snapshot instead.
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
  // Three components are written; the fourth entry of the caller's vector is untouched.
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

// Sets the velocity and nothing else: a disabled body stays disabled until dBodyEnable.
void dBodySetLinearVel(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  b->lvel[0] = x;
  b->lvel[1] = y;
  b->lvel[2] = z;
}

void dBodySetAngularVel(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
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
  // Contributions add up, so forces from several callers and from joints such as the slider
  // combine. The force acts at the centre of mass and adds no torque.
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
  // The accumulator is in world axes, so the body-frame force is rotated first.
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
  // For example, a force (0, 1, 0) at arm (1, 0, 0) gives the torque (0, 0, 1), a turn about z.
  dCalcVectorCross3(torque, r, f);
  dAddVectors3(b->facc, b->facc, f);
  dAddVectors3(b->tacc, b->tacc, torque);
}
}  // namespace

void dBodyAddForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal f[3] = {fx, fy, fz};
  // The point is in world coordinates, so subtracting the centre gives the arm.
  const dReal r[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  addForceWithArm(b, f, r);
}

void dBodyAddForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal f[3] = {fx, fy, fz};
  const dReal p[3] = {px, py, pz};
  dReal r[3];
  // The point is in body coordinates with the centre of mass as origin, so rotating it already
  // gives the arm; adding the position would be wrong. The force is in world axes.
  dMULTIPLY0_331(r, b->posr.R, p);
  addForceWithArm(b, f, r);
}

void dBodyAddRelForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal fb[3] = {fx, fy, fz};
  dReal f[3];
  // Here the force is in the body frame and the point in the world frame, so just the force is
  // rotated.
  dMULTIPLY0_331(f, b->posr.R, fb);
  const dReal r[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  addForceWithArm(b, f, r);
}

void dBodyAddRelForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz) {
  dAASSERT(b);
  const dReal fb[3] = {fx, fy, fz};
  const dReal p[3] = {px, py, pz};
  dReal f[3], r[3];
  // Force and point are both in the body frame and both need rotating before the cross product.
  dMULTIPLY0_331(f, b->posr.R, fb);
  dMULTIPLY0_331(r, b->posr.R, p);
  addForceWithArm(b, f, r);
}

void dBodySetForce(dBodyID b, dReal x, dReal y, dReal z) {
  dAASSERT(b);
  // Replaces the accumulated force, dropping whatever earlier calls or joints had added.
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
  // For a body at (5, 0, 0) turned 90 degrees about z, the point (1, 0, 0) rotates to (0, 1, 0)
  // and lands at (5, 1, 0).
  dMULTIPLY0_331(r, b->posr.R, p);
  dAddVectors3(result, r, b->posr.pos);
}

void dBodyGetRelPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  // Rigid motion: v(p) = v + w x r with r the arm from the centre of mass, world frame.
  const dReal p[3] = {px, py, pz};
  dReal r[3], wxr[3];
  dMULTIPLY0_331(r, b->posr.R, p);
  // With angular velocity (0, 0, 2) and arm (1, 0, 0) the spin adds (0, 2, 0) to the linear
  // velocity.
  dCalcVectorCross3(wxr, b->avel, r);
  dAddVectors3(result, b->lvel, wxr);
}

void dBodyGetPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  // The world point need not lie on the body; the result is the velocity it would have if rigidly
  // attached.
  const dReal r[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  dReal wxr[3];
  dCalcVectorCross3(wxr, b->avel, r);
  dAddVectors3(result, b->lvel, wxr);
}

void dBodyGetPosRelPoint(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  const dReal d[3] = {px - b->posr.pos[0], py - b->posr.pos[1], pz - b->posr.pos[2]};
  // The inverse of dBodyGetRelPointPos: the position is taken off first, then the transposed
  // rotation is applied. In the example there, (5, 1, 0) gives (1, 0, 0) again.
  dMULTIPLY1_331(result, b->posr.R, d);
}

void dBodyVectorToWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  const dReal p[3] = {px, py, pz};
  // A direction has no location, so the body's position plays no part.
  dMULTIPLY0_331(result, b->posr.R, p);
}

void dBodyVectorFromWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result) {
  dAASSERT(b && result);
  const dReal p[3] = {px, py, pz};
  // Multiplying by the transpose undoes the rotation because R is kept orthonormal by the pose
  // setters.
  dMULTIPLY1_331(result, b->posr.R, p);
}

// ---- Modes and settings -------------------------------------------------------------------------------------------------

void dBodyEnable(dBodyID b) {
  dAASSERT(b);
  b->flags &= ~dxBodyDisabled;
  // Both idle countdowns restart in full, so time spent idle before the wake-up does not count.
  b->adis_stepsleft = b->adis.idle_steps;
  b->adis_timeleft = b->adis.idle_time;
}

void dBodyDisable(dBodyID b) {
  dAASSERT(b);
  // Only the bit changes; velocities and accumulated forces stay in the record.
  b->flags |= dxBodyDisabled;
}

int dBodyIsEnabled(dBodyID b) {
  dAASSERT(b);
  return (b->flags & dxBodyDisabled) == 0;
}

void dBodySetGravityMode(dBodyID b, int mode) {
  dAASSERT(b);
  // The bit has the opposite sense of the argument: mode 0 sets it, and a new body with clear
  // flags has gravity.
  setFlag(b->flags, dxBodyNoGravity, mode == 0);
}

int dBodyGetGravityMode(dBodyID b) {
  dAASSERT(b);
  return (b->flags & dxBodyNoGravity) == 0;
}

void dBodySetFiniteRotationMode(dBodyID b, int mode) {
  dAASSERT(b);
  // Both bits are rebuilt from scratch. The axis bit returns only if the mode is on and the stored
  // axis is not zero, so an axis set earlier survives switching the mode off and on.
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
  // A zero axis has no direction to normalise and means no axis. Otherwise the length is dropped:
  // (0, 0, 4) is kept as (0, 0, 1).
  if (x != 0 || y != 0 || z != 0) {
    dNormalize3(b->finite_rot_axis);
    b->flags |= dxBodyFlagFiniteRotationAxis;
  } else {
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
  // Gives the masked bit rather than 1, so callers should test for non-zero.
  return (int)(b->flags & dxBodyGyroscopic);
}

void dBodySetLinearDamping(dBodyID b, dReal scale) {
  dAASSERT(b);
  // This overrides the value copied from the world, for this body alone, until
  // dBodySetDampingDefaults is called.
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
  // Only the two damping bits are replaced. A disabled body with linear damping in a world with
  // just angular damping ends up disabled with angular damping.
  const unsigned int mask = dxBodyLinearDamping | dxBodyAngularDamping;
  b->flags = (b->flags & ~mask) | ((unsigned int)w->body_flags & mask);
}

void dBodySetMaxAngularSpeed(dBodyID b, dReal max_speed) {
  dAASSERT(b);
  // A speed limit has no direction: a negative value would make the integrator's rescale reverse the spin.
  max_speed = dFabs(max_speed);
  // A limit of -5 arrives here as 5 and sets the bit; dInfinity clears it.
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
  // Turning the flag on changes nothing else, so idle settings given to this body earlier are
  // kept.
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
  // The running countdown adis_timeleft is not touched; dBodyEnable loads the new value into it.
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
  // The release must come before the count is overwritten, since it computes the freed size from
  // the old count. Going from 1 to 4 samples frees two one-entry rings and then allocates two of
  // four.
  if (!keep) releaseAverageBuffers(b);
  b->adis.average_samples = average_samples_count;
  if (!keep && average_samples_count != 0) {
    const size_t bytes = average_samples_count * sizeof(dVector3);
    b->average_lvel_buffer = static_cast<dVector3 *>(dAlloc(bytes));
    b->average_avel_buffer = static_cast<dVector3 *>(dAlloc(bytes));
  }
  // Averaging restarts even when the rings are kept, so old samples do not count towards the next
  // decision.
  b->average_counter = 0;
  b->average_ready = 0;
}

int dBodyGetAutoDisableAverageSamplesCount(dBodyID b) {
  dAASSERT(b);
  return (int)b->adis.average_samples;
}

void dBodySetAutoDisableLinearThreshold(dBodyID b, dReal linear_average_threshold) {
  dAASSERT(b);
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
    // The struct copy has overwritten the count that describes the existing rings. Putting the old
    // one back lets the setter see a change and free the right size: with 1 allocated and 10 in
    // the world, it frees one-entry rings and allocates ten-entry ones.
    b->adis.average_samples = allocated;
    dBodySetAutoDisableAverageSamplesCount(b, w->adis.average_samples);
  }
  // If the world's flag is off, this also wakes the body, as dBodySetAutoDisableFlag does for 0.
  dBodySetAutoDisableFlag(b, w->body_flags & dxBodyAutoDisable);
}

void dBodySetMovedCallback(dBodyID b, void (*callback)(dBodyID)) {
  dAASSERT(b);
  b->moved_callback = callback;
}

// ---- Joints and geoms of a body -----------------------------------------------------------------------------------------

int dBodyGetNumJoints(dBodyID b) {
  dAASSERT(b);
  int count = 0;
  // The count is found by walking the list. A joint between two bodies has a node in each body's
  // list and is counted for both.
  for (dxJointNode *n = b->firstjoint; n; n = n->next) ++count;
  return count;
}

dJointID dBodyGetJoint(dBodyID b, int index) {
  dAASSERT(b);
  // A negative index, or one past the end, gives null. Indices follow the current list order, so
  // attaching or detaching a joint can shift them.
  if (index < 0) return nullptr;
  int i = 0;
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
  // When detaching geoms during a walk, fetch the next one first, as dBodyDestroy does.
  return dGeomGetBodyNext(g);
}

}  // extern "C"
