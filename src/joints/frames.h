// Anchors and axes kept in the frames of a joint's bodies, relative rotations, and the angle of a relative
// rotation about an axis.
#ifndef KYN_SRC_JOINTS_FRAMES_H
#define KYN_SRC_JOINTS_FRAMES_H

#include "joints/joint.h"

// Anchor and axis storage. Side 1 is kept in body 1's frame; side 2 in body 2's frame, or in world
// coordinates without body 2. Fourth elements are 0.
void setAnchors(dxJoint *j, dReal x, dReal y, dReal z, dVector3 anchor1, dVector3 anchor2);
void setAxes(dxJoint *j, dReal x, dReal y, dReal z, dVector3 axis1, dVector3 axis2);
void getAnchor(const dxJoint *j, dVector3 result, const dVector3 anchor1);
void getAnchor2(const dxJoint *j, dVector3 result, const dVector3 anchor2);
// The world anchor of the body the host attached first (getAnchorOfFirst) or second (getAnchorOfSecond): a
// joint attached as (null, b) keeps b as its body 1 with the reverse flag set, so the two sides swap.
void getAnchorOfFirst(const dxJoint *j, dVector3 result, const dVector3 anchor1, const dVector3 anchor2);
void getAnchorOfSecond(const dxJoint *j, dVector3 result, const dVector3 anchor1, const dVector3 anchor2);
void getAxis(const dxJoint *j, dVector3 result, const dVector3 axis1);
void getAxis2(const dxJoint *j, dVector3 result, const dVector3 axis2);

// As setAnchors, with body 1 taken to sit at p1 + shift1 (world frame) when anchor1 is computed; the body
// itself is not moved.
void setAnchorsShifted(dxJoint *j, dReal x, dReal y, dReal z, const dVector3 shift1, dVector3 anchor1,
                       dVector3 anchor2);

// Travel of a slide along axis (body 1 frame): side 1's anchor point (anchor1, body 1 frame) minus side 2's
// (anchor2), along the world axis; 0 in the pose in which the anchors were set, negated for a joint attached
// as (0, b), 0 without body 1.
dReal getSlidePosition(const dxJoint *j, const dVector3 axis, const dVector3 anchor1, const dVector3 anchor2);
// Its rate: the velocity of body 1's material point at side 2's anchor point minus that of body 2's, along
// the world axis (0 for two bodies moving as one rigid body).
dReal getSlidePositionRate(const dxJoint *j, const dVector3 axis, const dVector3 anchor2);

// qrel := conj(q1) * q2 with body 2, conj(q1) without; unchanged without body 1.
void computeInitialRelativeRotation(const dxJoint *j, dQuaternion qrel);

// Angle about axis of a relative rotation, in (-pi, pi], with the library's sign (-theta).
dReal getHingeAngleFromRelativeQuat(const dQuaternion qrel, const dVector3 axis);
// Angle of the current relative rotation of the bodies against q_initial (body2 may be null).
dReal getHingeAngle(const dxBody *body1, const dxBody *body2, const dVector3 axis, const dQuaternion q_initial);

#endif
