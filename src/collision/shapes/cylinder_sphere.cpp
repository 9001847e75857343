// The cylinder-sphere collider: the sphere centre against the cylinder's side, its two caps and their rims.
#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/sphere.h"
#include "core/report.h"
#include "world/records.h"

// With a the axis, B the bottom cap centre and S the sphere centre, s = a.(S - B) is the centre's height above
// the bottom cap and vDirC = B + s*a - S runs from the centre to the nearest axis point, |vDirC| = dist.
// Outside the infinite cylinder (dist > r) and beyond a cap the nearest cylinder point is on that cap's rim;
// otherwise the sphere is pushed out through whichever of the side (r - dist) and the two cap planes (s and
// L - s) is nearest, which for a centre outside the side is always the side.
int dCollideCylinderSphere(dxGeom *Cylinder, dxGeom *Sphere, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(Cylinder->type == dCylinderClass);
  dIASSERT(Sphere->type == dSphereClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxCylinder *cylinder = static_cast<const dxCylinder *>(Cylinder);
  const dReal radius = cylinder->radius;
  const dReal length = cylinder->lz;
  const dReal sphereRadius = static_cast<const dxSphere *>(Sphere)->radius;
  const dReal *R = Cylinder->final_posr->R;
  const dReal *centre = Cylinder->final_posr->pos;
  const dReal *S = Sphere->final_posr->pos;
  const dVector3 axis = {R[2], R[6], R[10], 0};

  dVector3 bottom, top;
  dAddScaledVector3(bottom, centre, axis, -REAL(0.5) * length);
  dAddScaledVector3(top, centre, axis, REAL(0.5) * length);

  dVector3 fromBottom;
  dSubtractVectors3(fromBottom, S, bottom);
  const dReal s = dDOT(axis, fromBottom);
  if (s < -sphereRadius || s > length + sphereRadius) return 0;

  dVector3 vDirC;
  for (int i = 0; i < 3; ++i) vDirC[i] = bottom[i] + s * axis[i] - S[i];
  const dReal dist = dVector3Length(vDirC);
  if (dist > radius + sphereRadius) return 0;

  dReal depth;
  if (dist > radius && (s < 0 || s > length)) {
    // Beyond a cap and outside the side: the nearest point is the rim point below (or above) the centre,
    // rimCentre - r*vDirC/dist, at distance sqrt(h^2 + (dist - r)^2) with h the height beyond the cap.
    const dReal *rimCentre = s < 0 ? bottom : top;
    const dReal beyond = s < 0 ? s : s - length;
    const dReal gap = dSqrt(beyond * beyond + (dist - radius) * (dist - radius));
    depth = sphereRadius - gap;
    if (depth < 0) return 0;
    const dReal k = radius / dist;
    for (int i = 0; i < 3; ++i) contact->pos[i] = rimCentre[i] - k * vDirC[i];
    if (gap > 0) {
      for (int i = 0; i < 3; ++i) contact->normal[i] = (contact->pos[i] - S[i]) / gap;
    } else {
      // The centre is on the rim itself: push the sphere off along the cap's outward normal.
      const dReal sign = s < 0 ? REAL(1.0) : REAL(-1.0);
      for (int i = 0; i < 3; ++i) contact->normal[i] = sign * axis[i];
    }
  } else if (s >= radius - dist && radius - dist <= length - s) {
    // The side is at least as near as either cap.
    depth = radius + sphereRadius - dist;
    if (depth < 0) return 0;
    if (dist > 0) {
      if (dist > sphereRadius + REAL(0.0001)) {
        dAddScaledVector3(contact->pos, S, vDirC, sphereRadius / dist);
      } else {
        dAddVectors3(contact->pos, S, vDirC);
      }
      for (int i = 0; i < 3; ++i) contact->normal[i] = vDirC[i] / dist;
    } else {
      // The centre lies on the axis: every direction across the axis is as near to the side as any other.
      // Take the cylinder's local x axis, the one direction fixed by its pose.
      dAddVectors3(contact->pos, S, vDirC);
      contact->normal[0] = R[0];
      contact->normal[1] = R[4];
      contact->normal[2] = R[8];
    }
  } else if (s <= REAL(0.5) * length) {
    // Nearer the bottom cap: the sphere leaves through it, the cylinder moves up its axis.
    depth = s + sphereRadius;
    if (depth < 0) return 0;
    dAddScaledVector3(contact->pos, S, axis, sphereRadius);
    dCopyVector3(contact->normal, axis);
  } else {
    depth = length + sphereRadius - s;
    if (depth < 0) return 0;
    dAddScaledVector3(contact->pos, S, axis, -sphereRadius);
    for (int i = 0; i < 3; ++i) contact->normal[i] = -axis[i];
  }
  contact->depth = depth;
  setContactGeoms(contact, Cylinder, Sphere);
  return 1;
}
