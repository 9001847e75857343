// Piston joint.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/piston.h"
#include "joints/frames.h"
#include "joints/rows.h"

dxJointPiston::dxJointPiston(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    axis1[i] = 0;
    axis2[i] = 0;
    qrel[i] = 0;
    anchor1[i] = 0;
    anchor2[i] = 0;
  }
  // A unit axis gives the joint a usable direction before the host sets one. The stops start
  // infinite and the motors off, so at first only the four fixed rows exist.
  axis1[0] = 1;
  axis2[0] = 1;
  limotP.init(w);
  limotR.init(w);
}

dxJointPiston::~dxJointPiston() {}

void dxJointPiston::getInfo1(Info1 *info) {
  // Two rows for alignment and two for the anchor, all with unbounded force; a limit or motor row
  // on the slide and on the rotation can raise the total to six.
  info->m = 4;
  info->nub = 4;
  // Cleared first because the test is skipped when the stops are unusable, and a value left from
  // an earlier step would then still count as an active stop.
  limotP.limit = 0;
  if (limotP.linearStopsUsable()) limotP.testRotationalLimit(dJointGetPistonPosition(this));
  // The same condition under which addLimot writes a row, so count and rows agree. With a high
  // stop of 0.5 and a position of 0.6, limit becomes 2 and limit_err 0.1, and the row is counted
  // even without a motor. Motor and stop together still make one row.
  if (limotP.limit || limotP.fmax > 0) info->m++;
  limotR.limit = 0;
  // The rotation's stops are tested as a slide's are: any finite stop is usable.
  if (limotR.linearStopsUsable())
    limotR.testRotationalLimit(getHingeAngle(node[0].body, node[1].body, axis1, qrel));
  if (limotR.limit || limotR.fmax > 0) info->m++;
}

// Rows 0, 1 keep the axes in line, rows 2, 3 keep side 2's anchor point on the axis through side 1's anchor.
void dxJointPiston::getInfo2(Info2 *info) {
  const dxBody *b1 = node[0].body;
  dVector3 ax1, ax2, p, q;
  dMULTIPLY0_331(ax1, b1->posr.R, axis1);
  getAxis2(this, ax2, axis2);
  // p and q span the plane normal to the axis. Constraining only these two directions, for turning
  // and for shifting, leaves the slide along the axis and the rotation about it free.
  dPlaneSpace(ax1, p, q);
  setAxisAlignmentRows(this, info, 0, ax1, ax2, p, q);

  dVector3 wanchor2, dist, side1, err;
  getSlideArms(this, anchor2, wanchor2, dist);
  dMULTIPLY0_331(side1, b1->posr.R, anchor1);
  // Offset from side 1's anchor to side 2's. Its part along the axis is the permitted slide; only
  // p and q are handed on as directions to correct.
  for (int i = 0; i < 3; i++) err[i] = dist[i] - side1[i];
  setSlideRows(info, 2, p, q, dist, node[1].body ? wanchor2 : nullptr, err);

  // A joint attached as (null, b) holds b as body 1, so its slide row runs along the opposite
  // direction. The rotation row keeps ax1, in step with getInfo1, which tests the angle without
  // changing its sign.
  dVector3 slideAxis = {ax1[0], ax1[1], ax1[2], 0};
  if (!node[1].body && (flags & dJOINT_REVERSE))
    for (int i = 0; i < 3; i++) slideAxis[i] = -slideAxis[i];
  // Uses the limit state left by getInfo1, which has to run first in the step. If the slide needs
  // no row, the rotation takes row 4, otherwise row 5.
  const int row = 4 + limotP.addLimot(this, info, 4, slideAxis, 0);
  limotR.addLimot(this, info, row, ax1, 1);
}

dJointType dxJointPiston::type() const { return dJointTypePiston; }

size_t dxJointPiston::size() const { return sizeof(*this); }

// Reads anchor and axis back through the getters and stores them again, which renews the data of
// both sides for the bodies now attached. The relative rotation is taken last, making the present
// pose the reference for the angle.
void dxJointPiston::setRelativeValues() {
  dVector3 anchor, axis;
  dJointGetPistonAnchor(this, anchor);
  setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
  dJointGetPistonAxis(this, axis);
  setAxes(this, axis[0], axis[1], axis[2], axis1, axis2);
  computeInitialRelativeRotation(this, qrel);
}

// ---------------------------------------------------------------------------------------------------------
// Interface

static dxJointPiston *piston(dJointID j) { return static_cast<dxJointPiston *>(j); }

dJointID dJointCreatePiston(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointPiston>(w, group);
}

void dJointSetPistonAnchor(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Piston);
  dxJointPiston *joint = piston(j);
  setAnchors(joint, x, y, z, joint->anchor1, joint->anchor2);
  // The reference rotation is renewed too, so moving the anchor also restarts the angle from the
  // present pose.
  computeInitialRelativeRotation(joint, joint->qrel);
}

void dJointSetPistonAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
  dJOINT_CHECK_TYPE(j, Piston);
  dxJointPiston *joint = piston(j);
  // Side 1's anchor is recorded at (x, y, z) + d, as seen from body 1 moved back by d.
  dVector3 shift = {-dx, -dy, -dz, 0};
  // Stored body 1 is the host's second body here, so the same displacement between the two sides
  // has the opposite sign.
  if (joint->flags & dJOINT_REVERSE)
    for (int i = 0; i < 3; i++) shift[i] = -shift[i];
  setAnchorsShifted(joint, x, y, z, shift, joint->anchor1, joint->anchor2);
  computeInitialRelativeRotation(joint, joint->qrel);
}

