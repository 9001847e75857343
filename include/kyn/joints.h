/* Joints: constraints between two bodies or between a body and the fixed world, joint groups, force
   feedback, limits and motors, and the joint types. */
#ifndef KYN_JOINTS_H
#define KYN_JOINTS_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  dJointTypeNone = 0, /* never returned */
  dJointTypeBall = 1,
  dJointTypeHinge = 2,
  dJointTypeSlider = 3,
  dJointTypeContact = 4,
  dJointTypeUniversal = 5,
  dJointTypeHinge2 = 6,
  dJointTypeFixed = 7,
  dJointTypeNull = 8,
  dJointTypeAMotor = 9,
  dJointTypeLMotor = 10,
  dJointTypePlane2D = 11,
  dJointTypePR = 12,
  dJointTypePU = 13,
  dJointTypePiston = 14
} dJointType;

/* Parameter numbers of the per-joint parameter functions (dJointSetHingeParam and the like). A joint with
   several limit/motor records addresses the second with dParamGroup2 + n and the third with dParamGroup3 + n.
   Limit/motor parameters (defaults in brackets):
     LoStop, HiStop  low and high stop, rad or m [-inf, +inf]; a stop is reached at equality
     Vel             motor target velocity, rad/s or m/s [0]
     FMax            maximum motor force (N) or torque (N m), >= 0; the motor is on when > 0 [0]
     FudgeFactor     share of FMax applied when the motor drives away from an active stop, 0..1 [1]
     Bounce          restitution at a stop, 0 = none [0]
     CFM             constraint force mixing of the motor row [world CFM at creation]
     StopERP         error reduction of the stop row [world ERP at creation]
     StopCFM         constraint force mixing (softness) of the stop row [world CFM at creation]
   Ball and fixed joints read dParamERP and dParamCFM as their own ERP and CFM. */
enum {
  dParamLoStop = 0,
  dParamHiStop = 1,
  dParamVel = 2,
  dParamFMax = 3,
  dParamFudgeFactor = 4,
  dParamBounce = 5,
  dParamCFM = 6,
  dParamStopERP = 7,
  dParamStopCFM = 8,
  dParamSuspensionERP = 9,
  dParamSuspensionCFM = 10,
  dParamERP = 11,
  dParamsInGroup = 12,

  dParamGroup1 = 0x000,
  dParamLoStop1 = 0x000,
  dParamHiStop1,
  dParamVel1,
  dParamFMax1,
  dParamFudgeFactor1,
  dParamBounce1,
  dParamCFM1,
  dParamStopERP1,
  dParamStopCFM1,
  dParamSuspensionERP1,
  dParamSuspensionCFM1,
  dParamERP1,

  dParamGroup2 = 0x100,
  dParamLoStop2 = 0x100,
  dParamHiStop2,
  dParamVel2,
  dParamFMax2,
  dParamFudgeFactor2,
  dParamBounce2,
  dParamCFM2,
  dParamStopERP2,
  dParamStopCFM2,
  dParamSuspensionERP2,
  dParamSuspensionCFM2,
  dParamERP2,

  dParamGroup3 = 0x200,
  dParamLoStop3 = 0x200,
  dParamHiStop3,
  dParamVel3,
  dParamFMax3,
  dParamFudgeFactor3,
  dParamBounce3,
  dParamCFM3,
  dParamStopERP3,
  dParamStopCFM3,
  dParamSuspensionERP3,
  dParamSuspensionCFM3,
  dParamERP3,

  dParamGroup = 0x100 /* stride between groups */
};

/* Forces and torques a joint applied during the last step, world frame. The record is the host's; the
   stepper fills it when it is set with dJointSetFeedback. "1" is the stored first body: the host's second
   body for a joint attached as (0, b). */
typedef struct dJointFeedback {
  dVector3 f1; /* force on body 1 (N) */
  dVector3 t1; /* torque on body 1 (N m) */
  dVector3 f2; /* force on body 2 */
  dVector3 t2; /* torque on body 2 */
} dJointFeedback;

/* Creation. w must not be null; with a group the joint lives in the group's arena and ends only when the
   group is emptied or destroyed. A new joint is unattached, enabled and without feedback. */
