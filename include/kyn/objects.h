/* Worlds and rigid bodies: world parameters and the defaults new bodies copy, body pose, velocities, force
   accumulators, frame conversions and per-body settings, and the stepping entries. */
#ifndef KYN_OBJECTS_H
#define KYN_OBJECTS_H

#include <stdio.h>

#include "common.h"
#include "mass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- World life cycle and parameters -------------------------------------------------------------------- */

/* A new, empty world: gravity 0, ERP 0.2, CFM 1e-5, 20 quick-step iterations with over-relaxation 1.3, no
   correcting-velocity limit, surface layer 0, auto-disable off (10 steps, 0 s, thresholds 0.01, 1 sample),
   no damping (thresholds 0.01), no angular speed limit. */
KYN_API dWorldID dWorldCreate(void);
/* Destroys every body and every joint not held by a joint group, then the world. Geoms and spaces survive. */
KYN_API void dWorldDestroy(dWorldID w);

/* Gravity acceleration (m/s^2), world frame. */
KYN_API void dWorldSetGravity(dWorldID w, dReal x, dReal y, dReal z);
KYN_API void dWorldGetGravity(dWorldID w, dVector3 gravity);
/* Default error reduction parameter of joints, 0..1 [0.2]. */
KYN_API void dWorldSetERP(dWorldID w, dReal erp);
KYN_API dReal dWorldGetERP(dWorldID w);
/* Default constraint force mixing of joints [1e-5]. */
KYN_API void dWorldSetCFM(dWorldID w, dReal cfm);
KYN_API dReal dWorldGetCFM(dWorldID w);

/* Iterative stepper: number of sweeps per step [20] and over-relaxation factor [1.3]. */
KYN_API void dWorldSetQuickStepNumIterations(dWorldID w, int num);
KYN_API int dWorldGetQuickStepNumIterations(dWorldID w);
KYN_API void dWorldSetQuickStepW(dWorldID w, dReal over_relaxation);
KYN_API dReal dWorldGetQuickStepW(dWorldID w);

/* Contacts: largest velocity (m/s) a contact may use to correct penetration [+inf], and the depth (m) of
   the surface layer allowed without correction [0]. */
KYN_API void dWorldSetContactMaxCorrectingVel(dWorldID w, dReal vel);
KYN_API dReal dWorldGetContactMaxCorrectingVel(dWorldID w);
KYN_API void dWorldSetContactSurfaceLayer(dWorldID w, dReal depth);
KYN_API dReal dWorldGetContactSurfaceLayer(dWorldID w);

/* Auto-disable defaults copied into bodies created afterwards. The flag getter returns 16 when on. Speeds
   are in m/s and rad/s; a body whose averaged speeds stay at or below both thresholds for idle_steps steps
   and idle_time seconds is put to sleep. */
KYN_API void dWorldSetAutoDisableFlag(dWorldID w, int do_auto_disable);
KYN_API int dWorldGetAutoDisableFlag(dWorldID w);
KYN_API void dWorldSetAutoDisableTime(dWorldID w, dReal time);
KYN_API dReal dWorldGetAutoDisableTime(dWorldID w);
KYN_API void dWorldSetAutoDisableSteps(dWorldID w, int steps);
KYN_API int dWorldGetAutoDisableSteps(dWorldID w);
KYN_API void dWorldSetAutoDisableAverageSamplesCount(dWorldID w, unsigned int average_samples_count);
KYN_API int dWorldGetAutoDisableAverageSamplesCount(dWorldID w);
KYN_API void dWorldSetAutoDisableLinearThreshold(dWorldID w, dReal linear_average_threshold);
KYN_API dReal dWorldGetAutoDisableLinearThreshold(dWorldID w);
KYN_API void dWorldSetAutoDisableAngularThreshold(dWorldID w, dReal angular_average_threshold);
KYN_API dReal dWorldGetAutoDisableAngularThreshold(dWorldID w);

