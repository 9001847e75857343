// Hinge joint.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "joints/frames.h"
#include "joints/hinge.h"
#include "joints/rows.h"

// Both axes start along x and the anchors at the origin. qrel stays all zeros, which is no
// rotation, until a setter or setRelativeValues records one with body 1 attached.
dxJointHinge::dxJointHinge(dxWorld *w) : dxJoint(w) {
  for (int i = 0; i < 4; i++) {
    anchor1[i] = 0;
    anchor2[i] = 0;
    axis1[i] = 0;
    axis2[i] = 0;
    qrel[i] = 0;
  }
  axis1[0] = 1;
  axis2[0] = 1;
  limot.init(w);
}

// Three ball rows and two alignment rows are always present. Motor and stop share the sixth, so a
// powered hinge resting on a stop still has 6 rows, not 7. Body 1 must be attached, since the
// angle is read from it.
void dxJointHinge::getInfo1(Info1 *info) {
  info->nub = 5;
  info->m = limot.fmax > 0 ? 6 : 5;
  // Stops outside (-pi, pi] on both sides can never be reached by the measured angle.
  if (limot.rotationalStopsUsable()) {
    const dReal angle = getHingeAngle(node[0].body, node[1].body, axis1, qrel);
    if (limot.testRotationalLimit(angle)) info->m = 6;
  } else {
    // Clears a hit recorded in an earlier step, which would otherwise outlast the stops that
    // caused it.
    limot.limit = 0;
  }
}

// The rows follow the count of getInfo1: 0 to 2 hold the anchors together, 3 and 4 align the axes,
// and 5 is the row for the motor or stop. The limit state found there must still be current here,
// so getInfo1 has to run first.
void dxJointHinge::getInfo2(Info2 *info) {
  setBall(this, info, anchor1, anchor2);

  // Rows 3 and 4 keep the axes in line: no relative rotation about the two normals p, q of the axis.
  dVector3 ax1, ax2, p, q;
  dMULTIPLY0_331(ax1, node[0].body->posr.R, axis1);
  getAxis2(this, ax2, axis2);
  dPlaneSpace(ax1, p, q);
  setAxisAlignmentRows(this, info, 3, ax1, ax2, p, q);

  limot.addLimot(this, info, 5, ax1, 1);
}

dJointType dxJointHinge::type() const { return dJointTypeHinge; }

size_t dxJointHinge::size() const { return sizeof(*this); }

// Reads anchor and axis back in world coordinates and stores them again for the present pose. If
// the anchors had drifted 0.01 apart, both sides now take the first side's point and the gap is
// gone. The current pose becomes angle 0.
void dxJointHinge::setRelativeValues() {
  dVector3 anchor;
  dJointGetHingeAnchor(this, anchor);
  setAnchors(this, anchor[0], anchor[1], anchor[2], anchor1, anchor2);
  dVector3 axis;
  dJointGetHingeAxis(this, axis);
  setAxes(this, axis[0], axis[1], axis[2], axis1, axis2);
  computeInitialRelativeRotation(this, qrel);
}

dJointID dJointCreateHinge(dWorldID w, dJointGroupID group) {
  dAASSERT(w);
  return createJoint<dxJointHinge>(w, group);
}

// Moving the anchor also records the relative rotation anew, so the angle restarts from 0 even
// though the axis is unchanged.
void dJointSetHingeAnchor(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Hinge);
  dxJointHinge *joint = static_cast<dxJointHinge *>(j);
  setAnchors(joint, x, y, z, joint->anchor1, joint->anchor2);
  computeInitialRelativeRotation(joint, joint->qrel);
}

