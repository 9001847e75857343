// Fills, products, the LDL^T solve and update routines, and the Cholesky family. The blocked factorisation and
// triangular solves live in ldlt.cpp, lsolve.cpp and ltsolve.cpp, the dot product in dot.cpp.
#include "core/report.h"
#include "math/dense.h"

#include <alloca.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <kyn/memory.h>

using kyn::F4;
using kyn::load4;
using kyn::store4;

namespace {

// Scratch vectors of a few n elements live on the caller's stack, 16-byte aligned.
inline dReal *alignReals(void *p) {
  return reinterpret_cast<dReal *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}
#define KYN_STACK_REALS(count) alignReals(alloca((size_t)(count) * sizeof(dReal) + 16))

// ---- products ----------------------------------------------------------------------------------------------
//
// A(i, j) = sum_k B(i, k) C(k, j) with B(i, k) = B[i*bi + k*bk] and row k of C contiguous (stride cskip). Each
// element is one running sum in increasing k, as in the defining formula; a block of R rows by 4V columns of A
// is held in registers while k runs, every C row segment loaded once per block and every B element broadcast.
template <int R, int V>
inline void productBlock(dReal *A, size_t askip, const dReal *B, size_t bi, size_t bk, const dReal *C, size_t cskip,
                         int q) {
  F4 acc[R][V];
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < V; ++v) acc[r][v] = kyn::splat4(0);
  for (int k = 0; k < q; ++k) {
    const dReal *ck = C + (size_t)k * cskip;
    F4 c[V];
    for (int v = 0; v < V; ++v) c[v] = load4(ck + 4 * v);
    for (int r = 0; r < R; ++r) {
      const F4 b = kyn::splat4(B[r * bi + (size_t)k * bk]);
      for (int v = 0; v < V; ++v) acc[r][v] += b * c[v];
    }
  }
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < V; ++v) store4(A + r * askip + 4 * v, acc[r][v]);
}

// The same for R rows and a single column j (the columns past the last multiple of four).
template <int R>
inline void productColumn(dReal *A, size_t askip, const dReal *B, size_t bi, size_t bk, const dReal *C, size_t cskip,
                          int q) {
  dReal acc[R];
  for (int r = 0; r < R; ++r) acc[r] = 0;
  for (int k = 0; k < q; ++k) {
    const dReal c = C[(size_t)k * cskip];
    for (int r = 0; r < R; ++r) acc[r] += B[r * bi + (size_t)k * bk] * c;
  }
  for (int r = 0; r < R; ++r) A[r * askip] = acc[r];
}

template <int R>
inline void productRows(dReal *A, size_t askip, const dReal *B, size_t bi, size_t bk, const dReal *C, size_t cskip,
                        int q, int r) {
  int j = 0;
  for (; j + 8 <= r; j += 8) productBlock<R, 2>(A + j, askip, B, bi, bk, C + j, cskip, q);
  for (; j + 4 <= r; j += 4) productBlock<R, 1>(A + j, askip, B, bi, bk, C + j, cskip, q);
  for (; j < r; ++j) productColumn<R>(A + j, askip, B, bi, bk, C + j, cskip, q);
}

// A (p x r, stride askip) = B * C with the access pattern of B given by (bi, bk).
void product(dReal *A, size_t askip, const dReal *B, size_t bi, size_t bk, const dReal *C, size_t cskip, int p,
             int q, int r) {
  int i = 0;
  for (; i + 4 <= p; i += 4) productRows<4>(A + i * askip, askip, B + i * bi, bi, bk, C, cskip, q, r);
  for (; i < p; ++i) productRows<1>(A + i * askip, askip, B + i * bi, bi, bk, C, cskip, q, r);
}

}  // namespace

// ---- fills and element-wise operations -----------------------------------------------------------------------

extern "C" void dSetZero(dReal *a, int n) {
  dAASSERT(a && n >= 0);
  for (int i = 0; i < n; ++i) a[i] = 0;
}

