// Dantzig-style pivoting solver of the bounded (mixed) LCP
//   A x = b + w,  for each i: x_i = lo_i, w_i >= 0  or  x_i = hi_i, w_i <= 0  or  lo_i < x_i < hi_i, w_i = 0.
//
// Variables are added one at a time. The working problem is kept permuted so that positions 0..nC-1 hold the
// clamped set C (w = 0, x free between its bounds), nC..nC+nN-1 the bounded set N (x at a bound), then the
// variable being driven, then those not yet considered. Driving variable i along direction dir moves x_i by
// dir, the x of C so that w(C) stays 0:
//   delta_x(C) = -dir A(C, C)^-1 A(C, i),
// and w of N and i with it:
//   delta_w(N) = A(N, C) delta_x(C) + dir A(N, i),   delta_w_i = A(i, C) delta_x(C) + dir A(i, i).
// The step ends at the first event: w_i reaching 0 (i joins C), x_i reaching a bound (i joins N), a w in N
// crossing 0 (that variable joins C) or an x in C reaching a bound (it joins N); the last two repeat the drive.
// A(C, C) is held as an LDL^T factorisation, grown by one row when a variable joins C and downdated with
// dLDLTRemove when one leaves; C[k] maps factor row k to its position in the working problem.
#include "core/report.h"
#include "solver/dantzig.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

#include <kyn/matrix.h>
#include <kyn/memory.h>
#include <kyn/misc.h>

#include "math/dense.h"

namespace {

// A bound is finite when it lies within the largest finite single-precision value.
inline bool finiteLo(dReal lo) { return lo >= -FLT_MAX; }
inline bool finiteHi(dReal hi) { return hi <= FLT_MAX; }

inline size_t roundUp16(size_t bytes) { return (bytes + 15) & ~size_t(15); }

// Exchanges variables i1 < i2 of the symmetric matrix whose lower triangle is stored (row pointers A), keeping
// that triangle valid. The storage of row i1 ends up as row i2 and vice versa, so before the exchange:
// - for i1 < c < i2, row i1 needs the new A(i2, c) = old A(i1, c), stored in row c at column i1; and column i1
//   of row c needs the new A(c, i1) = old A(c, i2) = old A(i2, c), stored in row i2;
// - the diagonal pair: the new (i2, i2) is the old (i1, i1), the new (i2, i1) the old (i2, i1), both kept in
//   row i1's storage; the new (i1, i1) is the old (i2, i2), kept in row i2's storage.
// Rows below i2 keep their storage and only exchange columns i1 and i2.
void swapRowsAndCols(dReal **A, int n, int i1, int i2, int nskip, int do_fast_row_swaps, dReal *scratchRow) {
  dAASSERT(A && n > 0 && i1 >= 0 && i2 > i1 && i2 < n && nskip >= n);
  dReal *A_i1 = A[i1];
  dReal *A_i2 = A[i2];
  for (int c = i1 + 1; c < i2; ++c) {
    dReal *A_c = A[c];
    A_i1[c] = A_c[i1];
    A_c[i1] = A_i2[c];
  }
  A_i1[i2] = A_i1[i1];
  A_i1[i1] = A_i2[i1];
  A_i2[i1] = A_i2[i2];
  if (do_fast_row_swaps) {
    A[i1] = A_i2;
    A[i2] = A_i1;
  } else {
    memcpy(scratchRow, A_i1, (size_t)n * sizeof(dReal));
    memcpy(A_i1, A_i2, (size_t)n * sizeof(dReal));
    memcpy(A_i2, scratchRow, (size_t)n * sizeof(dReal));
  }
  // Rows below i2 exchange their columns i1 and i2.
  for (int r = i2 + 1; r < n; ++r) {
    dReal *A_r = A[r];
    const dReal t = A_r[i1];
    A_r[i1] = A_r[i2];
    A_r[i2] = t;
  }
}

template <typename T>
inline void exchange(T *a, int i1, int i2) {
  const T t = a[i1];
  a[i1] = a[i2];
  a[i2] = t;
}

void swapProblem(dReal **A, dReal *x, dReal *b, dReal *w, dReal *lo, dReal *hi, int *p, int *state, int *findex,
                 int n, int i1, int i2, int nskip, int do_fast_row_swaps, dReal *scratchRow) {
  dIASSERT(n>0 && i1 >=0 && i2 >= 0 && i1 < n && i2 < n && nskip >= n && i1 <= i2);
  if (i1 == i2) return;
  swapRowsAndCols(A, n, i1, i2, nskip, do_fast_row_swaps, scratchRow);
  exchange(x, i1, i2);
  exchange(b, i1, i2);
  exchange(w, i1, i2);
  exchange(lo, i1, i2);
  exchange(hi, i1, i2);
  exchange(p, i1, i2);
  exchange(state, i1, i2);
  if (findex) exchange(findex, i1, i2);
}

// Work memory of one solve, carved from one block. Every piece starts on a 16-byte boundary.
struct Scratch {
  dReal *L, *d, *delta_x, *delta_w, *Dell, *ell, *work, *lo, *hi;
  dReal **Arows;
  int *p, *C, *state;

