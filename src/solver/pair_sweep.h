// The AVX2 sweep's visits of two rows at once: two rows next to each other in the visiting order that
// cannot see each other's update are visited together, one in each half of the 8-lane registers.
// Included inside the AVX2 namespace of the stepper, after its F8 type, its row kernel and the sweeps
// (with <immintrin.h> included before that namespace); it includes nothing itself.
//
// Row B right after row A in a sweep reads what A wrote only through the accumulators of a shared body or
// through A's force as its normal force. Without either, visiting both at once from the state before A
// forms the same values as visiting them in turn. Each half of a register then carries exactly the lanes
// and the operations of one row's visit: the products of J and the accumulators, their lane sums body 1's
// linear and angular products first, then body 2's linear, then its angular, the pair sums
// (l0 + l1) + (l2 + l3), the bounds and the projection. The row's scalars are taken where the record keeps
// them, in the fourth lanes of the two halves, and the results are formed there.

// Whether row b, right after row a (record index ia) in the visiting order, may be visited together with
// it: both act on two bodies, none shared, and b's normal row is not a. (A row's own two bodies always
// differ: a joint cannot be attached to one body twice.)
inline bool visitableTogether(const dxQuickRow &a, int ia, const dxQuickRow &b) {
  const int a1 = a.acc1(), a2 = a.acc2(), b1 = b.acc1(), b2 = b.acc2();
  return ((a2 | b2) >= 0) & (b1 != a1) & (b1 != a2) & (b2 != a1) & (b2 != a2) & (b.findex() != ia);
}

// (x's low half, y's low half) and (x's high half, y's high half).
inline F8 lowHalves(F8 x, F8 y) { return (F8)_mm256_permute2f128_ps((__m256)x, (__m256)y, 0x20); }
inline F8 highHalves(F8 x, F8 y) { return (F8)_mm256_permute2f128_ps((__m256)x, (__m256)y, 0x31); }
// In each half, lane k takes lane k ^ 1 (k ^ 2): the lanes swapped in pairs (the pairs swapped).
inline F8 swapPairs8(F8 v) { return (F8)_mm256_permute_ps((__m256)v, 0xb1); }
inline F8 swapPairPairs8(F8 v) { return (F8)_mm256_permute_ps((__m256)v, 0x4e); }
// Each half filled with its own lane 3.
inline F8 fourthLanes8(F8 v) { return (F8)_mm256_permute_ps((__m256)v, 0xff); }
// a in the lanes where mask is set, else b.
inline F8 choose8(I8 mask, F8 a, F8 b) { return (F8)(((I8)a & mask) | ((I8)b & ~mask)); }
// x in the low half and y in the high half, all lanes.
inline F8 splatHalves8(dReal x, dReal y) {
  return (F8)_mm256_blend_ps(_mm256_set1_ps(x), _mm256_set1_ps(y), 0xf0);
}
// Tells the compiler that memory may have changed: the values read after it are read again rather than
// kept in registers from before, which would outnumber the registers.
inline void readAgainAfterThis() { __asm__ __volatile__("" ::: "memory"); }

