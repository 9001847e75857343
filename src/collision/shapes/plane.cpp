// The plane geom: its record, its infinite bounding box and its point depth.

#include "core/report.h"

#include <cmath>

#include <kyn/kynmath.h>

#include "collision/geom.h"
#include "collision/shapes/plane.h"
#include "collision/contact_geometry.h"

namespace {

// Scale (a, b, c, d) so that the normal (a, b, c) has unit length; the half-space is unchanged. A zero normal
// describes no plane: it becomes x <= 0.
void make_sure_plane_normal_has_unit_length(dReal p[4]) {
  const dReal l = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  if ((l < REAL(1e-30) && (p[0] != 0 || p[1] != 0 || p[2] != 0)) || (l > REAL(1e30) && l >= l)) {
    // The squares of a tiny normal lose their precision below the normal range of floats (or vanish), those
    // of a huge one overflow: normalise it in double precision, where neither happens.
    const double x = p[0], y = p[1], z = p[2];
    const double k = 1 / std::sqrt(x * x + y * y + z * z);
    p[0] = dReal(x * k);
    p[1] = dReal(y * k);
    p[2] = dReal(z * k);
    p[3] = dReal(p[3] * k);
  } else if (l > 0) {
    const dReal k = dRecipSqrt(l);
    p[0] *= k;
    p[1] *= k;
    p[2] *= k;
    p[3] *= k;
  } else {
    p[0] = 1;
    p[1] = 0;
    p[2] = 0;
    p[3] = 0;
  }
}

}  // namespace

dxPlane::dxPlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d) : dxGeom(space, 0) {
  type = dPlaneClass;
  p[0] = a;
  p[1] = b;
  p[2] = c;
  p[3] = d;
  make_sure_plane_normal_has_unit_length(p);
}

// Unbounded, except along a world axis the normal is aligned with: n = +e gives coordinate <= d, n = -e
// gives coordinate >= -d.
void dxPlane::computeAABB() {
  aabb[0] = -dInfinity;
  aabb[1] = dInfinity;
  aabb[2] = -dInfinity;
  aabb[3] = dInfinity;
  aabb[4] = -dInfinity;
  aabb[5] = dInfinity;

  int axis = -1;
  if (p[1] == 0 && p[2] == 0)
    axis = 0;
  else if (p[0] == 0 && p[2] == 0)
    axis = 1;
  else if (p[0] == 0 && p[1] == 0)
    axis = 2;
  if (axis < 0) return;
  if (p[axis] > 0)
    aabb[2 * axis + 1] = p[3];
  else
    aabb[2 * axis] = -p[3];
}

dGeomID dCreatePlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d) { return new dxPlane(space, a, b, c, d); }

void dGeomPlaneSetParams(dGeomID g, dReal a, dReal b, dReal c, dReal d) {
  dUASSERT(g && g->type == dPlaneClass, "argument not a plane in %s()");
  dxPlane *plane = static_cast<dxPlane *>(g);
  plane->p[0] = a;
  plane->p[1] = b;
  plane->p[2] = c;
  plane->p[3] = d;
  make_sure_plane_normal_has_unit_length(plane->p);
  dGeomMoved(g);
}

void dGeomPlaneGetParams(dGeomID g, dVector4 result) {
  dUASSERT(g && g->type == dPlaneClass, "argument not a plane in %s()");
  const dxPlane *plane = static_cast<dxPlane *>(g);
  result[0] = plane->p[0];
  result[1] = plane->p[1];
  result[2] = plane->p[2];
  result[3] = plane->p[3];
}

dReal dGeomPlanePointDepth(dGeomID g, dReal x, dReal y, dReal z) {
  dUASSERT(g && g->type == dPlaneClass, "argument not a plane in %s()");
  const dReal *p = static_cast<dxPlane *>(g)->p;
  return p[3] - (p[0] * x + p[1] * y + p[2] * z);
}
