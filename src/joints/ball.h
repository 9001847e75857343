// Ball and socket joint: one anchor point on each side, kept together by three rows.
#ifndef KYN_SRC_JOINTS_BALL_H
#define KYN_SRC_JOINTS_BALL_H

#include "joints/joint.h"

struct dxJointBall : public dxJoint {
  dVector3 anchor1;  // side 1 anchor, body 1 frame
  dVector3 anchor2;  // side 2 anchor, body 2 frame or world coordinates without body 2
  dReal erp;         // the joint's own ERP
  dReal cfm;         // the joint's own CFM

  explicit dxJointBall(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;
};

#endif
