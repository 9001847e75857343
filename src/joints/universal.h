// Universal joint: a ball-and-socket joint that also keeps axis 1 (fixed in body 1) perpendicular to axis 2
// (fixed in body 2), leaving the two rotations of a cardan joint, each with a limit/motor.
#ifndef KYN_SRC_JOINTS_UNIVERSAL_H
#define KYN_SRC_JOINTS_UNIVERSAL_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointUniversal : public dxJoint {
  dVector3 anchor1;     // side 1 anchor, body 1 frame
  dVector3 anchor2;     // side 2 anchor, body 2 frame or world coordinates without body 2
  dVector3 axis1;       // axis 1, body 1 frame
  dVector3 axis2;       // axis 2, body 2 frame or world coordinates without body 2
  dQuaternion qrel1;    // rest orientation of the cross relative to body 1 (angle 1 reads 0 there)
  dQuaternion qrel2;    // rest orientation of the cross relative to body 2 (angle 2 reads 0 there)
  dxJointLimitMotor limot1;  // about axis 1
  dxJointLimitMotor limot2;  // about axis 2

  explicit dxJointUniversal(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;

  // World axes: ax1 from body 1, ax2 from body 2 (as stored without body 2).
  void getAxes(dVector3 ax1, dVector3 ax2) const;
  // Makes the current pose read angles 0 (needs body 1).
  void computeInitialRelativeRotations();
  // Angles of body 1 relative to body 2 about axis 1 and axis 2, in (-pi, pi]; 0 without body 1.
  dReal getAngle1() const;
  dReal getAngle2() const;
  void getAngles(dReal *angle1, dReal *angle2) const;
};

// Orientation of the frame whose first axis is a and whose second lies in the plane of a and b (towards b);
// for parallel a and b the second is any normal of a.
void crossFrameQuaternion(dQuaternion q, const dVector3 a, const dVector3 b);

#endif
