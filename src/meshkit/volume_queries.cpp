// The sphere and oriented-box candidate queries, with their temporal-coherence caches.
#include <algorithm>

#include "meshkit/node_tests.h"
#include "meshkit/overlap.h"
#include "meshkit/queries.h"

namespace kyn::meshkit {
namespace {

// Containment tests that decide whether a cached fat volume still covers a new one; the margin errs towards
// "not contained" (a fresh walk).
constexpr float kContainMargin = 1e-5f;

// Passes when centre distance plus inner radius stays within the outer radius less the margin: for
// radii 1 and 2, an offset of 0.9 gives 1.9 <= 1.99998 and passes, an offset of 1 fails.
bool sphereInside(const Sphere& inner, Vec3 outerCenter, float outerRadius) {
  Vec3 d = inner.center - outerCenter;
  return std::sqrt(dot(d, d)) + inner.radius <= outerRadius * (1 - kContainMargin);
}

// inner lies in outer when, on each of outer's axes, inner's support (|axis . (C - C0)| + sum_j |axis . B_j| H_j)
// stays within outer's half size.
bool boxInside(const OrientedBox& inner, const OrientedBox& outer) {
  Vec3 d = inner.center - outer.center;
  for (int k = 0; k < 3; ++k) {
    Vec3 axis = outer.rotation.column(k);
    float reach = std::fabs(dot(axis, d));
    for (int j = 0; j < 3; ++j) reach += std::fabs(dot(axis, inner.rotation.column(j))) * inner.halfExtents[j];
    // The negated <= also rejects a NaN reach, so bad numbers lead to a fresh walk rather than to
    // a reused list.
    if (!(reach <= outer.halfExtents[k] * (1 - kContainMargin))) return false;
  }
  return true;
}

// Appends the leaf's slots untested, so out can hold triangles that miss the volume.
void reportLeaf(const Tree& tree, ChildRef leaf, TriangleList& out) {
  const uint32_t* slots = tree.triangleOrder() + leafFirstSlot(leaf);
  out.insert(out.end(), slots, slots + leafTriangleCount(leaf));
}

// Expects the sphere in the mesh's frame, where boxes and vertices are compared untransformed, and
// only appends, so the caller clears out first.
void collectSphere(const Tree& tree, const Sphere& local, TriangleList& out, bool primitiveTests) {
  SphereNodeTest test(local);
  const MeshView& mesh = tree.mesh();
  forEachOverlappingLeaf(tree, test, [&](ChildRef leaf) {
    if (!primitiveTests) {
      reportLeaf(tree, leaf, out);
      return;
    }
    const uint32_t* slots = tree.triangleOrder() + leafFirstSlot(leaf);
    for (uint32_t k = 0; k < leafTriangleCount(leaf); ++k) {
      Vec3 tri[3];
      mesh.triangle(slots[k], tri);
      if (triangleTouchesSphere(tri, local)) out.push_back(slots[k]);
    }
  });
}

// fullBoxTest reaches the node test alone; triangleOverlapsBox runs the same way for either value.
void collectBox(const Tree& tree, const OrientedBox& local, TriangleList& out, bool primitiveTests, bool fullBoxTest) {
  BoxNodeTest test(local, fullBoxTest);
  const MeshView& mesh = tree.mesh();
  forEachOverlappingLeaf(tree, test, [&](ChildRef leaf) {
    if (!primitiveTests) {
      reportLeaf(tree, leaf, out);
      return;
    }
    const uint32_t* slots = tree.triangleOrder() + leafFirstSlot(leaf);
    for (uint32_t k = 0; k < leafTriangleCount(leaf); ++k) {
      Vec3 tri[3];
      mesh.triangle(slots[k], tri);
      if (triangleOverlapsBox(tri, local)) out.push_back(slots[k]);
    }
  });
}

}  // namespace

bool querySphere(const Tree& tree, const Pose& meshPose, const Sphere& sphere, TriangleList& out, SphereCache* cache,
                 bool primitiveTests) {
  out.clear();
  Sphere local = toMeshFrame(meshPose, sphere);
  if (!cache) {
    collectSphere(tree, local, out, primitiveTests);
    return !out.empty();
  }
  // A refit or rebuild changes the stamp, so a list from old vertex positions is not reused. The
  // comparison is in the mesh's frame, so mesh and sphere moving together still hit.
  if (cache->stamp_ == tree.stamp() && sphereInside(local, cache->center_, cache->radius_)) {
    out.assign(cache->triangles_.begin(), cache->triangles_.end());
    return !out.empty();
  }
  // A coefficient below 1 would shrink the search and lose triangles. At exactly 1 even an unmoved
  // sphere of positive radius fails sphereInside because of the margin, and walks again.
  Sphere fat{local.center, local.radius * std::max(cache->fatCoeff, 1.0f)};
  collectSphere(tree, fat, out, primitiveTests);
  cache->stamp_ = tree.stamp();
  cache->center_ = fat.center;
  cache->radius_ = fat.radius;
  cache->triangles_.assign(out.begin(), out.end());
  return !out.empty();
}

bool queryBox(const Tree& tree, const Pose& meshPose, const OrientedBox& box, TriangleList& out, BoxCache* cache,
              bool primitiveTests, bool fullBoxTest) {
  out.clear();
  OrientedBox local = toMeshFrame(meshPose, box);
  if (!cache) {
    collectBox(tree, local, out, primitiveTests, fullBoxTest);
    return !out.empty();
  }
  // Rotation uses up the slack too: a cube of half size 1 fattened to 1.2 and turned 45 degrees
  // about one axis reaches 1.41, so it walks afresh.
  if (cache->stamp_ == tree.stamp() && boxInside(local, cache->box_)) {
    out.assign(cache->triangles_.begin(), cache->triangles_.end());
    return !out.empty();
  }
  OrientedBox fat = local;
  // Slack grows with each half size: at 1.2, halves of 2 and 0.1 gain 0.4 and 0.02, so a thin box
  // soon leaves its cache along the thin axis.
  fat.halfExtents = local.halfExtents * std::max(cache->fatCoeff, 1.0f);
  collectBox(tree, fat, out, primitiveTests, fullBoxTest);
  cache->stamp_ = tree.stamp();
  cache->box_ = fat;
  cache->triangles_.assign(out.begin(), out.end());
  return !out.empty();
}

}  // namespace kyn::meshkit
