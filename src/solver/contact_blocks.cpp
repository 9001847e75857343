// Contact blocks of the iterative stepper: a manifold's normal rows found, their effective mass inverted
// once per step, the block visit (the unconstrained solution when it keeps every force non-negative, an exact
// solve of the small complementarity problem otherwise) and the world setting that switches blocks on.
#include "core/report.h"

#include "solver/contact_blocks.h"

#include <cmath>
#include <cstddef>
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

// Every lane of v set to its lane `Lane`.
template <int Lane>
inline F4 lane4(F4 v) {
#if defined(__clang__)
  return __builtin_shufflevector(v, v, Lane, Lane, Lane, Lane);
#else
  return __builtin_shuffle(v, I4{Lane, Lane, Lane, Lane});
#endif
}

// Step K of Gauss-Jordan elimination on [left | right]: row K scaled by its pivot, then taken from the
// other rows; false when the pivot falls below its share of A's diagonal entry, diagonal.
template <int K>
inline bool eliminate(F4 left[4], F4 right[4], dReal diagonal) {
  const dReal pivot = left[K][K];
  if (!(pivot > dReal(kSmallestPivotShare) * diagonal)) return false;
  const F4 scale = splat4(1 / pivot);
  left[K] = left[K] * scale;
  right[K] = right[K] * scale;
  for (int i = 0; i < 4; ++i) {
    if (i == K) continue;
    const F4 f = lane4<K>(left[i]);
    left[i] = left[i] - f * left[K];
    right[i] = right[i] - f * right[K];
  }
  return true;
}