// The delta matters only without body 2, where it displaces the world-side anchor. With x = 2 and
// dx = 1, anchor1 is taken from 2 and anchor2 is stored as 3, so the joint starts with its two
// points 1 apart. With two bodies the delta is ignored. The angle restarts from 0 as well.
void dJointSetHingeAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz) {
  dJOINT_CHECK_TYPE(j, Hinge);
  dxJointHinge *joint = static_cast<dxJointHinge *>(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (b1) {
    dVector3 d = {x - b1->posr.pos[0], y - b1->posr.pos[1], z - b1->posr.pos[2], 0};
    dMULTIPLY1_331(joint->anchor1, b1->posr.R, d);
    if (b2) {
      d[0] = x - b2->posr.pos[0];
      d[1] = y - b2->posr.pos[1];
      d[2] = z - b2->posr.pos[2];
      dMULTIPLY1_331(joint->anchor2, b2->posr.R, d);
    } else {
      joint->anchor2[0] = x + dx;
      joint->anchor2[1] = y + dy;
      joint->anchor2[2] = z + dz;
    }
  }
  joint->anchor1[3] = 0;
  joint->anchor2[3] = 0;
  computeInitialRelativeRotation(joint, joint->qrel);
}

// The axis is stored before the rotation is recorded, and the present pose becomes angle 0 about
// the new axis.
void dJointSetHingeAxis(dJointID j, dReal x, dReal y, dReal z) {
  dJOINT_CHECK_TYPE(j, Hinge);
  dxJointHinge *joint = static_cast<dxJointHinge *>(j);
  setAxes(joint, x, y, z, joint->axis1, joint->axis2);
  computeInitialRelativeRotation(joint, joint->qrel);
}

// Works as dJointSetHingeAxis, but makes the present pose read as dangle instead of 0. On a
// reversed joint, 0.5 is stored as -0.5, and dJointGetHingeAngle negates it back to 0.5.
void dJointSetHingeAxisOffset(dJointID j, dReal x, dReal y, dReal z, dReal dangle) {
  dJOINT_CHECK_TYPE(j, Hinge);
  dxJointHinge *joint = static_cast<dxJointHinge *>(j);
  setAxes(joint, x, y, z, joint->axis1, joint->axis2);
  computeInitialRelativeRotation(joint, joint->qrel);
  if (!joint->node[0].body) return;
  // The angle reads -theta of Q conj(qrel), Q = conj(q1) q2 now (a rotation in body 1's frame).
  // With qrel := qA Q, qA the rotation by dangle about the body-1 axis, Q conj(qrel) = conj(qA): a rotation
  // by -dangle, read as dangle. A reversed joint reports the negated angle, so it takes the negated offset.
  if (joint->flags & dJOINT_REVERSE) dangle = -dangle;
  dQuaternion qAngle, qOld;
  dQFromAxisAndAngle(qAngle, joint->axis1[0], joint->axis1[1], joint->axis1[2], dangle);
  // The old rotation is copied because the product below is written into qrel, which is also one
  // of its factors.
  for (int i = 0; i < 4; i++) qOld[i] = joint->qrel[i];
  dQMultiply0(joint->qrel, qAngle, qOld);
}

void dJointGetHingeAnchor(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Hinge);
  dJOINT_CHECK_RESULT(result);
  const dxJointHinge *joint = static_cast<const dxJointHinge *>(j);
  getAnchorOfFirst(joint, result, joint->anchor1, joint->anchor2);
}

// Gives the other side's point. Its distance from the result of dJointGetHingeAnchor is how far
// the joint has come apart.
void dJointGetHingeAnchor2(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Hinge);
  dJOINT_CHECK_RESULT(result);
  const dxJointHinge *joint = static_cast<const dxJointHinge *>(j);
  getAnchorOfSecond(joint, result, joint->anchor1, joint->anchor2);
}

// Taken from side 1 and not negated for a reversed joint; the angle, rate and torque functions
// carry that sign instead.
void dJointGetHingeAxis(dJointID j, dVector3 result) {
  dJOINT_CHECK_TYPE(j, Hinge);
  dJOINT_CHECK_RESULT(result);
  const dxJointHinge *joint = static_cast<const dxJointHinge *>(j);
  getAxis(joint, result, joint->axis1);
}

dReal dJointGetHingeAngle(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, Hinge);
  const dxJointHinge *joint = static_cast<const dxJointHinge *>(j);
  if (!joint->node[0].body) return 0;
  const dReal angle = getHingeAngle(joint->node[0].body, joint->node[1].body, joint->axis1, joint->qrel);
  return (joint->flags & dJOINT_REVERSE) ? -angle : angle;
}

// Projects the relative angular velocity on the axis, with the world counted as still. Body 1
// turning at 3 about the axis against the world gives 3, or -3 when reversed, in line with the
// sign of dJointGetHingeAngle.
dReal dJointGetHingeAngleRate(dJointID j) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, Hinge);
  const dxJointHinge *joint = static_cast<const dxJointHinge *>(j);
  const dxBody *b1 = joint->node[0].body;
  const dxBody *b2 = joint->node[1].body;
  if (!b1) return 0;
  dVector3 axis;
  dMULTIPLY0_331(axis, b1->posr.R, joint->axis1);
  dReal rate = dDOT(axis, b1->avel);
  if (b2) rate -= dDOT(axis, b2->avel);
  return (joint->flags & dJOINT_REVERSE) ? -rate : rate;
}

// The bodies get equal and opposite torques, so the pair gains no net torque. The sign change for
// a reversed joint keeps a positive torque driving the reported angle upward.
void dJointAddHingeTorque(dJointID j, dReal torque) {
  dAASSERT(j);
  dJOINT_CHECK_TYPE(j, Hinge);
  dxJointHinge *joint = static_cast<dxJointHinge *>(j);
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;
  if (!b1) return;
  if (joint->flags & dJOINT_REVERSE) torque = -torque;
  dVector3 axis;
  getAxis(joint, axis, joint->axis1);
  const dReal t[3] = {torque * axis[0], torque * axis[1], torque * axis[2]};
  dBodyAddTorque(b1, t[0], t[1], t[2]);
  if (b2) dBodyAddTorque(b2, -t[0], -t[1], -t[2]);
}

// The hinge has a single limit/motor, so the parameter number is passed on whole, with no group
// bits to strip.
void dJointSetHingeParam(dJointID j, int parameter, dReal value) {
  dJOINT_CHECK_TYPE(j, Hinge);
  static_cast<dxJointHinge *>(j)->limot.set(parameter, value);
}

dReal dJointGetHingeParam(dJointID j, int parameter) {
  dJOINT_CHECK_TYPE(j, Hinge);
  return static_cast<const dxJointHinge *>(j)->limot.get(parameter);
}
