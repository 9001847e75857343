// The ray geom, a directed segment used for picking and line-of-sight queries, and its colliders.
#ifndef KYN_SRC_COLLISION_SHAPES_RAY_H
#define KYN_SRC_COLLISION_SHAPES_RAY_H

#include <kyn/collision.h>

#include "collision/geom.h"

// Starts at the geom's world position and runs `length` along the third column of its world rotation (the
// local z axis, of unit length). Its flags (RAY_* in gflags) are read by the mesh colliders only.
struct dxRay : public dxGeom {
  dReal length;
  dxRay(dSpaceID space, dReal length);
  void computeAABB() override;
};

// Colliders with the ray as o1: at most one contact at the hit nearest the start, pos = start + depth*dir,
// depth the distance along the ray, normal the surface normal facing the ray's start (inwards when the ray
// starts inside the shape).
int dCollideRaySphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideRayBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideRayCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideRayCylinder(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideRayPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
