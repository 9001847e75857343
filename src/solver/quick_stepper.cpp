// The iterative stepper: constraint rows of an island solved by projected successive over-relaxation in a
// shuffled order, in time linear in the number of rows.

#include "core/report.h"

#include "solver/quick_stepper.h"

#include <cstring>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <kyn/extensions.h>
#include <kyn/kynmath.h>
#include <kyn/misc.h>
#include <kyn/objects.h>

#include "core/prefetch.h"
#include "core/random.h"
#include "joints/joint.h"
#include "math/simd4.h"
#include "world/records.h"
#include "solver/batched_rows.h"
#include "solver/islands.h"
#include "solver/joint_blocks.h"
#include "solver/row_builder.h"
#include "solver/warm_start.h"

static_assert(sizeof(dxQuickRow) == 128, "a row should fill exactly two cache lines");


// Rows as the joints write them: 12 values each, J1l, J1a, J2l, J2a at 0, 3, 6, 9.
static const int kRawRow = 12;

void Multiply1_12q1(dReal *A, const dReal *B, const dReal *C, int q) {
  dIASSERT(q>0 && A && B && C);
  dReal sum[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < q; ++i, B += 12) {
    const dReal lambda = C[i];
    for (int k = 0; k < 6; ++k) sum[k] += B[k] * lambda;
  }
  for (int k = 0; k < 6; ++k) A[k] = sum[k];
}

