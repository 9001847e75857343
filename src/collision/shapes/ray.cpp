// The ray geom: construction, length, start and direction, flags, its bounding box, and its colliders
// against the sphere, box, capsule, cylinder and plane.
#include "collision/shapes/ray.h"

#include <kyn/kynmath.h>
#include <kyn/rotation.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/sphere.h"
#include "core/report.h"
#include "world/records.h"

dxRay::dxRay(dSpaceID space, dReal rayLength) : dxGeom(space, 1) {
  type = dRayClass;
  length = rayLength;
}

// The segment from start to start + length*dir; its box spans both ends on each axis.
void dxRay::computeAABB() {
  const dReal *pos = final_posr->pos;
  const dReal *R = final_posr->R;
  const dReal end[3] = {pos[0] + R[2] * length, pos[1] + R[6] * length, pos[2] + R[10] * length};
  for (int i = 0; i < 3; ++i) {
    aabb[2 * i] = dMin(pos[i], end[i]);
    aabb[2 * i + 1] = dMax(pos[i], end[i]);
  }
}

namespace {

#define CHECK_RAY(g) dUASSERT((g) && (g)->type == dRayClass, "argument not a ray in %s()")

inline void setFlag(dxGeom *g, int flag, int on) {
  if (on)
    g->gflags |= flag;
  else
    g->gflags &= ~flag;
}

// Start and unit direction of a ray in world coordinates.
struct RayLine {
  const dReal *start;
  dVector3 dir;
  dReal length;
  explicit RayLine(const dxGeom *g) : start(g->final_posr->pos), length(static_cast<const dxRay *>(g)->length) {
    const dReal *R = g->final_posr->R;
    dir[0] = R[2];
    dir[1] = R[6];
    dir[2] = R[10];
    dir[3] = 0;
  }
};

// The hit at distance alpha with the surface normal n (any length, sign already chosen). A normal that
// cannot be normalised - a hit at the very centre of a shape of size 0 - becomes -dir, which faces the start
// as every ray normal does.
void writeHit(dContactGeom *contact, const RayLine &ray, dReal alpha, const dReal *n, dxGeom *o1, dxGeom *o2) {
  dAddScaledVector3(contact->pos, ray.start, ray.dir, alpha);
  dCopyVector3(contact->normal, n);
  if (!dSafeNormalize3(contact->normal)) {
    for (int i = 0; i < 3; ++i) contact->normal[i] = -ray.dir[i];
  }
  contact->depth = alpha;
  setContactGeoms(contact, o1, o2);
}

// Ray against the sphere (centre, radius): with q = start - centre, |q + alpha*dir|^2 = radius^2 gives
// alpha = -B -+ sqrt(B^2 - C), B = q.dir, C = q.q - radius^2 (C < 0: the start is inside). mode 0 takes the
// first crossing ahead of the start; mode 1, for a start outside the sphere, the far one (the exit from a
// capsule's cap). The normal points out of the sphere, or into it when the start is inside or mode is 1.
int ray_sphere_helper(dxGeom *rayGeom, dxGeom *other, const RayLine &ray, const dReal *centre, dReal radius,
                      dContactGeom *contact, int mode) {
  dVector3 q;
  dSubtractVectors3(q, ray.start, centre);
  const dReal B = dDOT(q, ray.dir);
  const dReal C = dDOT(q, q) - radius * radius;
  dReal k = B * B - C;
  if (k < 0) return 0;
  k = dSqrt(k);
  dReal alpha;
  if (mode && C >= 0) {
    alpha = -B + k;
    if (alpha < 0) return 0;
  } else {
    alpha = -B - k;
    if (alpha < 0) {
      alpha = -B + k;
      if (alpha < 0) return 0;
    }
  }
  if (alpha > ray.length) return 0;
  const dReal sign = (C < 0 || mode) ? -REAL(1.0) : REAL(1.0);
  dVector3 n;
  for (int i = 0; i < 3; ++i) n[i] = sign * (ray.start[i] + alpha * ray.dir[i] - centre[i]);
  writeHit(contact, ray, alpha, n, rayGeom, other);
  return 1;
}

}  // namespace

// ---- Colliders ---------------------------------------------------------------------------------------------

int dCollideRaySphere(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dRayClass);
  dIASSERT(o2->type == dSphereClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const RayLine ray(o1);
  return ray_sphere_helper(o1, o2, ray, o2->final_posr->pos, static_cast<dxSphere *>(o2)->radius, contact, 0);
}

