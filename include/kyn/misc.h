/* The library's pseudo-random generator and small helpers that fill, compare and print matrices.
   Matrices here are n rows of m dReal, rows a padded stride apart: m when m <= 1, else m rounded up to a
   multiple of 4. */
#ifndef KYN_MISC_H
#define KYN_MISC_H

#include <stdio.h>

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 if the generator reproduces its reference sequence; the seed is left as it was. */
KYN_API int dTestRand(void);
/* Next raw 32-bit value of the linear congruential generator seed = 1664525*seed + 1013904223 (mod 2^32). */
KYN_API unsigned long dRand(void);
KYN_API unsigned long dRandGetSeed(void);
KYN_API void dRandSetSeed(unsigned long s);
/* A value in [0, n); 0 when n is 0. */
KYN_API int dRandInt(int n);
/* A value in [0, 1]. */
KYN_API dReal dRandReal(void);

/* Self-test of the matrix comparison recorder: prints "passed" or "FAILED" for each of its four passes to
   standard output. The debug handler and the generator's seed are left as they were. */
KYN_API void dTestMatrixComparison(void);

/* Print an n x m matrix to f, each element with the format fmt (the element passed as a double). */
KYN_API void dPrintMatrix(const dReal *A, int n, int m, const char *fmt, FILE *f);
/* A[i] uniform in [-range, range]. */
KYN_API void dMakeRandomVector(dReal *A, int n, dReal range);
/* An n x m matrix of such values; the padding elements of each row are 0. */
KYN_API void dMakeRandomMatrix(dReal *A, int n, int m, dReal range);
/* Zero the strict upper triangle of an n x n matrix. */
KYN_API void dClearUpperTriangle(dReal *A, int n);
/* Largest absolute element difference of two n x m matrices (0 if empty). */
KYN_API dReal dMaxDifference(const dReal *A, const dReal *B, int n, int m);
/* The same over the lower triangle, diagonal included, of two n x n matrices. */
KYN_API dReal dMaxDifferenceLowerTriangle(const dReal *A, const dReal *B, int n);

#ifdef __cplusplus
}
#endif

#endif
