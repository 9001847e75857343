// Internal side of the dense matrix kernels: the variants that take their work vectors from the caller (the
// LCP solver passes memory it already owns, so nothing lands on the call stack), and the plain row-by-row
// reference formulas that the blocked kernels are tested against.
#ifndef KYN_SRC_MATH_DENSE_H
#define KYN_SRC_MATH_DENSE_H

#include <string.h>

#include <kyn/common.h>
#include <kyn/matrix.h>

namespace kyn {

// Four dReal lanes in one SIMD register. The kernels keep several running sums apart in the lanes; the order in
// which they are combined is fixed by the code (lanes first, then the scalar tail), never by the compiler.
#if defined(__GNUC__)
typedef dReal F4 __attribute__((vector_size(4 * sizeof(dReal))));
inline F4 splat4(dReal x) { return F4{x, x, x, x}; }
#else
struct F4 {
  dReal v[4];
  dReal operator[](int i) const { return v[i]; }
  F4 &operator+=(const F4 &o) { for (int i = 0; i < 4; ++i) v[i] += o.v[i]; return *this; }
  F4 &operator-=(const F4 &o) { for (int i = 0; i < 4; ++i) v[i] -= o.v[i]; return *this; }
  friend F4 operator+(F4 a, const F4 &b) { return a += b; }
  friend F4 operator*(F4 a, const F4 &b) { for (int i = 0; i < 4; ++i) a.v[i] *= b.v[i]; return a; }
};
inline F4 splat4(dReal x) { return F4{{x, x, x, x}}; }
#endif
// Unaligned loads and stores: rows of a padded matrix are 16-byte aligned only if the caller's array is.
inline F4 load4(const dReal *p) {
  F4 v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(dReal *p, F4 v) { memcpy(p, &v, sizeof v); }
inline dReal hsum4(F4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// dLDLTAddTL with work vectors W1, W2 of n elements each.
void ldltAddTL(dReal *L, dReal *d, const dReal *a, int n, int nskip, dReal *W1, dReal *W2);

// dLDLTRemove without the argument checks (the index check stays) and with a work area of 4 * n2 elements.
void ldltRemove(dReal **A, const int *p, dReal *L, dReal *d, int n1, int n2, int r, int nskip, dReal *work);

// The Cholesky factorisation with the stride given; `recip` receives 1/L(i, i) (n elements).
int factorCholesky(dReal *A, int n, int nskip, dReal *recip);

namespace reference {

// The defining formulas, one element at a time, sums in increasing index order.
dReal dot(const dReal *a, const dReal *b, int n);
void factorLDLT(dReal *A, dReal *d, int n, int nskip);
void solveL1(const dReal *L, dReal *b, int n, int nskip);
void solveL1T(const dReal *L, dReal *b, int n, int nskip);
void multiply0(dReal *A, const dReal *B, const dReal *C, int p, int q, int r);
void multiply1(dReal *A, const dReal *B, const dReal *C, int p, int q, int r);
void multiply2(dReal *A, const dReal *B, const dReal *C, int p, int q, int r);

}  // namespace reference

}  // namespace kyn

#endif
