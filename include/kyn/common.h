/* Shared types, handles and constants of the KYN interface. */
#ifndef KYN_COMMON_H
#define KYN_COMMON_H

#include <math.h>
#include <stddef.h>

#include "kynconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every length (m), mass (kg), time (s), force (N), velocity and angle (rad) is a dReal. */
typedef float dReal;

#define dInfinity ((dReal)INFINITY)
#define dPI ((dReal)3.14159265358979323846)

/* A dVector3 holds x, y, z in elements 0-2; element 3 is padding and not part of the value. */
typedef dReal dVector3[4];
typedef dReal dVector4[4];
/* Row-major, element (i, j) at 4*i + j; the fourth element of each row is padding. */
typedef dReal dMatrix3[4 * 3];
typedef dReal dMatrix4[4 * 4];
typedef dReal dMatrix6[8 * 6];
/* (w, x, y, z) */
typedef dReal dQuaternion[4];

/* Handles: pointers to the library's internal records. */
struct dxWorld;
struct dxSpace;
struct dxBody;
struct dxGeom;
struct dxJoint;
struct dxJointGroup;
struct dxTriMeshData;
struct dxHeightfieldData;

typedef struct dxWorld *dWorldID;
typedef struct dxSpace *dSpaceID;
typedef struct dxBody *dBodyID;
typedef struct dxGeom *dGeomID;
typedef struct dxJoint *dJointID;
typedef struct dxJointGroup *dJointGroupID;
typedef struct dxTriMeshData *dTriMeshDataID;
typedef struct dxHeightfieldData *dHeightfieldDataID;

#ifdef __cplusplus
}
#endif

#endif
