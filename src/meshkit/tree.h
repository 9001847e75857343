// Tree: the bounding-volume hierarchy of axis-aligned boxes over a mesh's triangles, built once in
// O(n log n) by a binned surface-area split and refitted in place when vertices move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshkit/mesh_view.h"
#include "meshkit/vec.h"

namespace kyn::meshkit {

// An axis-aligned box in the mesh's own frame.
struct Aabb {
  Vec3 lo, hi;
};

// One node: 32 bytes, its own box (two 16-byte halves, each three floats and one word).
// Interior node: the first child is the next node in the array, `link` is the index of the second child, and
// `meta` holds the split axis (0, 1, 2) in its top two bits with a zero triangle count.
// Leaf: `link` is the first slot of the tree's triangle order, the low 30 bits of `meta` the triangle count.
struct alignas(16) Node {
  float lo[3];
  uint32_t link;
  float hi[3];
  uint32_t meta;

  static constexpr uint32_t kCountMask = 0x3FFFFFFFu;
  bool isLeaf() const { return (meta & kCountMask) != 0; }
  uint32_t triangleCount() const { return meta & kCountMask; }
  uint32_t firstSlot() const { return link; }
  uint32_t secondChild() const { return link; }
  uint32_t splitAxis() const { return meta >> 30; }
};
static_assert(sizeof(Node) == 32, "tree nodes are 32 bytes");

struct BuildSettings {
  // Most triangles a leaf may hold (1 .. 16, default 4). Smaller leaves mean fewer extra candidates from
  // queries that report leaves without testing triangles, larger ones a smaller and shallower tree.
  uint32_t maxLeafTriangles = 4;
};

// Build and refit allocate; queries only read the tree, so any number of queries may run on one tree at once
// (each with its own caches and result lists). The tree keeps a copy of the MeshView it was built on.
class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;

  // Builds the tree over all mesh.triangleCount triangles, replacing any earlier tree. Queries report the
  // host's triangle indices (0 .. triangleCount - 1); the host's arrays are never reordered. Every index must
  // address a vertex of the view (see MeshView::indicesInRange). A mesh without triangles gives an empty tree
  // whose queries report nothing.
  void build(const MeshView& mesh, const BuildSettings& settings = {});

  // Recomputes every box from the current vertex values, bottom-up, without allocating. The triangle set and
  // indices must be those of the build; only vertex values may have changed.
  void refit();

  // Releases the tree's storage; the tree is empty afterwards.
  void clear();

  bool empty() const { return nodes_.empty(); }
  const MeshView& mesh() const { return mesh_; }
  // Box of all triangles in the mesh's frame (as of the last build or refit); zero box when empty.
  Aabb bounds() const;
  uint32_t nodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
  // Longest root-to-leaf path, counted in nodes (1 for a single leaf).
  uint32_t depth() const { return depth_; }
  // Bytes held by the tree's nodes and triangle order.
  size_t memoryBytes() const { return nodes_.capacity() * sizeof(Node) + order_.capacity() * sizeof(uint32_t); }
  // Changes at every build, refit and clear (unique in the process): caches taken from an older state of any
  // tree never match.
  uint64_t stamp() const { return stamp_; }

  // Raw layout, for the queries: node 0 is the root; leaves refer to slots of triangleOrder().
  const Node* nodes() const { return nodes_.data(); }
  const uint32_t* triangleOrder() const { return order_.data(); }

 private:
  MeshView mesh_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> order_;
  uint32_t depth_ = 0;
  uint64_t stamp_ = 0;
};

}  // namespace kyn::meshkit