// Slab method in the box frame: the ray is inside slab i for parameters between (-h_i - s_i)/v_i and
// (h_i - s_i)/v_i. Each axis is mirrored so that v_i >= 0, which makes the first bound the entry; the
// largest entry and the smallest exit bound the part inside the box.
int dCollideRayBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dRayClass);
  dIASSERT(o2->type == dBoxClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const RayLine ray(o1);
  const dxBox *box = static_cast<const dxBox *>(o2);
  const dReal *R = o2->final_posr->R;
  dVector3 offset, s, v, sign, h;
  dSubtractVectors3(offset, ray.start, o2->final_posr->pos);
  dMULTIPLY1_331(s, R, offset);
  dMULTIPLY1_331(v, R, ray.dir);
  for (int i = 0; i < 3; ++i) {
    if (v[i] < 0) {
      s[i] = -s[i];
      v[i] = -v[i];
      sign[i] = 1;
    } else {
      sign[i] = -1;
    }
    h[i] = box->side[i] * REAL(0.5);
  }
  for (int i = 0; i < 3; ++i)
    if ((s[i] < -h[i] && v[i] <= 0) || s[i] > h[i]) return 0;
  if (v[0] == 0 && v[1] == 0 && v[2] == 0) return 0;

  dReal lo = -dInfinity, hi = dInfinity;
  int nlo = 0, nhi = 0;
  for (int i = 0; i < 3; ++i) {
    if (v[i] == 0) continue;
    dReal k = (-h[i] - s[i]) / v[i];
    if (k > lo) {
      lo = k;
      nlo = i;
    }
    k = (h[i] - s[i]) / v[i];
    if (k < hi) {
      hi = k;
      nhi = i;
    }
  }
  if (lo > hi) return 0;
  dReal alpha;
  int n;
  if (lo >= 0) {
    alpha = lo;
    n = nlo;
  } else {
    alpha = hi;  // the start is inside: the exit face
    n = nhi;
  }
  if (alpha < 0 || alpha > ray.length) return 0;
  const dVector3 normal = {sign[n] * R[n], sign[n] * R[4 + n], sign[n] * R[8 + n], 0};
  writeHit(contact, ray, alpha, normal, o1, o2);
  return 1;
}

// With a the axis and c the centre, the start sits k = a.(start - c) along the axis and q = k*a - (start - c)
// across it; C = q.q - r^2 < 0 when the start is within the infinite cylinder around the axis. The ray meets
// that cylinder where |q + alpha*(uv*a - dir)|^2 = r^2, uv = a.dir; a crossing beyond the segment's ends, or a
// ray that stays beside the axis, is settled by the cap sphere on that side.
int dCollideRayCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dRayClass);
  dIASSERT(o2->type == dCapsuleClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const RayLine ray(o1);
  const dxCapsule *capsule = static_cast<const dxCapsule *>(o2);
  const dReal *c = o2->final_posr->pos;
  const dReal *R = o2->final_posr->R;
  const dVector3 a = {R[2], R[6], R[10], 0};
  const dReal lz2 = capsule->lz * REAL(0.5);
  const dReal radius = capsule->radius;

  dVector3 cs, q;
  dSubtractVectors3(cs, ray.start, c);
  dReal k = dDOT(a, cs);
  for (int i = 0; i < 3; ++i) q[i] = k * a[i] - cs[i];
  const dReal C = dDOT(q, q) - radius * radius;

  int insideCapsule = 0;
  if (C < 0) {
    if (k < -lz2) k = -lz2;
    if (k > lz2) k = lz2;
    dVector3 r;
    dAddScaledVector3(r, c, a, k);
    insideCapsule = dCalcPointsDistance3(ray.start, r) < radius ? 1 : 0;
  }

  dReal capK;
  if (C < 0 && !insideCapsule) {
    // Beside the segment but beyond an end: only the cap sphere on that side can be met first.
    capK = k < 0 ? -lz2 : lz2;
  } else {
    const dReal uv = dDOT(a, ray.dir);
    dVector3 r;
    for (int i = 0; i < 3; ++i) r[i] = uv * a[i] - ray.dir[i];
    const dReal A = dDOT(r, r);
    // A = 1 - uv^2 vanishes for a ray along the axis: it never meets the side, and from inside it leaves
    // through the cap it runs towards. Below this bound the lateral drift over any length of interest is
    // far under the rounding of the positions.
    if (A < REAL(1e-12)) {
      if (!insideCapsule) return 0;
      capK = uv < 0 ? -lz2 : lz2;
    } else {
      const dReal B = 2 * dDOT(q, r);
      dReal disc = B * B - 4 * A * C;
      if (disc < 0) {
        if (!insideCapsule) return 0;
        capK = uv < 0 ? -lz2 : lz2;
      } else {
        disc = dSqrt(disc);
        const dReal inv2A = REAL(1.0) / (2 * A);
        dReal alpha = (-B - disc) * inv2A;
        if (alpha < 0) {
          alpha = (-B + disc) * inv2A;
          if (alpha < 0) return 0;
        }
        dVector3 p, fromCentre;
        dAddScaledVector3(p, ray.start, ray.dir, alpha);
        dSubtractVectors3(fromCentre, p, c);
        const dReal along = dDOT(a, fromCentre);
        if (along >= -lz2 && along <= lz2) {
          if (alpha > ray.length) return 0;
          const dReal sign = insideCapsule ? -REAL(1.0) : REAL(1.0);
          dVector3 n;
          for (int i = 0; i < 3; ++i) n[i] = sign * (p[i] - (c[i] + along * a[i]));
          writeHit(contact, ray, alpha, n, o1, o2);
          return 1;
        }
        // Beyond an end the cap sphere there decides. Its crossing comes after the side's entry and before
        // the side's exit, so the length is checked on it, not on the side's crossing.
        capK = along < 0 ? -lz2 : lz2;
      }
    }
  }
  dVector3 capCentre;
  dAddScaledVector3(capCentre, c, a, capK);
  return ray_sphere_helper(o1, o2, ray, capCentre, radius, contact, insideCapsule);
}

