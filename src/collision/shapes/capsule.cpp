// The capsule geom and its colliders against spheres, boxes, capsules and planes.

#include "core/report.h"

#include <kyn/kynmath.h>

#include "collision/geom.h"
#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/sphere.h"
#include "collision/contact_geometry.h"
#include "world/records.h"

// ---- Capsule geom --------------------------------------------------------------------------------------------
// The axis is the local z axis, the third column of the world rotation; the cap centres sit at
// position +- axis*lz/2.

dxCapsule::dxCapsule(dSpaceID space, dReal r, dReal length) : dxGeom(space, 1) {
  dAASSERT(r >= 0 && length >= 0);
  type = dCapsuleClass;
  radius = r;
  lz = length;
  updateZeroSizedFlag(!r);
}

// The segment spans lz*|R(i, 2)| along world axis i, and the sphere swept along it adds radius each way.
void dxCapsule::computeAABB() {
  const dReal *pos = final_posr->pos;
  const dReal *R = final_posr->R;
  const dReal xrange = radius + REAL(0.5) * dFabs(R[2] * lz);
  const dReal yrange = radius + REAL(0.5) * dFabs(R[6] * lz);
  const dReal zrange = radius + REAL(0.5) * dFabs(R[10] * lz);
  aabb[0] = pos[0] - xrange;
  aabb[1] = pos[0] + xrange;
  aabb[2] = pos[1] - yrange;
  aabb[3] = pos[1] + yrange;
  aabb[4] = pos[2] - zrange;
  aabb[5] = pos[2] + zrange;
}

dGeomID dCreateCapsule(dSpaceID space, dReal radius, dReal length) { return new dxCapsule(space, radius, length); }

void dGeomCapsuleSetParams(dGeomID g, dReal radius, dReal length) {
  dUASSERT(g && g->type == dCapsuleClass, "argument not a ccylinder in %s()");
  dAASSERT(radius >= 0 && length >= 0);
  dxCapsule *c = static_cast<dxCapsule *>(g);
  c->radius = radius;
  c->lz = length;
  c->updateZeroSizedFlag(!radius);
  dGeomMoved(g);
}

void dGeomCapsuleGetParams(dGeomID g, dReal *radius, dReal *length) {
  dUASSERT(g && g->type == dCapsuleClass, "argument not a ccylinder in %s()");
  const dxCapsule *c = static_cast<dxCapsule *>(g);
  *radius = c->radius;
  *length = c->lz;
}

dReal dGeomCapsulePointDepth(dGeomID g, dReal x, dReal y, dReal z) {
  dUASSERT(g && g->type == dCapsuleClass, "argument not a ccylinder in %s()");
  g->recomputePosr();
  const dxCapsule *c = static_cast<dxCapsule *>(g);
  const dReal *pos = g->final_posr->pos;
  const dReal *R = g->final_posr->R;
  const dVector3 point = {x, y, z, 0};
  const dVector3 axis = {R[2], R[6], R[10], 0};

  // Nearest point of the segment: the foot of the point on the axis, clamped to the caps.
  dVector3 d, q;
  dSubtractVectors3(d, point, pos);
  dReal t = dDOT(d, axis);
  const dReal halfLength = c->lz * REAL(0.5);
  if (t < -halfLength) t = -halfLength;
  if (t > halfLength) t = halfLength;
  dAddScaledVector3(q, pos, axis, t);
  return c->radius - dCalcPointsDistance3(point, q);
}

// ---- Colliders -----------------------------------------------------------------------------------------------
// A capsule is a sphere swept along its segment, so each contact is the sphere contact between the
// capsule's segment point and the other shape's nearest point.

namespace {

inline void capsuleAxis(const dxGeom *g, dVector3 axis) {
  const dReal *R = g->final_posr->R;
  axis[0] = R[2];
  axis[1] = R[6];
  axis[2] = R[10];
  axis[3] = 0;
}

}  // namespace

int dCollideCapsuleSphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dCapsuleClass);
  dIASSERT(o2->type == dSphereClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxCapsule *capsule = static_cast<dxCapsule *>(o1);
  const dxSphere *sphere = static_cast<dxSphere *>(o2);
  const dReal *pos = o1->final_posr->pos;
  const dReal *centre = o2->final_posr->pos;
  dVector3 axis, d, q;
  capsuleAxis(o1, axis);

  dSubtractVectors3(d, centre, pos);
  dReal t = dDOT(d, axis);
  const dReal halfLength = capsule->lz * REAL(0.5);
  if (t < -halfLength) t = -halfLength;
  if (t > halfLength) t = halfLength;
  dAddScaledVector3(q, pos, axis, t);
  if (!dCollideSpheres(q, capsule->radius, centre, sphere->radius, contact)) return 0;
  setContactGeoms(contact, o1, o2);
  return 1;
}

int dCollideCapsuleBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dCapsuleClass);
  dIASSERT(o2->type == dBoxClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxCapsule *capsule = static_cast<dxCapsule *>(o1);
  const dxBox *box = static_cast<dxBox *>(o2);
  const dReal *pos = o1->final_posr->pos;
  const dReal *boxPos = o2->final_posr->pos;
  const dReal *R = o2->final_posr->R;
  const dReal radius = capsule->radius;
  dVector3 axis;
  capsuleAxis(o1, axis);

  const dReal halfLength = capsule->lz * REAL(0.5);
  dVector3 p1, p2;
  dAddScaledVector3(p1, pos, axis, halfLength);
  dAddScaledVector3(p2, pos, axis, -halfLength);

  // The segment in the box frame, q(t) = s + t*v for 0 <= t <= 1, and the part of it inside the box's three
  // slabs |q_i| <= l_i.
  dVector3 tmp, s, v, l;
  dSubtractVectors3(tmp, p1, boxPos);
  dMULTIPLY1_331(s, R, tmp);
  dSubtractVectors3(tmp, p2, p1);
  dMULTIPLY1_331(v, R, tmp);
  for (int i = 0; i < 3; ++i) l[i] = box->side[i] * REAL(0.5);

  dReal tEnter = 0, tLeave = 1;
  for (int i = 0; i < 3 && tEnter <= tLeave; ++i) {
    if (v[i] == 0) {
      if (dFabs(s[i]) > l[i]) tLeave = -1;
      continue;
    }
    dReal ta = (-l[i] - s[i]) / v[i];
    dReal tb = (l[i] - s[i]) / v[i];
    if (ta > tb) {
      const dReal swap = ta;
      ta = tb;
      tb = swap;
    }
    if (ta > tEnter) tEnter = ta;
    if (tb < tLeave) tLeave = tb;
  }

  if (tEnter > tLeave) {
    // The segment misses the box: the contact is the sphere of the capsule's nearest segment point against
    // the nearest box point, with the normal from the box towards the segment.
    dVector3 pl, pb;
    dClosestLineBoxPoints(p1, p2, boxPos, R, box->side, pl, pb);
    if (!dCollideSpheres(pl, radius, pb, 0, contact)) return 0;
    setContactGeoms(contact, o1, o2);
    return 1;
  }

  // The segment meets the box: push the capsule out through the face that needs the least travel. Along the
  // outward normal of face +i the capsule must move until its lowest point in that direction,
  // min(q1_i, q2_i) - radius, reaches the face at l_i; face -i likewise with the highest point.
  const dReal q2[3] = {s[0] + v[0], s[1] + v[1], s[2] + v[2]};
  int bestAxis = 0;
  dReal bestSign = 1;
  dReal bestDepth = dInfinity;
  for (int i = 0; i < 3; ++i) {
    const dReal lo = dMin(s[i], q2[i]);
    const dReal hi = dMax(s[i], q2[i]);
    const dReal depthPlus = l[i] - lo + radius;
    const dReal depthMinus = l[i] + hi + radius;
    if (depthPlus < bestDepth) {
      bestDepth = depthPlus;
      bestAxis = i;
      bestSign = 1;
    }
    if (depthMinus < bestDepth) {
      bestDepth = depthMinus;
      bestAxis = i;
      bestSign = -1;
    }
  }

  // The middle of the segment's chord through the box lies inside both shapes.
  const dReal tMid = REAL(0.5) * (tEnter + tLeave);
  for (int i = 0; i < 3; ++i) contact->pos[i] = p1[i] + tMid * (p2[i] - p1[i]);
  contact->normal[0] = bestSign * R[4 * 0 + bestAxis];
  contact->normal[1] = bestSign * R[4 * 1 + bestAxis];
  contact->normal[2] = bestSign * R[4 * 2 + bestAxis];
  contact->depth = bestDepth;
  setContactGeoms(contact, o1, o2);
  return 1;
}

int dCollideCapsuleCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dCapsuleClass);
  dIASSERT(o2->type == dCapsuleClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxCapsule *cap1 = static_cast<dxCapsule *>(o1);
  const dxCapsule *cap2 = static_cast<dxCapsule *>(o2);
  const dReal *pos1 = o1->final_posr->pos;
  const dReal *pos2 = o2->final_posr->pos;
  dVector3 axis1, axis2;
  capsuleAxis(o1, axis1);
  capsuleAxis(o2, axis2);
  const dReal h1 = cap1->lz * REAL(0.5);
  const dReal h2 = cap2->lz * REAL(0.5);
  const dReal r1 = cap1->radius;
  const dReal r2 = cap2->radius;

  const dReal k = dDOT(axis1, axis2);
  if (1 - k * k < REAL(1e-5)) {
    // Nearly parallel axes. With axis 2 turned to agree with axis 1, capsule 2's segment spans
    // [-h2 - s, h2 - s] in axis 1's parameter (s = axis1.(pos1 - pos2)); where the two spans overlap, the
    // capsules touch along a line and the ends of the overlap give two contacts.
    if (k < 0) dScaleVector3(axis2, -1);
    dVector3 d;
    dSubtractVectors3(d, pos1, pos2);
    const dReal s = dDOT(axis1, d);
    const dReal lo = dMax(-h1, -h2 - s);
    const dReal hi = dMin(h1, h2 - s);
    if (lo <= hi) {
      dVector3 q1, q2;
      if ((flags & NUMC_MASK) >= 2 && lo < hi) {
        // Both ends are met in records of their own: the host's array gets them only when both touch.
        dContactGeom ends[2];
        dAddScaledVector3(q1, pos1, axis1, lo);
        dAddScaledVector3(q2, pos2, axis2, lo + s);
        if (dCollideSpheres(q1, r1, q2, r2, &ends[0])) {
          dAddScaledVector3(q1, pos1, axis1, hi);
          dAddScaledVector3(q2, pos2, axis2, hi + s);
          if (dCollideSpheres(q1, r1, q2, r2, &ends[1])) {
            for (int e = 0; e < 2; ++e) {
              dContactGeom *c = contactAt(contact, e, skip);
              dCopyVector3(c->pos, ends[e].pos);
              dCopyVector3(c->normal, ends[e].normal);
              c->depth = ends[e].depth;
              setContactGeoms(c, o1, o2);
            }
            return 2;
          }
        }
      }
      const dReal m = REAL(0.5) * (lo + hi);
      dAddScaledVector3(q1, pos1, axis1, m);
      dAddScaledVector3(q2, pos2, axis2, m + s);
      if (dCollideSpheres(q1, r1, q2, r2, contact)) {
        setContactGeoms(contact, o1, o2);
        return 1;
      }
      // Axes a little apart may meet near one end of the overlap only: the segments' closest points below.
    }
  }

  dVector3 a1, a2, b1, b2, c1, c2;
  dAddScaledVector3(a1, pos1, axis1, h1);
  dAddScaledVector3(a2, pos1, axis1, -h1);
  dAddScaledVector3(b1, pos2, axis2, h2);
  dAddScaledVector3(b2, pos2, axis2, -h2);
  dClosestLineSegmentPoints(a1, a2, b1, b2, c1, c2);
  if (!dCollideSpheres(c1, r1, c2, r2, contact)) return 0;
  setContactGeoms(contact, o1, o2);
  return 1;
}

int dCollideCapsulePlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dCapsuleClass);
  dIASSERT(o2->type == dPlaneClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const dxCapsule *capsule = static_cast<dxCapsule *>(o1);
  const dxPlane *plane = static_cast<dxPlane *>(o2);
  const dReal *pos = o1->final_posr->pos;
  const dReal *n = plane->p;
  const dReal radius = capsule->radius;
  dVector3 axis;
  capsuleAxis(o1, axis);

  // The cap centre on the side the normal points away from is the deeper one.
  const dReal sign = dDOT(n, axis) > 0 ? REAL(-1.0) : REAL(1.0);
  const dReal halfLength = capsule->lz * REAL(0.5);
  dVector3 c1;
  dAddScaledVector3(c1, pos, axis, sign * halfLength);
  const dReal depth1 = plane->p[3] - dDOT(n, c1) + radius;
  if (depth1 < 0) return 0;
  dCopyVector3(contact->normal, n);
  dAddScaledVector3(contact->pos, c1, n, -radius);
  contact->depth = depth1;
  setContactGeoms(contact, o1, o2);
  if ((flags & NUMC_MASK) < 2) return 1;

  dVector3 c2;
  dAddScaledVector3(c2, pos, axis, -sign * halfLength);
  const dReal depth2 = plane->p[3] - dDOT(n, c2) + radius;
  if (depth2 < 0) return 1;
  dContactGeom *second = contactAt(contact, 1, skip);
  dCopyVector3(second->normal, n);
  dAddScaledVector3(second->pos, c2, n, -radius);
  second->depth = depth2;
  setContactGeoms(second, o1, o2);
  return 2;
}