extern "C" void dSetValue(dReal *a, int n, dReal value) {
  dAASSERT(a && n >= 0);
  for (int i = 0; i < n; ++i) a[i] = value;
}

extern "C" void dVectorScale(dReal *a, const dReal *d, int n) {
  dAASSERT(a && d && n >= 0);
  for (int i = 0; i < n; ++i) a[i] *= d[i];
}

extern "C" void dMultiply0(dReal *A, const dReal *B, const dReal *C, int p, int q, int r) {
  dAASSERT(A && B && C && p > 0 && q > 0 && r > 0);
  const size_t qskip = dPAD(q), rskip = dPAD(r);
  product(A, rskip, B, qskip, 1, C, rskip, p, q, r);
}

extern "C" void dMultiply1(dReal *A, const dReal *B, const dReal *C, int p, int q, int r) {
  dAASSERT(A && B && C && p > 0 && q > 0 && r > 0);
  // B is q x p: B^T(i, k) = B(k, i) = B[k*pskip + i].
  const size_t pskip = dPAD(p), rskip = dPAD(r);
  product(A, rskip, B, 1, pskip, C, rskip, p, q, r);
}

extern "C" void dMultiply2(dReal *A, const dReal *B, const dReal *C, int p, int q, int r) {
  dAASSERT(A && B && C && p > 0 && q > 0 && r > 0);
  // A(i, j) = row i of B . row j of C; four columns of A share each load of B(i, k).
  const size_t qskip = dPAD(q), rskip = dPAD(r);
  for (int i = 0; i < p; ++i) {
    const dReal *bi = B + i * qskip;
    dReal *ai = A + i * rskip;
    int j = 0;
    for (; j + 4 <= r; j += 4) {
      const dReal *c0 = C + j * qskip, *c1 = c0 + qskip, *c2 = c1 + qskip, *c3 = c2 + qskip;
      dReal s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (int k = 0; k < q; ++k) {
        const dReal b = bi[k];
        s0 += b * c0[k];
        s1 += b * c1[k];
        s2 += b * c2[k];
        s3 += b * c3[k];
      }
      ai[j] = s0;
      ai[j + 1] = s1;
      ai[j + 2] = s2;
      ai[j + 3] = s3;
    }
    for (; j < r; ++j) {
      const dReal *cj = C + j * qskip;
      dReal s = 0;
      for (int k = 0; k < q; ++k) s += bi[k] * cj[k];
      ai[j] = s;
    }
  }
}

// ---- LDL^T solve and updates ---------------------------------------------------------------------------------

extern "C" void dSolveLDLT(const dReal *L, const dReal *d, dReal *b, int n, int nskip) {
  dAASSERT(L && d && b && n > 0 && nskip >= n);
  dSolveL1(L, b, n, nskip);
  dVectorScale(b, d, n);
  dSolveL1T(L, b, n, nskip);
}

