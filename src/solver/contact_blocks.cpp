// Contact blocks of the iterative stepper: a manifold's normal rows found, their effective mass inverted
// once per step, the block visit (the unconstrained solution when it keeps every force non-negative, an exact
// solve of the small complementarity problem otherwise) and the world setting that switches blocks on.
#include "core/report.h"

#include "solver/contact_blocks.h"

#include <cmath>
#include <cstring>

#include <kyn/extensions.h>
#include <kyn/kynmath.h>

#include "math/simd4.h"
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
// singular (a face's four rows without CFM to part them): its rows stay rows of their own.
const double kSmallestPivotShare = 1e-5;

bool normalRow(const dxQuickProblem &p, int i) {
  return p.lo[i] == 0 && p.hi[i] == dInfinity && p.findex[i] < 0;
}

// A^-1 of the block, A's rows past n the identity's; false when a pivot falls below its share of the
// diagonal.
bool invertBlock(const F4 A[4], int n, F4 inv[4]) {
  // Gauss-Jordan elimination on [A | I] without row exchanges, which a positive definite A does not need:
  // each pivot is a Schur complement of A, positive, and is held against its share of A's diagonal.
  F4 left[4], right[4];
  for (int i = 0; i < 4; ++i) {
    left[i] = A[i];
    right[i] = F4{0, 0, 0, 0};
    right[i][i] = 1;
  }
  for (int k = 0; k < n; ++k) {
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
  for (int i = 0; i < n; ++i) x[i] = 0;
  for (int a = 0; a < k; ++a) x[idx[a]] = y[a];
  return true;
}

// The complementarity problem of a block: x >= 0 with w = A x - q >= 0 and x_i w_i = 0, A symmetric
// positive definite, by principal pivoting (the least index that breaks a condition changes sides), which
// ends for such an A; starting from every row active it usually takes one or two changes. A last resort
// after 64 changes (rounding that keeps the pivoting from settling) is x clamped at 0.
void solveBlockLcp(const double A[4][4], const double q[4], int n, double x[4]) {
  unsigned set = (1u << n) - 1;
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
    if (!invertBlock(A, n, inv)) return;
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

void dxSweepContactBlocks(const dxContactBlocks &blocks, dReal *fc) {
  for (int bi = 0; bi < blocks.count; ++bi) {
    const dxContactBlock &c = blocks.block[bi];
    dReal *f1 = fc + c.body1, *f2 = fc + c.body2;
    const F4 f1l = load4(f1), f1a = load4(f1 + 4), f2l = load4(f2), f2a = load4(f2 + 4);
    // J fc for the four rows at once, entry by entry.
    F4 dot = load4(c.Jt[0]) * splat4(f1l[0]);
    for (int e = 1; e < 3; ++e) dot = dot + load4(c.Jt[e]) * splat4(f1l[e]);
    for (int e = 0; e < 3; ++e) dot = dot + load4(c.Jt[3 + e]) * splat4(f1a[e]);
    for (int e = 0; e < 3; ++e) dot = dot + load4(c.Jt[6 + e]) * splat4(f2l[e]);
    for (int e = 0; e < 3; ++e) dot = dot + load4(c.Jt[9 + e]) * splat4(f2a[e]);
    const F4 lambda = F4{*c.force[0], *c.force[1], *c.force[2], *c.force[3]};
    const F4 r = load4(c.rhs) - load4(c.cfm) * lambda - dot;
    F4 next = lambda + load4(c.Ainv[0]) * splat4(r[0]);
    for (int k = 1; k < 4; ++k) next = next + load4(c.Ainv[k]) * splat4(r[k]);
    const I4 negative = next < splat4(0);
    if (negative[0] | negative[1] | negative[2] | negative[3]) {
      // Some force would pull: the block's complementarity problem A x = q + w, q = r + A lambda.
      double A[4][4], q[4], x[4];
      for (int i = 0; i < 4; ++i) {
        q[i] = r[i];
        for (int k = 0; k < 4; ++k) {
          A[i][k] = c.A[i][k];
          q[i] += double(c.A[i][k]) * lambda[k];
        }
      }
      solveBlockLcp(A, q, c.n, x);
      next = F4{dReal(x[0]), dReal(x[1]), dReal(x[2]), dReal(x[3])};
    }
    const F4 delta = next - lambda;
    for (int k = 0; k < 4; ++k) *c.force[k] = next[k];
    F4 g1l = f1l, g1a = f1a, g2l = f2l, g2a = f2a;
    for (int k = 0; k < 4; ++k) {
      const F4 d = splat4(delta[k]);
      g1l = g1l + d * load4(c.iMJ[k]);
      g1a = g1a + d * load4(c.iMJ[k] + 4);
      g2l = g2l + d * load4(c.iMJ[k] + 8);
      g2a = g2a + d * load4(c.iMJ[k] + 12);
    }
    store4(f1, g1l);
    store4(f1 + 4, g1a);
    store4(f2, g2l);
    store4(f2 + 4, g2a);
  }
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
