// Universal joint.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "joints/frames.h"
#include "joints/rows.h"
#include "joints/universal.h"

void crossFrameQuaternion(dQuaternion q, const dVector3 a, const dVector3 b) {
  dVector3 u = {a[0], a[1], a[2], 0};
  dSafeNormalize3(u);  // a zero a becomes (1, 0, 0)
  // v = b without its part along u. For b (nearly) parallel to u the remainder is rounding noise whose
  // direction need not be normal to u: one more projection restores the right angle, and a remainder that
  // still is not normal (or is zero) has no direction, so any normal of u serves.
  dVector3 v;
  dReal k = dDOT(u, b);
  for (int i = 0; i < 3; i++) v[i] = b[i] - k * u[i];
  const dReal kNormalTolerance = REAL(1e-4);
  bool usable = dSafeNormalize3(v) != 0;
  if (usable && dFabs(dDOT(u, v)) > kNormalTolerance) {
    k = dDOT(u, v);
    for (int i = 0; i < 3; i++) v[i] -= k * u[i];
    usable = dSafeNormalize3(v) && dFabs(dDOT(u, v)) <= kNormalTolerance;
  }
  if (!usable) {
    dVector3 other;
    dPlaneSpace(u, v, other);
  }
  dVector3 w;
  dCalcVectorCross3(w, u, v);
  // Columns u, v, w.
  dMatrix3 R = {u[0], v[0], w[0], 0, u[1], v[1], w[1], 0, u[2], v[2], w[2], 0};
  dQfromR(q, R);
}

dxJointUniversal::dxJointUniversal(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    anchor1[i] = 0;
    anchor2[i] = 0;
    axis1[i] = 0;
    axis2[i] = 0;
    qrel1[i] = 0;
    qrel2[i] = 0;
  }
  axis1[0] = 1;
  axis2[1] = 1;
  limot1.init(w);
  limot2.init(w);
}

void dxJointUniversal::getAxes(dVector3 ax1, dVector3 ax2) const {
  dMULTIPLY0_331(ax1, node[0].body->posr.R, axis1);
  getAxis2(this, ax2, axis2);
}

void dxJointUniversal::computeInitialRelativeRotations() {
  const dxBody *b1 = node[0].body;
  const dxBody *b2 = node[1].body;
  if (!b1) return;
  dVector3 ax1, ax2;
  getAxes(ax1, ax2);
  dQuaternion qcross;
  crossFrameQuaternion(qcross, ax1, ax2);
  dQMultiply1(qrel1, b1->q, qcross);
  crossFrameQuaternion(qcross, ax2, ax1);
  if (b2) {
    dQMultiply1(qrel2, b2->q, qcross);
  } else {
    for (int i = 0; i < 4; i++) qrel2[i] = qcross[i];
  }
}

// The cross turns with body 1 about axis 1 and with body 2 about axis 2. Its orientation relative to body 1
// against the rest orientation qrel1 is a rotation about axis 1 whose angle is minus angle 1.
dReal dxJointUniversal::getAngle1() const {
  const dxBody *b1 = node[0].body;
  if (!b1) return 0;
  dVector3 ax1, ax2;
  getAxes(ax1, ax2);
  dQuaternion qcross, qq, qrel;
  crossFrameQuaternion(qcross, ax1, ax2);
  dQMultiply1(qq, b1->q, qcross);
  dQMultiply2(qrel, qq, qrel1);
  return getHingeAngleFromRelativeQuat(qrel, axis1);
}

// Angle 2 from the cross frame seen from axis 2; relative to body 2 the rotation is angle 2 itself.
static dReal angle2FromCross(const dxJointUniversal *j, const dQuaternion qcross2) {
  const dxBody *b2 = j->node[1].body;
  dQuaternion qq, qrel;
  if (b2) {
    dQMultiply1(qq, b2->q, qcross2);
  } else {
    for (int i = 0; i < 4; i++) qq[i] = qcross2[i];
  }
  dQMultiply2(qrel, qq, j->qrel2);
  return -getHingeAngleFromRelativeQuat(qrel, j->axis2);
}

