// The trimesh geom: a mesh data record placed in the world, the host's filter and merge callbacks, the
// per-geom temporal-coherence caches, and the helpers every mesh collider uses to fetch triangles.
#ifndef KYN_SRC_TRIMESH_TRIMESH_H
#define KYN_SRC_TRIMESH_TRIMESH_H

#include <vector>

#include <kyn/collision_trimesh.h>
#include <kyn/kynmath.h>

#include "collision/geom.h"
#include "meshkit/queries.h"
#include "meshkit/vec.h"
#include "trimesh/mesh_data.h"
#include "world/records.h"

struct dxTriMesh : public dxGeom {
  // Temporal-coherence entries, one per other geom met while coherence was on; found by Geom only.
  struct SphereTC {
    kyn::meshkit::SphereCache cache;
    dxGeom *Geom;
  };
  struct BoxTC {
    kyn::meshkit::BoxCache cache;
    dxGeom *Geom;
  };
  struct CapsuleTC {
    kyn::meshkit::BoxCache cache;
    dxGeom *Geom;
  };

  dTriCallback *Callback;
  dTriArrayCallback *ArrayCallback;
  dTriRayCallback *RayCallback;
  dTriTriMergeCallback *TriMergeCallback;
  dxTriMeshData *Data;  // not owned
  bool doSphereTC;
  bool doBoxTC;      // boxes, capsules and cylinders
  bool doCapsuleTC;  // stored and reported only
  dMatrix4 last_trans;
  std::vector<SphereTC> SphereTCCache;
  std::vector<BoxTC> BoxTCCache;
  std::vector<CapsuleTC> CapsuleTCCache;

  dxTriMesh(dSpaceID space, dxTriMeshData *data, dTriCallback *callback, dTriArrayCallback *arrayCallback,
            dTriRayCallback *rayCallback);
  ~dxTriMesh() override;

  void computeAABB() override;
  int AABBTest(dxGeom *o, dReal aabb[6]) override;

  void ClearTCCache();
  // The coherence cache of this mesh for geom o, created on first use (new box entries get fatCoeff).
  kyn::meshkit::SphereCache &sphereCacheFor(dxGeom *o);
  kyn::meshkit::BoxCache &boxCacheFor(dxGeom *o, float fatCoeff);
};

// Triangles of the geom's data.
inline int FetchTriangleCount(const dxTriMesh *TriMesh) { return TriMesh->Data->triangleCount(); }

// Triangle Index placed with (Position, Rotation): Out[k] = Rotation * V_k + Position, element 3 = 0.
inline void FetchTriangle(const dxTriMesh *TriMesh, int Index, const dVector3 Position, const dMatrix3 Rotation,
                          dVector3 Out[3]) {
  dVector3 local[3];
  TriMesh->Data->fetchTriangle(Index, local);
  for (int k = 0; k < 3; ++k) {
    dMULTIPLY0_331(Out[k], Rotation, local[k]);
    Out[k][0] += Position[0];
    Out[k][1] += Position[1];
    Out[k][2] += Position[2];
    Out[k][3] = 0;
  }
}

// The same with the geom's current world pose.
inline void FetchTransformedTriangle(const dxTriMesh *TriMesh, int Index, dVector3 Out[3]) {
  FetchTriangle(TriMesh, Index, TriMesh->final_posr->pos, TriMesh->final_posr->R, Out);
}

// The kit's pose of a geom's world placement.
inline kyn::meshkit::Pose kitPose(const dxGeom *g) {
  return kyn::meshkit::Pose::fromRows(g->final_posr->R, 4, g->final_posr->pos);
}

inline kyn::meshkit::Vec3 kitVec(const dReal *v) { return {v[0], v[1], v[2]}; }

#endif
