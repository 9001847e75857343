// Angular motor joint.
#include "core/report.h"

#include <math.h>

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/amotor.h"

// A new motor has no axes in use, so getInfo1 asks for no rows and the joint has no effect until
// an axis count or Euler mode is set. The loops run to 4 to clear the padding element of each
// vector as well.
dxJointAMotor::dxJointAMotor(dxWorld *w) : dxJoint(w) {
  num = 0;
  mode = dAMotorUser;
  for (int i = 0; i < 3; i++) {
    rel[i] = 0;
    for (int k = 0; k < 4; k++) axis[i][k] = 0;
    limot[i].init(w);
    angle[i] = 0;
  }
  for (int k = 0; k < 4; k++) {
    reference1[k] = 0;
    reference2[k] = 0;
  }
}

// An axis stored in the frame of rel, in world coordinates. An axis fixed in a body that is not attached
// (the joint was re-attached to fewer bodies) is taken as stored.
static void worldAxis(const dxJoint *joint, int rel, const dVector3 stored, dVector3 result) {
  const dxBody *body = rel == 1 ? joint->node[0].body : rel == 2 ? joint->node[1].body : nullptr;
  if (body) {
    // The body's rotation matrix takes body coordinates to world coordinates. dMULTIPLY1_331, used
    // where axes are stored, applies the transpose and so goes the other way.
    dMULTIPLY0_331(result, body->posr.R, stored);
  } else {
    for (int i = 0; i < 3; i++) result[i] = stored[i];
  }
  result[3] = 0;
}

// In user mode only the first num entries of ax are filled, so callers must not read beyond them.
// In Euler mode all three are.
void dxJointAMotor::computeGlobalAxes(dVector3 ax[3]) const {
  if (mode == dAMotorEuler) {
    // Euler mode ties axis 0 to body 1 and axis 2 to body 2, whatever rel says.
    worldAxis(this, 1, axis[0], ax[0]);
    worldAxis(this, 2, axis[2], ax[2]);
    // The middle axis is normal to both; at gimbal lock (axes 0 and 2 in line) any normal of axis 0 serves.
    dCalcVectorCross3(ax[1], ax[2], ax[0]);
    ax[1][3] = 0;
    const dReal kParallelSine = REAL(1e-6);
    // Axes 0 and 2 have unit length, so the length of their cross product is the sine of the angle
    // between them. Comparing squares avoids a square root.
    if (dDOT(ax[1], ax[1]) <= kParallelSine * kParallelSine || !dSafeNormalize3(ax[1])) {
      dVector3 other;
      dPlaneSpace(ax[0], ax[1], other);
    }
  } else {
    for (int i = 0; i < num; i++) worldAxis(this, rel[i], axis[i], ax[i]);
  }
}

void dxJointAMotor::computeEulerAngles(const dVector3 ax[3]) {
  dVector3 ref1, ref2, q;
  worldAxis(this, 1, reference1, ref1);
  worldAxis(this, 2, reference2, ref2);
  dCalcVectorCross3(q, ax[0], ref1);
  // Angle 0 is the turn of axis 2 about axis 0, measured from ref1. With axis 0 = x and ref1 = z,
  // q is -y: axis 2 along z gives 0, and axis 2 along y gives -atan2(-1, 0), a quarter turn.
  angle[0] = -atan2f(dDOT(ax[2], q), dDOT(ax[2], ref1));
  dCalcVectorCross3(q, ax[0], ax[1]);
  // This is zero when axes 0 and 2 are perpendicular and nears a quarter turn either way as they
  // come into line.
  angle[1] = -atan2f(dDOT(ax[2], ax[0]), dDOT(ax[2], q));
  dCalcVectorCross3(q, ax[1], ax[2]);
  angle[2] = -atan2f(dDOT(ref2, ax[1]), dDOT(ref2, q));
}

void dxJointAMotor::setEulerReferenceVectors() {
  const dxBody *b1 = node[0].body;
  const dxBody *b2 = node[1].body;
  if (!b1) return;
  dVector3 r;
  if (b2) {
    // Axis 2 goes from body 2 to the world and then into body 1, and axis 0 takes the opposite
    // path. The current pose thus becomes the zero of angles 0 and 2.
    dMULTIPLY0_331(r, b2->posr.R, axis[2]);
    dMULTIPLY1_331(reference1, b1->posr.R, r);
    dMULTIPLY0_331(r, b1->posr.R, axis[0]);
    dMULTIPLY1_331(reference2, b2->posr.R, r);
  } else {
    // Without a second body, axis 2 is already in world coordinates, so one step into body 1 is
    // enough, and reference2 stays in the world.
    dMULTIPLY1_331(reference1, b1->posr.R, axis[2]);
    dMULTIPLY0_331(reference2, b1->posr.R, axis[0]);
  }
  reference1[3] = 0;
  reference2[3] = 0;
}

