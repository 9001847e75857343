// The convex polyhedron geom and its colliders: convex against convex and box (separating axes over face
// normals and edge pairs, faces clipped for the contact patch), against a sphere, a plane, a capsule and a ray.
#include "core/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/convex.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/ray.h"
#include "collision/shapes/sphere.h"
#include "world/records.h"

namespace {

constexpr dReal kEpsilon = REAL(1.1920929e-7);

// ---- Host data -------------------------------------------------------------------------------------------------

// The host arrays must exist, describe at least one plane, and every polygon must have at least three vertices
// that name existing points: otherwise the call named `caller` is refused.
void checkHostData(const char *caller, const dReal *planes, unsigned int planecount, const dReal *points,
                   unsigned int pointcount, const unsigned int *polygons) {
  bool good = planes && points && polygons && planecount > 0 && pointcount >= 3;
  for (unsigned int i = 0, at = 0; good && i < planecount; i++) {
    const unsigned int count = polygons[at];
    if (count < 3) good = false;
    for (unsigned int k = 0; good && k < count; k++)
      if (polygons[at + 1 + k] >= pointcount) good = false;
    at += count + 1;
  }
  if (!good) dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", caller);
}

// ---- A convex in world terms ------------------------------------------------------------------------------------

// The planes, points and polygons of a convex (or of a box seen as one) with its pose. Polygon i starts at
// polygons[start[i]] with its count.
struct Hull {
  const dReal *planes;
  unsigned int planecount;
  const dReal *points;
  unsigned int pointcount;
  const unsigned int *polygons;
  const unsigned int *start;
  const dxConvex::edge *edges;
  unsigned int edgecount;
  unsigned int maxpolygon;
  const dReal *pos;
  const dReal *R;