/* Damping defaults copied into new bodies: each step the velocity is scaled by (1 - scale) while its
   magnitude exceeds the threshold (m/s, rad/s). A scale of 0 turns that damping off. */
KYN_API void dWorldSetLinearDamping(dWorldID w, dReal scale);
KYN_API dReal dWorldGetLinearDamping(dWorldID w);
KYN_API void dWorldSetAngularDamping(dWorldID w, dReal scale);
KYN_API dReal dWorldGetAngularDamping(dWorldID w);
KYN_API void dWorldSetDamping(dWorldID w, dReal linear_scale, dReal angular_scale);
KYN_API void dWorldSetLinearDampingThreshold(dWorldID w, dReal threshold);
KYN_API dReal dWorldGetLinearDampingThreshold(dWorldID w);
KYN_API void dWorldSetAngularDampingThreshold(dWorldID w, dReal threshold);
KYN_API dReal dWorldGetAngularDampingThreshold(dWorldID w);
/* Angular speed limit (rad/s) copied into new bodies; +inf means none, a negative value counts as its
   magnitude. */
KYN_API void dWorldSetMaxAngularSpeed(dWorldID w, dReal max_speed);
KYN_API dReal dWorldGetMaxAngularSpeed(dWorldID w);

/* The force that, applied for one step of stepsize seconds, gives the impulse (ix, iy, iz). */
KYN_API void dWorldImpulseToForce(dWorldID w, dReal stepsize, dReal ix, dReal iy, dReal iz, dVector3 force);

/* ---- Stepping --------------------------------------------------------------------------------------------- */

/* One step of stepsize seconds (> 0) with the exact stepper. */
KYN_API void dWorldStep(dWorldID w, dReal stepsize);
/* One step with the iterative stepper. */
KYN_API void dWorldQuickStep(dWorldID w, dReal stepsize);
/* One step with the joint-by-joint stepper: maxiterations sub-steps of stepsize / maxiterations, each
   solving every joint by itself in a new random order. */
KYN_API void dWorldStepFast1(dWorldID w, dReal stepsize, int maxiterations);
/* How far the fast stepper wakes sleeping neighbours (shared by all worlds; w is not used). */
KYN_API void dWorldSetAutoEnableDepthSF1(dWorldID w, int autoEnableDepth);
KYN_API int dWorldGetAutoEnableDepthSF1(dWorldID w);

/* ---- Checks ---------------------------------------------------------------------------------------------- */

/* Checks the world's body and joint lists and the links between bodies and joints; a broken structure is
   reported through dDebug with number 0. */
KYN_API void dWorldCheck(dWorldID w);
/* Stress test of the world's lists: random creation, attachment and destruction of bodies and ball joints,
   each change followed by dWorldCheck. It never returns; a failed check ends it through dDebug. */
KYN_API void dTestDataStructures(void);

/* ---- Body life cycle, mass and kinematic state ------------------------------------------------------------- */

/* A new body at the origin with unit mass and unit inertia, copying the world's current defaults. */
KYN_API dBodyID dBodyCreate(dWorldID w);
/* Detaches the body's geoms and joints (which survive) and destroys the body. */
KYN_API void dBodyDestroy(dBodyID b);

KYN_API void dBodySetData(dBodyID b, void *data);
KYN_API void *dBodyGetData(dBodyID b);
KYN_API dWorldID dBodyGetWorld(dBodyID b);

/* The mass must pass dMassCheck and have its centre at the body origin (translate the mass and offset the
   geoms instead). */
KYN_API void dBodySetMass(dBodyID b, const dMass *mass);
KYN_API void dBodyGetMass(dBodyID b, dMass *mass);
/* A kinematic body moves with its velocities but no force or constraint changes them. */
KYN_API void dBodySetKinematic(dBodyID b);
KYN_API void dBodySetDynamic(dBodyID b);
KYN_API int dBodyIsKinematic(dBodyID b);

/* ---- Pose and velocity ------------------------------------------------------------------------------------ */

