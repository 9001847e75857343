// Building the kit's tree (binned surface-area splits, O(n log n)) and refitting its boxes in place.
#include "meshkit/tree.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "meshkit/tree_limits.h"

namespace kyn::meshkit {
namespace {

std::atomic<uint64_t> g_nextStamp{1};

uint64_t newStamp() { return g_nextStamp.fetch_add(1, std::memory_order_relaxed); }

// One triangle during the build: its box and its host index. The centroid is taken doubled, lo + hi, which
// orders triangles the same way and saves a multiplication.
struct BuildPrim {
  Vec3 lo;
  uint32_t id;
  Vec3 hi;
  uint32_t unused;
};

struct Bounds {
  Vec3 lo{FLT_MAX, FLT_MAX, FLT_MAX};
  Vec3 hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};

  void grow(Vec3 l, Vec3 h) {
    lo = vmin(lo, l);
    hi = vmax(hi, h);
  }
  void grow(const Bounds& b) { grow(b.lo, b.hi); }
  // Half the surface area: enough for the ratios of the split cost.
  float halfArea() const {
    Vec3 d = hi - lo;
    if (d.x < 0) return 0;
    return d.x * d.y + d.y * d.z + d.z * d.x;
  }
};

// Widens a box outwards by a few units in the last place of its largest coordinate, so that queries whose
// arithmetic rounds differently from the exact triangle tests never cull a triangle those tests accept.
void padBox(Vec3& lo, Vec3& hi) {
  float scale =
      std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z), std::fabs(hi.x), std::fabs(hi.y), std::fabs(hi.z)});
  float pad = scale * kBoxPadRelative + FLT_MIN;
  lo = lo - Vec3{pad, pad, pad};
  hi = hi + Vec3{pad, pad, pad};
}

void triangleBox(const MeshView& mesh, uint32_t t, Vec3& lo, Vec3& hi) {
  Vec3 v[3];
  mesh.triangle(t, v);
  lo = vmin(vmin(v[0], v[1]), v[2]);
  hi = vmax(vmax(v[0], v[1]), v[2]);
}

constexpr int kBins = 16;

// Cost of visiting a node relative to testing one triangle, in the split cost.
constexpr float kTraversalCost = 1.0f;

}  // namespace

class TreeBuilder {
 public:
  TreeBuilder(Tree& tree, uint32_t maxLeaf) : tree_(tree), mesh_(tree.mesh_), maxLeaf_(maxLeaf) {}

  void run() {
    uint32_t n = mesh_.triangleCount;
    prims_.resize(n);
    Bounds all;
    for (uint32_t t = 0; t < n; ++t) {
      BuildPrim& p = prims_[t];
      triangleBox(mesh_, t, p.lo, p.hi);
      p.id = t;
      p.unused = 0;
      all.grow(p.lo, p.hi);
    }
    // The frame: the box of all triangles, widened as a leaf box is (at least as much as any leaf's).
    Aabb frame{all.lo, all.hi};
    padBox(frame.lo, frame.hi);
    tree_.setFrame(frame);
    tree_.bounds_ = frame;
    tree_.nodes_.clear();
    tree_.nodes_.reserve(n > 1 ? n - 1 : 1);
    depth_ = 0;
    Aabb rootBox;
    tree_.root_ = buildRange(0, n, 1, rootBox);
    tree_.depth_ = depth_;
    tree_.order_.resize(n);
    for (uint32_t i = 0; i < n; ++i) tree_.order_[i] = prims_[i].id;
  }

 private:
  // Builds the subtree over prims_[begin, end): returns its reference and its box (unquantised). Interior
  // nodes are numbered in preorder, so every node comes before its children.
  ChildRef buildRange(uint32_t begin, uint32_t end, uint32_t depth, Aabb& boxOut) {
    depth_ = std::max(depth_, depth);
    Bounds box, centroids;
    for (uint32_t i = begin; i < end; ++i) {
      box.grow(prims_[i].lo, prims_[i].hi);
      Vec3 c = prims_[i].lo + prims_[i].hi;
      centroids.grow(c, c);
    }
    uint32_t count = end - begin;
    uint32_t mid = 0;
    if (count == 1 || !chooseSplit(begin, end, depth, box, centroids, mid)) {
      boxOut = {box.lo, box.hi};
      padBox(boxOut.lo, boxOut.hi);
      return makeLeafRef(begin, count);
    }
    uint32_t index = static_cast<uint32_t>(tree_.nodes_.size());
    tree_.nodes_.push_back(Node{});
    Aabb first, second;
    ChildRef a = buildRange(begin, mid, depth + 1, first);
    ChildRef b = buildRange(mid, end, depth + 1, second);
    Node& node = tree_.nodes_[index];
    tree_.quantise(first, node, 0);
    tree_.quantise(second, node, 1);
    node.child[0] = a;
    node.child[1] = b;
    boxOut = {vmin(first.lo, second.lo), vmax(first.hi, second.hi)};
    return index;
  }

