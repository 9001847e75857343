// Batched rows of the iterative solver: the greedy colouring of an island's rows into batches that share no
// body, their lane-by-lane layout, the batch order generator, the portable and AVX2+FMA batch kernels and
// the world setting that switches them on.

#include "core/report.h"

#include "solver/batched_rows.h"

#include <cstddef>
#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <kyn/extensions.h>
#include <kyn/kynmath.h>

#include "world/records.h"

namespace {

// Colours a row can take; a row whose bodies have used all of them goes in a batch of its own.
constexpr int kColourWords = 2;
constexpr int kColours = 64 * kColourWords;

// The spare accumulator slots past the island's bodies: lane l's body 1 stands in slot l, its body 2 in
// slot 8 + l, when the lane has no such (moving) body.
constexpr int kSpareSlots = 2 * kBatchLanes;

// The byte offset of lane `slot` (8 batch + lane)'s force from the first batch.
inline std::int32_t forceOffset(unsigned slot) {
  return std::int32_t((slot / kBatchLanes) * sizeof(dxRowBatch) + offsetof(dxRowBatch, lambda) +
                      (slot % kBatchLanes) * sizeof(dReal));
}

// Twelve zeros: the Jacobian and inverse inertia an empty lane or a side without a moving body reads.
const dReal kZeros[12] = {};

// The batch order generator: xorshift32 (never 0 once started from a non-zero state) and a draw in [0, n)
// by the high bits of a 32 x 32 bit product.
inline std::uint32_t nextState(std::uint32_t *state) {
  std::uint32_t s = *state;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  *state = s;
  return s;
}

// A uniform shuffle (Fisher-Yates) of the batches' visiting order.
inline void shuffleBatchOrder(int count, int *order, std::uint32_t *state) {
  for (int i = count - 1; i > 0; --i) {
    const int j = int((std::uint64_t(nextState(state)) * std::uint32_t(i + 1)) >> 32);
    const int tmp = order[i];
    order[i] = order[j];
    order[j] = tmp;
  }
}

// Where the rows of an item (one batch, or the three of a triple) come from, lane by lane, for its setup:
// the world-frame inverse inertia (3x4) and inverse mass of each lane's two sides, masks (all bits set) of
// the sides that have a moving body (a triple's three rows share them), and for each of the item's rows
// (r = 0, or 0..2) the row as the joint wrote it (12 values) and its scalars. An empty lane reads zeros,
// with cfm 1 so that its Ad stays finite.
constexpr int kTripleRows = 3;
struct dxLaneSources {
  const dReal *J[kTripleRows][kBatchLanes];
  const dReal *invI1[kBatchLanes], *invI2[kBatchLanes];
  alignas(32) dReal moving1[kBatchLanes];
  alignas(32) dReal moving2[kBatchLanes];
  alignas(32) dReal invMass1[kBatchLanes];
  alignas(32) dReal invMass2[kBatchLanes];
  alignas(32) dReal rhs[kTripleRows][kBatchLanes];
  alignas(32) dReal cfm[kTripleRows][kBatchLanes];
  alignas(32) dReal lo[kTripleRows][kBatchLanes];
  alignas(32) dReal hi[kTripleRows][kBatchLanes];
  alignas(32) dReal lambda0[kTripleRows][kBatchLanes];
  bool anyStart;  // some lane has a non-zero start force
  bool masked;    // some lane's row has a side without a moving body (an empty lane's row is zero)
};

// ---------------------------------------------------------------------------------------------------------
// The portable kernel: 8 lanes as two 4-lane vectors of the compiler's vector extension (which the baseline
// instruction set carries in its 16-byte registers), element-wise transposes and no fused multiply-adds.

namespace portable {

typedef dReal F4 __attribute__((vector_size(4 * sizeof(dReal))));
typedef std::int32_t I4 __attribute__((vector_size(4 * sizeof(std::int32_t))));
struct V {
  F4 half[2];
  // clang binds no reference to a vector element: the lane is reached through the element type.
  dReal &operator[](int lane) { return reinterpret_cast<dReal *>(&half[lane / 4])[lane % 4]; }
  dReal operator[](int lane) const { return half[lane / 4][lane % 4]; }
};
inline V operator+(V a, V b) { return V{{a.half[0] + b.half[0], a.half[1] + b.half[1]}}; }
inline V operator-(V a, V b) { return V{{a.half[0] - b.half[0], a.half[1] - b.half[1]}}; }
inline V operator*(V a, V b) { return V{{a.half[0] * b.half[0], a.half[1] * b.half[1]}}; }
inline V operator/(V a, V b) { return V{{a.half[0] / b.half[0], a.half[1] / b.half[1]}}; }

inline V zero() { return V{{F4{}, F4{}}}; }
inline V splat(dReal x) { return V{{F4{x, x, x, x}, F4{x, x, x, x}}}; }
inline V load(const dReal *p) {
  V v;
  std::memcpy(&v.half[0], p, sizeof(F4));
  std::memcpy(&v.half[1], p + 4, sizeof(F4));
  return v;
}
inline void store(dReal *p, V v) {
  std::memcpy(p, &v.half[0], sizeof(F4));
  std::memcpy(p + 4, &v.half[1], sizeof(F4));
}
inline V madd(V a, V b, V c) { return a * b + c; }
// mask ? a : b lane by lane, mask lanes all ones or all zeros.
inline V select(V mask, V a, V b) {
  V r;
  for (int h = 0; h < 2; ++h)
    r.half[h] = (F4)(((I4)mask.half[h] & (I4)a.half[h]) | (~(I4)mask.half[h] & (I4)b.half[h]));
  return r;
}
inline V lessThan(V a, V b) { return V{{(F4)(a.half[0] < b.half[0]), (F4)(a.half[1] < b.half[1])}}; }
inline V vmin(V a, V b) { return select(lessThan(a, b), a, b); }
inline V vmax(V a, V b) { return select(lessThan(b, a), a, b); }
inline V isZero(V v) { return V{{(F4)(v.half[0] == F4{}), (F4)(v.half[1] == F4{})}}; }
inline V absolute(V v) { return V{{(F4)((I4)v.half[0] & 0x7fffffff), (F4)((I4)v.half[1] & 0x7fffffff)}}; }

inline bool frictionLanes(const std::int32_t *normal, V *isFriction) {
  bool any = false;
  for (int lane = 0; lane < kBatchLanes; ++lane) {
    const std::int32_t bits = normal[lane] >= 0 ? -1 : 0;
    std::memcpy(&(*isFriction)[lane], &bits, sizeof bits);
    any |= bits != 0;
  }
  return any;
}
inline V normalForces(const unsigned char *firstBatch, const std::int32_t *normal, V) {
  V f = zero();
  for (int lane = 0; lane < kBatchLanes; ++lane)
    if (normal[lane] >= 0) std::memcpy(&f[lane], firstBatch + normal[lane], sizeof(dReal));
  return f;
}

// out[c] lane l := fc[offset[l] + c]: the accumulators of the lanes' bodies, entry by entry.
inline void loadBodies(const dReal *fc, const std::int32_t *offset, V out[8]) {
  for (int c = 0; c < 8; ++c)
    for (int lane = 0; lane < kBatchLanes; ++lane) out[c][lane] = fc[offset[lane] + c];
}
inline void storeBodies(dReal *fc, const std::int32_t *offset, const V in[8]) {
  for (int lane = 0; lane < kBatchLanes; ++lane)
    for (int c = 0; c < 8; ++c) fc[offset[lane] + c] = in[c][lane];
}
// out[k] lane l := src[l][k], k = 0..11.
inline void loadTwelves(const dReal *const src[kBatchLanes], V out[12]) {
  for (int k = 0; k < 12; ++k)
    for (int lane = 0; lane < kBatchLanes; ++lane) out[k][lane] = src[lane][k];
}

#include "solver/batch_sweep.h"

}  // namespace portable

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The AVX2 kernel: fused multiply-adds, the accumulators of eight bodies brought into lane order and back by
// an 8x8 transpose in registers, the friction lanes' normal forces by one masked gather.

#if defined(__GNUC__) && defined(__x86_64__)
#define KYN_BATCH_AVX2 1
#if defined(__clang__)  // clang takes the target of a region through an attribute on its functions
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace {
namespace avx2 {

typedef __m256 V;

inline V zero() { return _mm256_setzero_ps(); }
inline V splat(dReal x) { return _mm256_set1_ps(x); }
inline V load(const dReal *p) { return _mm256_load_ps(p); }
inline void store(dReal *p, V v) { _mm256_store_ps(p, v); }
inline V madd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
inline V select(V mask, V a, V b) { return _mm256_blendv_ps(b, a, mask); }
inline V vmin(V a, V b) { return _mm256_min_ps(a, b); }
inline V vmax(V a, V b) { return _mm256_max_ps(a, b); }
inline V isZero(V v) { return _mm256_cmp_ps(v, zero(), _CMP_EQ_OQ); }
inline V absolute(V v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }

inline bool frictionLanes(const std::int32_t *normal, V *isFriction) {
  const __m256i n = _mm256_load_si256(reinterpret_cast<const __m256i *>(normal));
  *isFriction = _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(-1)));
  return _mm256_movemask_ps(*isFriction) != 0;
}
inline V normalForces(const unsigned char *firstBatch, const std::int32_t *normal, V isFriction) {
  const __m256i n = _mm256_load_si256(reinterpret_cast<const __m256i *>(normal));
  return _mm256_mask_i32gather_ps(zero(), reinterpret_cast<const float *>(firstBatch), n, isFriction, 1);
}

// r[i] lane j := r[j] lane i.
inline void transpose8(V r[8]) {
  const V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const V s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const V s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const V s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const V s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const V s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const V s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const V s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const V s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The accumulators' entries 3 and 7 are zero and left out: six of the eight outputs of the transpose (the
// compiler drops the shuffles that only the two left out would need).
inline void loadBodies(const dReal *fc, const std::int32_t *offset, V out[8]) {
  for (int lane = 0; lane < kBatchLanes; ++lane) out[lane] = _mm256_load_ps(fc + offset[lane]);
  transpose8(out);
  out[3] = zero();
  out[7] = zero();
}
inline void storeBodies(dReal *fc, const std::int32_t *offset, const V in[8]) {
  V rows[8];
  for (int c = 0; c < 8; ++c) rows[c] = in[c];
  transpose8(rows);
  for (int lane = 0; lane < kBatchLanes; ++lane) _mm256_store_ps(fc + offset[lane], rows[lane]);
}
// out[k] lane l := src[l][k], k = 0..11: values 0..7 and 4..11 of each lane transposed.
inline void loadTwelves(const dReal *const src[kBatchLanes], V out[12]) {
  for (int lane = 0; lane < kBatchLanes; ++lane) out[lane] = _mm256_loadu_ps(src[lane]);
  transpose8(out);
  V high[8];
  for (int lane = 0; lane < kBatchLanes; ++lane) high[lane] = _mm256_loadu_ps(src[lane] + 4);
  transpose8(high);
  for (int k = 8; k < 12; ++k) out[k] = high[k - 4];
}

#include "solver/batch_sweep.h"

}  // namespace avx2
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

typedef void (*BatchSweepFn)(dxRowBatch *batch, int count, dReal *fc, const int *order, int num_iterations);

BatchSweepFn batchSweepOf(dxBatchPath path) {
#if defined(KYN_BATCH_AVX2)
  if (path == dxBatchAvx2Fma) return &avx2::sweepBatches;
#endif
  (void)path;
  return &portable::sweepBatches;
}

// The setups of one batch and of a triple.
typedef void (*BatchFillFn)(const dxLaneSources &src, dReal sor_w, dxRowBatch *b, dReal *fc);
struct BatchFill {
  BatchFillFn batch, triple;
};

BatchFill batchFillOf(dxBatchPath path) {
#if defined(KYN_BATCH_AVX2)
  if (path == dxBatchAvx2Fma) return BatchFill{&avx2::fillItem<1>, &avx2::fillItem<kTripleRows>};
#endif
  (void)path;
  return BatchFill{&portable::fillItem<1>, &portable::fillItem<kTripleRows>};
}

// The path of this machine, found at first use; a test may pin another one it has.
int g_batchPath = -1;

}  // namespace