namespace {

// One row of a sweep. With the force change delta the row's bodies change velocity by iMJ delta, carried in
// fc to every later row:
//   delta = rhs - cfmAd lambda - J.fc   (J, rhs, cfmAd already scaled by Ad)
// then lambda + delta is projected onto [lo, hi] and fc += iMJ (projected delta).
// J.fc is summed lane by lane over the four groups (J1l, J1a, J2l, J2a), then across the lanes as
// (l0 + l1) + (l2 + l3), where l3 is +0. The 4-wide form below forms exactly the same sums. A kernel is made
// for one row visit from the accumulators of the row's bodies; TwoBodies tells whether there is a second.
template <bool TwoBodies>
struct ScalarRowKernel {
  dReal *fc1, *fc2;
  ScalarRowKernel(dReal *fc1_, dReal *fc2_) : fc1(fc1_), fc2(fc2_) {}
  dReal dot(const dReal *J) const {
    dReal lane[4];
    for (int k = 0; k < 3; ++k) {
      lane[k] = J[k] * fc1[k] + J[4 + k] * fc1[4 + k];
      if (TwoBodies) {
        lane[k] = lane[k] + J[8 + k] * fc2[k];
        lane[k] = lane[k] + J[12 + k] * fc2[4 + k];
      }
    }
    lane[3] = 0;
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
  void update(const dReal *iMJ, dReal delta) {
    for (int k = 0; k < 3; ++k) {
      fc1[k] += delta * iMJ[k];
      fc1[4 + k] += delta * iMJ[4 + k];
    }
    if (TwoBodies)
      for (int k = 0; k < 3; ++k) {
        fc2[k] += delta * iMJ[8 + k];
        fc2[4 + k] += delta * iMJ[12 + k];
      }
  }
};

#if defined(KYN_SIMD4_VECTOR)
using kyn::F4;
using kyn::firstThree4;
using kyn::load4;
using kyn::store4;

// The accumulators are read once, into registers, for both the dot product and the update: nothing else
// writes them in between. Their fourth lanes stay +0: those of J and iMJ, which carry the row's scalars, are
// masked to +0 in the products, so l3 is +0 and the update adds nothing there.
template <bool TwoBodies>
struct WideRowKernel {
  dReal *fc1, *fc2;
  F4 f1l, f1a, f2l, f2a;
  WideRowKernel(dReal *fc1_, dReal *fc2_) : fc1(fc1_), fc2(fc2_) {
    f1l = load4(fc1);
    f1a = load4(fc1 + 4);
    if (TwoBodies) {
      f2l = load4(fc2);
      f2a = load4(fc2 + 4);
    }
  }
  dReal dot(const dReal *J) const {
    F4 lane = firstThree4(load4(J)) * f1l + firstThree4(load4(J + 4)) * f1a;
    if (TwoBodies) {
      lane = lane + firstThree4(load4(J + 8)) * f2l;
      lane = lane + firstThree4(load4(J + 12)) * f2a;
    }
    // (l0 + l1, ., l2 + l3, .) in one add of the lanes swapped in pairs.
    const F4 pairs = lane + kyn::swapPairs4(lane);
    return pairs[0] + pairs[2];
  }
  void update(const dReal *iMJ, dReal delta) {
    const F4 d = kyn::splat4(delta);
    store4(fc1, f1l + d * firstThree4(load4(iMJ)));
    store4(fc1 + 4, f1a + d * firstThree4(load4(iMJ + 4)));
    if (TwoBodies) {
      store4(fc2, f2l + d * firstThree4(load4(iMJ + 8)));
      store4(fc2 + 4, f2a + d * firstThree4(load4(iMJ + 12)));
    }
  }
};
#else
template <bool TwoBodies>
using WideRowKernel = ScalarRowKernel<TwoBodies>;
#endif

#if defined(KYN_SIMD4_VECTOR)
// invI a in lanes 0..2 (lane 3 not meant), invI the 3x3 matrix in dMatrix3 layout and a three values: lane i
// is (I_i0 a0 + I_i1 a1) + I_i2 a2, as dMULTIPLY0_331 forms it.
// The columns are gathered by shuffles of the three rows: (r0, r1) interleaved, then r2's element twice.
inline kyn::F4 angularTimes(const dReal *invI, const dReal *a) {
  using kyn::F4;
  using kyn::I4;
  const F4 r0 = kyn::load4(invI), r1 = kyn::load4(invI + 4), r2 = kyn::load4(invI + 8);
#if defined(__clang__)
  const F4 low = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), high = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
  const F4 c0 = __builtin_shufflevector(low, r2, 0, 1, 4, 4);
  const F4 c1 = __builtin_shufflevector(low, r2, 2, 3, 5, 5);
  const F4 c2 = __builtin_shufflevector(high, r2, 0, 1, 6, 6);
#else
  const F4 low = __builtin_shuffle(r0, r1, I4{0, 4, 1, 5}), high = __builtin_shuffle(r0, r1, I4{2, 6, 3, 7});
  const F4 c0 = __builtin_shuffle(low, r2, I4{0, 1, 4, 4});
  const F4 c1 = __builtin_shuffle(low, r2, I4{2, 3, 5, 5});
  const F4 c2 = __builtin_shuffle(high, r2, I4{0, 1, 6, 6});
#endif
  return (c0 * kyn::splat4(a[0]) + c1 * kyn::splat4(a[1])) + c2 * kyn::splat4(a[2]);
}
#endif

// Setup of a solve, each record written once: M^-1 J^T, the relaxed inverse diagonal
//   Ad = w / A_ii,   A_ii = J M^-1 J^T + cfm/h,
// J, rhs and cfm/h scaled by Ad, the bounds, the body indices and the start force. Scaling J and rhs by Ad
// turns the row update into delta = Ad (rhs - J fc - cfm lambda), an over-relaxed Gauss-Seidel step on
// (J M^-1 J^T + CFM/h) lambda = rhs. fc starts as M^-1 J^T lambda0 (0 without start forces).
// prepareRowRange sets up rows [begin, end) alone, with fc already cleared.
template <template <bool> class Kernel>
void prepareRowRange(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, dReal sor_w, dxQuickRow *row,
                     dReal *lambda, dReal *fc, int begin, int end) {
  for (int i = begin; i < end; ++i) {
    const dReal *packed = p.J + kRawRow * i;
    const int b1 = p.jb[2 * i], b2 = p.jb[2 * i + 1];
    const dReal cfm = p.cfm[i];
    dxQuickRow &r = row[i];
#if defined(KYN_SIMD4_VECTOR)
    // The same products and sums as the element-wise form below, four lanes at a time. The sum of
    // iMJ[e] J[e] leaves out the fourth lanes, whose products are +0: it starts at +0 and adds non-negative
    // linear terms first, so it is never -0, and adding +0 leaves it as it is.
    using kyn::F4;
    using kyn::firstThree4;
    using kyn::load4;
    using kyn::splat4;
    using kyn::store4;
    const F4 j1l = firstThree4(load4(packed)), j1a = firstThree4(load4(packed + 3));
    const F4 j2l = firstThree4(load4(packed + 6)), j2a = kyn::lanesDown4(load4(packed + 8));
    // M^-1 J^T: the mass times the linear part, the rows of invI times the angular part as
    // (I_i0 J0 + I_i1 J1) + I_i2 J2, lane i from column k of invI.
    const F4 zero = splat4(REAL(0.0));
    F4 m1l = firstThree4(splat4(invMass[b1]) * j1l);
    F4 m1a = firstThree4(angularTimes(invI + 12 * b1, packed + 3));
    F4 m2l = zero, m2a = zero;
    const F4 p1l = m1l * j1l, p1a = m1a * j1a;
    dReal sum = 0;
    sum += p1l[0];
    sum += p1l[1];
    sum += p1l[2];
    sum += p1a[0];
    sum += p1a[1];
    sum += p1a[2];
    if (b2 >= 0) {
      m2l = firstThree4(splat4(invMass[b2]) * j2l);
      m2a = firstThree4(angularTimes(invI + 12 * b2, packed + 9));
      const F4 p2l = m2l * j2l, p2a = m2a * j2a;
      sum += p2l[0];
      sum += p2l[1];
      sum += p2l[2];
      sum += p2a[0];
      sum += p2a[1];
      sum += p2a[2];
    }
    const dReal Ad = sor_w / (sum + cfm);
    const F4 ad = splat4(Ad);
    store4(r.J, j1l * ad);
    store4(r.J + 4, j1a * ad);
    store4(r.J + 8, j2l * ad);
    store4(r.J + 12, j2a * ad);
    store4(r.iMJ, m1l);
    store4(r.iMJ + 4, m1a);
    store4(r.iMJ + 8, m2l);
    store4(r.iMJ + 12, m2a);
#else
    // The row in the record's layout, the fourth element of each group 0.
    dReal J[16];
    for (int g = 0; g < 4; ++g) {
      for (int e = 0; e < 3; ++e) J[4 * g + e] = packed[3 * g + e];
      J[4 * g + 3] = 0;
    }
    dReal iMJ[16];
    const dReal k1 = invMass[b1];
    for (int e = 0; e < 3; ++e) iMJ[e] = k1 * J[e];
    iMJ[3] = 0;
    dMULTIPLY0_331(iMJ + 4, invI + 12 * b1, J + 4);
    iMJ[7] = 0;
    if (b2 >= 0) {
      const dReal k2 = invMass[b2];
      for (int e = 0; e < 3; ++e) iMJ[8 + e] = k2 * J[8 + e];
      dMULTIPLY0_331(iMJ + 12, invI + 12 * b2, J + 12);
    } else {
      for (int e = 8; e < 12; ++e) iMJ[e] = 0;
      for (int e = 12; e < 15; ++e) iMJ[e] = 0;
    }
    iMJ[11] = 0;
    iMJ[15] = 0;

    dReal sum = 0;
    for (int e = 0; e < 8; ++e) sum += iMJ[e] * J[e];
    if (b2 >= 0)
      for (int e = 8; e < 16; ++e) sum += iMJ[e] * J[e];
    const dReal Ad = sor_w / (sum + cfm);

    for (int e = 0; e < 16; ++e) r.J[e] = J[e] * Ad;
    for (int e = 0; e < 16; ++e) r.iMJ[e] = iMJ[e];
#endif
    r.setBodies(b1, b2);
    r.setFindex(p.findex[i]);
    r.J[15] = cfm * Ad;
    r.iMJ[3] = p.rhs[i] * Ad;
    r.iMJ[7] = p.lo[i];
    r.iMJ[11] = p.hi[i];
    const dReal lambda0 = p.lambda0 ? p.lambda0[i] : REAL(0.0);
    r.iMJ[15] = lambda0;
    lambda[i] = lambda0;
    if (lambda0 != 0) {
      if (b2 >= 0) {
        Kernel<true> kernel(fc + 8 * b1, fc + 8 * b2);
        kernel.update(r.iMJ, lambda0);
      } else {
        Kernel<false> kernel(fc + 8 * b1, nullptr);
        kernel.update(r.iMJ, lambda0);
      }
    }
  }
}

template <template <bool> class Kernel>
void prepareRows(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, dReal sor_w, dxQuickRow *row,
                 dReal *lambda, dReal *fc) {
  std::memset(fc, 0, sizeof(dReal) * 8 * p.nb);
  prepareRowRange<Kernel>(p, invMass, invI, sor_w, row, lambda, fc, 0, p.m);
}

// The rows of a solve whose start forces are all zero, set up block by block as the local sweeps first
// reach each block: its records are then swept while still in the caches, instead of being written to
// memory and read back. fc is cleared before the sweeps; a zero start force adds nothing to it.
struct LocalRowSetup {
  const dxQuickProblem *p;
  const dReal *invMass, *invI;
  dReal sor_w;
  dxQuickRow *row;
  dReal *lambda, *fc;
  static void prepare(void *context, int begin, int end) {
    const LocalRowSetup &s = *static_cast<const LocalRowSetup *>(context);
    prepareRowRange<WideRowKernel>(*s.p, s.invMass, s.invI, s.sor_w, s.row, s.lambda, s.fc, begin, end);
  }
};

// Initial order: rows without friction dependency first (j of them), friction rows from the end backwards
// (k - 1 of them). The shuffle before the first sweep reorders them again.
void fillInitialOrder(const dxQuickProblem &p, int *order, int &j, int &k) {
  j = 0;
  k = 1;
  for (int i = 0; i < p.m; ++i) {
    if (p.findex[i] < 0)
      order[j++] = i;
    else
      order[p.m - k++] = i;
  }
}

namespace portable {
#include "solver/sor_sweep.h"
#include "solver/local_sweep.h"
#include "solver/joint_block_sweep.h"
}  // namespace portable

}  // namespace
const int dxQuickLargeIslandRows = portable::kLargeIslandRows;
// ---------------------------------------------------------------------------------------------------------
// The AVX2 sweep: a body's 8 accumulators (linear and angular) in one 8-lane register for the update, so that
// it takes half the loads, products and stores; the dot product is formed from 4-wide halves, whose sums
// need no shuffle across the halves of a register. It forms the same products and adds them in the same order as
// the 4-lane kernel (linear and angular products of each body added lane by lane, body 2 after body 1,
// then (l0 + l1) + (l2 + l3)), without fused multiply-adds: its results are the same bit for bit.