void dJointSetPistonAxis(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Piston);
  dxJointPiston *joint = piston(j);
  setAxes(joint, x, y, z, joint->axis1, joint->axis2);
  computeInitialRelativeRotation(joint, joint->qrel);
}

void dJointSetPistonAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
  dJOINT_CHECK_TYPE(j, Piston);
  dxJointPiston *joint = piston(j);
  setAxes(joint, x, y, z, joint->axis1, joint->axis2);
  computeInitialRelativeRotation(joint, joint->qrel);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  // anchor1 is kept in body 1's frame, so without that body there is no frame to express it in.
  if (!b1) return;
  dVector3 c;
  for (int i = 0; i < 3; i++) c[i] = b1->posr.pos[i] - (b2 ? b2->posr.pos[i] : 0) - (i == 0 ? dx : i == 1 ? dy : dz);
  dMULTIPLY1_331(joint->anchor1, b1->posr.R, c);
  joint->anchor1[3] = 0;
}

void dJointGetPistonAnchor(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Piston);
  dJOINT_CHECK_RESULT(result);
  const dxJointPiston *joint = piston(j);
  getAnchorOfFirst(joint, result, joint->anchor1, joint->anchor2);
}

void dJointGetPistonAnchor2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Piston);
  dJOINT_CHECK_RESULT(result);
  const dxJointPiston *joint = piston(j);
  getAnchorOfSecond(joint, result, joint->anchor1, joint->anchor2);
}

void dJointGetPistonAxis(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Piston);
  dJOINT_CHECK_RESULT(result);
  getAxis(piston(j), result, piston(j)->axis1);
}

dReal dJointGetPistonPosition(dJointID j) {
  dJOINT_CHECK_TYPE(j, Piston);
  const dxJointPiston *joint = piston(j);
  if (!joint->node[0].body) {
    dUWARN("The function always return 0 since no body are attached in %s() File %s Line %d");
    return 0;
  }
  return getSlidePosition(joint, joint->axis1, joint->anchor1, joint->anchor2);
}

dReal dJointGetPistonPositionRate(dJointID j) {
  dJOINT_CHECK_TYPE(j, Piston);
  const dxJointPiston *joint = piston(j);
  return getSlidePositionRate(joint, joint->axis1, joint->anchor2);
}

dReal dJointGetPistonAngle(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, Piston);
  const dxJointPiston *joint = piston(j);
  if (!joint->node[0].body) return 0;
  const dReal angle = getHingeAngle(joint->node[0].body, joint->node[1].body, joint->axis1, joint->qrel);
  // The stored angle is that of body 1, which in a reversed joint is the host's second body; the
  // sign gives the host its own order.
  return (joint->flags & dJOINT_REVERSE) ? -angle : angle;
}

dReal dJointGetPistonAngleRate(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, Piston);
  const dxJointPiston *joint = piston(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return 0;
  dVector3 a;
  dMULTIPLY0_331(a, b1->posr.R, joint->axis1);
  // Only the spin about the axis counts: with 3 rad/s on body 1 and 1 rad/s on body 2 the rate is
  // 2. A reversed joint has no body 2, so a spin of 3 is reported as -3.
  dReal rate = dDOT(a, b1->avel);
  if (b2) rate -= dDOT(a, b2->avel);
  return (joint->flags & dJOINT_REVERSE) ? -rate : rate;
}

void dJointAddPistonForce(dJointID j, dReal force) {
  dJOINT_CHECK_TYPE(j, Piston);
  dxJointPiston *joint = piston(j);
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;
  if (!b1) return;
  if (joint->flags & dJOINT_REVERSE) force = -force;
  dVector3 a;
  getAxis(joint, a, joint->axis1);
  const dVector3 f = {force * a[0], force * a[1], force * a[2], 0};
  dBodyAddForce(b1, f[0], f[1], f[2]);
  // Against the world, body 1 gets the force alone, with no torque from its anchor.
  if (!b2) return;
  dBodyAddForce(b2, -f[0], -f[1], -f[2]);
  // The pair acts at the anchors: torque arm x force about each centre.
  dVector3 arm, t;
  // For an arm of (2, 0, 0) and a force of (0, 0, 10) the torque is (0, -20, 0). While both
  // anchors lie on the axis, the opposite forces share one line of action, so the pair adds no net
  // turning to the two bodies together.
  dMULTIPLY0_331(arm, b1->posr.R, joint->anchor1);
  dCalcVectorCross3(t, arm, f);
  dBodyAddTorque(b1, t[0], t[1], t[2]);
  dMULTIPLY0_331(arm, b2->posr.R, joint->anchor2);
  dCalcVectorCross3(t, arm, f);
  dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}

void dJointSetPistonParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, Piston);
  dxJointPiston *joint = piston(j);
  // The group bits are stripped for the rotation because limotR knows only the plain parameter
  // numbers. Every other parameter goes to the slide unchanged, and set ignores numbers it does
  // not know.
  if ((parameter & 0xff00) == dParamGroup2)
    joint->limotR.set(parameter & ~0xff00, value);
  else
    joint->limotP.set(parameter, value);
}

dReal dJointGetPistonParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, Piston);
  const dxJointPiston *joint = piston(j);
  if ((parameter & 0xff00) == dParamGroup2) return joint->limotR.get(parameter & ~0xff00);
  return joint->limotP.get(parameter);
}
