// Angular motor: up to three rotational limit/motor rows about axes fixed in the world or in either body;
// in Euler mode the joint measures three Euler angles between the bodies so that stops act on them.
#ifndef KYN_SRC_JOINTS_AMOTOR_H
#define KYN_SRC_JOINTS_AMOTOR_H

#include "joints/joint.h"
#include "joints/limot.h"

struct dxJointAMotor : public dxJoint {
  int num;                       // axes in use, 0..3
  int mode;                      // dAMotorUser or dAMotorEuler
  int rel[3];                    // per axis: 0 world, 1 body 1, 2 body 2 frame
  dVector3 axis[3];              // the axes, in the frame given by rel
  dxJointLimitMotor limot[3];    // limit/motor per axis
  dReal angle[3];                // per axis (rad): set by the host in user mode, measured in Euler mode
  dVector3 reference1;           // Euler mode: axis 2 as seen in body 1's frame when the axes were set
  dVector3 reference2;           // Euler mode: axis 0 in body 2's frame (world coordinates without body 2)

  explicit dxJointAMotor(dxWorld *w);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  dJointType type() const override;
  size_t size() const override;

  // World axes of the rows' frame (needs body 1).
  void computeGlobalAxes(dVector3 ax[3]) const;
  void computeEulerAngles(const dVector3 ax[3]);
  void setEulerReferenceVectors();
};

#endif
