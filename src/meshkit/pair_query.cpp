// The tree-against-tree query: every pair of triangles of two placed meshes whose leaves overlap, or whose
// triangles intersect.
#include <algorithm>

#include "meshkit/node_tests.h"
#include "meshkit/overlap.h"
#include "meshkit/queries.h"

namespace kyn::meshkit {

bool queryPairs(const Tree& a, const Pose& poseA, const Tree& b, const Pose& poseB, TrianglePairList& out,
                bool primitiveTests) {
  return queryPairsRelative(a, b, relativePose(poseA, poseB), out, primitiveTests);
}

bool queryPairsRelative(const Tree& a, const Tree& b, const Pose& bInA, TrianglePairList& out, bool primitiveTests) {
  out.clear();
  if (a.empty() || b.empty()) return false;
  // Everything happens in a's frame: a box of b becomes an oriented box with axes R (columns), center
  // R c_b + t and its own half sizes.
  const Mat3& R = bInA.rotation;
  const Mat3 absR = raisedAbs(R);
  const MeshView& meshA = a.mesh();
  const MeshView& meshB = b.mesh();
  auto meets = [&](const Aabb& boxA, const Aabb& boxB) {
    Vec3 T = bInA.apply((boxB.lo + boxB.hi) * 0.5f) - (boxA.lo + boxA.hi) * 0.5f;
    return orientedBoxMeetsAlignedBox(T, (boxA.hi - boxA.lo) * 0.5f, (boxB.hi - boxB.lo) * 0.5f, R, absR, true);
  };

  // Pairs of subtrees whose boxes are known to meet.
  struct Entry {
    ChildRef refA, refB;
    Aabb boxA, boxB;
  };
  Entry stack[2 * kTraversalStack];
  int top = 0;
  if (!meets(a.bounds(), b.bounds())) return false;
  stack[top++] = {a.root(), b.root(), a.bounds(), b.bounds()};
  while (top > 0) {
    const Entry e = stack[--top];
    bool leafA = isLeaf(e.refA), leafB = isLeaf(e.refB);
    if (leafA && leafB) {
      const uint32_t* slotsA = a.triangleOrder() + leafFirstSlot(e.refA);
      const uint32_t* slotsB = b.triangleOrder() + leafFirstSlot(e.refB);
      uint32_t countA = leafTriangleCount(e.refA), countB = leafTriangleCount(e.refB);
      if (!primitiveTests) {
        for (uint32_t i = 0; i < countA; ++i)
          for (uint32_t j = 0; j < countB; ++j) out.push_back({slotsA[i], slotsB[j]});
        continue;
      }
      Vec3 trisA[kMaxLeafTriangles][3];
      for (uint32_t i = 0; i < countA; ++i) meshA.triangle(slotsA[i], trisA[i]);
      for (uint32_t j = 0; j < countB; ++j) {
        Vec3 tb[3];
        meshB.triangle(slotsB[j], tb);
        for (Vec3& v : tb) v = bInA.apply(v);
        for (uint32_t i = 0; i < countA; ++i)
          if (trianglesIntersect(trisA[i], tb)) out.push_back({slotsA[i], slotsB[j]});
      }
      continue;
    }
    // Open the larger box (by its largest side), or the one that is not a leaf; keep the child pairs that meet.
    Vec3 sideA = e.boxA.hi - e.boxA.lo, sideB = e.boxB.hi - e.boxB.lo;
    float sizeA = std::max({sideA.x, sideA.y, sideA.z}), sizeB = std::max({sideB.x, sideB.y, sideB.z});
    if (leafB || (!leafA && sizeA >= sizeB)) {
      const Node& node = a.nodes()[e.refA];
      for (int c = 1; c >= 0; --c) {
        Aabb box = a.childBox(node, c);
        if (meets(box, e.boxB)) stack[top++] = {node.child[c], e.refB, box, e.boxB};
      }
    } else {
      const Node& node = b.nodes()[e.refB];
      for (int c = 1; c >= 0; --c) {
        Aabb box = b.childBox(node, c);
        if (meets(e.boxA, box)) stack[top++] = {e.refA, node.child[c], e.boxA, box};
      }
    }
  }
  return !out.empty();
}

}  // namespace kyn::meshkit
