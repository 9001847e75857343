// Capsule geom: a cylinder along the local z axis closed by two hemispheres, and its colliders against
// spheres, boxes, capsules and planes.
#ifndef KYN_SRC_COLLISION_SHAPES_CAPSULE_H
#define KYN_SRC_COLLISION_SHAPES_CAPSULE_H

#include <kyn/collision.h>

#include "collision/geom.h"

struct dxCapsule : public dxGeom {
  dReal radius;
  dReal lz;  // distance between the two cap centres
  dxCapsule(dSpaceID space, dReal radius, dReal length);
  void computeAABB() override;
};

// Colliders entered in the dispatch table: o1 of the first-named class, o2 of the second, under the common
// collider contract (dColliderFn).
int dCollideCapsuleSphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCapsuleBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCapsuleCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCapsulePlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