#if defined(__GNUC__) && defined(__x86_64__)
#define KYN_SWEEP_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace {
namespace avx2 {

typedef dReal F8 __attribute__((vector_size(8 * sizeof(dReal))));
typedef int I8 __attribute__((vector_size(8 * sizeof(int))));

inline F8 load8(const dReal *p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store8(dReal *p, F8 v) { std::memcpy(p, &v, sizeof v); }
// v with lanes 3 and 7 cleared to +0.
inline F8 withoutFourthLanes(F8 v) { return (F8)((I8)v & I8{-1, -1, -1, 0, -1, -1, -1, 0}); }

template <bool TwoBodies>
struct EightLaneRowKernel {
  dReal *fc1, *fc2;
  F8 f1, f2;
  EightLaneRowKernel(dReal *fc1_, dReal *fc2_) : fc1(fc1_), fc2(fc2_) {
    f1 = load8(fc1);
    if (TwoBodies) f2 = load8(fc2);
  }
  // The dot product from 4-wide halves, as the 4-lane kernel forms it: no lane crosses a half.
  dReal dot(const dReal *J) const {
    using kyn::firstThree4;
    using kyn::load4;
    kyn::F4 lane = firstThree4(load4(J)) * load4(fc1) + firstThree4(load4(J + 4)) * load4(fc1 + 4);
    if (TwoBodies) {
      lane = lane + firstThree4(load4(J + 8)) * load4(fc2);
      lane = lane + firstThree4(load4(J + 12)) * load4(fc2 + 4);
    }
    const kyn::F4 pairs = lane + kyn::swapPairs4(lane);
    return pairs[0] + pairs[2];
  }
  void update(const dReal *iMJ, dReal delta) {
    const F8 d = {delta, delta, delta, delta, delta, delta, delta, delta};
    store8(fc1, f1 + d * withoutFourthLanes(load8(iMJ)));
    if (TwoBodies) store8(fc2, f2 + d * withoutFourthLanes(load8(iMJ + 8)));
  }
};

#include "solver/sor_sweep.h"
#include "solver/local_sweep.h"
#include "solver/joint_block_sweep.h"
#include "solver/joint_block_lanes.h"
#include "solver/pair_sweep.h"

void sweep(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order, int num_iterations) {
  sweepRowsPaired(m, row, lambda, fc, order, num_iterations);
}

void sweepWithBlocks(int items, const dxQuickRow *row, dReal *lambda, dReal *blockData, dReal *fc, int *order,
                     int firstIteration, int num_iterations) {
  sweepRowsAndBlocks<EightLaneRowKernel, LaneBlockKernel>(items, row, lambda, blockData, fc, order, firstIteration,
                                                          num_iterations);
}

dReal *sweepInOrder(int m, dxQuickRow *row, dxQuickRow *spare, dReal *force, dReal *spareForce, int *idAt,
                    int *posOf, dReal *fc, int *order, int num_iterations) {
  return sweepRowsInOrder<EightLaneRowKernel>(m, row, spare, force, spareForce, idAt, posOf, fc, order,
                                              num_iterations);
}

void sweepLocally(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order, int *blockOrder,
                  int num_iterations, int local, const dxLocalRowSource *source) {
  sweepRowsLocallyPaired(m, row, lambda, fc, order, blockOrder, num_iterations, local, source);
}

}  // namespace avx2
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

void portableSweep(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order, int num_iterations) {
  portable::sweepRows<WideRowKernel>(m, row, lambda, fc, order, num_iterations);
}

dReal *portableSweepInOrder(int m, dxQuickRow *row, dxQuickRow *spare, dReal *force, dReal *spareForce, int *idAt,
                            int *posOf, dReal *fc, int *order, int num_iterations) {
  return portable::sweepRowsInOrder<WideRowKernel>(m, row, spare, force, spareForce, idAt, posOf, fc, order,
                                                   num_iterations);
}

void portableSweepLocally(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order, int *blockOrder,
                          int num_iterations, int local, const dxLocalRowSource *source) {
  portable::sweepRowsLocally<WideRowKernel>(m, row, lambda, fc, order, blockOrder, num_iterations, local, source);
}

void portableSweepWithBlocks(int items, const dxQuickRow *row, dReal *lambda, dReal *blockData, dReal *fc,
                             int *order, int firstIteration, int num_iterations) {
  portable::sweepRowsAndBlocks<WideRowKernel, portable::ScalarBlockKernel>(items, row, lambda, blockData, fc, order,
                                                                           firstIteration, num_iterations);
}

typedef void (*SweepFn)(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order, int num_iterations);
typedef void (*SweepWithBlocksFn)(int items, const dxQuickRow *row, dReal *lambda, dReal *blockData, dReal *fc,
                                  int *order, int firstIteration, int num_iterations);
typedef dReal *(*SweepInOrderFn)(int m, dxQuickRow *row, dxQuickRow *spare, dReal *force, dReal *spareForce,
                                 int *idAt, int *posOf, dReal *fc, int *order, int num_iterations);

typedef void (*SweepLocallyFn)(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order,
                               int *blockOrder, int num_iterations, int local, const dxLocalRowSource *source);

SweepLocallyFn sweepLocallyOf(dxSweepPath path) {
#if defined(KYN_SWEEP_AVX2)
  if (path == dxSweepAvx2) return &avx2::sweepLocally;
#endif
  (void)path;
  return &portableSweepLocally;
}

SweepFn sweepOf(dxSweepPath path) {
#if defined(KYN_SWEEP_AVX2)
  if (path == dxSweepAvx2) return &avx2::sweep;
#endif
  (void)path;
  return &portableSweep;
}

SweepInOrderFn sweepInOrderOf(dxSweepPath path) {
#if defined(KYN_SWEEP_AVX2)
  if (path == dxSweepAvx2) return &avx2::sweepInOrder;
#endif
  (void)path;
  return &portableSweepInOrder;
}

SweepWithBlocksFn sweepWithBlocksOf(dxSweepPath path) {
#if defined(KYN_SWEEP_AVX2)
  if (path == dxSweepAvx2) return &avx2::sweepWithBlocks;
#endif
  (void)path;
  return &portableSweepWithBlocks;
}

// The path of this machine, found at first use; a test may pin another one it has.
int g_sweepPath = -1;

}  // namespace

