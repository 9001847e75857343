// The exact primitive tests of the kit's queries (triangle against sphere, oriented box, ray and triangle)
// and the carrying of query volumes into a mesh's frame. Queries decide with these; a brute-force scan that
// calls them on the same inputs finds exactly the triangles the queries must report.
#pragma once

#include "meshkit/queries.h"
#include "meshkit/vec.h"

namespace kyn::meshkit {

// The volumes of a query in the mesh's frame, as the queries compute them.
Sphere toMeshFrame(const Pose& meshPose, const Sphere& sphere);
OrientedBox toMeshFrame(const Pose& meshPose, const OrientedBox& box);
Ray toMeshFrame(const Pose& meshPose, const Ray& ray);

// Squared distance from p to the closest point of triangle tri (degenerate triangles included).
float pointTriangleDistanceSquared(Vec3 p, const Vec3 tri[3]);

// Triangle within radius of the center (closest-point distance <= radius).
inline bool triangleTouchesSphere(const Vec3 tri[3], const Sphere& s) {
  return pointTriangleDistanceSquared(s.center, tri) <= s.radius * s.radius;
}

// Triangle and box overlap (touching counts): no separating axis among the box's three face normals, the
// triangle's normal and the nine products of a box axis with a triangle edge.
bool triangleOverlapsBox(const Vec3 tri[3], const OrientedBox& box);

// Ray against triangle (Moller-Trumbore): on a hit with 0 <= t <= ray.length, writes t and the barycentric
// (u, v) of the hit and returns true. Parallel rays and degenerate triangles (zero determinant) miss; with
// cullBackFaces, so do rays meeting the back face (see RaySettings).
inline bool rayHitsTriangle(const Ray& ray, const Vec3 tri[3], bool cullBackFaces, float& t, float& u, float& v) {
  // Solve origin + t d = (1 - u - v) V0 + u V1 + v V2 by Cramer's rule. With E1 = V1 - V0, E2 = V2 - V0 the
  // determinant is E1 . (d x E2) = -d . (E1 x E2): positive when the ray meets the front face.
  Vec3 e1 = tri[1] - tri[0], e2 = tri[2] - tri[0];
  Vec3 p = cross(ray.direction, e2);
  float det = dot(e1, p);
  if (cullBackFaces ? !(det > 0) : !(det != 0)) return false;
  float inv = 1.0f / det;
  Vec3 s = ray.origin - tri[0];
  float uu = dot(s, p) * inv;
  if (!(uu >= 0 && uu <= 1)) return false;
  Vec3 q = cross(s, e1);
  float vv = dot(ray.direction, q) * inv;
  if (!(vv >= 0 && uu + vv <= 1)) return false;
  float tt = dot(e2, q) * inv;
  if (!(tt >= 0 && tt <= ray.length)) return false;
  t = tt;
  u = uu;
  v = vv;
  return true;
}

// Two triangles intersect (touching counts), decided by separating axes: both normals, the nine edge-edge
// products and, for coplanar pairs, the six in-plane edge normals. Axes of (near) zero length are not tried,
// so degenerate triangles err towards reporting an intersection. queryPairs decides in the first tree's frame,
// with the second triangle carried there by the relative pose.
bool trianglesIntersect(const Vec3 a[3], const Vec3 b[3]);

}  // namespace kyn::meshkit