  void point(unsigned int i, dReal *out) const {
    dMULTIPLY0_331(out, R, points + 3 * i);
    out[0] += pos[0];
    out[1] += pos[1];
    out[2] += pos[2];
  }
  // World plane i: unit outward normal n and offset d, n . x = d on the face.
  void plane(unsigned int i, dReal *n, dReal &d) const {
    dMULTIPLY0_331(n, R, planes + 4 * i);
    d = planes[4 * i + 3] + dDOT(n, pos);
  }
  // Smallest and largest of axis . x over the points (axis in world terms).
  void project(const dReal *axis, dReal &lo, dReal &hi) const {
    dVector3 local;
    dMULTIPLY1_331(local, R, axis);
    const dReal shift = dDOT(axis, pos);
    lo = hi = dDOT(local, points);
    for (unsigned int i = 1; i < pointcount; i++) {
      const dReal v = dDOT(local, points + 3 * i);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    lo += shift;
    hi += shift;
  }
  // The point with the smallest axis . x.
  unsigned int lowest(const dReal *axis) const {
    dVector3 local;
    dMULTIPLY1_331(local, R, axis);
    unsigned int best = 0;
    dReal bestValue = dDOT(local, points);
    for (unsigned int i = 1; i < pointcount; i++) {
      const dReal v = dDOT(local, points + 3 * i);
      if (v < bestValue) bestValue = v, best = i;
    }
    return best;
  }
};

Hull hullOf(const dxConvex *c) {
  return Hull{c->planes, c->planecount, c->points, c->pointcount, c->polygons, c->polygonStart,
              c->edges,  c->edgecount,  c->maxpolygon, c->final_posr->pos, c->final_posr->R};
}

// A box as a convex of six planes: +x, -x, +y, -y, +z, -z. Point k has the sign of bit j of k along axis j.
const unsigned int kBoxPolygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                                       4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
const unsigned int kBoxPolygonStart[6] = {0, 5, 10, 15, 20, 25};
const dxConvex::edge kBoxEdges[12] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                      {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

struct BoxHull {
  dReal planes[24];
  dReal points[24];
  Hull hull;
  explicit BoxHull(const dxBox *box) {
    const dReal h[3] = {box->side[0] / 2, box->side[1] / 2, box->side[2] / 2};
    for (int axis = 0; axis < 3; axis++)
      for (int s = 0; s < 2; s++) {
        dReal *p = planes + 4 * (2 * axis + s);
        p[0] = p[1] = p[2] = 0;
        p[axis] = s ? -1 : 1;
        p[3] = h[axis];
      }
    for (int k = 0; k < 8; k++)
      for (int axis = 0; axis < 3; axis++) points[3 * k + axis] = (k >> axis) & 1 ? h[axis] : -h[axis];
    hull = Hull{planes,    6, points, 8, kBoxPolygons, kBoxPolygonStart, kBoxEdges, 12, 4,
                box->final_posr->pos, box->final_posr->R};
  }
};

// ---- Contact output ---------------------------------------------------------------------------------------------

// Collects up to `room` contacts; beyond that keeps the deepest one found and then the points that spread the set
// the most, so that a face patch keeps its corners.
struct ContactSet {
  struct Candidate {
    dVector3 pos;
    dReal depth;
  };
  static constexpr int kCapacity = 64;
  Candidate candidates[kCapacity];
  int count = 0;

  void add(const dReal *pos, dReal depth) {
    if (count == kCapacity) {
      // Keep the deeper of this point and the shallowest kept one.
      int shallowest = 0;
      for (int i = 1; i < count; i++)
        if (candidates[i].depth < candidates[shallowest].depth) shallowest = i;
      if (candidates[shallowest].depth >= depth) return;
      dCopyVector3(candidates[shallowest].pos, pos);
      candidates[shallowest].depth = depth;
      return;
    }
    dCopyVector3(candidates[count].pos, pos);
    candidates[count].depth = depth;
    count++;
  }

  int write(int room, const dReal *normal, dxGeom *g1, dxGeom *g2, dContactGeom *contact, int skip) {
    int chosen[kCapacity];
    int n = 0;
    if (count <= room) {
      for (int i = 0; i < count; i++) chosen[n++] = i;
    } else {
      // The deeper half of the candidates (at least `room`, and all as deep as the last of those), the deepest
      // first, then spread out.
      bool used[kCapacity] = {};
      int byDepth[kCapacity];
      for (int i = 0; i < count; i++) byDepth[i] = i;
      std::sort(byDepth, byDepth + count,
                [this](int a, int b) { return candidates[a].depth > candidates[b].depth; });
      const int pool = room > count / 2 ? room : count / 2;
      const dReal cut = candidates[byDepth[pool - 1]].depth;
      const dReal tolerance = REAL(1e-5) * (dFabs(cut) + 1);
      for (int i = pool; i < count; i++)
        if (candidates[byDepth[i]].depth < cut - tolerance) used[byDepth[i]] = true;
      chosen[n++] = byDepth[0];
      used[byDepth[0]] = true;
      while (n < room) {
        int best = -1;
        dReal bestDistance = -1;
        for (int i = 0; i < count; i++) {
          if (used[i]) continue;
          dReal nearest = dInfinity;
          for (int k = 0; k < n; k++) {
            dVector3 d;
            dSubtractVectors3(d, candidates[i].pos, candidates[chosen[k]].pos);
            const dReal dd = dDOT(d, d);
            if (dd < nearest) nearest = dd;
          }
          if (nearest > bestDistance) bestDistance = nearest, best = i;
        }
        chosen[n++] = best;
        used[best] = true;
      }
    }
    for (int k = 0; k < n; k++) {
      dContactGeom *c = contactAt(contact, k, skip);
      dCopyVector3(c->pos, candidates[chosen[k]].pos);
      dCopyVector3(c->normal, normal);
      c->depth = candidates[chosen[k]].depth;
      setContactGeoms(c, g1, g2);
    }
    return n;
  }
};

// ---- Convex against convex ---------------------------------------------------------------------------------------

// Polygon scratch: enough for most faces on the stack, the heap for very large ones.
struct PolygonBuffer {
  static constexpr unsigned int kLocal = 64;
  dVector3 local[2][kLocal];
  dVector3 *heap = nullptr;
  dVector3 *a, *b;
  explicit PolygonBuffer(unsigned int needed) {
    if (needed <= kLocal) {
      a = local[0];
      b = local[1];
    } else {
      heap = static_cast<dVector3 *>(std::malloc(sizeof(dVector3) * 2 * std::size_t(needed)));
      a = heap;
      b = heap + needed;
    }
  }
  ~PolygonBuffer() { std::free(heap); }
  PolygonBuffer(const PolygonBuffer &) = delete;
  PolygonBuffer &operator=(const PolygonBuffer &) = delete;
};

// Keeps the part of polygon `in` (count n) with n_k . x <= d_k; returns the new count, written to `out`.
unsigned int clipPolygon(const dVector3 *in, unsigned int n, const dReal *normal, dReal d, dVector3 *out) {
  unsigned int m = 0;
  for (unsigned int i = 0; i < n; i++) {
    const dReal *p = in[i], *q = in[(i + 1) % n];
    const dReal dp = dDOT(normal, p) - d, dq = dDOT(normal, q) - d;
    if (dp <= 0) dCopyVector3(out[m++], p);
    if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) {
      const dReal t = dp / (dp - dq);
      for (int k = 0; k < 3; k++) out[m][k] = p[k] + t * (q[k] - p[k]);
      m++;
    }
  }
  return m;
}

struct Separation {
  dReal value = -dInfinity;  // the largest separation found (negative: the least penetration)
  int kind = 0;              // 1 face of the first hull, 2 face of the second, 3 edge pair
  unsigned int index = 0;    // the face
  dVector3 axis = {0, 0, 0, 0};  // the edge pair's axis, pointing from the first hull to the second
  unsigned int edgeA = 0, edgeB = 0;
};

// Largest separation of `other` from the face planes of `hull`; false as soon as one face separates them.
bool faceSeparation(const Hull &hull, const Hull &other, dReal &best, unsigned int &bestFace) {
  best = -dInfinity;
  for (unsigned int i = 0; i < hull.planecount; i++) {
    dVector3 n;
    dReal d;
    hull.plane(i, n, d);
    dReal lo, hi;
    other.project(n, lo, hi);
    const dReal s = lo - d;
    if (s > 0) return false;
    if (s > best) best = s, bestFace = i;
  }
  return true;
}

// Whether edge e of the hull has point p as an end.
bool edgeTouches(const dxConvex::edge &e, unsigned int p) { return e.first == p || e.second == p; }

// Separation along the cross products of edge pairs. Hulls with few edges try every pair; larger ones only the
// edges at the two points furthest towards each other.
bool edgeSeparation(const Hull &A, const Hull &B, Separation &sep) {
  const bool allPairs = A.edgecount * B.edgecount <= 1024;
  unsigned int supportA = 0, supportB = 0;
  if (!allPairs) {
    dVector3 towards;
    dSubtractVectors3(towards, A.pos, B.pos);  // lowest of A towards -(B - A): A's point nearest B
    supportA = A.lowest(towards);
    dVector3 away;
    dSubtractVectors3(away, B.pos, A.pos);
    supportB = B.lowest(away);
  }
  for (unsigned int i = 0; i < A.edgecount; i++) {
    if (!allPairs && !edgeTouches(A.edges[i], supportA)) continue;
    dVector3 a0, a1, ea;
    A.point(A.edges[i].first, a0);
    A.point(A.edges[i].second, a1);
    dSubtractVectors3(ea, a1, a0);
    for (unsigned int j = 0; j < B.edgecount; j++) {
      if (!allPairs && !edgeTouches(B.edges[j], supportB)) continue;
      dVector3 b0, b1, eb, axis;
      B.point(B.edges[j].first, b0);
      B.point(B.edges[j].second, b1);
      dSubtractVectors3(eb, b1, b0);
      dCalcVectorCross3(axis, ea, eb);
      const dReal l2 = dDOT(axis, axis);
      if (l2 <= kEpsilon * dDOT(ea, ea) * dDOT(eb, eb)) continue;  // parallel edges
      dScaleVector3(axis, dRecipSqrt(l2));
      // Outward from A at its edge (A's origin lies inside A).
      dVector3 fromCentre;
      dSubtractVectors3(fromCentre, a0, A.pos);
      if (dDOT(axis, fromCentre) < 0) dScaleVector3(axis, -1);
      dReal loA, hiA, loB, hiB;
      A.project(axis, loA, hiA);
      B.project(axis, loB, hiB);
      const dReal s = loB - hiA;
      if (s > 0) return false;
      if (s > sep.value) {
        sep.value = s;
        sep.kind = 3;
        dCopyVector3(sep.axis, axis);
        sep.edgeA = i;
        sep.edgeB = j;
      }
    }
  }
  return true;
}

// Contacts of two convex hulls; the normals point from B towards A, g1 = ga and g2 = gb.
int collideHulls(const Hull &A, const Hull &B, dxGeom *ga, dxGeom *gb, int flags, dContactGeom *contact, int skip) {
  const int room = flags & NUMC_MASK;
  dIASSERT(room != 0);
  dReal faceA, faceB;
  unsigned int indexA = 0, indexB = 0;
  if (!faceSeparation(A, B, faceA, indexA)) return 0;
  if (!faceSeparation(B, A, faceB, indexB)) return 0;
  Separation edges;
  if (!edgeSeparation(A, B, edges)) return 0;

  // Faces are preferred over a marginally better edge pair, and A's faces over B's: contact patches are then
  // stable from one step to the next.
  const auto tolerance = [](dReal s) { return REAL(0.02) * dFabs(s) + REAL(1e-5); };
  const bool useB = faceB > faceA + tolerance(faceA);
  const dReal face = useB ? faceB : faceA;
  if (edges.kind == 3 && edges.value > face + tolerance(face)) {
    dVector3 a0, a1, b0, b1, cA, cB;
    A.point(A.edges[edges.edgeA].first, a0);
    A.point(A.edges[edges.edgeA].second, a1);
    B.point(B.edges[edges.edgeB].first, b0);
    B.point(B.edges[edges.edgeB].second, b1);
    dClosestLineSegmentPoints(a0, a1, b0, b1, cA, cB);
    dContactGeom *c = contact;
    for (int k = 0; k < 3; k++) {
      c->pos[k] = (cA[k] + cB[k]) / 2;
      c->normal[k] = -edges.axis[k];
    }
    c->depth = -edges.value;
    setContactGeoms(c, ga, gb);
    return 1;
  }

  // The reference face, on hull `ref`, and the face of `inc` most opposed to it; the incident polygon is
  // clipped by every other plane of `ref`, and the points below the reference face are the contacts.
  const Hull &ref = useB ? B : A;
  const Hull &inc = useB ? A : B;
  const unsigned int refFace = useB ? indexB : indexA;
  dVector3 n;
  dReal d;
  ref.plane(refFace, n, d);
  unsigned int incFace = 0;
  dReal mostOpposed = dInfinity;
  for (unsigned int j = 0; j < inc.planecount; j++) {
    dVector3 m;
    dMULTIPLY0_331(m, inc.R, inc.planes + 4 * j);
    const dReal v = dDOT(m, n);
    if (v < mostOpposed) mostOpposed = v, incFace = j;
  }
  const unsigned int *polygon = inc.polygons + inc.start[incFace];
  const unsigned int vertexCount = polygon[0];
  PolygonBuffer buffer(vertexCount + ref.planecount + 1);
  dVector3 *current = buffer.a, *spare = buffer.b;
  for (unsigned int k = 0; k < vertexCount; k++) inc.point(polygon[1 + k], current[k]);
  unsigned int count = vertexCount;
  for (unsigned int i = 0; i < ref.planecount && count > 0; i++) {
    if (i == refFace) continue;
    dVector3 side;
    dReal offset;
    ref.plane(i, side, offset);
    count = clipPolygon(current, count, side, offset, spare);
    dVector3 *swap = current;
    current = spare;
    spare = swap;
  }

  ContactSet set;
  for (unsigned int k = 0; k < count; k++) {
    const dReal depth = d - dDOT(n, current[k]);
    if (depth >= 0) set.add(current[k], depth);
  }
  if (set.count == 0) {
    // Rounding left nothing of the face: the incident hull's deepest point stands for the patch.
    dVector3 p;
    inc.point(inc.lowest(n), p);
    set.add(p, dMax(d - dDOT(n, p), REAL(0.0)));
  }
  // Normal from B towards A: against A's reference normal, along B's.
  dVector3 normal;
  for (int k = 0; k < 3; k++) normal[k] = useB ? n[k] : -n[k];
  return set.write(room, normal, ga, gb, contact, skip);
}

// ---- Capsule against a hull --------------------------------------------------------------------------------------

// Nearest point of segment a-b to p.
void segmentNearest(const dReal *a, const dReal *b, const dReal *p, dReal *out) {
  dVector3 ab, ap;
  dSubtractVectors3(ab, b, a);
  dSubtractVectors3(ap, p, a);
  const dReal l2 = dDOT(ab, ab);
  dReal t = l2 > 0 ? dDOT(ap, ab) / l2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  dAddScaledVector3(out, a, ab, t);
}

// The separation of segment a-b from the hull along a unit axis pointing from the hull towards the segment.
dReal segmentSeparation(const Hull &hull, const dReal *a, const dReal *b, const dReal *axis) {
  dReal lo, hi;
  hull.project(axis, lo, hi);
  return dMin(dDOT(axis, a), dDOT(axis, b)) - hi;
}

// Contacts of the capsule (segment a-b, radius r) with the hull; normals from the capsule towards the hull.
int collideHullSegment(const Hull &hull, const dReal *a, const dReal *b, dReal r, dxGeom *g1, dxGeom *g2,
                       int flags, dContactGeom *contact, int skip) {
  const int room = flags & NUMC_MASK;
  // The segment's separation from the hull is the largest over the face normals, the edge-segment cross
  // products and the directions between the closest points of every point or edge and the segment.
  dReal best = -dInfinity;
  dVector3 axis = {0, 0, 1, 0};
  int bestFace = -1;
  const auto consider = [&](const dReal *u, int face) {
    const dReal s = segmentSeparation(hull, a, b, u);
    if (s > best) {
      best = s;
      dCopyVector3(axis, u);
      bestFace = face;
    }
    return s < r;
  };
  for (unsigned int i = 0; i < hull.planecount; i++) {
    dVector3 n;
    dReal d;
    hull.plane(i, n, d);
    if (!consider(n, int(i))) return 0;
  }
  dVector3 seg;
  dSubtractVectors3(seg, b, a);
  for (unsigned int i = 0; i < hull.edgecount; i++) {
    dVector3 e0, e1, e, u, c;
    hull.point(hull.edges[i].first, e0);
    hull.point(hull.edges[i].second, e1);
    dSubtractVectors3(e, e1, e0);
    dCalcVectorCross3(u, e, seg);
    const dReal l2 = dDOT(u, u);
    if (l2 > kEpsilon * dDOT(e, e) * dDOT(seg, seg)) {
      dScaleVector3(u, dRecipSqrt(l2));
      dVector3 fromCentre;
      dSubtractVectors3(fromCentre, e0, hull.pos);
      if (dDOT(u, fromCentre) < 0) dScaleVector3(u, -1);
      if (!consider(u, -1)) return 0;
    }
    // The segment's ends against the edge.
    for (const dReal *end : {a, b}) {
      segmentNearest(e0, e1, end, c);
      dSubtractVectors3(u, end, c);
      if (dSafeNormalize3(u) && !consider(u, -1)) return 0;
    }
  }
  for (unsigned int i = 0; i < hull.pointcount; i++) {
    dVector3 p, q, u;
    hull.point(i, p);
    segmentNearest(a, b, p, q);
    dSubtractVectors3(u, q, p);
    if (dSafeNormalize3(u) && !consider(u, -1)) return 0;
  }
  const dReal depth = r - best;
  dVector3 normal;  // from the capsule towards the hull
  for (int k = 0; k < 3; k++) normal[k] = -axis[k];

  ContactSet set;
  if (bestFace >= 0 && room > 1) {
    // A face: the segment clipped to the face's prism gives up to two contacts, so that a capsule lying on
    // the face rests on both ends.
    dVector3 n;
    dReal d;
    hull.plane(unsigned(bestFace), n, d);
    const unsigned int *polygon = hull.polygons + hull.start[bestFace];
    dReal t0 = 0, t1 = 1;
    for (unsigned int k = 0; k < polygon[0] && t0 <= t1; k++) {
      dVector3 p, q, e, side;
      hull.point(polygon[1 + k], p);
      hull.point(polygon[1 + (k + 1) % polygon[0]], q);
      dSubtractVectors3(e, q, p);
      dCalcVectorCross3(side, e, n);  // outward in the face's plane for a counter-clockwise polygon
      const dReal da = dDOT(side, a) - dDOT(side, p), db = dDOT(side, b) - dDOT(side, p);
      if (da > 0 && db > 0) t1 = -1;
      else if (da > 0) t0 = dMax(t0, da / (da - db));
      else if (db > 0) t1 = dMin(t1, da / (da - db));
    }
    if (t0 <= t1) {
      for (dReal t : {t0, t1}) {
        dVector3 p;
        dAddScaledVector3(p, a, seg, t);
        const dReal pointDepth = r - (dDOT(n, p) - d);
        if (pointDepth >= 0) {
          dVector3 at;
          dAddScaledVector3(at, p, n, -r);
          set.add(at, pointDepth);
        }
        if (t0 == t1) break;
      }
    }
  }
  if (set.count == 0) {
    // One contact at the segment's point nearest the hull along the axis.
    const dReal sa = dDOT(axis, a), sb = dDOT(axis, b);
    dVector3 p;
    if (dFabs(sa - sb) <= kEpsilon * (dFabs(sa) + dFabs(sb) + 1))
      for (int k = 0; k < 3; k++) p[k] = (a[k] + b[k]) / 2;
    else
      dCopyVector3(p, sa < sb ? a : b);
    if (bestFace < 0) {
      // An edge or a point of the hull: the segment's point nearest the hull's points along the axis.
      dVector3 hp;
      hull.point(hull.lowest(normal), hp);  // hull point furthest towards the capsule
      segmentNearest(a, b, hp, p);
    }
    dVector3 at;
    dAddScaledVector3(at, p, axis, -r);
    set.add(at, depth);
  }
  return set.write(room, normal, g1, g2, contact, skip);
}

}  // namespace

// ---- Geom ------------------------------------------------------------------------------------------------------

dxConvex::dxConvex(dSpaceID space, dReal *_planes, unsigned int _planecount, dReal *_points,
                   unsigned int _pointcount, unsigned int *_polygons)
    : dxGeom(space, 1),
      planes(nullptr),
      points(nullptr),
      polygons(nullptr),
      planecount(0),
      pointcount(0),
      edgecount(0),
      edges(nullptr),
      maxpolygon(0),
      polygonStart(nullptr) {
  type = dConvexClass;
  checkHostData("dxConvex", _planes, _planecount, _points, _pointcount, _polygons);
  setData(_planes, _planecount, _points, _pointcount, _polygons);
}

dxConvex::~dxConvex() { freeEdges(); }

void dxConvex::freeEdges() {
  if (edges) dFree(edges, sizeof(edge) * edgecapacity);
  if (polygonStart) dFree(polygonStart, sizeof(unsigned int) * planecount);
  edges = nullptr;
  polygonStart = nullptr;
  edgecount = 0;
  edgecapacity = 0;
}

void dxConvex::setData(dReal *_planes, unsigned int _planecount, dReal *_points, unsigned int _pointcount,
                       unsigned int *_polygons) {
  freeEdges();
  planes = _planes;
  planecount = _planecount;
  points = _points;
  pointcount = _pointcount;
  polygons = _polygons;
  FillEdges();
  for (unsigned int i = 0; i < planecount; i++) {
    const unsigned int *polygon = polygons + polygonStart[i];
    const dReal *p0 = points + 3 * polygon[1], *p1 = points + 3 * polygon[2], *p2 = points + 3 * polygon[3];
    dVector3 cross;
    dCalcVectorCross3(cross, p1, p2);
    if (dDOT(p0, cross) < 0) std::printf("WARNING: Polygon %d is not defined counterclockwise\n", int(i));
    if (planes[4 * i + 3] < 0) std::printf("WARNING: Plane %d does not contain the origin\n", int(i));
  }
}

// The unique edges of the polygons, each with its lower point index first; the array is sized once for the
// largest possible count (every polygon edge distinct) and filled by linear search.
void dxConvex::FillEdges() {
  polygonStart = static_cast<unsigned int *>(dAlloc(sizeof(unsigned int) * planecount));
  unsigned int total = 0;
  maxpolygon = 0;
  for (unsigned int i = 0, at = 0; i < planecount; i++) {
    polygonStart[i] = at;
    total += polygons[at];
    if (polygons[at] > maxpolygon) maxpolygon = polygons[at];
    at += polygons[at] + 1;
  }
  edgecapacity = total;
  edges = static_cast<edge *>(dAlloc(sizeof(edge) * edgecapacity));
  edgecount = 0;
  for (unsigned int i = 0; i < planecount; i++) {
    const unsigned int *polygon = polygons + polygonStart[i];
    const unsigned int count = polygon[0];
    for (unsigned int k = 0; k < count; k++) {
      unsigned int p = polygon[1 + k], q = polygon[1 + (k + 1) % count];
      if (p > q) std::swap(p, q);
      bool known = false;
      for (unsigned int e = 0; e < edgecount && !known; e++) known = edges[e].first == p && edges[e].second == q;
      if (!known) edges[edgecount++] = edge{p, q};
    }
  }
}

void dxConvex::computeAABB() {
  const dReal *pos = final_posr->pos, *R = final_posr->R;
  for (int k = 0; k < 3; k++) {
    aabb[2 * k] = dInfinity;
    aabb[2 * k + 1] = -dInfinity;
  }
  for (unsigned int i = 0; i < pointcount; i++) {
    dVector3 w;
    dMULTIPLY0_331(w, R, points + 3 * i);
    for (int k = 0; k < 3; k++) {
      const dReal v = w[k] + pos[k];
      if (v < aabb[2 * k]) aabb[2 * k] = v;
      if (v > aabb[2 * k + 1]) aabb[2 * k + 1] = v;
    }
  }
}

dReal dxConvexPointDepth(const dxConvex *cvx, const dReal *point) {
  dVector3 rel, local;
  dSubtractVectors3(rel, point, cvx->final_posr->pos);
  dMULTIPLY1_331(local, cvx->final_posr->R, rel);
  dReal depth = dInfinity;
  for (unsigned int i = 0; i < cvx->planecount; i++) {
    const dReal *p = cvx->planes + 4 * i;
    const dReal d = p[3] - dDOT(p, local);
    if (d < depth) depth = d;
  }
  return depth;
}

// ---- Colliders -------------------------------------------------------------------------------------------------

int dCollideConvexConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dConvexClass);
  dIASSERT(o2->type == dConvexClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const Hull a = hullOf(static_cast<dxConvex *>(o1)), b = hullOf(static_cast<dxConvex *>(o2));
  return collideHulls(a, b, o1, o2, flags, contact, skip);
}

