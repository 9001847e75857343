// The mesh data record and its public functions: building the view and tree over the host's arrays, the
// edge and vertex flag preprocessing, refitting, and the flag buffer.
#include "core/report.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <kyn/collision_trimesh.h>
#include <kyn/kynmath.h>

#include "trimesh/mesh_data.h"

namespace mk = kyn::meshkit;

dxTriMeshData::dxTriMeshData() : Normals(nullptr), UseFlags(nullptr), UseFlagsBytes(0) {
  for (int i = 0; i < 4; ++i) AABBCenter[i] = AABBExtents[i] = 0;
}

dxTriMeshData::~dxTriMeshData() { releaseFlags(); }

void dxTriMeshData::releaseFlags() {
  if (UseFlags) dFree(UseFlags, UseFlagsBytes);
  UseFlags = nullptr;
  UseFlagsBytes = 0;
}

void dxTriMeshData::fetchTriangle(int index, dVector3 out[3]) const {
  mk::Vec3 v[3];
  Mesh.triangle(std::uint32_t(index), v);
  for (int k = 0; k < 3; ++k) {
    out[k][0] = v[k].x;
    out[k][1] = v[k].y;
    out[k][2] = v[k].z;
    out[k][3] = 0;
  }
}

// Per-axis minimum and maximum over every vertex; no vertices give a not-a-number box.
void dxTriMeshData::computeBounds() {
  dReal lo[3] = {dInfinity, dInfinity, dInfinity};
  dReal hi[3] = {-dInfinity, -dInfinity, -dInfinity};
  for (std::uint32_t v = 0; v < Mesh.vertexCount; ++v) {
    const mk::Vec3 p = Mesh.vertex(v);
    for (int k = 0; k < 3; ++k) {
      if (p[k] < lo[k]) lo[k] = p[k];
      if (p[k] > hi[k]) hi[k] = p[k];
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (Mesh.vertexCount == 0) {
      AABBCenter[k] = AABBExtents[k] = NAN;
    } else {
      AABBCenter[k] = (lo[k] + hi[k]) * REAL(0.5);
      AABBExtents[k] = hi[k] - AABBCenter[k];
    }
  }
  AABBCenter[3] = AABBExtents[3] = 0;
}

void dxTriMeshData::Build(const void *Vertices, int VertexStride, int VertexCount, const void *Indices,
                          int IndexCount, int TriStride, const void *in_Normals, bool Single,
                          const char *caller) {
  const int coordBytes = Single ? int(sizeof(float)) : int(sizeof(double));
  const int triangles = IndexCount / 3;
  // The host's arrays are read wherever counts, strides and indices say: reject what would read outside them.
  bool ok = VertexCount >= 0 && IndexCount >= 0;
  if (ok && VertexCount > 0) ok = Vertices != nullptr && VertexStride >= 3 * coordBytes;
  if (ok && triangles > 0) ok = Indices != nullptr && TriStride >= 3 * int(sizeof(dTriIndex));
  mk::MeshView view;
  if (ok) {
    view.vertices = Vertices;
    view.indices = Indices;
    view.vertexStride = VertexStride;
    view.triangleStride = TriStride;
    view.vertexCount = std::uint32_t(VertexCount);
    view.triangleCount = std::uint32_t(triangles);
    view.precision = Single ? mk::VertexPrecision::Single : mk::VertexPrecision::Double;
    ok = view.indicesInRange();
  }
  if (!ok) {
    dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", caller);
    return;
  }

  Mesh = view;
  BVTree.build(Mesh, mk::BuildSettings{1});
  computeBounds();
  Normals = in_Normals;
  releaseFlags();
}

void dxTriMeshData::UpdateData() {
  BVTree.refit();
  computeBounds();
}

void dxTriMeshData::SetBuffer(std::uint8_t *buf) {
  if (buf != UseFlags) releaseFlags();
  UseFlags = buf;
  UseFlagsBytes = buf ? std::size_t(triangleCount()) : 0;
}

// ---- Edge and vertex flags -----------------------------------------------------------------------------------

namespace {

struct EdgeRecord {
  int VertIdx1;  // the smaller vertex index of the edge
  int VertIdx2;  // the larger
  int TriIdx;    // owning triangle
  std::uint8_t EdgeFlags;
  std::uint8_t Vert1Flags;  // the kVert bit of VertIdx1 in its triangle
  std::uint8_t Vert2Flags;
  bool Concave;

  void SetupEdge(int edgeIdx, int triIdx, const std::uint32_t vertIdxs[3]) {
    static const std::uint8_t edgeBits[3] = {kEdge0, kEdge1, kEdge2};
    static const std::uint8_t vertBits[3] = {kVert0, kVert1, kVert2};
    const int a = edgeIdx;
    const int b = (edgeIdx + 1) % 3;
    EdgeFlags = edgeBits[edgeIdx];
    VertIdx1 = int(vertIdxs[a]);
    Vert1Flags = vertBits[a];
    VertIdx2 = int(vertIdxs[b]);
    Vert2Flags = vertBits[b];
    if (VertIdx2 < VertIdx1) {
      std::swap(VertIdx1, VertIdx2);
      std::swap(Vert1Flags, Vert2Flags);
    }
    TriIdx = triIdx;
    Concave = false;
  }
};

int EdgeCompare(const void *a, const void *b) {
  const EdgeRecord *e1 = static_cast<const EdgeRecord *>(a);
  const EdgeRecord *e2 = static_cast<const EdgeRecord *>(b);
  if (e1->VertIdx1 == e2->VertIdx1) return e1->VertIdx2 - e2->VertIdx2;
  return e1->VertIdx1 - e2->VertIdx1;
}

// The vertex of the record's triangle that is not on its edge.
const dReal *oppositeVertex(const EdgeRecord &e, const dVector3 tri[3]) {
  const std::uint8_t both = e.Vert1Flags | e.Vert2Flags;
  if (both == (kVert0 | kVert1)) return tri[2];
  if (both == (kVert1 | kVert2)) return tri[0];
  return tri[1];
}

}  // namespace

// A shared edge is convex when the second triangle's far vertex lies strictly behind the first triangle's
// plane: d = normalise(opposite2 - opposite1) against the first normal, dot < -1e-6. Coplanar and concave
// edges produce no contacts, and neither do the vertices on them.
void dxTriMeshData::Preprocess() {
  if (UseFlags) return;
  const int numTris = triangleCount();
  if (numTris == 0) return;
  const int numEdges = 3 * numTris;
  UseFlagsBytes = std::size_t(numTris);
  UseFlags = static_cast<std::uint8_t *>(dAlloc(UseFlagsBytes));
  std::memset(UseFlags, 0, UseFlagsBytes);

  EdgeRecord *records = static_cast<EdgeRecord *>(dAlloc(sizeof(EdgeRecord) * std::size_t(numEdges)));
  for (int t = 0; t < numTris; ++t) {
    std::uint32_t idx[3];
    Mesh.triangleIndices(std::uint32_t(t), idx);
    for (int e = 0; e < 3; ++e) records[3 * t + e].SetupEdge(e, t, idx);
  }
  std::qsort(records, std::size_t(numEdges), sizeof(EdgeRecord), EdgeCompare);

  bool anyConcave = false;
  for (int i = 0; i < numEdges; ++i) {
    EdgeRecord &rec = records[i];
    if (i + 1 < numEdges && records[i + 1].VertIdx1 == rec.VertIdx1 && records[i + 1].VertIdx2 == rec.VertIdx2) {
      const EdgeRecord &other = records[i + 1];
      dVector3 tri1[3], tri2[3];
      fetchTriangle(rec.TriIdx, tri1);
      fetchTriangle(other.TriIdx, tri2);
      dVector3 a, b, triNorm, d;
      dSubtractVectors3(a, tri1[2], tri1[1]);
      dSubtractVectors3(b, tri1[0], tri1[1]);
      dCalcVectorCross3(triNorm, a, b);
      triNorm[3] = 0;
      // A triangle without area, or with a vertex that is not finite, has no normal: its edges count as
      // flat (no contacts through them).
      if (!dSafeNormalize3(triNorm)) triNorm[0] = triNorm[1] = triNorm[2] = 0;
      dSubtractVectors3(d, oppositeVertex(other, tri2), oppositeVertex(rec, tri1));
      d[3] = 0;
      if (!dSafeNormalize3(d)) d[0] = d[1] = d[2] = 0;
      if (dDOT(triNorm, d) >= REAL(-0.000001)) {
        rec.Concave = true;
        anyConcave = true;
      } else {
        UseFlags[rec.TriIdx] |= std::uint8_t(rec.EdgeFlags | rec.Vert1Flags | rec.Vert2Flags);
      }
      ++i;  // the second triangle of a shared edge never owns it
    } else {
      UseFlags[rec.TriIdx] |= std::uint8_t(rec.EdgeFlags | rec.Vert1Flags | rec.Vert2Flags);
    }
  }

  // A vertex on any concave or flat edge is used by no triangle. Marking those vertices first and clearing
  // in one pass gives the same flags as comparing every record with every concave edge.
  if (anyConcave) {
    const std::size_t vertexBytes = Mesh.vertexCount ? Mesh.vertexCount : 1;
    std::uint8_t *onConcave = static_cast<std::uint8_t *>(dAlloc(vertexBytes));
    std::memset(onConcave, 0, vertexBytes);
    for (int i = 0; i < numEdges; ++i) {
      if (!records[i].Concave) continue;
      onConcave[records[i].VertIdx1] = 1;
      onConcave[records[i].VertIdx2] = 1;
    }
    for (int i = 0; i < numEdges; ++i) {
      const EdgeRecord &cur = records[i];
      if (onConcave[cur.VertIdx1]) UseFlags[cur.TriIdx] &= std::uint8_t(~cur.Vert1Flags);
      if (onConcave[cur.VertIdx2]) UseFlags[cur.TriIdx] &= std::uint8_t(~cur.Vert2Flags);
    }
    dFree(onConcave, vertexBytes);
  }
  dFree(records, sizeof(EdgeRecord) * std::size_t(numEdges));
}

// ---- Public functions ----------------------------------------------------------------------------------------

extern "C" {

KYN_API dTriMeshDataID dGeomTriMeshDataCreate(void) { return new dxTriMeshData(); }

KYN_API void dGeomTriMeshDataDestroy(dTriMeshDataID g) { delete g; }

KYN_API void dGeomTriMeshDataBuildSingle1(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                          int VertexCount, const void *Indices, int IndexCount, int TriStride,
                                          const void *Normals) {
  dUASSERT(g, "argument not trimesh data in %s()");
  g->Build(Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, Normals, true, __func__);
}

KYN_API void dGeomTriMeshDataBuildSingle(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                         int VertexCount, const void *Indices, int IndexCount, int TriStride) {
  dGeomTriMeshDataBuildSingle1(g, Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, nullptr);
}

KYN_API void dGeomTriMeshDataBuildDouble1(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                          int VertexCount, const void *Indices, int IndexCount, int TriStride,
                                          const void *Normals) {
  dUASSERT(g, "argument not trimesh data in %s()");
  g->Build(Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, Normals, false, __func__);
}

KYN_API void dGeomTriMeshDataBuildDouble(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                         int VertexCount, const void *Indices, int IndexCount, int TriStride) {
  dGeomTriMeshDataBuildDouble1(g, Vertices, VertexStride, VertexCount, Indices, IndexCount, TriStride, nullptr);
}

KYN_API void dGeomTriMeshDataBuildSimple1(dTriMeshDataID g, const dReal *Vertices, int VertexCount,
                                          const dTriIndex *Indices, int IndexCount, const int *Normals) {
  dGeomTriMeshDataBuildSingle1(g, Vertices, 4 * int(sizeof(dReal)), VertexCount, Indices, IndexCount,
                               3 * int(sizeof(dTriIndex)), Normals);
}

KYN_API void dGeomTriMeshDataBuildSimple(dTriMeshDataID g, const dReal *Vertices, int VertexCount,
                                         const dTriIndex *Indices, int IndexCount) {
  dGeomTriMeshDataBuildSimple1(g, Vertices, VertexCount, Indices, IndexCount, nullptr);
}

KYN_API void dGeomTriMeshDataPreprocess(dTriMeshDataID g) {
  dUASSERT(g, "argument not trimesh data in %s()");
  g->Preprocess();
}

KYN_API void dGeomTriMeshDataUpdate(dTriMeshDataID g) {
  dUASSERT(g, "argument not trimesh data in %s()");
  g->UpdateData();
}

KYN_API void dGeomTriMeshDataSetBuffer(dTriMeshDataID g, unsigned char *buf) {
  dUASSERT(g, "argument not trimesh data in %s()");
  g->SetBuffer(buf);
}

KYN_API void dGeomTriMeshDataGetBuffer(dTriMeshDataID g, unsigned char **buf, int *bufLen) {
  dUASSERT(g, "argument not trimesh data in %s()");
  *buf = g->UseFlags;
  *bufLen = g->triangleCount();
}

KYN_API void dGeomTriMeshDataSet(dTriMeshDataID g, int data_id, void *in_data) {
  dUASSERT(g, "argument not trimesh data in %s()");
  if (data_id == TRIMESH_FACE_NORMALS) g->Normals = in_data;
}

KYN_API void *dGeomTriMeshDataGet(dTriMeshDataID g, int data_id) {
  dUASSERT(g, "argument not trimesh data in %s()");
  if (data_id == TRIMESH_FACE_NORMALS) return const_cast<void *>(g->Normals);
  return nullptr;
}

}  // extern "C"