// A + a e0^T + e0 a^T - a0 e0 e0^T = A + u u^T - v v^T with u = s (a0/2 + 1, a1, ..), v = s (a0/2 - 1, a1, ..),
// s = sqrt(1/2): the corner gains s^2 ((a0/2+1)^2 - (a0/2-1)^2) = a0, the first row s^2 (2 a_j) = a_j, and the
// rest cancels. Both rank-one updates run together, column by column; alpha1 and alpha2 carry the scaling of
// the positive and the negative update. Since d holds 1/D the recurrences act on the reciprocals directly.
void kyn::ldltAddTL(dReal *L, dReal *d, const dReal *a, int n, int nskip, dReal *W1, dReal *W2) {
  if (n < 2) return;
  const dReal s = dReal(0.7071067811865476);
  W1[0] = W2[0] = 0;
  for (int j = 1; j < n; ++j) W1[j] = W2[j] = a[j] * s;
  const dReal W11 = (dReal(0.5) * a[0] + 1) * s;
  const dReal W21 = (dReal(0.5) * a[0] - 1) * s;

  dReal alpha1 = 1, alpha2 = 1;
  {
    // Column 0: only its effect on the work vectors is needed (row and column 0 are dropped by the caller).
    dReal dee = d[0];
    dReal alphanew = alpha1 + W11 * W11 * dee;
    dee /= alphanew;
    const dReal gamma1 = W11 * dee;
    dee *= alpha1;
    alpha1 = alphanew;
    alphanew = alpha2 - W21 * W21 * dee;
    dee /= alphanew;
    alpha2 = alphanew;
    const dReal k1 = 1 - W21 * gamma1;
    const dReal k2 = W21 * gamma1 * W11 - W21;
    for (int p = 1; p < n; ++p) {
      const dReal Wp = W1[p];
      const dReal ell = L[(size_t)p * nskip];
      W1[p] = Wp - W11 * ell;
      W2[p] = k1 * Wp + k2 * ell;
    }
  }
  for (int j = 1; j < n; ++j) {
    dReal dee = d[j];
    dReal alphanew = alpha1 + W1[j] * W1[j] * dee;
    dee /= alphanew;
    const dReal gamma1 = W1[j] * dee;
    dee *= alpha1;
    alpha1 = alphanew;
    alphanew = alpha2 - W2[j] * W2[j] * dee;
    dee /= alphanew;
    const dReal gamma2 = W2[j] * dee;
    dee *= alpha2;
    d[j] = dee;
    alpha2 = alphanew;
    const dReal W1j = W1[j], W2j = W2[j];
    dReal *lcol = L + j;
    for (int p = j + 1; p < n; ++p) {
      dReal ell = lcol[(size_t)p * nskip];
      dReal Wp = W1[p] - W1j * ell;
      ell += gamma1 * Wp;
      W1[p] = Wp;
      Wp = W2[p] - W2j * ell;
      ell -= gamma2 * Wp;
      W2[p] = Wp;
      lcol[(size_t)p * nskip] = ell;
    }
  }
}

extern "C" void dLDLTAddTL(dReal *L, dReal *d, const dReal *a, int n, int nskip) {
  dAASSERT(L && d && a && n > 0 && nskip >= n);
  if (n < 2) return;
  dReal *W1 = KYN_STACK_REALS(n);
  dReal *W2 = KYN_STACK_REALS(n);
  kyn::ldltAddTL(L, d, a, n, nskip, W1, W2);
}

// Removing row and column r: first turn row and column r of the factored matrix into those of the identity by
// a dLDLTAddTL on the trailing block (rows r..n2-1), whose factor is that of the Schur complement
//   S = A_tt - L_t0 D_0 L_t0^T.
// Its first row is S(0, j) = A(r, r+j) - L(r+j, 0..r-1) D_0 L(r, 0..r-1)^T; adding a_j = -S(0, j) (and 1 to
// the corner) makes it e_0, after which row and column r can be cut out of L and d unchanged otherwise.
void kyn::ldltRemove(dReal **A, const int *p, dReal *L, dReal *d, int n1, int n2, int r, int nskip, dReal *work) {
  for (int i = 0; i < n2; ++i) {
    if (dUNLIKELY(!(p[i] >= 0 && p[i] < n1)))
      dDebug(d_ERR_IASSERT, "assertion \"p[i] >= 0 && p[i] < n1\" failed in %s() [%s]", "dLDLTRemove", "matrix");
  }
  if (r == n2 - 1) return;  // the last row: the caller simply works with n2 - 1 from now on

  // A(i, j) from the lower triangle.
  auto element = [A](int i, int j) { return i >= j ? A[i][j] : A[j][i]; };
  dReal *a = work, *t = work + n2, *W1 = work + 2 * n2, *W2 = work + 3 * n2;
  if (r == 0) {
    for (int j = 0; j < n2; ++j) a[j] = -element(p[j], p[0]);
    a[0] += 1;
    ldltAddTL(L, d, a, n2, nskip, W1, W2);
  } else {
    const dReal *Lr = L + (size_t)r * nskip;
    for (int j = 0; j < r; ++j) t[j] = Lr[j] / d[j];  // L(r, j) D_j
    for (int j = 0; j < n2 - r; ++j) a[j] = dDot(L + (size_t)(r + j) * nskip, t, r) - element(p[r + j], p[r]);
    a[0] += 1;
    ldltAddTL(L + (size_t)r * nskip + r, d + r, a, n2 - r, nskip, W1, W2);
  }
  dRemoveRowCol(L, n2, nskip, r);
  if (r < n2 - 1) memmove(d + r, d + r + 1, (size_t)(n2 - r - 1) * sizeof(dReal));
}