bool dxSweepPathAvailable(dxSweepPath path) {
  if (path == dxSweepPortable) return true;
#if defined(KYN_SWEEP_AVX2)
  if (path == dxSweepAvx2) return __builtin_cpu_supports("avx2");
#endif
  return false;
}

dxSweepPath dxCurrentSweepPath() {
  if (g_sweepPath < 0) g_sweepPath = dxSweepPathAvailable(dxSweepAvx2) ? dxSweepAvx2 : dxSweepPortable;
  return dxSweepPath(g_sweepPath);
}

void dxSelectSweepPath(dxSweepPath path) {
  dIASSERT(dxSweepPathAvailable(path));
  g_sweepPath = path;
}

void SOR_LCP(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, const dxQuickStepParameters *qs,
             dxQuickRow *row, int *order, dReal *lambda, dReal *fc, dxQuickRow *spare, int *slots,
             dReal *spareForce, dxSweepTolerance *tolerance) {
  const int m = p.m;
  if (slots && qs->local_sweeps > 0 && m > portable::kLargeIslandRows && qs->num_iterations > 0 &&
      p.lambda0 == nullptr) {
    // Local order (kyn/extensions.h): blocks of consecutive rows, each swept several times in a row, and
    // each set up when first reached. (The initial order of the rows plays no part: the local sweeps start
    // from the rows in record order.)
    // A friction row may find its normal row in a block not yet set up: all forces start at zero now.
    std::memset(fc, 0, sizeof(dReal) * 8 * p.nb);
    std::memset(lambda, 0, sizeof(dReal) * m);
    LocalRowSetup setup = {&p, invMass, invI, qs->w, row, lambda, fc};
    const dxLocalRowSource source = {&LocalRowSetup::prepare, &setup};
    sweepLocallyOf(dxCurrentSweepPath())(m, row, lambda, fc, order, slots, qs->num_iterations, qs->local_sweeps,
                                         &source);
    return;
  }
  prepareRows<WideRowKernel>(p, invMass, invI, qs->w, row, lambda, fc);
  int j, k;
  fillInitialOrder(p, order, j, k);
  dIASSERT((j+k-1)==m);
  if (slots && qs->local_sweeps > 0 && m > portable::kLargeIslandRows) {
    // Local order with start forces: every row set up before the sweeps, whose accumulators start from
    // all of them.
    if (qs->num_iterations > 0)
      sweepLocallyOf(dxCurrentSweepPath())(m, row, lambda, fc, order, slots, qs->num_iterations, qs->local_sweeps,
                                           nullptr);
    return;
  }
  if (spare && slots && spareForce && m > portable::kLargeIslandRows && qs->num_iterations > 0) {
    // The forces in visiting order take turns in lambda, which holds the start forces, and spareForce; the
    // final ones, wherever they end up, go back to their rows through spareForce.
    int *idAt = slots, *posOf = slots + m;
    dReal *last = sweepInOrderOf(dxCurrentSweepPath())(m, row, spare, lambda, spareForce, idAt, posOf, fc, order,
                                                       qs->num_iterations);
    if (last == lambda) std::memcpy(spareForce, lambda, sizeof(dReal) * m);
    for (int i = 0; i < m; ++i) lambda[idAt[i]] = spareForce[i];
    return;
  }
  const SweepFn sweep = sweepOf(dxCurrentSweepPath());
  sweep(m, row, lambda, fc, order, qs->num_iterations);
  if (tolerance) {
    // Extra sweeps in chunks, each chunk starting with its own shuffle, while the accumulators still move.
    int done = qs->num_iterations > 0 ? qs->num_iterations : 0;
    const int chunk = dxSweepTolerance::kChunk;
    while (done + chunk <= tolerance->maxIterations) {
      std::memcpy(tolerance->fcBefore, fc, sizeof(dReal) * 8 * p.nb);
      sweep(m, row, lambda, fc, order, chunk);
      done += chunk;
      if (dxLargestChange(fc, tolerance->fcBefore, 8 * p.nb) <= tolerance->accelTolerance * chunk) break;
    }
    tolerance->sweepsRun = done;
  }
}

