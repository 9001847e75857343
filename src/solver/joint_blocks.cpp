// Joint blocks of the iterative stepper: finding a joint's unbounded rows, their effective mass factorised
// and inverted, the rows left to the scalar sweeps, and the world setting that switches blocks on.
#include "core/report.h"

#include "solver/joint_blocks.h"

#include <cmath>
#include <cstring>

#include <kyn/extensions.h>
#include <kyn/kynmath.h>

#include "math/simd4.h"
#include "world/records.h"

namespace {

// A pivot of K's factorisation below this share of its diagonal entry marks the block as too close to
// singular for a block solve (rows nearly dependent and no CFM to part them): its rows stay scalar.
const dReal kSmallestPivotShare = REAL(1e-4);

// All bits of lane `lane` set, the others clear; and the lanes of a where the mask is set, of b elsewhere.
inline kyn::F4 laneMask(int lane) {
  const kyn::I4 m = {lane == 0 ? -1 : 0, lane == 1 ? -1 : 0, lane == 2 ? -1 : 0, lane == 3 ? -1 : 0};
  return (kyn::F4)m;
}
inline kyn::F4 select4(kyn::F4 mask, kyn::F4 a, kyn::F4 b) {
  return (kyn::F4)(((kyn::I4)a & (kyn::I4)mask) | ((kyn::I4)b & ~(kyn::I4)mask));
}

bool unboundedRow(const dxQuickProblem &p, int i) {
  return p.lo[i] == -dInfinity && p.hi[i] == dInfinity && p.findex[i] < 0;
}

// Writes the record of the N rows from island row `first`: J in the record's layout, M^-1 J^T, the scaled
// inverse of K = J M^-1 J^T + cfm/h, rhs, cfm and start forces. False when K is too close to singular.
template <int N>
bool buildBlock(const dxQuickProblem &p, int first, const dReal *invMass, const dReal *invI, dReal sor_w,
                dReal *record) {
  using kyn::F4;
  using kyn::firstThree4;
  using kyn::load4;
  using kyn::splat4;
  using kyn::store4;
  const int b1 = p.jb[2 * first], b2 = p.jb[2 * first + 1];
  dReal *J = dxJointBlockJ(record);
  dReal *iMJ = dxJointBlockIMJ(record, N);
  // Each body's inverse mass and the rows of its world-frame inverse inertia (symmetric: rows are columns).
  const F4 m1 = splat4(invMass[b1]);
  const F4 I1[3] = {firstThree4(load4(invI + 12 * b1)), firstThree4(load4(invI + 12 * b1 + 4)),
                    firstThree4(load4(invI + 12 * b1 + 8))};
  const bool two = b2 >= 0;
  const F4 m2 = splat4(two ? invMass[b2] : REAL(0.0));
  F4 I2[3] = {splat4(0), splat4(0), splat4(0)};
  if (two)
    for (int r = 0; r < 3; ++r) I2[r] = firstThree4(load4(invI + 12 * b2 + 4 * r));
  for (int k = 0; k < N; ++k) {
    // The joint's row: J1l, J1a, J2l, J2a at 0, 3, 6, 9 of 12 (the last group read from 8 and shifted, so
    // that nothing past the row is read).
    const dReal *packed = p.J + 12 * (first + k);
    const F4 last = load4(packed + 8);
    const F4 group[4] = {firstThree4(load4(packed)), firstThree4(load4(packed + 3)),
                         two ? firstThree4(load4(packed + 6)) : splat4(0),
                         two ? firstThree4(F4{last[1], last[2], last[3], 0}) : splat4(0)};
    dReal *Jk = J + 16 * k, *iMJk = iMJ + 16 * k;
    for (int g = 0; g < 4; ++g) store4(Jk + 4 * g, group[g]);
    store4(iMJk, m1 * group[0]);
    store4(iMJk + 4, (I1[0] * splat4(group[1][0]) + I1[1] * splat4(group[1][1])) + I1[2] * splat4(group[1][2]));
    store4(iMJk + 8, m2 * group[2]);
    store4(iMJk + 12, (I2[0] * splat4(group[3][0]) + I2[1] * splat4(group[3][1])) + I2[2] * splat4(group[3][2]));
  }

  // K = J M^-1 J^T + cfm/h from its lower triangle. The record's rows were stored whole, so they are read
  // back whole; K and its inverse stay in registers until they are stored whole too.
  dReal K[N][N];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j <= i; ++j) {
      const dReal *a = J + 16 * i, *b = iMJ + 16 * j;
      const F4 sum = (load4(a) * load4(b) + load4(a + 4) * load4(b + 4)) +
                     (load4(a + 8) * load4(b + 8) + load4(a + 12) * load4(b + 12));
      K[i][j] = K[j][i] = kyn::hsum4(sum);
    }
    K[i][i] += p.cfm[first + i];
  }

  // K^-1 by Gauss-Jordan elimination on rows of 8 lanes (two halves; lanes N..7 stay 0). K is symmetric
  // positive definite, so the pivots need no search; each is a pivot of K's LDL^T factorisation, which
  // tells how far K is from singular.
  constexpr int H = N > 4 ? 2 : 1;
  F4 row[N][2];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i)
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      dReal lane[4];
      for (int e = 0; e < 4; ++e) lane[e] = (4 * h + e < N) ? K[i][4 * h + e] : REAL(0.0);
      row[i][h] = F4{lane[0], lane[1], lane[2], lane[3]};
    }
