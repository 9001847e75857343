// The world and body records, the parameter records they carry and the object list both are kept in.
#ifndef KYN_SRC_WORLD_RECORDS_H
#define KYN_SRC_WORLD_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <new>

#include <kyn/common.h>
#include <kyn/mass.h>
#include <kyn/objects.h>

#include "core/base.h"

struct dxJointNode;  // joints/joint.h
struct dxJoint;      // joints/joint.h
struct dxGeom;       // collision/geom.h

// Bits of dxBody::flags.
enum {
  dxBodyFlagFiniteRotation = 1,      // orientation integrated with the finite rotation formula
  dxBodyFlagFiniteRotationAxis = 2,  // finite_rot_axis is non-zero: finite about it, infinitesimal otherwise
  dxBodyDisabled = 4,                // asleep: neither stepped nor moved
  dxBodyNoGravity = 8,               // gravity not applied
  dxBodyAutoDisable = 16,            // may be put to sleep automatically
  dxBodyLinearDamping = 32,          // linear damping applied
  dxBodyAngularDamping = 64,         // angular damping applied
  dxBodyMaxAngularSpeed = 128,       // angular speed limited to max_angular_speed
  dxBodyGyroscopic = 256             // gyroscopic term included in the step
};

// Auto-disable parameters. Thresholds are squares of speeds (m^2/s^2, rad^2/s^2).
struct dxAutoDisable {
  dReal idle_time;                  // seconds a body must stay idle
  int idle_steps;                   // steps a body must stay idle
  dReal linear_average_threshold;   // square of the linear speed limit
  dReal angular_average_threshold;  // square of the angular speed limit
  unsigned int average_samples;     // length of the velocity averaging window
};

// Damping parameters. Thresholds are squares of speeds below which no damping is applied.
struct dxDampingParameters {
  dReal linear_scale;
  dReal angular_scale;
  dReal linear_threshold;
  dReal angular_threshold;
};

struct dxQuickStepParameters {
  int num_iterations;    // SOR sweeps per step
  dReal w;               // over-relaxation factor
  dReal warm_start;      // share of last step's row forces the sweeps start from; 0 = cold start (extensions.h)
  dReal match_distance;  // how near a contact must lie to one of last step's to continue it (m)
  dReal tolerance;       // velocity change per sweep below which extra sweeps stop; 0 = none (extensions.h)
  int max_iterations;    // most sweeps per solve with the tolerance on
  int sweeps_run;        // sweeps the islands of the last quick step ran, summed
  int joint_blocks;      // nonzero: each joint's unbounded rows solved as one block (extensions.h)
  int batched_rows;      // rows solved 8 at a time in batches that share no body; 0 = row by row (extensions.h)
  unsigned batch_seed;   // state of the batched sweeps' own order generator, never 0
  int contact_blocks;    // nonzero: a manifold's normal rows solved as one block with batched rows (extensions.h)
  int local_sweeps;      // sweeps of one block of a large island's rows in a row; 0 = default order (extensions.h)
};

struct dxContactParameters {
  dReal max_vel;    // largest correcting velocity a contact may ask for (m/s)
  dReal min_depth;  // surface layer: penetration allowed without correction (m)
};

// Pose of a body, and through the same record of the geoms attached to it without offset.
struct dxPosR {
  dVector3 pos;  // position, world frame
  dMatrix3 R;    // rotation, body to world
};

// Common base of bodies and joints: the owning world and the intrusive list the world keeps them in.
struct dObject : public dBase {
  dxWorld *world;    // owning world
  dObject *next;     // next object in the world's list
  dObject **tome;    // the link that points at this object; null when not in a list
  int tag;           // scratch mark of island processing and of the structure check
  void *userdata;    // the host's pointer

  explicit dObject(dxWorld *w) : world(w), next(nullptr), tome(nullptr), tag(0), userdata(nullptr) {}
  virtual ~dObject() {}
};

