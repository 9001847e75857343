#include "config.h"

#include "collision_kernel.h"
#include "collision_std.h"
#include "collision_util.h"

dxBox::dxBox(dSpaceID space, dReal lx, dReal ly, dReal lz) : dxGeom(space, 1) {
  dAASSERT(lx >= 0 && ly >= 0 && lz >= 0);
  type = dBoxClass;
  side[0] = lx;
  side[1] = ly;
  side[2] = lz;
  side[3] = 0;
  updateZeroSizedFlag(!lx || !ly || !lz);
}

void dxBox::computeAABB() {}

dGeomID dCreateBox(dSpaceID space, dReal lx, dReal ly, dReal lz) { return new dxBox(space, lx, ly, lz); }
void dGeomBoxSetLengths(dGeomID, dReal, dReal, dReal) {}
void dGeomBoxGetLengths(dGeomID, dVector3) {}
dReal dGeomBoxPointDepth(dGeomID, dReal, dReal, dReal) { return 0; }

int dBoxBox(const dReal *, const dReal *, const dReal *, const dReal *, const dReal *, const dReal *, dReal *,
            dReal *, int *, int, dContactGeom *, int) {
  return 0;
}

int dCollideBoxBox(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
int dCollideBoxPlane(dxGeom *, dxGeom *, int, dContactGeom *, int) { return 0; }