bool dxBatchPathAvailable(dxBatchPath path) {
  if (path == dxBatchPortable) return true;
#if defined(KYN_BATCH_AVX2)
  if (path == dxBatchAvx2Fma) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
  return false;
}

dxBatchPath dxCurrentBatchPath() {
  if (g_batchPath < 0) g_batchPath = dxBatchPathAvailable(dxBatchAvx2Fma) ? dxBatchAvx2Fma : dxBatchPortable;
  return dxBatchPath(g_batchPath);
}

void dxSelectBatchPath(dxBatchPath path) {
  dIASSERT(dxBatchPathAvailable(path));
  g_batchPath = path;
}

// ---------------------------------------------------------------------------------------------------------
// Colouring and layout

void dxBuildRowBatches(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, dReal sor_w,
                       const bool *bodyIsStatic, dxArena *arena, dxRowBatches *out, dReal *fc) {
  const int m = p.m, nb = p.nb;
  const int rows = m > 0 ? m : 1;

  // A row side's moving body, or -1 for the world or a static body: movingOf holds it for body index b at
  // b + 1, and -1 at 0 for the world.
  int *movingOf = arena->allocArray<int>(nb + 1);
  movingOf[0] = -1;
  for (int b = 0; b < nb; ++b) movingOf[b + 1] = (bodyIsStatic && bodyIsStatic[b]) ? -1 : b;

  // used[kColourWords b + w] bit c: body b has a row of colour 64 w + c. A side without a moving body reads
  // and marks the spare entry past the bodies', which is cleared again after every row.
  const int spare = nb;
  std::uint64_t *used = arena->allocArray<std::uint64_t>((size_t)kColourWords * (nb + 1));
  std::memset(used, 0, sizeof(std::uint64_t) * kColourWords * (nb + 1));

  // Each row, in row order, takes its colour and joins the open batch of that colour, or opens the next
  // batch, which closes when it holds eight rows: a batch's rows then lie close together in the island's
  // order, and setting the batches up one after the other reads the rows nearly in the order they lie. A
  // contact's three rows take one colour together and join the open triple of that colour. A row (or
  // contact) without a colour left fills lane 0 of a batch (or triple) of its own. Every batch holds a row,
  // so there are at most m batches and m items.
  int openBatch[kColours], openLanes[kColours], openTriple[kColours], openTripleLanes[kColours];
  bool colourUsed[kColours];
  for (int c = 0; c < kColours; ++c) {
    openBatch[c] = openTriple[c] = -1;
    colourUsed[c] = false;
  }
  int count = 0, colours = 0, items = 0;
  out->slotOf = arena->allocArray<int>(rows);
  out->item = arena->allocArray<int>(rows);
  int *itemColour = arena->allocArray<int>(rows);
  int *rowOf = arena->allocArray<int>((size_t)kBatchLanes * rows);
  // Opens `batches` batches (1, or 3 for a triple) of a colour (kColours: none) and lists them as an item.
  auto openNext = [&](int batches, int colour) {
    for (int lane = 0; lane < kBatchLanes * batches; ++lane) rowOf[kBatchLanes * count + lane] = -1;
    const int first = count;
    count += batches;
    itemColour[items] = colour;
    out->item[items++] = batches == 1 ? first : -1 - first;
    return first;
  };
  for (int i = 0; i < m;) {
    const int *jb = p.jb + 2 * i;
    const bool contact = i + 2 < m && p.findex[i] < 0 && p.findex[i + 1] == i && p.findex[i + 2] == i &&
                         jb[2] == jb[0] && jb[4] == jb[0] && jb[3] == jb[1] && jb[5] == jb[1];
    const int unitRows = contact ? 3 : 1;
    const int b1 = movingOf[jb[0] + 1], b2 = movingOf[jb[1] + 1];
    std::uint64_t *u1 = used + kColourWords * (b1 >= 0 ? b1 : spare);
    std::uint64_t *u2 = used + kColourWords * (b2 >= 0 ? b2 : spare);
    int colour = kColours;
    for (int w = 0; w < kColourWords; ++w) {
      const std::uint64_t taken = u1[w] | u2[w];
      if (~taken != 0) {
        const int bit = __builtin_ctzll(~taken);
        colour = 64 * w + bit;
        u1[w] |= std::uint64_t(1) << bit;
        u2[w] |= std::uint64_t(1) << bit;
        used[kColourWords * spare + w] = 0;
        break;
      }
    }
    int first, lane;
    if (colour == kColours) {
      first = openNext(unitRows, kColours);
      lane = 0;
    } else {
      int *open = contact ? openTriple : openBatch;
      int *lanes = contact ? openTripleLanes : openLanes;
      if (open[colour] < 0) {
        colours += !colourUsed[colour];
        colourUsed[colour] = true;
        open[colour] = openNext(unitRows, colour);
        lanes[colour] = 0;
      }
      first = open[colour];
      lane = lanes[colour]++;
      if (lanes[colour] == kBatchLanes) open[colour] = -1;
    }
    for (int k = 0; k < unitRows; ++k) {
      const int slot = kBatchLanes * (first + k) + lane;
      out->slotOf[i + k] = slot;
      rowOf[slot] = i + k;
    }
    i += unitRows;
  }

  // The groups of items that share no body: one per colour, in colour order, and one for each item without
  // a colour; each group's items in the order they were opened.
  int groupOfColour[kColours];
  int groups = 0;
  for (int c = 0; c < kColours; ++c) groupOfColour[c] = colourUsed[c] ? groups++ : -1;
  int *groupOf = arena->allocArray<int>(items > 0 ? items : 1);
  for (int it = 0; it < items; ++it) groupOf[it] = itemColour[it] < kColours ? groupOfColour[itemColour[it]] : groups++;
  int *groupStart = arena->allocArray<int>(groups + 1);
  std::memset(groupStart, 0, sizeof(int) * (groups + 1));
  for (int it = 0; it < items; ++it) ++groupStart[groupOf[it] + 1];
  for (int g = 0; g < groups; ++g) groupStart[g + 1] += groupStart[g];
  int *grouped = arena->allocArray<int>(items > 0 ? items : 1);
  int *fillAt = arena->allocArray<int>(groups > 0 ? groups : 1);
  std::memcpy(fillAt, groupStart, sizeof(int) * groups);
  for (int it = 0; it < items; ++it) grouped[fillAt[groupOf[it]]++] = out->item[it];
  out->groups = groups;
  out->groupStart = groupStart;
  out->grouped = grouped;

  out->items = items;
  out->count = count;
  out->colours = colours;
  out->filledLanes = m;
  out->batch = arena->allocArray<dxRowBatch>(count > 0 ? count : 1);
  out->rowOf = rowOf;

  // Item after item: the lanes' sources staged, then the item set up eight rows (or eight triples) at a
  // time. A triple's lanes hold a contact's rows i, i + 1, i + 2 (the normal row and the two friction rows
  // bounded by it), on the same bodies.
  std::memset(fc, 0, sizeof(dReal) * 8 * nb);
  const BatchFill fill = batchFillOf(dxCurrentBatchPath());
  const unsigned *slotOf = reinterpret_cast<const unsigned *>(out->slotOf);
  for (int it = 0; it < items; ++it) {
    const int item = out->item[it];
    const int first = item >= 0 ? item : -1 - item;
    const int itemRows = item >= 0 ? 1 : kTripleRows;
    dxRowBatch *b = out->batch + first;
    dxLaneSources src;
    bool anyStart = false, masked = false;
    const int *lanes = rowOf + kBatchLanes * first;
#if defined(__GNUC__)
    // The rows are read in colour order, not in the order they lie: the next item's are fetched ahead.
    if (it + 1 < items) {
      const int ahead = out->item[it + 1];
      const int *aheadLanes = rowOf + kBatchLanes * (ahead >= 0 ? ahead : -1 - ahead);
      const int aheadBytes = int(sizeof(dReal)) * 12 * (ahead >= 0 ? 1 : kTripleRows);
      for (int lane = 0; lane < kBatchLanes; ++lane) {
        const int row = aheadLanes[lane];
        if (row < 0) continue;
        const char *at = reinterpret_cast<const char *>(p.J + 12 * row);
        for (int byte = 0; byte < aheadBytes; byte += 64) __builtin_prefetch(at + byte);
        __builtin_prefetch(at + aheadBytes - 1);
      }
    }
#endif
    for (int lane = 0; lane < kBatchLanes; ++lane) {
      const int i = lanes[lane];
      if (i < 0) {
        src.invI1[lane] = src.invI2[lane] = kZeros;
        src.moving1[lane] = src.moving2[lane] = 0;
        src.invMass1[lane] = src.invMass2[lane] = 0;
        for (int r = 0; r < itemRows; ++r) {
          src.J[r][lane] = kZeros;
          src.rhs[r][lane] = src.lo[r][lane] = src.hi[r][lane] = src.lambda0[r][lane] = 0;
          src.cfm[r][lane] = 1;
          b[r].body1[lane] = 8 * (nb + lane);
          b[r].body2[lane] = 8 * (nb + kBatchLanes + lane);
          b[r].normal[lane] = -1;
        }
        continue;
      }
      const int b1 = movingOf[p.jb[2 * i] + 1], b2 = movingOf[p.jb[2 * i + 1] + 1];
      const std::int32_t mask1 = b1 >= 0 ? -1 : 0, mask2 = b2 >= 0 ? -1 : 0;
      masked |= (b1 | b2) < 0;
      src.invI1[lane] = b1 >= 0 ? invI + 12 * b1 : kZeros;
      src.invI2[lane] = b2 >= 0 ? invI + 12 * b2 : kZeros;
      std::memcpy(&src.moving1[lane], &mask1, sizeof(dReal));
      std::memcpy(&src.moving2[lane], &mask2, sizeof(dReal));
      src.invMass1[lane] = b1 >= 0 ? invMass[b1] : REAL(0.0);
      src.invMass2[lane] = b2 >= 0 ? invMass[b2] : REAL(0.0);
      const std::int32_t body1 = 8 * (b1 >= 0 ? b1 : nb + lane);
      const std::int32_t body2 = 8 * (b2 >= 0 ? b2 : nb + kBatchLanes + lane);
      for (int r = 0; r < itemRows; ++r) {
        const int row = i + r;
        src.J[r][lane] = p.J + 12 * row;
        src.rhs[r][lane] = p.rhs[row];
        src.cfm[r][lane] = p.cfm[row];
        src.lo[r][lane] = p.lo[row];
        src.hi[r][lane] = p.hi[row];
        const dReal lambda0 = p.lambda0 ? p.lambda0[row] : REAL(0.0);
        src.lambda0[r][lane] = lambda0;
        anyStart |= lambda0 != 0;
        b[r].body1[lane] = body1;
        b[r].body2[lane] = body2;
        // A friction row reads its normal row's force where that row's lane keeps it (in a triple, the
        // lane of its first batch). The two share their bodies, so they are never in the same batch unless
        // neither has a moving body.
        if (itemRows == 1) {
          const int findex = p.findex[row];
          b[r].normal[lane] = findex >= 0 ? forceOffset(slotOf[findex]) : -1;
        } else {
          b[r].normal[lane] = r == 0 ? -1 : forceOffset(unsigned(kBatchLanes * first + lane));
        }
      }
    }
    src.anyStart = anyStart;
    src.masked = masked;
    (itemRows == 1 ? fill.batch : fill.triple)(src, sor_w, b, fc);
  }
}