#pragma GCC unroll 8
  for (int q = 0; q < N; ++q) {
    const int qh = q / 4, ql = q % 4;
    const F4 at = laneMask(ql);  // lane q of its half
    const dReal pivot = row[q][qh][ql];
    // Also false for a NaN.
    if (!(pivot > kSmallestPivotShare * K[q][q])) return false;
    const dReal inverse = 1 / pivot;
    // Row q becomes row q / pivot with 1 / pivot in lane q; every other row i loses K_iq times it, with
    // -K_iq / pivot in lane q.
#pragma GCC unroll 2
    for (int h = 0; h < H; ++h) {
      row[q][h] = row[q][h] * splat4(inverse);
      if (h == qh) row[q][h] = select4(at, splat4(inverse), row[q][h]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
      if (i == q) continue;
      const F4 f = splat4(row[i][qh][ql]);
      row[i][qh] = select4(at, splat4(0), row[i][qh]);
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) row[i][h] = row[i][h] - f * row[q][h];
    }
  }
  dReal *Kw = dxJointBlockKw(record, N);
  const F4 w = splat4(sor_w);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    store4(Kw + 8 * i, row[i][0] * w);
    store4(Kw + 8 * i + 4, H > 1 ? row[i][1] * w : splat4(0));
  }

  dReal lane[3][8];
  for (int k = 0; k < 8; ++k) {
    lane[0][k] = k < N ? p.rhs[first + k] : REAL(0.0);
    lane[1][k] = k < N ? p.cfm[first + k] : REAL(0.0);
    lane[2][k] = (k < N && p.lambda0) ? p.lambda0[first + k] : REAL(0.0);
  }
  dReal *to[3] = {dxJointBlockRhs(record, N), dxJointBlockCfm(record, N), dxJointBlockLambda(record, N)};
  for (int a = 0; a < 3; ++a)
    for (int h = 0; h < 2; ++h)
      store4(to[a] + 4 * h, F4{lane[a][4 * h], lane[a][4 * h + 1], lane[a][4 * h + 2], lane[a][4 * h + 3]});
  dxJointBlockHead head = {b1, b2, N, first, {0, 0, 0, 0}};
  std::memcpy(record, &head, sizeof head);
  return true;
}

bool buildBlockOf(const dxQuickProblem &p, int first, int n, const dReal *invMass, const dReal *invI,
                  dReal sor_w, dReal *record) {
  switch (n) {
    case 2: return buildBlock<2>(p, first, invMass, invI, sor_w, record);
    case 3: return buildBlock<3>(p, first, invMass, invI, sor_w, record);
    case 4: return buildBlock<4>(p, first, invMass, invI, sor_w, record);
    case 5: return buildBlock<5>(p, first, invMass, invI, sor_w, record);
    default: return buildBlock<6>(p, first, invMass, invI, sor_w, record);
  }
}

}  // namespace

