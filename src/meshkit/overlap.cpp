// The kit's exact primitive tests: point-triangle distance, triangle-box and triangle-triangle separating
// axes, ray-triangle intersection; and the carrying of query volumes into a mesh's frame.
#include "meshkit/overlap.h"

#include <algorithm>
#include <cfloat>

namespace kyn::meshkit {

Sphere toMeshFrame(const Pose& meshPose, const Sphere& sphere) {
  return {meshPose.applyInverse(sphere.center), sphere.radius};
}

OrientedBox toMeshFrame(const Pose& meshPose, const OrientedBox& box) {
  return {meshPose.applyInverse(box.center), box.halfExtents, mulTransposedLeft(meshPose.rotation, box.rotation)};
}

Ray toMeshFrame(const Pose& meshPose, const Ray& ray) {
  return {meshPose.applyInverse(ray.origin), meshPose.applyInverseToDirection(ray.direction), ray.length};
}

namespace {

float segmentDistanceSquared(Vec3 p, Vec3 a, Vec3 b) {
  Vec3 ab = b - a;
  float len2 = dot(ab, ab);
  float t = len2 > 0 ? std::clamp(dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  Vec3 d = p - (a + ab * t);
  return dot(d, d);
}

}  // namespace

float pointTriangleDistanceSquared(Vec3 p, const Vec3 tri[3]) {
  // Closest point by Voronoi regions of the triangle (vertices, edges, face), with barycentric coordinates
  // from the signed areas d1..d6 of p's projections on the two edges leaving each vertex.
  Vec3 a = tri[0], b = tri[1], c = tri[2];
  Vec3 ab = b - a, ac = c - a;
  Vec3 n = cross(ab, ac);
  float n2 = dot(n, n);
  float scale = std::max(dot(ab, ab), dot(ac, ac));
  if (!(n2 > 1e-12f * scale * scale)) {
    // Degenerate (a segment or a point): the nearest of its three edges.
    return std::min(
        {segmentDistanceSquared(p, a, b), segmentDistanceSquared(p, b, c), segmentDistanceSquared(p, c, a)});
  }
  Vec3 ap = p - a;
  float d1 = dot(ab, ap), d2 = dot(ac, ap);
  Vec3 q;
  if (d1 <= 0 && d2 <= 0) {
    q = a;
  } else {
    Vec3 bp = p - b;
    float d3 = dot(ab, bp), d4 = dot(ac, bp);
    Vec3 cp = p - c;
    float d5 = dot(ab, cp), d6 = dot(ac, cp);
    float vc = d1 * d4 - d3 * d2;
    float vb = d5 * d2 - d1 * d6;
    float va = d3 * d6 - d5 * d4;
    if (d3 >= 0 && d4 <= d3) {
      q = b;
    } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
      q = a + ab * (d1 / (d1 - d3));
    } else if (d6 >= 0 && d5 <= d6) {
      q = c;
    } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
      q = a + ac * (d2 / (d2 - d6));
    } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
      q = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    } else {
      // Inside the face: distance to the plane.
      float h = dot(n, ap);
      return h * h / n2;
    }
  }
  Vec3 d = p - q;
  return dot(d, d);
}

bool triangleOverlapsBox(const Vec3 tri[3], const OrientedBox& box) {
  // In the box's frame the box is [-h, h]; axes: the three box faces, the triangle normal, and the nine
  // products of a box axis with a triangle edge. An axis L separates when the triangle's projection
  // interval misses [-r, r] with r = sum_k h_k |L_k|.
  Vec3 v[3];
  for (int i = 0; i < 3; ++i) v[i] = mulTransposed(box.rotation, tri[i] - box.center);
  Vec3 h = box.halfExtents;
  for (int k = 0; k < 3; ++k) {
    float lo = std::min({v[0][k], v[1][k], v[2][k]});
    float hi = std::max({v[0][k], v[1][k], v[2][k]});
    if (lo > h[k] || hi < -h[k]) return false;
  }
  Vec3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  Vec3 n = cross(e[0], e[1]);
  {
    float d = dot(n, v[0]);
    float r = h.x * std::fabs(n.x) + h.y * std::fabs(n.y) + h.z * std::fabs(n.z);
    if (std::fabs(d) > r) return false;
  }
  for (int j = 0; j < 3; ++j) {
    const Vec3 f = e[j];
    // Unit axis k crossed with f.
    const Vec3 axes[3] = {{0, -f.z, f.y}, {f.z, 0, -f.x}, {-f.y, f.x, 0}};
    for (const Vec3& L : axes) {
      float p0 = dot(L, v[0]), p1 = dot(L, v[1]), p2 = dot(L, v[2]);
      float r = h.x * std::fabs(L.x) + h.y * std::fabs(L.y) + h.z * std::fabs(L.z);
      if (std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r) return false;
    }
  }
  return true;
}

namespace {

// True when axis L separates the triangles: their projections, taken relative to `ref`, do not meet.
inline bool separates(Vec3 L, const Vec3 a[3], const Vec3 b[3], Vec3 ref) {
  float a0 = dot(L, a[0] - ref), a1 = dot(L, a[1] - ref), a2 = dot(L, a[2] - ref);
  float b0 = dot(L, b[0] - ref), b1 = dot(L, b[1] - ref), b2 = dot(L, b[2] - ref);
  return std::max({a0, a1, a2}) < std::min({b0, b1, b2}) || std::max({b0, b1, b2}) < std::min({a0, a1, a2});
}

// Products of (near) parallel vectors give no axis: |L|^2 must exceed this fraction of |x|^2 |y|^2.
constexpr float kAxisFloor = 1e-10f;

inline bool usableAxis(Vec3 L, Vec3 x, Vec3 y) { return dot(L, L) > kAxisFloor * dot(x, x) * dot(y, y); }

}  // namespace

bool trianglesIntersect(const Vec3 a[3], const Vec3 b[3]) {
  // Coordinate axes first: they are the cheapest and reject most pairs.
  for (int k = 0; k < 3; ++k) {
    float amin = std::min({a[0][k], a[1][k], a[2][k]}), amax = std::max({a[0][k], a[1][k], a[2][k]});
    float bmin = std::min({b[0][k], b[1][k], b[2][k]}), bmax = std::max({b[0][k], b[1][k], b[2][k]});
    if (amax < bmin || bmax < amin) return false;
  }
  Vec3 ref = a[0];
  Vec3 ea[3] = {a[1] - a[0], a[2] - a[1], a[0] - a[2]};
  Vec3 eb[3] = {b[1] - b[0], b[2] - b[1], b[0] - b[2]};
  Vec3 na = cross(ea[0], ea[1]);
  Vec3 nb = cross(eb[0], eb[1]);
  if (usableAxis(na, ea[0], ea[1]) && separates(na, a, b, ref)) return false;
  if (usableAxis(nb, eb[0], eb[1]) && separates(nb, a, b, ref)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Vec3 L = cross(ea[i], eb[j]);
      if (usableAxis(L, ea[i], eb[j]) && separates(L, a, b, ref)) return false;
    }
  // In-plane edge normals: they separate coplanar triangles that the axes above cannot.
  for (int i = 0; i < 3; ++i) {
    Vec3 L = cross(na, ea[i]);
    if (usableAxis(L, na, ea[i]) && separates(L, a, b, ref)) return false;
    L = cross(nb, eb[i]);
    if (usableAxis(L, nb, eb[i]) && separates(L, a, b, ref)) return false;
  }
  return true;
}

}  // namespace kyn::meshkit
