// The cylinder-plane collider: the lowest points of the two cap rims, or four rim points of a cylinder
// standing on a cap.
#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/plane.h"
#include "core/report.h"
#include "world/records.h"

// The plane is n.x <= d with n of unit length; a point x lies d - n.x deep. With a the axis and k = a.n, a rim
// point P + V (P a cap centre, V of length r in the cap plane) is deepest for V along the projection of -n
// onto the cap plane, a*k - n, of length sqrt(1 - k^2). When |k| is within 1e-4 of 1 the cylinder stands on
// a cap and the rim is nearly level: four rim points 90 degrees apart are reported instead.
int dCollideCylinderPlane(dxGeom *Cylinder, dxGeom *Plane, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(Cylinder->type == dCylinderClass);
  dIASSERT(Plane->type == dPlaneClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxCylinder *cylinder = static_cast<const dxCylinder *>(Cylinder);
  const dReal *plane = static_cast<const dxPlane *>(Plane)->p;
  const dReal radius = cylinder->radius;
  const dReal halfLength = REAL(0.5) * cylinder->lz;
  const dReal *R = Cylinder->final_posr->R;
  const dReal *centre = Cylinder->final_posr->pos;
  const dVector3 axis = {R[2], R[6], R[10], 0};
  const int room = flags & NUMC_MASK;

  dVector3 P1, P2;
  dAddScaledVector3(P1, centre, axis, -halfLength);
  dAddScaledVector3(P2, centre, axis, halfLength);

  const dReal k = dDOT(axis, plane);
  const dReal kk = k < 0 ? k + REAL(1.0) : k - REAL(1.0);
  int count = 0;

  if (kk > -REAL(0.0001) && kk < REAL(0.0001)) {
    // Standing on a cap: the lower cap is the one deeper in the plane.
    const dReal t1 = plane[3] - dDOT(plane, P1);
    const dReal t2 = plane[3] - dDOT(plane, P2);
    const dReal *C;
    if (t1 >= t2) {
      if (t1 < 0) return 0;
      C = P1;
    } else {
      if (t2 < 0) return 0;
      C = P2;
    }
    // V2 along the rim's downhill direction a*k - n where the cylinder is tilted measurably, so that the
    // first candidate is the deepest rim point; an exactly upright cylinder takes any direction in the cap.
    dVector3 V1, V2;
    dVector3 downhill = {axis[0] * k - plane[0], axis[1] * k - plane[1], axis[2] * k - plane[2], 0};
    if (dVector3LengthSquare(downhill) > REAL(1e-10) && dSafeNormalize3(downhill)) {
      dScaleVector3(downhill, radius);
      dCopyVector3(V2, downhill);
      dCalcVectorCross3(V1, axis, V2);  // a x V2: of length r, across the axis and V2
    } else {
      dVector3 u = {axis[0], axis[1], axis[2], 0};
      if (axis[0] > -REAL(0.0001) && axis[0] < REAL(0.0001))
        u[0] += REAL(1.0);
      else
        u[1] += REAL(1.0);
      dCalcVectorCross3(V1, u, axis);
      _dNormalize3(V1);
      dScaleVector3(V1, radius);
      dCalcVectorCross3(V2, V1, axis);
    }
    const dReal signs[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    for (int i = 0; i < 4 && count < room; ++i) {
      dVector3 point;
      for (int j = 0; j < 3; ++j) point[j] = C[j] + signs[i][0] * V1[j] + signs[i][1] * V2[j];
      const dReal depth = plane[3] - dDOT(plane, point);
      if (depth > 0) {
        dContactGeom *c = contactAt(contact, count, skip);
        dCopyVector3(c->pos, point);
        dCopyVector3(c->normal, plane);
        c->depth = depth;
        setContactGeoms(c, Cylinder, Plane);
        ++count;
      }
    }
    return count;
  }

  // Tilted: the deepest point of each rim, the deeper one first, so that a caller with room for one contact
  // gets the point that says how far the cylinder is in.
  dVector3 V = {axis[0] * k - plane[0], axis[1] * k - plane[1], axis[2] * k - plane[2], 0};
  _dNormalize3(V);
  dScaleVector3(V, radius);
  const bool topDeeper = dDOT(plane, P2) < dDOT(plane, P1);
  const dReal *caps[2] = {topDeeper ? P2 : P1, topDeeper ? P1 : P2};
  for (int i = 0; i < 2 && count < room; ++i) {
    dVector3 point;
    dAddVectors3(point, caps[i], V);
    const dReal depth = plane[3] - dDOT(plane, point);
    if (depth >= 0) {
      dContactGeom *c = contactAt(contact, count, skip);
      dCopyVector3(c->pos, point);
      dCopyVector3(c->normal, plane);
      c->depth = depth;
      setContactGeoms(c, Cylinder, Plane);
      ++count;
    }
  }
  return count;
}
