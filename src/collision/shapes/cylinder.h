// The flat-capped cylinder geom and its colliders against the sphere, the plane and the box.
#ifndef KYN_SRC_COLLISION_SHAPES_CYLINDER_H
#define KYN_SRC_COLLISION_SHAPES_CYLINDER_H

#include <kyn/collision.h>

#include "collision/geom.h"

// A solid cylinder of radius `radius` along the local z axis, centred on the geom's position, between the flat
// caps at z = -lz/2 and z = +lz/2.
struct dxCylinder : public dxGeom {
  dReal radius;
  dReal lz;  // full length between the two caps
  dxCylinder(dSpaceID space, dReal radius, dReal length);
  void computeAABB() override;
};

// Colliders with the cylinder as o1; every contact's normal points from o2 towards the cylinder.
int dCollideCylinderSphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCylinderPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCylinderBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