void SOR_LCP_reference(const dxQuickProblem &p, const dReal *invMass, const dReal *invI,
                       const dxQuickStepParameters *qs, dxQuickRow *row, int *order, dReal *lambda, dReal *fc) {
  prepareRows<ScalarRowKernel>(p, invMass, invI, qs->w, row, lambda, fc);
  const int m = p.m;
  int j, k;
  fillInitialOrder(p, order, j, k);
  dIASSERT((j+k-1)==m);
  portable::sweepRows<ScalarRowKernel>(m, row, lambda, fc, order, qs->num_iterations);
}

namespace {

// SOR_LCP with its scratch from the arena.
void solveRows(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, const dxQuickStepParameters *qs,
               dxArena *arena, dReal *lambda, dReal *fc, dxSweepTolerance *tolerance) {
  const int m = p.m;
  dxQuickRow *row = arena->allocArray<dxQuickRow>(m);
  int *order = arena->allocArray<int>(m);
  dxQuickRow *spare = nullptr;
  int *slots = nullptr;
  dReal *spareForce = nullptr;
  if (m > dxQuickLargeIslandRows && qs->local_sweeps > 0) {
    slots = arena->allocArray<int>(2 * m);
  } else if (m > dxQuickLargeIslandRows) {
    spare = arena->allocArray<dxQuickRow>(m);
    slots = arena->allocArray<int>(2 * m);
    spareForce = arena->allocArray<dReal>(m);
  }
  SOR_LCP(p, invMass, invI, qs, row, order, lambda, fc, spare, slots, spareForce, tolerance);
}

}  // namespace