dReal dxJointUniversal::getAngle2() const {
  if (!node[0].body) return 0;
  dVector3 ax1, ax2;
  getAxes(ax1, ax2);
  dQuaternion qcross;
  crossFrameQuaternion(qcross, ax2, ax1);
  return angle2FromCross(this, qcross);
}

void dxJointUniversal::getAngles(dReal *angle1, dReal *angle2) const {
  const dxBody *b1 = node[0].body;
  if (!b1) {
    *angle1 = 0;
    *angle2 = 0;
    return;
  }
  dVector3 ax1, ax2;
  getAxes(ax1, ax2);
  dQuaternion qcross, qq, qrel;
  crossFrameQuaternion(qcross, ax1, ax2);
  dQMultiply1(qq, b1->q, qcross);
  dQMultiply2(qrel, qq, qrel1);
  *angle1 = getHingeAngleFromRelativeQuat(qrel, axis1);

  // A half turn about the bisector of two perpendicular axes swaps them and reverses their normal, which
  // turns the frame (ax1, ax2, n) into the frame (ax2, ax1, -n) of angle 2. Axes close to opposite have no
  // bisector: build the second frame directly.
  dVector3 bisector = {ax1[0] + ax2[0], ax1[1] + ax2[1], ax1[2] + ax2[2], 0};
  const dReal length = dSqrt(dDOT(bisector, bisector));
  const dReal kShortestBisector = REAL(1e-3);
  dQuaternion qcross2;
  if (length > kShortestBisector) {
    const dQuaternion halfTurn = {0, bisector[0] / length, bisector[1] / length, bisector[2] / length};
    dQMultiply0(qcross2, halfTurn, qcross);
  } else {
    crossFrameQuaternion(qcross2, ax2, ax1);
  }
  *angle2 = angle2FromCross(this, qcross2);
}

void dxJointUniversal::getInfo1(Info1 *info) {
  info->m = 4;
  info->nub = 4;
  const bool usable1 = limot1.rotationalStopsUsable();
  const bool usable2 = limot2.rotationalStopsUsable();
  limot1.limit = 0;
  limot2.limit = 0;
  if (usable1 || usable2) {
    dReal angle1, angle2;
    getAngles(&angle1, &angle2);
    if (usable1) limot1.testRotationalLimit(angle1);
    if (usable2) limot2.testRotationalLimit(angle2);
  }
  if (limot1.limit || limot1.fmax > 0) info->m++;
  if (limot2.limit || limot2.fmax > 0) info->m++;
}

void dxJointUniversal::getInfo2(Info2 *info) {
  setBall(this, info, anchor1, anchor2);
  dVector3 ax1, ax2;
  getAxes(ax1, ax2);
  setCrossAxisRow(this, info, 3, ax1, ax2, 0, 1);
  int row = 4 + limot1.addLimot(this, info, 4, ax1, 1);
  limot2.addLimot(this, info, row, ax2, 1);
}

dJointType dxJointUniversal::type() const { return dJointTypeUniversal; }

size_t dxJointUniversal::size() const { return sizeof(*this); }

void dxJointUniversal::setRelativeValues() {
  dVector3 anchor, hostAxis1, hostAxis2;
  dJointGetUniversalAnchor(this, anchor);
  dJointGetUniversalAxis1(this, hostAxis1);
  dJointGetUniversalAxis2(this, hostAxis2);
  setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
  const bool reversed = (flags & dJOINT_REVERSE) != 0;
  setAxes(this, hostAxis1[0], hostAxis1[1], hostAxis1[2], reversed ? nullptr : axis1, reversed ? axis2 : nullptr);
  setAxes(this, hostAxis2[0], hostAxis2[1], hostAxis2[2], reversed ? axis1 : nullptr, reversed ? nullptr : axis2);
  computeInitialRelativeRotations();
}

// ---------------------------------------------------------------------------------------------------------
// Interface

static dxJointUniversal *universal(dJointID j) { return static_cast<dxJointUniversal *>(j); }

dJointID dJointCreateUniversal(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointUniversal>(w, group);
}