/* Position of the centre of mass (m), rotation body-to-world as a matrix or a quaternion (w, x, y, z). */
KYN_API void dBodySetPosition(dBodyID b, dReal x, dReal y, dReal z);
KYN_API void dBodySetRotation(dBodyID b, const dMatrix3 R);
KYN_API void dBodySetQuaternion(dBodyID b, const dQuaternion q);
KYN_API const dReal *dBodyGetPosition(dBodyID b);
KYN_API const dReal *dBodyGetRotation(dBodyID b);
KYN_API const dReal *dBodyGetQuaternion(dBodyID b);
KYN_API void dBodyCopyPosition(dBodyID b, dVector3 pos);
KYN_API void dBodyCopyRotation(dBodyID b, dMatrix3 R);
KYN_API void dBodyCopyQuaternion(dBodyID b, dQuaternion quat);
/* Linear velocity of the centre of mass (m/s) and angular velocity (rad/s), world frame. */
KYN_API void dBodySetLinearVel(dBodyID b, dReal x, dReal y, dReal z);
KYN_API void dBodySetAngularVel(dBodyID b, dReal x, dReal y, dReal z);
KYN_API const dReal *dBodyGetLinearVel(dBodyID b);
KYN_API const dReal *dBodyGetAngularVel(dBodyID b);

/* ---- Forces: accumulated in the world frame until the next step ------------------------------------------ */

/* "Rel" forces and torques are given in the body frame; "AtPos" points in world coordinates, "AtRelPos"
   points in body coordinates relative to the centre of mass. A force at a point adds the torque r x f. */
KYN_API void dBodyAddForce(dBodyID b, dReal fx, dReal fy, dReal fz);
KYN_API void dBodyAddTorque(dBodyID b, dReal fx, dReal fy, dReal fz);
KYN_API void dBodyAddRelForce(dBodyID b, dReal fx, dReal fy, dReal fz);
KYN_API void dBodyAddRelTorque(dBodyID b, dReal fx, dReal fy, dReal fz);
KYN_API void dBodyAddForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz);
KYN_API void dBodyAddForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz);
KYN_API void dBodyAddRelForceAtPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py, dReal pz);
KYN_API void dBodyAddRelForceAtRelPos(dBodyID b, dReal fx, dReal fy, dReal fz, dReal px, dReal py,
                                      dReal pz);
KYN_API void dBodySetForce(dBodyID b, dReal x, dReal y, dReal z);
KYN_API void dBodySetTorque(dBodyID b, dReal x, dReal y, dReal z);
KYN_API const dReal *dBodyGetForce(dBodyID b);
KYN_API const dReal *dBodyGetTorque(dBodyID b);

/* ---- Points and vectors between body and world frames ------------------------------------------------------ */

