// The LCP solver's entry points for the library's own callers.
//
// A solve of n variables needs O(n^2) work memory (the factor L of the clamped block alone is n * dPAD(n)
// values), far too much for the call stack once an island has a few hundred constraint rows. The public
// dSolveLCP takes it from the heap per call; a stepper that solves every step takes it instead from memory it
// keeps and reuses, so that a step of a world at its working size allocates nothing:
//
//   size_t bytes = dxLCPScratchSize(n);                // depends on n only
//   void *scratch = arena.alloc(bytes, 16);            // any 16-byte aligned block of that size
//   dxSolveLCP(scratch, n, A, x, b, w, nub, lo, hi, findex);

#ifndef KYN_SRC_SOLVER_DANTZIG_H
#define KYN_SRC_SOLVER_DANTZIG_H

#include <stddef.h>

#include <kyn/common.h>
#include <kyn/lcp.h>

// Bytes of work memory one solve of n variables needs (n >= 0).
size_t dxLCPScratchSize(int n);

// dSolveLCP with caller-provided work memory: `scratch` is 16-byte aligned and at least dxLCPScratchSize(n)
// bytes; its contents on entry do not matter and are garbage on return. Same arguments, checks and reports as
// dSolveLCP; nothing is allocated.
void dxSolveLCP(void *scratch, int n, dReal *A, dReal *x, dReal *b, dReal *w, int nub, dReal *lo, dReal *hi,
                int *findex);

#endif