  // Chooses the split of prims_[begin, end) and partitions them; false means: make a leaf. The cost of a
  // split is 1 + (A_left n_left + A_right n_right) / A (one box visit, then the expected triangle tests);
  // that of a leaf is n. Ranges too large for a leaf, or too deep in the tree, are split in any case (by the
  // median along the widest centroid axis when no bin boundary separates them), which bounds the depth.
  bool chooseSplit(uint32_t begin, uint32_t end, uint32_t depth, const Bounds& box, const Bounds& centroids,
                   uint32_t& midOut) {
    uint32_t count = end - begin;
    Vec3 extent = centroids.hi - centroids.lo;
    int widest = extent.x >= extent.y ? (extent.x >= extent.z ? 0 : 2) : (extent.y >= extent.z ? 1 : 2);

    if (depth >= kMedianSplitDepth || extent[widest] <= 0) {
      if (count <= maxLeaf_) return false;
      return medianSplit(begin, end, widest, midOut);
    }

    struct Bin {
      Bounds box;
      uint32_t count = 0;
    };
    Bin bins[3][kBins];
    float scale[3];
    for (int a = 0; a < 3; ++a) scale[a] = a == widest && extent[a] > 0 ? kBins * (1 - 1e-6f) / extent[a] : 0;
    for (uint32_t i = begin; i < end; ++i) {
      Vec3 c = prims_[i].lo + prims_[i].hi;
      int a = widest;
      int b = binOf(c[a], centroids.lo[a], scale[a]);
      bins[a][b].box.grow(prims_[i].lo, prims_[i].hi);
      bins[a][b].count++;
    }

    float bestCost = FLT_MAX;
    int bestAxis = -1, bestBin = 0;
    for (int a = 0; a < 3; ++a) {
      if (scale[a] == 0) continue;
      // Right-to-left sweep: costs of the right sides of every boundary.
      float rightCost[kBins];
      Bounds acc;
      uint32_t n = 0;
      for (int b = kBins - 1; b > 0; --b) {
        acc.grow(bins[a][b].box);
        n += bins[a][b].count;
        rightCost[b] = n ? acc.halfArea() * n : 0;
      }
      acc = Bounds{};
      n = 0;
      for (int b = 0; b < kBins - 1; ++b) {
        acc.grow(bins[a][b].box);
        n += bins[a][b].count;
        if (n == 0 || n == count) continue;
        float cost = acc.halfArea() * n + rightCost[b + 1];
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = a;
          bestBin = b + 1;
        }
      }
    }
    if (bestAxis < 0) {
      if (count <= maxLeaf_) return false;
      return medianSplit(begin, end, widest, midOut);
    }
    float area = box.halfArea();
    float splitCost = area > 0 ? kTraversalCost + bestCost / area : FLT_MAX;
    if (count <= maxLeaf_ && splitCost >= static_cast<float>(count)) return false;

    float lo = centroids.lo[bestAxis], s = scale[bestAxis];
    BuildPrim* mid = std::partition(prims_.data() + begin, prims_.data() + end, [&](const BuildPrim& p) {
      return binOf(p.lo[bestAxis] + p.hi[bestAxis], lo, s) < bestBin;
    });
    midOut = static_cast<uint32_t>(mid - prims_.data());
    return true;
  }

  // The bin of a centroid; one that is not a number (a vertex that is not finite) goes to the first bin.
  static int binOf(float c, float lo, float scale) {
    const float t = (c - lo) * scale;
    if (!(t >= 0)) return 0;
    return t >= float(kBins) ? kBins - 1 : static_cast<int>(t);
  }

  bool medianSplit(uint32_t begin, uint32_t end, int axis, uint32_t& midOut) {
    uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(
        prims_.data() + begin, prims_.data() + mid, prims_.data() + end,
        [axis](const BuildPrim& p, const BuildPrim& q) { return p.lo[axis] + p.hi[axis] < q.lo[axis] + q.hi[axis]; });
    midOut = mid;
    return true;
  }

  Tree& tree_;
  const MeshView& mesh_;
  uint32_t maxLeaf_;
  std::vector<BuildPrim> prims_;
  uint32_t depth_ = 0;
};

void Tree::setFrame(const Aabb& box) {
  quantOrigin_ = box.lo;
  for (int k = 0; k < 3; ++k) {
    float extent = box.hi[k] - box.lo[k];
    if (!(extent > 0)) {
      quantStep_[k] = 0;
      quantScale_[k] = 0;
      continue;
    }
    // The largest code must reach the frame's high side in float arithmetic.
    float step = extent / 65535.0f;
    while (quantOrigin_[k] + 65535.0f * step < box.hi[k]) step = std::nextafter(step, FLT_MAX);
    quantStep_[k] = step;
    quantScale_[k] = 1 / step;
  }
}