  static size_t bytes(int n) {
    if (n <= 0) return 0;
    const size_t nskip = dPAD(n);
    const size_t vec = roundUp16((size_t)n * sizeof(dReal));
    return roundUp16((size_t)n * nskip * sizeof(dReal))  // L
           + 6 * vec                                      // d, delta_x, delta_w, Dell, ell, lo
           + 4 * vec                                      // work (dLDLTRemove: 4 n)
           + vec                                          // hi
           + roundUp16((size_t)n * sizeof(dReal *))       // Arows
           + 3 * roundUp16((size_t)n * sizeof(int));      // p, C, state
  }

  Scratch(void *memory, int n) {
    const size_t nskip = dPAD(n);
    const size_t vec = roundUp16((size_t)n * sizeof(dReal));
    char *at = static_cast<char *>(memory);
    auto take = [&at](size_t bytes) {
      char *piece = at;
      at += bytes;
      return piece;
    };
    L = reinterpret_cast<dReal *>(take(roundUp16((size_t)n * nskip * sizeof(dReal))));
    d = reinterpret_cast<dReal *>(take(vec));
    delta_x = reinterpret_cast<dReal *>(take(vec));
    delta_w = reinterpret_cast<dReal *>(take(vec));
    Dell = reinterpret_cast<dReal *>(take(vec));
    ell = reinterpret_cast<dReal *>(take(vec));
    lo = reinterpret_cast<dReal *>(take(vec));
    work = reinterpret_cast<dReal *>(take(4 * vec));
    hi = reinterpret_cast<dReal *>(take(vec));
    Arows = reinterpret_cast<dReal **>(take(roundUp16((size_t)n * sizeof(dReal *))));
    p = reinterpret_cast<int *>(take(roundUp16((size_t)n * sizeof(int))));
    C = reinterpret_cast<int *>(take(roundUp16((size_t)n * sizeof(int))));
    state = reinterpret_cast<int *>(take(roundUp16((size_t)n * sizeof(int))));
  }
};

// The solver's working state. All arrays belong to the caller or to the scratch block.
struct dLCP {
  int n, nskip, nub;
  dReal **A;     // row pointers into Adata, swapped by pointer where possible
  dReal *Adata;  // the caller's matrix storage
  dReal *x, *b, *w, *lo, *hi;
  dReal *L;     // n x nskip: unit lower triangular factor of A(C, C)
  dReal *d;     // reciprocals of the diagonal of that factorisation
  dReal *Dell;  // L^-1 A(C, i) for the row being added
  dReal *ell;   // Dell scaled by d: the next row of L
  dReal *tmp;   // backward solve of solve1 (shares its storage with the main loop's delta_w)
  int *state;   // for a variable in N: 0 at lo, 1 at hi
  int *findex;
  int *p;       // position j of the working problem holds the caller's variable p[j]
  int *C;       // C[k]: position of factor row k
  int nC, nN;
  dReal *work;  // 4 n: dLDLTRemove's vectors, and the scratch row of content row swaps

