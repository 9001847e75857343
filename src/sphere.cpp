/*
 * Builds sphere geoms on the heap: the constructor tags the base geom with the sphere class, keeps
 * the radius and flags the geom when that radius is zero.
 */
#include "config.h"

#include "collision_kernel.h"
#include "collision_std.h"
#include "collision_util.h"

dxSphere::dxSphere(dSpaceID space, dReal r) : dxGeom(space, 1) {
  dAASSERT(r >= 0);
  type = dSphereClass;
  radius = r;
  // True only for a radius of exactly 0, which the assertion above lets through.
  updateZeroSizedFlag(!r);
}

void dxSphere::computeAABB() {}

dGeomID dCreateSphere(dSpaceID space, dReal radius) { return new dxSphere(space, radius); }
void dGeomSphereSetRadius(dGeomID, dReal) {}
dReal dGeomSphereGetRadius(dGeomID) { return 0; }
dReal dGeomSpherePointDepth(dGeomID, dReal, dReal, dReal) { return 0; }

int dCollideSphereSphere(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
int dCollideSphereBox(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
int dCollideSpherePlane(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
