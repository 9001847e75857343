// Trimesh against trimesh: for every pair of intersecting triangles the kit reports, the deepest points of
// each triangle clipped to the prism over the other, gathered through a small spatial hash that merges points
// closer than about 1e-4, and copied to the caller's array.
#include "core/report.h"

#include <cmath>
#include <cstring>

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "trimesh/collider_cache.h"
#include "trimesh/contact_hash.h"
#include "trimesh/colliders.h"
#include "trimesh/trimesh.h"

namespace {

using namespace kyn::trimesh;

struct LineContactSet {
  enum { MAX_POINTS = 8 };
  dReal Points[MAX_POINTS][4];
  int Count;
};

// ---- Triangle pair geometry ----------------------------------------------------------------------------------

bool BuildPlane(const dReal *s0, const dReal *s1, const dReal *s2, dVector3 Normal, dReal &Dist) {
  dVector3 e0, e1;
  dSubtractVectors3(e0, s1, s0);
  dSubtractVectors3(e1, s2, s0);
  dCalcVectorCross3(Normal, e0, e1);
  Normal[3] = 0;
  if (!dSafeNormalize3(Normal)) return false;
  Dist = dDOT(Normal, s0);
  return true;
}

// The side plane through s0-s1 perpendicular to the triangle, its normal pointing out of the triangle.
bool BuildEdgePlane(const dReal *s0, const dReal *s1, const dVector3 normal, dVector3 plane_normal,
                    dReal &plane_dist) {
  dVector3 e0;
  dSubtractVectors3(e0, s1, s0);
  dCalcVectorCross3(plane_normal, e0, normal);
  plane_normal[3] = 0;
  if (!dSafeNormalize3(plane_normal)) return false;
  plane_dist = dDOT(plane_normal, s0);
  return true;
}

// The point where segment s1-s2 meets the plane N.p = C. The ends are on either side of the clipping
// tolerance, which is finer than float rounding near coplanar triangles: the parameter is kept on the
// segment (a segment along the plane would otherwise send it anywhere, or to infinity).
void PlaneClipSegment(const dReal *s1, const dReal *s2, const dReal *N, dReal C, dReal *clipped) {
  dVector3 d;
  dSubtractVectors3(d, s2, s1);
  dReal t = -(dDOT(N, s1) - C) / dDOT(N, d);
  if (!(t >= 0)) t = 0;
  if (t > 1) t = 1;
  clipped[0] = s1[0] + t * d[0];
  clipped[1] = s1[1] + t * d[1];
  clipped[2] = s1[2] + t * d[2];
  clipped[3] = 1;
}

// Sutherland-Hodgman against the plane N.p = C, keeping the side N.p - C <= 1e-8.
void ClipConvexPolygonAgainstPlane(const dVector3 N, dReal C, LineContactSet &Contacts) {
  const int count = Contacts.Count;
  if (count == 0) return;
  LineContactSet out;
  out.Count = 0;
  bool prevOutside = false;
  const dReal *prev = nullptr;
  for (int i = 0; i <= count; ++i) {
    const dReal *cur = Contacts.Points[i % count];
    const bool outside = dDOT(N, cur) - C > REAL(1e-8);
    if (outside) {
      if (i > 0 && !prevOutside && out.Count < LineContactSet::MAX_POINTS)
        PlaneClipSegment(prev, cur, N, C, out.Points[out.Count++]);
    } else {
      if (i > 0 && prevOutside && out.Count < LineContactSet::MAX_POINTS)
        PlaneClipSegment(prev, cur, N, C, out.Points[out.Count++]);
      if (i < count && out.Count < LineContactSet::MAX_POINTS) {
        dReal *p = out.Points[out.Count++];
        p[0] = cur[0];
        p[1] = cur[1];
        p[2] = cur[2];
        p[3] = 1;
      }
    }
    prevOutside = outside;
    prev = cur;
  }
  Contacts = out;
}

void ClipPointsByTri(const dReal points[][4], int pointcount, const dReal tri[3][4], const dVector3 triplanenormal,
                     dReal triplanedist, LineContactSet &clipped_points, bool triplane_clips) {
  clipped_points.Count = pointcount;
  std::memcpy(clipped_points.Points, points, sizeof(dReal) * 4 * std::size_t(pointcount));
  for (int k = 0; k < 3; ++k) {
    dVector3 plane_normal;
    dReal plane_dist;
    if (BuildEdgePlane(tri[k], tri[(k + 1) % 3], triplanenormal, plane_normal, plane_dist))
      ClipConvexPolygonAgainstPlane(plane_normal, plane_dist, clipped_points);
  }
  if (triplane_clips) ClipConvexPolygonAgainstPlane(triplanenormal, triplanedist, clipped_points);
}

// The points of greatest depth d - N.p (those within 1e-6 of the running maximum); -inf for no points.
dReal MostDeepPoints(const LineContactSet &points, const dVector3 plane_normal, dReal plane_dist,
                     LineContactSet &deep_points) {
  deep_points.Count = 0;
  if (points.Count == 0) return -dInfinity;
  int indices[LineContactSet::MAX_POINTS];
  int count = 0;
  dReal maxdeep = -dInfinity;
  for (int i = 0; i < points.Count; ++i) {
    const dReal depth = plane_dist - dDOT(plane_normal, points.Points[i]);
    if (depth > maxdeep) {
      maxdeep = depth;
      count = 0;
      indices[count++] = i;
    } else if (depth + REAL(1e-6) >= maxdeep) {
      indices[count++] = i;
    }
  }
  for (int i = 0; i < count; ++i) {
    dReal *p = deep_points.Points[i];
    p[0] = points.Points[indices[i]][0];
    p[1] = points.Points[indices[i]][1];
    p[2] = points.Points[indices[i]][2];
    p[3] = points.Points[indices[i]][3];
  }
  deep_points.Count = count;
  return maxdeep;
}

// Depth along the better of the two triangle planes: each triangle clipped to the prism over the other,
// measured below the other's plane; the smaller maximum depth wins (ties: the first triangle's plane, with
// the normal -N1 pushing the first mesh out).
dReal FindTriangleTriangleCollision(const dReal tri1[3][4], const dReal tri2[3][4], dVector4 separating_normal,
                                    LineContactSet &deep_points) {
  separating_normal[0] = separating_normal[1] = separating_normal[2] = separating_normal[3] = 0;
  dReal maxdeep1 = dInfinity, maxdeep2 = dInfinity;
  LineContactSet deep1, deep2, clipped;
  deep1.Count = 0;
  dVector3 n1, n2;
  dReal d1, d2;
  if (BuildPlane(tri1[0], tri1[1], tri1[2], n1, d1)) {
    ClipPointsByTri(tri2, 3, tri1, n1, d1, clipped, false);
    maxdeep1 = MostDeepPoints(clipped, n1, d1, deep1);
    dCopyVector3(separating_normal, n1);
  }
  if (BuildPlane(tri2[0], tri2[1], tri2[2], n2, d2)) {
    ClipPointsByTri(tri1, 3, tri2, n2, d2, clipped, false);
    maxdeep2 = MostDeepPoints(clipped, n2, d2, deep2);
    if (maxdeep2 < maxdeep1) {
      deep_points = deep2;
      dCopyVector3(separating_normal, n2);
      return maxdeep2;
    }
  }
  deep_points = deep1;
  separating_normal[0] = -separating_normal[0];
  separating_normal[1] = -separating_normal[1];
  separating_normal[2] = -separating_normal[2];
  return maxdeep1;
}

// ---- Contact array -------------------------------------------------------------------------------------------

struct PairContext {
  dxGeom *g1;
  dxGeom *g2;
  int Flags;
  CONTACT_KEY_HASH_TABLE *table;
  dContactGeom *Contacts;
  int Stride;
  int contactcount;
  dContactGeom scratch;  // slot of a point that arrives when the array is full
};

// True when the point is new (out: its slot, or null when the array is full); false with out = the contact
// already at that place.
// The point is looked up through the context's scratch record, so that the caller's array past the count is
// written only when the point is new and has room.
bool AllocNewContact(const dReal *newpoint, dContactGeom *&out_pcontact, PairContext &ctx) {
  const bool full = ctx.contactcount == (ctx.Flags & NUMC_MASK);
  dContactGeom *probe = &ctx.scratch;
  probe->pos[0] = newpoint[0];
  probe->pos[1] = newpoint[1];
  probe->pos[2] = newpoint[2];
  probe->pos[3] = 1;
  CONTACT_KEY key;
  UpdateContactKey(key, probe);
  dContactGeom *found = InsertContactInSet(*ctx.table, key);
  if (found != probe) {
    out_pcontact = found;
    return false;
  }
  if (full) {
    RemoveNewContactFromSet(*ctx.table, key);
    out_pcontact = nullptr;
    return true;
  }
  dContactGeom *slot = SAFECONTACT(ctx.Flags, ctx.Contacts, ctx.contactcount, ctx.Stride);
  for (int k = 0; k < 4; ++k) slot->pos[k] = probe->pos[k];
  UpdateArbitraryContactInSet(*ctx.table, key, slot);
  ++ctx.contactcount;
  out_pcontact = slot;
  return true;
}

void FreeExistingContact(dContactGeom *pcontact, PairContext &ctx) {
  CONTACT_KEY key;
  UpdateContactKey(key, pcontact);
  RemoveArbitraryContactFromSet(*ctx.table, key);
  dContactGeom *last = SAFECONTACT(ctx.Flags, ctx.Contacts, ctx.contactcount - 1, ctx.Stride);
  if (pcontact != last) {
    *pcontact = *last;
    UpdateContactKey(key, last);
    UpdateArbitraryContactInSet(*ctx.table, key, pcontact);
  }
  --ctx.contactcount;
}

void PushNewContact(int TriIndex1, int TriIndex2, const dReal *point, const dVector4 normal, dReal depth,
                    PairContext &ctx) {
  dIASSERT(dFabs(dVector3Length((const dVector3 &)(*normal)) - REAL(1.0)) < REAL(1e-6));
  dContactGeom *c;
  const bool isNew = AllocNewContact(point, c, ctx);
  if (isNew && !c) return;
  if (isNew || depth - c->depth > REAL(1e-5)) {
    c->normal[0] = normal[0];
    c->normal[1] = normal[1];
    c->normal[2] = normal[2];
    c->normal[3] = 1;
    c->depth = depth;
    c->g1 = ctx.g1;
    c->g2 = ctx.g2;
    c->side1 = TriIndex1;
    c->side2 = TriIndex2;
    return;
  }
  if (depth - c->depth < REAL(-1e-5)) return;

  // About as deep: average the normals, the weight of the accumulated one kept in its fourth element.
  dVector3 A;
  const dReal w = c->normal[3];
  for (int k = 0; k < 3; ++k) A[k] = c->normal[k] * w + normal[k];
  const dReal L = dSqrt(dDOT(A, A));
  if (!(L > REAL(1e-5))) {
    FreeExistingContact(c, ctx);  // the normals cancel
    return;
  }
  const dReal inv = REAL(1.0) / L;
  c->normal[0] = A[0] * inv;
  c->normal[1] = A[1] * inv;
  c->normal[2] = A[2] * inv;
  c->normal[3] = L;
  const dxTriMesh *m1 = static_cast<const dxTriMesh *>(ctx.g1);
  const dxTriMesh *m2 = static_cast<const dxTriMesh *>(ctx.g2);
  c->side1 = m1->TriMergeCallback ? m1->TriMergeCallback(ctx.g1, c->side1, TriIndex1) : -1;
  c->side2 = m2->TriMergeCallback ? m2->TriMergeCallback(ctx.g2, c->side2, TriIndex2) : -1;
}

void fetchWorldTriangle(const dxTriMesh *mesh, int index, dReal out[3][4]) {
  dVector3 v[3];
  FetchTransformedTriangle(mesh, index, v);
  for (int k = 0; k < 3; ++k) {
    out[k][0] = v[k][0];
    out[k][1] = v[k][1];
    out[k][2] = v[k][2];
    out[k][3] = 1;
  }
}

}  // namespace

