// The trimesh geom's record, its world box, its coherence caches and its public functions.
#include "core/report.h"

#include <cstring>

#include <kyn/collision.h>
#include <kyn/collision_trimesh.h>
#include <kyn/kynmath.h>

#include "trimesh/trimesh.h"

// Builds and serves the geom that places a shared mesh record in the world. The geom keeps only a
// pointer to the record, so its world box, triangle count and triangle fetches read whatever Data
// points to at that moment. The public functions check the geom's class in most cases, cast it,
// and then read or write fields that the mesh colliders consult later. Coherence entries are
// created lazily by the cache lookups and stay until the caches are cleared, which swapping the
// mesh also does.
dxTriMesh::dxTriMesh(dSpaceID space, dxTriMeshData *data, dTriCallback *callback,
                     dTriArrayCallback *arrayCallback, dTriRayCallback *rayCallback)
    : dxGeom(space, 1) {
  type = dTriMeshClass;
  Callback = callback;
  ArrayCallback = arrayCallback;
  RayCallback = rayCallback;
  // Not a constructor argument: until a merge callback is set, colliders that merge contacts of
  // several triangles report -1 as the triangle index.
  TriMergeCallback = nullptr;
  Data = data;
  doSphereTC = false;
  doBoxTC = false;
  doCapsuleTC = false;
  // The matrix reads as all zeros, not as an identity, until a caller stores one.
  std::memset(last_trans, 0, sizeof(last_trans));
}

// Frees the cache vectors with the geom but leaves Data alone, since other geoms may use the same
// record.
dxTriMesh::~dxTriMesh() = default;

// The mesh's box (centre c, half sizes e in the mesh frame) reaches |R(i,0)| e0 + |R(i,1)| e1 + |R(i,2)| e2
// along world axis i around R c + p.
void dxTriMesh::computeAABB() {
  const dReal *R = final_posr->R;
  const dReal *p = final_posr->pos;
  const dReal *ce = Data->AABBCenter;
  const dReal *ex = Data->AABBExtents;
  dVector3 c;
  dMULTIPLY0_331(c, R, ce);
  for (int i = 0; i < 3; ++i) {
    // Rotation rows are four elements apart, the fourth being padding, hence the step of 4.
    const dReal *row = R + 4 * i;
    // Absolute values keep terms of opposite sign from cancelling. With half sizes (1, 2, 3) and a
    // quarter turn about z, row 0 is (0, -1, 0) and the reach along world x is 2.
    const dReal e = dFabs(row[0] * ex[0]) + dFabs(row[1] * ex[1]) + dFabs(row[2] * ex[2]);
    aabb[2 * i] = c[i] + p[i] - e;
    aabb[2 * i + 1] = c[i] + p[i] + e;
  }
}

// Accepts every box, so this test rejects no pair early.
int dxTriMesh::AABBTest(dxGeom *, dReal[6]) { return 1; }

void dxTriMesh::ClearTCCache() {
  SphereTCCache.clear();
  BoxTCCache.clear();
  CapsuleTCCache.clear();
}

kyn::meshkit::SphereCache &dxTriMesh::sphereCacheFor(dxGeom *o) {
  // A linear search by address alone. The returned reference lasts only until another geom's entry
  // is added or the caches are cleared, because the vector may move its elements.
  for (SphereTC &entry : SphereTCCache)
    if (entry.Geom == o) return entry.cache;
  SphereTCCache.push_back(SphereTC{kyn::meshkit::SphereCache{}, o});
  return SphereTCCache.back().cache;
}

kyn::meshkit::BoxCache &dxTriMesh::boxCacheFor(dxGeom *o, float fatCoeff) {
  for (BoxTC &entry : BoxTCCache)
    if (entry.Geom == o) return entry.cache;
  BoxTCCache.push_back(BoxTC{kyn::meshkit::BoxCache{}, o});
  // Set only on creation: an entry that already exists keeps its first coefficient, whatever a
  // later call passes.
  BoxTCCache.back().cache.fatCoeff = fatCoeff;
  return BoxTCCache.back().cache;
}

// ---- Public functions ----------------------------------------------------------------------------------------

namespace {

// An unchecked downcast, so the caller must already know that g is a trimesh.
dxTriMesh *asTriMesh(dGeomID g) { return static_cast<dxTriMesh *>(g); }

}  // namespace

extern "C" {

KYN_API dGeomID dCreateTriMesh(dSpaceID space, dTriMeshDataID Data, dTriCallback *Callback,
                               dTriArrayCallback *ArrayCallback, dTriRayCallback *RayCallback) {
  return new dxTriMesh(space, Data, Callback, ArrayCallback, RayCallback);
}

// A new mesh means a new box, and the coherence caches hold triangle indices of the old one.
KYN_API void dGeomTriMeshSetData(dGeomID g, dTriMeshDataID Data) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  dxTriMesh *mesh = asTriMesh(g);
  mesh->Data = Data;
  mesh->ClearTCCache();
  dGeomMoved(g);
}

KYN_API dTriMeshDataID dGeomTriMeshGetData(dGeomID g) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  return asTriMesh(g)->Data;
}

KYN_API dTriMeshDataID dGeomTriMeshGetTriMeshDataID(dGeomID g) { return asTriMesh(g)->Data; }

