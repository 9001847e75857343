// Anchors and axes kept in the frames of a joint's bodies, relative rotations, and the angle of a relative
// rotation about an axis.
#include "core/report.h"

#include <math.h>

#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "joints/frames.h"

// Stores one world point twice, once per side, so at the moment of the call the two anchors
// coincide. With body 1 at (1, 0, 0) unrotated, the point (3, 0, 0) becomes anchor1 = (2, 0, 0).
// Without body 1 just the two fourth elements are written.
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

// The axis is normalized once and then turned into each frame, so both stored copies are the same
// world direction now. Either output may be null, which lets a joint with two different axes set
// them one at a time. Without body 1 neither is touched, not even a world-side axis2.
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

// Undoes the storage of setAnchors: rotate, then add the body's position. Without body 1 the
// result is left as the caller had it.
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

// For a joint reversed onto the world, the first side is the world, so this reads anchor2, which
// is already in world coordinates.
void getAnchorOfFirst(const dxJoint *j, dVector3 result, const dVector3 anchor1, const dVector3 anchor2) {
  if (j->flags & dJOINT_REVERSE)
    getAnchor2(j, result, anchor2);
  else
    getAnchor(j, result, anchor1);
}

void getAnchorOfSecond(const dxJoint *j, dVector3 result, const dVector3 anchor1, const dVector3 anchor2) {
  if (j->flags & dJOINT_REVERSE)
    getAnchor(j, result, anchor1);
  else
    getAnchor2(j, result, anchor2);
}

// An axis is a direction, so it is rotated but gets no position added. Without body 1 the result
// is not written.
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

// With body 1 at x = 0 unrotated, shift1 = (1, 0, 0) and the point at x = 3, anchor1 gets x = 2
// where setAnchors would give 3.
void setAnchorsShifted(dxJoint *j, dReal x, dReal y, dReal z, const dVector3 shift1, dVector3 anchor1,
                       dVector3 anchor2) {
  const dxBody *b1 = j->node[0].body;
  if (b1) {
    dVector3 shifted;
    for (int i = 0; i < 3; i++) shifted[i] = b1->posr.pos[i] + shift1[i];
    dVector3 d = {x - shifted[0], y - shifted[1], z - shifted[2], 0};
    // Anchor 2 as setAnchors gives it (body 2 is not shifted); anchor 1 from the shifted centre.
    dVector3 unshifted1;
    // The anchor1 of this call is thrown away; the call is made for anchor2 alone.
    setAnchors(j, x, y, z, unshifted1, anchor2);
    dMULTIPLY1_331(anchor1, b1->posr.R, d);
  }
  anchor1[3] = 0;
  anchor2[3] = 0;
}

// With the axis along x, side 1's point at x = 5 and side 2's at x = 3, the position is 2. The
// sign turns only when body 2 is absent and the joint is reversed, the same condition
// getSlidePositionRate uses, so that position and rate agree.
dReal getSlidePosition(const dxJoint *j, const dVector3 axis, const dVector3 anchor1, const dVector3 anchor2) {
  const dxBody *b1 = j->node[0].body;
  if (!b1) return 0;
  dVector3 a, p1, p2;
  dMULTIPLY0_331(a, b1->posr.R, axis);
  getAnchor(j, p1, anchor1);
  getAnchor2(j, p2, anchor2);
  dVector3 v = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2], 0};
  const dReal position = dDOT(a, v);
  return (!j->node[1].body && (j->flags & dJOINT_REVERSE)) ? -position : position;
}

// Both velocities are taken at side 2's point, not each at its own anchor. The axis turns with
// body 1, and measuring body 1's velocity there accounts for that turning, so the result is the
// true derivative of getSlidePosition.
dReal getSlidePositionRate(const dxJoint *j, const dVector3 axis, const dVector3 anchor2) {
  const dxBody *b1 = j->node[0].body;
  const dxBody *b2 = j->node[1].body;
  if (!b1) return 0;
  dVector3 a, point, arm, u1;
  dMULTIPLY0_331(a, b1->posr.R, axis);
  getAnchor2(j, point, anchor2);
  for (int i = 0; i < 3; i++) arm[i] = point[i] - b1->posr.pos[i];
  dCalcVectorCross3(u1, b1->avel, arm);
  for (int i = 0; i < 3; i++) u1[i] += b1->lvel[i];
  dReal rate = dDOT(a, u1);
  if (b2) {
    dVector3 u2;
    for (int i = 0; i < 3; i++) arm[i] = point[i] - b2->posr.pos[i];
    dCalcVectorCross3(u2, b2->avel, arm);
    for (int i = 0; i < 3; i++) u2[i] += b2->lvel[i];
    rate -= dDOT(a, u2);
  } else if (j->flags & dJOINT_REVERSE) {
    rate = -rate;
  }
  return rate;
}

// The world counts as an unrotated body 2, which leaves the conjugate of q1. Later angles are
// measured against this value, so calling it makes the current pose the zero angle.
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

dReal getHingeAngleFromRelativeQuat(const dQuaternion qrel, const dVector3 axis) {
  // qrel = (cos(theta/2), sin(theta/2) u); the axis picks the sign of u, so theta does not jump by 2 pi
  // every other turn.
  const dReal cost2 = qrel[0];
  // The root is never negative, so the direction of the turn has to come from the dot product with
  // the axis below. A negative dot product uses -qrel, which is the same rotation.
  const dReal sint2 = sqrtf(qrel[1] * qrel[1] + qrel[2] * qrel[2] + qrel[3] * qrel[3]);
  dReal theta = (dDOT(qrel + 1, axis) >= 0) ? 2 * atan2f(sint2, cost2) : 2 * atan2f(sint2, -cost2);
  // Twice the arctangent lies between 0 and 2 pi. A half angle of 3 pi/4 gives theta = 3 pi/2,
  // brought down to -pi/2 and returned as pi/2.
  if (theta > kJointPi) theta -= kJointTwoPi;
  return -theta;
}

// Multiplies the current relative rotation by the conjugate of q_initial, which leaves no rotation
// in the recorded pose and so angle 0. The angle grows when body 1 turns positively about the axis
// relative to body 2. body1 must not be null.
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
