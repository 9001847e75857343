// Mesh kit figures on 100k-triangle meshes (a wavy terrain grid and a random soup): tree build time and memory
// per triangle, refit time, and queries per second for rays (first and closest hit), spheres, boxes and a tree
// pair, each beside a brute-force scan over every triangle to show what the tree gains.
#include "meshkit/meshkit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace kyn::meshkit;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Owns the coordinate and index arrays that a MeshView points into, so a Mesh has to stay alive,
// with its vectors unresized, for as long as a view of it is read.
struct Mesh {
  const char* name;
  std::vector<float> vertices;  // xyz per vertex
  std::vector<uint32_t> indices;

  // Borrows the arrays without copying them. The strides are in bytes while the counts are in
  // elements: three floats make a vertex and three indices a triangle.
  MeshView view() const {
    MeshView v;
    v.vertices = vertices.data();
    v.indices = indices.data();
    v.vertexStride = 3 * sizeof(float);
    v.triangleStride = 3 * sizeof(uint32_t);
    v.vertexCount = static_cast<uint32_t>(vertices.size() / 3);
    v.triangleCount = static_cast<uint32_t>(indices.size() / 3);
    return v;
  }
};

// (cells x cells) squares over [-50, 50]^2 m, two triangles each, heights a few metres.
Mesh terrain(uint32_t cells) {
  Mesh m{"terrain", {}, {}};
  // Both bounds are inclusive because a row of squares needs one more vertex than it has squares:
  // 224 cells give 225 x 225 = 50625 vertices. The order, i fastest, is what the index formula
  // below relies on.
  for (uint32_t j = 0; j <= cells; ++j)
    for (uint32_t i = 0; i <= cells; ++i) {
      // The float factor comes first, so i / cells is never an integer division; i = cells lands
      // on +50.
      float x = -50 + 100.0f * i / cells, y = -50 + 100.0f * j / cells;
      float z = 3 * std::sin(0.15f * x) * std::cos(0.11f * y) + 0.5f * std::sin(0.9f * x + 0.4f * y);
      m.vertices.insert(m.vertices.end(), {x, y, z});
    }
  // A row holds cells + 1 vertices, so with 224 cells the vertex (0, 1) has index 225.
  auto at = [cells](uint32_t i, uint32_t j) { return j * (cells + 1) + i; };
  for (uint32_t j = 0; j < cells; ++j)
    for (uint32_t i = 0; i < cells; ++i) {
      // The two triangles share the diagonal from (i, j) to (i + 1, j + 1) and are both wound
      // counter-clockwise seen from +z.
      m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// n separate triangles of about 0.5 m in a 100 m cube.
Mesh soup(uint32_t n) {
  Mesh m{"soup", {}, {}};
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> pos(-50, 50), off(-0.5f, 0.5f);
  for (uint32_t t = 0; t < n; ++t) {
    // The centre stays inside the cube, but the corners are offset by up to 0.5 m per axis and may
    // lie just outside it.
    float c[3] = {pos(rng), pos(rng), pos(rng)};
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) m.vertices.push_back(c[k] + off(rng));
    // Triangles share no vertices, so triangle t owns vertices 3t to 3t + 2.
    m.indices.insert(m.indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
  }
  return m;
}

// Rays from random points of a 120 m cube towards random points of the middle 80 m: most of them meet the
// mesh, some pass beside it.
std::vector<Ray> makeRays(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> outer(-60, 60), inner(-40, 40);
  std::vector<Ray> rays(n);
  for (Ray& r : rays) {
    // The target's height is scaled to within 4 m of z = 0, close to the terrain, whose heights
    // stay within 3.5 m.
    Vec3 from{outer(rng), outer(rng), outer(rng)}, to{inner(rng), inner(rng), inner(rng) * 0.1f};
    Vec3 d = to - from;
    float len = std::sqrt(dot(d, d));
    r = {from, d * (1 / len), 200};
  }
  return rays;
}

// Leaves at most one hit in the list. First mode returns the lowest-numbered triangle that is hit,
// not the nearest, so its cost depends on where that triangle stands in the mesh; a miss scans the
// whole mesh in either mode.
void bruteRay(const MeshView& mesh, const Ray& ray, RayMode mode, RayHitList& out) {
  out.clear();
  RayHit best{0, 0, 0, 0};
  bool found = false;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    Vec3 tri[3];
    mesh.triangle(t, tri);
    RayHit h{t, 0, 0, 0};
    if (!rayHitsTriangle(ray, tri, false, h.distance, h.u, h.v)) continue;
    if (mode == RayMode::First) {
      out.push_back(h);
      return;
    }
    // The found flag is needed because best starts at distance 0, which no hit could undercut. The
    // strict comparison keeps the lower index when two distances are equal.
    if (!found || h.distance < best.distance) best = h, found = true;
  }
  if (found) out.push_back(best);
}

void run(const Mesh& mesh) {
  const MeshView view = mesh.view();
  const uint32_t n = view.triangleCount;
  std::printf("\n== %s: %u triangles, %u vertices ==\n", mesh.name, n, view.vertexCount);

  Tree tree;
  // A start value far above any real time lets the first repetition replace it.
  double buildBest = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    tree.build(view);
    buildBest = std::min(buildBest, secondsSince(t0));
  }
  double refitBest = 1e30;
  // No vertex has moved since the build, so this times the refit pass itself; the queries below
  // then run on the refitted tree.
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    tree.refit();
    refitBest = std::min(refitBest, secondsSince(t0));
  }
  std::printf("build          %8.2f ms   (%.0f ns per triangle)\n", buildBest * 1e3, buildBest * 1e9 / n);
  std::printf("refit          %8.2f ms\n", refitBest * 1e3);
  std::printf("tree memory    %8.2f bytes per triangle (%u nodes of %zu bytes, depth %u)\n",
              double(tree.memoryBytes()) / n, tree.nodeCount(), sizeof(Node), tree.depth());

  const Pose pose = Pose::identity();
  RayHitList hits;
  std::vector<Ray> rays = makeRays(200000, 2);
  for (RayMode mode : {RayMode::Closest, RayMode::First}) {
    const char* name = mode == RayMode::Closest ? "closest" : "first";
    size_t hitCount = 0;
    double tree_s = 1e30;
    for (int rep = 0; rep < 3; ++rep) {  // best of three: the figures of a quiet machine
      // Reset in every repetition, so that the percentage printed below describes one pass over
      // the rays.
      hitCount = 0;
      auto t0 = Clock::now();
      for (const Ray& r : rays) hitCount += queryRay(tree, pose, r, {mode, false}, hits);
      tree_s = std::min(tree_s, secondsSince(t0));
    }
    // The scan tests up to 300 x 100352, about 30 million, triangles on the large terrain, so it
    // gets a small sample of the same rays. The two sides are therefore compared as rates, not
    // times.
    const size_t bruteRays = 300;
    auto t1 = Clock::now();
    for (size_t i = 0; i < bruteRays; ++i) bruteRay(view, rays[i], mode, hits);
    double brute_s = secondsSince(t1);
    double treeRate = rays.size() / tree_s, bruteRate = bruteRays / brute_s;
    std::printf("ray %-8s   %8.3f M rays/s (%4.1f%% hit)   brute force %8.0f rays/s   gain x%.0f\n", name,
                treeRate * 1e-6, 100.0 * hitCount / rays.size(), bruteRate, treeRate / bruteRate);
  }

  // Spheres and boxes of about a metre on the mesh's surface region.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> at(-45, 45), size(0.3f, 1.5f), angle(-1, 1);
  TriangleList out;
  // Spheres and boxes draw from one generator in turn, so changing this count also changes which
  // boxes are made.
  const size_t volumes = 50000;
  {
    std::vector<Sphere> spheres(volumes);
    for (Sphere& s : spheres) s = {{at(rng), at(rng), at(rng) * 0.1f}, size(rng)};
    size_t found = 0;
    double tree_s = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
      found = 0;
      auto t0 = Clock::now();
      // The list's size is read only when the query reports true; a volume without a result adds
      // zero but still counts in the printed mean.
      for (const Sphere& s : spheres) found += querySphere(tree, pose, s, out) ? out.size() : 0;
      tree_s = std::min(tree_s, secondsSince(t0));
    }
    auto t1 = Clock::now();
    const size_t bruteCount = 200;
    for (size_t i = 0; i < bruteCount; ++i) {
      out.clear();
      for (uint32_t t = 0; t < n; ++t) {
        Vec3 tri[3];
        view.triangle(t, tri);
        if (triangleTouchesSphere(tri, spheres[i])) out.push_back(t);
      }
    }
    double brute_s = secondsSince(t1);
    // For example, 50000 queries in 0.02 s are 2.5 M/s; against 200 scans in 0.1 s, or 2000/s, the
    // gain is x1250.
    double treeRate = volumes / tree_s, bruteRate = bruteCount / brute_s;
    std::printf("sphere         %8.3f M queries/s (%.1f candidates)   brute force %6.0f /s   gain x%.0f\n",
                treeRate * 1e-6, double(found) / volumes, bruteRate, treeRate / bruteRate);
  }
  {
    std::vector<OrientedBox> boxes(volumes);
    for (OrientedBox& b : boxes) {
      float q[4] = {angle(rng), angle(rng), angle(rng), angle(rng)};
      // The matrix below is a rotation only for a unit quaternion, hence the division by the
      // length. With q = (1, 0, 0, 1), w = z = 0.707 and the rows become (0, -1, 0), (1, 0, 0),
      // (0, 0, 1), a quarter turn about z.
      float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      float w = q[0] / l, x = q[1] / l, y = q[2] / l, z = q[3] / l;
      Mat3 r{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
              {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
              {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
      b = {{at(rng), at(rng), at(rng) * 0.1f}, {size(rng), size(rng), size(rng)}, r};
    }
    size_t found = 0;
    double tree_s = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
      found = 0;
      auto t0 = Clock::now();
      for (const OrientedBox& b : boxes) found += queryBox(tree, pose, b, out) ? out.size() : 0;
      tree_s = std::min(tree_s, secondsSince(t0));
    }
    auto t1 = Clock::now();
    const size_t bruteCount = 100;
    for (size_t i = 0; i < bruteCount; ++i) {
      out.clear();
      for (uint32_t t = 0; t < n; ++t) {
        Vec3 tri[3];
        view.triangle(t, tri);
        if (triangleOverlapsBox(tri, boxes[i])) out.push_back(t);
      }
    }
    double brute_s = secondsSince(t1);
    double treeRate = volumes / tree_s, bruteRate = bruteCount / brute_s;
    std::printf("box (exact)    %8.3f M queries/s (%.1f triangles)    brute force %6.0f /s   gain x%.0f\n",
                treeRate * 1e-6, double(found) / volumes, bruteRate, treeRate / bruteRate);
  }
  {
    // A 10k-triangle piece of the same kind of mesh, placed over the middle, against the whole mesh.
    Mesh small = mesh.name[0] == 't' ? terrain(70) : soup(10000);
    // Shrinks x and y to a fifth, about 20 m across, and leaves z alone. This has to precede the
    // build below, which reads these coordinates.
    for (size_t i = 0; i < small.vertices.size(); i += 3) {
      small.vertices[i] *= 0.2f;
      small.vertices[i + 1] *= 0.2f;
    }
    Tree other;
    other.build(small.view());
    // A proper rotation about z, since 0.96² + 0.28² = 1, of about 16 degrees, plus a shift. The
    // large mesh keeps the identity pose, so this is also the relative pose of the two.
    Pose placed{{{{0.96f, -0.28f, 0}, {0.28f, 0.96f, 0}, {0, 0, 1}}}, {3, -2, 0.5f}};
    TrianglePairList pairs;
    double each = 1e30;
    for (int i = 0; i < 20; ++i) {
      auto t0 = Clock::now();
      queryPairs(tree, pose, other, placed, pairs);
      each = std::min(each, secondsSince(t0));
    }
    std::printf("tree pair      %8.3f ms per query against 10k triangles (%zu intersecting pairs)\n", each * 1e3,
                pairs.size());
  }
}

}  // namespace

int main() {
  std::printf("mesh kit figures (single thread; brute force = every triangle through the same exact test)\n");
  // The temporary mesh lives until the call returns, which keeps the views and trees inside run
  // pointing at live arrays.
  run(terrain(224));  // 100352 triangles
  run(terrain(40));   // 3200 triangles: a tree that stays in the cache
  run(soup(100000));
  return 0;
}
