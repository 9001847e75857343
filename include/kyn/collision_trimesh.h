/* Triangle meshes: shareable mesh data over the host's vertex and index arrays, and the trimesh geom that
   places a mesh in the world and collides it with every other shape. */
#ifndef KYN_COLLISION_TRIMESH_H
#define KYN_COLLISION_TRIMESH_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A triangle's vertex index in the host's index array. */
typedef unsigned int dTriIndex;

/* ---- Mesh data ---------------------------------------------------------------------------------------------

   The data keeps pointers to the host's arrays, which must stay valid and unchanged in layout while the data
   exists. Strides are byte distances from one vertex (three coordinates) or one triangle (three dTriIndex) to
   the next; the triangle count is IndexCount / 3. Every index must be below VertexCount. One data record may be
   shared by any number of trimesh geoms; geoms do not own their data, so destroy the data only after them. */

/* Bits of the per-triangle flag buffer: a set bit makes this triangle the one that produces contacts on that
   edge (vertex k to vertex k + 1) or vertex. */
enum {
  dMESHDATAUSE_EDGE1 = 1,
  dMESHDATAUSE_EDGE2 = 2,
  dMESHDATAUSE_EDGE3 = 4,
  dMESHDATAUSE_VERTEX1 = 8,
  dMESHDATAUSE_VERTEX2 = 16,
  dMESHDATAUSE_VERTEX3 = 32
};

/* The only identifier of dGeomTriMeshDataSet / dGeomTriMeshDataGet: per-triangle normals, stored and
   returned only. */
enum { TRIMESH_FACE_NORMALS = 0 };

KYN_API dTriMeshDataID dGeomTriMeshDataCreate(void);
/* A null g is ignored. */
KYN_API void dGeomTriMeshDataDestroy(dTriMeshDataID g);

/* Build the mesh view and its bounding-volume tree. Single: vertices are three floats; Double: three doubles,
   converted on each use; Simple: one dVector3 per vertex (stride 16) and three indices per triangle (stride
   12). Building again replaces the view and forgets the flag buffer. */
KYN_API void dGeomTriMeshDataBuildSingle(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                         int VertexCount, const void *Indices, int IndexCount, int TriStride);
KYN_API void dGeomTriMeshDataBuildSingle1(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                          int VertexCount, const void *Indices, int IndexCount, int TriStride,
                                          const void *Normals);
KYN_API void dGeomTriMeshDataBuildDouble(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                         int VertexCount, const void *Indices, int IndexCount, int TriStride);
KYN_API void dGeomTriMeshDataBuildDouble1(dTriMeshDataID g, const void *Vertices, int VertexStride,
                                          int VertexCount, const void *Indices, int IndexCount, int TriStride,
                                          const void *Normals);
KYN_API void dGeomTriMeshDataBuildSimple(dTriMeshDataID g, const dReal *Vertices, int VertexCount,
                                         const dTriIndex *Indices, int IndexCount);
KYN_API void dGeomTriMeshDataBuildSimple1(dTriMeshDataID g, const dReal *Vertices, int VertexCount,
                                          const dTriIndex *Indices, int IndexCount, const int *Normals);

/* Compute the flag buffer (one byte of dMESHDATAUSE_ bits per triangle) so that every convex edge and vertex
   produces contacts through exactly one triangle, and edges between coplanar or concave faces through none.
   Does nothing when the mesh already has a buffer. */
KYN_API void dGeomTriMeshDataPreprocess(dTriMeshDataID g);
/* Install a flag buffer of one byte per triangle, allocated with dAlloc (size: the triangle count): the data
   owns it from now on and releases it with dFree. A buffer installed before is released. */
KYN_API void dGeomTriMeshDataSetBuffer(dTriMeshDataID g, unsigned char *buf);
/* The flag buffer (null before dGeomTriMeshDataPreprocess) and the triangle count. */
KYN_API void dGeomTriMeshDataGetBuffer(dTriMeshDataID g, unsigned char **buf, int *bufLen);
/* After the host moved vertices in place (same triangles, same indices): refit the tree and recompute the
   mesh's bounds. */
KYN_API void dGeomTriMeshDataUpdate(dTriMeshDataID g);