void dJointSetUniversalAnchor(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Universal);
  dxJointUniversal *joint = universal(j);
  setAnchors(joint, x, y, z, joint->anchor1, joint->anchor2);
  joint->computeInitialRelativeRotations();
}

void dJointSetUniversalAxis1(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Universal);
  dxJointUniversal *joint = universal(j);
  if (joint->flags & dJOINT_REVERSE)
    setAxes(joint, x, y, z, nullptr, joint->axis2);
  else
    setAxes(joint, x, y, z, joint->axis1, nullptr);
  joint->computeInitialRelativeRotations();
}

void dJointSetUniversalAxis2(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Universal);
  dxJointUniversal *joint = universal(j);
  if (joint->flags & dJOINT_REVERSE)
    setAxes(joint, x, y, z, joint->axis1, nullptr);
  else
    setAxes(joint, x, y, z, nullptr, joint->axis2);
  joint->computeInitialRelativeRotations();
}

// Rest orientations that make the current pose read the stored angles (offset1, offset2): the cross's rest
// orientation relative to body 1 is the current one turned by offset1 about axis 1 (world ax1), and relative
// to side 2 the current one turned back by offset2 about axis 2 (world ax2).
static void setRestWithOffsets(dxJointUniversal *joint, const dVector3 ax1, const dVector3 ax2, dReal offset1,
                               dReal offset2) {
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  dQuaternion qAngle, qcross, qOffset;
  dQFromAxisAndAngle(qAngle, ax1[0], ax1[1], ax1[2], offset1);
  crossFrameQuaternion(qcross, ax1, ax2);
  dQMultiply0(qOffset, qAngle, qcross);
  dQMultiply1(joint->qrel1, b1->q, qOffset);
  crossFrameQuaternion(qcross, ax2, ax1);
  dQFromAxisAndAngle(qAngle, ax2[0], ax2[1], ax2[2], offset2);
  dQMultiply1(qOffset, qAngle, qcross);
  if (b2) {
    dQMultiply1(joint->qrel2, b2->q, qOffset);
  } else {
    for (int i = 0; i < 4; i++) joint->qrel2[i] = qOffset[i];
  }
}

// Sets host axis `which` (1 or 2) and makes the current pose read the host's angles (offset1, offset2). A joint
// attached as (0, b) stores the host's axis 1 as its axis 2 and reads host angle 1 = stored angle 2, host angle
// 2 = -stored angle 1.
static void setAxisWithOffsets(dxJointUniversal *joint, int which, dReal x, dReal y, dReal z, dReal offset1,
                               dReal offset2) {
  const bool reversed = (joint->flags & dJOINT_REVERSE) != 0;
  const bool first = (which == 1) != reversed;
  setAxes(joint, x, y, z, first ? joint->axis1 : nullptr, first ? nullptr : joint->axis2);
  joint->computeInitialRelativeRotations();
  if (!joint->node[0].body) return;
  dVector3 ax1, ax2;
  joint->getAxes(ax1, ax2);
  if (reversed)
    setRestWithOffsets(joint, ax1, ax2, -offset2, offset1);
  else
    setRestWithOffsets(joint, ax1, ax2, offset1, offset2);
}

void dJointSetUniversalAxis1Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1, dReal offset2) {
  dJOINT_CHECK_TYPE(j, Universal);
  setAxisWithOffsets(universal(j), 1, x, y, z, offset1, offset2);
}

void dJointSetUniversalAxis2Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1, dReal offset2) {
  dJOINT_CHECK_TYPE(j, Universal);
  setAxisWithOffsets(universal(j), 2, x, y, z, offset1, offset2);
}

void dJointGetUniversalAnchor(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Universal);
  dJOINT_CHECK_RESULT(result);
  const dxJointUniversal *joint = universal(j);
  getAnchorOfFirst(joint, result, joint->anchor1, joint->anchor2);
}

void dJointGetUniversalAnchor2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Universal);
  dJOINT_CHECK_RESULT(result);
  const dxJointUniversal *joint = universal(j);
  getAnchorOfSecond(joint, result, joint->anchor1, joint->anchor2);
}