// Rows a and b (records ia and ib) visited together, the forces in the dense array lambda.
inline void visitRowPair(const dxQuickRow &a, const dxQuickRow &b, int ia, int ib, dReal *lambda, dReal *fc) {
  dReal *fa1 = fc + a.acc1(), *fa2 = fc + a.acc2();
  dReal *fb1 = fc + b.acc1(), *fb2 = fc + b.acc2();
  const int fa = a.normalIndex(), fb = b.normalIndex();
  // Records in 8-lane halves: J (J1l, J1a), (J2l, J2a) and iMJ likewise; the fourth lanes carry
  //   J: (b1, b2), (findex, cfm Ad)      iMJ: (rhs Ad, lo), (hi, start force)
  // J . fc: lane k of each half (J1l_k f1l_k + J1a_k f1a_k) + J2l_k f2l_k + J2a_k f2a_k of its row; the
  // fourth lanes' products are +0.
  const F8 pA1 = withoutFourthLanes(load8(a.J)) * load8(fa1), pA2 = withoutFourthLanes(load8(a.J + 8)) * load8(fa2);
  const F8 pB1 = withoutFourthLanes(load8(b.J)) * load8(fb1), pB2 = withoutFourthLanes(load8(b.J + 8)) * load8(fb2);
  F8 lane = lowHalves(pA1, pB1) + highHalves(pA1, pB1);
  lane = lane + lowHalves(pA2, pB2);
  lane = lane + highHalves(pA2, pB2);
  // Lane 3 of each half: (l0 + l1) + (l2 + l3).
  const F8 pairs = swapPairs8(lane) + lane;
  const F8 dot = swapPairPairs8(pairs) + pairs;

  // The row scalars in lanes 3 and 7 (the other lanes are not meant).
  const F8 mA1 = load8(a.iMJ), mB1 = load8(b.iMJ);
  const F8 rhs = lowHalves(mA1, mB1), rowLo = highHalves(mA1, mB1);
  const F8 rowHi = lowHalves(load8(a.iMJ + 8), load8(b.iMJ + 8));
  const F8 jA2 = load8(a.J + 8), jB2 = load8(b.J + 8);
  const F8 cfmAd = highHalves(jA2, jB2);
  const I8 friction = (I8)lowHalves(jA2, jB2) > I8{-1, -1, -1, -1, -1, -1, -1, -1};
  const F8 normal = splatHalves8(lambda[fa], lambda[fb]);
  const F8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
  const I8 absMask = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                      0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  const F8 frictionHi = choose8(normal == zero, zero, (F8)((I8)(rowHi * normal) & absMask));
  const F8 lo = choose8(friction, -frictionHi, rowLo);
  const F8 hi = choose8(friction, frictionHi, rowHi);

  const F8 start = splatHalves8(lambda[ia], lambda[ib]);
  const F8 delta = (rhs - start * cfmAd) - dot;
  const F8 newLambda = start + delta;
  const I8 below = newLambda < lo, above = newLambda > hi;
  const F8 bound = choose8(below, lo, hi);
  const I8 clamped = below | above;
  const F8 change = fourthLanes8(choose8(clamped, bound - start, delta));
  const F8 force = choose8(clamped, bound, newLambda);

  readAgainAfterThis();
  const F8 dA = lowHalves(change, change), dB = highHalves(change, change);
  store8(fa1, load8(fa1) + dA * withoutFourthLanes(load8(a.iMJ)));
  store8(fa2, load8(fa2) + dA * withoutFourthLanes(load8(a.iMJ + 8)));
  store8(fb1, load8(fb1) + dB * withoutFourthLanes(load8(b.iMJ)));
  store8(fb2, load8(fb2) + dB * withoutFourthLanes(load8(b.iMJ + 8)));
  lambda[ia] = force[3];
  lambda[ib] = force[7];
}

// A position of the visiting order whose row is visited together with the next one carries this bit on
// its record index (indices stay below 2^24).
const int kVisitWithNext = 1 << 30;

// Marks the positions of the order whose rows are visited together with the next one, from the first
// position on: each row joins at most one pair. The order stays the same for the eight sweeps between two
// shuffles, and so do the pairs.
inline void markPairs(int m, const dxQuickRow *row, int *order) {
  int pos = 0;
  while (pos + 1 < m) {
    const int i = order[pos];
    if (visitableTogether(row[i], i, row[order[pos + 1]])) {
      order[pos] = i | kVisitWithNext;
      pos += 2;
    } else {
      ++pos;
    }
  }
}

inline void clearPairs(int m, int *order) {
  for (int pos = 0; pos < m; ++pos) order[pos] &= ~kVisitWithNext;
}

// The visits of the positions from pos on up to end (or one past it, where the last is a pair) of a sweep
// over the records in place in the marked order, with the forces in the dense array lambda; returns the
// first position not visited. With FetchAhead each visit fetches the records kPrefetchDistance positions
// beyond each of its own (which the caller keeps inside the order): every position once.
template <bool FetchAhead>
inline int visitPositions(int pos, int end, const dxQuickRow *row, dReal *lambda, dReal *fc, const int *order) {
  while (pos < end) {
    if (FetchAhead) {
      const int ahead = order[pos + kPrefetchDistance] & ~kVisitWithNext;
      __builtin_prefetch(row[ahead].J);
      __builtin_prefetch(row[ahead].iMJ);
    }
    const int entry = order[pos];
    if (entry & kVisitWithNext) {
      if (FetchAhead) {
        const int ahead = order[pos + 1 + kPrefetchDistance] & ~kVisitWithNext;
        __builtin_prefetch(row[ahead].J);
        __builtin_prefetch(row[ahead].iMJ);
      }
      const int i = entry & ~kVisitWithNext, k = order[pos + 1];
      visitRowPair(row[i], row[k], i, k, lambda, fc);
      pos += 2;
      continue;
    }
    const dxQuickRow &r = row[entry];
    visitAnyRow<EightLaneRowKernel>(r, lambda + entry, lambda, fc);
    ++pos;
  }
  return pos;
}

