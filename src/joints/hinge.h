// Hinge joint: one rotation about an axis through an anchor, with a limit/motor about the axis.
#ifndef KYN_SRC_JOINTS_HINGE_H
#define KYN_SRC_JOINTS_HINGE_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointHinge : public dxJoint {
  dVector3 anchor1;  // side 1 anchor, body 1 frame
  dVector3 anchor2;  // side 2 anchor, body 2 frame or world coordinates without body 2
  dVector3 axis1;    // hinge axis, body 1 frame
  dVector3 axis2;    // hinge axis, body 2 frame or world coordinates without body 2
  dQuaternion qrel;  // relative rotation at angle 0: conj(q1) q2, or conj(q1) without body 2
  dxJointLimitMotor limot;

  explicit dxJointHinge(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;
};

#endif
