// Conservative tests of tree boxes against the query volumes (sphere, oriented box, ray), and the
// non-recursive walk that uses them; each test errs towards "overlaps" by the kit's node tolerance.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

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

  // Both children of a node: bit c set when child c's box (Tree::childBox) passes overlaps().
  int children(const Tree& tree, const Node& n) const {
#if defined(__GNUC__)
    typedef float F4 __attribute__((vector_size(16)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    // Lanes (low 0, low 1, high 0, high 1) of one axis, dequantised exactly as childBox does; the distance
    // outside the box on that axis is max(low - c, c - high, 0) in lanes 0 and 1.
    F4 d2 = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const uint16_t* q = n.q[k];
      F4 side = __builtin_convertvector((I4{q[0], q[1], q[2], q[3]}), F4) * tree.quantStep()[k] + tree.quantOrigin()[k];
      F4 below = side - center[k];
#if defined(__clang__)
      F4 above = center[k] - __builtin_shufflevector(side, side, 2, 3, 0, 1);
#else
      F4 above = center[k] - __builtin_shuffle(side, I4{2, 3, 0, 1});
#endif
      F4 zero = {0, 0, 0, 0};
      F4 d = below > 0 ? below : (above > 0 ? above : zero);
      d2 += d * d;
    }
    I4 met = d2 <= radius2;
    return (met[0] & 1) | (met[1] & 2);
#else
    return (overlaps(tree.childBox(n, 0)) ? 1 : 0) | (overlaps(tree.childBox(n, 1)) ? 2 : 0);
#endif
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

  int children(const Tree& tree, const Node& n) const {
    return (overlaps(tree.childBox(n, 0)) ? 1 : 0) | (overlaps(tree.childBox(n, 1)) ? 2 : 0);
  }

  bool overlaps(const Aabb& b) const {
    return orientedBoxMeetsAlignedBox(box.center - (b.lo + b.hi) * 0.5f, (b.hi - b.lo) * 0.5f, box.halfExtents,
                                      box.rotation, absRot, full);
  }
};

// Ray (mesh frame) against tree boxes by slabs: the parameter interval [tNear, tFar] inside the box must meet
// [0, tMax]. Zero direction components are replaced by a tiny one of the same sign, so a ray parallel to a slab
// gets a huge interval inside it and none outside, and every value stays finite. Plain comparisons instead of
// fmin/fmax: they compile to single instructions. Entry parameters come out lowered by the tolerance (for
// ordering and pruning).
struct RayNodeTest {
  Vec3 origin;
  Vec3 invDir;
  // A quantised side q on axis k lies at t = q * codeScale_k + codeOffset_k along the ray: the dequantisation
  // origin_k + q step_k folded into the slab (origin_k + q step_k - o_k) / d_k.
  Vec3 codeScale;
  Vec3 codeOffset;

  RayNodeTest(const Ray& r, const Tree& tree) : origin(r.origin) {
    for (int k = 0; k < 3; ++k) {
      float d = r.direction[k];
      if (std::fabs(d) < 1e-20f) d = std::copysign(1e-20f, d);
      invDir[k] = 1.0f / d;
      codeScale[k] = tree.quantStep()[k] * invDir[k];
      codeOffset[k] = (tree.quantOrigin()[k] - origin[k]) * invDir[k];
    }
  }

  static float lesser(float a, float b) { return a < b ? a : b; }
  static float greater(float a, float b) { return a > b ? a : b; }

  // Whether the interval [tNear, tFar] (widened by the tolerance) meets [0, tMax].
  static bool meets(float tNear, float tFar, float tMax, float& tEntry) {
    float absNear = tNear < 0 ? -tNear : tNear, absFar = tFar < 0 ? -tFar : tFar;
    float slack = kNodeTolerance * greater(absNear, absFar);
    tEntry = tNear - slack;
    return tEntry <= tFar && tFar + slack >= 0 && tEntry <= tMax;
  }

  // A box given by its corners (the root).
  bool overlaps(const Aabb& b, float tMax, float& tEntry) const {
    float tNear = -FLT_MAX, tFar = FLT_MAX;
    for (int k = 0; k < 3; ++k) {
      float t1 = (b.lo[k] - origin[k]) * invDir[k], t2 = (b.hi[k] - origin[k]) * invDir[k];
      tNear = greater(tNear, lesser(t1, t2));
      tFar = lesser(tFar, greater(t1, t2));
    }
    return meets(tNear, tFar, tMax, tEntry);
  }

  // Both children of a node, one lane per side: bit c of the result is set when child c is met, entry[c] its
  // entry parameter. The reference form, one side at a time.
  int childrenScalar(const Node& n, float tMax, float entry[2]) const {
    int mask = 0;
    for (int c = 0; c < 2; ++c) {
      float tNear = -FLT_MAX, tFar = FLT_MAX;
      for (int k = 0; k < 3; ++k) {
        float t1 = static_cast<float>(n.q[k][c]) * codeScale[k] + codeOffset[k];
        float t2 = static_cast<float>(n.q[k][2 + c]) * codeScale[k] + codeOffset[k];
        tNear = greater(tNear, lesser(t1, t2));
        tFar = lesser(tFar, greater(t1, t2));
      }
      if (meets(tNear, tFar, tMax, entry[c])) mask |= 1 << c;
    }
    return mask;
  }

#if defined(__GNUC__)
  typedef float F4 __attribute__((vector_size(16)));
  typedef int32_t I4 __attribute__((vector_size(16)));

  // The same, with one axis of both boxes per 4-lane operation: lanes (low 0, low 1, high 0, high 1).
  int children(const Node& n, float tMax, float entry[2]) const {
    F4 tNear, tFar;
    for (int k = 0; k < 3; ++k) {
      const uint16_t* q = n.q[k];
      F4 t = __builtin_convertvector((I4{q[0], q[1], q[2], q[3]}), F4) * codeScale[k] + codeOffset[k];
#if defined(__clang__)
      F4 other = __builtin_shufflevector(t, t, 2, 3, 0, 1);
#else
      F4 other = __builtin_shuffle(t, I4{2, 3, 0, 1});
#endif
      F4 lo = t < other ? t : other, hi = t < other ? other : t;
      tNear = k == 0 ? lo : (lo > tNear ? lo : tNear);
      tFar = k == 0 ? hi : (hi < tFar ? hi : tFar);
    }
    F4 absNear = (F4)((I4)tNear & 0x7fffffff), absFar = (F4)((I4)tFar & 0x7fffffff);
    F4 slack = (absNear > absFar ? absNear : absFar) * kNodeTolerance;
    F4 tEntry = tNear - slack;
    I4 met = (tEntry <= tFar) & (tFar + slack >= 0) & (tEntry <= tMax);
    entry[0] = tEntry[0];
    entry[1] = tEntry[1];
    return (met[0] & 1) | (met[1] & 2);
  }
#else
  int children(const Node& n, float tMax, float entry[2]) const { return childrenScalar(n, tMax, entry); }
#endif
};

// Depth-first walk of the tree without recursion: calls leaf(ref) for every leaf whose box, and whose
// ancestors' boxes, pass the test (test.overlaps for the root box, test.children for both children of a
// node at once, decided from the node itself); the stack holds the second child whenever both are entered.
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
      int met = test.children(tree, node);
      if (met == 3) stack[top++] = node.child[1];
      if (met != 0) {
        current = node.child[met == 2 ? 1 : 0];
        continue;
      }
    }
    if (top == 0) return;
    current = stack[--top];
  }
}

}  // namespace kyn::meshkit
