// Tree: the bounding-volume hierarchy of axis-aligned boxes over a mesh's triangles, built once in
// O(n log n) by a binned surface-area split and refitted in place when vertices move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "meshkit/mesh_view.h"
#include "meshkit/vec.h"

namespace kyn::meshkit {

// An axis-aligned box in the mesh's own frame.
struct Aabb {
  Vec3 lo, hi;
};

// A reference to a subtree: an interior node's index, or a leaf (kLeafBit set) holding `count` (1 .. 16)
// consecutive slots of the tree's triangle order, starting at slot `first` (below 2^27).
using ChildRef = uint32_t;
constexpr ChildRef kLeafBit = 0x80000000u;
inline bool isLeaf(ChildRef r) { return (r & kLeafBit) != 0; }
inline uint32_t leafFirstSlot(ChildRef r) { return (r & ~kLeafBit) >> 4; }
inline uint32_t leafTriangleCount(ChildRef r) { return (r & 15u) + 1; }
inline ChildRef makeLeafRef(uint32_t firstSlot, uint32_t count) { return kLeafBit | (firstSlot << 4) | (count - 1); }

// One interior node, 32 bytes: the boxes of both children side by side, each side quantised to 16 bits in the
// tree's frame (Tree::dequantise) and rounded outwards. A walk decides both children from one cache line and
// fetches only the nodes it enters. Per axis the four codes lie as (low 0, low 1, high 0, high 1), so that one
// 4-lane operation handles one axis of both boxes.
struct alignas(32) Node {
  uint16_t q[3][4];  // q[axis]: low side of child 0, of child 1, high side of child 0, of child 1
  ChildRef child[2];
};
static_assert(sizeof(Node) == 32, "tree nodes are 32 bytes");

struct BuildSettings {
  // Most triangles a leaf may hold (1 .. 16, default 4). The build makes a leaf of a range of at most this
  // many triangles when testing them all is expected to cost less than splitting them further. Smaller leaves
  // mean fewer extra candidates from queries that report leaves without testing triangles.
  uint32_t maxLeafTriangles = 4;
};

// Build and refit allocate (the build) or write in place (the refit); queries only read the tree, so any
// number of queries may run on one tree at once, each with its own caches and result lists. The tree keeps a
// copy of the MeshView it was built on.
class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  // Moving hands the storage over; the tree moved from is left empty.
  Tree(Tree&& other) noexcept { *this = std::move(other); }
  Tree& operator=(Tree&& other) noexcept;

  // Most triangles a tree may hold (leaves address their slots with 27 bits).
  static constexpr uint32_t kMaxTriangles = 1u << 27;

  // Builds the tree over all mesh.triangleCount triangles, replacing any earlier tree. Queries report the
  // host's triangle indices (0 .. triangleCount - 1); the host's arrays are never reordered. Every index must
  // address a vertex of the view (see MeshView::indicesInRange). A mesh without triangles gives an empty tree
  // whose queries report nothing; so does a mesh of more than kMaxTriangles, for which build returns false
  // without reading the arrays.
  bool build(const MeshView& mesh, const BuildSettings& settings = {});

  // Recomputes every box from the current vertex values, bottom-up, without allocating. The triangle set and
  // indices must be those of the build; only vertex values may have changed.
  void refit();

  // Releases the tree's storage; the tree is empty afterwards.
  void clear();

  bool empty() const { return triangleCount_ == 0; }
  const MeshView& mesh() const { return mesh_; }
  // Box of all triangles in the mesh's frame as of the last build or refit (slightly widened); zero when empty.
  Aabb bounds() const { return bounds_; }
  // Interior nodes: n - 1 for n triangles in leaves of one, 0 when the root is a leaf.
  uint32_t nodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
  // Longest root-to-leaf path, counted in boxes (1 when the root is a leaf).
  uint32_t depth() const { return depth_; }
  // Bytes held by the tree's nodes and triangle order.
  size_t memoryBytes() const { return nodes_.capacity() * sizeof(Node) + order_.capacity() * sizeof(uint32_t); }
  // Changes at every build, refit and clear (unique in the process): caches taken from an older state of any
  // tree never match.
  uint64_t stamp() const { return stamp_; }

  // Raw layout, for the queries: the root subtree root() has the box bounds(); an interior node's children
  // have the boxes childBox(node, c); leaves refer to slots of triangleOrder().
  ChildRef root() const { return root_; }
  const Node* nodes() const { return nodes_.data(); }
  const uint32_t* triangleOrder() const { return order_.data(); }
  // Quantised coordinate q on axis k, in the mesh's frame: origin_k + q * step_k, evaluated exactly so (the
  // build rounds boxes outwards against this very expression).
  float dequantise(int axis, uint16_t q) const { return quantOrigin_[axis] + static_cast<float>(q) * quantStep_[axis]; }
  Aabb childBox(const Node& node, int c) const {
    return {{dequantise(0, node.q[0][c]), dequantise(1, node.q[1][c]), dequantise(2, node.q[2][c])},
            {dequantise(0, node.q[0][2 + c]), dequantise(1, node.q[1][2 + c]), dequantise(2, node.q[2][2 + c])}};
  }
  Vec3 quantOrigin() const { return quantOrigin_; }
  Vec3 quantStep() const { return quantStep_; }

 private:
  friend class TreeBuilder;
  void setFrame(const Aabb& box);
  void quantise(const Aabb& box, Node& node, int c) const;

  MeshView mesh_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> order_;
  ChildRef root_ = 0;
  uint32_t triangleCount_ = 0;
  Aabb bounds_{{0, 0, 0}, {0, 0, 0}};
  Vec3 quantOrigin_{0, 0, 0};
  Vec3 quantStep_{0, 0, 0};
  Vec3 quantScale_{0, 0, 0};  // 1 / step, 0 on a flat axis
  uint32_t depth_ = 0;
  uint64_t stamp_ = 0;
};

}  // namespace kyn::meshkit
