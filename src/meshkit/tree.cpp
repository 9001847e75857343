// Building the kit's tree (binned surface-area splits, O(n log n)) and refitting its boxes in place.
#include "meshkit/tree.h"

#include <algorithm>
#include <atomic>
#include <cfloat>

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

class Builder {
 public:
  Builder(const MeshView& mesh, uint32_t maxLeaf, std::vector<Node>& nodes, std::vector<uint32_t>& order)
      : mesh_(mesh), maxLeaf_(maxLeaf), nodes_(nodes), order_(order) {}

  uint32_t run() {
    uint32_t n = mesh_.triangleCount;
    prims_.resize(n);
    for (uint32_t t = 0; t < n; ++t) {
      BuildPrim& p = prims_[t];
      triangleBox(mesh_, t, p.lo, p.hi);
      p.id = t;
      p.unused = 0;
    }
    nodes_.clear();
    nodes_.reserve(2 * static_cast<size_t>(n));
    depth_ = 0;
    buildRange(0, n, 1);
    order_.resize(n);
    for (uint32_t i = 0; i < n; ++i) order_[i] = prims_[i].id;
    return depth_;
  }

 private:
  // Builds the subtree over prims_[begin, end) and returns its node index (preorder: the first child follows
  // its parent directly).
  uint32_t buildRange(uint32_t begin, uint32_t end, uint32_t depth) {
    depth_ = std::max(depth_, depth);
    uint32_t index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{});

    Bounds box, centroids;
    for (uint32_t i = begin; i < end; ++i) {
      box.grow(prims_[i].lo, prims_[i].hi);
      Vec3 c = prims_[i].lo + prims_[i].hi;
      centroids.grow(c, c);
    }
    uint32_t count = end - begin;

    uint32_t axis = 0;
    uint32_t mid = 0;
    if (count == 1 || !chooseSplit(begin, end, depth, box, centroids, axis, mid)) {
      makeLeaf(index, begin, count);
      return index;
    }

    uint32_t first = buildRange(begin, mid, depth + 1);
    (void)first;
    uint32_t second = buildRange(mid, end, depth + 1);
    Node& node = nodes_[index];
    const Node& a = nodes_[index + 1];
    const Node& b = nodes_[second];
    for (int k = 0; k < 3; ++k) {
      node.lo[k] = std::min(a.lo[k], b.lo[k]);
      node.hi[k] = std::max(a.hi[k], b.hi[k]);
    }
    node.link = second;
    node.meta = axis << 30;
    return index;
  }

  void makeLeaf(uint32_t index, uint32_t begin, uint32_t count) {
    Vec3 lo = prims_[begin].lo, hi = prims_[begin].hi;
    for (uint32_t i = begin + 1; i < begin + count; ++i) {
      lo = vmin(lo, prims_[i].lo);
      hi = vmax(hi, prims_[i].hi);
    }
    padBox(lo, hi);
    Node& node = nodes_[index];
    node.lo[0] = lo.x, node.lo[1] = lo.y, node.lo[2] = lo.z;
    node.hi[0] = hi.x, node.hi[1] = hi.y, node.hi[2] = hi.z;
    node.link = begin;
    node.meta = count;
  }

  // Chooses the split of prims_[begin, end) and partitions them; false means: make a leaf. The cost of a
  // split is 1 + (A_left n_left + A_right n_right) / A (one box visit, then the expected triangle tests);
  // that of a leaf is n. Ranges too large for a leaf, or too deep in the tree, are split in any case (by the
  // median along the widest centroid axis when no bin boundary separates them), which bounds the depth.
  bool chooseSplit(uint32_t begin, uint32_t end, uint32_t depth, const Bounds& box, const Bounds& centroids,
                   uint32_t& axisOut, uint32_t& midOut) {
    uint32_t count = end - begin;
    Vec3 extent = centroids.hi - centroids.lo;
    int widest = extent.x >= extent.y ? (extent.x >= extent.z ? 0 : 2) : (extent.y >= extent.z ? 1 : 2);

    if (depth >= kMedianSplitDepth || extent[widest] <= 0) {
      if (count <= maxLeaf_) return false;
      return medianSplit(begin, end, widest, axisOut, midOut);
    }

    struct Bin {
      Bounds box;
      uint32_t count = 0;
    };
    Bin bins[3][kBins];
    float scale[3];
    for (int a = 0; a < 3; ++a) scale[a] = extent[a] > 0 ? kBins * (1 - 1e-6f) / extent[a] : 0;
    for (uint32_t i = begin; i < end; ++i) {
      Vec3 c = prims_[i].lo + prims_[i].hi;
      for (int a = 0; a < 3; ++a) {
        int b = binOf(c[a], centroids.lo[a], scale[a]);
        bins[a][b].box.grow(prims_[i].lo, prims_[i].hi);
        bins[a][b].count++;
      }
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
      return medianSplit(begin, end, widest, axisOut, midOut);
    }
    float area = box.halfArea();
    float splitCost = area > 0 ? 1 + bestCost / area : FLT_MAX;
    if (count <= maxLeaf_ && splitCost >= static_cast<float>(count)) return false;

    float lo = centroids.lo[bestAxis], s = scale[bestAxis];
    BuildPrim* mid = std::partition(prims_.data() + begin, prims_.data() + end, [&](const BuildPrim& p) {
      return binOf(p.lo[bestAxis] + p.hi[bestAxis], lo, s) < bestBin;
    });
    axisOut = static_cast<uint32_t>(bestAxis);
    midOut = static_cast<uint32_t>(mid - prims_.data());
    return true;
  }

  static int binOf(float c, float lo, float scale) {
    int b = static_cast<int>((c - lo) * scale);
    return b < 0 ? 0 : (b >= kBins ? kBins - 1 : b);
  }

  bool medianSplit(uint32_t begin, uint32_t end, int axis, uint32_t& axisOut, uint32_t& midOut) {
    uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(
        prims_.data() + begin, prims_.data() + mid, prims_.data() + end,
        [axis](const BuildPrim& p, const BuildPrim& q) { return p.lo[axis] + p.hi[axis] < q.lo[axis] + q.hi[axis]; });
    axisOut = static_cast<uint32_t>(axis);
    midOut = mid;
    return true;
  }

  const MeshView& mesh_;
  uint32_t maxLeaf_;
  std::vector<Node>& nodes_;
  std::vector<uint32_t>& order_;
  std::vector<BuildPrim> prims_;
  uint32_t depth_ = 0;
};

}  // namespace

