/* Rotation matrices and quaternions. A rotation matrix is a dMatrix3 (row-major, stride 4, body to world);
   every function here that writes a whole matrix sets the padding elements 3, 7 and 11 to 0. A quaternion
   is (w, x, y, z) and represents a rotation when of unit length. Angles are in radians. */
#ifndef KYN_ROTATION_H
#define KYN_ROTATION_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

KYN_API void dRSetIdentity(dMatrix3 R);
/* Rotation by angle about the axis (ax, ay, az), which need not be of unit length. */
KYN_API void dRFromAxisAndAngle(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal angle);
/* Rotation from the Euler angles phi, theta, psi. */
KYN_API void dRFromEulerAngles(dMatrix3 R, dReal phi, dReal theta, dReal psi);
/* Rotation whose first column is a normalised and whose second column is b made perpendicular to a and
   normalised; the third is their cross product. A zero a, or a b parallel to a, is warned about and gives
   the identity. */
KYN_API void dRFrom2Axes(dMatrix3 R, dReal ax, dReal ay, dReal az, dReal bx, dReal by, dReal bz);
/* Rotation whose third column is (ax, ay, az) normalised. */
KYN_API void dRFromZAxis(dMatrix3 R, dReal ax, dReal ay, dReal az);

KYN_API void dQSetIdentity(dQuaternion q);
/* Rotation by angle about the axis (ax, ay, az); a zero axis gives the identity. */
KYN_API void dQFromAxisAndAngle(dQuaternion q, dReal ax, dReal ay, dReal az, dReal angle);
/* Quaternion products; qa must not alias qb or qc. */
KYN_API void dQMultiply0(dQuaternion qa, const dQuaternion qb, const dQuaternion qc); /* qa = qb * qc */
KYN_API void dQMultiply1(dQuaternion qa, const dQuaternion qb, const dQuaternion qc); /* qa = conj(qb) * qc */
KYN_API void dQMultiply2(dQuaternion qa, const dQuaternion qb, const dQuaternion qc); /* qa = qb * conj(qc) */
KYN_API void dQMultiply3(dQuaternion qa, const dQuaternion qb, const dQuaternion qc); /* qa = conj(qb) * conj(qc) */

/* R = rotation matrix of q (q is used as given, not normalised). */
KYN_API void dRfromQ(dMatrix3 R, const dQuaternion q);
/* q = unit quaternion of the rotation matrix R. */
KYN_API void dQfromR(dQuaternion q, const dMatrix3 R);
/* dq = time derivative of q under the angular velocity w (rad/s, world frame): dq = 1/2 (0, w) * q. */
KYN_API void dDQfromW(dReal dq[4], const dVector3 w, const dQuaternion q);

#ifdef __cplusplus
}
#endif

#endif
