// 4x4 matrices for drawing (column-major, as OpenGL reads them), the orbiting camera's view and projection,
// and the pose of a geom turned into a model matrix.
#pragma once

#include <cmath>

#include "demo.h"

namespace demo {

struct Mat4 {
  float m[16];  // element (row r, column c) at m[4 * c + r]
  static Mat4 identity() {
    Mat4 a{};
    a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1;
    return a;
  }
  float &at(int r, int c) { return m[4 * c + r]; }
  float at(int r, int c) const { return m[4 * c + r]; }
};

inline Mat4 operator*(const Mat4 &a, const Mat4 &b) {
  Mat4 p{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(r, k) * b.at(k, c);
      p.at(r, c) = s;
    }
  return p;
}

// p' = M (x, y, z, 1); returns w.
inline float transformPoint(const Mat4 &M, const float p[3], float out[3]) {
  float v[4];
  for (int r = 0; r < 4; ++r) v[r] = M.at(r, 0) * p[0] + M.at(r, 1) * p[1] + M.at(r, 2) * p[2] + M.at(r, 3);
  for (int r = 0; r < 3; ++r) out[r] = v[r];
  return v[3];
}

// The pose (position p, rotation R as the library's 3x4 rows) scaled along the local axes.
inline Mat4 poseMatrix(const dReal *p, const dReal *R, float sx = 1, float sy = 1, float sz = 1) {
  Mat4 a = Mat4::identity();
  const float s[3] = {sx, sy, sz};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a.at(r, c) = R[4 * r + c] * s[c];
    a.at(r, 3) = p[r];
  }
  return a;
}

inline Mat4 scaleMatrix(float sx, float sy, float sz) {
  Mat4 a = Mat4::identity();
  a.at(0, 0) = sx;
  a.at(1, 1) = sy;
  a.at(2, 2) = sz;
  return a;
}

inline Mat4 translateMatrix(float x, float y, float z) {
  Mat4 a = Mat4::identity();
  a.at(0, 3) = x;
  a.at(1, 3) = y;
  a.at(2, 3) = z;
  return a;
}

inline void normalize3(float v[3]) {
  const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n > 0)
    for (int i = 0; i < 3; ++i) v[i] /= n;
}

inline void cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// A view looking from eye at target with +z up.
inline Mat4 lookAt(const float eye[3], const float target[3]) {
  float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  normalize3(f);
  float up[3] = {0, 0, 1};
  if (std::fabs(f[2]) > 0.999f) up[0] = 1, up[2] = 0;
  float s[3], u[3];
  cross3(f, up, s);
  normalize3(s);
  cross3(s, f, u);
  Mat4 V = Mat4::identity();
  for (int c = 0; c < 3; ++c) {
    V.at(0, c) = s[c];
    V.at(1, c) = u[c];
    V.at(2, c) = -f[c];
  }
  V.at(0, 3) = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
  V.at(1, 3) = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
  V.at(2, 3) = f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2];
  return V;
}

inline Mat4 perspective(float fovyRadians, float aspect, float zNear, float zFar) {
  const float t = 1.0f / std::tan(fovyRadians / 2);
  Mat4 P{};
  P.at(0, 0) = t / aspect;
  P.at(1, 1) = t;
  P.at(2, 2) = (zFar + zNear) / (zNear - zFar);
  P.at(2, 3) = 2 * zFar * zNear / (zNear - zFar);
  P.at(3, 2) = -1;
  return P;
}

inline Mat4 orthographic(float halfWidth, float halfHeight, float zNear, float zFar) {
  Mat4 P = Mat4::identity();
  P.at(0, 0) = 1 / halfWidth;
  P.at(1, 1) = 1 / halfHeight;
  P.at(2, 2) = -2 / (zFar - zNear);
  P.at(2, 3) = -(zFar + zNear) / (zFar - zNear);
  return P;
}

// The eye of an orbiting camera.
inline void cameraEye(const CameraPose &c, float eye[3]) {
  const float yaw = c.yaw * 3.14159265f / 180, pitch = c.pitch * 3.14159265f / 180;
  eye[0] = c.target[0] + c.distance * std::cos(pitch) * std::cos(yaw);
  eye[1] = c.target[1] + c.distance * std::cos(pitch) * std::sin(yaw);
  eye[2] = c.target[2] + c.distance * std::sin(pitch);
}

// Projection times view of the camera for an image of the given aspect (width / height).
inline Mat4 cameraMatrix(const CameraPose &c, float aspect) {
  float eye[3];
  cameraEye(c, eye);
  return perspective(45 * 3.14159265f / 180, aspect, 0.05f * c.distance, 20 * c.distance + 100) *
         lookAt(eye, c.target);
}

// Where a world point lands in an image of width x height pixels (origin at the top left); false when it is
// behind the camera.
inline bool projectToPixel(const CameraPose &c, int width, int height, const float p[3], float &px, float &py) {
  const Mat4 M = cameraMatrix(c, float(width) / float(height));
  float q[3];
  const float w = transformPoint(M, p, q);
  if (w <= 0) return false;
  px = (q[0] / w * 0.5f + 0.5f) * width;
  py = (1 - (q[1] / w * 0.5f + 0.5f)) * height;
  return true;
}

}  // namespace demo
