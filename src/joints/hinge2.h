// Hinge-2 joint, a wheel suspension: axis 1 (steering and suspension) fixed in body 1, the chassis, and axis
// 2 (wheel spin) fixed in body 2, the wheel, meet at the anchor, which may move along axis 1 against a soft
// suspension; the angle between the axes stays at its value at setup.
#ifndef KYN_SRC_JOINTS_HINGE2_H
#define KYN_SRC_JOINTS_HINGE2_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointHinge2 : public dxJoint {
  dVector3 anchor1;  // side 1 anchor, body 1 frame
  dVector3 anchor2;  // side 2 anchor, body 2 frame
  dVector3 axis1;    // steering and suspension axis, body 1 frame
  dVector3 axis2;    // wheel axis, body 2 frame
  dReal c0, s0;      // cosine and sine of the angle between the axes at setup
  dVector3 v1, v2;   // body 1 frame: the wheel axis made normal to axis 1 at setup, and axis 1 x v1
  dxJointLimitMotor limot1;  // steering: limit and motor about axis 1
  dxJointLimitMotor limot2;  // wheel: motor about axis 2 (its stops are not used)
  dReal susp_erp;    // ERP of the suspension row (along axis 1)
  dReal susp_cfm;    // CFM of the suspension row

  explicit dxJointHinge2(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
  void setRelativeValues() override;

  // World axes, their cross product, and the sine and cosine of their angle (needs both bodies).
  void getAxisInfo(dVector3 ax1, dVector3 ax2, dVector3 axCross, dReal *sin_angle, dReal *cos_angle) const;
  void recordAxisAngle();
  void makeV1andV2();
  // Steering angle: the wheel axis about axis 1 against v1, v2 (body 1 relative to body 2's sense).
  dReal measureAngle() const;
};

#endif
