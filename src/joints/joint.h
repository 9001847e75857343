// The joint base record, the body-joint adjacency, the row contract between joints and steppers, creation in
// a group or on the heap, and the argument checks of the per-type functions.
#ifndef KYN_SRC_JOINTS_JOINT_H
#define KYN_SRC_JOINTS_JOINT_H

#include <stdint.h>

#include <new>

#include <kyn/common.h>
#include <kyn/joints.h>

#include "core/base.h"
#include "core/report.h"
#include "joints/group.h"
#include "world/records.h"

struct dxJoint;

// pi in double precision, the bound of a measured angle; 2 pi rounded to single precision; the largest finite
// single-precision value, beyond which a stop counts as absent.
constexpr double kJointPi = 3.141592653589793;
constexpr dReal kJointTwoPi = 6.2831855f;
constexpr dReal kLargestFiniteReal = 3.4028235e38f;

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

  // Inline: contacts are created by the thousand each step.
  explicit dxJoint(dxWorld *w) : dObject(w) {
    dIASSERT(w);
    flags = 0;
    for (int i = 0; i < 2; i++) {
      node[i].joint = this;
      node[i].body = nullptr;
      node[i].next = nullptr;
    }
    for (int i = 0; i < 6; i++) lambda[i] = 0;
    feedback = nullptr;
    addObjectToList(this, reinterpret_cast<dObject **>(&w->firstjoint));
    w->nj++;
  }
  virtual ~dxJoint();

  virtual void getInfo1(Info1 *info) = 0;
  virtual void getInfo2(Info2 *info) = 0;
  // getInfo2 for rows whose four blocks J1l, J1a, J2l, J2a are the whole row and that have not been preset:
  // a joint type that can writes every value of its m rows, those getInfo2 would leave at their presets
  // included (cfm = presetCfm), and returns true. The others return false and write nothing.
  virtual bool writeWholeRows(Info2 *info, dReal presetCfm);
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

// Creates a joint of class T in world w, constructed from (w, args...), in the group's arena when group is
// set, else on the heap.
template <class T, class... Args>
dxJoint *createJoint(dxWorld *w, dxJointGroup *group, const Args &...args) {
  dxJoint *j;
  if (group) {
    void *memory = group->stack.alloc(sizeof(T));
    j = new (memory) T(w, args...);
    j->flags |= dJOINT_INGROUP;
    group->add(j);
  } else {
    j = new T(w, args...);
  }
  return j;
}

// Unlinks the joint's nodes from both bodies' lists and clears them; the joint stays in its world.
void removeJointReferencesFromAttachedBodies(dxJoint *j);
// Detaches the joint, unlinks it from its world's list and runs its destructor; the storage is the caller's.
void unlinkAndDestructJoint(dxJoint *j);

// Argument checks at the head of every per-type function: joint, type, then result pointer.
#define dJOINT_CHECK_TYPE(joint, Name)                                                     \
  do {                                                                                     \
    dUASSERT(joint, "bad joint argument in %s()");                                         \
    dUASSERT((joint)->type() == dJointType##Name, "joint type is not " #Name " in %s()"); \
  } while (0)
#define dJOINT_CHECK_RESULT(result) dUASSERT(result, "bad result argument in %s()")

#endif
