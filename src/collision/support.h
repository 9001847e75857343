// Support mappings of the convex shape classes (sphere, box, capsule, cylinder, convex hull, triangle) in world
// terms, and the flat feature (face, edge or point) each shape turns towards a direction.
#ifndef KYN_SRC_COLLISION_SUPPORT_H
#define KYN_SRC_COLLISION_SUPPORT_H

#include <cmath>

#include <kyn/common.h>

#include "collision/geom.h"

namespace kyn::support {

// Double-precision 3-vector of the support and penetration routines.
struct V3 {
  double x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm2(V3 a) { return dot(a, a); }
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 toV3(const dReal *p) { return {double(p[0]), double(p[1]), double(p[2])}; }

// Most points a feature can hold: a cylinder cap is an octagon, a hull face has at most this many corners
// (larger hull faces give their support edge instead).
constexpr int kMaxFeaturePoints = 32;
// Sides of the polygon a cylinder cap is represented by in a contact patch (inscribed in the rim).
constexpr int kCapSides = 8;

// A convex shape with its world pose: a geom of a convex class, or a world triangle.
struct Shape {
  enum Kind { Sphere, Box, Capsule, Cylinder, Hull, Triangle } kind;
  V3 pos;
  double R[9];   // local to world, row-major
  V3 half;       // box: half sides; capsule/cylinder: x = radius, z = half length; sphere: x = radius
  const dReal *points = nullptr;  // hull points (local)
  const dReal *planes = nullptr;  // hull planes (local)
  const unsigned int *polygons = nullptr;
  const unsigned int *polygonStart = nullptr;
  unsigned int pointcount = 0, planecount = 0;
  V3 tri[3];     // triangle corners, world
  V3 triNormal;  // triangle's unit front normal
  bool coreOnly = false;  // support() leaves the margin out

  V3 toWorld(V3 l) const {
    return {pos.x + R[0] * l.x + R[1] * l.y + R[2] * l.z, pos.y + R[3] * l.x + R[4] * l.y + R[5] * l.z,
            pos.z + R[6] * l.x + R[7] * l.y + R[8] * l.z};
  }
  V3 dirToWorld(V3 l) const {
    return {R[0] * l.x + R[1] * l.y + R[2] * l.z, R[3] * l.x + R[4] * l.y + R[5] * l.z,
            R[6] * l.x + R[7] * l.y + R[8] * l.z};
  }
  V3 dirToLocal(V3 w) const {
    return {R[0] * w.x + R[3] * w.y + R[6] * w.z, R[1] * w.x + R[4] * w.y + R[7] * w.z,
            R[2] * w.x + R[5] * w.y + R[8] * w.z};
  }
  // A point inside the shape (its centre).
  V3 centre() const;
  // The point of the shape farthest along d (any length, not zero).
  V3 support(V3 d) const;
  // A sphere is its centre, a capsule its core segment, grown by margin(); other shapes have no margin.
  double margin() const { return kind == Sphere || kind == Capsule ? half.x : 0.0; }
  // The farthest point along d of the shape without its margin.
  V3 coreSupport(V3 d) const;
  // The shape's points that lie farthest along the unit direction d, up to an angular tolerance: a face
  // (three or more corners in order round it), an edge (two points) or one point. *faceNormal gets the
  // face's outward unit normal when three or more are returned. Returns the count.
  int feature(V3 d, V3 *out, V3 *faceNormal) const;
};

// The shape of a geom of class sphere, box, capsule, cylinder or convex.
Shape shapeOf(const dxGeom *g);
// A triangle of world corners with the front normal of its winding.
Shape triangleShape(const dReal *v0, const dReal *v1, const dReal *v2);

}  // namespace kyn::support

#endif
