// Shared pieces of the shape tests: an initialised library, seeded random poses, and reference geometry
// computed in double precision from the closed forms (independent of the library's routines).
#ifndef KYN_TESTS_SHAPES_SUPPORT_H
#define KYN_TESTS_SHAPES_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <kyn/collision.h>
#include <kyn/kyninit.h>

namespace shapetest {

class Library : public ::testing::Test {
 protected:
  void SetUp() override { dInitKYN(); }
  void TearDown() override { dCloseKYN(); }
};

struct V3 {
  double x, y, z;
  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 v3(const dReal *p) { return {p[0], p[1], p[2]}; }
inline void put(dReal *out, V3 a) {
  out[0] = dReal(a.x);
  out[1] = dReal(a.y);
  out[2] = dReal(a.z);
  out[3] = 0;
}

// Column j of a rotation in the dMatrix3 layout.
inline V3 column(const dReal *R, int j) { return {R[j], R[4 + j], R[8 + j]}; }

// Rotation matrix of a unit quaternion (w, x, y, z), rows of stride 4.
inline void rotationFromQuaternion(dMatrix3 R, double w, double x, double y, double z) {
  const double l = std::sqrt(w * w + x * x + y * y + z * z);
  w /= l, x /= l, y /= l, z /= l;
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R[4 * i + j] = dReal(m[3 * i + j]);
    R[4 * i + 3] = 0;
  }
}

// Rotation by angle (rad) about a unit axis.
inline void rotationAboutAxis(dMatrix3 R, V3 axis, double angle) {
  const double s = std::sin(angle / 2);
  rotationFromQuaternion(R, std::cos(angle / 2), s * axis.x, s * axis.y, s * axis.z);
}

class Random {
 public:
  explicit Random(unsigned seed) : gen_(seed) {}
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
  V3 point(double range) { return {uniform(-range, range), uniform(-range, range), uniform(-range, range)}; }
  void rotation(dMatrix3 R) {
    // Drawn one statement after another (a call's arguments are evaluated in no set order), last component
    // first.
    std::normal_distribution<double> n(0, 1);
    const double z = n(gen_), y = n(gen_), x = n(gen_), w = n(gen_);
    rotationFromQuaternion(R, w, x, y, z);
  }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }

 private:
  std::mt19937 gen_;
};

// Nearest point of the solid box (centre c, rotation R, full sides) to p, and its distance.
inline V3 boxNearestPoint(V3 p, V3 c, const dReal *R, const dReal *side) {
  V3 out = c;
  for (int j = 0; j < 3; ++j) {
    const V3 axis = column(R, j);
    const double h = 0.5 * side[j];
    const double t = std::clamp(dot(p - c, axis), -h, h);
    out = out + t * axis;
  }
  return out;
}
inline double boxDistance(V3 p, V3 c, const dReal *R, const dReal *side) {
  return norm(p - boxNearestPoint(p, c, R, side));
}

// Nearest point of segment a-b to p.
inline V3 segmentNearestPoint(V3 p, V3 a, V3 b) {
  const V3 ab = b - a;
  const double l2 = dot(ab, ab);
  const double t = l2 > 0 ? std::clamp(dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
  return a + t * ab;
}

// Distance of two segments by dense sampling of the first and exact projection onto the second, refined
// around the best sample: accurate to far below the tolerances the tests use.
inline double segmentSegmentDistance(V3 a1, V3 a2, V3 b1, V3 b2) {
  const int n = 2000;
  double best = 1e300, bestT = 0;
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n;
    const V3 p = a1 + t * (a2 - a1);
    const double d = norm(p - segmentNearestPoint(p, b1, b2));
    if (d < best) best = d, bestT = t;
  }
  for (int i = -1000; i <= 1000; ++i) {
    const double t = std::clamp(bestT + i * 1e-6, 0.0, 1.0);
    const V3 p = a1 + t * (a2 - a1);
    best = std::min(best, norm(p - segmentNearestPoint(p, b1, b2)));
  }
  return best;
}

// Distance of a segment to a solid box, sampled the same way.
inline double segmentBoxDistance(V3 a, V3 b, V3 c, const dReal *R, const dReal *side) {
  const int n = 2000;
  double best = 1e300, bestT = 0;
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n;
    const double d = boxDistance(a + t * (b - a), c, R, side);
    if (d < best) best = d, bestT = t;
  }
  for (int i = -1000; i <= 1000; ++i) {
    const double t = std::clamp(bestT + i * 1e-6, 0.0, 1.0);
    best = std::min(best, boxDistance(a + t * (b - a), c, R, side));
  }
  return best;
}

// Distance of p from the segment a-b (0 when p is on it).
inline double offSegment(V3 p, V3 a, V3 b) { return norm(p - segmentNearestPoint(p, a, b)); }

// Overlap of two boxes' projections on the 15 candidate separating axes, from their corners: the smallest over
// all axes (< 0: apart by that much) and over the six face axes alone.
struct BoxOverlap {
  double all, faces;
};
inline BoxOverlap boxOverlap(const dReal *p1, const dReal *R1, const dReal *s1, const dReal *p2, const dReal *R2,
                             const dReal *s2) {
  std::vector<V3> corners1, corners2;
  for (int k = 0; k < 8; ++k) {
    V3 a = v3(p1), b = v3(p2);
    for (int j = 0; j < 3; ++j) {
      const double sign = (k >> j) & 1 ? 0.5 : -0.5;
      a = a + sign * s1[j] * column(R1, j);
      b = b + sign * s2[j] * column(R2, j);
    }
    corners1.push_back(a);
    corners2.push_back(b);
  }
  BoxOverlap out{1e300, 1e300};
  for (int axisIndex = 0; axisIndex < 15; ++axisIndex) {
    V3 axis;
    if (axisIndex < 3)
      axis = column(R1, axisIndex);
    else if (axisIndex < 6)
      axis = column(R2, axisIndex - 3);
    else
      axis = cross(column(R1, (axisIndex - 6) / 3), column(R2, (axisIndex - 6) % 3));
    const double l = norm(axis);
    if (l < 1e-6) continue;
    axis = (1 / l) * axis;
    double lo1 = 1e300, hi1 = -1e300, lo2 = 1e300, hi2 = -1e300;
    for (const V3 &c : corners1) lo1 = std::min(lo1, dot(c, axis)), hi1 = std::max(hi1, dot(c, axis));
    for (const V3 &c : corners2) lo2 = std::min(lo2, dot(c, axis)), hi2 = std::max(hi2, dot(c, axis));
    const double overlap = std::min(hi1 - lo2, hi2 - lo1);
    out.all = std::min(out.all, overlap);
    if (axisIndex < 6) out.faces = std::min(out.faces, overlap);
  }
  return out;
}

}  // namespace shapetest

#endif