KYN_API void dGeomTriMeshDataSet(dTriMeshDataID g, int data_id, void *in_data);
KYN_API void *dGeomTriMeshDataGet(dTriMeshDataID g, int data_id);

/* ---- Trimesh geom ------------------------------------------------------------------------------------------- */

/* Return 0 to skip candidate triangle TriangleIndex of a collision with RefObject. */
typedef int dTriCallback(dGeomID TriMesh, dGeomID RefObject, int TriangleIndex);
/* Sees the whole candidate list of one collision before any triangle is tested. */
typedef void dTriArrayCallback(dGeomID TriMesh, dGeomID RefObject, const int *TriIndices, int TriCount);
/* A ray hit at barycentric coordinates (u, v) of the triangle; return 0 to reject it. */
typedef int dTriRayCallback(dGeomID TriMesh, dGeomID Ray, int TriangleIndex, dReal u, dReal v);
/* When two contacts merge into one: the triangle index the merged contact reports. */
typedef int dTriTriMergeCallback(dGeomID TriMesh, int FirstTriangleIndex, int SecondTriangleIndex);

/* A placeable trimesh geom over Data, added to space when that is not null. Triangles collide only on the side
   their normal (V1 - V0) x (V2 - V0) points to. Contacts carry the triangle index in the mesh's side field. */
KYN_API dGeomID dCreateTriMesh(dSpaceID space, dTriMeshDataID Data, dTriCallback *Callback,
                               dTriArrayCallback *ArrayCallback, dTriRayCallback *RayCallback);

/* Replace the mesh: the geom's box is recomputed and its coherence caches are emptied. */
KYN_API void dGeomTriMeshSetData(dGeomID g, dTriMeshDataID Data);
KYN_API dTriMeshDataID dGeomTriMeshGetData(dGeomID g);
KYN_API dTriMeshDataID dGeomTriMeshGetTriMeshDataID(dGeomID g);

KYN_API void dGeomTriMeshSetCallback(dGeomID g, dTriCallback *Callback);
KYN_API dTriCallback *dGeomTriMeshGetCallback(dGeomID g);
KYN_API void dGeomTriMeshSetArrayCallback(dGeomID g, dTriArrayCallback *ArrayCallback);
KYN_API dTriArrayCallback *dGeomTriMeshGetArrayCallback(dGeomID g);
KYN_API void dGeomTriMeshSetRayCallback(dGeomID g, dTriRayCallback *Callback);
KYN_API dTriRayCallback *dGeomTriMeshGetRayCallback(dGeomID g);
KYN_API void dGeomTriMeshSetTriMergeCallback(dGeomID g, dTriTriMergeCallback *Callback);
KYN_API dTriTriMergeCallback *dGeomTriMeshGetTriMergeCallback(dGeomID g);

/* Temporal coherence: per other geom, the mesh remembers its last query and answers from it while the geom
   stays inside an enlarged volume. geomClass dSphereClass (spheres), dBoxClass (boxes, capsules and
   cylinders) or dCapsuleClass (stored only); enable must be exactly 1 to switch it on. */
KYN_API void dGeomTriMeshEnableTC(dGeomID g, int geomClass, int enable);
KYN_API int dGeomTriMeshIsTCEnabled(dGeomID g, int geomClass);
/* Forget every remembered query. */
KYN_API void dGeomTriMeshClearTCCache(dGeomID g);

/* A 4x4 transform the host may store and read back; no collider uses it. */
KYN_API void dGeomTriMeshSetLastTransform(dGeomID g, const dMatrix4 last_trans);
KYN_API dReal *dGeomTriMeshGetLastTransform(dGeomID g);

/* Triangle Index (0 .. count - 1) in world coordinates; null outputs are skipped. */
KYN_API void dGeomTriMeshGetTriangle(dGeomID g, int Index, dVector3 *v0, dVector3 *v1, dVector3 *v2);
/* The world point (1 - u - v) V0 + u V1 + v V2 of triangle Index. */
KYN_API void dGeomTriMeshGetPoint(dGeomID g, int Index, dReal u, dReal v, dVector3 Out);
KYN_API int dGeomTriMeshGetTriangleCount(dGeomID g);

#ifdef __cplusplus
}
#endif

#endif
