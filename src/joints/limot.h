// The limit/motor record of one open degree of freedom: a velocity motor, a pair of stops with their softness
// and bounce, and the stop state of the current step, turned into at most one constraint row.
#ifndef KYN_SRC_JOINTS_LIMOT_H
#define KYN_SRC_JOINTS_LIMOT_H

#include "joints/joint.h"

// Limit and motor of one open degree of freedom. Parameters: dParamLoStop ... dParamStopCFM.
struct dxJointLimitMotor {
  dReal vel;           // motor target velocity (rad/s or m/s)
  dReal fmax;          // maximum motor force or torque; the motor is on when fmax > 0
  dReal lostop;        // low stop (rad or m)
  dReal histop;        // high stop (rad or m)
  dReal fudge_factor;  // share of fmax applied when driving away from an active stop, 0..1
  dReal normal_cfm;    // CFM of the motor row away from the stops
  dReal stop_erp;      // ERP of the stop row
  dReal stop_cfm;      // CFM of the stop row
  dReal bounce;        // restitution at a stop, 0 = none
  int limit;           // this step: 0 free, 1 at or below lostop, 2 at or above histop
  dReal limit_err;     // how far past the active stop

  void init(dxWorld *world);
  void set(int num, dReal value);
  dReal get(int num) const;
  // Stops of an angle measured in (-pi, pi]: usable when one of them lies within that range and they are in
  // order.
  bool rotationalStopsUsable() const { return (lostop >= -kJointPi || histop <= kJointPi) && lostop <= histop; }
  // Stops of a position: usable when one of them is finite and they are in order.
  bool linearStopsUsable() const {
    return (lostop >= -kLargestFiniteReal || histop <= kLargestFiniteReal) && lostop <= histop;
  }
  // Updates limit and limit_err for the coordinate value; true when a stop is active.
  bool testRotationalLimit(dReal angle);
  // Writes the limit/motor row `row` along the world unit axis ax1; returns the rows written (0 or 1).
  int addLimot(dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1, int rotational);
};

#endif