  dLCP(int n_, int nub_, dReal *Adata_, dReal *x_, dReal *b_, dReal *w_, dReal *lo_, dReal *hi_, dReal *L_,
       dReal *d_, dReal *Dell_, dReal *ell_, dReal *tmp_, int *state_, int *findex_, int *p_, int *C_,
       dReal **Arows, dReal *work_)
      : n(n_), nskip(dPAD(n_)), nub(nub_), A(Arows), Adata(Adata_), x(x_), b(b_), w(w_), lo(lo_), hi(hi_), L(L_),
        d(d_), Dell(Dell_), ell(ell_), tmp(tmp_), state(state_), findex(findex_), p(p_), C(C_), nC(0), nN(0),
        work(work_) {
    for (int k = 0; k < n; ++k) {
      x[k] = 0;
      A[k] = Adata + (size_t)k * nskip;
      p[k] = k;
      state[k] = 0;
    }

    // Unbounded variables without a friction index join the front block.
    for (int k = nub; k < n; ++k) {
      if (findex && findex[k] >= 0) continue;
      if (finiteLo(lo[k]) || finiteHi(hi[k])) continue;
      swapProblem(A, x, b, w, lo, hi, p, state, findex, n, nub, k, nskip, 0, work);
      ++nub;
    }

    // The unbounded block is solved once, with every other x at 0.
    if (nub > 0) {
      for (int j = 0; j < nub; ++j) memcpy(L + (size_t)j * nskip, A[j], (size_t)(j + 1) * sizeof(dReal));
      dFactorLDLT(L, d, nub, nskip);
      memcpy(x, b, (size_t)nub * sizeof(dReal));
      dSolveLDLT(L, d, x, nub, nskip);
      for (int j = 0; j < nub; ++j) {
        w[j] = 0;
        C[j] = j;
      }
      nC = nub;
    }

    // Friction variables go last, so that their normal variables are solved when their bounds are set.
    if (findex) {
      int atEnd = 0;
      for (int k = n - 1; k >= nub; --k) {
        if (findex[k] >= 0) {
          swapProblem(A, x, b, w, lo, hi, p, state, findex, n, k, n - 1 - atEnd, nskip, 1, work);
          ++atEnd;
        }
      }
    }
  }

  int getNub() const { return nub; }
  int numC() const { return nC; }
  int numN() const { return nN; }
  dReal Aii(int i) const { return A[i][i]; }
  dReal AiC_times_qC(int i, const dReal *q) const { return dDot(A[i], q, nC); }
  dReal AiN_times_qN(int i, const dReal *q) const { return dDot(A[i] + nC, q + nC, nN); }

  // N comes after C, so A(j, C) for j in N is the start of row j.
  void pN_equals_ANC_times_qC(dReal *pv, const dReal *q) const {
    for (int j = nC; j < nC + nN; ++j) pv[j] = dDot(A[j], q, nC);
  }
  // i comes after N, so A(i, N) is a piece of row i.
  void pN_plusequals_ANi(dReal *pv, int i, int sign) const {
    const dReal *ai = A[i];
    if (sign > 0) {
      for (int j = nC; j < nC + nN; ++j) pv[j] += ai[j];
    } else {
      for (int j = nC; j < nC + nN; ++j) pv[j] -= ai[j];
    }
  }
  void pC_plusequals_s_times_qC(dReal *pv, dReal s, const dReal *q) const {
    for (int k = 0; k < nC; ++k) pv[k] += s * q[k];
  }
  void pN_plusequals_s_times_qN(dReal *pv, dReal s, const dReal *q) const {
    for (int k = nC; k < nC + nN; ++k) pv[k] += s * q[k];
  }

  // Dell = L^-1 A(C, i), ell = D^-1 Dell: the new row of L should i join C.
  void computeDellEll(int i) {
    const dReal *ai = A[i];
    for (int k = 0; k < nub; ++k) Dell[k] = ai[k];
    for (int k = nub; k < nC; ++k) Dell[k] = ai[C[k]];
    dSolveL1(L, Dell, nC, nskip);
    for (int k = 0; k < nC; ++k) ell[k] = Dell[k] * d[k];
  }

