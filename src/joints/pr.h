// Prismatic-rotoide joint: body 1 slides along the prismatic axis (fixed in body 1) and body 2 turns about
// the rotoide axis through the anchor, each with a limit/motor.
#ifndef KYN_SRC_JOINTS_PR_H
#define KYN_SRC_JOINTS_PR_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointPR : public dxJoint {
  dVector3 anchor2;  // side 2 anchor, body 2 frame or world coordinates without body 2
  dVector3 axisR1;   // rotoide axis, body 1 frame
  dVector3 axisR2;   // rotoide axis, body 2 frame or world coordinates without body 2
  dVector3 axisP1;   // prismatic axis, body 1 frame
  dQuaternion qrel;  // relative rotation at angle 0: conj(q1) q2, or conj(q1) without body 2
  dVector3 offset;   // side 1 anchor: the anchor point from body 1's centre, body 1 frame
  dxJointLimitMotor limotR;  // rotation
  dxJointLimitMotor limotP;  // slide

  explicit dxJointPR(dxWorld *w);
  ~dxJointPR() override;
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;
};

#endif