namespace {

// Joint blocks with batched rows: each sweep is a pass over the batches of the rows outside the blocks, then
// a pass over the blocks, on the same accumulators. The batches are reshuffled every eighth sweep from their
// own generator, the blocks every eighth sweep from the library's.
void solveBatchesAndBlocks(const dxJointBlocks &blocks, int nb, const dReal *invMass, const dReal *invI,
                           const dxQuickStepParameters *qs, std::uint32_t *batchSeed, dxArena *arena,
                           dReal *lambda, dReal *fc, dxSweepTolerance *tolerance) {
  const dxQuickProblem &scalar = blocks.scalar;
  dxBatchedSolve batched;
  dxBeginBatchedSolve(scalar, invMass, invI, qs->w, arena, &batched, qs->contact_blocks != 0);
  dxAddJointBlockStartForces(blocks, batched.acc);
  int *blockOrder = arena->allocArray<int>(blocks.count);
  for (int b = 0; b < blocks.count; ++b) blockOrder[b] = -(blocks.offset[b] / 8) - 1;
  const SweepWithBlocksFn blockSweep = sweepWithBlocksOf(dxCurrentSweepPath());
  auto sweep = [&](int first, int count) {
    for (int iteration = first; iteration < first + count; ++iteration) {
      dxSweepBatchedSolve(batched, iteration, 1, batchSeed);
      blockSweep(blocks.count, nullptr, nullptr, blocks.data, batched.acc, blockOrder, iteration, 1);
    }
  };
  int done = qs->num_iterations > 0 ? qs->num_iterations : 0;
  sweep(0, done);
  if (tolerance) {
    // Extra sweeps in chunks as for rows alone, while the accumulators still move.
    const int chunk = dxSweepTolerance::kChunk;
    while (done + chunk <= tolerance->maxIterations) {
      std::memcpy(tolerance->fcBefore, batched.acc, sizeof(dReal) * 8 * nb);
      sweep(0, chunk);
      done += chunk;
      if (dxLargestChange(batched.acc, tolerance->fcBefore, 8 * nb) <= tolerance->accelTolerance * chunk) break;
    }
    tolerance->sweepsRun = done;
  }
  dReal *scalarLambda = arena->allocArray<dReal>(scalar.m > 0 ? scalar.m : 1);
  dxEndBatchedSolve(batched, scalar.m, scalarLambda, fc);
  dxCollectJointBlockForces(blocks, scalarLambda, lambda);
}

}  // namespace