void dxSweepRowBatches(dxRowBatches &batches, dReal *fc, int *order, int *groupOrder, int firstIteration,
                       int num_iterations, std::uint32_t *seed) {
  const BatchSweepFn sweep = batchSweepOf(dxCurrentBatchPath());
  const int end = firstIteration + num_iterations;
  for (int iteration = firstIteration; iteration < end;) {
    // The order is reshuffled before every eighth sweep (0, 8, 16, ...), as row by row; firstIteration is
    // the number of the first of these sweeps in the solve. The over-relaxation pays off when successive
    // sweeps keep their order: reshuffled before every sweep, a hinged chain needs about 1.6 times the
    // sweeps for the same joint gap.
    if ((iteration & 7) == 0) {
      shuffleBatchOrder(batches.groups, groupOrder, seed);
      int at = 0;
      for (int k = 0; k < batches.groups; ++k) {
        const int g = groupOrder[k];
        for (int it = batches.groupStart[g]; it < batches.groupStart[g + 1]; ++it) order[at++] = batches.grouped[it];
      }
    }
    const int run = std::min(end - iteration, 8 - (iteration & 7));
    sweep(batches.batch, batches.items, fc, order, run);
    iteration += run;
  }
}

void dxBeginBatchedSolve(const dxQuickProblem &p, const dReal *invMass, const dReal *invI, dReal sor_w,
                         dxArena *arena, dxBatchedSolve *s, bool contactBlocks) {
  const int nb = p.nb;
  // A body with neither mass nor inertia to move (a kinematic one) keeps zero accumulators: its rows need
  // not keep apart.
  bool *isStatic = arena->allocArray<bool>(nb > 0 ? nb : 1);
  for (int b = 0; b < nb; ++b) {
    bool still = invMass[b] == 0;
    for (int e = 0; e < 12 && still; ++e) still = invI[12 * b + e] == 0;
    isStatic[b] = still;
  }
  s->nb = nb;
  s->acc = arena->allocArray<dReal>((size_t)8 * (nb + kSpareSlots));
  std::memset(s->acc + 8 * nb, 0, sizeof(dReal) * 8 * kSpareSlots);
  dxBuildRowBatches(p, invMass, invI, sor_w, isStatic, arena, &s->batches, s->acc);
  s->blocks = dxContactBlocks();
  if (contactBlocks) {
    // Each block row's force is the one its lane keeps.
    dReal **force = arena->allocArray<dReal *>(p.m > 0 ? p.m : 1);
    for (int i = 0; i < p.m; ++i) {
      const int slot = s->batches.slotOf[i];
      force[i] = &s->batches.batch[slot / kBatchLanes].lambda[slot % kBatchLanes];
    }
    dxFindContactBlocks(arena, p, invMass, invI, force, nb + kBatchLanes, &s->blocks);
  }
  s->order = arena->allocArray<int>(s->batches.items > 0 ? s->batches.items : 1);
  std::memcpy(s->order, s->batches.grouped, sizeof(int) * s->batches.items);
  s->groupOrder = arena->allocArray<int>(s->batches.groups > 0 ? s->batches.groups : 1);
  for (int g = 0; g < s->batches.groups; ++g) s->groupOrder[g] = g;
}

