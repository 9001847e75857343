// Sphere geom: a ball of a radius about its position, and its colliders against spheres, boxes and planes.
#ifndef KYN_SRC_COLLISION_SHAPES_SPHERE_H
#define KYN_SRC_COLLISION_SHAPES_SPHERE_H

#include <kyn/collision.h>

#include "collision/geom.h"

// The class number and radius follow the common dxGeom part; the world AABB is filled from final_posr.
struct dxSphere : public dxGeom {
  dReal radius;
  dxSphere(dSpaceID space, dReal radius);
  void computeAABB() override;
};

// Colliders entered in the dispatch table: o1 of the first-named class, o2 of the second, under the common
// collider contract (dColliderFn).
int dCollideSphereSphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideSphereBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideSpherePlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
