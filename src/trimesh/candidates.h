// The candidate query of the volume colliders: ask the kit for the triangles a sphere or an oriented box may
// touch (with the mesh's coherence cache for the other geom when that is switched on), show the list to the
// host's array callback, and hand each finite triangle the per-triangle callback accepts, in world coordinates,
// to the collider's exact test.
#ifndef KYN_SRC_TRIMESH_CANDIDATES_H
#define KYN_SRC_TRIMESH_CANDIDATES_H

#include "meshkit/queries.h"
#include "trimesh/collider_cache.h"
#include "trimesh/trimesh.h"

namespace kyn::trimesh {

// Candidates for a sphere of world centre and radius; false when there are none.
inline bool querySphereCandidates(dxTriMesh *mesh, dxGeom *other, const dReal *centre, dReal radius,
                                  meshkit::TriangleList &out) {
  meshkit::SphereCache *cache = mesh->doSphereTC ? &mesh->sphereCacheFor(other) : nullptr;
  const meshkit::Sphere sphere{kitVec(centre), radius};
  return meshkit::querySphere(mesh->Data->BVTree, kitPose(mesh), sphere, out, cache, false);
}

// Candidates for a box of world centre, half sizes and rotation (columns = box axes); a new coherence entry
// enlarges its remembered box by fatCoeff.
inline bool queryBoxCandidates(dxTriMesh *mesh, dxGeom *other, const dReal *centre, const dReal *halfExtents,
                               const dReal *R, float fatCoeff, meshkit::TriangleList &out) {
  meshkit::BoxCache *cache = mesh->doBoxTC ? &mesh->boxCacheFor(other, fatCoeff) : nullptr;
  const meshkit::OrientedBox box{kitVec(centre), kitVec(halfExtents), meshkit::Mat3::fromRows(R, 4)};
  return meshkit::queryBox(mesh->Data->BVTree, kitPose(mesh), box, out, cache, true, true);
}

inline bool finiteTriangle(const dVector3 tri[3]) {
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 3; ++k)
      if (!(dFabs(tri[v][k]) < dInfinity)) return false;
  return true;
}

// Array callback once, then visit(index, world vertices) for each candidate the per-triangle callback
// accepts, in list order, until visit returns false.
template <class Visit>
void forEachCandidate(dxTriMesh *mesh, dxGeom *other, const meshkit::TriangleList &candidates, Visit &&visit) {
  const int count = int(candidates.size());
  if (mesh->ArrayCallback)
    mesh->ArrayCallback(mesh, other, reinterpret_cast<const int *>(candidates.data()), count);
  const dReal *pos = mesh->final_posr->pos;
  const dReal *R = mesh->final_posr->R;
  for (int i = 0; i < count; ++i) {
    const int index = int(candidates[std::size_t(i)]);
    if (mesh->Callback && !mesh->Callback(mesh, other, index)) continue;
    dVector3 tri[3];
    FetchTriangle(mesh, index, pos, R, tri);
    if (!finiteTriangle(tri)) continue;  // a vertex or pose that is not finite: no contact can be placed
    if (!visit(index, tri)) break;
  }
}

}  // namespace kyn::trimesh

#endif
