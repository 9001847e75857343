// Prismatic-universal joint: the two rotations of a universal joint at an anchor that slides along the
// prismatic axis (fixed in body 1), each with a limit/motor.
#ifndef KYN_SRC_JOINTS_PU_H
#define KYN_SRC_JOINTS_PU_H

#include "joints/universal.h"

struct dxJointPU : public dxJointUniversal {
  dVector3 axisP1;           // prismatic axis, body 1 frame
  dxJointLimitMotor limotP;  // slide

  explicit dxJointPU(dxWorld *w);
  ~dxJointPU() override;
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;
};

#endif