void dxFindJointBlocks(dxArena *arena, const dxIslandRows &rows, const dxQuickProblem &p, const dReal *invMass,
                       const dReal *invI, dReal sor_w, dxJointBlocks *blocks) {
  const int m = p.m;
  // Rows whose force bounds a friction row: their forces must stay where the scalar sweeps read them.
  int *scalarIndex = arena->allocArray<int>(m);
  for (int i = 0; i < m; ++i) scalarIndex[i] = 0;
  for (int i = 0; i < m; ++i)
    if (p.findex[i] >= 0) scalarIndex[p.findex[i]] = 1;

  // Candidate blocks and the room their records need.
  int *blockRows = arena->allocArray<int>(rows.nj > 0 ? rows.nj : 1);
  size_t room = 0;
  int candidates = 0;
  for (int j = 0; j < rows.nj; ++j) {
    const int o = rows.ofs[j], jm = rows.info[j].m;
    int n = 0;
    while (n < jm && n < dxMaxBlockRows && unboundedRow(p, o + n) && scalarIndex[o + n] == 0) ++n;
    blockRows[j] = n >= dxMinBlockRows ? n : 0;
    if (blockRows[j] > 0) {
      room += dxJointBlockSize(n);
      ++candidates;
    }
  }

  blocks->count = 0;
  blocks->offset = arena->allocArray<int>(candidates > 0 ? candidates : 1);
  blocks->data = arena->allocArray<dReal>(room > 0 ? room : 1);
  // scalarIndex becomes each row's index among the scalar rows, or -1 inside a block.
  for (int i = 0; i < m; ++i) scalarIndex[i] = 0;
  int used = 0;
  for (int j = 0; j < rows.nj; ++j) {
    const int n = blockRows[j];
    if (n == 0) continue;
    const int o = rows.ofs[j];
    if (!buildBlockOf(p, o, n, invMass, invI, sor_w, blocks->data + used)) continue;
    blocks->offset[blocks->count++] = used;
    used += dxJointBlockSize(n);
    for (int k = 0; k < n; ++k) scalarIndex[o + k] = -1;
  }
  if (blocks->count == 0) return;

  int scalarCount = 0;
  for (int i = 0; i < m; ++i)
    if (scalarIndex[i] == 0) scalarIndex[i] = scalarCount++;
  const int ms = scalarCount > 0 ? scalarCount : 1;
  int *scalarRow = arena->allocArray<int>(ms);
  dReal *J = arena->allocArray<dReal>(12 * (size_t)ms);
  int *jb = arena->allocArray<int>(2 * ms);
  dReal *rhs = arena->allocArray<dReal>(ms), *cfm = arena->allocArray<dReal>(ms);
  dReal *lo = arena->allocArray<dReal>(ms), *hi = arena->allocArray<dReal>(ms);
  int *findex = arena->allocArray<int>(ms);
  dReal *lambda0 = p.lambda0 ? arena->allocArray<dReal>(ms) : nullptr;
  for (int i = 0; i < m; ++i) {
    const int s = scalarIndex[i];
    if (s < 0) continue;
    scalarRow[s] = i;
    std::memcpy(J + 12 * s, p.J + 12 * i, 12 * sizeof(dReal));
    jb[2 * s] = p.jb[2 * i];
    jb[2 * s + 1] = p.jb[2 * i + 1];
    rhs[s] = p.rhs[i];
    cfm[s] = p.cfm[i];
    lo[s] = p.lo[i];
    hi[s] = p.hi[i];
    // A normal row is never in a block, so it has a scalar index.
    findex[s] = p.findex[i] >= 0 ? scalarIndex[p.findex[i]] : -1;
    if (lambda0) lambda0[s] = p.lambda0[i];
  }
  blocks->scalarRow = scalarRow;
  blocks->scalar = dxQuickProblem{scalarCount, p.nb, J, jb, rhs, cfm, lo, hi, findex, lambda0};
}

void dxAddJointBlockStartForces(const dxJointBlocks &blocks, dReal *fc) {
  for (int b = 0; b < blocks.count; ++b) {
    dReal *record = blocks.data + blocks.offset[b];
    dxJointBlockHead head;
    std::memcpy(&head, record, sizeof head);
    const int n = head.n;
    const dReal *iMJ = dxJointBlockIMJ(record, n), *lambda = dxJointBlockLambda(record, n);
    const int bodies = head.b2 >= 0 ? 2 : 1;
    for (int side = 0; side < bodies; ++side) {
      dReal *f = fc + 8 * (side == 0 ? head.b1 : head.b2);
      kyn::F4 linear = kyn::load4(f), angular = kyn::load4(f + 4);
      for (int k = 0; k < n; ++k) {
        const kyn::F4 l = kyn::splat4(lambda[k]);
        linear = linear + l * kyn::load4(iMJ + 16 * k + 8 * side);
        angular = angular + l * kyn::load4(iMJ + 16 * k + 8 * side + 4);
      }
      kyn::store4(f, linear);
      kyn::store4(f + 4, angular);
    }
  }
}

void dxCollectJointBlockForces(const dxJointBlocks &blocks, const dReal *scalarLambda, dReal *lambda) {
  for (int s = 0; s < blocks.scalar.m; ++s) lambda[blocks.scalarRow[s]] = scalarLambda[s];
  for (int b = 0; b < blocks.count; ++b) {
    dReal *record = blocks.data + blocks.offset[b];
    dxJointBlockHead head;
    std::memcpy(&head, record, sizeof head);
    const dReal *blockLambda = dxJointBlockLambda(record, head.n);
    for (int k = 0; k < head.n; ++k) lambda[head.row + k] = blockLambda[k];
  }
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void dWorldSetQuickStepJointBlocks(dWorldID w, int on) {
  dAASSERT(w);
  w->qs.joint_blocks = on != 0;
}

int dWorldGetQuickStepJointBlocks(dWorldID w) {
  dAASSERT(w);
  return w->qs.joint_blocks;
}
