/*
 * Builds plane geoms: the constructor stores the four coefficients in p in argument order, and the
 * bounding box comes from dInfiniteAABB without reading them.
 */
#include "config.h"

#include "collision_kernel.h"
#include "collision_std.h"
#include "collision_util.h"

dxPlane::dxPlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d) : dxGeom(space, 0) {
  type = dPlaneClass;
  p[0] = a;
  p[1] = b;
  p[2] = c;
  p[3] = d;
}

void dxPlane::computeAABB() { dInfiniteAABB(this, aabb); }

dGeomID dCreatePlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d) { return new dxPlane(space, a, b, c, d); }
void dGeomPlaneSetParams(dGeomID, dReal, dReal, dReal, dReal) {}
void dGeomPlaneGetParams(dGeomID, dVector4) {}
dReal dGeomPlanePointDepth(dGeomID, dReal, dReal, dReal) { return 0; }
