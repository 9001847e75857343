// Prismatic-rotoide joint.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/pr.h"
#include "joints/frames.h"
#include "joints/rows.h"

// The default axes are perpendicular, rotoide along x and prismatic along y, so the slide normals
// are well defined before an axis is set. qrel holds zeros until computeInitialRelativeRotation
// fills it.
dxJointPR::dxJointPR(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    anchor2[i] = 0;
    axisR1[i] = 0;
    axisR2[i] = 0;
    axisP1[i] = 0;
    qrel[i] = 0;
    offset[i] = 0;
  }
  axisR1[0] = 1;
  axisR2[0] = 1;
  axisP1[1] = 1;
  limotR.init(w);
  limotP.init(w);
}

dxJointPR::~dxJointPR() {}

// Counts the rows getInfo2 will fill: four permanent ones, plus one for each limit/motor that is
// at a stop or powered, so m ends between 4 and 6.
void dxJointPR::getInfo1(Info1 *info) {
  info->m = 4;
  info->nub = 4;
  // Cleared on each call, so that a stop reached in an earlier step does not go on claiming a row
  // once the stops are unusable.
  limotP.limit = 0;
  if (limotP.linearStopsUsable()) limotP.testRotationalLimit(dJointGetPRPosition(this));
  if (limotP.limit || limotP.fmax > 0) info->m++;
  limotR.limit = 0;
  // The stops are tested against the angle in stored body order, without the sign change that
  // dJointGetPRAngle makes for a reversed joint.
  if (limotR.rotationalStopsUsable())
    limotR.testRotationalLimit(getHingeAngle(node[0].body, node[1].body, axisR1, qrel));
  if (limotR.limit || limotR.fmax > 0) info->m++;
}

// For perpendicular axes the rows are: rows 0, 1 forbid turning about the prismatic axis and about the
// normal q of both axes; rows 2, 3 forbid sliding along the rotoide axis and along q. Axes that are not
// perpendicular keep the same meaning: turning is forbidden about the two normals of the rotoide axis and
// sliding along the two normals of the prismatic axis (see getSlideNormals).
void dxJointPR::getInfo2(Info2 *info) {
  const dxBody *b1 = node[0].body;
  dVector3 axP, ax1, ax2;
  dMULTIPLY0_331(axP, b1->posr.R, axisP1);
  dMULTIPLY0_331(ax1, b1->posr.R, axisR1);
  getAxis2(this, ax2, axisR2);
  dVector3 n1, n2, r;
  getSlideNormals(axP, ax1, n1, n2, r);
  setAxisAlignmentRows(this, info, 0, ax1, ax2, r, n2);

  dVector3 wanchor2, dist, side1, err;
  getSlideArms(this, anchor2, wanchor2, dist);
  dMULTIPLY0_331(side1, b1->posr.R, offset);
  // The error is the gap between the two anchors. For a slide along x and a gap of (2, 0.1, 0),
  // both normals are perpendicular to x, so the 2 is free travel and only the 0.1 is corrected.
  for (int i = 0; i < 3; i++) err[i] = dist[i] - side1[i];
  setSlideRows(info, 2, n1, n2, dist, node[1].body ? wanchor2 : nullptr, err);

  // The position of a joint attached as (0, b) is measured along the negated axis.
  if (!node[1].body && (flags & dJOINT_REVERSE))
    for (int i = 0; i < 3; i++) axP[i] = -axP[i];
  // The slide's row, if it has one, comes first; the return value moves the rotation's row from 4
  // to 5 only when row 4 was taken.
  const int row = 4 + limotP.addLimot(this, info, 4, axP, 0);
  limotR.addLimot(this, info, row, ax1, 1);
}

dJointType dxJointPR::type() const { return dJointTypePR; }

size_t dxJointPR::size() const { return sizeof(*this); }

// Reads each world-space value through the public getters and stores it again relative to the
// current bodies. qrel comes last, making the present pose the new angle 0.
void dxJointPR::setRelativeValues() {
  dVector3 anchor, axis;
  dJointGetPRAnchor(this, anchor);
  setAnchors(this, anchor[0], anchor[1], anchor[2], offset, anchor2);
  dJointGetPRAxis1(this, axis);
  setAxes(this, axis[0], axis[1], axis[2], axisP1, nullptr);
  dJointGetPRAxis2(this, axis);
  setAxes(this, axis[0], axis[1], axis[2], axisR1, axisR2);
  computeInitialRelativeRotation(this, qrel);
}

// ---------------------------------------------------------------------------------------------------------
// Interface