  // a(C) = -dir A(C, C)^-1 A(C, i) = -dir L^-T ell.
  void solve1(dReal *a, int i, int dir, int only_transfer) {
    if (nC == 0) return;
    computeDellEll(i);
    if (only_transfer) return;
    memcpy(tmp, ell, (size_t)nC * sizeof(dReal));
    dSolveL1T(L, tmp, nC, nskip);
    if (dir > 0) {
      for (int k = 0; k < nC; ++k) a[C[k]] = -tmp[k];
    } else {
      for (int k = 0; k < nC; ++k) a[C[k]] = tmp[k];
    }
  }

  // Appends row i to the factorisation: L(nC, .) = ell, D_nC = A(i, i) - ell . Dell (Dell and ell as left by
  // solve1 for i).
  void appendFactorRow(int i) {
    if (nC > 0) {
      memcpy(L + (size_t)nC * nskip, ell, (size_t)nC * sizeof(dReal));
      d[nC] = dReal(1) / (Aii(i) - dDot(ell, Dell, nC));
    } else {
      d[0] = dReal(1) / Aii(i);
    }
    swapProblem(A, x, b, w, lo, hi, p, state, findex, n, nC, i, nskip, 1, work);
    C[nC] = nC;
    ++nC;
  }

  void transfer_i_to_C(int i) { appendFactorRow(i); }
  void transfer_i_to_N(int /*i*/) { ++nN; }  // i is already at position nC + nN

  void transfer_i_from_N_to_C(int i) {
    if (nC > 0) computeDellEll(i);
    appendFactorRow(i);
    --nN;
  }

  void transfer_i_from_C_to_N(int i) {
    int j = 0;
    for (; j < nC; ++j)
      if (C[j] == i) break;
    dIASSERT(j < nC);
    kyn::ldltRemove(A, C, L, d, n, nC, j, nskip, work);
    // Position nC-1 moves to i: its factor row must now point there.
    int k = 0;
    for (; k < nC; ++k)
      if (C[k] == nC - 1) break;
    dIASSERT(k < nC);
    C[k] = C[j];
    memmove(C + j, C + j + 1, (size_t)(nC - j - 1) * sizeof(int));
    swapProblem(A, x, b, w, lo, hi, p, state, findex, n, i, nC - 1, nskip, 1, work);
    --nC;
    ++nN;
  }

