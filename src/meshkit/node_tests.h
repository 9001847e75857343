// Conservative tests of tree boxes against the query volumes (sphere, oriented box, ray), and the
// non-recursive walk that uses them; each test errs towards "overlaps" by the kit's node tolerance.
#pragma once

#include <cmath>

#include "meshkit/queries.h"
#include "meshkit/tree.h"
#include "meshkit/tree_limits.h"

namespace kyn::meshkit {

// lhs > rhs by more than the tolerance (a separating-axis comparison of magnitudes).
inline bool clearlyGreater(float lhs, float rhs) { return lhs > rhs + kNodeTolerance * (lhs + rhs); }

// Sphere (mesh frame) against boxes: squared distance from the center to the box against r^2.
struct SphereNodeTest {
  Vec3 center;
  float radius2;

  explicit SphereNodeTest(const Sphere& s)
      : center(s.center), radius2(s.radius * s.radius * (1 + 2 * kNodeTolerance)) {}

  bool overlaps(const Aabb& b) const {
    float d2 = 0;
    for (int k = 0; k < 3; ++k) {
      float c = center[k];
      float below = b.lo[k] - c, above = c - b.hi[k];
      float d = below > 0 ? below : (above > 0 ? above : 0);
      d2 += d * d;
    }
    return d2 <= radius2;
  }
};

// Oriented box B (center at T from A's center, axes = columns of R, half sizes H, all in A's axes) against an
// axis-aligned box A of half sizes h, by separating axes: the three axes of A, the three of B and, with
// `full`, the nine products A_i x B_j. absR holds |R_ij| raised a little, so that near-parallel product axes
// stay conservative.
inline bool orientedBoxMeetsAlignedBox(Vec3 T, Vec3 h, Vec3 H, const Mat3& R, const Mat3& absR, bool full) {
  for (int i = 0; i < 3; ++i)
    if (clearlyGreater(std::fabs(T[i]), h[i] + dot(absR.row(i), H))) return false;
  for (int j = 0; j < 3; ++j) {
    float ra = h.x * absR.m[0][j] + h.y * absR.m[1][j] + h.z * absR.m[2][j];
    if (clearlyGreater(std::fabs(dot(R.column(j), T)), ra + H[j])) return false;
  }
  if (!full) return true;
  // L = A_i x B_j: |T_i2 R_i1j - T_i1 R_i2j| > h_i1 |R_i2j| + h_i2 |R_i1j| + H_j1 |R_ij2| + H_j2 |R_ij1|,
  // (i, i1, i2) and (j, j1, j2) cyclic.
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      float lhs = std::fabs(T[i2] * R.m[i1][j] - T[i1] * R.m[i2][j]);
      float rhs = h[i1] * absR.m[i2][j] + h[i2] * absR.m[i1][j] + H[j1] * absR.m[i][j2] + H[j2] * absR.m[i][j1];
      if (clearlyGreater(lhs, rhs)) return false;
    }
  }
  return true;
}

inline Mat3 raisedAbs(const Mat3& r) {
  Mat3 a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a.m[i][j] = std::fabs(r.m[i][j]) + 1e-6f;
  return a;
}

// An oriented box of the mesh frame against tree boxes.
struct BoxNodeTest {
  OrientedBox box;
  Mat3 absRot;
  bool full;

  BoxNodeTest(const OrientedBox& b, bool fullTest) : box(b), absRot(raisedAbs(b.rotation)), full(fullTest) {}

  bool overlaps(const Aabb& b) const {
    return orientedBoxMeetsAlignedBox(box.center - (b.lo + b.hi) * 0.5f, (b.hi - b.lo) * 0.5f, box.halfExtents,
                                      box.rotation, absRot, full);
  }
};

// Ray (mesh frame) against tree boxes by slabs: the parameter interval [tNear, tFar] inside the box must meet
// [0, tMax]. Zero direction components are replaced by a tiny one of the same sign, so a ray parallel to a slab
// gets a huge interval inside it and none outside, and every value stays finite. Plain comparisons instead of
// fmin/fmax: they compile to single instructions.
struct RayNodeTest {
  Vec3 origin;
  Vec3 invDir;

  explicit RayNodeTest(const Ray& r) : origin(r.origin) {
    for (int k = 0; k < 3; ++k) {
      float d = r.direction[k];
      if (std::fabs(d) < 1e-20f) d = std::copysign(1e-20f, d);
      invDir[k] = 1.0f / d;
    }
  }

  // On overlap writes the entry parameter, lowered by the tolerance (for ordering and pruning).
  bool overlaps(const Aabb& b, float tMax, float& tEntry) const {
    float tNear, tFar, t1, t2;
    slab(b.lo.x, b.hi.x, origin.x, invDir.x, tNear, tFar);
    slab(b.lo.y, b.hi.y, origin.y, invDir.y, t1, t2);
    tNear = t1 > tNear ? t1 : tNear;
    tFar = t2 < tFar ? t2 : tFar;
    slab(b.lo.z, b.hi.z, origin.z, invDir.z, t1, t2);
    tNear = t1 > tNear ? t1 : tNear;
    tFar = t2 < tFar ? t2 : tFar;
    float absNear = tNear < 0 ? -tNear : tNear, absFar = tFar < 0 ? -tFar : tFar;
    float slack = kNodeTolerance * (absNear > absFar ? absNear : absFar);
    tEntry = tNear - slack;
    return tEntry <= tFar && tFar + slack >= 0 && tEntry <= tMax;
  }

  static void slab(float lo, float hi, float o, float inv, float& tNear, float& tFar) {
    float t1 = (lo - o) * inv, t2 = (hi - o) * inv;
    tNear = t1 < t2 ? t1 : t2;
    tFar = t1 < t2 ? t2 : t1;
  }
};

// Depth-first walk of the tree without recursion: calls leaf(ref) for every leaf whose box, and whose
// ancestors' boxes, pass test.overlaps(box). Both children of a node are decided from the node itself; the
// stack holds the second child whenever both are entered.
template <class Test, class LeafFn>
inline void forEachOverlappingLeaf(const Tree& tree, const Test& test, LeafFn&& leaf) {
  if (tree.empty() || !test.overlaps(tree.bounds())) return;
  const Node* nodes = tree.nodes();
  ChildRef stack[kTraversalStack];
  int top = 0;
  ChildRef current = tree.root();
  for (;;) {
    if (isLeaf(current)) {
      leaf(current);
    } else {
      const Node& node = nodes[current];
      bool first = test.overlaps(tree.childBox(node, 0));
      bool second = test.overlaps(tree.childBox(node, 1));
      if (first) {
        if (second) stack[top++] = node.child[1];
        current = node.child[0];
        continue;
      }
      if (second) {
        current = node.child[1];
        continue;
      }
    }
    if (top == 0) return;
    current = stack[--top];
  }
}

}  // namespace kyn::meshkit
