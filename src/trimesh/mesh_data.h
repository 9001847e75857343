// The shareable triangle-mesh record: the kit's view of the host's arrays and its tree, the mesh's box, and
// the per-triangle flags that say which triangle produces contacts on each shared edge and vertex.
#ifndef KYN_SRC_TRIMESH_MESH_DATA_H
#define KYN_SRC_TRIMESH_MESH_DATA_H

#include <cstdint>

#include <kyn/collision_trimesh.h>
#include <kyn/common.h>

#include "core/base.h"
#include "meshkit/mesh_view.h"
#include "meshkit/tree.h"

// Bits of one triangle's flag byte: edge k runs from vertex k to vertex k + 1 (mod 3).
enum UseFlags {
  kEdge0 = 1,
  kEdge1 = 2,
  kEdge2 = 4,
  kVert0 = 8,
  kVert1 = 16,
  kVert2 = 32,
  kUseAll = 255
};

struct dxTriMeshData : public dBase {
  kyn::meshkit::Tree BVTree;     // over all triangles; queries report host triangle indices
  kyn::meshkit::MeshView Mesh;   // the host's arrays
  dVector3 AABBCenter;           // box of all vertices, mesh frame
  dVector3 AABBExtents;          // its half sizes
  const void *Normals;           // host's per-triangle normals, stored only
  std::uint8_t *UseFlags;        // one byte of UseFlags bits per triangle, or null
  std::size_t UseFlagsBytes;     // size UseFlags was allocated with (dAlloc/dFree)

  dxTriMeshData();
  ~dxTriMeshData();

  // Replaces the view and the tree. The host's data is checked first (counts, strides, indices below
  // VertexCount): a bad argument is reported under `caller`'s name and nothing is built.
  void Build(const void *Vertices, int VertexStride, int VertexCount, const void *Indices, int IndexCount,
             int TriStride, const void *Normals, bool Single, const char *caller);
  void Preprocess();
  // Refit after the host moved vertices in place; the mesh's box follows.
  void UpdateData();
  // Takes ownership of buf (dAlloc'd, one byte per triangle); a different buffer held before is released.
  void SetBuffer(std::uint8_t *buf);

  int triangleCount() const { return int(Mesh.triangleCount); }
  // Triangle index's vertices in the mesh frame (element 3 = 0).
  void fetchTriangle(int index, dVector3 out[3]) const;

 private:
  void releaseFlags();
  void computeBounds();
};

#endif