// Host axis 1 and 2 in world coordinates: the stored axes, swapped for a joint attached as (0, b).
static void hostAxis(const dxJointUniversal *joint, int which, dVector3 result) {
  const bool first = (which == 1) != ((joint->flags & dJOINT_REVERSE) != 0);
  if (first)
    getAxis(joint, result, joint->axis1);
  else
    getAxis2(joint, result, joint->axis2);
}

void dJointGetUniversalAxis1(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Universal);
  dJOINT_CHECK_RESULT(result);
  hostAxis(universal(j), 1, result);
}

void dJointGetUniversalAxis2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Universal);
  dJOINT_CHECK_RESULT(result);
  hostAxis(universal(j), 2, result);
}

dReal dJointGetUniversalAngle1(dJointID j) {
  dJOINT_CHECK_TYPE(j, Universal);
  const dxJointUniversal *joint = universal(j);
  return (joint->flags & dJOINT_REVERSE) ? joint->getAngle2() : joint->getAngle1();
}

dReal dJointGetUniversalAngle2(dJointID j) {
  dJOINT_CHECK_TYPE(j, Universal);
  const dxJointUniversal *joint = universal(j);
  return (joint->flags & dJOINT_REVERSE) ? -joint->getAngle1() : joint->getAngle2();
}

void dJointGetUniversalAngles(dJointID j, dReal *angle1, dReal *angle2) {
  dJOINT_CHECK_TYPE(j, Universal);
  dJOINT_CHECK_RESULT(angle1 && angle2);
  const dxJointUniversal *joint = universal(j);
  if (joint->flags & dJOINT_REVERSE) {
    joint->getAngles(angle2, angle1);
    *angle2 = -*angle2;
  } else {
    joint->getAngles(angle1, angle2);
  }
}

// a.(w1 - w2) for a host axis a (world).
static dReal rateAbout(const dxJoint *joint, const dVector3 a) {
  dReal rate = dDOT(a, joint->node[0].body->avel);
  if (joint->node[1].body) rate -= dDOT(a, joint->node[1].body->avel);
  return rate;
}

dReal dJointGetUniversalAngle1Rate(dJointID j) {
  dJOINT_CHECK_TYPE(j, Universal);
  const dxJointUniversal *joint = universal(j);
  if (!joint->node[0].body) return 0;
  dVector3 a;
  hostAxis(joint, 1, a);
  return rateAbout(joint, a);
}

dReal dJointGetUniversalAngle2Rate(dJointID j) {
  dJOINT_CHECK_TYPE(j, Universal);
  const dxJointUniversal *joint = universal(j);
  if (!joint->node[0].body) return 0;
  dVector3 a;
  hostAxis(joint, 2, a);
  return rateAbout(joint, a);
}

void dJointAddUniversalTorques(dJointID j, dReal torque1, dReal torque2) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, Universal);
  dxJointUniversal *joint = universal(j);
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;
  if (!b1) return;
  if (joint->flags & dJOINT_REVERSE) {
    const dReal t = torque1;
    torque1 = -torque2;
    torque2 = -t;
  }
  dVector3 a1, a2;
  getAxis(joint, a1, joint->axis1);
  getAxis2(joint, a2, joint->axis2);
  dVector3 t;
  for (int i = 0; i < 3; i++) t[i] = torque1 * a1[i] + torque2 * a2[i];
  dBodyAddTorque(b1, t[0], t[1], t[2]);
  if (b2) dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}

void dJointSetUniversalParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, Universal);
  dxJointUniversal *joint = universal(j);
  if ((parameter & 0xff00) == dParamGroup2)
    joint->limot2.set(parameter & ~0xff00, value);
  else
    joint->limot1.set(parameter, value);
}

dReal dJointGetUniversalParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, Universal);
  const dxJointUniversal *joint = universal(j);
  if ((parameter & 0xff00) == dParamGroup2) return joint->limot2.get(parameter & ~0xff00);
  return joint->limot1.get(parameter);
}