// One sweep over the records in place in the marked order, as sweepOnce: the positions whose records
// lie ahead are fetched ahead, the last few are not.
inline void sweepOncePaired(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, const int *order) {
  const int pos = visitPositions<true>(0, m - kPrefetchDistance - 1, row, lambda, fc, order);
  visitPositions<false>(pos, m, row, lambda, fc, order);
}

// The sweeps of sweepRows, with the rows of an island that fits the caches visited two at a time where
// they may be. The order is left unmarked.
inline void sweepRowsPaired(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order,
                            int num_iterations) {
  if (m > kLargeIslandRows) {
    sweepRows<EightLaneRowKernel>(m, row, lambda, fc, order, num_iterations);
    return;
  }
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    if ((iteration & 7) == 0) {
      if (iteration > 0) clearPairs(m, order);
      if (m >= 2) shuffleOrder(m, order);
      markPairs(m, row, order);
    }
    sweepOncePaired(m, row, lambda, fc, order);
  }
  if (num_iterations > 0) clearPairs(m, order);
}

// The local sweeps of sweepRowsLocally with the rows of each block visited two at a time where they may be:
// the same visits in the same order, so the same results; the records come from source as there. The pairs
// of a block are marked after each of its shuffles and stay marked in its part of the order until the next;
// the order is left unmarked. Only the blocks ahead are fetched differently.
inline void sweepRowsLocallyPaired(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order,
                                   int *blockOrder, int num_iterations, int local, const dxLocalRowSource *source) {
  // Positions visited between two rounds of fetches of the records ahead.
  const int chunk = 32;
  forEachLocalBlockVisit(m, order, blockOrder, num_iterations, local, [&](int visit, int blocks, int begin,
                                                                          int end, int first, int sweeps) {
    const int n = end - begin;
    int *blockRows = order + begin;
    // The records of the block two visits ahead are fetched into the level-2 cache while this one is
    // swept, spread evenly over all its sweeps (with a quarter to spare), so that the fetches never ask
    // more of memory at once than the sweeps' pace needs, and a block's records are all in when its turn
    // comes even where memory is slow to answer. The first visit of a pass also fetches the second block
    // at once. In the first pass of a solve whose records are set up as they are reached, the blocks
    // ahead are about to be written: they are fetched for writing.
    const auto blockBytes = [&](int visited, const char *&from, const char *&to) {
      const int ahead = blockOrder[visited];
      from = reinterpret_cast<const char *>(row + localBlockStart(m, blocks, ahead));
      to = reinterpret_cast<const char *>(row + localBlockStart(m, blocks, ahead + 1));
    };
    const char *nextFrom = nullptr, *nextEnd = nullptr;
    int linesPerChunk = 0;
    if (visit == 0 && blocks > 1) {
      const char *from, *to;
      blockBytes(1, from, to);
      for (; from < to; from += 64) __builtin_prefetch(from, 0, 2);
    }
    if (visit + 2 < blocks) {
      blockBytes(visit + 2, nextFrom, nextEnd);
      const long lines = (nextEnd - nextFrom) / 64, positions = (long)sweeps * (n > 1 ? n : 1);
      linesPerChunk = (int)((lines * chunk * 5 / 4 + positions - 1) / positions);
    }
    const bool forWriting = source && first == 0;
    if (forWriting) source->prepare(source->context, begin, end);
    for (int s = 0; s < sweeps; ++s) {
      if (((first + s) & 7) == 0 && n >= 2) {
        clearPairs(n, blockRows);
        shuffleOrder(n, blockRows);
        markPairs(n, row, blockRows);
      }
      const int fetchedAhead = n - kPrefetchDistance - 1;
      int pos = 0;
      while (pos < fetchedAhead) {
        const int until = pos + chunk < fetchedAhead ? pos + chunk : fetchedAhead;
        pos = visitPositions<true>(pos, until, row, lambda, fc, blockRows);
        for (int l = 0; l < linesPerChunk && nextFrom < nextEnd; ++l, nextFrom += 64) {
          if (forWriting)
            __builtin_prefetch(nextFrom, 1, 2);
          else
            __builtin_prefetch(nextFrom, 0, 2);
        }
      }
      visitPositions<false>(pos, n, row, lambda, fc, blockRows);
    }
  });
  if (num_iterations > 0) clearPairs(m, order);
}
