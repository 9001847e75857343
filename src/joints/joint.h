// The joint framework: the joint base record, the body-joint adjacency, joint groups, the row contract
// between joints and steppers, the limit/motor record and the shared row helpers every joint type uses.
#ifndef KYN_SRC_JOINTS_JOINT_H
#define KYN_SRC_JOINTS_JOINT_H

#include <stdint.h>

#include <new>

#include <kyn/common.h>
#include <kyn/joints.h>

#include "core/base.h"
#include "world/records.h"
#include "core/obstack.h"

struct dxJoint;
struct dxJointGroup;

// Joint flags (dxJoint::flags).
enum {
  dJOINT_INGROUP = 1,    // the record lives in a joint group's arena; only the group frees it
  dJOINT_REVERSE = 2,    // attached as (null, b): stored body 1 is the host's second body
  dJOINT_TWOBODIES = 4,  // attachment to exactly one body is refused
  dJOINT_DISABLED = 8    // left out of islands by the host
};

// One end of the body-joint adjacency. node[1] of a joint sits in the list of its first body and names the
// second; node[0] sits in the list of the second body and names the first.
struct dxJointNode {
  dxJoint *joint;     // the joint owning this node
  dxBody *body;       // the body at the other end of the joint, or null for the fixed world
  dxJointNode *next;  // next node in the list of the body that holds this node
};

struct dxJoint : public dObject {
  // Row count for one step.
  struct Info1 {
    int m;    // constraint rows this step, 0..6; 0 = inactive
    int nub;  // rows (0..m) whose force is unbounded
  };

  // Row data. The stepper sets fps, erp, the block pointers, rowskip and presets the row arrays
  // (c = 0, cfm = global_cfm, lo = -inf, hi = +inf, findex = -1, J = 0); the joint writes its m rows.
  // Element k (0..2) of row i of a block X is X[i * rowskip + k]. Row i states
  //   J1l.v1 + J1a.w1 + J2l.v2 + J2a.w2 = c[i]
  // softened by cfm[i], with its force multiplier limited to [lo[i], hi[i]]. findex[i] = k >= 0 makes the
  // bounds of row i +-|hi[i] * lambda_k| for row k of the same joint (counted from the joint's first row).
  struct Info2 {
    dReal fps;  // 1 / step size (1/s)
    dReal erp;  // error reduction parameter; a joint may overwrite it for its own rows
    dReal *J1l, *J1a, *J2l, *J2a;
    int rowskip;
    dReal *c;
    dReal *cfm;
    dReal *lo, *hi;
    int *findex;
  };

  uint32_t flags;
  dxJointNode node[2];       // node[0].body = body 1, node[1].body = body 2 or null
  dJointFeedback *feedback;  // host-owned, filled by the stepper, or null
  dReal lambda[6];           // reserved

  explicit dxJoint(dxWorld *w);
  virtual ~dxJoint();

  virtual void getInfo1(Info1 *info) = 0;
  virtual void getInfo2(Info2 *info) = 0;
  virtual dJointType type() const = 0;
  virtual size_t size() const = 0;
  // Re-express body-relative data after an attachment to new bodies.
  virtual void setRelativeValues();

  // Island membership: not disabled and at least one dynamic body. Asked only of attached joints.
  bool isEnabled() const {
    return (flags & dJOINT_DISABLED) == 0 &&
           (node[0].body->invMass > 0 || (node[1].body != nullptr && node[1].body->invMass > 0));
  }
};

// A joint group: joint records packed back to back in an arena, freed all at once.
struct dxJointGroup : public dBase {
  int num;          // joint records allocated since the last empty
  dObStack stack;   // the records, in creation order
  dxJoint **order;  // reusable scratch of the empty pass: the records in creation order
  int orderCapacity;

  dxJointGroup() : num(0), order(nullptr), orderCapacity(0) {}
  ~dxJointGroup();
};

