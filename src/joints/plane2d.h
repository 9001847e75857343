// Plane-2D joint: keeps one body in the plane z = 0 turning about z only, with motors along x, along y and
// about z, for two-dimensional simulations.
#ifndef KYN_SRC_JOINTS_PLANE2D_H
#define KYN_SRC_JOINTS_PLANE2D_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointPlane2D : public dxJoint {
  int row_motor_x;      // row index of each motor in the current step
  int row_motor_y;
  int row_motor_angle;
  dxJointLimitMotor motor_x;      // along world x (stops are not used)
  dxJointLimitMotor motor_y;      // along world y
  dxJointLimitMotor motor_angle;  // about world z

  explicit dxJointPlane2D(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;
};

#endif
