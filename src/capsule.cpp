/*
 * Creates capsule geoms: the factory function allocates one on the heap, and its constructor
 * checks and stores the dimensions.
 */
#include "config.h"

#include "collision_kernel.h"
#include "collision_std.h"
#include "collision_util.h"

dxCapsule::dxCapsule(dSpaceID space, dReal r, dReal length) : dxGeom(space, 1) {
  dAASSERT(r >= 0 && length >= 0);
  type = dCapsuleClass;
  radius = r;
  lz = length;
  // Only the radius decides: radius 0.5 with length 0 is still a sphere, so this passes false,
  // while radius 0 with length 2 has no volume and passes true.
  updateZeroSizedFlag(!r);
}

void dxCapsule::computeAABB() {}

dGeomID dCreateCapsule(dSpaceID space, dReal radius, dReal length) { return new dxCapsule(space, radius, length); }
void dGeomCapsuleSetParams(dGeomID, dReal, dReal) {}
void dGeomCapsuleGetParams(dGeomID, dReal *, dReal *) {}
dReal dGeomCapsulePointDepth(dGeomID, dReal, dReal, dReal) { return 0; }

int dCollideCapsuleSphere(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
int dCollideCapsuleBox(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
int dCollideCapsuleCapsule(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
int dCollideCapsulePlane(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