// A box is a convex of six planes.
int dCollideConvexBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dConvexClass);
  dIASSERT(o2->type == dBoxClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const Hull a = hullOf(static_cast<dxConvex *>(o1));
  const BoxHull box(static_cast<dxBox *>(o2));
  return collideHulls(a, box.hull, o1, o2, flags, contact, skip);
}

int dCollideConvexCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dConvexClass);
  dIASSERT(o2->type == dCapsuleClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const dxCapsule *capsule = static_cast<dxCapsule *>(o2);
  const dReal *pos = o2->final_posr->pos, *R = o2->final_posr->R;
  const dReal half = capsule->lz / 2;
  dVector3 a, b;
  for (int k = 0; k < 3; k++) {
    a[k] = pos[k] - half * R[4 * k + 2];
    b[k] = pos[k] + half * R[4 * k + 2];
  }
  const Hull hull = hullOf(static_cast<dxConvex *>(o1));
  return collideHullSegment(hull, a, b, capsule->radius, o1, o2, flags, contact, skip);
}

// Every point on or below the plane is a contact; beyond the room, the deepest ones spread over the patch.
int dCollideConvexPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dConvexClass);
  dIASSERT(o2->type == dPlaneClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const Hull hull = hullOf(static_cast<dxConvex *>(o1));
  const dReal *plane = static_cast<dxPlane *>(o2)->p;
  ContactSet set;
  for (unsigned int i = 0; i < hull.pointcount; i++) {
    dVector3 v;
    hull.point(i, v);
    const dReal s = dDOT(plane, v) - plane[3];
    if (s <= 0) set.add(v, -s);
  }
  return set.write(flags & NUMC_MASK, plane, o1, o2, contact, skip);
}

