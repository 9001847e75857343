// The 4-lane SIMD type of the library's kernels (dense matrix kernels and the iterative solver's row update):
// four dReal lanes in one register, with unaligned loads and stores, lane masks and the fixed-order sums.
#ifndef KYN_SRC_MATH_SIMD4_H
#define KYN_SRC_MATH_SIMD4_H

#include <string.h>

#include <kyn/common.h>

namespace kyn {

// The kernels keep several running sums apart in the lanes; the order in which they are combined is fixed
// by the code (lanes first, then the scalar tail), never by the compiler.
#if defined(__GNUC__)
#define KYN_SIMD4_VECTOR 1
typedef dReal F4 __attribute__((vector_size(4 * sizeof(dReal))));
typedef int I4 __attribute__((vector_size(4 * sizeof(int))));
static_assert(sizeof(F4) == sizeof(I4), "a lane mask covers one lane of dReal each");
inline F4 splat4(dReal x) { return F4{x, x, x, x}; }
inline I4 splat4i(int x) { return I4{x, x, x, x}; }
// (v1, v0, v3, v2): the lanes swapped in pairs.
#if defined(__clang__)
inline F4 swapPairs4(F4 v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }
#else
inline F4 swapPairs4(F4 v) { return __builtin_shuffle(v, I4{1, 0, 3, 2}); }
#endif
// v with its fourth lane cleared to +0.
inline F4 firstThree4(F4 v) { return (F4)((I4)v & I4{-1, -1, -1, 0}); }
inline F4 make4(dReal a, dReal b, dReal c, dReal d) { return F4{a, b, c, d}; }
// (v1, v2, v3, +0): the lanes moved down by one.
#if defined(__clang__)
inline F4 lanesDown4(F4 v) { return __builtin_shufflevector(v, F4{0, 0, 0, 0}, 1, 2, 3, 4); }
#else
inline F4 lanesDown4(F4 v) { return __builtin_shuffle(v, F4{0, 0, 0, 0}, I4{1, 2, 3, 4}); }
#endif
#else
struct F4 {
  dReal v[4];
  dReal operator[](int i) const { return v[i]; }
  F4 &operator+=(const F4 &o) { for (int i = 0; i < 4; ++i) v[i] += o.v[i]; return *this; }
  F4 &operator-=(const F4 &o) { for (int i = 0; i < 4; ++i) v[i] -= o.v[i]; return *this; }
  friend F4 operator+(F4 a, const F4 &b) { return a += b; }
  friend F4 operator-(F4 a, const F4 &b) { return a -= b; }
  friend F4 operator*(F4 a, const F4 &b) { for (int i = 0; i < 4; ++i) a.v[i] *= b.v[i]; return a; }
};
inline F4 splat4(dReal x) { return F4{{x, x, x, x}}; }
inline F4 swapPairs4(F4 a) { return F4{{a.v[1], a.v[0], a.v[3], a.v[2]}}; }
inline F4 firstThree4(F4 a) { return F4{{a.v[0], a.v[1], a.v[2], 0}}; }
inline F4 make4(dReal a, dReal b, dReal c, dReal d) { return F4{{a, b, c, d}}; }
inline F4 lanesDown4(F4 a) { return F4{{a.v[1], a.v[2], a.v[3], 0}}; }
#endif
// Unaligned loads and stores: rows of a padded matrix are 16-byte aligned only if the caller's array is.
inline F4 load4(const dReal *p) {
  F4 v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(dReal *p, F4 v) { memcpy(p, &v, sizeof v); }
// (v0 + v1) + (v2 + v3).
inline dReal hsum4(F4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

}  // namespace kyn

#endif