// The solid cylinder is the part of the infinite cylinder |lateral offset| <= r inside the slab |along| <= L/2.
// Each gives an interval of ray parameters; their intersection, if not empty, runs from the entry to the
// exit, and the feature that bounds it (the side or a cap) gives the normal. A ray along the axis never
// crosses the side, a ray across it never crosses the caps' planes.
int dCollideRayCylinder(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof( dContactGeom ));
  dIASSERT(o1->type == dRayClass);
  dIASSERT(o2->type == dCylinderClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const RayLine ray(o1);
  const dxCylinder *cylinder = static_cast<const dxCylinder *>(o2);
  const dReal *c = o2->final_posr->pos;
  const dReal *R = o2->final_posr->R;
  const dVector3 a = {R[2], R[6], R[10], 0};
  const dReal halfLength = cylinder->lz * REAL(0.5);
  const dReal radius = cylinder->radius;

  dVector3 rel;
  dSubtractVectors3(rel, ray.start, c);
  const dReal d = dDOT(a, rel);      // the start's position along the axis
  const dReal uv = dDOT(a, ray.dir);  // the direction's component along it
  dVector3 q, w;
  for (int i = 0; i < 3; ++i) {
    q[i] = rel[i] - d * a[i];          // the start's offset across the axis
    w[i] = ray.dir[i] - uv * a[i];     // the direction's component across it
  }

  enum Feature { kSide, kBottom, kTop };
  // The infinite cylinder: |q + t*w|^2 <= r^2.
  dReal sideIn = -dInfinity, sideOut = dInfinity;
  const dReal A = dDOT(w, w);
  const dReal C = dDOT(q, q) - radius * radius;
  if (A < REAL(1e-12)) {
    if (C > 0) return 0;
  } else {
    const dReal B = dDOT(q, w);
    const dReal disc = B * B - A * C;
    if (disc < 0) return 0;
    const dReal root = dSqrt(disc);
    sideIn = (-B - root) / A;
    sideOut = (-B + root) / A;
  }
  // The slab between the caps: |d + t*uv| <= L/2.
  dReal capIn = -dInfinity, capOut = dInfinity;
  Feature capInFeature = kBottom, capOutFeature = kTop;
  if (uv == 0) {
    if (d < -halfLength || d > halfLength) return 0;
  } else {
    const dReal tBottom = (-halfLength - d) / uv;
    const dReal tTop = (halfLength - d) / uv;
    if (uv > 0) {
      capIn = tBottom, capOut = tTop;
    } else {
      capIn = tTop, capOut = tBottom;
      capInFeature = kTop, capOutFeature = kBottom;
    }
  }

  const dReal tIn = dMax(sideIn, capIn);
  const dReal tOut = dMin(sideOut, capOut);
  if (tIn > tOut) return 0;
  dReal alpha;
  Feature feature;
  dReal sign;
  if (tIn >= 0) {
    alpha = tIn;
    feature = sideIn >= capIn ? kSide : capInFeature;
    sign = 1;
  } else {
    alpha = tOut;  // the start is inside: the exit, with the normal turned inwards
    feature = sideOut <= capOut ? kSide : capOutFeature;
    sign = -1;
  }
  if (alpha < 0 || alpha > ray.length) return 0;

  dVector3 n;
  if (feature == kSide) {
    for (int i = 0; i < 3; ++i) n[i] = sign * (q[i] + alpha * w[i]);
  } else {
    const dReal outward = feature == kTop ? sign : -sign;
    for (int i = 0; i < 3; ++i) n[i] = outward * a[i];
  }
  writeHit(contact, ray, alpha, n, o1, o2);
  return 1;
}

