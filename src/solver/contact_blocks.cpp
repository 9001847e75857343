// Contact blocks of the iterative stepper: a manifold's normal rows found, their effective mass inverted
// once per step, the block visit (the unconstrained solution when it keeps every force non-negative, an exact
// solve of the small complementarity problem otherwise) and the world setting that switches blocks on.
#include "core/report.h"

#include "solver/contact_blocks.h"

#include <cmath>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <kyn/extensions.h>
#include <kyn/kynmath.h>

#include "math/simd4.h"
#include "solver/batched_rows.h"
#include "world/records.h"

#if !defined(KYN_SIMD4_VECTOR)
#error "the contact blocks are built in the 4-lane vector type of GCC and clang"
#endif

namespace {

using kyn::F4;
using kyn::I4;
using kyn::load4;
using kyn::splat4;
using kyn::store4;

// A pivot of A's factorisation below this share of its diagonal entry marks the block as too close to
// singular (a face's four rows without CFM to part them): it is no block, its rows are swept as before.
const double kSmallestPivotShare = 1e-5;

bool normalRow(const dxQuickProblem &p, int i) {
  return p.lo[i] == 0 && p.hi[i] == dInfinity && p.findex[i] < 0;
}

// A^-1 of the block, A's rows past n the identity's; false when a pivot falls below its share of the
// diagonal.
bool invertBlock(const F4 A[4], F4 inv[4]) {
  // Gauss-Jordan elimination on [A | I] without row exchanges, which a positive definite A does not need:
  // each pivot is a Schur complement of A, positive, and is held against its share of A's diagonal. The
  // padding rows' pivots are 1 and change nothing else.
  F4 left[4] = {A[0], A[1], A[2], A[3]};
  F4 right[4] = {F4{1, 0, 0, 0}, F4{0, 1, 0, 0}, F4{0, 0, 1, 0}, F4{0, 0, 0, 1}};
  for (int k = 0; k < 4; ++k) {
    const dReal pivot = left[k][k];
    if (!(pivot > dReal(kSmallestPivotShare) * A[k][k])) return false;
    const F4 scale = splat4(1 / pivot);
    left[k] = left[k] * scale;
    right[k] = right[k] * scale;
    for (int i = 0; i < 4; ++i) {
      if (i == k) continue;
      const F4 f = splat4(left[i][k]);
      left[i] = left[i] - f * left[k];
      right[i] = right[i] - f * right[k];
    }
  }
  for (int i = 0; i < 4; ++i) inv[i] = right[i];
  return true;
}

// Solves A_SS x_S = q_S over the rows in `set` (Gaussian elimination with partial pivoting, in double),
// x = 0 elsewhere. False when the subsystem is singular.
bool solveSubset(const double A[4][4], const double q[4], int n, unsigned set, double x[4]) {
  int idx[4], k = 0;
  for (int i = 0; i < n; ++i)
    if (set & (1u << i)) idx[k++] = i;
  double M[4][5];
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) M[a][b] = A[idx[a]][idx[b]];
    M[a][k] = q[idx[a]];
  }
  for (int c = 0; c < k; ++c) {
    int pivot = c;
    for (int r = c + 1; r < k; ++r)
      if (std::fabs(M[r][c]) > std::fabs(M[pivot][c])) pivot = r;
    if (M[pivot][c] == 0) return false;
    if (pivot != c)
      for (int e = 0; e <= k; ++e) {
        const double t = M[c][e];
        M[c][e] = M[pivot][e];
        M[pivot][e] = t;
      }
    for (int r = c + 1; r < k; ++r) {
      const double f = M[r][c] / M[c][c];
      for (int e = c; e <= k; ++e) M[r][e] -= f * M[c][e];
    }
  }
  double y[4];
  for (int c = k - 1; c >= 0; --c) {
    double s = M[c][k];
    for (int e = c + 1; e < k; ++e) s -= M[c][e] * y[e];
    y[c] = s / M[c][c];
  }
  for (int i = 0; i < 4; ++i) x[i] = 0;
  for (int a = 0; a < k; ++a) x[idx[a]] = y[a];
  return true;
}

