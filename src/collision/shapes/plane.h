// Plane geom: the non-placeable half-space a*x + b*y + c*z <= d.
#ifndef KYN_SRC_COLLISION_SHAPES_PLANE_H
#define KYN_SRC_COLLISION_SHAPES_PLANE_H

#include <kyn/collision.h>

#include "collision/geom.h"

// The half-space a*x + b*y + c*z <= d, stored as (a, b, c, d) with (a, b, c) of unit length; not placeable.
struct dxPlane : public dxGeom {
  dReal p[4];
  dxPlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d);
  void computeAABB() override;
};

#endif
