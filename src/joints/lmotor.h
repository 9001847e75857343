// Linear motor: up to three linear motor rows along axes fixed in the world or in either body.
#ifndef KYN_SRC_JOINTS_LMOTOR_H
#define KYN_SRC_JOINTS_LMOTOR_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointLMotor : public dxJoint {
  int num;                     // axes in use, 0..3
  int rel[3];                  // per axis: 0 world, 1 body 1, 2 body 2 frame
  dVector3 axis[3];            // the axes, in the frame given by rel
  dxJointLimitMotor limot[3];  // motor per axis (stops are not used)

  explicit dxJointLMotor(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
};

#endif