static dxJointPR *pr(dJointID j) { return static_cast<dxJointPR *>(j); }

dJointID dJointCreatePR(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointPR>(w, group);
}

// Records the same world point for both sides, so the anchor error in getInfo2 is zero at the
// current pose. qrel is left alone, so the angle keeps its reference.
void dJointSetPRAnchor(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PR);
  dxJointPR *joint = pr(j);
  setAnchors(joint, x, y, z, joint->offset, joint->anchor2);
}

// The prismatic axis is fixed in body 1, hence no side 2 copy. Setting it also resets qrel, so the
// current pose becomes angle 0.
void dJointSetPRAxis1(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PR);
  dxJointPR *joint = pr(j);
  setAxes(joint, x, y, z, joint->axisP1, nullptr);
  computeInitialRelativeRotation(joint, joint->qrel);
}

// Stored once per side, because getInfo2 compares the two copies in world space to measure how far
// the rotoide axis has tilted.
void dJointSetPRAxis2(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, PR);
  dxJointPR *joint = pr(j);
  setAxes(joint, x, y, z, joint->axisR1, joint->axisR2);
  computeInitialRelativeRotation(joint, joint->qrel);
}

// Returns side 2's anchor, not the point held by offset; the two move apart as the joint slides.
void dJointGetPRAnchor(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PR);
  dJOINT_CHECK_RESULT(result);
  getAnchor2(pr(j), result, pr(j)->anchor2);
}

void dJointGetPRAxis1(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PR);
  dJOINT_CHECK_RESULT(result);
  getAxis(pr(j), result, pr(j)->axisP1);
}

void dJointGetPRAxis2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, PR);
  dJOINT_CHECK_RESULT(result);
  getAxis(pr(j), result, pr(j)->axisR1);
}

dReal dJointGetPRPosition(dJointID j) {
  dJOINT_CHECK_TYPE(j, PR);
  const dxJointPR *joint = pr(j);
  return getSlidePosition(joint, joint->axisP1, joint->offset, joint->anchor2);
}

dReal dJointGetPRPositionRate(dJointID j) {
  dJOINT_CHECK_TYPE(j, PR);
  const dxJointPR *joint = pr(j);
  return getSlidePositionRate(joint, joint->axisP1, joint->anchor2);
}

dReal dJointGetPRAngle(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, PR);
  const dxJointPR *joint = pr(j);
  if (!joint->node[0].body) return 0;
  const dReal angle = getHingeAngle(joint->node[0].body, joint->node[1].body, joint->axisR1, joint->qrel);
  // A reversed joint has its bodies stored in the opposite order to the caller's, so the sign is
  // turned back here, as in the rate and torque functions.
  return (joint->flags & dJOINT_REVERSE) ? -angle : angle;
}

dReal dJointGetPRAngleRate(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, PR);
  const dxJointPR *joint = pr(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return 0;
  dVector3 a;
  dMULTIPLY0_331(a, b1->posr.R, joint->axisR1);
  // Only the spin about the rotoide axis counts. Without body 2 the other side is the static world
  // and contributes nothing.
  dReal rate = dDOT(a, b1->avel);
  if (b2) rate -= dDOT(a, b2->avel);
  return (joint->flags & dJOINT_REVERSE) ? -rate : rate;
}

void dJointAddPRTorque(dJointID j, dReal torque) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, PR);
  dxJointPR *joint = pr(j);
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;
  if (!b1) return;
  if (joint->flags & dJOINT_REVERSE) torque = -torque;
  dVector3 a;
  getAxis(joint, a, joint->axisR1);
  dBodyAddTorque(b1, torque * a[0], torque * a[1], torque * a[2]);
  // The opposite torque on body 2 keeps the pair's total at zero, so the joint adds no net angular
  // momentum.
  if (b2) dBodyAddTorque(b2, -torque * a[0], -torque * a[1], -torque * a[2]);
}

void dJointSetPRParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, PR);
  dxJointPR *joint = pr(j);
  // Bits 8 to 15 select the record. Group 2 addresses the rotation and has those bits stripped;
  // everything else goes to the slide unchanged.
  if ((parameter & 0xff00) == dParamGroup2)
    joint->limotR.set(parameter & ~0xff00, value);
  else
    joint->limotP.set(parameter, value);
}

dReal dJointGetPRParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, PR);
  const dxJointPR *joint = pr(j);
  if ((parameter & 0xff00) == dParamGroup2) return joint->limotR.get(parameter & ~0xff00);
  return joint->limotP.get(parameter);
}