/* World position of the body point p (body frame). */
KYN_API void dBodyGetRelPointPos(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
/* World velocity of the body point p (body frame). */
KYN_API void dBodyGetRelPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
/* World velocity of the body point at world position p. */
KYN_API void dBodyGetPointVel(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
/* Body-frame coordinates of the world point p. */
KYN_API void dBodyGetPosRelPoint(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
/* A direction from body to world frame and back. */
KYN_API void dBodyVectorToWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);
KYN_API void dBodyVectorFromWorld(dBodyID b, dReal px, dReal py, dReal pz, dVector3 result);

/* ---- Modes and settings ----------------------------------------------------------------------------------- */

KYN_API void dBodyEnable(dBodyID b);
KYN_API void dBodyDisable(dBodyID b);
KYN_API int dBodyIsEnabled(dBodyID b);
/* 1: gravity applies [default]; 0: it does not. */
KYN_API void dBodySetGravityMode(dBodyID b, int mode);
KYN_API int dBodyGetGravityMode(dBodyID b);
/* 0: infinitesimal orientation update [default]; 1: finite rotation, about the finite rotation axis only
   when that axis is non-zero. */
KYN_API void dBodySetFiniteRotationMode(dBodyID b, int mode);
KYN_API int dBodyGetFiniteRotationMode(dBodyID b);
KYN_API void dBodySetFiniteRotationAxis(dBodyID b, dReal x, dReal y, dReal z);
KYN_API void dBodyGetFiniteRotationAxis(dBodyID b, dVector3 result);
/* The gyroscopic term of the rigid-body equations [on]; the getter returns 256 when on. */
KYN_API void dBodySetGyroscopicMode(dBodyID b, int enabled);
KYN_API int dBodyGetGyroscopicMode(dBodyID b);

/* Damping of this body (see the world's damping functions). */
KYN_API void dBodySetLinearDamping(dBodyID b, dReal scale);
KYN_API dReal dBodyGetLinearDamping(dBodyID b);
KYN_API void dBodySetAngularDamping(dBodyID b, dReal scale);
KYN_API dReal dBodyGetAngularDamping(dBodyID b);
KYN_API void dBodySetDamping(dBodyID b, dReal linear_scale, dReal angular_scale);
KYN_API void dBodySetLinearDampingThreshold(dBodyID b, dReal threshold);
KYN_API dReal dBodyGetLinearDampingThreshold(dBodyID b);
KYN_API void dBodySetAngularDampingThreshold(dBodyID b, dReal threshold);
KYN_API dReal dBodyGetAngularDampingThreshold(dBodyID b);
KYN_API void dBodySetDampingDefaults(dBodyID b);
/* Angular speed limit (rad/s); +inf means none, a negative value counts as its magnitude. */
KYN_API void dBodySetMaxAngularSpeed(dBodyID b, dReal max_speed);
KYN_API dReal dBodyGetMaxAngularSpeed(dBodyID b);

/* Auto-disable settings of this body (see the world's auto-disable functions); the flag getter returns 0
   or 1. */
KYN_API void dBodySetAutoDisableFlag(dBodyID b, int do_auto_disable);
KYN_API int dBodyGetAutoDisableFlag(dBodyID b);
KYN_API void dBodySetAutoDisableTime(dBodyID b, dReal time);
KYN_API dReal dBodyGetAutoDisableTime(dBodyID b);
KYN_API void dBodySetAutoDisableSteps(dBodyID b, int steps);
KYN_API int dBodyGetAutoDisableSteps(dBodyID b);
KYN_API void dBodySetAutoDisableAverageSamplesCount(dBodyID b, unsigned int average_samples_count);
KYN_API int dBodyGetAutoDisableAverageSamplesCount(dBodyID b);
KYN_API void dBodySetAutoDisableLinearThreshold(dBodyID b, dReal linear_average_threshold);
KYN_API dReal dBodyGetAutoDisableLinearThreshold(dBodyID b);
KYN_API void dBodySetAutoDisableAngularThreshold(dBodyID b, dReal angular_average_threshold);
KYN_API dReal dBodyGetAutoDisableAngularThreshold(dBodyID b);
KYN_API void dBodySetAutoDisableDefaults(dBodyID b);

/* Called by the integrator each time it has moved the body; null removes it. */
KYN_API void dBodySetMovedCallback(dBodyID b, void (*callback)(dBodyID));

/* ---- Joints and geoms of a body --------------------------------------------------------------------------- */

KYN_API int dBodyGetNumJoints(dBodyID b);
/* The index-th joint, most recently attached first; null when index is out of range. */
KYN_API dJointID dBodyGetJoint(dBodyID b, int index);
KYN_API dGeomID dBodyGetFirstGeom(dBodyID b);
KYN_API dGeomID dBodyGetNextGeom(dGeomID g);

/* ---- Export ------------------------------------------------------------------------------------------------ */

/* Writes the world (its parameters, every body with its geoms, every joint with its stored members and every
   contact) to file as Dynamics Interchange Format text, version 0.1. prefix (may be "") is put before the
   top-level names world, body and joint so that several worlds can share one script. Renumbers the bodies'
   tags (each body's index in the text); the stream is neither flushed nor closed. */
KYN_API void dWorldExportDIF(dWorldID w, FILE *file, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