KYN_API dJointID dJointCreateBall(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreateHinge(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreateSlider(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreateFixed(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreateNull(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreateUniversal(dWorldID w, dJointGroupID group);
/* A hinge-2 joint can be attached to two bodies or to none, never to one. */
KYN_API dJointID dJointCreateHinge2(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreateAMotor(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreateLMotor(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreatePlane2D(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreatePR(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreatePU(dWorldID w, dJointGroupID group);
KYN_API dJointID dJointCreatePiston(dWorldID w, dJointGroupID group);

/* Life cycle. dJointDestroy ignores a joint that lives in a group. */
KYN_API void dJointDestroy(dJointID j);
/* max_size is ignored: the arena grows as needed. */
KYN_API dJointGroupID dJointGroupCreate(int max_size);
KYN_API void dJointGroupDestroy(dJointGroupID group);
/* Destroys every joint of the group, the most recently created first, and keeps the arena for reuse. */
KYN_API void dJointGroupEmpty(dJointGroupID group);

/* Attaches the joint to two bodies of its world; either may be 0 for the fixed world, both 0 detach it.
   A joint with one body keeps it as its first body internally; the getters still report the host's order.
   Attaching re-expresses the joint's anchor and axis from the host's first side onto the second, so set the
   geometry after attaching. Detaching keeps the stored geometry. */
KYN_API void dJointAttach(dJointID joint, dBodyID body1, dBodyID body2);
KYN_API void dJointEnable(dJointID j);
KYN_API void dJointDisable(dJointID j);
KYN_API int dJointIsEnabled(dJointID j);
KYN_API void dJointSetData(dJointID j, void *data);
KYN_API void *dJointGetData(dJointID j);
KYN_API dJointType dJointGetType(dJointID j);
/* index 0 or 1 as attached; 0 for any other index. */
KYN_API dBodyID dJointGetBody(dJointID joint, int index);
KYN_API int dJointGetNumBodies(dJointID j);
/* f is the host's record; 0 stops feedback. */
KYN_API void dJointSetFeedback(dJointID j, dJointFeedback *f);
KYN_API dJointFeedback *dJointGetFeedback(dJointID j);

/* Connectivity, over every joint of the bodies, disabled ones included. */
KYN_API int dAreConnected(dBodyID b1, dBodyID b2);
/* As dAreConnected, counting only joints whose type is not joint_type. */
KYN_API int dAreConnectedExcluding(dBodyID b1, dBodyID b2, int joint_type);
/* A joint between in_b1 and in_b2; with in_b1 = 0, a joint between in_b2 and the world. */
KYN_API dJointID dConnectingJoint(dBodyID in_b1, dBodyID in_b2);
/* Every such joint into out_list (room for all joints of the walked body); returns the count. */
KYN_API int dConnectingJointList(dBodyID in_b1, dBodyID in_b2, dJointID *out_list);

/* Ball and socket: keeps one anchor point of each side together (3 rows). Anchors in world coordinates (m). */
KYN_API void dJointSetBallAnchor(dJointID j, dReal x, dReal y, dReal z);
/* Sets the second side's anchor as stored: in body 2's frame, or in world coordinates without body 2. */
KYN_API void dJointSetBallAnchor2(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointGetBallAnchor(dJointID j, dVector3 result);
KYN_API void dJointGetBallAnchor2(dJointID j, dVector3 result);
/* dParamERP and dParamCFM: the joint's own ERP and CFM [world values at creation]. */
KYN_API void dJointSetBallParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetBallParam(dJointID j, int parameter);

/* Hinge: one rotation about an axis through an anchor (5 rows, a sixth for its limit/motor). Setting the
   anchor or the axis makes the current pose angle 0. */
KYN_API void dJointSetHingeAnchor(dJointID j, dReal x, dReal y, dReal z);
/* With no second body, the second side's anchor is placed at (x, y, z) + (dx, dy, dz). */
KYN_API void dJointSetHingeAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz);
KYN_API void dJointSetHingeAxis(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetHingeAxis, then the current pose reads as angle dangle (rad). */
KYN_API void dJointSetHingeAxisOffset(dJointID j, dReal x, dReal y, dReal z, dReal dangle);
KYN_API void dJointGetHingeAnchor(dJointID j, dVector3 result);
KYN_API void dJointGetHingeAnchor2(dJointID j, dVector3 result);
KYN_API void dJointGetHingeAxis(dJointID j, dVector3 result);
/* Angle (rad, in (-pi, pi]) and its rate (rad/s) of body 1 relative to body 2 about the axis. */
KYN_API dReal dJointGetHingeAngle(dJointID j);
KYN_API dReal dJointGetHingeAngleRate(dJointID j);
/* Applies torque (N m) about the axis to body 1 and its reaction to body 2. */
KYN_API void dJointAddHingeTorque(dJointID j, dReal torque);
KYN_API void dJointSetHingeParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetHingeParam(dJointID j, int parameter);

/* Slider: translation along one axis only (5 rows, a sixth for its limit/motor). Setting the axis makes the
   current pose position 0. */
KYN_API void dJointSetSliderAxis(dJointID j, dReal x, dReal y, dReal z);
/* With no second body, the zero position is shifted by (dx, dy, dz). */
KYN_API void dJointSetSliderAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz);
KYN_API void dJointGetSliderAxis(dJointID j, dVector3 result);
/* Position (m) and rate (m/s) of body 1 relative to body 2 along the axis; 0 for an unattached joint. */
KYN_API dReal dJointGetSliderPosition(dJointID j);
KYN_API dReal dJointGetSliderPositionRate(dJointID j);
/* Applies force (N) along the axis to body 1 and its reaction to body 2. */
KYN_API void dJointAddSliderForce(dJointID j, dReal force);
KYN_API void dJointSetSliderParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetSliderParam(dJointID j, int parameter);

/* Fixed: locks the relative pose recorded by dJointSetFixed (6 rows). Call dJointSetFixed after attaching. */
KYN_API void dJointSetFixed(dJointID j);
/* dParamERP and dParamCFM: ERP and CFM of the position rows [world values at creation]. */
KYN_API void dJointSetFixedParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetFixedParam(dJointID j, int parameter);

/* Universal (cardan) joint: a ball-and-socket joint whose axis 1, fixed in the first body, stays
   perpendicular to axis 2, fixed in the second (4 rows, one more for each limit/motor). Parameters of axis 2
   carry dParamGroup2. Setting the anchor or an axis makes the current pose angles 0. */
KYN_API void dJointSetUniversalAnchor(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetUniversalAxis1(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetUniversalAxis2(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetUniversalAxis1 / 2, then the current pose reads the angles offset1 and offset2 (rad), also on
   a joint with one body. */
KYN_API void dJointSetUniversalAxis1Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1, dReal offset2);
KYN_API void dJointSetUniversalAxis2Offset(dJointID j, dReal x, dReal y, dReal z, dReal offset1, dReal offset2);
KYN_API void dJointGetUniversalAnchor(dJointID j, dVector3 result);
KYN_API void dJointGetUniversalAnchor2(dJointID j, dVector3 result);
KYN_API void dJointGetUniversalAxis1(dJointID j, dVector3 result);
KYN_API void dJointGetUniversalAxis2(dJointID j, dVector3 result);
/* Angles (rad, in (-pi, pi]) and rates (rad/s) of the first body relative to the second about each axis. */
KYN_API dReal dJointGetUniversalAngle1(dJointID j);
KYN_API dReal dJointGetUniversalAngle2(dJointID j);
KYN_API void dJointGetUniversalAngles(dJointID j, dReal *angle1, dReal *angle2);
KYN_API dReal dJointGetUniversalAngle1Rate(dJointID j);
KYN_API dReal dJointGetUniversalAngle2Rate(dJointID j);
/* Torques (N m) about axis 1 and axis 2 on the first body, their reaction on the second. */
KYN_API void dJointAddUniversalTorques(dJointID j, dReal torque1, dReal torque2);
KYN_API void dJointSetUniversalParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetUniversalParam(dJointID j, int parameter);

/* Hinge-2 joint, a wheel suspension: axis 1 (steering and suspension) fixed in the first body, the chassis;
   axis 2 (wheel spin) fixed in the second, the wheel (4 rows, one more for the steering limit/motor and one
   for the wheel motor). The anchor may move along axis 1 against the suspension: dParamSuspensionERP and
   dParamSuspensionCFM [world values at creation]; a wheel of mass m under gravity g sags by about
   m g h CFM / ERP at step h. Wheel parameters carry dParamGroup2; the wheel has no stops. */
KYN_API void dJointSetHinge2Anchor(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetHinge2Axis1(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetHinge2Axis2(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointGetHinge2Anchor(dJointID j, dVector3 result);
KYN_API void dJointGetHinge2Anchor2(dJointID j, dVector3 result);
KYN_API void dJointGetHinge2Axis1(dJointID j, dVector3 result);
KYN_API void dJointGetHinge2Axis2(dJointID j, dVector3 result);
/* Steering angle (rad) of the chassis relative to the wheel about axis 1, 0 when the axes were set; rates
   (rad/s) about axis 1 and about the wheel axis. */
KYN_API dReal dJointGetHinge2Angle1(dJointID j);
KYN_API dReal dJointGetHinge2Angle1Rate(dJointID j);
KYN_API dReal dJointGetHinge2Angle2Rate(dJointID j);
/* Torques (N m) about axis 1 and axis 2 on the chassis, their reaction on the wheel; attached joints only. */
KYN_API void dJointAddHinge2Torques(dJointID j, dReal torque1, dReal torque2);
KYN_API void dJointSetHinge2Param(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetHinge2Param(dJointID j, int parameter);

/* Angular motor: up to three rotational limit/motor rows. Axis reference rel: 0 world, 1 first body,
   2 second body; set body-relative axes after attaching. In user mode the host supplies each axis' angle
   (rad) for the stops every step; in Euler mode axis 0 (first body) and axis 2 (second body, or world) define
   three Euler angles that the joint measures itself. Axis i's parameters carry dParamGroup1 + 256 i. */
enum { dAMotorUser = 0, dAMotorEuler = 1 };
/* num 0..3; Euler mode always uses 3. */
KYN_API void dJointSetAMotorNumAxes(dJointID j, int num);
KYN_API int dJointGetAMotorNumAxes(dJointID j);
/* anum 0..2; the axis is given in world coordinates and stored in the frame of rel. */
KYN_API void dJointSetAMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z);
/* The axis in world coordinates. */
KYN_API void dJointGetAMotorAxis(dJointID j, int anum, dVector3 result);
KYN_API int dJointGetAMotorAxisRel(dJointID j, int anum);
/* User mode only. */
KYN_API void dJointSetAMotorAngle(dJointID j, int anum, dReal angle);
/* In Euler mode, as measured in the last step. */
KYN_API dReal dJointGetAMotorAngle(dJointID j, int anum);
/* Not provided: reports "not yet implemented". */
KYN_API dReal dJointGetAMotorAngleRate(dJointID j, int anum);
KYN_API void dJointSetAMotorMode(dJointID j, int mode);
KYN_API int dJointGetAMotorMode(dJointID j);
KYN_API void dJointSetAMotorParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetAMotorParam(dJointID j, int parameter);
/* Torques (N m) about the axes on the first body, their reaction on the second. */
KYN_API void dJointAddAMotorTorques(dJointID j, dReal torque1, dReal torque2, dReal torque3);

/* Linear motor: up to three linear motor rows (no stops), axes referenced as for the angular motor. With two
   bodies each row's force pair acts at the midpoint of their centres. */
KYN_API void dJointSetLMotorNumAxes(dJointID j, int num);
KYN_API int dJointGetLMotorNumAxes(dJointID j);
KYN_API void dJointSetLMotorAxis(dJointID j, int anum, int rel, dReal x, dReal y, dReal z);
/* The axis as stored, in the frame of its rel. */
KYN_API void dJointGetLMotorAxis(dJointID j, int anum, dVector3 result);
KYN_API void dJointSetLMotorParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetLMotorParam(dJointID j, int parameter);

/* Plane-2D joint: keeps one body in the plane z = 0, turning about z only (3 rows), with motors along world
   x, along world y and about world z (one row each while its dParamFMax > 0). */
KYN_API void dJointSetPlane2DXParam(dJointID joint, int parameter, dReal value);
KYN_API void dJointSetPlane2DYParam(dJointID joint, int parameter, dReal value);
KYN_API void dJointSetPlane2DAngleParam(dJointID joint, int parameter, dReal value);

/* Prismatic-rotoide joint: the first body slides along the prismatic axis (axis 1, fixed in it) and the
   second turns about the rotoide axis (axis 2) through the anchor (4 rows, one more for each limit/motor:
   the slide's parameters in group 1, the rotation's in dParamGroup2). The axes are meant to be
   perpendicular; for others the joint still allows exactly the slide along axis 1 and the turn about axis 2. */
KYN_API void dJointSetPRAnchor(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetPRAxis1(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetPRAxis2(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointGetPRAnchor(dJointID j, dVector3 result);
KYN_API void dJointGetPRAxis1(dJointID j, dVector3 result);
KYN_API void dJointGetPRAxis2(dJointID j, dVector3 result);
/* Travel (m) of the first side's anchor from the second's along axis 1, 0 where the anchor was set; rate m/s. */
KYN_API dReal dJointGetPRPosition(dJointID j);
KYN_API dReal dJointGetPRPositionRate(dJointID j);
KYN_API dReal dJointGetPRAngle(dJointID j);
KYN_API dReal dJointGetPRAngleRate(dJointID j);
KYN_API void dJointAddPRTorque(dJointID j, dReal torque);
KYN_API void dJointSetPRParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetPRParam(dJointID j, int parameter);

/* Prismatic-universal joint: a universal joint (axes 1 and 2) whose anchor slides along the prismatic axis
   (axis 3 or P, fixed in the first body) (3 rows, one more for each limit/motor: axis 1 in group 1, axis 2 in
   dParamGroup2, the slide in dParamGroup3). */
KYN_API void dJointSetPUAnchor(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetPUAnchor, with the first side's anchor at (x, y, z) + d: the position then reads axis . d. */
KYN_API void dJointSetPUAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz);
/* The same with the opposite shift. */
KYN_API void dJointSetPUAnchorDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz);
KYN_API void dJointSetPUAxis1(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetPUAxis2(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetPUAxis3(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetPUAxisP(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointGetPUAnchor(dJointID j, dVector3 result);
KYN_API void dJointGetPUAxis1(dJointID j, dVector3 result);
KYN_API void dJointGetPUAxis2(dJointID j, dVector3 result);
KYN_API void dJointGetPUAxis3(dJointID j, dVector3 result);
KYN_API void dJointGetPUAxisP(dJointID j, dVector3 result);
KYN_API dReal dJointGetPUAngle1(dJointID j);
KYN_API dReal dJointGetPUAngle2(dJointID j);
KYN_API void dJointGetPUAngles(dJointID j, dReal *angle1, dReal *angle2);
KYN_API dReal dJointGetPUAngle1Rate(dJointID j);
KYN_API dReal dJointGetPUAngle2Rate(dJointID j);
KYN_API dReal dJointGetPUPosition(dJointID j);
KYN_API dReal dJointGetPUPositionRate(dJointID j);
KYN_API void dJointSetPUParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetPUParam(dJointID j, int parameter);

/* Piston (cylindrical) joint: the first body slides along and turns about one axis through the anchor
   (4 rows, one more for each limit/motor: the slide's parameters in group 1, the rotation's in
   dParamGroup2). */
KYN_API void dJointSetPistonAnchor(dJointID j, dReal x, dReal y, dReal z);
/* As dJointSetPistonAnchor, with the first side's anchor at (x, y, z) + d. */
KYN_API void dJointSetPistonAnchorOffset(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz);
KYN_API void dJointSetPistonAxis(dJointID j, dReal x, dReal y, dReal z);
KYN_API void dJointSetPistonAxisDelta(dJointID j, dReal x, dReal y, dReal z, dReal dx, dReal dy, dReal dz);
KYN_API void dJointGetPistonAnchor(dJointID j, dVector3 result);
KYN_API void dJointGetPistonAnchor2(dJointID j, dVector3 result);
KYN_API void dJointGetPistonAxis(dJointID j, dVector3 result);
/* Travel (m) and rate (m/s) along the axis; without a body the position reports a message and reads 0. */
KYN_API dReal dJointGetPistonPosition(dJointID j);
KYN_API dReal dJointGetPistonPositionRate(dJointID j);
KYN_API dReal dJointGetPistonAngle(dJointID j);
KYN_API dReal dJointGetPistonAngleRate(dJointID j);
/* Force (N) along the axis on the first body at its anchor, its reaction on the second at its anchor. */
KYN_API void dJointAddPistonForce(dJointID j, dReal force);
KYN_API void dJointSetPistonParam(dJointID j, int parameter, dReal value);
KYN_API dReal dJointGetPistonParam(dJointID j, int parameter);

#ifdef __cplusplus
}
#endif

#endif
