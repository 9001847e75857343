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
  // Everything happens in a's frame: a node box of b becomes an oriented box with axes R (columns), center
  // R c_b + t and its own half sizes.
  const Mat3& R = bInA.rotation;
  const Mat3 absR = raisedAbs(R);
  const Node* na = a.nodes();
  const Node* nb = b.nodes();
  const MeshView& meshA = a.mesh();
  const MeshView& meshB = b.mesh();

  struct PairEntry {
    uint32_t ia, ib;
  };
  PairEntry stack[2 * kTraversalStack];
  int top = 0;
  PairEntry current{0, 0};
  for (;;) {
    const Node& A = na[current.ia];
    const Node& B = nb[current.ib];
    Vec3 loA = nodeLo(A), hiA = nodeHi(A), loB = nodeLo(B), hiB = nodeHi(B);
    Vec3 hA = (hiA - loA) * 0.5f, hB = (hiB - loB) * 0.5f;
    Vec3 T = bInA.apply((loB + hiB) * 0.5f) - (loA + hiA) * 0.5f;
    if (orientedBoxMeetsAlignedBox(T, hA, hB, R, absR, true)) {
      bool leafA = A.isLeaf(), leafB = B.isLeaf();
      if (leafA && leafB) {
        const uint32_t* slotsA = a.triangleOrder() + A.firstSlot();
        const uint32_t* slotsB = b.triangleOrder() + B.firstSlot();
        uint32_t countA = A.triangleCount(), countB = B.triangleCount();
        if (!primitiveTests) {
          for (uint32_t i = 0; i < countA; ++i)
            for (uint32_t j = 0; j < countB; ++j) out.push_back({slotsA[i], slotsB[j]});
        } else {
          Vec3 trisA[kMaxLeafTriangles][3];
          for (uint32_t i = 0; i < countA; ++i) meshA.triangle(slotsA[i], trisA[i]);
          for (uint32_t j = 0; j < countB; ++j) {
            Vec3 tb[3];
            meshB.triangle(slotsB[j], tb);
            for (Vec3& v : tb) v = bInA.apply(v);
            for (uint32_t i = 0; i < countA; ++i)
              if (trianglesIntersect(trisA[i], tb)) out.push_back({slotsA[i], slotsB[j]});
          }
        }
      } else {
        // Descend into the larger box (by its largest half size), or the one that is not a leaf.
        float sizeA = std::max({hA.x, hA.y, hA.z}), sizeB = std::max({hB.x, hB.y, hB.z});
        if (leafB || (!leafA && sizeA >= sizeB)) {
          stack[top++] = {A.secondChild(), current.ib};
          current = {current.ia + 1, current.ib};
        } else {
          stack[top++] = {current.ia, B.secondChild()};
          current = {current.ia, current.ib + 1};
        }
        continue;
      }
    }
    if (top == 0) break;
    current = stack[--top];
  }
  return !out.empty();
}

}  // namespace kyn::meshkit
