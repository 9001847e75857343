// The primitive shapes' colliders entered in the dispatch table. Each takes o1 of the first-named class and
// o2 of the second and follows the common collider contract (dColliderFn).
#ifndef KYN_SRC_COLLISION_STD_H
#define KYN_SRC_COLLISION_STD_H

#include <kyn/collision.h>

#include "collision_kernel.h"

int dCollideSphereSphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideSphereBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideSpherePlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideBoxBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideBoxPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCapsuleSphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCapsuleBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCapsuleCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideCapsulePlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

// Shape records. Each class sets its class number and parameters after the common dxGeom part and fills
// its world AABB from final_posr.
struct dxSphere : public dxGeom {
  dReal radius;
  dxSphere(dSpaceID space, dReal radius);
  void computeAABB() override;
};

struct dxBox : public dxGeom {
  dVector3 side;  // full side lengths along the local axes
  dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz);
  void computeAABB() override;
};

struct dxCapsule : public dxGeom {
  dReal radius;
  dReal lz;  // distance between the two cap centres
  dxCapsule(dSpaceID space, dReal radius, dReal length);
  void computeAABB() override;
};

// The half-space a*x + b*y + c*z <= d, stored as (a, b, c, d) with (a, b, c) of unit length; not placeable.
struct dxPlane : public dxGeom {
  dReal p[4];
  dxPlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d);
  void computeAABB() override;
};

#endif