// The nearest point of the convex to the sphere's centre: on the visible face whose polygon holds the centre's
// projection, or on a polygon edge; a centre inside leaves through the nearest face.
int dCollideSphereConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dSphereClass);
  dIASSERT(o2->type == dConvexClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const dReal r = static_cast<dxSphere *>(o1)->radius;
  const dReal *C = o1->final_posr->pos;
  const Hull hull = hullOf(static_cast<dxConvex *>(o2));

  bool inside = true;
  dReal nearestFace = -dInfinity;
  unsigned int nearestIndex = 0;
  dReal bestDistance2 = dInfinity;
  dVector3 bestPoint = {0, 0, 0, 0};
  for (unsigned int i = 0; i < hull.planecount; i++) {
    dVector3 n;
    dReal d;
    hull.plane(i, n, d);
    const dReal dist = dDOT(n, C) - d;
    if (dist <= 0) {
      if (dist > nearestFace) nearestFace = dist, nearestIndex = i;
      continue;
    }
    inside = false;
    if (dist >= r) return 0;  // this face's plane separates the sphere
    // The centre's projection on the plane, inside the polygon or else clamped to its nearest edge.
    const unsigned int *polygon = hull.polygons + hull.start[i];
    const unsigned int count = polygon[0];
    dVector3 q;
    dAddScaledVector3(q, C, n, -dist);
    bool within = true;
    dReal edgeDistance2 = dInfinity;
    dVector3 edgePoint = {0, 0, 0, 0};
    for (unsigned int k = 0; k < count; k++) {
      dVector3 p0, p1, e, side, c, dc;
      hull.point(polygon[1 + k], p0);
      hull.point(polygon[1 + (k + 1) % count], p1);
      dSubtractVectors3(e, p1, p0);
      dCalcVectorCross3(side, e, n);
      dVector3 rel;
      dSubtractVectors3(rel, q, p0);
      if (dDOT(side, rel) > 0) within = false;
      segmentNearest(p0, p1, C, c);
      dSubtractVectors3(dc, C, c);
      const dReal d2 = dDOT(dc, dc);
      if (d2 < edgeDistance2) edgeDistance2 = d2, dCopyVector3(edgePoint, c);
    }
    const dReal d2 = within ? dist * dist : edgeDistance2;
    if (d2 < bestDistance2) {
      bestDistance2 = d2;
      if (within)
        dCopyVector3(bestPoint, q);
      else
        dCopyVector3(bestPoint, edgePoint);
    }
  }
  if (inside) {
    dVector3 n;
    dReal d;
    hull.plane(nearestIndex, n, d);
    dCopyVector3(contact->normal, n);
    dCopyVector3(contact->pos, C);
    contact->depth = r - nearestFace;
    setContactGeoms(contact, o1, o2);
    return 1;
  }
  if (bestDistance2 > r * r) return 0;
  const dReal distance = dSqrt(bestDistance2);
  dVector3 normal;
  dSubtractVectors3(normal, C, bestPoint);
  if (!dSafeNormalize3(normal)) {
    // The centre lies on the surface: the outward normal of the face it lies on.
    dReal d;
    hull.plane(nearestIndex, normal, d);
  }
  dCopyVector3(contact->normal, normal);
  dAddScaledVector3(contact->pos, C, normal, -r);
  contact->depth = r - distance;
  setContactGeoms(contact, o1, o2);
  return 1;
}

