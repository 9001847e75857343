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
void getAxis(const dxJoint *j, dVector3 result, const dVector3 axis1);
void getAxis2(const dxJoint *j, dVector3 result, const dVector3 axis2);

// qrel := conj(q1) * q2 with body 2, conj(q1) without; unchanged without body 1.
void computeInitialRelativeRotation(const dxJoint *j, dQuaternion qrel);

// Angle about axis of a relative rotation, in (-pi, pi], with the library's sign (-theta).
dReal getHingeAngleFromRelativeQuat(const dQuaternion qrel, const dVector3 axis);
// Angle of the current relative rotation of the bodies against q_initial (body2 may be null).
dReal getHingeAngle(const dxBody *body1, const dxBody *body2, const dVector3 axis, const dQuaternion q_initial);

#endif