void dxSweepBatchedSolve(dxBatchedSolve &s, int firstIteration, int num_iterations, std::uint32_t *seed) {
  if (s.blocks.count + s.blocks.faceCount == 0) {
    dxSweepRowBatches(s.batches, s.acc, s.order, s.groupOrder, firstIteration, num_iterations, seed);
    return;
  }
  for (int iteration = firstIteration; iteration < firstIteration + num_iterations; ++iteration) {
    dxSweepRowBatches(s.batches, s.acc, s.order, s.groupOrder, iteration, 1, seed);
    dxSweepContactBlocks(s.blocks, s.acc, (iteration & 1) != 0);
  }
}

void dxEndBatchedSolve(const dxBatchedSolve &s, int m, dReal *lambda, dReal *fc) {
  // Batch after batch, in the order they lie, each row's force from its lane (every row has one).
  dIASSERT(m == s.batches.filledLanes);
  (void)m;
  const dxRowBatches &batches = s.batches;
  for (int b = 0; b < batches.count; ++b) {
    const int *rows = batches.rowOf + kBatchLanes * b;
    for (int lane = 0; lane < kBatchLanes; ++lane)
      if (rows[lane] >= 0) lambda[rows[lane]] = batches.batch[b].lambda[lane];
  }
  std::memcpy(fc, s.acc, sizeof(dReal) * 8 * s.nb);
}