// Codes of a box inside the frame, rounded outwards: dequantise(lo code) <= lo and dequantise(hi code) >= hi,
// checked in the same float arithmetic the queries use.
void Tree::quantise(const Aabb& box, Node& node, int c) const {
  for (int k = 0; k < 3; ++k) {
    if (quantScale_[k] == 0) {
      node.q[k][c] = node.q[k][2 + c] = 0;
      continue;
    }
    float lo = std::floor((box.lo[k] - quantOrigin_[k]) * quantScale_[k]);
    float hi = std::ceil((box.hi[k] - quantOrigin_[k]) * quantScale_[k]);
    // A side that is not a number (a vertex that is not finite) takes the whole frame.
    uint32_t ql = lo == lo ? static_cast<uint32_t>(std::clamp(lo, 0.0f, 65535.0f)) : 0;
    uint32_t qh = hi == hi ? static_cast<uint32_t>(std::clamp(hi, 0.0f, 65535.0f)) : 65535;
    while (ql > 0 && dequantise(k, static_cast<uint16_t>(ql)) > box.lo[k]) --ql;
    while (qh < 65535 && dequantise(k, static_cast<uint16_t>(qh)) < box.hi[k]) ++qh;
    node.q[k][c] = static_cast<uint16_t>(ql);
    node.q[k][2 + c] = static_cast<uint16_t>(qh);
  }
}

bool Tree::build(const MeshView& mesh, const BuildSettings& settings) {
  mesh_ = mesh;
  const bool fits = mesh.triangleCount <= kMaxTriangles;
  triangleCount_ = fits ? mesh.triangleCount : 0;
  uint32_t maxLeaf = std::clamp<uint32_t>(settings.maxLeafTriangles, 1, kMaxLeafTriangles);
  if (triangleCount_ == 0) {
    nodes_.clear();
    order_.clear();
    depth_ = 0;
    root_ = 0;
    bounds_ = {{0, 0, 0}, {0, 0, 0}};
  } else {
    TreeBuilder builder(*this, maxLeaf);
    builder.run();
    nodes_.shrink_to_fit();
  }
  stamp_ = newStamp();
  return fits;
}

namespace {

Aabb leafBox(const MeshView& mesh, const uint32_t* order, ChildRef ref) {
  const uint32_t* slots = order + leafFirstSlot(ref);
  Aabb box;
  triangleBox(mesh, slots[0], box.lo, box.hi);
  for (uint32_t k = 1; k < leafTriangleCount(ref); ++k) {
    Vec3 l, h;
    triangleBox(mesh, slots[k], l, h);
    box.lo = vmin(box.lo, l);
    box.hi = vmax(box.hi, h);
  }
  padBox(box.lo, box.hi);
  return box;
}

}  // namespace

void Tree::refit() {
  if (triangleCount_ == 0) {
    stamp_ = newStamp();
    return;
  }
  // A new frame from the moved triangles, then every box quantised anew, children before parents (preorder
  // numbering puts every child after its parent, so one backward pass will do). An interior child's box is
  // the union of its own two boxes' codes: the same frame, so no rounding is involved.
  Bounds all;
  for (uint32_t t = 0; t < triangleCount_; ++t) {
    Vec3 lo, hi;
    triangleBox(mesh_, t, lo, hi);
    all.grow(lo, hi);
  }
  Aabb frame{all.lo, all.hi};
  padBox(frame.lo, frame.hi);
  setFrame(frame);
  bounds_ = frame;
  for (size_t i = nodes_.size(); i-- > 0;) {
    Node& node = nodes_[i];
    for (int c = 0; c < 2; ++c) {
      ChildRef ref = node.child[c];
      if (isLeaf(ref)) {
        quantise(leafBox(mesh_, order_.data(), ref), node, c);
      } else {
        const Node& sub = nodes_[ref];
        for (int k = 0; k < 3; ++k) {
          node.q[k][c] = std::min(sub.q[k][0], sub.q[k][1]);
          node.q[k][2 + c] = std::max(sub.q[k][2], sub.q[k][3]);
        }
      }
    }
  }
  stamp_ = newStamp();
}

Tree& Tree::operator=(Tree&& other) noexcept {
  if (this != &other) {
    mesh_ = other.mesh_;
    nodes_ = std::move(other.nodes_);
    order_ = std::move(other.order_);
    root_ = other.root_;
    triangleCount_ = other.triangleCount_;
    bounds_ = other.bounds_;
    quantOrigin_ = other.quantOrigin_;
    quantStep_ = other.quantStep_;
    quantScale_ = other.quantScale_;
    depth_ = other.depth_;
    stamp_ = other.stamp_;
    other.nodes_.clear();
    other.order_.clear();
    other.root_ = 0;
    other.triangleCount_ = 0;
    other.depth_ = 0;
    other.bounds_ = {{0, 0, 0}, {0, 0, 0}};
    other.mesh_ = MeshView{};
    other.stamp_ = newStamp();
  }
  return *this;
}

void Tree::clear() {
  std::vector<Node>().swap(nodes_);
  std::vector<uint32_t>().swap(order_);
  depth_ = 0;
  root_ = 0;
  triangleCount_ = 0;
  bounds_ = {{0, 0, 0}, {0, 0, 0}};
  mesh_ = MeshView{};
  stamp_ = newStamp();
}

}  // namespace kyn::meshkit