  // x and w back into the caller's order (through `copy`, n elements).
  void unpermute(dReal *copy) {
    memcpy(copy, x, (size_t)n * sizeof(dReal));
    for (int j = 0; j < n; ++j) x[p[j]] = copy[j];
    memcpy(copy, w, (size_t)n * sizeof(dReal));
    for (int j = 0; j < n; ++j) w[p[j]] = copy[j];
  }
};

enum Event { kIJoinsC = 1, kIToLo, kIToHi, kNToC, kCToLo, kCToHi };

// The driving loop over variables nub..n-1. delta_w also serves as the solver's tmp.
void drive(dLCP &lcp, dReal *delta_x, dReal *delta_w) {
  const int n = lcp.n;
  dReal *const x = lcp.x;
  dReal *const w = lcp.w;
  dReal *const b = lcp.b;
  dReal *const lo = lcp.lo;
  dReal *const hi = lcp.hi;
  int *const state = lcp.state;
  int *const findex = lcp.findex;
  bool frictionBoundsSet = false;

  for (int i = lcp.getNub(); i < n; ++i) {
    // Friction bounds, once all normal variables have been solved: +-|mu * normal|, and 0 (never 0 * inf)
    // when the normal force is 0.
    if (!frictionBoundsSet && findex && findex[i] >= 0) {
      for (int j = 0; j < n; ++j) delta_w[lcp.p[j]] = x[j];
      for (int k = i; k < n; ++k) {
        if (findex[k] < 0) continue;
        const dReal f = delta_w[findex[k]];
        if (f == 0) {
          hi[k] = 0;
          lo[k] = 0;
        } else {
          hi[k] = fabsf(hi[k] * f);
          lo[k] = -hi[k];
        }
      }
      frictionBoundsSet = true;
    }

    w[i] = lcp.AiC_times_qC(i, x) + lcp.AiN_times_qN(i, x) - b[i];

    if (lo[i] == 0 && w[i] >= 0) {
      state[i] = 0;
      lcp.transfer_i_to_N(i);
      continue;
    }
    if (hi[i] == 0 && w[i] <= 0) {
      state[i] = 1;
      lcp.transfer_i_to_N(i);
      continue;
    }
    if (w[i] == 0) {
      lcp.solve1(delta_x, i, 0, 1);
      lcp.transfer_i_to_C(i);
      continue;
    }

    int zeroSteps = 0;
    for (;;) {
      // Drive x_i so that w_i moves towards 0.
      int dir;
      dReal dirf;
      if (w[i] <= 0) {
        dir = 1;
        dirf = 1;
      } else {
        dir = -1;
        dirf = -1;
      }
      lcp.solve1(delta_x, i, dir, 0);
      lcp.pN_equals_ANC_times_qC(delta_w, delta_x);
      lcp.pN_plusequals_ANi(delta_w, i, dir);
      delta_w[i] = lcp.AiC_times_qC(i, delta_x) + lcp.Aii(i) * dirf;

      // The nearest event along the step; a later candidate wins only when strictly nearer.
      dReal s = -w[i] / delta_w[i];
      int event = kIJoinsC;
      int si = 0;
      if (dir < 0) {
        if (finiteLo(lo[i])) {
          const dReal s2 = (lo[i] - x[i]) / dirf;
          if (s2 < s) {
            s = s2;
            event = kIToLo;
          }
        }
      } else if (finiteHi(hi[i])) {
        const dReal s2 = (hi[i] - x[i]) / dirf;
        if (s2 < s) {
          s = s2;
          event = kIToHi;
        }
      }
      const int nC = lcp.numC(), nN = lcp.numN();
      for (int k = nC; k < nC + nN; ++k) {
        // A w in N heading through 0; variables pinned at lo = hi = 0 never leave N.
        if ((state[k] == 0 && delta_w[k] < 0) || (state[k] != 0 && delta_w[k] > 0)) {
          if (lo[k] == 0 && hi[k] == 0) continue;
          const dReal s2 = -w[k] / delta_w[k];
          if (s2 < s) {
            s = s2;
            event = kNToC;
            si = k;
          }
        }
      }
      for (int k = lcp.getNub(); k < nC; ++k) {
        if (delta_x[k] < 0 && finiteLo(lo[k])) {
          const dReal s2 = (lo[k] - x[k]) / delta_x[k];
          if (s2 < s) {
            s = s2;
            event = kCToLo;
            si = k;
          }
        }
        if (delta_x[k] > 0 && finiteHi(hi[k])) {
          const dReal s2 = (hi[k] - x[k]) / delta_x[k];
          if (s2 < s) {
            s = s2;
            event = kCToHi;
            si = k;
          }
        }
      }

      // A zero step is a degenerate pivot: an index whose w (or x) already sits at its event value changes
      // set without anything moving, as when a resting contact between two bodies under the same gravity
      // has b = 0. It is taken, but only a bounded number of times for one driving index, since repeated
      // zero steps could cycle. Only an index with x at a bound and w = 0 moves on a zero step, and such an
      // index may have to enter the clamped set and leave it again before the driving index can move, so
      // the bound allows two such moves per variable. A negative step (an indefinite problem) and a step that
      // is not a number stop the solve: the latter would spread NaN through every force.
      if (s == 0 && zeroSteps < 2 * n) {
        ++zeroSteps;
      } else if (!(s > 0)) {
        dMessage(d_ERR_LCP, "LCP internal error, s <= 0 (s=%.4e)", (double)s);
        if (i < n - 1) {
          for (int k = i; k < n; ++k) {
            x[k] = 0;
            w[k] = 0;
          }
        }
        return;
      }

      lcp.pC_plusequals_s_times_qC(x, s, delta_x);
      x[i] += s * dirf;
      lcp.pN_plusequals_s_times_qN(w, s, delta_w);
      w[i] += s * delta_w[i];

      bool done = true;
      switch (event) {
        case kIJoinsC:
          w[i] = 0;
          lcp.transfer_i_to_C(i);
          break;
        case kIToLo:
          x[i] = lo[i];
          state[i] = 0;
          lcp.transfer_i_to_N(i);
          break;
        case kIToHi:
          x[i] = hi[i];
          state[i] = 1;
          lcp.transfer_i_to_N(i);
          break;
        case kNToC:
          w[si] = 0;
          lcp.transfer_i_from_N_to_C(si);
          done = false;
          break;
        case kCToLo:
          x[si] = lo[si];
          state[si] = 0;
          lcp.transfer_i_from_C_to_N(si);
          done = false;
          break;
        default:  // kCToHi
          x[si] = hi[si];
          state[si] = 1;
          lcp.transfer_i_from_C_to_N(si);
          done = false;
          break;
      }
      if (done) break;
    }
  }
}

void solve(const Scratch &s, int n, dReal *A, dReal *x, dReal *b, dReal *w, int nub, dReal *lo, dReal *hi,
           int *findex) {
  dLCP lcp(n, nub, A, x, b, w, lo, hi, s.L, s.d, s.Dell, s.ell, s.delta_w, s.state, findex, s.p, s.C, s.Arows,
           s.work);
  drive(lcp, s.delta_x, s.delta_w);
  lcp.unpermute(s.delta_w);
}

}  // namespace

