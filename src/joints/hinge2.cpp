// Hinge-2 joint.
#include "core/report.h"

#include <math.h>

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/hinge2.h"
#include "joints/frames.h"
#include "joints/rows.h"

// The default axes are perpendicular, axis 1 along x and axis 2 along y. The angle between them,
// c0 and s0, and the steering references are measured later, once both bodies are attached.
dxJointHinge2::dxJointHinge2(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    anchor1[i] = 0;
    anchor2[i] = 0;
    axis1[i] = 0;
    axis2[i] = 0;
    v1[i] = 0;
    v2[i] = 0;
  }
  axis1[0] = 1;
  axis2[1] = 1;
  v1[0] = 1;
  v2[1] = 1;
  c0 = 0;
  s0 = 0;
  limot1.init(w);
  limot2.init(w);
  susp_erp = w->global_erp;
  susp_cfm = w->global_cfm;
  // The row functions and measureAngle read both bodies without a null test, hence the mark that
  // this joint needs two.
  flags |= dJOINT_TWOBODIES;
}

// Expects unit axes. The sine is the length of the cross product and so never negative; the cosine
// tells acute from obtuse. Axes 60 degrees apart give about 0.866 and 0.5, and 120 degrees give
// 0.866 and -0.5. axCross is not normalized.
void dxJointHinge2::getAxisInfo(dVector3 ax1, dVector3 ax2, dVector3 axCross, dReal *sin_angle,
                                dReal *cos_angle) const {
  dMULTIPLY0_331(ax1, node[0].body->posr.R, axis1);
  dMULTIPLY0_331(ax2, node[1].body->posr.R, axis2);
  dCalcVectorCross3(axCross, ax1, ax2);
  *sin_angle = dSqrt(dDOT(axCross, axCross));
  *cos_angle = dDOT(ax1, ax2);
}

// Stores the angle that the cross-axis row in getInfo2 is given to hold. It must run again
// whenever either axis is set; with a body missing the previous values stay.
void dxJointHinge2::recordAxisAngle() {
  if (!node[0].body || !node[1].body) return;
  dVector3 ax1, ax2, axCross;
  getAxisInfo(ax1, ax2, axCross, &s0, &c0);
}

// Builds the two directions against which steering is measured, both perpendicular to axis 1 and
// kept in body 1's frame so that they turn with it. The present wheel direction becomes steering
// angle 0.
void dxJointHinge2::makeV1andV2() {
  const dxBody *b1 = node[0].body;
  const dxBody *b2 = node[1].body;
  if (!b1 || !b2) return;
  dVector3 ax1, ax2;
  dMULTIPLY0_331(ax1, b1->posr.R, axis1);
  dMULTIPLY0_331(ax2, b2->posr.R, axis2);
  // v1 is the wheel axis without its part along axis 1. Parallel axes (in either sense) leave no such part
  // and no steering angle to measure: the references stay as they were.
  const dReal k = dDOT(ax1, ax2);
  // With ax1 = (0, 0, 1) and ax2 = (0.6, 0, 0.8), k is 0.8 and the remainder is (0.6, 0, 0).
  // Normalized it is (1, 0, 0), and the cross product with axis 1 gives (0, 1, 0) for the second
  // reference.
  dVector3 wheel = {ax2[0] - k * ax1[0], ax2[1] - k * ax1[1], ax2[2] - k * ax1[2], 0};
  const dReal kShortestNormalPart = REAL(1e-6);
  // Compares squared lengths, so the limit is squared too. Normalizing a shorter remainder would
  // turn rounding noise into a direction.
  if (dDOT(wheel, wheel) <= kShortestNormalPart * kShortestNormalPart) return;
  if (!dSafeNormalize3(wheel)) return;
  dVector3 v;
  dCalcVectorCross3(v, ax1, wheel);
  dMULTIPLY1_331(v1, b1->posr.R, wheel);
  dMULTIPLY1_331(v2, b1->posr.R, v);
  v1[3] = 0;
  v2[3] = 0;
}

// Brings the wheel axis into body 1's frame and reads its angle between v1 and v2; its part along
// axis 1 drops out, as both are perpendicular to that axis. A wheel turned by +90 degrees about
// axis 1 gives x = 0 and y > 0, so -pi/2. The minus sign makes the angle grow when body 1 turns
// positively, matching dJointGetHinge2Angle1Rate.
dReal dxJointHinge2::measureAngle() const {
  dVector3 wheel, a;
  dMULTIPLY0_331(wheel, node[1].body->posr.R, axis2);
  dMULTIPLY1_331(a, node[0].body->posr.R, wheel);
  const dReal x = dDOT(v1, a);
  const dReal y = dDOT(v2, a);
  return -atan2f(y, x);
}

