// The cylinder geom: construction, parameters and its world bounding box.
#include "collision/shapes/cylinder.h"

#include <kyn/kynmath.h>

#include "core/report.h"
#include "world/records.h"

dxCylinder::dxCylinder(dSpaceID space, dReal r, dReal length) : dxGeom(space, 1) {
  dAASSERT(r >= 0 && length >= 0);
  type = dCylinderClass;
  radius = r;
  lz = length;
  updateZeroSizedFlag(!r || !length);
}

// Along world axis i the two cap discs reach radius*(|R(i,0)| + |R(i,1)|) from their centres (the box around
// each disc in its own plane), and the cap centres lie lz/2*|R(i,2)| either side of the position.
void dxCylinder::computeAABB() {
  const dReal *pos = final_posr->pos;
  const dReal *R = final_posr->R;
  for (int i = 0; i < 3; ++i) {
    const dReal *row = R + 4 * i;
    const dReal extent = radius * (dFabs(row[0]) + dFabs(row[1])) + REAL(0.5) * lz * dFabs(row[2]);
    aabb[2 * i] = pos[i] - extent;
    aabb[2 * i + 1] = pos[i] + extent;
  }
}

extern "C" {

KYN_API dGeomID dCreateCylinder(dSpaceID space, dReal radius, dReal length) {
  return new dxCylinder(space, radius, length);
}

KYN_API void dGeomCylinderSetParams(dGeomID g, dReal radius, dReal length) {
  dUASSERT(g && g->type == dCylinderClass, "argument not a ccylinder in %s()");
  dAASSERT(radius >= 0 && length >= 0);
  dxCylinder *c = static_cast<dxCylinder *>(g);
  c->radius = radius;
  c->lz = length;
  c->updateZeroSizedFlag(!radius || !length);
  dGeomMoved(g);
}

KYN_API void dGeomCylinderGetParams(dGeomID g, dReal *radius, dReal *length) {
  dUASSERT(g && g->type == dCylinderClass, "argument not a ccylinder in %s()");
  const dxCylinder *c = static_cast<const dxCylinder *>(g);
  *radius = c->radius;
  *length = c->lz;
}

}  // extern "C"