void SOR_LCP_joint_blocks(const dxIslandRows &rows, const dxQuickProblem &p, const dReal *invMass,
                          const dReal *invI, const dxQuickStepParameters *qs, dxArena *arena, dReal *lambda,
                          dReal *fc, dxSweepTolerance *tolerance, std::uint32_t *batchSeed) {
  dxJointBlocks blocks;
  dxFindJointBlocks(arena, rows, p, invMass, invI, qs->w, &blocks);
  if (blocks.count == 0) {
    // Nothing to solve as a block: the rows' own sweeps, as without blocks.
    if (batchSeed)
      dxBatchedSOR_LCP(p, invMass, invI, qs, batchSeed, arena, lambda, fc, tolerance);
    else
      solveRows(p, invMass, invI, qs, arena, lambda, fc, tolerance);
    return;
  }
  if (batchSeed && blocks.scalar.m > 0) {
    // (An island whose rows are all in blocks has no batches: its sweeps are those of the blocks alone.)
    solveBatchesAndBlocks(blocks, p.nb, invMass, invI, qs, batchSeed, arena, lambda, fc, tolerance);
    return;
  }
  const dxQuickProblem &scalar = blocks.scalar;
  dxQuickRow *row = arena->allocArray<dxQuickRow>(scalar.m > 0 ? scalar.m : 1);
  dReal *scalarLambda = arena->allocArray<dReal>(scalar.m > 0 ? scalar.m : 1);
  prepareRows<WideRowKernel>(scalar, invMass, invI, qs->w, row, scalarLambda, fc);
  dxAddJointBlockStartForces(blocks, fc);

  // Initial order: the scalar rows without friction dependency, the blocks, then the friction rows from the
  // end backwards. The shuffle before the first sweep reorders them again.
  const int items = scalar.m + blocks.count;
  int *order = arena->allocArray<int>(items > 0 ? items : 1);
  int j, k;
  fillInitialOrder(scalar, order, j, k);
  dIASSERT((j+k-1)==scalar.m);
  std::memmove(order + j + blocks.count, order + j, sizeof(int) * (k - 1));
  for (int b = 0; b < blocks.count; ++b) order[j + b] = -(blocks.offset[b] / 8) - 1;
  const SweepWithBlocksFn sweep = sweepWithBlocksOf(dxCurrentSweepPath());
  sweep(items, row, scalarLambda, blocks.data, fc, order, 0, qs->num_iterations);
  if (tolerance) {
    // Extra sweeps in chunks as for rows alone, while the accumulators still move.
    int done = qs->num_iterations > 0 ? qs->num_iterations : 0;
    const int chunk = dxSweepTolerance::kChunk;
    while (done + chunk <= tolerance->maxIterations) {
      std::memcpy(tolerance->fcBefore, fc, sizeof(dReal) * 8 * p.nb);
      sweep(items, row, scalarLambda, blocks.data, fc, order, 0, chunk);
      done += chunk;
      if (dxLargestChange(fc, tolerance->fcBefore, 8 * p.nb) <= tolerance->accelTolerance * chunk) break;
    }
    tolerance->sweepsRun = done;
  }

  dxCollectJointBlockForces(blocks, scalarLambda, lambda);
}

