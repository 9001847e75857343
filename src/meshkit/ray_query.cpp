// The ray query: first hit, closest hit or every hit along a ray segment, with optional back-face culling.
#include "meshkit/node_tests.h"
#include "meshkit/overlap.h"
#include "meshkit/queries.h"

namespace kyn::meshkit {

bool queryRay(const Tree& tree, const Pose& meshPose, const Ray& ray, const RaySettings& settings, RayHitList& out) {
  out.clear();
  if (tree.empty() || !(ray.length >= 0)) return false;
  const Ray local = toMeshFrame(meshPose, ray);
  const RayNodeTest test(local, tree);
  const MeshView& mesh = tree.mesh();
  const Node* nodes = tree.nodes();
  const uint32_t* order = tree.triangleOrder();
  const bool cull = settings.cullBackFaces;
  const RayMode mode = settings.mode;

  // The closest hit so far; in Closest mode, subtrees entered beyond it are pruned.
  RayHit best{0, 0, 0, 0};
  bool found = false;
  float tMax = local.length;

  struct Entry {
    ChildRef ref;
    float tEntry;
  };
  Entry stack[kTraversalStack];
  int top = 0;
  float tEntry;
  if (!test.overlaps(tree.bounds(), tMax, tEntry)) return false;
  ChildRef current = tree.root();
  for (;;) {
    if (isLeaf(current)) {
      const uint32_t* slots = order + leafFirstSlot(current);
      for (uint32_t k = 0, n = leafTriangleCount(current); k < n; ++k) {
        uint32_t id = slots[k];
        Vec3 tri[3];
        mesh.triangle(id, tri);
        float t, u, v;
        if (!rayHitsTriangle(local, tri, cull, t, u, v)) continue;
        if (mode == RayMode::All) {
          out.push_back({id, t, u, v});
        } else if (mode == RayMode::First) {
          out.push_back({id, t, u, v});
          return true;
        } else if (!found || t < best.distance || (t == best.distance && id < best.triangle)) {
          best = {id, t, u, v};
          found = true;
          tMax = t;
        }
      }
    } else {
      // Both children from this node: enter the nearer, keep the farther for later.
      const Node& node = nodes[current];
      float entry[2];
      int met = test.children(node, tMax, entry);
      if (met == 3) {
        bool secondNearer = entry[1] < entry[0];
        ChildRef nearer = node.child[secondNearer ? 1 : 0], farther = node.child[secondNearer ? 0 : 1];
        // The farther child is visited later: start fetching it now.
        if (!isLeaf(farther)) __builtin_prefetch(nodes + farther);
        stack[top++] = {farther, entry[secondNearer ? 0 : 1]};
        current = nearer;
        continue;
      }
      if (met != 0) {
        current = node.child[met >> 1];
        continue;
      }
    }
    // Next kept subtree that may still hold a hit no farther than the best (equal distances stay: the
    // smaller triangle index wins a tie).
    for (;;) {
      if (top == 0) {
        if (found) out.push_back(best);
        return !out.empty();
      }
      const Entry& e = stack[--top];
      if (e.tEntry <= tMax) {
        current = e.ref;
        break;
      }
    }
  }
}

}  // namespace kyn::meshkit
