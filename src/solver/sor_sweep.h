// The sweeps of the iterative solver over prepared rows, generic in the row kernel. Included once for each
// instruction set the library carries a sweep for (inside that set's namespace, with that set's target
// options in force), so it has no include guard and includes nothing itself.

// The row update of the sweeps, with the kernel of the row's body count. The forces live apart from the
// records: the row's own at *own, row k's at forces[stride * k] (a dense array, stride 1, or the records'
// force lanes); *own receives the projected force.
//
// Which way the bounds and the projection go follows no pattern that a branch predictor could learn, so
// with vector types they are formed as lane masks and selections in the first lane, without branches; the
// values chosen are the ones the branches would give.
#if defined(KYN_SIMD4_VECTOR)
// a in the lanes where mask is set, else b.
inline kyn::F4 choose4(kyn::I4 mask, kyn::F4 a, kyn::F4 b) {
  return (kyn::F4)(((kyn::I4)a & mask) | ((kyn::I4)b & ~mask));
}

template <template <bool> class Kernel, bool TwoBodies>
inline void visitRow(const dxQuickRow &r, dReal *own, const dReal *forces, int stride, dReal *fc) {
  using kyn::F4;
  using kyn::I4;
  using kyn::splat4;
  Kernel<TwoBodies> kernel(fc + r.acc1(), TwoBodies ? fc + r.acc2() : nullptr);

  // Friction bounded by the current normal force. No normal force means no friction, also for an
  // infinite coefficient, where |mu * 0| would be NaN and the clamps below would be skipped. A row
  // without a normal row reads row 0's force and leaves it unused.
  // Only the first lane is meant; the scalars enter it alone, loaded with the other lanes zero.
  const int findex = r.findex();
  const F4 zero = splat4(REAL(0.0));
  const I4 friction = I4{findex, 0, 0, 0} >= kyn::splat4i(0);
  const F4 normal = F4{forces[(size_t)stride * r.normalIndex()], 0, 0, 0};
  const F4 rowHi = F4{r.hi(), 0, 0, 0};
  const F4 frictionHi = choose4(normal == zero, zero, (F4)((I4)(rowHi * normal) & kyn::splat4i(0x7fffffff)));
  const F4 lo = choose4(friction, -frictionHi, F4{r.lo(), 0, 0, 0});
  const F4 hi = choose4(friction, frictionHi, rowHi);

  const dReal lambdaValue = *own;
  const F4 lambda = F4{lambdaValue, 0, 0, 0};
  const F4 delta = F4{r.rhs() - lambdaValue * r.cfmAd() - kernel.dot(r.J), 0, 0, 0};

  // Project the new force onto [lo, hi].
  const F4 newLambda = lambda + delta;
  const I4 below = newLambda < lo, above = newLambda > hi;
  const F4 bound = choose4(below, lo, hi);
  const I4 clamped = below | above;

  // Where the force is kept in the record, the update's wide loads read its line: the force is stored
  // after them, so that they do not wait for a narrow store into the same bytes.
  kernel.update(r.iMJ, choose4(clamped, bound - lambda, delta)[0]);
  *own = choose4(clamped, bound, newLambda)[0];
}
#else
template <template <bool> class Kernel, bool TwoBodies>
inline void visitRow(const dxQuickRow &r, dReal *own, const dReal *forces, int stride, dReal *fc) {
  Kernel<TwoBodies> kernel(fc + r.acc1(), TwoBodies ? fc + r.acc2() : nullptr);
  dReal lo = r.lo(), hi = r.hi();
  const int findex = r.findex();
  if (findex >= 0) {
    const dReal normal = forces[(size_t)stride * findex];
    hi = (normal == 0) ? REAL(0.0) : dFabs(hi * normal);
    lo = -hi;
  }
  const dReal lambda = *own;
  dReal delta = r.rhs() - lambda * r.cfmAd() - kernel.dot(r.J);
  dReal newLambda = lambda + delta;
  if (newLambda < lo) {
    delta = lo - lambda;
    newLambda = lo;
  } else if (newLambda > hi) {
    delta = hi - lambda;
    newLambda = hi;
  }
  kernel.update(r.iMJ, delta);
  *own = newLambda;
}
#endif

// A visit of row r, whose force is *own among forces, with the kernel for one body or two as the record says.
template <template <bool> class Kernel>
inline void visitAnyRow(const dxQuickRow &r, dReal *own, const dReal *forces, dReal *fc) {
  if (r.acc2() >= 0)
    visitRow<Kernel, true>(r, own, forces, 1, fc);
  else
    visitRow<Kernel, false>(r, own, forces, 1, fc);
}

// Rows whose records are fetched ahead of their turn in a sweep. The visiting order is random, so the
// hardware cannot predict it; the order array itself tells which records come next.
const int kPrefetchDistance = 8;

// Islands with more rows than this are taken to outgrow the caches: their sweeps also fetch, one
// prefetch distance ahead, the accumulators of the coming rows' bodies and their normal rows' forces,
// whose addresses the already fetched records hold. Smaller islands skip that work.
const int kLargeIslandRows = 16384;
// How far ahead the sweeps over records in visiting order fetch the accumulators: far enough to cover a
// miss to memory.
const int kFarPrefetchDistance = 32;