// The complementarity problem of a block: x >= 0 with w = A x - q >= 0 and x_i w_i = 0, A symmetric
// positive definite, by principal pivoting (the least index that breaks a condition changes sides), which
// ends for such an A from any start; started from the rows `active` (bits) that the unconstrained solution
// pushes, it usually takes no change or one. A last resort after 64 changes (rounding that keeps the
// pivoting from settling) is x clamped at 0.
void solveBlockLcp(const double A[4][4], const double q[4], int n, unsigned active, double x[4]) {
  // The padding rows past n keep a zero force.
  for (int i = 0; i < 4; ++i) x[i] = 0;
  unsigned set = active & ((1u << n) - 1);
  for (int change = 0; change < 64; ++change) {
    if (!solveSubset(A, q, n, set, x)) break;
    int flip = -1;
    for (int i = 0; i < n && flip < 0; ++i) {
      if (set & (1u << i)) {
        if (x[i] < 0) flip = i;
      } else {
        double w = -q[i];
        for (int k = 0; k < n; ++k) w += A[i][k] * x[k];
        if (w < -1e-9 * (std::fabs(q[i]) + 1e-30)) flip = i;
      }
    }
    if (flip < 0) return;
    set ^= 1u << flip;
  }
  for (int i = 0; i < n; ++i)
    if (!(x[i] > 0)) x[i] = 0;
}

}  // namespace

void dxFindContactBlocks(dxArena *arena, const dxQuickProblem &p, const dReal *invMass, const dReal *invI,
                         dReal *const *force, int spareSlot, dxContactBlocks *blocks) {
  const int m = p.m;
  blocks->count = 0;
  int candidates = 0;
  for (int i = 0; i < m; ++i) candidates += normalRow(p, i);
  const int most = candidates / dxContactBlockMinRows;
  blocks->block = arena->allocArray<dxContactBlock>(most > 0 ? most : 1);
  blocks->rowsOf = arena->allocArray<int>((size_t)dxContactBlockRows * (most > 0 ? most : 1));
  // The force of a padding row: kept at 0 by its zero change.
  dReal *padding = arena->allocArray<dReal>(dxContactBlockRows);
  for (int k = 0; k < dxContactBlockRows; ++k) padding[k] = 0;

  // Runs of normal rows: each joins the open run when it joins the same two bodies and the run is not full;
  // a run of at least two rows becomes a block when its A is safely positive definite.
  int run[dxContactBlockRows], runLength = 0;
  auto closeRun = [&]() {
    const int n = runLength;
    runLength = 0;
    if (n < dxContactBlockMinRows) return;
    dxContactBlock &c = blocks->block[blocks->count];
    const int b1 = p.jb[2 * run[0]], b2 = p.jb[2 * run[0] + 1];
    std::memset(c.Jt, 0, sizeof c.Jt);
    std::memset(c.iMJ, 0, sizeof c.iMJ);
    for (int k = 0; k < dxContactBlockRows; ++k) {
      c.rhs[k] = c.cfm[k] = 0;
      c.force[k] = padding + k;
    }
    for (int k = 0; k < n; ++k) {
      const int i = run[k];
      const dReal *J = p.J + 12 * i;
      for (int e = 0; e < 6; ++e) c.Jt[e][k] = J[e];
      dReal *g = c.iMJ[k];
      for (int e = 0; e < 3; ++e) g[e] = invMass[b1] * J[e];
      dMULTIPLY0_331(g + 4, invI + 12 * b1, J + 3);
      if (b2 >= 0) {
        for (int e = 6; e < 12; ++e) c.Jt[e][k] = J[e];
        for (int e = 0; e < 3; ++e) g[8 + e] = invMass[b2] * J[6 + e];
        dMULTIPLY0_331(g + 12, invI + 12 * b2, J + 9);
      }
      c.rhs[k] = p.rhs[i];
      c.cfm[k] = p.cfm[i];
      c.force[k] = force[i];
    }
    // A = J M^-1 J^T + CFM/h column by column: column s is the rows' J times M^-1 J^T of row s. The rigid
    // part of a face has rank three; the CFM on the diagonal keeps A invertible.
    F4 A[4];
    for (int s = 0; s < dxContactBlockRows; ++s) {
      const dReal *g = c.iMJ[s];
      F4 col = load4(c.Jt[0]) * splat4(g[0]);
      for (int e = 1; e < 3; ++e) col = col + load4(c.Jt[e]) * splat4(g[e]);
      for (int e = 0; e < 3; ++e) col = col + load4(c.Jt[3 + e]) * splat4(g[4 + e]);
      for (int e = 0; e < 3; ++e) col = col + load4(c.Jt[6 + e]) * splat4(g[8 + e]);
      for (int e = 0; e < 3; ++e) col = col + load4(c.Jt[9 + e]) * splat4(g[12 + e]);
      col[s] += s < n ? c.cfm[s] : dReal(1);
      A[s] = col;
    }
    // The two triangles made equal against rounding (A is symmetric, so rows and columns are alike).
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s < r; ++s) A[r][s] = A[s][r] = (A[r][s] + A[s][r]) / 2;
    F4 inv[4];
    if (!invertBlock(A, inv)) return;
    for (int r = 0; r < 4; ++r) {
      store4(c.A[r], A[r]);
      store4(c.Ainv[r], inv[r]);  // symmetric: row r is column r
    }
    c.body1 = 8 * b1;
    c.body2 = 8 * (b2 >= 0 ? b2 : spareSlot);
    c.n = n;
    c.row = run[0];
    const int b = blocks->count++;
    for (int k = 0; k < dxContactBlockRows; ++k) blocks->rowsOf[dxContactBlockRows * b + k] = k < n ? run[k] : -1;
  };
  for (int i = 0; i < m; ++i) {
    if (!normalRow(p, i)) continue;
    if (runLength > 0) {
      const int first = run[0];
      if (runLength == dxContactBlockRows || p.jb[2 * i] != p.jb[2 * first] ||
          p.jb[2 * i + 1] != p.jb[2 * first + 1])
        closeRun();
    }
    run[runLength++] = i;
  }
  closeRun();
}