// The ray in the convex's frame: for each plane the ray heads into from the side that matters (from outside when
// the start is outside, from inside otherwise), the crossing that lies on the hull; the nearest such crossing.
int dCollideRayConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dRayClass);
  dIASSERT(o2->type == dConvexClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  const dxRay *ray = static_cast<dxRay *>(o1);
  const dxConvex *cvx = static_cast<dxConvex *>(o2);
  const dReal *start = o1->final_posr->pos, *Rr = o1->final_posr->R;
  const dReal *P = o2->final_posr->pos, *R = o2->final_posr->R;
  const dVector3 dirWorld = {Rr[2], Rr[6], Rr[10], 0};
  dVector3 rel, o, u;
  dSubtractVectors3(rel, start, P);
  dMULTIPLY1_331(o, R, rel);
  dMULTIPLY1_331(u, R, dirWorld);
  const dReal length = ray->length;

  dReal sign = -1;
  for (unsigned int i = 0; i < cvx->planecount; i++) {
    const dReal *p = cvx->planes + 4 * i;
    if (dDOT(p, o) - p[3] >= 0) {
      sign = 1;
      break;
    }
  }
  dReal best = dInfinity;
  dVector3 bestNormal = {0, 0, 0, 0};
  for (unsigned int i = 0; i < cvx->planecount; i++) {
    const dReal *p = cvx->planes + 4 * i;
    const dReal alpha = sign * (dDOT(p, o) - p[3]);
    const dReal beta = sign * dDOT(p, u);
    if (!(beta < -kEpsilon)) continue;
    const dReal t = alpha / -beta;
    if (!(t >= 0 && t <= length && t < best)) continue;
    dVector3 q;
    dAddScaledVector3(q, o, u, t);
    bool onHull = true;
    for (unsigned int j = 0; j < cvx->planecount && onHull; j++) {
      if (j == i) continue;
      const dReal *pj = cvx->planes + 4 * j;
      if (dDOT(pj, q) - pj[3] > kEpsilon) onHull = false;
    }
    if (!onHull) continue;
    best = t;
    for (int k = 0; k < 3; k++) bestNormal[k] = sign * p[k];
    if (flags & CONTACTS_UNIMPORTANT) break;
  }
  if (!(best <= length)) return 0;  // the caller's record is left as it was
  setContactGeoms(contact, o1, o2);
  dAddScaledVector3(contact->pos, start, dirWorld, best);
  dMULTIPLY0_331(contact->normal, R, bestNormal);
  contact->depth = best;
  return 1;
}

// ---- Public interface ------------------------------------------------------------------------------------------

dGeomID dCreateConvex(dSpaceID space, dReal *planes, unsigned int planecount, dReal *points, unsigned int pointcount,
                      unsigned int *polygons) {
  return new dxConvex(space, planes, planecount, points, pointcount, polygons);
}

void dGeomSetConvex(dGeomID g, dReal *planes, unsigned int planecount, dReal *points, unsigned int pointcount,
                    unsigned int *polygons) {
  dUASSERT(g && g->type == dConvexClass, "argument not a convex shape in %s()");
  checkHostData("dGeomSetConvex", planes, planecount, points, pointcount, polygons);
  static_cast<dxConvex *>(g)->setData(planes, planecount, points, pointcount, polygons);
}