void dxBatchedSOR_LCP(const dxQuickProblem &p, const dReal *invMass, const dReal *invI,
                      const dxQuickStepParameters *qs, std::uint32_t *seed, dxArena *arena, dReal *lambda,
                      dReal *fc, dxSweepTolerance *tolerance) {
  const dxArena::Mark start = arena->mark();
  dxBatchedSolve s;
  dxBeginBatchedSolve(p, invMass, invI, qs->w, arena, &s, qs->contact_blocks != 0);
  int done = qs->num_iterations > 0 ? qs->num_iterations : 0;
  dxSweepBatchedSolve(s, 0, done, seed);
  if (tolerance) {
    // Extra sweeps in chunks, each chunk starting with its own shuffle, while the accumulators still move.
    const int chunk = dxSweepTolerance::kChunk;
    while (done + chunk <= tolerance->maxIterations) {
      std::memcpy(tolerance->fcBefore, s.acc, sizeof(dReal) * 8 * p.nb);
      dxSweepBatchedSolve(s, 0, chunk, seed);
      done += chunk;
      if (dxLargestChange(s.acc, tolerance->fcBefore, 8 * p.nb) <= tolerance->accelTolerance * chunk) break;
    }
    tolerance->sweepsRun = done;
  }
  dxEndBatchedSolve(s, p.m, lambda, fc);
  arena->rewind(start);
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void dWorldSetQuickStepBatchedRows(dWorldID w, int on) {
  dAASSERT(w);
  w->qs.batched_rows = on != 0;
  w->qs.batch_seed = dxBatchSeedStart;
}

int dWorldGetQuickStepBatchedRows(dWorldID w) {
  dAASSERT(w);
  return w->qs.batched_rows;
}
