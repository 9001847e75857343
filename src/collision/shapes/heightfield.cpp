// The heightfield: grid data from samples or a callback, the terrain geom and its collider. The cells under the
// other geom become triangles, coplanar triangles are merged into planes, the other geom meets each plane through
// its plane collider (keeping the contacts that fall on the plane's own triangles), and the grid vertices left
// untouched are tested for lying inside the other geom.
#include "core/report.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <kyn/kynmath.h>

#include "collision/contact_geometry.h"
#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/convex.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/heightfield.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/ray.h"
#include "collision/shapes/sphere.h"
#include "trimesh/colliders.h"
#include "world/records.h"

namespace {

constexpr dReal kEpsilon = REAL(1.1920929e-7);

// Plane collisions are given this many contacts each, in the data record's scratch.
constexpr int kPlaneContacts = 10;

// Largest zone examined (vertices): a box spanning more cells of a wrapping grid than this gives no contacts.
// The zone's vertices and triangles take some 100 bytes per vertex of scratch, so this bounds it near 100 MB
// (a 1024 x 1024 zone still fits).
constexpr double kMaxZoneVertices = double(1 << 20);

bool isFinite(dReal v) { return v >= -FLT_MAX && v <= FLT_MAX; }

}  // namespace

// ---- Data ------------------------------------------------------------------------------------------------------

void dxHeightfieldData::SetData(int nWidthSamples, int nDepthSamples, dReal fWidth, dReal fDepth, dReal fScale,
                                dReal fOffset, dReal fThickness, int bWrapMode) {
  dIASSERT(fWidth > REAL(0.0));
  dIASSERT(fDepth > REAL(0.0));
  dIASSERT(nWidthSamples > 0);
  dIASSERT(nDepthSamples > 0);
  m_fWidth = fWidth;
  m_fDepth = fDepth;
  m_fHalfWidth = fWidth / 2;
  m_fHalfDepth = fDepth / 2;
  m_fScale = fScale;
  m_fOffset = fOffset;
  m_fThickness = fThickness;
  m_nWidthSamples = nWidthSamples;
  m_nDepthSamples = nDepthSamples;
  m_fSampleWidth = fWidth / dReal(nWidthSamples - 1);
  m_fSampleDepth = fDepth / dReal(nDepthSamples - 1);
  m_fSampleZXAspect = m_fSampleDepth / m_fSampleWidth;
  m_fInvSampleWidth = 1 / m_fSampleWidth;
  m_fInvSampleDepth = 1 / m_fSampleDepth;
  m_bWrapMode = bWrapMode;
}

namespace {

dReal rawSample(const dxHeightfieldData *d, std::size_t index) {
  switch (d->m_nGetHeightMode) {
    case 1: return dReal(static_cast<const unsigned char *>(d->m_pHeightData)[index]);
    case 2: return dReal(static_cast<const short *>(d->m_pHeightData)[index]);
    case 3: return static_cast<const float *>(d->m_pHeightData)[index];
    default: return dReal(static_cast<const double *>(d->m_pHeightData)[index]);
  }
}

// The height range of raw values lo..hi, ordered whatever the sign of the scale.
void heightRange(const dxHeightfieldData *d, dReal lo, dReal hi, dReal *minHeight, dReal *maxHeight) {
  const dReal a = lo * d->m_fScale + d->m_fOffset, b = hi * d->m_fScale + d->m_fOffset;
  *minHeight = std::min(a, b);
  *maxHeight = std::max(a, b);
}

}  // namespace

