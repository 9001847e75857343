// Linear motor joint.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/lmotor.h"

dxJointLMotor::dxJointLMotor(dxWorld *w) : dxJoint(w) {
  num = 0;
  for (int i = 0; i < 3; i++) {
    rel[i] = 0;
    for (int k = 0; k < 4; k++) axis[i][k] = 0;
    limot[i].init(w);
  }
}

void dxJointLMotor::getInfo1(Info1 *info) {
  info->m = 0;
  info->nub = 0;
  // Must agree with the rows addLimot writes in getInfo2. It writes one when fmax > 0 or a stop is
  // active, and limit stays 0 here because no stop is ever tested, so fmax alone decides.
  for (int i = 0; i < num; i++)
    if (limot[i].fmax > 0) info->m++;
}

void dxJointLMotor::getInfo2(Info2 *info) {
  int row = 0;
  for (int i = 0; i < num; i++) {
    // An axis fixed in a body that is no longer attached is taken as stored.
    const dxBody *frame = rel[i] == 1 ? node[0].body : rel[i] == 2 ? node[1].body : nullptr;
    dVector3 ax;
    if (frame) {
      dMULTIPLY0_331(ax, frame->posr.R, axis[i]);
    } else {
      for (int k = 0; k < 3; k++) ax[k] = axis[i][k];
    }
    ax[3] = 0;
    // An unpowered axis returns 0 and leaves no gap: with motors on axes 0 and 2 only, they take
    // rows 0 and 1.
    row += limot[i].addLimot(this, info, row, ax, 0);
  }
}

dJointType dxJointLMotor::type() const { return dJointTypeLMotor; }

size_t dxJointLMotor::size() const { return sizeof(*this); }

// ---------------------------------------------------------------------------------------------------------
// Interface

static dxJointLMotor *lmotor(dJointID j) { return static_cast<dxJointLMotor *>(j); }

dJointID dJointCreateLMotor(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointLMotor>(w, group);
}

void dJointSetLMotorNumAxes(dJointID j, int num) {
  dAASSERT(j && num >= 0 && num <= 3);
  dJOINT_CHECK_TYPE(j, LMotor);
  lmotor(j)->num = num;
}

int dJointGetLMotorNumAxes(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, LMotor);
  return lmotor(j)->num;
}

void dJointSetLMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z) {
  dAASSERT(j && anum >= 0 && anum <= 2 && rel >= 0 && rel <= 2);
  dJOINT_CHECK_TYPE(j, LMotor);
  dxJointLMotor *joint = lmotor(j);
  // Without a body 2 the axis is tied to body 1 for good. This also happens before any attachment,
  // so an axis meant for body 2 has to be set after attaching.
  if (!joint->node[1].body && rel == 2) rel = 1;
  joint->rel[anum] = rel;
  const dVector3 r = {x, y, z, 0};
  dReal *stored = joint->axis[anum];
  // Before the joint is attached a body-relative axis has no frame yet: it is kept as given.
  const dxBody *frame = rel == 1 ? joint->node[0].body : rel == 2 ? joint->node[1].body : nullptr;
  if (frame) {
    // Multiplies by the transposed rotation, world to body frame; getInfo2 turns it back each
    // step. With the body turned 90 degrees about z, world (1, 0, 0) is stored as (0, -1, 0).
    dMULTIPLY1_331(stored, frame->posr.R, r);
  } else {
    for (int i = 0; i < 3; i++) stored[i] = r[i];
  }
  stored[3] = 0;
  dNormalize3(stored);
}

void dJointGetLMotorAxis(dJointID j, int anum, dVector3 result) {
  dAASSERT(j && anum >= 0 && anum <= 2);
  dJOINT_CHECK_TYPE(j, LMotor);
  dJOINT_CHECK_RESULT(result);
  // The result is in the frame named by rel, not turned back to the world.
  const dReal *stored = lmotor(j)->axis[anum];
  for (int i = 0; i < 3; i++) result[i] = stored[i];
}

static int motorAxisOf(int parameter) {
  // The bits above the low eight choose the axis, clamped to 0..2 to stay inside limot: 0x102
  // means parameter 2 of axis 1, and 0x302 falls to axis 2.
  const int group = parameter >> 8;
  return group < 0 ? 0 : group > 2 ? 2 : group;
}

void dJointSetLMotorParam(dJointID j, int parameter, dReal value) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, LMotor);
  lmotor(j)->limot[motorAxisOf(parameter)].set(parameter & 0xff, value);
}

dReal dJointGetLMotorParam(dJointID j, int parameter) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, LMotor);
  return lmotor(j)->limot[motorAxisOf(parameter)].get(parameter & 0xff);
}