// Starts from three anchor rows and one cross-axis row, then adds at most one for steering and one
// for the wheel motor, 6 in total.
void dxJointHinge2::getInfo1(Info1 *info) {
  info->m = 4;
  info->nub = 4;
  // Cleared first, so that a hit from an earlier step does not add a row once the stops are no
  // longer usable.
  limot1.limit = 0;
  if (limot1.rotationalStopsUsable()) limot1.testRotationalLimit(measureAngle());
  if (limot1.limit || limot1.fmax > 0) info->m++;
  limot2.limit = 0;  // the wheel turns without stops
  if (limot2.fmax > 0) info->m++;
}

// Fills the rows getInfo1 counted, in the same order: anchors, cross axis, steering, wheel motor.
// Both bodies must be attached.
void dxJointHinge2::getInfo2(Info2 *info) {
  dVector3 ax1, ax2;
  dMULTIPLY0_331(ax1, node[0].body->posr.R, axis1);
  dMULTIPLY0_331(ax2, node[1].body->posr.R, axis2);
  // Rows 0..2 pin the anchors; row 0, along the suspension axis, is softened by the suspension's ERP and CFM.
  setBall2(this, info, anchor1, anchor2, ax1, susp_erp);
  setCrossAxisRow(this, info, 3, ax1, ax2, c0, s0);
  // addLimot returns how many rows it used, and the wheel motor takes the next one: row 4 when
  // steering has neither motor nor active stop, otherwise row 5.
  int row = 4 + limot1.addLimot(this, info, 4, ax1, 1);
  limot2.addLimot(this, info, row, ax2, 1);
  info->cfm[0] = susp_cfm;
}

dJointType dxJointHinge2::type() const { return dJointTypeHinge2; }

size_t dxJointHinge2::size() const { return sizeof(*this); }

// Stores the anchor and axes again from the current pose. The axes go one at a time because each
// belongs to a different body. The axis angle and steering references are derived from both axes,
// so they are computed last.
void dxJointHinge2::setRelativeValues() {
  dVector3 anchor;
  dJointGetHinge2Anchor(this, anchor);
  setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
  if (node[0].body) {
    dVector3 axis = {0, 0, 0, 0};
    dJointGetHinge2Axis1(this, axis);
    setAxes(this, axis[0], axis[1], axis[2], axis1, nullptr);
    dJointGetHinge2Axis2(this, axis);
    setAxes(this, axis[0], axis[1], axis[2], nullptr, axis2);
  }
  recordAxisAngle();
  makeV1andV2();
}

// ---------------------------------------------------------------------------------------------------------
// Interface

static dxJointHinge2 *hinge2(dJointID j) { return static_cast<dxJointHinge2 *>(j); }

dJointID dJointCreateHinge2(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointHinge2>(w, group);
}

// The axis angle does not depend on the anchor and is left alone, but the steering references are
// rebuilt, so the current pose becomes steering angle 0.
void dJointSetHinge2Anchor(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dxJointHinge2 *joint = hinge2(j);
  setAnchors(joint, x, y, z, joint->anchor1, joint->anchor2);
  joint->makeV1andV2();
}

// The new axis has to be stored before the axis angle and references are derived from it. Setting
// it before both bodies are attached leaves those derived values as they were.
void dJointSetHinge2Axis1(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dxJointHinge2 *joint = hinge2(j);
  if (joint->node[0].body) {
    setAxes(joint, x, y, z, joint->axis1, nullptr);
    joint->recordAxisAngle();
  }
  joint->makeV1andV2();
}

// Axis 2 lives in body 2's frame, so it is ignored without that body; setAxes also refuses it
// without body 1.
void dJointSetHinge2Axis2(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dxJointHinge2 *joint = hinge2(j);
  if (joint->node[1].body) {
    setAxes(joint, x, y, z, nullptr, joint->axis2);
    joint->recordAxisAngle();
  }
  joint->makeV1andV2();
}

