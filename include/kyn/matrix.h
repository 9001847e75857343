/* Dense matrix kernels on plain arrays of dReal: fills, products, the LDL^T and Cholesky factorisations with
   their solves, updates of an LDL^T factorisation, and the inverse of a symmetric positive definite matrix.

   Storage: matrices are stored row by row. Where a function takes no row stride (nskip), rows of m columns are
   dPAD(m) elements apart: m when m <= 1, otherwise m rounded up to a multiple of 4. Elements past the m used
   columns of a row are never read.

   An LDL^T factorisation of a symmetric n x n matrix A is held as L, unit lower triangular, in the strict lower
   triangle of an n x n array (its unit diagonal is implied, never stored), and d[i] = 1/D_i, the reciprocals of
   the diagonal of D. A Cholesky factor L (A = L L^T) fills the lower triangle including the diagonal.

   Misuse (null arrays, sizes out of range) is reported through dDebug as "Bad argument(s) in <function>()". */
#ifndef KYN_MATRIX_H
#define KYN_MATRIX_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row stride of a dense matrix of m columns. */
#ifndef dPAD
#define dPAD(m) (((m) > 1) ? ((((m) - 1) | 3) + 1) : (m))
#endif

/* a[0..n-1] = 0. */
KYN_API void dSetZero(dReal *a, int n);
/* a[0..n-1] = value. */
KYN_API void dSetValue(dReal *a, int n, dReal value);
/* Sum of a[i] * b[i] over i < n (0 for n <= 0). Arguments are not checked. */
KYN_API dReal dDot(const dReal *a, const dReal *b, int n);
/* a[i] *= d[i] for i < n. */
KYN_API void dVectorScale(dReal *a, const dReal *d, int n);

/* A (p x r) = B (p x q) * C (q x r). A must not overlap B or C. */
KYN_API void dMultiply0(dReal *A, const dReal *B, const dReal *C, int p, int q, int r);
/* A (p x r) = B^T * C with B q x p and C q x r. */
KYN_API void dMultiply1(dReal *A, const dReal *B, const dReal *C, int p, int q, int r);
/* A (p x r) = B * C^T with B p x q and C r x q. */
KYN_API void dMultiply2(dReal *A, const dReal *B, const dReal *C, int p, int q, int r);

/* In place: L into the strict lower triangle of A, 1/D into d. A is taken to be symmetric positive definite;
   only its lower triangle including the diagonal is read, the diagonal and upper triangle are left as they are.
   No pivoting: a zero or negative pivot simply yields an infinite or negative d[i]. Arguments are not checked. */
KYN_API void dFactorLDLT(dReal *A, dReal *d, int n, int nskip);
/* Solve L x = b in place, L unit lower triangular. Arguments are not checked. */
KYN_API void dSolveL1(const dReal *L, dReal *b, int n, int nskip);
/* Solve L^T x = b in place, L unit lower triangular. Arguments are not checked. */
KYN_API void dSolveL1T(const dReal *L, dReal *b, int n, int nskip);
/* Solve L D L^T x = b in place from the factors of dFactorLDLT. */
KYN_API void dSolveLDLT(const dReal *L, const dReal *d, dReal *b, int n, int nskip);

/* Update the factors (L, d) of A to those of A with the vector a added to its first row and first column (a[0]
   added once to the corner). Row and column 0 of the factors are not written: the callers remove them next. */
KYN_API void dLDLTAddTL(dReal *L, dReal *d, const dReal *a, int n, int nskip);
/* (L, d) factor the n2 x n2 matrix with elements A(p[i], p[j]), where A is given by n1 row pointers of which only
   the lower triangle is read. Removes row and column r from the factors, which then factor the (n2-1) x (n2-1)
   matrix without element r of p. */
KYN_API void dLDLTRemove(dReal **A, const int *p, dReal *L, dReal *d, int n1, int n2, int r, int nskip);
/* Delete row r and column r of an n x n array in place; the result keeps the stride nskip. */
KYN_API void dRemoveRowCol(dReal *A, int n, int nskip, int r);

/* In place A = L L^T (row stride dPAD(n)); the upper triangle is untouched. Returns 1 on success, 0 if A is not
   positive definite (A is then partly overwritten). */
KYN_API int dFactorCholesky(dReal *A, int n);
/* Solve L L^T x = b in place from the factor of dFactorCholesky. */
KYN_API void dSolveCholesky(const dReal *L, dReal *b, int n);
/* Ainv = A^-1 for symmetric positive definite A (row stride dPAD(n)). Returns 1 on success; 0, with Ainv
   untouched, if A is not positive definite. */
KYN_API int dInvertPDMatrix(const dReal *A, dReal *Ainv, int n);
/* 1 if A (row stride dPAD(n)) is positive definite, i.e. its Cholesky factorisation succeeds; A is unchanged. */
KYN_API int dIsPositiveDefinite(const dReal *A, int n);

#ifdef __cplusplus
}
#endif

#endif
