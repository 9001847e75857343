// Test meshes for the mesh kit (random triangle soups, a wavy grid with a flat part) and the brute-force scans
// that state independently of the tree which triangles a query must report.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "meshkit/meshkit.h"

namespace meshkit_test {

using namespace kyn::meshkit;

struct TestMesh {
  std::vector<float> vertices;  // 4 floats per vertex (x, y, z, unused): a stride of 16 bytes
  std::vector<uint32_t> indices;

  MeshView view() const {
    MeshView v;
    v.vertices = vertices.data();
    v.indices = indices.data();
    v.vertexStride = 4 * sizeof(float);
    v.triangleStride = 3 * sizeof(uint32_t);
    v.vertexCount = static_cast<uint32_t>(vertices.size() / 4);
    v.triangleCount = static_cast<uint32_t>(indices.size() / 3);
    return v;
  }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
  void addVertex(Vec3 p) { vertices.insert(vertices.end(), {p.x, p.y, p.z, 0.0f}); }
};

inline float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}
inline Vec3 randomPoint(std::mt19937& rng, float lo, float hi) {
  return {uniform(rng, lo, hi), uniform(rng, lo, hi), uniform(rng, lo, hi)};
}

// n separate triangles with centers in [-1, 1]^3 and vertices up to `size` from their center.
inline TestMesh randomSoup(uint32_t n, uint32_t seed, float size = 0.05f) {
  std::mt19937 rng(seed);
  TestMesh m;
  for (uint32_t t = 0; t < n; ++t) {
    Vec3 c = randomPoint(rng, -1, 1);
    for (int k = 0; k < 3; ++k) m.addVertex(c + randomPoint(rng, -size, size));
    m.indices.insert(m.indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
  }
  return m;
}

// A grid of (cells x cells) squares over [-1, 1]^2, two triangles each, sharing vertices; z is a wave on the
// half x > 0 and exactly 0 on the other half (axis-aligned triangles give flat boxes).
inline TestMesh waveGrid(uint32_t cells) {
  TestMesh m;
  for (uint32_t j = 0; j <= cells; ++j)
    for (uint32_t i = 0; i <= cells; ++i) {
      float x = -1 + 2.0f * i / cells, y = -1 + 2.0f * j / cells;
      float z = x > 0 ? 0.2f * std::sin(6 * x) * std::cos(5 * y) : 0.0f;
      m.addVertex({x, y, z});
    }
  auto at = [cells](uint32_t i, uint32_t j) { return j * (cells + 1) + i; };
  for (uint32_t j = 0; j < cells; ++j)
    for (uint32_t i = 0; i < cells; ++i) {
      m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

inline Mat3 randomRotation(std::mt19937& rng) {
  // Unit quaternion from a normalised random 4-vector.
  float q[4], n = 0;
  for (float& c : q) {
    c = uniform(rng, -1, 1);
    n += c * c;
  }
  n = std::sqrt(n);
  float w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

inline Pose randomPose(std::mt19937& rng) { return {randomRotation(rng), randomPoint(rng, -3, 3)}; }

inline std::vector<uint32_t> sorted(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---- Brute force: every triangle through the kit's exact test, in the frames the queries use -------------------

inline std::vector<uint32_t> bruteSphere(const MeshView& mesh, const Pose& pose, const Sphere& s) {
  Sphere local = toMeshFrame(pose, s);
  std::vector<uint32_t> out;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    Vec3 tri[3];
    mesh.triangle(t, tri);
    if (triangleTouchesSphere(tri, local)) out.push_back(t);
  }
  return out;
}

inline std::vector<uint32_t> bruteBox(const MeshView& mesh, const Pose& pose, const OrientedBox& b) {
  OrientedBox local = toMeshFrame(pose, b);
  std::vector<uint32_t> out;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    Vec3 tri[3];
    mesh.triangle(t, tri);
    if (triangleOverlapsBox(tri, local)) out.push_back(t);
  }
  return out;
}

inline std::vector<RayHit> bruteRay(const MeshView& mesh, const Pose& pose, const Ray& r, bool cull) {
  Ray local = toMeshFrame(pose, r);
  std::vector<RayHit> out;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    Vec3 tri[3];
    mesh.triangle(t, tri);
    RayHit h{t, 0, 0, 0};
    if (rayHitsTriangle(local, tri, cull, h.distance, h.u, h.v)) out.push_back(h);
  }
  return out;
}

// Pairs in a's frame, as the pair query decides them. Only pairs whose triangle boxes overlap can meet, and
// trianglesIntersect begins with that same box test, so sweeping over b's triangles sorted by their lowest x
// gives exactly the pairs that testing every pair would.
inline std::vector<std::pair<uint32_t, uint32_t>> brutePairs(const MeshView& a, const MeshView& b, const Pose& bInA) {
  struct Item {
    Vec3 tri[3];
    Vec3 lo, hi;
    uint32_t id;
  };
  auto gather = [](const MeshView& m, const Pose* pose) {
    std::vector<Item> items(m.triangleCount);
    for (uint32_t t = 0; t < m.triangleCount; ++t) {
      m.triangle(t, items[t].tri);
      if (pose)
        for (Vec3& v : items[t].tri) v = pose->apply(v);
      items[t].lo = vmin(vmin(items[t].tri[0], items[t].tri[1]), items[t].tri[2]);
      items[t].hi = vmax(vmax(items[t].tri[0], items[t].tri[1]), items[t].tri[2]);
      items[t].id = t;
    }
    return items;
  };
  std::vector<Item> ia = gather(a, nullptr), ib = gather(b, &bInA);
  std::sort(ib.begin(), ib.end(), [](const Item& p, const Item& q) { return p.lo.x < q.lo.x; });
  float widest = 0;
  for (const Item& q : ib) widest = std::max(widest, q.hi.x - q.lo.x);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Item& p : ia) {
    // b's triangles with lo.x in [p.lo.x - widest, p.hi.x] include all whose x range meets p's.
    auto first =
        std::lower_bound(ib.begin(), ib.end(), p.lo.x - widest, [](const Item& q, float x) { return q.lo.x < x; });
    for (auto it = first; it != ib.end() && it->lo.x <= p.hi.x; ++it) {
      const Item& q = *it;
      if (p.hi.x < q.lo.x || q.hi.x < p.lo.x || p.hi.y < q.lo.y || q.hi.y < p.lo.y || p.hi.z < q.lo.z ||
          q.hi.z < p.lo.z)
        continue;
      if (trianglesIntersect(p.tri, q.tri)) out.push_back({p.id, q.id});
    }
  }
  return out;
}

}  // namespace meshkit_test