// The plane n.x = d: the ray meets it at alpha = (d - n.start)/(n.dir). The normal is n, or -n when the start
// lies behind the plane (inside the half-space).
int dCollideRayPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dRayClass);
  dIASSERT(o2->type == dPlaneClass);
  dIASSERT((flags & NUMC_MASK) >= 1);

  const RayLine ray(o1);
  const dReal *plane = static_cast<const dxPlane *>(o2)->p;
  const dReal alpha0 = plane[3] - dDOT(plane, ray.start);
  const dReal nsign = alpha0 > 0 ? -REAL(1.0) : REAL(1.0);
  const dReal k = dDOT(plane, ray.dir);
  if (k == 0) return 0;
  const dReal alpha = alpha0 / k;
  if (alpha < 0 || alpha > ray.length) return 0;
  const dVector3 n = {nsign * plane[0], nsign * plane[1], nsign * plane[2], 0};
  writeHit(contact, ray, alpha, n, o1, o2);
  return 1;
}

// ---- Public interface ----------------------------------------------------------------------------------------

extern "C" {

KYN_API dGeomID dCreateRay(dSpaceID space, dReal length) { return new dxRay(space, length); }

KYN_API void dGeomRaySetLength(dGeomID g, dReal length) {
  CHECK_RAY(g);
  static_cast<dxRay *>(g)->length = length;
  dGeomMoved(g);
}

KYN_API dReal dGeomRayGetLength(dGeomID g) {
  CHECK_RAY(g);
  return static_cast<dxRay *>(g)->length;
}

// The ray's pose is set through the geom's pose setters, so that a ray on a body moves the body (with or
// without offset) and the body's rotation stays a rotation. The frame is orthonormal with the normalised
// direction as its third column; the setters may round it (a body re-orthogonalises its rotation, an offset
// is composed with the body's pose), so the start and direction given are then written back, exactly, into
// the pose the ray reads. That differs from the pose the setters made by rounding only.
KYN_API void dGeomRaySet(dGeomID g, dReal px, dReal py, dReal pz, dReal dx, dReal dy, dReal dz) {
  CHECK_RAY(g);
  dVector3 dir = {dx, dy, dz, 0};
  _dNormalize3(dir);
  dVector3 p, q;
  dPlaneSpace(dir, p, q);
  dMatrix3 R;
  for (int i = 0; i < 3; ++i) {
    R[4 * i + 0] = p[i];
    R[4 * i + 1] = q[i];
    R[4 * i + 2] = dir[i];
    R[4 * i + 3] = 0;
  }
  dGeomSetRotation(g, R);
  dGeomSetPosition(g, px, py, pz);

  g->recomputePosr();
  dxPosR *pose = g->final_posr;
  pose->pos[0] = px;
  pose->pos[1] = py;
  pose->pos[2] = pz;
  pose->R[2] = dir[0];
  pose->R[6] = dir[1];
  pose->R[10] = dir[2];
}

KYN_API void dGeomRayGet(dGeomID g, dVector3 start, dVector3 dir) {
  CHECK_RAY(g);
  g->recomputePosr();
  const dxPosR *pose = g->final_posr;
  start[0] = pose->pos[0];
  start[1] = pose->pos[1];
  start[2] = pose->pos[2];
  dir[0] = pose->R[2];
  dir[1] = pose->R[6];
  dir[2] = pose->R[10];
}

KYN_API void dGeomRaySetParams(dGeomID g, int FirstContact, int BackfaceCull) {
  CHECK_RAY(g);
  setFlag(g, RAY_FIRSTCONTACT, FirstContact);
  setFlag(g, RAY_BACKFACECULL, BackfaceCull);
}

KYN_API void dGeomRayGetParams(dGeomID g, int *FirstContact, int *BackfaceCull) {
  CHECK_RAY(g);
  *FirstContact = (g->gflags & RAY_FIRSTCONTACT) ? 1 : 0;
  *BackfaceCull = (g->gflags & RAY_BACKFACECULL) ? 1 : 0;
}

KYN_API void dGeomRaySetClosestHit(dGeomID g, int closestHit) {
  CHECK_RAY(g);
  setFlag(g, RAY_CLOSEST_HIT, closestHit);
}

KYN_API int dGeomRayGetClosestHit(dGeomID g) {
  CHECK_RAY(g);
  return (g->gflags & RAY_CLOSEST_HIT) ? 1 : 0;
}

}  // extern "C"