size_t dxLCPScratchSize(int n) { return Scratch::bytes(n); }

void dxSolveLCP(void *scratch, int n, dReal *A, dReal *x, dReal *b, dReal *w, int nub, dReal *lo, dReal *hi,
                int *findex) {
  if (dUNLIKELY(!(n >= 1 && A && x && b && w && lo && hi && nub >= 0 && nub <= n)))
    dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", "dSolveLCP");
  // A friction index names the variable whose solution is read to set the bounds: it must exist.
  if (findex) {
    for (int k = 0; k < n; ++k)
      if (dUNLIKELY(findex[k] >= n)) dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", "dSolveLCP");
  }

  if (nub == n) {
    // Everything unbounded: A x = b directly, w = 0.
    const int nskip = dPAD(n);
    dFactorLDLT(A, w, n, nskip);
    dSolveLDLT(A, w, b, n, nskip);
    memcpy(x, b, (size_t)n * sizeof(dReal));
    for (int k = 0; k < n; ++k) w[k] = 0;
    return;
  }
  for (int k = 0; k < n; ++k) {
    if (dUNLIKELY(!(lo[k] <= 0 && hi[k] >= 0)))
      dDebug(d_ERR_IASSERT, "assertion \"lo[k] <= 0 && hi[k] >= 0\" failed in %s() [%s]", "dSolveLCP", "lcp");
  }
  dIASSERT(scratch && (reinterpret_cast<uintptr_t>(scratch) & 15) == 0);
  solve(Scratch(scratch, n), n, A, x, b, w, nub, lo, hi, findex);
}

// ---- public entries ----------------------------------------------------------------------------------------

namespace {

// A heap block for one public call, 16-byte aligned.
struct CallScratch {
  void *block;
  size_t bytes;
  explicit CallScratch(int n) : bytes(Scratch::bytes(n) + 16) { block = dAlloc(bytes); }
  ~CallScratch() { dFree(block, bytes); }
  void *aligned() const {
    return reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  }
};

}  // namespace

extern "C" void dSolveLCP(int n, dReal *A, dReal *x, dReal *b, dReal *w, int nub, dReal *lo, dReal *hi,
                          int *findex) {
  if (dUNLIKELY(!(n >= 1 && A && x && b && w && lo && hi && nub >= 0 && nub <= n)))
    dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", "dSolveLCP");
  if (nub == n) {
    dxSolveLCP(nullptr, n, A, x, b, w, nub, lo, hi, findex);
    return;
  }
  CallScratch scratch(n);
  dxSolveLCP(scratch.aligned(), n, A, x, b, w, nub, lo, hi, findex);
}