extern "C" void dLDLTRemove(dReal **A, const int *p, dReal *L, dReal *d, int n1, int n2, int r, int nskip) {
  dAASSERT(A && p && L && d && n1 > 0 && n2 > 0 && r >= 0 && r < n2 && n1 >= n2 && nskip >= n1);
  dReal *work = KYN_STACK_REALS(4 * n2);
  kyn::ldltRemove(A, p, L, d, n1, n2, r, nskip, work);
}

extern "C" void dRemoveRowCol(dReal *A, int n, int nskip, int r) {
  dAASSERT(A && n > 0 && nskip >= n && r >= 0 && r < n);
  if (r >= n - 1) return;
  const size_t tail = (size_t)(n - r - 1) * sizeof(dReal);
  for (int i = 0; i < r; ++i) {
    dReal *row = A + (size_t)i * nskip;
    memmove(row + r, row + r + 1, tail);
  }
  for (int i = r; i < n - 1; ++i) {
    dReal *row = A + (size_t)i * nskip;
    const dReal *next = row + nskip;
    memcpy(row, next, (size_t)r * sizeof(dReal));
    memcpy(row + r, next + r + 1, tail);
  }
}

// ---- Cholesky ------------------------------------------------------------------------------------------------

// Row by row: L(i, j) = (A(i, j) - sum_{k<j} L(i, k) L(j, k)) / L(j, j) for j < i, then
// L(i, i) = sqrt(A(i, i) - sum_{k<i} L(i, k)^2). A pivot that is not positive (or not a number) means A is not
// positive definite.
int kyn::factorCholesky(dReal *A, int n, int nskip, dReal *recip) {
  for (int i = 0; i < n; ++i) {
    dReal *ai = A + (size_t)i * nskip;
    for (int j = 0; j < i; ++j) {
      const dReal *aj = A + (size_t)j * nskip;
      dReal sum = ai[j];
      for (int k = 0; k < j; ++k) sum -= ai[k] * aj[k];
      ai[j] = sum * recip[j];
    }
    dReal sum = ai[i];
    for (int k = 0; k < i; ++k) sum -= ai[k] * ai[k];
    if (!(sum > 0)) return 0;
    ai[i] = sqrtf(sum);
    recip[i] = dReal(1) / ai[i];
  }
  return 1;
}

extern "C" int dFactorCholesky(dReal *A, int n) {
  dAASSERT(A && n > 0);
  dReal *recip = KYN_STACK_REALS(n);
  return kyn::factorCholesky(A, n, dPAD(n), recip);
}

extern "C" void dSolveCholesky(const dReal *L, dReal *b, int n) {
  dAASSERT(L && b && n > 0);
  const size_t nskip = dPAD(n);
  // L y = b, then L^T x = y, both in place: each step reads only elements already final.
  for (int i = 0; i < n; ++i) {
    const dReal *li = L + i * nskip;
    dReal sum = b[i];
    for (int k = 0; k < i; ++k) sum -= li[k] * b[k];
    b[i] = sum / li[i];
  }
  for (int i = n - 1; i >= 0; --i) {
    dReal sum = b[i];
    for (int k = i + 1; k < n; ++k) sum -= L[k * nskip + i] * b[k];
    b[i] = sum / L[i * nskip + i];
  }
}