void dxJointAMotor::getInfo1(Info1 *info) {
  info->m = 0;
  info->nub = 0;
  if (mode == dAMotorEuler) {
    dVector3 ax[3];
    // The angles must be measured before the loop, because the limit test below compares them with
    // the stops.
    computeGlobalAxes(ax);
    computeEulerAngles(ax);
  }
  for (int i = 0; i < num; i++) {
    // The test is made for each axis before fmax is looked at, so a powered axis is tested too.
    // With one axis at a stop, one powered and one idle, m becomes 2.
    const bool atStop = limot[i].testRotationalLimit(angle[i]);
    if (atStop || limot[i].fmax > 0) info->m++;
  }
}

void dxJointAMotor::getInfo2(Info2 *info) {
  dVector3 ax[3];
  computeGlobalAxes(ax);
  // In Euler mode a relative angular velocity along ax1 x ax2, ax1 or ax0 x ax1 changes only angle 0, 1 or
  // 2 respectively: those are the rows' axes.
  dVector3 rowAxis[3];
  if (mode == dAMotorEuler) {
    dCalcVectorCross3(rowAxis[0], ax[1], ax[2]);
    for (int k = 0; k < 3; k++) rowAxis[1][k] = ax[1][k];
    dCalcVectorCross3(rowAxis[2], ax[0], ax[1]);
  } else {
    for (int i = 0; i < num; i++)
      for (int k = 0; k < 3; k++) rowAxis[i][k] = ax[i][k];
  }
  int row = 0;
  // addLimot returns how many rows it used, so an idle axis leaves no gap and the rows stay within
  // the m that getInfo1 counted.
  for (int i = 0; i < num; i++) row += limot[i].addLimot(this, info, row, rowAxis[i], 1);
}

dJointType dxJointAMotor::type() const { return dJointTypeAMotor; }

size_t dxJointAMotor::size() const { return sizeof(*this); }

// ---------------------------------------------------------------------------------------------------------
// Interface

static dxJointAMotor *amotor(dJointID j) { return static_cast<dxJointAMotor *>(j); }

dJointID dJointCreateAMotor(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointAMotor>(w, group);
}

void dJointSetAMotorNumAxes(dJointID j, int num) {
  dAASSERT(j && num >= 0 && num <= 3);
  dJOINT_CHECK_TYPE(j, AMotor);
  dxJointAMotor *joint = amotor(j);
  // Euler mode needs all three axes, so the requested number is ignored there.
  joint->num = joint->mode == dAMotorEuler ? 3 : num;
}

int dJointGetAMotorNumAxes(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, AMotor);
  return amotor(j)->num;
}

void dJointSetAMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z) {
  dAASSERT(j && anum >= 0 && anum <= 2 && rel >= 0 && rel <= 2);
  dJOINT_CHECK_TYPE(j, AMotor);
  dxJointAMotor *joint = amotor(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  // For a joint attached as (0, b) the body is stored first and the joint is marked reversed. A
  // host asking for rel 2 then means stored body 1, and rel 1 names a body that does not exist.
  if (!b2) {
    const bool reversed = (joint->flags & dJOINT_REVERSE) != 0;
    dUASSERT(!(reversed && rel == 1), "no first body, can't set axis rel=1 in %s()");
    dUASSERT(!(!reversed && rel == 2), "no second body, can't set axis rel=2 in %s()");
    if (rel == 2) rel = 1;  // the host's second body of a joint attached as (0, b) is the stored body 1
  }
  joint->rel[anum] = rel;
  const dVector3 r = {x, y, z, 0};
  dReal *stored = joint->axis[anum];
  // Before the joint is attached a body-relative axis has no frame yet: it is kept as given.
  const dxBody *frame = rel == 1 ? b1 : rel == 2 ? b2 : nullptr;
  if (frame) {
    dMULTIPLY1_331(stored, frame->posr.R, r);
  } else {
    for (int i = 0; i < 3; i++) stored[i] = r[i];
  }
  stored[3] = 0;
  // Unit length is required by the parallel test in computeGlobalAxes and makes torques along the
  // axis keep their size.
  dNormalize3(stored);
  // The references are derived from the axes and the current pose, so changing an axis makes the
  // old ones stale.
  if (joint->mode == dAMotorEuler) joint->setEulerReferenceVectors();
}

void dJointGetAMotorAxis(dJointID j, int anum, dVector3 result) {
  dAASSERT(j && anum >= 0 && anum <= 2);
  dJOINT_CHECK_TYPE(j, AMotor);
  dJOINT_CHECK_RESULT(result);
  const dxJointAMotor *joint = amotor(j);
  worldAxis(joint, joint->rel[anum], joint->axis[anum], result);
}

int dJointGetAMotorAxisRel(dJointID j, int anum) {
  dAASSERT(j && anum >= 0 && anum <= 2);
  dJOINT_CHECK_TYPE(j, AMotor);
  return amotor(j)->rel[anum];
}

void dJointSetAMotorAngle(dJointID j, int anum, dReal angle) {
  dAASSERT(j && anum >= 0 && anum <= 2);
  dJOINT_CHECK_TYPE(j, AMotor);
  dxJointAMotor *joint = amotor(j);
  // In Euler mode the value is ignored, since getInfo1 measures the angles itself and would
  // overwrite it.
  if (joint->mode == dAMotorUser) joint->angle[anum] = angle;
}

dReal dJointGetAMotorAngle(dJointID j, int anum) {
  dAASSERT(j && anum >= 0 && anum <= 2);
  dJOINT_CHECK_TYPE(j, AMotor);
  return amotor(j)->angle[anum];
}

dReal dJointGetAMotorAngleRate(dJointID j, int anum) {
  dAASSERT(j && anum >= 0 && anum <= 2);
  dJOINT_CHECK_TYPE(j, AMotor);
  dDebug(0, "not yet implemented");
  return 0;
}

void dJointSetAMotorMode(dJointID j, int mode) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, AMotor);
  dxJointAMotor *joint = amotor(j);
  // Returning to user mode changes nothing else: the axis count stays at 3 and the last measured
  // angles remain until the host sets new ones.
  joint->mode = mode;
  if (mode == dAMotorEuler) {
    joint->num = 3;
    joint->setEulerReferenceVectors();
  }
}

int dJointGetAMotorMode(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, AMotor);
  return amotor(j)->mode;
}

// The axis of a parameter number: its group, 0..2.
static int motorAxisOf(int parameter) {
  // The bits above the low byte select the axis. For example, 0x102 gives axis 1 and parameter 2,
  // and groups above 2 are clamped to the last axis.
  const int group = parameter >> 8;
  return group < 0 ? 0 : group > 2 ? 2 : group;
}

void dJointSetAMotorParam(dJointID j, int parameter, dReal value) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, AMotor);
  amotor(j)->limot[motorAxisOf(parameter)].set(parameter & 0xff, value);
}

dReal dJointGetAMotorParam(dJointID j, int parameter) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, AMotor);
  return amotor(j)->limot[motorAxisOf(parameter)].get(parameter & 0xff);
}

void dJointAddAMotorTorques(dJointID j, dReal torque1, dReal torque2, dReal torque3) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, AMotor);
  dxJointAMotor *joint = amotor(j);
  if (joint->num == 0) return;
  dUASSERT((joint->flags & dJOINT_REVERSE) == 0,
           "dJointAddAMotorTorques not yet implemented for reverse AMotor joints in %s()");
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;
  if (!b1) return;  // unattached: no axes and nothing to turn
  dVector3 ax[3];
  joint->computeGlobalAxes(ax);
  const dReal torques[3] = {torque1, torque2, torque3};
  dVector3 t = {0, 0, 0, 0};
  // The loop stops at num because computeGlobalAxes leaves later entries unset in user mode. The
  // torques are summed into one world vector, which body 2 receives negated, so the pair gains no
  // net torque.
  for (int i = 0; i < joint->num; i++)
    for (int k = 0; k < 3; k++) t[k] += torques[i] * ax[i][k];
  dBodyAddTorque(b1, t[0], t[1], t[2]);
  if (b2) dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}
