// Joint blocks of the iterative stepper: finding a joint's unbounded rows, their effective mass factorised
// and inverted, the rows left to the scalar sweeps, and the world setting that switches blocks on.
#include "core/report.h"

#include "solver/joint_blocks.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include <kyn/extensions.h>
#include <kyn/kynmath.h>

#include "math/simd4.h"

#if !defined(KYN_SIMD4_VECTOR)
#error "the joint blocks are built in the 4-lane vector type of GCC and clang"
#endif
#include "world/records.h"

namespace {

// A pivot of K's factorisation below this share of its diagonal entry marks the block as too close to
// singular for a block solve (rows nearly dependent and no CFM to part them): its rows stay scalar.
const dReal kSmallestPivotShare = REAL(1e-4);

bool unboundedRow(const dxQuickProblem &p, int i) {
  return p.lo[i] == -dInfinity && p.hi[i] == dInfinity && p.findex[i] < 0;
}

namespace portable {
#include "solver/joint_block_build.h"
}  // namespace portable

#if defined(__GNUC__) && defined(__x86_64__)
#define KYN_BLOCK_BUILD_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#include "solver/joint_block_build.h"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The set-up for the sweep path in use: the AVX2 build encodes the same 4-lane operations in three-operand
// form, without the register copies of the portable one.
int buildBlocksOf(int n, const dxQuickProblem &p, const int *first, int count, const dReal *invMass,
                  const dReal *invI, dReal sor_w, dReal *const *record, dReal *const *startForce) {
#if defined(KYN_BLOCK_BUILD_AVX2)
  if (dxCurrentSweepPath() == dxSweepAvx2)
    return avx2::buildBlocksOf(n, p, first, count, invMass, invI, sor_w, record, startForce);
#endif
  return portable::buildBlocksOf(n, p, first, count, invMass, invI, sor_w, record, startForce);
}

}  // namespace

void dxFindJointBlocks(dxArena *arena, const dxIslandRows &rows, const dxQuickProblem &p, const dReal *invMass,
                       const dReal *invI, dReal sor_w, dxJointBlocks *blocks) {
  const int m = p.m;
  // Rows whose force bounds a friction row (marked 1): their forces must stay where the scalar sweeps read
  // them. Later each row's index among the scalar rows, or -1 inside a block.
  int *scalarIndex = arena->allocArray<int>(m);
  std::memset(scalarIndex, 0, sizeof(int) * m);
  for (int i = 0; i < m; ++i)
    if (p.findex[i] >= 0) scalarIndex[p.findex[i]] = 1;

  // Candidate blocks, listed by size in island order (the joints of size n at bySize + nj (n - min)), and
  // the room their records need.
  const int sizes = dxMaxBlockRows - dxMinBlockRows + 1;
  const int nj = rows.nj;
  int *bySize = arena->allocArray<int>((size_t)sizes * (nj > 0 ? nj : 1));
  int listed[sizes] = {};
  size_t room = 0;
  int candidates = 0;
  for (int j = 0; j < nj; ++j) {
    const int o = rows.ofs[j], jm = rows.info[j].m;
    int n = 0;
    while (n < jm && n < dxMaxBlockRows && unboundedRow(p, o + n) && scalarIndex[o + n] == 0) ++n;
    if (n < dxMinBlockRows) continue;
    const int s = n - dxMinBlockRows;
    bySize[s * nj + listed[s]++] = o;
    room += dxJointBlockSize(n);
    ++candidates;
  }

  blocks->count = 0;
  blocks->offset = arena->allocArray<int>(candidates > 0 ? candidates : 1);
  blocks->data = arena->allocArray<dReal>(room > 0 ? room : 1);
  blocks->startForce = p.lambda0 ? arena->allocArray<dReal>(16 * (size_t)(candidates > 0 ? candidates : 1)) : nullptr;
  // The blocks are built four of one size at a time.
  size_t used = 0;
  int blockRowCount = 0;
  for (int s = 0; s < sizes; ++s) {
    const int n = s + dxMinBlockRows;
    for (int c = 0; c < listed[s]; c += 4) {
      const int *first = bySize + s * nj + c;
      const int count = listed[s] - c < 4 ? listed[s] - c : 4;
      dReal *record[4], *startForce[4];
      for (int l = 0; l < 4; ++l) {
        record[l] = blocks->data + used + (size_t)l * dxJointBlockSize(n);
        startForce[l] = blocks->startForce ? blocks->startForce + 16 * (size_t)(blocks->count + l) : nullptr;
      }
      const int built = buildBlocksOf(n, p, first, count, invMass, invI, sor_w, record, startForce);
      for (int l = 0; l < count; ++l) {
        if ((built >> l & 1) == 0) continue;
        // Records and start forces of sound blocks close up over the dropped ones'.
        dReal *to = blocks->data + used;
        if (to != record[l]) std::memmove(to, record[l], sizeof(dReal) * dxJointBlockSize(n));
        if (blocks->startForce && startForce[l] != blocks->startForce + 16 * (size_t)blocks->count)
          std::memmove(blocks->startForce + 16 * (size_t)blocks->count, startForce[l], sizeof(dReal) * 16);
        blocks->offset[blocks->count++] = int(used);
        used += dxJointBlockSize(n);
        for (int k = 0; k < n; ++k) scalarIndex[first[l] + k] = -1;
        blockRowCount += n;
      }
    }
  }
  if (blocks->count == 0) return;
  if (blockRowCount == m) {
    // Every row is in a block.
    blocks->scalarRow = nullptr;
    blocks->scalar = dxQuickProblem{0, p.nb, p.J, p.jb, p.rhs, p.cfm, p.lo, p.hi, p.findex, nullptr};
    return;
  }

  int scalarCount = 0;
  for (int i = 0; i < m; ++i)
    if (scalarIndex[i] >= 0) scalarIndex[i] = scalarCount++;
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
  if (!blocks.startForce) return;
  for (int b = 0; b < blocks.count; ++b) {
    const dReal *record = blocks.data + blocks.offset[b];
    dxJointBlockHead head;
    std::memcpy(&head, record, sizeof head);
    const dReal *change = blocks.startForce + 16 * b;
    for (int side = 0; side < (head.b2 >= 0 ? 2 : 1); ++side) {
      dReal *f = fc + 8 * (side == 0 ? head.b1 : head.b2);
      kyn::store4(f, kyn::load4(f) + kyn::load4(change + 8 * side));
      kyn::store4(f + 4, kyn::load4(f + 4) + kyn::load4(change + 8 * side + 4));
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
