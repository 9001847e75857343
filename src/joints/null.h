// Null joint: attaches bodies without constraining them.
#ifndef KYN_SRC_JOINTS_NULL_H
#define KYN_SRC_JOINTS_NULL_H

#include "joints/joint.h"

struct dxJointNull : public dxJoint {
  explicit dxJointNull(dxWorld *w) : dxJoint(w) {}
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
};

#endif
