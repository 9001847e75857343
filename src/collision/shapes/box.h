// Box geom: a rectangular box of given side lengths along its local axes, and its colliders against boxes and planes.
#ifndef KYN_SRC_COLLISION_SHAPES_BOX_H
#define KYN_SRC_COLLISION_SHAPES_BOX_H

#include <kyn/collision.h>

#include "collision/geom.h"

struct dxBox : public dxGeom {
  dVector3 side;  // full side lengths along the local axes
  dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz);
  void computeAABB() override;
};

// Colliders entered in the dispatch table: o1 of the first-named class, o2 of the second, under the common
// collider contract (dColliderFn).
int dCollideBoxBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
