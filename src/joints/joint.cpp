// The joint framework: life cycle, attachment and adjacency, joint groups, connectivity queries, the
// limit/motor record and the row helpers shared by every joint type.
#include "core/report.h"

#include <math.h>

#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "joints/joint.h"

// ---------------------------------------------------------------------------------------------------------
// Base record

dxJoint::dxJoint(dxWorld *w) : dObject(w) {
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

dxJoint::~dxJoint() {}

void dxJoint::setRelativeValues() {}

// Unlinks the joint from its world's list and runs its destructor; the storage is the caller's to release.
static void unlinkAndDestruct(dxJoint *j) {
  removeJointReferencesFromAttachedBodies(j);
  removeObjectFromList(j);
  j->world->nj--;
  j->~dxJoint();
}

void removeJointReferencesFromAttachedBodies(dxJoint *j) {
  for (int i = 0; i < 2; i++) {
    dxBody *body = j->node[i].body;
    if (!body) continue;
    for (dxJointNode **link = &body->firstjoint; *link; link = &(*link)->next) {
      if ((*link)->joint == j) {
        *link = (*link)->next;
        break;
      }
    }
  }
  for (int i = 0; i < 2; i++) {
    j->node[i].body = nullptr;
    j->node[i].next = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Life cycle and attachment

void dJointDestroy(dJointID j) {
  dAASSERT(j);
  const size_t recordSize = j->size();
  if (j->flags & dJOINT_INGROUP) return;
  unlinkAndDestruct(j);
  dFree(j, recordSize);
}

dJointGroupID dJointGroupCreate(int /*max_size*/) { return new dxJointGroup; }

dxJointGroup::~dxJointGroup() { dFree(order, sizeof(dxJoint *) * orderCapacity); }

void dJointGroupEmpty(dJointGroupID group) {
  dAASSERT(group);
  const int count = group->num;
  // The records can only be walked forwards (each one's size gives the next); collect them so that they can
  // be destroyed most recent first, which finds each node near the head of its body's list.
  if (count > group->orderCapacity) {
    int capacity = group->orderCapacity > 0 ? group->orderCapacity : 16;
    while (capacity < count) capacity *= 2;
    dFree(group->order, sizeof(dxJoint *) * group->orderCapacity);
    group->order = static_cast<dxJoint **>(dAlloc(sizeof(dxJoint *) * capacity));
    group->orderCapacity = capacity;
  }
  dxJoint **order = group->order;
  dxJoint *j = static_cast<dxJoint *>(group->stack.rewind());
  for (int i = 0; i < count; i++) {
    order[i] = j;
    if (i + 1 < count) j = static_cast<dxJoint *>(group->stack.next(static_cast<int>(j->size())));
  }
  for (int i = count - 1; i >= 0; i--) {
    // A joint whose world was destroyed first was detached by the world and is only storage now.
    if (order[i]->world) unlinkAndDestruct(order[i]);
  }
  group->num = 0;
  group->stack.freeAll();
}

void dJointGroupDestroy(dJointGroupID group) {
  dAASSERT(group);
  dJointGroupEmpty(group);
  delete group;
}

void dJointAttach(dJointID joint, dBodyID body1, dBodyID body2) {
  dUASSERT(joint, "bad joint argument in %s()");
  dUASSERT(body1 == nullptr || body1 != body2, "can't have body1==body2 in %s()");
  dxWorld *world = joint->world;
  dUASSERT((!body1 || body1->world == world) && (!body2 || body2->world == world),
           "joint and bodies must be in same world in %s()");
  dUASSERT(!(joint->flags & dJOINT_TWOBODIES) || ((body1 != nullptr) == (body2 != nullptr)),
           "joint can not be attached to just one body in %s()");

  if (joint->node[0].body || joint->node[1].body) removeJointReferencesFromAttachedBodies(joint);

  // A joint with one body always keeps it as body 1; the flag lets the getters present the host's order.
  if (!body1) {
    body1 = body2;
    body2 = nullptr;
    joint->flags |= dJOINT_REVERSE;
  } else {
    joint->flags &= ~dJOINT_REVERSE;
  }

  joint->node[0].body = body1;
  joint->node[1].body = body2;
  if (body1) {
    joint->node[1].next = body1->firstjoint;
    body1->firstjoint = &joint->node[1];
  } else {
    joint->node[1].next = nullptr;
  }
  if (body2) {
    joint->node[0].next = body2->firstjoint;
    body2->firstjoint = &joint->node[0];
  } else {
    joint->node[0].next = nullptr;
  }

  if (body1 || body2) joint->setRelativeValues();
}

void dJointEnable(dJointID j) {
  dAASSERT(j);
  j->flags &= ~dJOINT_DISABLED;
}

void dJointDisable(dJointID j) {
  dAASSERT(j);
  j->flags |= dJOINT_DISABLED;
}

int dJointIsEnabled(dJointID j) {
  dAASSERT(j);
  return (j->flags & dJOINT_DISABLED) == 0;
}

void dJointSetData(dJointID j, void *data) {
  dAASSERT(j);
  j->userdata = data;
}

void *dJointGetData(dJointID j) {
  dAASSERT(j);
  return j->userdata;
}

dJointType dJointGetType(dJointID j) {
  dAASSERT(j);
  return j->type();
}

dBodyID dJointGetBody(dJointID joint, int index) {
  dAASSERT(joint);
  if (static_cast<unsigned>(index) < 2) {
    if (joint->flags & dJOINT_REVERSE) return joint->node[1 - index].body;
    return joint->node[index].body;
  }
  return nullptr;
}

int dJointGetNumBodies(dJointID j) {
  dUASSERT(j, "bad joint argument in %s()");
  if (!j->node[0].body) return 0;
  return j->node[1].body ? 2 : 1;
}

void dJointSetFeedback(dJointID j, dJointFeedback *f) {
  dAASSERT(j);
  j->feedback = f;
}

dJointFeedback *dJointGetFeedback(dJointID j) {
  dAASSERT(j);
  return j->feedback;
}

// ---------------------------------------------------------------------------------------------------------
// Connectivity: each body's node list names, per joint, the body at the other end.

int dAreConnected(dBodyID b1, dBodyID b2) {
  dAASSERT(b1 && b2);
  for (const dxJointNode *n = b1->firstjoint; n; n = n->next)
    if (n->body == b2) return 1;
  return 0;
}

int dAreConnectedExcluding(dBodyID b1, dBodyID b2, int joint_type) {
  dAASSERT(b1 && b2);
  for (const dxJointNode *n = b1->firstjoint; n; n = n->next)
    if (n->body == b2 && n->joint->type() != joint_type) return 1;
  return 0;
}

dJointID dConnectingJoint(dBodyID in_b1, dBodyID in_b2) {
  dAASSERT(in_b1 || in_b2);
  // Without a first body, look for the joints between the second body and the world.
  dxBody *walked = in_b1 ? in_b1 : in_b2;
  dxBody *other = in_b1 ? in_b2 : nullptr;
  for (const dxJointNode *n = walked->firstjoint; n; n = n->next)
    if (n->body == other) return n->joint;
  return nullptr;
}

int dConnectingJointList(dBodyID in_b1, dBodyID in_b2, dJointID *out_list) {
  dAASSERT(in_b1 || in_b2);
  dxBody *walked = in_b1 ? in_b1 : in_b2;
  dxBody *other = in_b1 ? in_b2 : nullptr;
  int count = 0;
  for (const dxJointNode *n = walked->firstjoint; n; n = n->next)
    if (n->body == other) out_list[count++] = n->joint;
  return count;
}

// ---------------------------------------------------------------------------------------------------------
// Anchors and axes

void setAnchors(dxJoint *j, dReal x, dReal y, dReal z, dVector3 anchor1, dVector3 anchor2) {
  const dxBody *b1 = j->node[0].body;
  const dxBody *b2 = j->node[1].body;
  if (b1) {
    dVector3 d = {x - b1->posr.pos[0], y - b1->posr.pos[1], z - b1->posr.pos[2], 0};
    dMULTIPLY1_331(anchor1, b1->posr.R, d);
    if (b2) {
      d[0] = x - b2->posr.pos[0];
      d[1] = y - b2->posr.pos[1];
      d[2] = z - b2->posr.pos[2];
      dMULTIPLY1_331(anchor2, b2->posr.R, d);
    } else {
      anchor2[0] = x;
      anchor2[1] = y;
      anchor2[2] = z;
    }
  }
  anchor1[3] = 0;
  anchor2[3] = 0;
}

void setAxes(dxJoint *j, dReal x, dReal y, dReal z, dVector3 axis1, dVector3 axis2) {
  const dxBody *b1 = j->node[0].body;
  const dxBody *b2 = j->node[1].body;
  if (!b1) return;
  dVector3 a = {x, y, z, 0};
  dNormalize3(a);
  if (axis1) {
    dMULTIPLY1_331(axis1, b1->posr.R, a);
    axis1[3] = 0;
  }
  if (axis2) {
    if (b2) {
      dMULTIPLY1_331(axis2, b2->posr.R, a);
    } else {
      axis2[0] = a[0];
      axis2[1] = a[1];
      axis2[2] = a[2];
    }
    axis2[3] = 0;
  }
}

void getAnchor(const dxJoint *j, dVector3 result, const dVector3 anchor1) {
  const dxBody *b1 = j->node[0].body;
  if (!b1) return;
  dMULTIPLY0_331(result, b1->posr.R, anchor1);
  for (int i = 0; i < 3; i++) result[i] += b1->posr.pos[i];
}

void getAnchor2(const dxJoint *j, dVector3 result, const dVector3 anchor2) {
  const dxBody *b2 = j->node[1].body;
  if (b2) {
    dMULTIPLY0_331(result, b2->posr.R, anchor2);
    for (int i = 0; i < 3; i++) result[i] += b2->posr.pos[i];
  } else {
    for (int i = 0; i < 3; i++) result[i] = anchor2[i];
  }
}

void getAxis(const dxJoint *j, dVector3 result, const dVector3 axis1) {
  const dxBody *b1 = j->node[0].body;
  if (b1) dMULTIPLY0_331(result, b1->posr.R, axis1);
}

void getAxis2(const dxJoint *j, dVector3 result, const dVector3 axis2) {
  const dxBody *b2 = j->node[1].body;
  if (b2) {
    dMULTIPLY0_331(result, b2->posr.R, axis2);
  } else {
    for (int i = 0; i < 3; i++) result[i] = axis2[i];
  }
}

void computeInitialRelativeRotation(const dxJoint *j, dQuaternion qrel) {
  const dxBody *b1 = j->node[0].body;
  const dxBody *b2 = j->node[1].body;
  if (!b1) return;
  if (b2) {
    dQMultiply1(qrel, b1->q, b2->q);
  } else {
    qrel[0] = b1->q[0];
    qrel[1] = -b1->q[1];
    qrel[2] = -b1->q[2];
    qrel[3] = -b1->q[3];
  }
}

// ---------------------------------------------------------------------------------------------------------
// Row helpers

void setBall(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2) {
  const int s = info->rowskip;
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;

  // Velocity of the anchor point on body 1 is v1 + w1 x a1 = v1 - [a1]x w1.
  info->J1l[0] = 1;
  info->J1l[s + 1] = 1;
  info->J1l[2 * s + 2] = 1;
  dVector3 a1;
  dMULTIPLY0_331(a1, b1->posr.R, anchor1);
  dReal *J1a = info->J1a;
  J1a[1] = a1[2];
  J1a[2] = -a1[1];
  J1a[s + 0] = -a1[2];
  J1a[s + 2] = a1[0];
  J1a[2 * s + 0] = a1[1];
  J1a[2 * s + 1] = -a1[0];

  const dReal k = info->fps * info->erp;
  if (b2) {
    info->J2l[0] = -1;
    info->J2l[s + 1] = -1;
    info->J2l[2 * s + 2] = -1;
    dVector3 a2;
    dMULTIPLY0_331(a2, b2->posr.R, anchor2);
    dReal *J2a = info->J2a;
    J2a[1] = -a2[2];
    J2a[2] = a2[1];
    J2a[s + 0] = a2[2];
    J2a[s + 2] = -a2[0];
    J2a[2 * s + 0] = -a2[1];
    J2a[2 * s + 1] = a2[0];
    // Positional error: anchor 2 minus anchor 1, world frame.
    for (int i = 0; i < 3; i++) info->c[i] = k * (a2[i] + b2->posr.pos[i] - a1[i] - b1->posr.pos[i]);
  } else {
    for (int i = 0; i < 3; i++) info->c[i] = k * (anchor2[i] - a1[i] - b1->posr.pos[i]);
  }
}

void setBall2(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2,
              const dVector3 axis, dReal erp1) {
  const int s = info->rowskip;
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;

  dVector3 q1, q2;
  dPlaneSpace(axis, q1, q2);
  const dReal *dirs[3] = {axis, q1, q2};

  dVector3 a1, a2 = {0, 0, 0, 0};
  dMULTIPLY0_331(a1, b1->posr.R, anchor1);
  if (b2) dMULTIPLY0_331(a2, b2->posr.R, anchor2);

  // Row r along direction u: u.(v1 + w1 x a1) = u.v1 + (a1 x u).w1.
  for (int r = 0; r < 3; r++) {
    const dReal *u = dirs[r];
    dReal *J1l = info->J1l + r * s;
    dReal *J1a = info->J1a + r * s;
    for (int i = 0; i < 3; i++) J1l[i] = u[i];
    dCalcVectorCross3(J1a, a1, u);
    if (b2) {
      dReal *J2l = info->J2l + r * s;
      dReal *J2a = info->J2a + r * s;
      dVector3 t;
      dCalcVectorCross3(t, a2, u);
      for (int i = 0; i < 3; i++) {
        J2l[i] = -u[i];
        J2a[i] = -t[i];
      }
    }
  }

  dVector3 d;
  if (b2) {
    for (int i = 0; i < 3; i++) d[i] = (a2[i] + b2->posr.pos[i]) - (a1[i] + b1->posr.pos[i]);
  } else {
    for (int i = 0; i < 3; i++) d[i] = anchor2[i] - (a1[i] + b1->posr.pos[i]);
  }
  const dReal k1 = info->fps * erp1;
  const dReal k = info->fps * info->erp;
  info->c[0] = k1 * dDOT(axis, d);
  info->c[1] = k * dDOT(q1, d);
  info->c[2] = k * dDOT(q2, d);
}

void setFixedOrientation(dxJoint *joint, dxJoint::Info2 *info, const dQuaternion qrel, int start_row) {
  const int s = info->rowskip;
  const int start = start_row * s;
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;

  for (int i = 0; i < 3; i++) {
    info->J1a[start + i * s + i] = 1;
    if (b2) info->J2a[start + i * s + i] = -1;
  }

  // The orientation error qerr = (conj(q1) q2) conj(qrel) is a small rotation in body 1's frame; for small
  // angles its vector part is half the rotation vector, so 2 R1 vec(qerr) is the world-frame angle error.
  dQuaternion qerr;
  if (b2) {
    dQuaternion qq;
    dQMultiply1(qq, b1->q, b2->q);
    dQMultiply2(qerr, qq, qrel);
  } else {
    dQMultiply3(qerr, b1->q, qrel);
  }
  if (qerr[0] < 0) {
    // q and -q are the same rotation: take the one of angle below pi.
    qerr[1] = -qerr[1];
    qerr[2] = -qerr[2];
    qerr[3] = -qerr[3];
  }
  dVector3 e;
  dMULTIPLY0_331(e, b1->posr.R, qerr + 1);
  const dReal k = info->fps * info->erp;
  for (int i = 0; i < 3; i++) info->c[start_row + i] = 2 * k * e[i];
}

void setLinearRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 u) {
  const int r = row * info->rowskip;
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  for (int i = 0; i < 3; i++) info->J1l[r + i] = u[i];
  if (!b2) return;
  // The row's forces act at the midpoint m of the centres, c = (p2 - p1) / 2 from body 1: f u on body 1
  // there has torque c x (f u) about p1, and -f u on body 2 has (-c) x (-f u) about p2, the same torque on
  // both. Equivalently a point of body 1 at m moves with v1 + w1 x c, one of body 2 with v2 - w2 x c, and
  // u.(w x c) = (c x u).w.
  dVector3 c, arm;
  for (int i = 0; i < 3; i++) c[i] = dReal(0.5) * (b2->posr.pos[i] - b1->posr.pos[i]);
  dCalcVectorCross3(arm, c, u);
  for (int i = 0; i < 3; i++) {
    info->J2l[r + i] = -u[i];
    info->J1a[r + i] = arm[i];
    info->J2a[r + i] = arm[i];
  }
}

dReal getHingeAngleFromRelativeQuat(const dQuaternion qrel, const dVector3 axis) {
  // qrel = (cos(theta/2), sin(theta/2) u); the axis picks the sign of u, so theta does not jump by 2 pi
  // every other turn.
  const dReal cost2 = qrel[0];
  const dReal sint2 = sqrtf(qrel[1] * qrel[1] + qrel[2] * qrel[2] + qrel[3] * qrel[3]);
  dReal theta = (dDOT(qrel + 1, axis) >= 0) ? 2 * atan2f(sint2, cost2) : 2 * atan2f(sint2, -cost2);
  if (theta > 3.141592653589793) theta -= 6.2831855f;
  return -theta;
}

dReal getHingeAngle(const dxBody *body1, const dxBody *body2, const dVector3 axis, const dQuaternion q_initial) {
  dQuaternion qrel;
  if (body2) {
    dQuaternion qq;
    dQMultiply1(qq, body1->q, body2->q);
    dQMultiply2(qrel, qq, q_initial);
  } else {
    dQMultiply3(qrel, body1->q, q_initial);
  }
  return getHingeAngleFromRelativeQuat(qrel, axis);
}

// ---------------------------------------------------------------------------------------------------------
// Limits and motors

void dxJointLimitMotor::init(dxWorld *world) {
  vel = 0;
  fmax = 0;
  lostop = -dInfinity;
  histop = dInfinity;
  fudge_factor = 1;
  normal_cfm = world->global_cfm;
  stop_erp = world->global_erp;
  stop_cfm = world->global_cfm;
  bounce = 0;
  limit = 0;
  limit_err = 0;
}

void dxJointLimitMotor::set(int num, dReal value) {
  switch (num) {
    case dParamLoStop: lostop = value; break;
    case dParamHiStop: histop = value; break;
    case dParamVel: vel = value; break;
    case dParamFMax:
      if (value >= 0) fmax = value;  // also rejects NaN
      break;
    case dParamFudgeFactor:
      if (value >= 0 && value <= 1) fudge_factor = value;
      break;
    case dParamBounce: bounce = value; break;
    case dParamCFM: normal_cfm = value; break;
    case dParamStopERP: stop_erp = value; break;
    case dParamStopCFM: stop_cfm = value; break;
    default: break;
  }
}

dReal dxJointLimitMotor::get(int num) const {
  switch (num) {
    case dParamLoStop: return lostop;
    case dParamHiStop: return histop;
    case dParamVel: return vel;
    case dParamFMax: return fmax;
    case dParamFudgeFactor: return fudge_factor;
    case dParamBounce: return bounce;
    case dParamCFM: return normal_cfm;
    case dParamStopERP: return stop_erp;
    case dParamStopCFM: return stop_cfm;
    default: return 0;
  }
}

bool dxJointLimitMotor::testRotationalLimit(dReal angle) {
  if (angle <= lostop) {
    limit = 1;
    limit_err = angle - lostop;
    return true;
  }
  if (angle >= histop) {
    limit = 2;
    limit_err = angle - histop;
    return true;
  }
  limit = 0;
  return false;
}

int dxJointLimitMotor::addLimot(dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1, int rotational) {
  bool powered = fmax > 0;
  if (!powered && limit == 0) return 0;

  const int r = row * info->rowskip;
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;

  // Torque arm of the row's force about each centre; zero for a rotational row or without body 2.
  dVector3 ltd = {0, 0, 0, 0};
  if (rotational) {
    for (int i = 0; i < 3; i++) info->J1a[r + i] = ax1[i];
    if (b2)
      for (int i = 0; i < 3; i++) info->J2a[r + i] = -ax1[i];
  } else {
    setLinearRow(joint, info, row, ax1);
    if (b2)
      for (int i = 0; i < 3; i++) ltd[i] = info->J1a[r + i];
  }

  // With both stops equal the axis is locked; a motor has nothing left to drive.
  if (limit && lostop == histop) powered = false;

  if (powered) {
    info->cfm[row] = normal_cfm;
    if (!limit) {
      info->c[row] = vel;
      info->lo[row] = -fmax;
      info->hi[row] = fmax;
      return 1;
    }
    // One row cannot both drive and stop: at a stop the motor acts as an external force instead, weakened
    // by the fudge factor when it drives away from the stop.
    dReal fm = fmax;
    if (vel > 0 || (vel == 0 && limit == 2)) fm = -fm;
    if ((limit == 1 && vel > 0) || (limit == 2 && vel < 0)) fm *= fudge_factor;
    if (rotational) {
      dBodyAddTorque(b1, -fm * ax1[0], -fm * ax1[1], -fm * ax1[2]);
      if (b2) dBodyAddTorque(b2, fm * ax1[0], fm * ax1[1], fm * ax1[2]);
    } else {
      dBodyAddForce(b1, -fm * ax1[0], -fm * ax1[1], -fm * ax1[2]);
      if (b2) {
        dBodyAddForce(b2, fm * ax1[0], fm * ax1[1], fm * ax1[2]);
        dBodyAddTorque(b1, -fm * ltd[0], -fm * ltd[1], -fm * ltd[2]);
        dBodyAddTorque(b2, -fm * ltd[0], -fm * ltd[1], -fm * ltd[2]);
      }
    }
  }

  if (limit) {
    const dReal k = info->fps * stop_erp;
    info->c[row] = -k * limit_err;
    info->cfm[row] = stop_cfm;
    if (lostop == histop) {
      info->lo[row] = -dInfinity;
      info->hi[row] = dInfinity;
    } else {
      // The stop can only push the coordinate back inside.
      if (limit == 1) {
        info->lo[row] = 0;
        info->hi[row] = dInfinity;
      } else {
        info->lo[row] = -dInfinity;
        info->hi[row] = 0;
      }
      if (bounce > 0) {
        // Velocity of the coordinate along the row; restitution asks for -bounce times it, unless the
        // positional correction already asks for more.
        dReal v;
        if (rotational) {
          v = dDOT(ax1, b1->avel);
          if (b2) v -= dDOT(ax1, b2->avel);
        } else {
          v = dDOT(ax1, b1->lvel);
          if (b2) v -= dDOT(ax1, b2->lvel);
        }
        if (limit == 1) {
          if (v < 0) {
            const dReal newc = -bounce * v;
            if (newc > info->c[row]) info->c[row] = newc;
          }
        } else {
          if (v > 0) {
            const dReal newc = -bounce * v;
            if (newc < info->c[row]) info->c[row] = newc;
          }
        }
      }
    }
  }
  return 1;
}