extern "C" void dSolveLCPBasic(int n, dReal *A, dReal *x, dReal *b, dReal *w, int nub, dReal * /*lo*/,
                               dReal * /*hi*/) {
  dAASSERT(n >= 1 && A && x && b && w && nub == 0);
  CallScratch call(n);
  const Scratch s(call.aligned(), n);
  // x >= 0, w >= 0: the bounds 0 and +inf, in scratch so that the caller's arrays stay untouched.
  for (int k = 0; k < n; ++k) {
    s.lo[k] = 0;
    s.hi[k] = dInfinity;
  }
  solve(s, n, A, x, b, w, 0, s.lo, s.hi, nullptr);
}

// ---- self-test ---------------------------------------------------------------------------------------------

extern "C" void dTestSolveLCP(void) {
  const int n = 100;
  const int nub = 50;
  const int nskip = dPAD(n);
  const size_t matBytes = (size_t)n * nskip * sizeof(dReal);
  const size_t vecBytes = (size_t)n * sizeof(dReal);
  // Matrices and vectors of the test, from the heap: 10 n^2 bytes would crowd a small stack.
  const size_t total = 3 * matBytes + 9 * vecBytes;
  dReal *block = static_cast<dReal *>(dAlloc(total));
  dReal *A = block;
  dReal *A2 = A + (size_t)n * nskip;
  dReal *R = A2 + (size_t)n * nskip;
  dReal *x = R + (size_t)n * nskip;
  dReal *b = x + n, *w = b + n, *lo = w + n, *hi = lo + n, *tmp1 = hi + n, *tmp2 = tmp1 + n, *lo2 = tmp2 + n,
        *hi2 = lo2 + n;

  CallScratch scratch(n);
  printf("dTestSolveLCP()\n");
  double totalMs = 0;
  for (int count = 0; count < 1000; ++count) {
    // A = R R^T is positive (semi-)definite; b = A x + noise, so the unbounded part has a solution near x.
    dMakeRandomMatrix(R, n, n, 1.0f);
    dMultiply2(A, R, R, n, n, n);
    dMakeRandomMatrix(x, n, 1, 1.0f);
    dMultiply0(b, A, x, n, n, 1);
    for (int i = 0; i < n; ++i) b[i] += (dRandReal() * dReal(0.2)) - dReal(0.1);
    for (int i = 0; i < nub; ++i) lo[i] = -dInfinity;
    for (int i = 0; i < nub; ++i) hi[i] = dInfinity;
    for (int i = nub; i < n; ++i) lo[i] = -dRandReal() - dReal(0.01);
    for (int i = nub; i < n; ++i) hi[i] = dRandReal() + dReal(0.01);

    memcpy(A2, A, matBytes);
    dClearUpperTriangle(A2, n);
    memcpy(tmp1, b, vecBytes);
    memcpy(lo2, lo, vecBytes);
    memcpy(hi2, hi, vecBytes);
    const auto start = std::chrono::steady_clock::now();
    dxSolveLCP(scratch.aligned(), n, A2, x, tmp1, w, nub, lo2, hi2, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // A x = b + w.
    dMultiply0(tmp1, A, x, n, n, 1);
    for (int i = 0; i < n; ++i) tmp2[i] = b[i] + w[i];
    const dReal diff = dMaxDifference(tmp1, tmp2, n, 1);
    if (diff > dReal(1e-4)) dDebug(0, "A*x = b+w, maximum difference = %.6e", (double)diff);

    int atLo = 0, atHi = 0, clamped = 0;
    for (int i = 0; i < n; ++i) {
      if (x[i] == lo[i] && w[i] >= 0) {
        ++atLo;
      } else if (x[i] == hi[i] && w[i] <= 0) {
        ++atHi;
      } else if (x[i] > lo[i] && x[i] < hi[i] && w[i] == 0) {
        ++clamped;
      } else {
        dDebug(0, "FAILED: i=%d x=%.4e w=%.4e lo=%.4e hi=%.4e", i, (double)x[i], (double)w[i], (double)lo[i],
               (double)hi[i]);
      }
    }
    totalMs += ms;
    printf("passed: NL=%3d NH=%3d C=%3d   ", atLo, atHi, clamped);
    printf("time=%10.3f ms  avg=%10.4f\n", ms, totalMs / (count + 1));
  }
  dFree(block, total);
}