// Pushes obj at the head of the list whose head pointer is *first; lists run newest first.
void addObjectToList(dObject *obj, dObject **first);
// Unlinks obj through its tome link and clears next and tome.
void removeObjectFromList(dObject *obj);

// Sets or clears `bit` of a flags word.
inline void setFlag(unsigned int &flags, unsigned int bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
inline void setFlag(int &flags, int bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

class dxArena;
class dxContactMemory;

struct dxWorld : public dBase {
  dxBody *firstbody;   // head of the body list
  dxJoint *firstjoint; // head of the joint list
  int nb;              // number of bodies
  int nj;              // number of joints
  dVector3 gravity;    // m/s^2
  dReal global_erp;    // default error reduction parameter
  dReal global_cfm;    // default constraint force mixing
  dxAutoDisable adis;  // copied into new bodies
  int body_flags;      // dxBodyAutoDisable, dxBodyLinearDamping, dxBodyAngularDamping, dxBodyMaxAngularSpeed
  dxQuickStepParameters qs;
  dxContactParameters contactp;
  dxDampingParameters dampingp;  // copied into new bodies
  dReal max_angular_speed;       // rad/s, copied into new bodies
  dxArena *stepArena;            // scratch of the steppers, kept from one step to the next (solver/islands.cpp)
  dxContactMemory *contactMemory;  // last step's contact forces for warm starting, or null (solver/warm_start.cpp)
  int movedCallbacks;              // bodies of the world that have a moved callback
};

// A body starts on a cache line, and what the island walk reads of it (its tag, joint list, flags and
// inverse mass, which tells whether its joints take part) lies in that first line.
struct alignas(64) dxBody : public dObject {
  dxJointNode *firstjoint;  // head of the body's joint-node list
  unsigned int flags;       // dxBody* bits
  dReal invMass;            // 1 / mass.mass; 0 for a kinematic body
  dGeomID geom;             // head of the attached geoms, chained through dxGeom::body_next
  dMass mass;               // body frame; centre of mass at the body origin
  dMatrix3 invI;            // inverse of mass.I, body frame
  dxPosR posr;              // centre of mass and rotation body -> world
  dQuaternion q;            // orientation, same rotation as posr.R
  dVector3 lvel;            // linear velocity of the centre of mass (m/s), world frame
  dVector3 avel;            // angular velocity (rad/s), world frame
  dVector3 facc;            // accumulated force (N), world frame, cleared after each step
  dVector3 tacc;            // accumulated torque (N m), world frame, cleared after each step
  dVector3 finite_rot_axis; // unit axis of the finite rotation mode, or zero
  dxAutoDisable adis;
  dReal adis_timeleft;      // idle time still needed before sleep (s)
  int adis_stepsleft;       // idle steps still needed
  dVector3 *average_lvel_buffer;  // ring of the last adis.average_samples linear velocities, or null
  dVector3 *average_avel_buffer;  // the same for angular velocities
  unsigned int average_counter;   // next write position in the rings
  int average_ready;              // 1 once the rings have been filled
  void (*moved_callback)(dBodyID);
  dxDampingParameters dampingp;
  dReal max_angular_speed;        // rad/s

  explicit dxBody(dxWorld *w) : dObject(w) {}
  ~dxBody() override {}

  // Records on a line boundary, from dAlloc like every other record: the block is a line longer than the
  // record, and the byte before the record holds how far into the block it starts (1 to 64).
  static void *operator new(std::size_t size, std::align_val_t) {
    unsigned char *block = static_cast<unsigned char *>(dAlloc(size + 64));
    const std::size_t shift = 64 - (reinterpret_cast<std::uintptr_t>(block) & 63);
    unsigned char *record = block + shift;
    record[-1] = static_cast<unsigned char>(shift);
    return record;
  }
  static void operator delete(void *ptr, std::size_t size, std::align_val_t) {
    unsigned char *record = static_cast<unsigned char *>(ptr);
    dFree(record - record[-1], size + 64);
  }
};

#endif