// The n x n copy goes to the heap: on the stack it would overflow for large n.
extern "C" int dInvertPDMatrix(const dReal *A, dReal *Ainv, int n) {
  dAASSERT(A && Ainv && n > 0);
  const size_t nskip = dPAD(n);
  const size_t count = (size_t)n * nskip;
  const size_t bytes = (count + 2 * (size_t)n) * sizeof(dReal);
  dReal *L = static_cast<dReal *>(dAlloc(bytes));
  dReal *recip = L + count;
  dReal *x = recip + n;
  memcpy(L, A, count * sizeof(dReal));
  const int ok = kyn::factorCholesky(L, n, (int)nskip, recip);
  if (ok) {
    dSetZero(Ainv, (int)count);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) x[j] = 0;
      x[i] = 1;
      dSolveCholesky(L, x, n);
      for (int j = 0; j < n; ++j) Ainv[j * nskip + i] = x[j];
    }
  }
  dFree(L, bytes);
  return ok;
}

extern "C" int dIsPositiveDefinite(const dReal *A, int n) {
  dAASSERT(A && n > 0);
  const size_t nskip = dPAD(n);
  const size_t count = (size_t)n * nskip;
  const size_t bytes = (count + (size_t)n) * sizeof(dReal);
  dReal *L = static_cast<dReal *>(dAlloc(bytes));
  memcpy(L, A, count * sizeof(dReal));
  const int ok = kyn::factorCholesky(L, n, (int)nskip, L + count);
  dFree(L, bytes);
  return ok;
}

// ---- reference formulas --------------------------------------------------------------------------------------

dReal kyn::reference::dot(const dReal *a, const dReal *b, int n) {
  dReal sum = 0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void kyn::reference::factorLDLT(dReal *A, dReal *d, int n, int nskip) {
  for (int i = 0; i < n; ++i) {
    dReal *ai = A + (size_t)i * nskip;
    for (int j = 0; j < i; ++j) ai[j] -= dot(A + (size_t)j * nskip, ai, j);
    dReal sum = 0;
    for (int j = 0; j < i; ++j) {
      const dReal z = ai[j];
      ai[j] = z * d[j];
      sum += z * ai[j];
    }
    d[i] = dReal(1) / (ai[i] - sum);
  }
}

void kyn::reference::solveL1(const dReal *L, dReal *b, int n, int nskip) {
  for (int i = 0; i < n; ++i) b[i] -= dot(L + (size_t)i * nskip, b, i);
}

void kyn::reference::solveL1T(const dReal *L, dReal *b, int n, int nskip) {
  for (int i = n - 1; i >= 0; --i) {
    dReal sum = 0;
    for (int k = i + 1; k < n; ++k) sum += L[(size_t)k * nskip + i] * b[k];
    b[i] -= sum;
  }
}

void kyn::reference::multiply0(dReal *A, const dReal *B, const dReal *C, int p, int q, int r) {
  const int qskip = dPAD(q), rskip = dPAD(r);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < r; ++j) {
      dReal sum = 0;
      for (int k = 0; k < q; ++k) sum += B[i * qskip + k] * C[k * rskip + j];
      A[i * rskip + j] = sum;
    }
}

void kyn::reference::multiply1(dReal *A, const dReal *B, const dReal *C, int p, int q, int r) {
  const int pskip = dPAD(p), rskip = dPAD(r);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < r; ++j) {
      dReal sum = 0;
      for (int k = 0; k < q; ++k) sum += B[k * pskip + i] * C[k * rskip + j];
      A[i * rskip + j] = sum;
    }
}

void kyn::reference::multiply2(dReal *A, const dReal *B, const dReal *C, int p, int q, int r) {
  const int qskip = dPAD(q), rskip = dPAD(r);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < r; ++j) {
      dReal sum = 0;
      for (int k = 0; k < q; ++k) sum += B[i * qskip + k] * C[j * qskip + k];
      A[i * rskip + j] = sum;
    }
}