// A^-1 of the block, A's rows past n the identity's; false when a pivot falls below its share of the
// diagonal.
bool invertBlock(const F4 A[4], F4 inv[4]) {
  // Gauss-Jordan elimination on [A | I] without row exchanges, which a positive definite A does not need:
  // each pivot is a Schur complement of A, positive, and is held against its share of A's diagonal. The
  // padding rows' pivots are 1 and change nothing else.
  F4 left[4] = {A[0], A[1], A[2], A[3]};
  F4 right[4] = {F4{1, 0, 0, 0}, F4{0, 1, 0, 0}, F4{0, 0, 1, 0}, F4{0, 0, 0, 1}};
  if (!eliminate<0>(left, right, A[0][0]) || !eliminate<1>(left, right, A[1][1]) ||
      !eliminate<2>(left, right, A[2][2]) || !eliminate<3>(left, right, A[3][3]))
    return false;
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

namespace {

// r[i] lane j := r[j] lane i, for four 4-lane vectors.
inline void transpose4(F4 r[4]) {
#if defined(__clang__)
  const F4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
  const F4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
  r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#else
  const F4 t0 = __builtin_shuffle(r[0], r[1], I4{0, 4, 1, 5}), t1 = __builtin_shuffle(r[0], r[1], I4{2, 6, 3, 7});
  const F4 t2 = __builtin_shuffle(r[2], r[3], I4{0, 4, 1, 5}), t3 = __builtin_shuffle(r[2], r[3], I4{2, 6, 3, 7});
  r[0] = __builtin_shuffle(t0, t2, I4{0, 1, 4, 5});
  r[1] = __builtin_shuffle(t0, t2, I4{2, 3, 6, 7});
  r[2] = __builtin_shuffle(t1, t3, I4{0, 1, 4, 5});
  r[3] = __builtin_shuffle(t1, t3, I4{2, 3, 6, 7});
#endif
}

// What a block's record is made of, for the n rows `run` (all between bodies b1 and b2, b2 -1 for none),
// the four rows side by side in the lanes:
//   Jt[e] lane k   entry e of row k's Jacobian (J1l 0..2, J1a 3..5, J2l 6..8, J2a 9..11); zero past n and on
//                  the side of a missing second body
//   g[a] lane k    entry a of row k's M^-1 J^T in the accumulators' layout (body 1 linear 0..2, angular
//                  4..6, body 2 at 8..14, zero at 3, 7, 11, 15)
//   A, inv         A = J M^-1 J^T + CFM/h and its inverse, row by row (both symmetric); the padding rows'
//                  the identity's
struct BlockTerms {
  F4 Jt[12];
  F4 g[16];
  F4 A[4], inv[4];
};

// The terms of a block: the Jacobians transposed in, M^-1 J^T formed entry by entry (the inverse inertia
// is world frame, 3x4 row by row), A column by column. False when A is too close to singular.
bool formBlock(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, const int run[], int n, int b1,
               int b2, BlockTerms &t) {
  F4 *Jt = t.Jt;
  for (int k = 0; k < dxContactBlockRows; ++k) {
    if (k < n) {
      const dReal *J = p.J + 12 * run[k];
      Jt[k] = load4(J);
      Jt[4 + k] = load4(J + 4);
      Jt[8 + k] = load4(J + 8);
    } else {
      Jt[k] = Jt[4 + k] = Jt[8 + k] = splat4(0);
    }
  }
  transpose4(Jt);
  transpose4(Jt + 4);
  transpose4(Jt + 8);
  if (b2 < 0)
    for (int e = 6; e < 12; ++e) Jt[e] = splat4(0);

  F4 *g = t.g;
  for (int side = 0; side < 2; ++side) {
    const int b = side == 0 ? b1 : b2;
    F4 *out = g + 8 * side;
    const F4 *in = Jt + 6 * side;
    if (b < 0) {
      for (int a = 0; a < 8; ++a) out[a] = splat4(0);
      continue;
    }
    const F4 m = splat4(invMass[b]);
    const dReal *I = invI + 12 * b;
    for (int e = 0; e < 3; ++e) {
      out[e] = m * in[e];
      out[4 + e] = splat4(I[4 * e]) * in[3] + splat4(I[4 * e + 1]) * in[4] + splat4(I[4 * e + 2]) * in[5];
    }
    out[3] = out[7] = splat4(0);
  }

  // A column s = the rows' J times M^-1 J^T of row s, the two triangles then made equal against rounding
  // (A is symmetric, so its columns are its rows). The rigid part of a face has rank three; the CFM on the
  // diagonal keeps A invertible.
  static const int kAccumulatorOf[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
  F4 At[4];
  for (int s = 0; s < dxContactBlockRows; ++s) {
    F4 col = splat4(0);
    for (int e = 0; e < 12; ++e) col = col + Jt[e] * splat4(g[kAccumulatorOf[e]][s]);
    t.A[s] = At[s] = col;
  }
  transpose4(At);
  // The diagonal gets CFM/h, a padding row's (zero so far) 1: added in lane masks, which leaves the other
  // entries as they are (none is -0).
  dReal diagonal[4];
  for (int s = 0; s < dxContactBlockRows; ++s) diagonal[s] = s < n ? p.cfm[run[s]] : dReal(1);
  static const I4 kLane[4] = {I4{-1, 0, 0, 0}, I4{0, -1, 0, 0}, I4{0, 0, -1, 0}, I4{0, 0, 0, -1}};
  const F4 added = load4(diagonal);
  for (int s = 0; s < dxContactBlockRows; ++s)
    t.A[s] = (t.A[s] + At[s]) * splat4(dReal(0.5)) + (F4)((I4)added & kLane[s]);
  return invertBlock(t.A, t.inv);
}

// Whether the rows share their direction: J1l the same in every row, and J2l its negation in every row
// unless there is no second body.
bool sharesDirection(const dxQuickProblem &p, const int run[], int n, int b2) {
  const dReal *first = p.J + 12 * run[0];
  for (int k = 0; k < n; ++k) {
    const dReal *J = p.J + 12 * run[k];
    for (int e = 0; e < 3; ++e) {
      if (J[e] != first[e]) return false;
      if (b2 >= 0 && J[6 + e] != -first[e]) return false;
    }
  }
  return true;
}

// The head both records share: bodies, rows, where the forces are kept, rhs and cfm.
template <class Block>
void storeHead(const dxQuickProblem &p, const int run[], int n, int body1, int body2, dReal *const *force,
               dReal *padding, Block &c) {
  c.body1 = body1;
  c.body2 = body2;
  c.n = n;
  c.row = run[0];
  for (int k = 0; k < dxContactBlockRows; ++k) {
    c.rhs[k] = k < n ? p.rhs[run[k]] : dReal(0);
    c.cfm[k] = k < n ? p.cfm[run[k]] : dReal(0);
    c.force[k] = k < n ? force[run[k]] : padding + k;
  }
}

// The general record: M^-1 J^T transposed back out, row by row.
void storeBlock(BlockTerms &t, dxContactBlock &c) {
  for (int e = 0; e < 12; ++e) store4(c.Jt[e], t.Jt[e]);
  for (int quarter = 0; quarter < 4; ++quarter) {
    transpose4(t.g + 4 * quarter);
    for (int k = 0; k < dxContactBlockRows; ++k) store4(c.iMJ[k] + 4 * quarter, t.g[4 * quarter + k]);
  }
  for (int r = 0; r < 4; ++r) {
    store4(c.A[r], t.A[r]);
    store4(c.Ainv[r], t.inv[r]);  // symmetric: row r is column r
  }
}

// The face record: the common linear entries from row 0 (lane 0 of the transposed terms), the angular ones
// entry by entry and, transposed back out, row by row.
void storeFace(BlockTerms &t, dxFaceBlock &c) {
  for (int e = 0; e < 3; ++e) {
    c.normal[e] = t.Jt[e][0];
    c.lin1[e] = t.g[e][0];
    c.lin2[e] = t.g[8 + e][0];
  }
  c.normal[3] = c.lin1[3] = c.lin2[3] = 0;
  for (int e = 0; e < 3; ++e) {
    store4(c.Ja[e], t.Jt[3 + e]);
    store4(c.Ja[3 + e], t.Jt[9 + e]);
  }
  transpose4(t.g + 4);
  transpose4(t.g + 12);
  for (int k = 0; k < dxContactBlockRows; ++k) {
    store4(c.iMJa[k], t.g[4 + k]);
    store4(c.iMJa[k] + 4, t.g[12 + k]);
  }
  for (int r = 0; r < 4; ++r) {
    store4(c.A[r], t.A[r]);
    store4(c.Ainv[r], t.inv[r]);
  }
}

// The order a pass visits count blocks in: the order of their rows (which passes the load down a stack
// in a few sweeps), except that a block that shares a body with the one just visited waits for the first
// of the next kLookAhead waiting blocks that does not (the spare slot of a block without a second body
// counts as a body: the visits write it back), so that one visit's loads need not wait for the stores of
// the one before.
template <class Block>
int *visitingOrder(dxArena *arena, const Block *block, int count, int /*spareSlot*/) {
  constexpr int kLookAhead = 8;
  int *order = arena->allocArray<int>(count > 0 ? count : 1);
  bool *visited = arena->allocArray<bool>(count > 0 ? count : 1);
  std::memset(visited, 0, sizeof(bool) * count);
  int first = 0;
  std::int32_t last1 = -1, last2 = -1;
  for (int pos = 0; pos < count; ++pos) {
    while (visited[first]) ++first;
    int pick = first;
    for (int b = first, looked = 0; b < count && looked < kLookAhead; ++b) {
      if (visited[b]) continue;
      ++looked;
      const std::int32_t b1 = block[b].body1, b2 = block[b].body2;
      if (b1 != last1 && b1 != last2 && b2 != last1 && b2 != last2) {
        pick = b;
        break;
      }
    }
    order[pos] = pick;
    visited[pick] = true;
    last1 = block[pick].body1;
    last2 = block[pick].body2;
  }
  return order;
}

}  // namespace

void dxFindContactBlocks(dxArena *arena, const dxQuickProblem &p, const dReal *invMass, const dReal *invI,
                         dReal *const *force, int spareSlot, dxContactBlocks *blocks) {
  const int m = p.m;
  blocks->count = blocks->faceCount = 0;
  // The normal rows, listed once.
  int *normal = arena->allocArray<int>(m > 0 ? m : 1);
  int candidates = 0;
  for (int i = 0; i < m; ++i) {
    normal[candidates] = i;
    candidates += normalRow(p, i);
  }
  const int most = candidates / dxContactBlockMinRows > 0 ? candidates / dxContactBlockMinRows : 1;
  blocks->block = arena->allocArray<dxContactBlock>(most);
  blocks->rowsOf = arena->allocArray<int>((size_t)dxContactBlockRows * most);
  blocks->face = arena->allocArray<dxFaceBlock>(most);
  blocks->faceRowsOf = arena->allocArray<int>((size_t)dxContactBlockRows * most);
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
    const int b1 = p.jb[2 * run[0]], b2 = p.jb[2 * run[0] + 1];
    BlockTerms terms;
    if (!formBlock(p, invMass, invI, run, n, b1, b2, terms)) return;
    const int body1 = 8 * b1, body2 = 8 * (b2 >= 0 ? b2 : spareSlot);
    int *rowsOf;
    if (sharesDirection(p, run, n, b2)) {
      dxFaceBlock &c = blocks->face[blocks->faceCount];
      storeHead(p, run, n, body1, body2, force, padding, c);
      storeFace(terms, c);
      rowsOf = blocks->faceRowsOf + dxContactBlockRows * blocks->faceCount++;
    } else {
      dxContactBlock &c = blocks->block[blocks->count];
      storeHead(p, run, n, body1, body2, force, padding, c);
      storeBlock(terms, c);
      rowsOf = blocks->rowsOf + dxContactBlockRows * blocks->count++;
    }
    for (int k = 0; k < dxContactBlockRows; ++k) rowsOf[k] = k < n ? run[k] : -1;
  };
  for (int c = 0; c < candidates; ++c) {
    const int i = normal[c];
    if (runLength > 0) {
      const int first = run[0];
      if (runLength == dxContactBlockRows || p.jb[2 * i] != p.jb[2 * first] ||
          p.jb[2 * i + 1] != p.jb[2 * first + 1])
        closeRun();
    }
    run[runLength++] = i;
  }
  closeRun();
  blocks->order = visitingOrder(arena, blocks->block, blocks->count, spareSlot);
  blocks->faceOrder = visitingOrder(arena, blocks->face, blocks->faceCount, spareSlot);
}

namespace {

// The rows the unconstrained solution y = lambda + A^-1 r = A^-1 q (q = r + A lambda) leaves without a
// positive force, one or two of them (the set D), dropped from the block: their forces held at 0, the other
// rows' solving their rows of A x = q. With B = A^-1 that is x = B (q + e_D mu), mu the contact forces w_D
// the dropped rows' constraints take, found from x_D = 0:
//   B_DD mu = -y_D,   x = y + B_{:,D} mu.
// The block's answer when mu >= 0 and every kept force is non-negative (principal pivoting started from
// D stops there at once); false otherwise, and for more than two dropped rows.
template <class Block>
bool dropRows(const Block &c, F4 y, F4 *x) {
  unsigned drop = 0;
  for (int k = 0; k < c.n; ++k)
    if (!(y[k] > 0)) drop |= 1u << k;
  if (drop == 0) return false;
  const int j = __builtin_ctz(drop);
  const unsigned rest = drop & (drop - 1);
  F4 next;
  if (rest == 0) {
    // One row: mu_j = -y_j / B_jj >= 0, as y_j <= 0 and B_jj > 0.
    next = y + load4(c.Ainv[j]) * splat4(-y[j] / c.Ainv[j][j]);
  } else {
    const int k = __builtin_ctz(rest);
    if ((rest & (rest - 1)) != 0) return false;
    const dReal bjj = c.Ainv[j][j], bkk = c.Ainv[k][k], bjk = c.Ainv[j][k];
    const dReal det = bjj * bkk - bjk * bjk;
    if (!(det > 0)) return false;
    const dReal muJ = (bjk * y[k] - bkk * y[j]) / det, muK = (bjk * y[j] - bjj * y[k]) / det;
    if (!(muJ >= 0 && muK >= 0)) return false;
    next = y + load4(c.Ainv[j]) * splat4(muJ) + load4(c.Ainv[k]) * splat4(muK);
  }
  for (int k = 0; k < dxContactBlockRows; ++k) {
    if (k >= c.n || (drop & (1u << k))) {
      next[k] = 0;
    } else if (!(next[k] >= 0)) {
      return false;
    }
  }
  *x = next;
  return true;
}

// The block's complementarity problem A x = q + w, q = r + A lambda, for a visit whose unconstrained
// solution `next` leaves some force negative (some contact would pull): one or two rows dropped when that
// solves it, the exact solve otherwise.
template <class Block>
kyn::F4 blockSolution(const Block &c, kyn::F4 r, kyn::F4 lambda, kyn::F4 next) {
  F4 dropped;
  if (dropRows(c, next, &dropped)) return dropped;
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
inline B8 loadHalves(const dReal *low, const dReal *high) { return B8{load4(low), load4(high)}; }
inline void storeHalves(dReal *low, dReal *high, B8 v) {
  kyn::store4(low, v.low);
  kyn::store4(high, v.high);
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
inline B8 loadHalves(const dReal *low, const dReal *high) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}
inline void storeHalves(dReal *low, dReal *high, B8 v) {
  _mm_storeu_ps(low, _mm256_castps256_ps128(v));
  _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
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

void dxSweepContactBlocks(const dxContactBlocks &blocks, dReal *fc, bool backward) {
#if defined(KYN_CONTACT_BLOCKS_AVX2)
  if (dxCurrentBatchPath() == dxBatchAvx2Fma) {
    avx2::sweepBlocks(blocks, fc, backward);
    return;
  }
#endif
  portable::sweepBlocks(blocks, fc, backward);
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
