// The sphere geom and its colliders against spheres, boxes and planes.

#include "core/report.h"

#include <kyn/kynmath.h>

#include "collision/geom.h"
#include "collision/shapes/box.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/sphere.h"
#include "collision/contact_geometry.h"
#include "world/records.h"

// ---- Sphere geom ---------------------------------------------------------------------------------------------

dxSphere::dxSphere(dSpaceID space, dReal r) : dxGeom(space, 1) {
  dAASSERT(r >= 0);
  type = dSphereClass;
  radius = r;
  updateZeroSizedFlag(!r);
}

void dxSphere::computeAABB() {
  const dReal *pos = final_posr->pos;
  aabb[0] = pos[0] - radius;
  aabb[1] = pos[0] + radius;
  aabb[2] = pos[1] - radius;
  aabb[3] = pos[1] + radius;
  aabb[4] = pos[2] - radius;
  aabb[5] = pos[2] + radius;
}

dGeomID dCreateSphere(dSpaceID space, dReal radius) { return new dxSphere(space, radius); }

void dGeomSphereSetRadius(dGeomID g, dReal radius) {
  dUASSERT(g && g->type == dSphereClass, "argument not a sphere in %s()");
  dAASSERT(radius >= 0);
  dxSphere *s = static_cast<dxSphere *>(g);
  s->radius = radius;
  s->updateZeroSizedFlag(!radius);
  dGeomMoved(g);
}

dReal dGeomSphereGetRadius(dGeomID g) {
  dUASSERT(g && g->type == dSphereClass, "argument not a sphere in %s()");
  return static_cast<dxSphere *>(g)->radius;
}

dReal dGeomSpherePointDepth(dGeomID g, dReal x, dReal y, dReal z) {
  dUASSERT(g && g->type == dSphereClass, "argument not a sphere in %s()");
  g->recomputePosr();
  const dReal *pos = g->final_posr->pos;
  const dVector3 point = {x, y, z, 0};
  return static_cast<dxSphere *>(g)->radius - dCalcPointsDistance3(point, pos);
}

// ---- Colliders -----------------------------------------------------------------------------------------------

int dCollideSphereSphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dSphereClass);
  dIASSERT(o2->type == dSphereClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  dxSphere *sphere1 = static_cast<dxSphere *>(o1);
  dxSphere *sphere2 = static_cast<dxSphere *>(o2);
  if (!dCollideSpheres(o1->final_posr->pos, sphere1->radius, o2->final_posr->pos, sphere2->radius, contact))
    return 0;
  setContactGeoms(contact, o1, o2);
  return 1;
}

// The box point nearest the centre is the centre clamped to the box's slabs, in the box frame. A centre
// inside the box is pushed out through its nearest face.
int dCollideSphereBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dSphereClass);
  dIASSERT(o2->type == dBoxClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxSphere *sphere = static_cast<dxSphere *>(o1);
  const dxBox *box = static_cast<dxBox *>(o2);
  const dReal *centre = o1->final_posr->pos;
  const dReal *boxPos = o2->final_posr->pos;
  const dReal *R = o2->final_posr->R;
  const dReal radius = sphere->radius;

  dVector3 p, l, t;
  dSubtractVectors3(p, centre, boxPos);
  l[0] = box->side[0] * REAL(0.5);
  l[1] = box->side[1] * REAL(0.5);
  l[2] = box->side[2] * REAL(0.5);
  t[0] = dDOT14(p, R + 0);
  t[1] = dDOT14(p, R + 1);
  t[2] = dDOT14(p, R + 2);

  bool onBorder = false;
  int firstClamped = 0;
  for (int i = 0; i < 3; ++i) {
    if (t[i] < -l[i]) {
      t[i] = -l[i];
    } else if (t[i] > l[i]) {
      t[i] = l[i];
    } else {
      continue;
    }
    if (!onBorder) firstClamped = i;
    onBorder = true;
  }

  if (!onBorder) {
    // Inside (the surface included): the face at distance l[i] - |t[i]| nearest the centre, lowest axis on ties.
    int mini = 0;
    dReal faceDistance = l[0] - dFabs(t[0]);
    for (int i = 1; i < 3; ++i) {
      const dReal di = l[i] - dFabs(t[i]);
      if (di < faceDistance) {
        mini = i;
        faceDistance = di;
      }
    }
    const dReal s = t[mini] > 0 ? REAL(1.0) : REAL(-1.0);
    dCopyVector3(contact->pos, centre);
    contact->normal[0] = s * R[4 * 0 + mini];
    contact->normal[1] = s * R[4 * 1 + mini];
    contact->normal[2] = s * R[4 * 2 + mini];
    contact->depth = faceDistance + radius;
    setContactGeoms(contact, o1, o2);
    return 1;
  }

  dVector3 q, r;
  dMULTIPLY0_331(q, R, t);
  dSubtractVectors3(r, p, q);
  const dReal depth = radius - dSqrt(dDOT(r, r));
  if (depth < 0) return 0;

  dAddVectors3(contact->pos, q, boxPos);
  dCopyVector3(contact->normal, r);
  if (!dSafeNormalize3(contact->normal)) {
    // The centre lies on the box surface to within rounding (possible only for a radius of about 0): the
    // outward normal of a face it was clamped to is the separating direction.
    const dReal s = t[firstClamped] > 0 ? REAL(1.0) : REAL(-1.0);
    contact->normal[0] = s * R[4 * 0 + firstClamped];
    contact->normal[1] = s * R[4 * 1 + firstClamped];
    contact->normal[2] = s * R[4 * 2 + firstClamped];
  }
  contact->depth = depth;
  setContactGeoms(contact, o1, o2);
  return 1;
}

int dCollideSpherePlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dSphereClass);
  dIASSERT(o2->type == dPlaneClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxSphere *sphere = static_cast<dxSphere *>(o1);
  const dxPlane *plane = static_cast<dxPlane *>(o2);
  const dReal *centre = o1->final_posr->pos;
  const dReal radius = sphere->radius;

  // The sphere's deepest point is centre - radius*n, at depth d - n.centre + radius behind the plane.
  const dReal depth = plane->p[3] - dDOT(plane->p, centre) + radius;
  if (depth < 0) return 0;
  dCopyVector3(contact->normal, plane->p);
  dAddScaledVector3(contact->pos, centre, plane->p, -radius);
  contact->depth = depth;
  setContactGeoms(contact, o1, o2);
  return 1;
}
