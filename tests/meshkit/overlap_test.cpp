// The kit's exact primitive tests on configurations with known answers: the regions of the point-triangle
// distance, the separating axis each triangle-box and triangle-triangle case needs, ray hits and culling.
#include <gtest/gtest.h>

#include "meshes.h"

namespace meshkit_test {
namespace {

const Vec3 kTri[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};

TEST(PointTriangleDistance, EveryRegionGivesItsClosedFormDistance) {
  struct Row {
    Vec3 p;
    float distance;
  };
  const Row rows[] = {
      {{0.5f, 0.5f, 3}, 3},            // above the face
      {{0.5f, 0.5f, -2}, 2},           // below the face
      {{-1, -1, 0}, std::sqrt(2.0f)},  // vertex 0
      {{4, -1, 0}, std::sqrt(5.0f)},   // vertex 1
      {{-1, 5, 1}, std::sqrt(11.0f)},  // vertex 2
      {{1, -3, 4}, 5},                 // edge 0-1
      {{-3, 1, 0}, 3},                 // edge 2-0
      {{2, 2, 0}, std::sqrt(2.0f)},    // edge 1-2
      {{1, 1, 0}, 0},                  // on edge 1-2
  };
  for (const Row& r : rows)
    EXPECT_NEAR(std::sqrt(pointTriangleDistanceSquared(r.p, kTri)), r.distance, 1e-5f) << r.p.x << " " << r.p.y;
  // Degenerate triangles: a segment and a point.
  const Vec3 segment[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_NEAR(pointTriangleDistanceSquared({1, 3, 4}, segment), 25, 1e-4f);
  const Vec3 point[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  EXPECT_NEAR(pointTriangleDistanceSquared({1, 1, 4}, point), 9, 1e-4f);
}

Mat3 rotationZ(float a) { return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }

// Independent reference: clip the triangle by the six faces of the box [-h, h] (Sutherland-Hodgman); the
// triangle meets the box when something remains.
bool clippedTriangleRemains(const Vec3 tri[3], Vec3 h) {
  std::vector<Vec3> poly(tri, tri + 3), next;
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {1.0f, -1.0f}) {
      next.clear();
      for (size_t i = 0; i < poly.size(); ++i) {
        Vec3 p = poly[i], q = poly[(i + 1) % poly.size()];
        float dp = h[axis] - side * p[axis], dq = h[axis] - side * q[axis];  // >= 0 inside
        if (dp >= 0) next.push_back(p);
        if ((dp >= 0) != (dq >= 0)) next.push_back(p + (q - p) * (dp / (dp - dq)));
      }
      poly.swap(next);
      if (poly.empty()) return false;
    }
  return true;
}

TEST(TriangleBox, AgreesWithClippingAndNeedsEveryAxisKind) {
  const OrientedBox box{{0, 0, 0}, {1, 1, 1}, Mat3::identity()};
  // A plane through the box with no triangle vertex inside it.
  const Vec3 through[3] = {{-10, -10, 0.5f}, {10, -10, 0.5f}, {0, 20, 0.5f}};
  EXPECT_TRUE(triangleOverlapsBox(through, box));
  // Near the corner (1, 1, 1): the plane x + y + z = 3.2 passes it (only the normal separates), 2.8 cuts it.
  const Vec3 pastCorner[3] = {{3.2f, 0, 0}, {0, 3.2f, 0}, {0, 0, 3.2f}};
  const Vec3 cutsCorner[3] = {{2.8f, 0, 0}, {0, 2.8f, 0}, {0, 0, 2.8f}};
  EXPECT_FALSE(triangleOverlapsBox(pastCorner, box));
  EXPECT_TRUE(triangleOverlapsBox(cutsCorner, box));
  // A box turned 45 degrees about z and moved: the same triangle, carried along, gives the same answers.
  Pose place{rotationZ(0.785398f), {5, -2, 1}};
  OrientedBox moved{place.position, {1, 1, 1}, place.rotation};
  Vec3 cut[3], past[3];
  for (int i = 0; i < 3; ++i) cut[i] = place.apply(cutsCorner[i]), past[i] = place.apply(pastCorner[i]);
  EXPECT_TRUE(triangleOverlapsBox(cut, moved));
  EXPECT_FALSE(triangleOverlapsBox(past, moved));

  // Random triangles near a box of random proportions, against clipping; cases within 1e-3 of touching are
  // left out (the two methods round differently there).
  std::mt19937 rng(2);
  int agreed[2] = {0, 0};
  for (int q = 0; q < 20000; ++q) {
    Vec3 h = randomPoint(rng, 0.1f, 1.0f);
    Vec3 tri[3];
    Vec3 c = randomPoint(rng, -1.6f, 1.6f);
    for (Vec3& v : tri) v = c + randomPoint(rng, -1, 1);
    bool inner = clippedTriangleRemains(tri, h - Vec3{1e-3f, 1e-3f, 1e-3f});
    bool outer = clippedTriangleRemains(tri, h + Vec3{1e-3f, 1e-3f, 1e-3f});
    if (inner != outer) continue;
    ASSERT_EQ(triangleOverlapsBox(tri, {{0, 0, 0}, h, Mat3::identity()}), inner) << "case " << q;
    agreed[inner]++;
  }
  EXPECT_GT(agreed[0], 3000);
  EXPECT_GT(agreed[1], 3000);
}

TEST(RayTriangle, HitsDistancesBarycentricsAndCulling) {
  // Triangle at height 0, counter-clockwise seen from above (front normal +z).
  const Vec3 up[3] = {{-1, -1, 0}, {2, -1, 0}, {-1, 2, 0}};
  const Vec3 down[3] = {up[0], up[2], up[1]};
  float t, u, v;
  Ray ray{{0, 0, 5}, {0, 0, -1}, 10};
  ASSERT_TRUE(rayHitsTriangle(ray, up, true, t, u, v));
  EXPECT_FLOAT_EQ(t, 5);
  EXPECT_FLOAT_EQ(u, 1.0f / 3);
  EXPECT_FLOAT_EQ(v, 1.0f / 3);
  EXPECT_FALSE(rayHitsTriangle(ray, down, true, t, u, v)) << "back face culled";
  EXPECT_TRUE(rayHitsTriangle(ray, down, false, t, u, v));
  // The hit point from (u, v) is where the ray meets the plane: through vertex 1 and vertex 2.
  ASSERT_TRUE(rayHitsTriangle({{2, -1, 5}, {0, 0, -1}, 10}, up, false, t, u, v));
  EXPECT_NEAR(u, 1, 1e-6f);
  EXPECT_NEAR(v, 0, 1e-6f);
  ASSERT_TRUE(rayHitsTriangle({{-1, 2, -3}, {0, 0, 1}, 10}, up, false, t, u, v));
  EXPECT_FLOAT_EQ(t, 3);
  EXPECT_NEAR(v, 1, 1e-6f);
  EXPECT_FALSE(rayHitsTriangle({{-1, 2, -3}, {0, 0, 1}, 10}, up, true, t, u, v)) << "from behind, culled";
  // Too short, pointing away, beside the triangle, parallel to it, degenerate triangle.
  EXPECT_FALSE(rayHitsTriangle({{0, 0, 5}, {0, 0, -1}, 4.9f}, up, false, t, u, v));
  EXPECT_FALSE(rayHitsTriangle({{0, 0, 5}, {0, 0, 1}, 10}, up, false, t, u, v));
  EXPECT_FALSE(rayHitsTriangle({{1.6f, 1.6f, 5}, {0, 0, -1}, 10}, up, false, t, u, v));
  EXPECT_FALSE(rayHitsTriangle({{-5, 0, 0}, {1, 0, 0}, 10}, up, false, t, u, v));
  const Vec3 flat[3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
  EXPECT_FALSE(rayHitsTriangle({{1, 1, 5}, {0, 0, -1}, 10}, flat, false, t, u, v));
}

// Independent reference for non-coplanar triangles: they meet when an edge of one crosses the other
// (signed volumes), and are apart by the least vertex-face and edge-edge distance otherwise.
bool segmentCrosses(Vec3 p, Vec3 q, const Vec3 t[3]) {
  auto vol = [](Vec3 a, Vec3 b, Vec3 c, Vec3 d) { return dot(cross(b - a, c - a), d - a); };
  float sp = vol(t[0], t[1], t[2], p), sq = vol(t[0], t[1], t[2], q);
  if ((sp > 0 && sq > 0) || (sp < 0 && sq < 0)) return false;
  float a = vol(p, q, t[0], t[1]), b = vol(p, q, t[1], t[2]), c = vol(p, q, t[2], t[0]);
  return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

float segmentSegmentDistance(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2) {
  // Sampled along the first segment: an upper bound within 2e-2 of the true distance for the unit-sized cases
  // below (which only leaves out a few more of the near-touching ones).
  float best = 1e30f;
  for (int i = 0; i <= 100; ++i) {
    Vec3 a = p1 + (q1 - p1) * (i / 100.0f);
    Vec3 ab = q2 - p2;
    float s = std::clamp(dot(a - p2, ab) / dot(ab, ab), 0.0f, 1.0f);
    Vec3 d = a - (p2 + ab * s);
    best = std::min(best, std::sqrt(dot(d, d)));
  }
  return best;
}

TEST(TriangleTriangle, AgreesWithEdgeCrossingsAndSeparatesCoplanarPairs) {
  const Vec3 a[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  // Piercing with no vertex of either inside the other.
  const Vec3 pierce[3] = {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {-3, 0.5f, 0}};
  EXPECT_TRUE(trianglesIntersect(a, pierce));
  // Parallel planes.
  const Vec3 above[3] = {{0, 0, 0.01f}, {2, 0, 0.01f}, {0, 2, 0.01f}};
  EXPECT_FALSE(trianglesIntersect(a, above));
  // Coplanar: overlapping, and apart across the hypotenuse (only an in-plane edge normal separates).
  const Vec3 overlapping[3] = {{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}};
  const Vec3 acrossHypotenuse[3] = {{1.1f, 1.1f, 0}, {3, 1.1f, 0}, {1.1f, 3, 0}};
  EXPECT_TRUE(trianglesIntersect(a, overlapping));
  EXPECT_FALSE(trianglesIntersect(a, acrossHypotenuse));
  // Touching at a vertex.
  const Vec3 touching[3] = {{2, 0, 0}, {3, 0, 1}, {3, 1, -1}};
  EXPECT_TRUE(trianglesIntersect(a, touching));

  std::mt19937 rng(4);
  int agreed[2] = {0, 0};
  for (int q = 0; q < 8000; ++q) {
    Vec3 s[3], t[3];
    for (Vec3& v : s) v = randomPoint(rng, -1, 1);
    Vec3 off = randomPoint(rng, -1, 1);
    for (Vec3& v : t) v = off + randomPoint(rng, -1, 1);
    bool crosses = false;
    for (int i = 0; i < 3; ++i)
      crosses = crosses || segmentCrosses(s[i], s[(i + 1) % 3], t) || segmentCrosses(t[i], t[(i + 1) % 3], s);
    float apart = 1e30f;
    for (int i = 0; i < 3; ++i) {
      apart = std::min(
          {apart, std::sqrt(pointTriangleDistanceSquared(s[i], t)), std::sqrt(pointTriangleDistanceSquared(t[i], s))});
      for (int j = 0; j < 3; ++j)
        apart = std::min(apart, segmentSegmentDistance(s[i], s[(i + 1) % 3], t[j], t[(j + 1) % 3]));
    }
    if (!crosses && apart < 2e-2f) continue;  // touching or rounding-sensitive
    ASSERT_EQ(trianglesIntersect(s, t), crosses) << "case " << q;
    agreed[crosses]++;
  }
  EXPECT_GT(agreed[0], 800);
  EXPECT_GT(agreed[1], 800);
}

}  // namespace
}  // namespace meshkit_test
