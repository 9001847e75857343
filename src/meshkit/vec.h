// The mesh kit's own small single-precision math: a 3-vector, a 3x3 matrix and a rigid pose.
// The kit depends on nothing else of the library, so it carries these few inline operations itself.
#pragma once

#include <cmath>

namespace kyn::meshkit {

struct Vec3 {
  float x, y, z;

  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline Vec3 vmin(Vec3 a, Vec3 b) { return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z}; }
inline Vec3 vmax(Vec3 a, Vec3 b) { return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z}; }
inline Vec3 vabs(Vec3 a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }

// Row-major 3x3 matrix: m[i][j] is row i, column j.
struct Mat3 {
  float m[3][3];

  static Mat3 identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

  // From a row-major array whose rows start rowStride floats apart (4 for a 3x4 matrix with padded rows).
  static Mat3 fromRows(const float* rows, int rowStride) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = rows[i * rowStride + j];
    return r;
  }

  Vec3 row(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
  Vec3 column(int j) const { return {m[0][j], m[1][j], m[2][j]}; }
};

// M v
inline Vec3 operator*(const Mat3& a, Vec3 v) { return {dot(a.row(0), v), dot(a.row(1), v), dot(a.row(2), v)}; }
// M^T v
inline Vec3 mulTransposed(const Mat3& a, Vec3 v) {
  return {a.m[0][0] * v.x + a.m[1][0] * v.y + a.m[2][0] * v.z, a.m[0][1] * v.x + a.m[1][1] * v.y + a.m[2][1] * v.z,
          a.m[0][2] * v.x + a.m[1][2] * v.y + a.m[2][2] * v.z};
}
// A B
inline Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}
// A^T B
inline Mat3 mulTransposedLeft(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[0][i] * b.m[0][j] + a.m[1][i] * b.m[1][j] + a.m[2][i] * b.m[2][j];
  return r;
}

// A rigid placement: a point p of the placed object's own frame lies at rotation * p + position in the outer
// frame. The rotation must be orthonormal (the kit inverts it by transposition).
struct Pose {
  Mat3 rotation;
  Vec3 position;

  static Pose identity() { return {Mat3::identity(), {0, 0, 0}}; }

  // From a row-major rotation whose rows start rowStride floats apart (4 for a padded 3x4 matrix) and a
  // position of three floats.
  static Pose fromRows(const float* rotationRows, int rowStride, const float* pos) {
    return {Mat3::fromRows(rotationRows, rowStride), {pos[0], pos[1], pos[2]}};
  }

  Vec3 apply(Vec3 p) const { return rotation * p + position; }
  // The point of the outer frame expressed in the object's own frame: R^T (p - t).
  Vec3 applyInverse(Vec3 p) const { return mulTransposed(rotation, p - position); }
  Vec3 applyInverseToDirection(Vec3 d) const { return mulTransposed(rotation, d); }
};

// The pose of b expressed in a's frame: a^-1 b (both given in the same outer frame).
inline Pose relativePose(const Pose& a, const Pose& b) {
  return {mulTransposedLeft(a.rotation, b.rotation), a.applyInverse(b.position)};
}

}  // namespace kyn::meshkit
