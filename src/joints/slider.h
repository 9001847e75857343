// Slider joint: translation along one axis, no relative rotation, with a limit/motor along the axis.
#ifndef KYN_SRC_JOINTS_SLIDER_H
#define KYN_SRC_JOINTS_SLIDER_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointSlider : public dxJoint {
  dVector3 axis1;    // slider axis, body 1 frame
  dQuaternion qrel;  // relative rotation to keep: conj(q1) q2, or conj(q1) without body 2
  dVector3 offset;   // at position 0: p1 - p2 in body 2's frame; p1 in world coordinates without body 2
  dxJointLimitMotor limot;

  explicit dxJointSlider(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;

  void computeOffset();
};

#endif