KYN_API void dGeomTriMeshSetCallback(dGeomID g, dTriCallback *Callback) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  asTriMesh(g)->Callback = Callback;
}

KYN_API dTriCallback *dGeomTriMeshGetCallback(dGeomID g) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  return asTriMesh(g)->Callback;
}

KYN_API void dGeomTriMeshSetArrayCallback(dGeomID g, dTriArrayCallback *ArrayCallback) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  asTriMesh(g)->ArrayCallback = ArrayCallback;
}

KYN_API dTriArrayCallback *dGeomTriMeshGetArrayCallback(dGeomID g) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  return asTriMesh(g)->ArrayCallback;
}

// When set, the ray collider calls this for each hit before the general triangle callback, and a
// zero return drops the hit.
KYN_API void dGeomTriMeshSetRayCallback(dGeomID g, dTriRayCallback *Callback) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  asTriMesh(g)->RayCallback = Callback;
}

KYN_API dTriRayCallback *dGeomTriMeshGetRayCallback(dGeomID g) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  return asTriMesh(g)->RayCallback;
}

KYN_API void dGeomTriMeshSetTriMergeCallback(dGeomID g, dTriTriMergeCallback *Callback) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  asTriMesh(g)->TriMergeCallback = Callback;
}

KYN_API dTriTriMergeCallback *dGeomTriMeshGetTriMergeCallback(dGeomID g) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  return asTriMesh(g)->TriMergeCallback;
}

KYN_API void dGeomTriMeshEnableTC(dGeomID g, int geomClass, int enable) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  dxTriMesh *mesh = asTriMesh(g);
  switch (geomClass) {
    // Only the exact value 1 enables coherence; 2, for example, turns it off. Switching it off
    // leaves existing entries in place.
    case dSphereClass: mesh->doSphereTC = (enable == 1); break;
    case dBoxClass: mesh->doBoxTC = (enable == 1); break;
    case dCapsuleClass: mesh->doCapsuleTC = (enable == 1); break;
    // Other classes are ignored here and reported as disabled by the query below.
    default: break;
  }
}

KYN_API int dGeomTriMeshIsTCEnabled(dGeomID g, int geomClass) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  const dxTriMesh *mesh = asTriMesh(g);
  switch (geomClass) {
    case dSphereClass: return mesh->doSphereTC ? 1 : 0;
    case dBoxClass: return mesh->doBoxTC ? 1 : 0;
    case dCapsuleClass: return mesh->doCapsuleTC ? 1 : 0;
    default: return 0;
  }
}

KYN_API void dGeomTriMeshClearTCCache(dGeomID g) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  asTriMesh(g)->ClearTCCache();
}

KYN_API void dGeomTriMeshSetLastTransform(dGeomID g, const dMatrix4 last_trans) {
  dAASSERT(g);
  dUASSERT(g->type == dTriMeshClass, "geom not trimesh in %s()");
  // The parameter hides the member of the same name and is really a pointer, so the size must come
  // from the type.
  std::memcpy(asTriMesh(g)->last_trans, last_trans, sizeof(dMatrix4));
}

KYN_API dReal *dGeomTriMeshGetLastTransform(dGeomID g) {
  dAASSERT(g);
  dUASSERT(g->type == dTriMeshClass, "geom not trimesh in %s()");
  // Hands out the geom's own storage, not a copy: writes through it change the stored matrix, and
  // it dies with the geom.
  return asTriMesh(g)->last_trans;
}

KYN_API void dGeomTriMeshGetTriangle(dGeomID g, int Index, dVector3 *v0, dVector3 *v1, dVector3 *v2) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  dxTriMesh *mesh = asTriMesh(g);
  dAASSERT(mesh->Data && Index >= 0 && Index < FetchTriangleCount(mesh));
  // The fetch below reads final_posr directly, so the pose has to be brought up to date first.
  g->recomputePosr();
  dVector3 v[3];
  FetchTransformedTriangle(mesh, Index, v);
  // Each output is optional; a null pointer skips that vertex.
  if (v0) std::memcpy(*v0, v[0], sizeof(dVector3));
  if (v1) std::memcpy(*v1, v[1], sizeof(dVector3));
  if (v2) std::memcpy(*v2, v[2], sizeof(dVector3));
}

KYN_API void dGeomTriMeshGetPoint(dGeomID g, int Index, dReal u, dReal v, dVector3 Out) {
  dUASSERT(g && g->type == dTriMeshClass, "argument not a trimesh in %s()");
  dxTriMesh *mesh = asTriMesh(g);
  dAASSERT(mesh->Data && Index >= 0 && Index < FetchTriangleCount(mesh));
  g->recomputePosr();
  dVector3 tri[3];
  FetchTransformedTriangle(mesh, Index, tri);
  // The weight left for vertex 0: u = 0.25 and v = 0.5 give 0.25. Since u and v are not clamped,
  // values outside the triangle extrapolate in its plane.
  const dReal w = REAL(1.0) - u - v;
  for (int k = 0; k < 3; ++k) Out[k] = w * tri[0][k] + u * tri[1][k] + v * tri[2][k];
  Out[3] = 0;
}

// Needs a trimesh with a mesh record attached, as the count is read straight through Data.
KYN_API int dGeomTriMeshGetTriangleCount(dGeomID g) { return FetchTriangleCount(asTriMesh(g)); }

}  // extern "C"
