// The ray query: first hit, closest hit or every hit along a ray segment, with optional back-face culling.
#include "meshkit/node_tests.h"
#include "meshkit/overlap.h"
#include "meshkit/queries.h"

namespace kyn::meshkit {

bool queryRay(const Tree& tree, const Pose& meshPose, const Ray& ray, const RaySettings& settings, RayHitList& out) {
  out.clear();
  if (tree.empty() || !(ray.length >= 0)) return false;
  const Ray local = toMeshFrame(meshPose, ray);
  const RayNodeTest test(local);
  const MeshView& mesh = tree.mesh();
  const Node* nodes = tree.nodes();
  const uint32_t* order = tree.triangleOrder();
  const bool cull = settings.cullBackFaces;
  const RayMode mode = settings.mode;

  // The closest hit so far; in Closest mode boxes entered beyond it are pruned.
  RayHit best{0, 0, 0, 0};
  bool found = false;
  float tMax = local.length;
  // Which child of an interior node the ray meets first: the lower one (first child) along the split axis
  // when the direction's component on that axis is non-negative.
  const bool forward[3] = {local.direction.x >= 0, local.direction.y >= 0, local.direction.z >= 0};

  uint32_t stack[kTraversalStack];
  int top = 0;
  uint32_t current = 0;
  for (;;) {
    const Node& node = nodes[current];
    float tEntry;
    if (test.overlaps(node, tMax, tEntry)) {
      if (!node.isLeaf()) {
        uint32_t first = current + 1, second = node.secondChild();
        if (forward[node.splitAxis()]) {
          stack[top++] = second;
          current = first;
        } else {
          stack[top++] = first;
          current = second;
        }
        continue;
      }
      const uint32_t* slots = order + node.firstSlot();
      for (uint32_t k = 0; k < node.triangleCount(); ++k) {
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
    }
    if (top == 0) break;
    current = stack[--top];
  }
  if (found) out.push_back(best);
  return !out.empty();
}

}  // namespace kyn::meshkit