void dJointGetHinge2Anchor(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dJOINT_CHECK_RESULT(result);
  const dxJointHinge2 *joint = hinge2(j);
  getAnchorOfFirst(joint, result, joint->anchor1, joint->anchor2);
}

// The suspension row is soft, so under load this point can move away from the one
// dJointGetHinge2Anchor returns, mainly along axis 1.
void dJointGetHinge2Anchor2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dJOINT_CHECK_RESULT(result);
  const dxJointHinge2 *joint = hinge2(j);
  getAnchorOfSecond(joint, result, joint->anchor1, joint->anchor2);
}

// The result is left unwritten when body 1 is missing, so a caller that may hit this case should
// fill it beforehand.
void dJointGetHinge2Axis1(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dJOINT_CHECK_RESULT(result);
  const dxJointHinge2 *joint = hinge2(j);
  if (joint->node[0].body) dMULTIPLY0_331(result, joint->node[0].body->posr.R, joint->axis1);
}

void dJointGetHinge2Axis2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dJOINT_CHECK_RESULT(result);
  const dxJointHinge2 *joint = hinge2(j);
  if (joint->node[1].body) dMULTIPLY0_331(result, joint->node[1].body->posr.R, joint->axis2);
}

// Steering needs a direction from each body, so the angle reads 0 unless both are attached.
dReal dJointGetHinge2Angle1(dJointID j) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  const dxJointHinge2 *joint = hinge2(j);
  if (!joint->node[0].body || !joint->node[1].body) return 0;
  return joint->measureAngle();
}

// Unlike the angle, the rate needs just body 1, whose frame holds axis 1; a missing body 2 counts
// as still.
dReal dJointGetHinge2Angle1Rate(dJointID j) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  const dxJointHinge2 *joint = hinge2(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return 0;
  dVector3 a;
  dMULTIPLY0_331(a, b1->posr.R, joint->axis1);
  dReal rate = dDOT(a, b1->avel);
  if (b2) rate -= dDOT(a, b2->avel);
  return rate;
}

// The difference is body 1 minus body 2, so a wheel spinning at +10 about axis 2 under a chassis
// at rest reads -10.
dReal dJointGetHinge2Angle2Rate(dJointID j) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  const dxJointHinge2 *joint = hinge2(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1 || !b2) return 0;
  dVector3 a;
  dMULTIPLY0_331(a, b2->posr.R, joint->axis2);
  return dDOT(a, b1->avel) - dDOT(a, b2->avel);
}

// Both torques are summed into one world vector, applied to body 1 and, negated, to body 2. A
// positive torque2 therefore turns the wheel negatively about axis 2, which raises
// dJointGetHinge2Angle2Rate.
void dJointAddHinge2Torques(dJointID j, dReal torque1, dReal torque2) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dxJointHinge2 *joint = hinge2(j);
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;
  if (!b1 || !b2) return;
  dVector3 a1, a2;
  dMULTIPLY0_331(a1, b1->posr.R, joint->axis1);
  dMULTIPLY0_331(a2, b2->posr.R, joint->axis2);
  dVector3 t;
  for (int i = 0; i < 3; i++) t[i] = torque1 * a1[i] + torque2 * a2[i];
  dBodyAddTorque(b1, t[0], t[1], t[2]);
  dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}

// Numbers in the second group lose their group bits, so both limit/motors understand the same base
// numbers. The group is tested first, then the two suspension values; whatever remains goes to the
// steering limit/motor unchanged.
void dJointSetHinge2Param(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  dxJointHinge2 *joint = hinge2(j);
  if ((parameter & 0xff00) == dParamGroup2)
    joint->limot2.set(parameter & ~0xff00, value);
  else if (parameter == dParamSuspensionERP)
    joint->susp_erp = value;
  else if (parameter == dParamSuspensionCFM)
    joint->susp_cfm = value;
  else
    joint->limot1.set(parameter, value);
}

// Follows the same routing as dJointSetHinge2Param; the two must be changed together, or a value
// would be read from a different place than it was written to.
dReal dJointGetHinge2Param(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, Hinge2);
  const dxJointHinge2 *joint = hinge2(j);
  if ((parameter & 0xff00) == dParamGroup2) return joint->limot2.get(parameter & ~0xff00);
  if (parameter == dParamSuspensionERP) return joint->susp_erp;
  if (parameter == dParamSuspensionCFM) return joint->susp_cfm;
  return joint->limot1.get(parameter);
}