int dCollideTTL(dxGeom *g1, dxGeom *g2, int Flags, dContactGeom *Contacts, int Stride) {
  dIASSERT(Stride >= (int)sizeof(dContactGeom));
  dIASSERT(g1->type == dTriMeshClass);
  dIASSERT(g2->type == dTriMeshClass);
  dIASSERT((Flags & NUMC_MASK) >= 1);
  dxTriMesh *TriMesh1 = static_cast<dxTriMesh *>(g1);
  dxTriMesh *TriMesh2 = static_cast<dxTriMesh *>(g2);
  const unsigned uiTLSKind = TriMesh1->getParentSpaceTLSKind();
  dIASSERT(uiTLSKind == TriMesh2->getParentSpaceTLSKind());
  (void)uiTLSKind;

  kyn::trimesh::ScratchScope scratch;
  ClearContactSet(scratch->_hashcontactset);
  kyn::meshkit::TrianglePairList &pairs = scratch->pairs;
  if (!kyn::meshkit::queryPairs(TriMesh1->Data->BVTree, kitPose(TriMesh1), TriMesh2->Data->BVTree,
                                kitPose(TriMesh2), pairs, true))
    return 0;

  PairContext ctx;
  ctx.g1 = g1;
  ctx.g2 = g2;
  ctx.Flags = Flags;
  ctx.table = &scratch->_hashcontactset;
  const int maxContacts = Flags & NUMC_MASK;
  std::vector<dContactGeom> &built = scratch->pairContacts;
  if (built.size() < std::size_t(maxContacts)) built.resize(std::size_t(maxContacts));
  ctx.Contacts = built.data();
  ctx.Stride = int(sizeof(dContactGeom));
  ctx.contactcount = 0;
  const bool unimportant = (Flags & CONTACTS_UNIMPORTANT) != 0;
  auto deliver = [&] {
    for (int k = 0; k < ctx.contactcount; ++k) *SAFECONTACT(Flags, Contacts, k, Stride) = built[std::size_t(k)];
    return ctx.contactcount;
  };

  // The pair list is walked by index: a merge callback may collide other meshes in deeper scratch sets.
  const std::size_t pairCount = pairs.size();
  for (std::size_t i = 0; i < pairCount; ++i) {
    const int id0 = int(pairs[i].first);
    const int id1 = int(pairs[i].second);
    dReal tri1[3][4], tri2[3][4];
    fetchWorldTriangle(TriMesh1, id0, tri1);
    fetchWorldTriangle(TriMesh2, id1, tri2);
    dVector4 normal;
    LineContactSet deep;
    const dReal depth = FindTriangleTriangleCollision(tri1, tri2, normal, deep);
    if (depth < 0 || deep.Count == 0) continue;
    if (unimportant && ctx.contactcount == maxContacts) break;
    for (int k = 0; k < deep.Count; ++k) {
      PushNewContact(id0, id1, deep.Points[k], normal, depth, ctx);
      if (unimportant && ctx.contactcount == maxContacts) return deliver();
    }
  }
  return deliver();
}
