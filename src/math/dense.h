// Internal side of the dense matrix kernels: the variants that take their work vectors from the caller (the
// LCP solver passes memory it already owns, so nothing lands on the call stack), and the plain row-by-row
// reference formulas that the blocked kernels are tested against.
#ifndef KYN_SRC_MATH_DENSE_H
#define KYN_SRC_MATH_DENSE_H

#include <string.h>

#include <kyn/common.h>
#include <kyn/matrix.h>

#include "math/simd4.h"

namespace kyn {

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
