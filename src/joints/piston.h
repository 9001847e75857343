// Piston joint, a cylindrical joint: body 1 slides along and turns about one axis through the anchor, each
// with a limit/motor.
#ifndef KYN_SRC_JOINTS_PISTON_H
#define KYN_SRC_JOINTS_PISTON_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointPiston : public dxJoint {
  dVector3 axis1;    // piston axis, body 1 frame
  dVector3 axis2;    // piston axis, body 2 frame or world coordinates without body 2
  dQuaternion qrel;  // relative rotation at angle 0: conj(q1) q2, or conj(q1) without body 2
  dVector3 anchor1;  // side 1 anchor, body 1 frame
  dVector3 anchor2;  // side 2 anchor, body 2 frame or world coordinates without body 2
  dxJointLimitMotor limotP;  // slide
  dxJointLimitMotor limotR;  // rotation

  explicit dxJointPiston(dxWorld *w);
  ~dxJointPiston() override;
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;
};

#endif