void Tree::build(const MeshView& mesh, const BuildSettings& settings) {
  mesh_ = mesh;
  uint32_t maxLeaf = std::clamp<uint32_t>(settings.maxLeafTriangles, 1, kMaxLeafTriangles);
  if (mesh.triangleCount == 0) {
    nodes_.clear();
    order_.clear();
    depth_ = 0;
  } else {
    Builder builder(mesh_, maxLeaf, nodes_, order_);
    depth_ = builder.run();
    nodes_.shrink_to_fit();
  }
  stamp_ = newStamp();
}

void Tree::refit() {
  // Preorder puts every child after its parent, so one backward pass sees children first.
  for (size_t i = nodes_.size(); i-- > 0;) {
    Node& node = nodes_[i];
    Vec3 lo, hi;
    if (node.isLeaf()) {
      const uint32_t* slots = order_.data() + node.firstSlot();
      triangleBox(mesh_, slots[0], lo, hi);
      for (uint32_t k = 1; k < node.triangleCount(); ++k) {
        Vec3 l, h;
        triangleBox(mesh_, slots[k], l, h);
        lo = vmin(lo, l);
        hi = vmax(hi, h);
      }
      padBox(lo, hi);
    } else {
      const Node& a = nodes_[i + 1];
      const Node& b = nodes_[node.secondChild()];
      lo = vmin(Vec3{a.lo[0], a.lo[1], a.lo[2]}, Vec3{b.lo[0], b.lo[1], b.lo[2]});
      hi = vmax(Vec3{a.hi[0], a.hi[1], a.hi[2]}, Vec3{b.hi[0], b.hi[1], b.hi[2]});
    }
    node.lo[0] = lo.x, node.lo[1] = lo.y, node.lo[2] = lo.z;
    node.hi[0] = hi.x, node.hi[1] = hi.y, node.hi[2] = hi.z;
  }
  stamp_ = newStamp();
}

void Tree::clear() {
  std::vector<Node>().swap(nodes_);
  std::vector<uint32_t>().swap(order_);
  depth_ = 0;
  mesh_ = MeshView{};
  stamp_ = newStamp();
}

Aabb Tree::bounds() const {
  if (nodes_.empty()) return {{0, 0, 0}, {0, 0, 0}};
  const Node& r = nodes_[0];
  return {{r.lo[0], r.lo[1], r.lo[2]}, {r.hi[0], r.hi[1], r.hi[2]}};
}

}  // namespace kyn::meshkit
