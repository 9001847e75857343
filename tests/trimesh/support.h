// Shared pieces of the mesh tests: an initialised library and mesh builders (a floor of two triangles, closed
// boxes, a tetrahedron, an icosphere, a rough terrain grid) whose arrays live as long as the mesh.
#ifndef KYN_TESTS_TRIMESH_SUPPORT_H
#define KYN_TESTS_TRIMESH_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <kyn/kyn.h>

namespace meshtest {

class Library : public ::testing::Test {
 protected:
  void SetUp() override { dInitKYN(); }
  void TearDown() override { dCloseKYN(); }
};

// Host arrays (one dVector3 per vertex, three indices per triangle) and the data built over them.
struct Mesh {
  std::vector<dReal> vertices;  // x, y, z, pad per vertex
  std::vector<dTriIndex> indices;
  dTriMeshDataID data = nullptr;

  Mesh() = default;
  Mesh(const Mesh &) = delete;
  Mesh &operator=(const Mesh &) = delete;
  ~Mesh() { dGeomTriMeshDataDestroy(data); }

  int addVertex(double x, double y, double z) {
    vertices.insert(vertices.end(), {dReal(x), dReal(y), dReal(z), 0});
    return int(vertices.size() / 4 - 1);
  }
  void addTriangle(int a, int b, int c) { indices.insert(indices.end(), {dTriIndex(a), dTriIndex(b), dTriIndex(c)}); }
  int vertexCount() const { return int(vertices.size() / 4); }
  int triangleCount() const { return int(indices.size() / 3); }
  dTriMeshDataID build() {
    if (!data) data = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(data, vertices.data(), vertexCount(), indices.data(), int(indices.size()));
    return data;
  }
};

// A square [-h, h]^2 at height z of the two triangles (0, 1, 2) and (0, 2, 3), facing up.
inline void square(Mesh &m, double h, double z = 0) {
  m.addVertex(-h, -h, z);
  m.addVertex(h, -h, z);
  m.addVertex(h, h, z);
  m.addVertex(-h, h, z);
  m.addTriangle(0, 1, 2);
  m.addTriangle(0, 2, 3);
}

// A closed box of full sides (lx, ly, lz) centred at c, 12 triangles wound counter-clockwise seen from
// outside.
inline void box(Mesh &m, double lx, double ly, double lz, double cx = 0, double cy = 0, double cz = 0) {
  const int base = m.vertexCount();
  for (int i = 0; i < 8; ++i)
    m.addVertex(cx + ((i & 1) ? lx : -lx) / 2, cy + ((i & 2) ? ly : -ly) / 2, cz + ((i & 4) ? lz : -lz) / 2);
  // Each face as a quad a, b, c, d counter-clockwise from outside.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto &f : faces) {
    m.addTriangle(base + f[0], base + f[1], base + f[2]);
    m.addTriangle(base + f[0], base + f[2], base + f[3]);
  }
}

// A tetrahedron wound counter-clockwise seen from outside (or the other way with inward).
inline void tetrahedron(Mesh &m, bool inward = false) {
  m.addVertex(0, 0, 0);
  m.addVertex(1, 0, 0);
  m.addVertex(0, 1, 0);
  m.addVertex(0, 0, 1);
  const int tris[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (const auto &t : tris) {
    if (inward)
      m.addTriangle(t[0], t[2], t[1]);
    else
      m.addTriangle(t[0], t[1], t[2]);
  }
}

// An icosahedron subdivided `levels` times with its vertices pushed onto the sphere of the radius.
inline void icosphere(Mesh &m, double radius, int levels) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0},
                                          {0, -1, t}, {0, 1, t},  {0, -1, -t}, {0, 1, -t},
                                          {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int level = 0; level < levels; ++level) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2});
      mid[key] = int(v.size() - 1);
      return int(v.size() - 1);
    };
    std::vector<std::array<int, 3>> next;
    for (const auto &tri : f) {
      const int a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f.swap(next);
  }
  for (const auto &p : v) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    m.addVertex(radius * p[0] / l, radius * p[1] / l, radius * p[2] / l);
  }
  for (const auto &tri : f) m.addTriangle(tri[0], tri[1], tri[2]);
}

// A height field of n x n cells of the given size over the square centred on the origin, two triangles per
// cell facing up; height(x, y) gives z.
template <class Height>
void terrain(Mesh &m, int n, double cell, Height height) {
  const double origin = -n * cell / 2;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = origin + i * cell, y = origin + j * cell;
      m.addVertex(x, y, height(x, y));
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      m.addTriangle(a, b, c);
      m.addTriangle(a, c, d);
    }
}

}  // namespace meshtest

#endif