// Limit and motor of one open degree of freedom. Parameters: dParamLoStop ... dParamStopCFM.
struct dxJointLimitMotor {
  dReal vel;           // motor target velocity (rad/s or m/s)
  dReal fmax;          // maximum motor force or torque; the motor is on when fmax > 0
  dReal lostop;        // low stop (rad or m)
  dReal histop;        // high stop (rad or m)
  dReal fudge_factor;  // share of fmax applied when driving away from an active stop, 0..1
  dReal normal_cfm;    // CFM of the motor row away from the stops
  dReal stop_erp;      // ERP of the stop row
  dReal stop_cfm;      // CFM of the stop row
  dReal bounce;        // restitution at a stop, 0 = none
  int limit;           // this step: 0 free, 1 at or below lostop, 2 at or above histop
  dReal limit_err;     // how far past the active stop

  void init(dxWorld *world);
  void set(int num, dReal value);
  dReal get(int num) const;
  // Updates limit and limit_err for the coordinate value; true when a stop is active.
  bool testRotationalLimit(dReal angle);
  // Writes the limit/motor row `row` along the world unit axis ax1; returns the rows written (0 or 1).
  int addLimot(dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1, int rotational);
};

// Creates a joint of class T in world w, in the group's arena when group is set, else on the heap.
template <class T>
dxJoint *createJoint(dxWorld *w, dxJointGroup *group) {
  dxJoint *j;
  if (group) {
    void *memory = group->stack.alloc(sizeof(T));
    group->num++;
    j = new (memory) T(w);
    j->flags |= dJOINT_INGROUP;
  } else {
    j = new T(w);
  }
  return j;
}

// Unlinks the joint's nodes from both bodies' lists and clears them; the joint stays in its world.
void removeJointReferencesFromAttachedBodies(dxJoint *j);

// Anchor and axis storage. Side 1 is kept in body 1's frame; side 2 in body 2's frame, or in world
// coordinates without body 2. Fourth elements are 0.
void setAnchors(dxJoint *j, dReal x, dReal y, dReal z, dVector3 anchor1, dVector3 anchor2);
void setAxes(dxJoint *j, dReal x, dReal y, dReal z, dVector3 axis1, dVector3 axis2);
void getAnchor(const dxJoint *j, dVector3 result, const dVector3 anchor1);
void getAnchor2(const dxJoint *j, dVector3 result, const dVector3 anchor2);
void getAxis(const dxJoint *j, dVector3 result, const dVector3 axis1);
void getAxis2(const dxJoint *j, dVector3 result, const dVector3 axis2);

// qrel := conj(q1) * q2 with body 2, conj(q1) without; unchanged without body 1.
void computeInitialRelativeRotation(const dxJoint *j, dQuaternion qrel);

// Rows 0..2: the two anchor points coincide (erp from info).
void setBall(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2);
// Rows 0..2 along axis and its two normals; row 0 corrects with erp1, rows 1 and 2 with info->erp.
void setBall2(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2,
              const dVector3 axis, dReal erp1);
// Row `row` along the world unit direction u: no relative motion of the centres along u, with the force pair
// acting at the midpoint of the two centres so that it puts no couple on the pair. Without body 2 only J1l.
void setLinearRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 u);
// Rows start_row..start_row+2: the relative orientation stays qrel.
void setFixedOrientation(dxJoint *joint, dxJoint::Info2 *info, const dQuaternion qrel, int start_row);

// Angle about axis of a relative rotation, in (-pi, pi], with the library's sign (-theta).
dReal getHingeAngleFromRelativeQuat(const dQuaternion qrel, const dVector3 axis);
// Angle of the current relative rotation of the bodies against q_initial (body2 may be null).
dReal getHingeAngle(const dxBody *body1, const dxBody *body2, const dVector3 axis, const dQuaternion q_initial);

// Argument checks at the head of every per-type function: joint, type, then result pointer.
#define dJOINT_CHECK_TYPE(joint, Name)                                                     \
  do {                                                                                     \
    dUASSERT(joint, "bad joint argument in %s()");                                         \
    dUASSERT((joint)->type() == dJointType##Name, "joint type is not " #Name " in %s()"); \
  } while (0)
#define dJOINT_CHECK_RESULT(result) dUASSERT(result, "bad result argument in %s()")

#endif