// Non-finite samples do not take part in the bounds (their triangles give no contacts); with none finite the
// bounds stay unlimited.
void dxHeightfieldData::ComputeHeightBounds() {
  dReal lo = dInfinity, hi = -dInfinity;
  const std::size_t count = std::size_t(m_nWidthSamples) * std::size_t(m_nDepthSamples);
  for (std::size_t i = 0; i < count; i++) {
    const dReal v = rawSample(this, i);
    if (!isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (lo > hi) {
    m_fMinHeight = -dInfinity;
    m_fMaxHeight = dInfinity;
    return;
  }
  heightRange(this, lo, hi, &m_fMinHeight, &m_fMaxHeight);
  m_fMinHeight -= m_fThickness;
}

dReal dxHeightfieldData::GetHeight(int x, int z) const {
  if (m_bWrapMode) {
    const int periodX = m_nWidthSamples - 1, periodZ = m_nDepthSamples - 1;
    x %= periodX;
    z %= periodZ;
    if (x < 0) x += periodX;
    if (z < 0) z += periodZ;
  } else {
    x = x < 0 ? 0 : (x > m_nWidthSamples - 1 ? m_nWidthSamples - 1 : x);
    z = z < 0 ? 0 : (z > m_nDepthSamples - 1 ? m_nDepthSamples - 1 : z);
  }
  const dReal raw = m_nGetHeightMode == 0 ? m_pGetHeightCallback(m_pUserData, x, z)
                                          : rawSample(this, std::size_t(x) + std::size_t(z) * std::size_t(m_nWidthSamples));
  return raw * m_fScale + m_fOffset;
}

dReal dxHeightfieldData::GetHeight(dReal x, dReal z) const {
  const dReal fi = std::floor(x * m_fInvSampleWidth), fj = std::floor(z * m_fInvSampleDepth);
  if (!(std::fabs(fi) < dReal(INT_MAX / 2) && std::fabs(fj) < dReal(INT_MAX / 2))) return dReal(NAN);
  const int i = int(fi), j = int(fj);
  const dReal u = (x - dReal(i) * m_fSampleWidth) * m_fInvSampleWidth;
  const dReal v = (z - dReal(j) * m_fSampleDepth) * m_fInvSampleDepth;
  if (u + v <= 1) {
    const dReal h00 = GetHeight(i, j);
    return h00 + u * (GetHeight(i + 1, j) - h00) + v * (GetHeight(i, j + 1) - h00);
  }
  const dReal h11 = GetHeight(i + 1, j + 1);
  return h11 + (GetHeight(i + 1, j) - h11) * (1 - v) + (GetHeight(i, j + 1) - h11) * (1 - u);
}

void dxHeightfieldData::releaseSamples() {
  if (m_bCopyHeightData && m_pHeightData) std::free(const_cast<void *>(m_pHeightData));
  m_pHeightData = nullptr;
  m_bCopyHeightData = 0;
}

// ---- Geom ------------------------------------------------------------------------------------------------------

dxHeightfield::dxHeightfield(dSpaceID space, dxHeightfieldData *data, int bPlaceable)
    : dxGeom(space, bPlaceable), m_p_data(data), tempPlane(nullptr), tempRay(nullptr) {
  type = dHeightfieldClass;
}

dxHeightfield::~dxHeightfield() {
  if (tempPlane) delete tempPlane;
  if (tempRay) delete tempRay;
}

void dxHeightfield::computeAABB() {
  const dxHeightfieldData *d = m_p_data;
  if (d->m_bWrapMode) {
    for (int k = 0; k < 6; k++) aabb[k] = (k & 1) ? dInfinity : -dInfinity;
    if (!(gflags & GEOM_PLACEABLE)) {
      aabb[2] = d->m_fMinHeight;
      aabb[3] = d->m_fMaxHeight;
    }
    return;
  }
  const dReal lo[3] = {-d->m_fHalfWidth, d->m_fMinHeight, -d->m_fHalfDepth};
  const dReal hi[3] = {d->m_fHalfWidth, d->m_fMaxHeight, d->m_fHalfDepth};
  if (!(gflags & GEOM_PLACEABLE)) {
    for (int k = 0; k < 3; k++) {
      aabb[2 * k] = lo[k];
      aabb[2 * k + 1] = hi[k];
    }
    return;
  }
  // The local box turned by R around the position; a zero element contributes nothing, so that an unlimited
  // height bound reaches only the world axes the local y axis touches.
  const dReal *pos = final_posr->pos, *R = final_posr->R;
  for (int i = 0; i < 3; i++) {
    dReal low = pos[i], high = pos[i];
    for (int j = 0; j < 3; j++) {
      const dReal r = R[4 * i + j];
      if (r == 0) continue;
      const dReal a = r * lo[j], b = r * hi[j];
      low += std::min(a, b);
      high += std::max(a, b);
    }
    aabb[2 * i] = low;
    aabb[2 * i + 1] = high;
  }
}

// ---- Zone collision ------------------------------------------------------------------------------------------------

namespace {

typedef dReal dGetDepthFn(dxGeom *g, dReal x, dReal y, dReal z);

dReal sphereDepth(dxGeom *g, dReal x, dReal y, dReal z) { return dGeomSpherePointDepth(g, x, y, z); }
dReal boxDepth(dxGeom *g, dReal x, dReal y, dReal z) { return dGeomBoxPointDepth(g, x, y, z); }
dReal capsuleDepth(dxGeom *g, dReal x, dReal y, dReal z) { return dGeomCapsulePointDepth(g, x, y, z); }
// Depth inside a flat-capped cylinder: the nearer of its side and its caps.
dReal cylinderDepth(dxGeom *g, dReal x, dReal y, dReal z) {
  const dxCylinder *c = static_cast<dxCylinder *>(g);
  const dVector3 p = {x, y, z, 0};
  dVector3 rel, local;
  dSubtractVectors3(rel, p, g->final_posr->pos);
  dMULTIPLY1_331(local, g->final_posr->R, rel);
  const dReal side = c->radius - dSqrt(local[0] * local[0] + local[1] * local[1]);
  const dReal cap = c->lz / 2 - dFabs(local[2]);
  return std::min(side, cap);
}
dReal convexDepth(dxGeom *g, dReal x, dReal y, dReal z) {
  const dVector3 p = {x, y, z, 0};
  return dxConvexPointDepth(static_cast<dxConvex *>(g), p);
}

struct ZoneColliders {
  dColliderFn *plane;
  dGetDepthFn *depth;
};

// The plane collider and the point depth of the other geom's class. A ray has no depth: its vertex tests are
// left out (the planes give its hit).
ZoneColliders collidersFor(int type) {
  switch (type) {
    case dSphereClass: return {&dCollideSpherePlane, &sphereDepth};
    case dBoxClass: return {&dCollideBoxPlane, &boxDepth};
    case dCapsuleClass: return {&dCollideCapsulePlane, &capsuleDepth};
    case dCylinderClass: return {&dCollideCylinderPlane, &cylinderDepth};
    case dConvexClass: return {&dCollideConvexPlane, &convexDepth};
    case dRayClass: return {&dCollideRayPlane, nullptr};
    case dTriMeshClass: return {&dCollideTrimeshPlane, nullptr};
    default: break;
  }
  dIASSERT(0);
  return {nullptr, nullptr};
}

// Whether point p of the corner frame lies on triangle t of the cell grid. The boundaries are half open so that
// a point on an edge shared by two triangles belongs to one of them.
bool IsOnHeightfield2(const dxHeightfieldData *d, const dxHeightfield::Vertex &corner, const dReal *p, bool isUp) {
  const dReal cx = corner.vertex[0], cz = corner.vertex[2];
  const int i = corner.coords[0], j = corner.coords[1];
  if (isUp) {
    const dReal maxX = dReal(i + 1) * d->m_fSampleWidth, maxZ = dReal(j + 1) * d->m_fSampleDepth;
    return p[0] >= cx && p[0] < maxX && p[2] >= cz && p[2] < maxZ &&
           (maxZ - p[2]) > d->m_fSampleZXAspect * (p[0] - cx);
  }
  const dReal minX = dReal(i - 1) * d->m_fSampleWidth, minZ = dReal(j - 1) * d->m_fSampleDepth;
  return p[0] < cx && p[0] >= minX && p[2] < cz && p[2] >= minZ &&
         (p[0] - minX) * d->m_fSampleZXAspect >= cz - p[2];
}

// Writes a heightfield contact: g1 the heightfield, g2 the other geom; the other geom's feature index, which its
// plane collider reported first, goes to side2.
void putContact(dContactGeom *out, const dReal *pos, const dReal *normal, dReal depth, dxGeom *hf, dxGeom *o2,
                int o2Side) {
  dCopyVector3(out->pos, pos);
  dCopyVector3(out->normal, normal);
  out->depth = depth;
  out->g1 = hf;
  out->g2 = o2;
  out->side1 = -1;
  out->side2 = o2Side;
}

}  // namespace

// Depth of a grid vertex inside a mesh, which has no point depth: two rays along the triangle's normal, from
// below the mesh's box up to the vertex and from above it down to the vertex, both hitting front faces. The
// vertex is inside when both meet the mesh before reaching it; its depth is its height above the mesh's lower
// surface along the normal.
dReal dxHeightfield::meshDepth(dxGeom *mesh, const dReal *v, const dReal *normal, dReal minO2, dReal maxO2) {
  if (!tempRay) {
    tempRay = new dxRay(nullptr, 1);
    tempRay->gflags |= RAY_CLOSEST_HIT | RAY_BACKFACECULL;
  }
  const dReal rise = std::max(normal[1], REAL(0.1));
  if (!(v[1] < maxO2)) return 0;  // above the mesh's box
  const dReal below = (v[1] - minO2) / rise + REAL(1e-3), above = (maxO2 - v[1]) / rise + REAL(1e-3);
  dReal *pos = tempRay->final_posr->pos, *R = tempRay->final_posr->R;
  dContactGeom hit;
  // Up from below.
  for (int k = 0; k < 3; k++) {
    pos[k] = v[k] - below * normal[k];
    R[4 * k + 2] = normal[k];
  }
  tempRay->length = below;
  tempRay->gflags &= ~(GEOM_AABB_BAD | GEOM_POSR_BAD);
  if (dCollideRayTrimesh(tempRay, mesh, 1, &hit, int(sizeof(hit))) == 0) return 0;
  const dReal depth = below - hit.depth;
  // Down from above.
  for (int k = 0; k < 3; k++) {
    pos[k] = v[k] + above * normal[k];
    R[4 * k + 2] = -normal[k];
  }
  tempRay->length = above;
  if (dCollideRayTrimesh(tempRay, mesh, 1, &hit, int(sizeof(hit))) == 0) return 0;
  return depth;
}

int dxHeightfield::dCollideHeightfieldZone(int minX, int maxX, int minZ, int maxZ, dxGeom *o2, int numMaxContacts,
                                           int flags, dContactGeom *contact, int skip) {
  const dxHeightfieldData *d = m_p_data;
  const int numX = maxX - minX, numZ = maxZ - minZ;
  const dReal minO2 = o2->aabb[2], maxO2 = o2->aabb[3];

  // The vertices of the zone, with the range of their (finite) heights.
  const int rowX = numX + 1;
  tempHeightInstances.resize(std::size_t(rowX) * std::size_t(numZ + 1));
  Vertex *vertices = tempHeightInstances.data();
  dReal minY = dInfinity, maxY = -dInfinity;
  for (int z = 0; z <= numZ; z++)
    for (int x = 0; x <= numX; x++) {
      Vertex &v = vertices[std::size_t(z) * std::size_t(rowX) + std::size_t(x)];
      const int sx = minX + x, sz = minZ + z;
      const dReal h = d->GetHeight(sx, sz);
      v.vertex[0] = dReal(sx) * d->m_fSampleWidth;
      v.vertex[1] = h;
      v.vertex[2] = dReal(sz) * d->m_fSampleDepth;
      v.vertex[3] = 0;
      v.coords[0] = sx;
      v.coords[1] = sz;
      v.valid = isFinite(h);
      if (!v.valid) continue;
      if (h > maxY) maxY = h;
      if (h < minY) minY = h;
    }
  if (minY > maxY) return 0;  // no finite sample in the zone
  const auto vertexAt = [&](int x, int z) -> Vertex & {
    return vertices[std::size_t(z) * std::size_t(rowX) + std::size_t(x)];
  };

  if (minO2 - maxY > -kEpsilon) return 0;  // wholly above the zone
  const bool isRay = o2->type == dRayClass;
  if (minY - maxO2 > -kEpsilon) {
    // A ray wholly under the terrain meets nothing from its underside.
    if (isRay) return 0;
    // Wholly below the zone's lowest sample: pushed down out of the terrain.
    const dReal pos[3] = {o2->final_posr->pos[0], minY, o2->final_posr->pos[2]};
    const dReal normal[3] = {0, -1, 0};
    // Within kEpsilon of the lowest sample the difference may be just below zero: the geom then touches.
    putContact(contact, pos, normal, std::max(minY - maxO2, REAL(0.0)), this, o2, -1);
    return 1;
  }

  const ZoneColliders zone = collidersFor(o2->type);
  if (!tempPlane) tempPlane = new dxPlane(nullptr, 0, 1, 0, 0);
  dReal *planeDef = tempPlane->p;

  bool allValid = true;
  for (std::size_t k = 0; k < tempHeightInstances.size() && allValid; k++) allValid = vertices[k].valid;
  if (allValid && maxY - minY < kEpsilon) {
    // A flat zone: one plane.
    planeDef[0] = 0;
    planeDef[1] = 1;
    planeDef[2] = 0;
    planeDef[3] = minY;
    const int n = zone.plane(o2, tempPlane, flags, contact, skip);
    dIASSERT(n <= numMaxContacts);
    for (int k = 0; k < n; k++) {
      dContactGeom *c = contactAt(contact, k, skip);
      const dReal normal[3] = {0, -1, 0};
      const int o2Side = c->side1;
      putContact(c, c->pos, normal, c->depth, this, o2, o2Side);
    }
    return n;
  }

  // Triangles of the cells, those reaching above the other geom's lowest point.
  const dReal width = o2->aabb[1] - o2->aabb[0], depth = o2->aabb[5] - o2->aabb[4];
  const bool isMesh = o2->type == dTriMeshClass;
  const bool vertexTests =
      isMesh || (zone.depth && (width * d->m_fInvSampleWidth > REAL(1.5) || depth * d->m_fInvSampleDepth > REAL(1.5)));
  tempTriangleBuffer.resize(std::size_t(2) * std::size_t(numX) * std::size_t(numZ));
  Triangle *triangles = tempTriangleBuffer.data();
  std::size_t numTri = 0;
  for (int z = 0; z <= numZ; z++)
    for (int x = 0; x <= numX; x++) {
      Vertex &v = vertexAt(x, z);
      v.state = !(v.vertex[1] > minO2);
    }
  const auto indexOf = [&](int x, int z) { return int(std::size_t(z) * std::size_t(rowX) + std::size_t(x)); };
  for (int z = 0; z < numZ; z++)
    for (int x = 0; x < numX; x++) {
      Vertex &A = vertexAt(x, z), &B = vertexAt(x + 1, z), &C = vertexAt(x, z + 1), &D = vertexAt(x + 1, z + 1);
      const dReal hA = A.vertex[1], hB = B.vertex[1], hC = C.vertex[1], hD = D.vertex[1];
      if (vertexTests && (hB > minO2 || hC > minO2) && hB < hA && hB < hD && hC < hA && hC < hD) {
        // The diagonal B-C lies in a valley: its vertices need no test of their own.
        B.state = true;
        C.state = true;
      }
      const bool firstValid = A.valid && B.valid && C.valid, secondValid = D.valid && B.valid && C.valid;
      if (firstValid && (hA > minO2 || hB > minO2 || hC > minO2)) {
        Triangle &t = triangles[numTri++];
        t.vertices[0] = indexOf(x, z);
        t.vertices[1] = indexOf(x + 1, z);
        t.vertices[2] = indexOf(x, z + 1);
        t.isUp = true;
        t.maxAAAB = std::max(hA, std::max(hB, hC));
        t.state = false;
      }
      if (secondValid && (hD > minO2 || hB > minO2 || hC > minO2)) {
        Triangle &t = triangles[numTri++];
        t.vertices[0] = indexOf(x + 1, z + 1);
        t.vertices[1] = indexOf(x + 1, z);
        t.vertices[2] = indexOf(x, z + 1);
        t.isUp = false;
        t.maxAAAB = std::max(hD, std::max(hB, hC));
        t.state = false;
      }
    }
  if (numTri == 0) return 0;

  // Planes of the triangles, normals upwards.
  for (std::size_t k = 0; k < numTri; k++) {
    Triangle &t = triangles[k];
    const dReal *v0 = vertices[t.vertices[0]].vertex, *v1 = vertices[t.vertices[1]].vertex,
                *v2 = vertices[t.vertices[2]].vertex;
    dVector3 e1, e2;
    dSubtractVectors3(e1, v1, v0);
    dSubtractVectors3(e2, v2, v0);
    if (t.isUp)
      dCalcVectorCross3(t.planeDef, e2, e1);
    else
      dCalcVectorCross3(t.planeDef, e1, e2);
    dSafeNormalize3(t.planeDef);
    t.planeDef[3] = dDOT(t.planeDef, v0);
    t.nextInPlane = -1;
  }

  // Coplanar triangles share one plane: in triangle order, each triangle not yet grouped heads a plane that
  // takes every later ungrouped triangle within kEpsilon of it in all four plane values. Each plane keeps its
  // triangles (in triangle order) in a list through the triangles. The candidates of a head are looked up in
  // the triangles sorted by plane offset, within a window of twice kEpsilon about its own, so that a zone of
  // many distinct planes is grouped in n log n rather than n^2 steps.
  tempPlaneBuffer.clear();
  const int triCount = int(numTri);
  tempByOffset.setSize(triCount);
  OffsetEntry *byOffset = tempByOffset.data();
  for (int k = 0; k < triCount; k++) {
    const dReal o = triangles[k].planeDef[3];
    byOffset[k] = OffsetEntry{o == o ? o : dInfinity, k};
    triangles[k].nextInPlane = -2;  // not yet grouped
  }
  std::sort(byOffset, byOffset + triCount, [](const OffsetEntry &a, const OffsetEntry &b) {
    return a.offset < b.offset || (a.offset == b.offset && a.triangle < b.triangle);
  });
  tempMembers.setSize(triCount);
  int *members = tempMembers.data();
  for (int first = 0; first < triCount; first++) {
    Triangle &head = triangles[first];
    if (head.nextInPlane != -2) continue;
    head.nextInPlane = -1;
    Plane plane;
    std::memcpy(plane.planeDef, head.planeDef, sizeof(plane.planeDef));
    plane.maxAAAB = head.maxAAAB;
    plane.firstTriangle = first;
    const dReal offset = head.planeDef[3];
    int count = 0;
    if (std::fabs(offset) < dInfinity) {
      const dReal lo = offset - 2 * kEpsilon, hi = offset + 2 * kEpsilon;
      int i = int(std::lower_bound(byOffset, byOffset + triCount, lo,
                                   [](const OffsetEntry &e, dReal value) { return e.offset < value; }) -
                  byOffset);
      for (; i < triCount && byOffset[i].offset <= hi; i++) {
        const int index = byOffset[i].triangle;
        const Triangle &t = triangles[index];
        if (t.nextInPlane != -2 || index <= first) continue;
        if (std::fabs(t.planeDef[0] - head.planeDef[0]) < kEpsilon &&
            std::fabs(t.planeDef[1] - head.planeDef[1]) < kEpsilon &&
            std::fabs(t.planeDef[2] - head.planeDef[2]) < kEpsilon &&
            std::fabs(t.planeDef[3] - head.planeDef[3]) < kEpsilon)
          members[count++] = index;
      }
    }
    std::sort(members, members + count);
    int last = first;
    for (int m = 0; m < count; m++) {
      Triangle &t = triangles[members[m]];
      t.nextInPlane = -1;
      triangles[last].nextInPlane = members[m];
      last = members[m];
      if (t.maxAAAB > plane.maxAAAB) plane.maxAAAB = t.maxAAAB;
    }
    tempPlaneBuffer.push_back(plane);
  }
  // Lowest planes (by their highest vertex) first.
  std::stable_sort(tempPlaneBuffer.begin(), tempPlaneBuffer.end(),
                   [](const Plane &a, const Plane &b) { return a.maxAAAB < b.maxAAAB; });

  int numTerrainContacts = 0;
  dxHeightfieldData *data = m_p_data;
  const int planeFlags = (flags & ~NUMC_MASK) | kPlaneContacts;
  // A ray reports its nearest hit among the planes: the planes come lowest first, not nearest first.
  dContactGeom nearest;
  nearest.depth = dInfinity;
  for (const Plane &plane : tempPlaneBuffer) {
    std::memcpy(planeDef, plane.planeDef, sizeof(dReal) * 4);
    const int n = zone.plane(o2, tempPlane, planeFlags, data->m_contacts, int(sizeof(dContactGeom)));
    bool any = false;
    for (int k = 0; k < n; k++) {
      const dContactGeom &pc = data->m_contacts[k];
      for (int t = plane.firstTriangle; t >= 0; t = triangles[t].nextInPlane) {
        const Triangle &tri = triangles[t];
        if (!IsOnHeightfield2(d, vertices[tri.vertices[0]], pc.pos, tri.isUp)) continue;
        const dReal normal[3] = {-plane.planeDef[0], -plane.planeDef[1], -plane.planeDef[2]};
        any = true;
        if (isRay) {
          if (pc.depth < nearest.depth) putContact(&nearest, pc.pos, normal, pc.depth, this, o2, pc.side1);
          break;
        }
        putContact(contactAt(contact, numTerrainContacts, skip), pc.pos, normal, pc.depth, this, o2, pc.side1);
        numTerrainContacts++;
        if (numTerrainContacts == numMaxContacts) return numTerrainContacts;
        break;
      }
    }
    for (int t = plane.firstTriangle; t >= 0; t = triangles[t].nextInPlane) {
      Triangle &tri = triangles[t];
      tri.state = any;
      if (any)
        for (int v : tri.vertices) vertices[v].state = true;
    }
  }
  if (isRay) {
    if (!(nearest.depth <= static_cast<dxRay *>(o2)->length)) return 0;
    *contact = nearest;
    return 1;
  }

  // Vertices of the triangles without a contact, inside the other geom.
  if (vertexTests) {
    for (std::size_t k = 0; k < numTri; k++) {
      const Triangle &tri = triangles[k];
      if (tri.state) continue;
      for (int v : tri.vertices) {
        Vertex &vertex = vertices[v];
        if (vertex.state) continue;
        const dReal pointDepth = zone.depth ? zone.depth(o2, vertex.vertex[0], vertex.vertex[1], vertex.vertex[2])
                                            : meshDepth(o2, vertex.vertex, tri.planeDef, minO2, maxO2);
        if (pointDepth > kEpsilon) {
          const dReal normal[3] = {-tri.planeDef[0], -tri.planeDef[1], -tri.planeDef[2]};
          putContact(contactAt(contact, numTerrainContacts, skip), vertex.vertex, normal, pointDepth, this, o2, -1);
          numTerrainContacts++;
          if (numTerrainContacts == numMaxContacts) return numTerrainContacts;
        }
        vertex.state = true;
      }
    }
  }
  return numTerrainContacts;
}

int dCollideHeightfield(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT(o1->type == dHeightfieldClass);
  dIASSERT((flags & NUMC_MASK) >= 1);
  dxHeightfield *hf = static_cast<dxHeightfield *>(o1);
  const dxHeightfieldData *d = hf->m_p_data;
  const int numMaxContacts = flags & NUMC_MASK;

  // The other geom in the grid's corner frame, its pose and box restored afterwards.
  dxPosR *posr = o2->final_posr;
  dVector3 savedPos;
  dMatrix3 savedR;
  dReal savedAABB[6];
  std::memcpy(savedPos, posr->pos, sizeof(savedPos));
  std::memcpy(savedR, posr->R, sizeof(savedR));
  std::memcpy(savedAABB, o2->aabb, sizeof(savedAABB));
  const int savedFlags = o2->gflags;
  const bool placeable = (o1->gflags & GEOM_PLACEABLE) != 0;
  if (placeable) {
    const dReal *P = o1->final_posr->pos, *R = o1->final_posr->R;
    dVector3 rel;
    dSubtractVectors3(rel, savedPos, P);
    dMULTIPLY1_331(posr->pos, R, rel);
    dMULTIPLY1_333(posr->R, R, savedR);
  }
  posr->pos[0] += d->m_fHalfWidth;
  posr->pos[2] += d->m_fHalfDepth;
  o2->computeAABB();

  int n = 0;
  const dReal *box = o2->aabb;
  bool inside = true;
  for (int k = 0; k < 6; k++) inside = inside && box[k] == box[k];
  if (inside && !d->m_bWrapMode)
    inside = !(box[0] > d->m_fWidth || box[4] > d->m_fDepth || box[1] < 0 || box[5] < 0);
  if (inside) {
    // Cells under the box plus one on the high side, clamped in floating point before becoming cell numbers.
    dReal fMinX = std::floor(box[0] * d->m_fInvSampleWidth), fMaxX = std::floor(box[1] * d->m_fInvSampleWidth) + 1;
    dReal fMinZ = std::floor(box[4] * d->m_fInvSampleDepth), fMaxZ = std::floor(box[5] * d->m_fInvSampleDepth) + 1;
    if (!d->m_bWrapMode) {
      const dReal lastX = dReal(d->m_nWidthSamples - 1), lastZ = dReal(d->m_nDepthSamples - 1);
      fMinX = std::max(fMinX, REAL(0.0));
      fMinZ = std::max(fMinZ, REAL(0.0));
      fMaxX = std::min(fMaxX, lastX);
      fMaxZ = std::min(fMaxZ, lastZ);
    } else {
      const dReal limit = dReal(1 << 24);
      fMinX = std::max(fMinX, -limit);
      fMinZ = std::max(fMinZ, -limit);
      fMaxX = std::min(fMaxX, limit);
      fMaxZ = std::min(fMaxZ, limit);
    }
    const double vertices = (double(fMaxX) - double(fMinX) + 1) * (double(fMaxZ) - double(fMinZ) + 1);
    // A box that touches the grid only along its far edge covers no cell.
    if (fMinX < fMaxX && fMinZ < fMaxZ && vertices <= kMaxZoneVertices) {
      n = hf->dCollideHeightfieldZone(int(fMinX), int(fMaxX), int(fMinZ), int(fMaxZ), o2, numMaxContacts, flags,
                                      contact, skip);
      dIASSERT(n <= numMaxContacts);
    }
  }

  std::memcpy(posr->pos, savedPos, sizeof(savedPos));
  std::memcpy(posr->R, savedR, sizeof(savedR));
  std::memcpy(o2->aabb, savedAABB, sizeof(savedAABB));
  o2->gflags = savedFlags;

  // Back to the world.
  for (int k = 0; k < n; k++) {
    dContactGeom *c = contactAt(contact, k, skip);
    c->pos[0] -= d->m_fHalfWidth;
    c->pos[2] -= d->m_fHalfDepth;
    if (placeable) {
      const dReal *P = o1->final_posr->pos, *R = o1->final_posr->R;
      dVector3 p, nrm;
      dMULTIPLY0_331(p, R, c->pos);
      dMULTIPLY0_331(nrm, R, c->normal);
      dAddVectors3(c->pos, p, P);
      dCopyVector3(c->normal, nrm);
    }
  }
  return n;
}

// ---- Public interface ------------------------------------------------------------------------------------------

namespace {

void buildSamples(dxHeightfieldData *d, const void *samples, int copy, std::size_t elementSize, int mode, dReal width,
                  dReal depth, int widthSamples, int depthSamples, dReal scale, dReal offset, dReal thickness,
                  int wrap) {
  const std::size_t count = std::size_t(widthSamples) * std::size_t(depthSamples);
  d->releaseSamples();
  d->m_nGetHeightMode = mode;
  d->m_bCopyHeightData = copy ? 1 : 0;
  if (copy) {
    void *own = std::malloc(count * elementSize);
    dIASSERT(own);
    std::memcpy(own, samples, count * elementSize);
    d->m_pHeightData = own;
  } else {
    d->m_pHeightData = samples;
  }
  d->SetData(widthSamples, depthSamples, width, depth, scale, offset, thickness, wrap);
  d->ComputeHeightBounds();
}

// The grid is addressed by int sample indices: widthSamples * depthSamples must fit an int.
bool sampleCountFits(int widthSamples, int depthSamples) {
  return double(widthSamples) * double(depthSamples) <= double(INT_MAX);
}

}  // namespace

#define CHECK_SAMPLE_BUILD(d, data)                                         \
  do {                                                                      \
    dUASSERT(d, "Argument not Heightfield data in %s()");                   \
    dIASSERT(data);                                                         \
    dIASSERT(widthSamples >= 2);                                            \
    dIASSERT(depthSamples >= 2);                                            \
    dAASSERT(sampleCountFits(widthSamples, depthSamples));                  \
  } while (0)

dHeightfieldDataID dGeomHeightfieldDataCreate() {
  dxHeightfieldData *d = static_cast<dxHeightfieldData *>(std::calloc(1, sizeof(dxHeightfieldData)));
  return d;
}

void dGeomHeightfieldDataDestroy(dHeightfieldDataID d) {
  dUASSERT(d, "argument not Heightfield data in %s()");
  d->releaseSamples();
  std::free(d);
}

void dGeomHeightfieldDataBuildCallback(dHeightfieldDataID d, void *pUserData, dHeightfieldGetHeight *pCallback,
                                       dReal width, dReal depth, int widthSamples, int depthSamples, dReal scale,
                                       dReal offset, dReal thickness, int bWrap) {
  dUASSERT(d, "argument not Heightfield data in %s()");
  dIASSERT(pCallback);
  dIASSERT(widthSamples >= 2);
  dIASSERT(depthSamples >= 2);
  dAASSERT(sampleCountFits(widthSamples, depthSamples));
  d->releaseSamples();
  d->m_nGetHeightMode = 0;
  d->m_pUserData = pUserData;
  d->m_pGetHeightCallback = pCallback;
  d->SetData(widthSamples, depthSamples, width, depth, scale, offset, thickness, bWrap);
  d->m_fMinHeight = -dInfinity;
  d->m_fMaxHeight = dInfinity;
}

void dGeomHeightfieldDataBuildByte(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData, dReal width,
                                   dReal depth, int widthSamples, int depthSamples, dReal scale, dReal offset,
                                   dReal thickness, int bWrap) {
  CHECK_SAMPLE_BUILD(d, pHeightData);
  buildSamples(d, pHeightData, bCopyHeightData, sizeof(unsigned char), 1, width, depth, widthSamples, depthSamples,
               scale, offset, thickness, bWrap);
}

void dGeomHeightfieldDataBuildShort(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData, dReal width,
                                    dReal depth, int widthSamples, int depthSamples, dReal scale, dReal offset,
                                    dReal thickness, int bWrap) {
  CHECK_SAMPLE_BUILD(d, pHeightData);
  buildSamples(d, pHeightData, bCopyHeightData, sizeof(short), 2, width, depth, widthSamples, depthSamples, scale,
               offset, thickness, bWrap);
}

void dGeomHeightfieldDataBuildSingle(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData,
                                     dReal width, dReal depth, int widthSamples, int depthSamples, dReal scale,
                                     dReal offset, dReal thickness, int bWrap) {
  CHECK_SAMPLE_BUILD(d, pHeightData);
  buildSamples(d, pHeightData, bCopyHeightData, sizeof(float), 3, width, depth, widthSamples, depthSamples, scale,
               offset, thickness, bWrap);
}

void dGeomHeightfieldDataBuildDouble(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData,
                                     dReal width, dReal depth, int widthSamples, int depthSamples, dReal scale,
                                     dReal offset, dReal thickness, int bWrap) {
  CHECK_SAMPLE_BUILD(d, pHeightData);
  buildSamples(d, pHeightData, bCopyHeightData, sizeof(double), 4, width, depth, widthSamples, depthSamples, scale,
               offset, thickness, bWrap);
}

// A NaN bound leaves that side unlimited.
void dGeomHeightfieldDataSetBounds(dHeightfieldDataID d, dReal minHeight, dReal maxHeight) {
  dUASSERT(d, "Argument not Heightfield data in %s()");
  const dReal lo = minHeight == minHeight ? minHeight : -dInfinity;
  const dReal hi = maxHeight == maxHeight ? maxHeight : dInfinity;
  dReal a, b;
  heightRange(d, lo, hi, &a, &b);
  d->m_fMinHeight = a == a ? a - d->m_fThickness : -dInfinity;
  d->m_fMaxHeight = b == b ? b : dInfinity;
}

dGeomID dCreateHeightfield(dSpaceID space, dHeightfieldDataID data, int bPlaceable) {
  return new dxHeightfield(space, data, bPlaceable);
}

void dGeomHeightfieldSetHeightfieldData(dGeomID g, dHeightfieldDataID d) {
  static_cast<dxHeightfield *>(g)->m_p_data = d;
}

dHeightfieldDataID dGeomHeightfieldGetHeightfieldData(dGeomID g) { return static_cast<dxHeightfield *>(g)->m_p_data; }
