// Stateless geometric routines shared by the colliders: contact addressing, the sphere-sphere contact,
// closest points of lines, segments and boxes, polygon and edge clipping against planes.
#ifndef KYN_SRC_COLLISION_CONTACT_GEOMETRY_H
#define KYN_SRC_COLLISION_CONTACT_GEOMETRY_H

#include "core/report.h"

#include <cstddef>

#include <kyn/collision.h>
#include <kyn/common.h>

// The index-th record of a caller's contact array whose records are `skip` bytes apart (index may be the
// count of records written, to address the first free one).
inline dContactGeom *contactAt(dContactGeom *contacts, int index, int skip) {
  return reinterpret_cast<dContactGeom *>(reinterpret_cast<char *>(contacts) + std::ptrdiff_t(index) * skip);
}

// Fills the pair fields of a contact between o1 and o2 that has no feature indices.
inline void setContactGeoms(dContactGeom *c, dGeomID o1, dGeomID o2) {
  c->g1 = o1;
  c->g2 = o2;
  c->side1 = -1;
  c->side2 = -1;
}

// Contact of the spheres (p1, r1) and (p2, r2): writes pos, normal (from sphere 2 towards sphere 1) and
// depth of c and returns 1, or returns 0 when they are apart. Touching spheres give depth 0.
int dCollideSpheres(const dReal *p1, dReal r1, const dReal *p2, dReal r2, dContactGeom *c);

// Parameters of the closest approach of the lines pa + alpha*ua and pb + beta*ub (unit directions);
// nearly parallel lines give alpha = beta = 0.
void dLineClosestApproach(const dReal *pa, const dReal *ua, const dReal *pb, const dReal *ub, dReal *alpha,
                          dReal *beta);

// Closest points lret on the segment p1-p2 and bret on the solid box (centre c, rotation R, full sides side).
// A segment that enters the box gives lret = bret up to rounding.
void dClosestLineBoxPoints(const dReal *p1, const dReal *p2, const dReal *c, const dReal *R, const dReal *side,
                           dReal *lret, dReal *bret);

// Planes are (a, b, c, d) with signed distance a*x + b*y + c*z + d; the side at distance >= 0 is kept.

// Clip a convex polygon against one plane. avArrayOut needs room for ctIn + 1 vertices.
void dClipPolyToPlane(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int &ctOut,
                      const dVector4 &plPlane);
// Clip the segment to the kept side of the plane in place; 0 when nothing of it is left.
int dClipEdgeToPlane(dVector3 &vEpnt0, dVector3 &vEpnt1, const dVector4 &plPlane);
// As dClipPolyToPlane, keeping only vertices within fRadius of the origin of the polygon's frame.
void dClipPolyToCircle(const dVector3 avArrayIn[], int ctIn, dVector3 avArrayOut[], int &ctOut,
                       const dVector4 &plPlane, dReal fRadius);

// Picks m of the n points p (x y pairs, n <= 8) spread evenly in angle around their centroid, the first being
// i0; their indices go to iret.
void cullPoints(int n, dReal p[], int m, int i0, int iret[]);

#endif
