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
bool rayHitsTriangle(const Ray& ray, const Vec3 tri[3], bool cullBackFaces, float& t, float& u, float& v);

// Two triangles intersect (touching counts), decided by separating axes: both normals, the nine edge-edge
// products and, for coplanar pairs, the six in-plane edge normals. Axes of (near) zero length are not tried,
// so degenerate triangles err towards reporting an intersection. queryPairs decides in the first tree's frame,
// with the second triangle carried there by the relative pose.
bool trianglesIntersect(const Vec3 a[3], const Vec3 b[3]);

}  // namespace kyn::meshkit
