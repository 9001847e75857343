/* The mixed linear complementarity solver of the exact stepper.

   Given a symmetric positive (semi-)definite n x n matrix A (row stride dPAD(n); only its lower triangle
   including the diagonal is read), a vector b and bounds lo[i] <= 0 <= hi[i], dSolveLCP finds x and w with
   A x = b + w and, for every i, exactly one of
     x[i] = lo[i] and w[i] >= 0,   x[i] = hi[i] and w[i] <= 0,   lo[i] < x[i] < hi[i] and w[i] = 0.
   The first nub variables are unbounded (w = 0 there). Infinite bounds are +-dInfinity.

   findex (may be null): -1, or the index of another variable whose solution scales this variable's bounds: the
   bounds become -|hi[i] * x[findex[i]]| .. |hi[i] * x[findex[i]]|, so hi[i] is then a friction coefficient. The
   bounds are set once, from the solution of the other variables at the time the first such variable is reached,
   and are 0 when that solution is 0. An index of n or more is reported as a bad argument.

   On return x and w are in the caller's order; A is overwritten, b, lo, hi and findex are returned permuted.
   When no positive pivoting step exists (a degenerate or indefinite problem) the solver reports
   "LCP internal error, s <= 0 (s=...)" through dMessage with d_ERR_LCP and returns the partial solution. */
#ifndef KYN_LCP_H
#define KYN_LCP_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

KYN_API void dSolveLCP(int n, dReal *A, dReal *x, dReal *b, dReal *w, int nub, dReal *lo, dReal *hi, int *findex);

/* The plain problem A x = b + w, x >= 0, w >= 0, x[i] w[i] = 0 by the same pivoting. nub must be 0; lo and hi are
   not used. */
KYN_API void dSolveLCPBasic(int n, dReal *A, dReal *x, dReal *b, dReal *w, int nub, dReal *lo, dReal *hi);

/* Self-test: solves 1000 random bounded problems of 100 variables, checks each solution and prints the results
   to standard output. A failure ends the process through dDebug. */
KYN_API void dTestSolveLCP(void);

#ifdef __cplusplus
}
#endif

#endif