// One sweep over the records in place, in the given order, with the forces in a dense array (lambda, m):
// the records are only read, and a friction row finds its normal row's force in the small array.
template <template <bool> class Kernel, bool Large>
void sweepOnce(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, const int *order) {
  for (int pos = 0; pos < m; ++pos) {
#if defined(__GNUC__)
    if (Large) {
      if (pos + 2 * kPrefetchDistance < m) {
        const int ahead = order[pos + 2 * kPrefetchDistance];
        __builtin_prefetch(row[ahead].J);
        __builtin_prefetch(row[ahead].iMJ);
      }
      if (pos + kPrefetchDistance < m) {
        const int ahead = order[pos + kPrefetchDistance];
        const dxQuickRow &next = row[ahead];
        __builtin_prefetch(fc + next.acc1(), 1);
        if (next.acc2() >= 0) __builtin_prefetch(fc + next.acc2(), 1);
        __builtin_prefetch(lambda + ahead, 1);
        const int findex = next.findex();
        if (findex >= 0) __builtin_prefetch(lambda + findex);
      }
    } else if (pos + kPrefetchDistance < m) {
      const int ahead = order[pos + kPrefetchDistance];
      __builtin_prefetch(row[ahead].J);
      __builtin_prefetch(row[ahead].iMJ);
    }
#endif
    const int i = order[pos];
    const dxQuickRow &r = row[i];
    visitAnyRow<Kernel>(r, lambda + i, lambda, fc);
  }
}

// The shuffle of the rows' order before every eighth sweep, from the library's random generator.
inline void shuffleOrder(int m, int *order) {
  std::uint32_t state = dxRandSeed;
  for (int i = 1; i < m; ++i) {
    const int swapi = dxRandIntFrom(state, i + 1);
    const int tmp = order[i];
    order[i] = order[swapi];
    order[swapi] = tmp;
  }
  dxRandSeed = state;
}

// The sweeps over the records in place; lambda (m) holds the start forces and receives the final ones.
template <template <bool> class Kernel>
void sweepRows(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order, int num_iterations) {
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    if ((iteration & 7) == 0 && m >= 2) shuffleOrder(m, order);
    if (m > kLargeIslandRows)
      sweepOnce<Kernel, true>(m, row, lambda, fc, order);
    else
      sweepOnce<Kernel, false>(m, row, lambda, fc, order);
  }
}

// The same sweeps for an island too large for the caches, with the records moved into the visiting order
// after every shuffle, so that the eight sweeps that follow read them one after the other, and the forces
// apart from the records in a dense array in the same order: a friction row reads its normal row's force
// from the small array instead of a record line anywhere in the island. The visits and their arithmetic are
// those of sweepRows; only where the records and forces lie changes. A record's friction index is kept as
// the position of its normal row's record. row and spare hold m records each; force and spareForce m
// values each, force holding the start forces; idAt and posOf m ints each. Returns the array that holds the
// final forces; idAt then gives each one's row.
template <template <bool> class Kernel>
dReal *sweepRowsInOrder(int m, dxQuickRow *row, dxQuickRow *spare, dReal *force, dReal *spareForce, int *idAt,
                        int *posOf, dReal *fc, int *order, int num_iterations) {
  for (int i = 0; i < m; ++i) idAt[i] = posOf[i] = i;
  dxQuickRow *current = row, *next = spare;
  dReal *currentForce = force, *nextForce = spareForce;
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    if ((iteration & 7) == 0) {
      shuffleOrder(m, order);
      for (int p = 0; p < m; ++p) {
#if defined(__GNUC__)
        if (p + kPrefetchDistance < m) {
          const int from = posOf[order[p + kPrefetchDistance]];
          __builtin_prefetch(&current[from]);
          __builtin_prefetch(currentForce + from);
        }
#endif
        const int from = posOf[order[p]];
        next[p] = current[from];
        nextForce[p] = currentForce[from];
      }
      for (int p = 0; p < m; ++p) posOf[order[p]] = p;
      for (int p = 0; p < m; ++p) {
        const int findex = next[p].findex();
        if (findex >= 0) next[p].setFindex(posOf[idAt[findex]]);
      }
      for (int p = 0; p < m; ++p) idAt[p] = order[p];
      dxQuickRow *spent = current;
      current = next;
      next = spent;
      dReal *spentForce = currentForce;
      currentForce = nextForce;
      nextForce = spentForce;
    }
    for (int p = 0; p < m; ++p) {
#if defined(__GNUC__)
      if (p + kFarPrefetchDistance < m) {
        const dxQuickRow &ahead = current[p + kFarPrefetchDistance];
        __builtin_prefetch(fc + ahead.acc1(), 1);
        if (ahead.acc2() >= 0) __builtin_prefetch(fc + ahead.acc2(), 1);
        const int findex = ahead.findex();
        if (findex >= 0) __builtin_prefetch(currentForce + findex);
      }
#endif
      const dxQuickRow &r = current[p];
      visitAnyRow<Kernel>(r, currentForce + p, currentForce, fc);
    }
  }
  return currentForce;
}