void dxQuickStepper(dxWorld *world, dxBody *const *body, int nb, dxJoint *const *_joint, int nj,
                    dReal stepsize) {
  dxArena *arena = dxWorldStepArena(world);
  const dReal stepsizeRecip = REAL(1.0) / stepsize;

  // The passes over the island's bodies and joints fetch the records they read ahead: an island's records
  // lie anywhere in memory, in no order the hardware could follow. The first numbers the bodies (tags) and
  // gathers their inverse masses and world-frame inverse inertias.
  dReal *invI = arena->allocArray<dReal>(12 * nb);
  dReal *invMass = arena->allocArray<dReal>(nb);
  // The rows keep body and row indices as dReal: whole numbers up to 2^24 are exact.
  dIASSERT(nb < (1 << 24));
  dxPrepareIslandBodies(world, body, nb, invI, stepsize, invMass);

  // Joints without rows take no further part in this step.
  dxIslandRows rows;
  dxGatherRowCounts(arena, _joint, nj, &rows);
  const dxJoint::Info1 *info = rows.info;
  for (int i = 0; i < nj; ++i)
    dIASSERT(info[i].m >= 0 && info[i].m <= 6 && info[i].nub >= 0 && info[i].nub <= info[i].m);
  dxCompactActiveJoints(&rows, false);
  dxRowOffsets(arena, &rows, false);
  const int m = rows.m;
  dIASSERT(m < (1 << 24));

  dReal *cforce = nullptr;  // the constraint forces' velocity changes per unit time, 8 per body
  if (m > 0) {
    dReal *J = arena->allocArray<dReal>((size_t)kRawRow * m);
    const dxRowLayout layout = dxRowLayout::packed(J);
    dxBuildRows(arena, world, &rows, layout, stepsizeRecip);

    // Body indices of every row.
    int *jb = arena->allocArray<int>(2 * m);
    int *jb_ptr = jb;
    for (int i = 0; i < rows.nj; ++i) {
      if (i + dxPrefetchDistance < rows.nj) {
        const dxJoint *ahead = rows.joint[i + dxPrefetchDistance];
        for (int k = 0; k < 2; ++k)
          if (const dxBody *b = ahead->node[k].body) dxPrefetchSpan(&b->tag, &b->tag);
      }
      const int b1 = rows.joint[i]->node[0].body->tag;
      const int b2 = rows.joint[i]->node[1].body ? rows.joint[i]->node[1].body->tag : -1;
      for (int k = 0; k < info[i].m; ++k) {
        jb_ptr[0] = b1;
        jb_ptr[1] = b2;
        jb_ptr += 2;
      }
    }
    dIASSERT(jb_ptr == jb+2*m);

    // rhs = c/h - J (v/h + M^-1 f_ext). Motor forces the joints added in getInfo2 are in the accumulators
    // by now.
    dReal *tmp1 = arena->allocArray<dReal>(8 * nb);
    dxBodyVelocityTargets(body, nb, invI, stepsizeRecip, tmp1);
    dReal *rhs = arena->allocArray<dReal>(m);
    dxPackedRowRightHandSide(m, J, jb, rows.c, tmp1, stepsizeRecip, rhs);
    dReal *cfm = rows.cfm;
    for (int i = 0; i < m; ++i) cfm[i] *= stepsizeRecip;

    dxQuickProblem problem;
    problem.m = m;
    problem.nb = nb;
    problem.J = J;
    problem.jb = jb;
    problem.rhs = rhs;
    problem.cfm = cfm;
    problem.lo = rows.lo;
    problem.hi = rows.hi;
    problem.findex = rows.findex;
    problem.lambda0 = nullptr;
    const bool warm = world->qs.warm_start > 0;
    const dxContactKey *contactKeys = nullptr;
    if (warm) problem.lambda0 = dxWarmStartForces(world, arena, rows, layout, &contactKeys);

    dReal *lambda = arena->allocArray<dReal>(m);
    cforce = arena->allocArray<dReal>(8 * nb);
    dxSweepTolerance tolerance;
    const bool toTolerance = world->qs.tolerance > 0 && m <= dxQuickLargeIslandRows;
    if (toTolerance) {
      tolerance.accelTolerance = world->qs.tolerance * stepsizeRecip;
      tolerance.maxIterations = world->qs.max_iterations;
      tolerance.fcBefore = arena->allocArray<dReal>(8 * nb);
      tolerance.sweepsRun = 0;
    }
    dxSweepTolerance *extra = toTolerance ? &tolerance : nullptr;
    if (world->qs.joint_blocks)
      SOR_LCP_joint_blocks(rows, problem, invMass, invI, &world->qs, arena, lambda, cforce, extra,
                           world->qs.batched_rows ? &world->qs.batch_seed : nullptr);
    else if (world->qs.batched_rows)
      dxBatchedSOR_LCP(problem, invMass, invI, &world->qs, &world->qs.batch_seed, arena, lambda, cforce, extra);
    else
      solveRows(problem, invMass, invI, &world->qs, arena, lambda, cforce, extra);
    world->qs.sweeps_run += toTolerance ? tolerance.sweepsRun : world->qs.num_iterations;

    // Feedback: the force and torque each joint applied to its bodies over this step, world frame. The rows
    // the joints wrote are still as they wrote them.
    dxRowForces(rows, layout, lambda, nullptr);
    if (warm) dxKeepWarmStartForces(world, rows, layout, lambda, contactKeys);
  }

  // The constraint forces, then the external forces, held over the step: one pass, each body's two updates
  // in that order.
  for (int i = 0; i < nb; ++i) {
    if (i + dxPrefetchDistance < nb) {
      const dxBody *ahead = body[i + dxPrefetchDistance];
      dxPrefetchSpan(&ahead->invMass, &ahead->invMass);
      dxPrefetchSpan(&ahead->lvel, &ahead->tacc[3]);
    }
    dxBody *b = body[i];
    if (cforce) {
      const dReal *f = cforce + 8 * i;
      dAddScaledVector3(b->lvel, b->lvel, f, stepsize);
      dAddScaledVector3(b->avel, b->avel, f + 4, stepsize);
    }
    dAddScaledVector3(b->lvel, b->lvel, b->facc, stepsize * b->invMass);
    dScaleVector3(b->tacc, stepsize);
    dVector3 dw;
    dMULTIPLY0_331(dw, invI + 12 * i, b->tacc);
    dAddVectors3(b->avel, b->avel, dw);
  }

  dxFinishIslandBodies(body, nb, stepsize);
}

void dWorldQuickStep(dWorldID w, dReal stepsize) {
  dUASSERT(w, "bad world argument in %s()");
  dxCHECK_STEP_SIZE(stepsize);
  if (w->qs.warm_start > 0) dxWorldContactMemory(w)->beginStep();
  w->qs.sweeps_run = 0;
  dxProcessIslands(w, stepsize, &dxQuickStepper);
}

void dWorldSetQuickStepLocalSweeps(dWorldID w, int sweeps) {
  dAASSERT(w);
  w->qs.local_sweeps = sweeps > 0 ? sweeps : 0;
}

int dWorldGetQuickStepLocalSweeps(dWorldID w) {
  dAASSERT(w);
  return w->qs.local_sweeps;
}