namespace {

// The block's complementarity problem A x = q + w, q = r + A lambda, for a visit whose unconstrained
// solution `next` leaves some force negative (some contact would pull).
kyn::F4 blockSolution(const dxContactBlock &c, kyn::F4 r, kyn::F4 lambda, kyn::F4 next) {
  double A[4][4], q[4], x[4];
  for (int i = 0; i < 4; ++i) {
    q[i] = r[i];
    for (int k = 0; k < 4; ++k) {
      A[i][k] = c.A[i][k];
      q[i] += double(c.A[i][k]) * lambda[k];
    }
  }
  unsigned active = 0;
  for (int i = 0; i < 4; ++i)
    if (next[i] > 0) active |= 1u << i;
  solveBlockLcp(A, q, c.n, active, x);
  return kyn::F4{dReal(x[0]), dReal(x[1]), dReal(x[2]), dReal(x[3])};
}

namespace portable {
using kyn::F4;
using kyn::I4;
using kyn::load4;
inline F4 madd4(F4 a, F4 b, F4 c) { return a * b + c; }
inline F4 broadcast4(const dReal *p) { return kyn::splat4(*p); }
struct B8 {
  F4 low, high;
};
inline B8 loadBody(const dReal *p) { return B8{load4(p), load4(p + 4)}; }
inline void storeBody(dReal *p, B8 v) {
  kyn::store4(p, v.low);
  kyn::store4(p + 4, v.high);
}
inline B8 maddBody(B8 acc, dReal d, const dReal *row) {
  const F4 s = kyn::splat4(d);
  return B8{acc.low + s * load4(row), acc.high + s * load4(row + 4)};
}
#include "solver/contact_block_sweep.h"
}  // namespace portable

}  // namespace

#if defined(__GNUC__) && defined(__x86_64__)
#define KYN_CONTACT_BLOCKS_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace {
namespace avx2 {
using kyn::F4;
using kyn::I4;
using kyn::load4;
inline F4 madd4(F4 a, F4 b, F4 c) { return (F4)_mm_fmadd_ps((__m128)a, (__m128)b, (__m128)c); }
inline F4 broadcast4(const dReal *p) { return (F4)_mm_broadcast_ss(p); }
typedef __m256 B8;
inline B8 loadBody(const dReal *p) { return _mm256_loadu_ps(p); }
inline void storeBody(dReal *p, B8 v) { _mm256_storeu_ps(p, v); }
inline B8 maddBody(B8 acc, dReal d, const dReal *row) {
  return _mm256_fmadd_ps(_mm256_set1_ps(d), _mm256_loadu_ps(row), acc);
}
#include "solver/contact_block_sweep.h"
}  // namespace avx2
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

void dxSweepContactBlocks(const dxContactBlocks &blocks, dReal *fc) {
#if defined(KYN_CONTACT_BLOCKS_AVX2)
  if (dxCurrentBatchPath() == dxBatchAvx2Fma) {
    avx2::sweepBlocks(blocks, fc);
    return;
  }
#endif
  portable::sweepBlocks(blocks, fc);
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void dWorldSetQuickStepContactBlocks(dWorldID w, int on) {
  dAASSERT(w);
  w->qs.contact_blocks = on != 0;
}

int dWorldGetQuickStepContactBlocks(dWorldID w) {
  dAASSERT(w);
  return w->qs.contact_blocks;
}
