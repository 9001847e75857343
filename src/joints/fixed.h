// Fixed joint: locks the relative pose of two bodies, or of a body and the world.
#ifndef KYN_SRC_JOINTS_FIXED_H
#define KYN_SRC_JOINTS_FIXED_H

#include "joints/joint.h"

struct dxJointFixed : public dxJoint {
  dQuaternion qrel;  // relative rotation to keep, conj(q1) q2 (conj(q1) without body 2)
  dVector3 offset;   // p1 - p2 in body 1's frame; p1 in world coordinates without body 2
  dReal erp;         // ERP of the three position rows
  dReal cfm;         // CFM of the three position rows

  explicit dxJointFixed(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
};

#endif
