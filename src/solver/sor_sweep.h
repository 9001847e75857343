// The sweeps of the iterative solver over prepared rows, generic in the row kernel. Included once for each
// instruction set the library carries a sweep for (inside that set's namespace, with that set's target
// options in force), so it has no include guard and includes nothing itself.

// The row update of the sweeps, with the kernel of the row's body count.
template <template <bool> class Kernel, bool TwoBodies>
inline void visitRow(dxQuickRow *row, dxQuickRow &r, dReal *fc) {
  Kernel<TwoBodies> kernel(fc + 8 * r.b1(), TwoBodies ? fc + 8 * r.b2() : nullptr);

  dReal lo = r.lo(), hi = r.hi();
  const int findex = r.findex();
  if (findex >= 0) {
    // Friction bounded by the current normal force. No normal force means no friction, also for an
    // infinite coefficient, where |mu * 0| would be NaN and the clamps below would be skipped.
    const dReal normal = row[findex].lambda();
    hi = (normal == 0) ? REAL(0.0) : dFabs(hi * normal);
    lo = -hi;
  }

  const dReal lambda = r.lambda();
  dReal delta = r.rhs() - lambda * r.cfmAd() - kernel.dot(r.J);

  // Project the new force onto [lo, hi].
  const dReal newLambda = lambda + delta;
  if (newLambda < lo) {
    delta = lo - lambda;
    r.iMJ[15] = lo;
  } else if (newLambda > hi) {
    delta = hi - lambda;
    r.iMJ[15] = hi;
  } else {
    r.iMJ[15] = newLambda;
  }

  kernel.update(r.iMJ, delta);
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

template <template <bool> class Kernel, bool Large>
void sweepOnce(int m, dxQuickRow *row, dReal *fc, const int *order) {
  for (int pos = 0; pos < m; ++pos) {
#if defined(__GNUC__)
    if (Large) {
      if (pos + 2 * kPrefetchDistance < m) {
        const int ahead = order[pos + 2 * kPrefetchDistance];
        __builtin_prefetch(row[ahead].J);
        __builtin_prefetch(row[ahead].iMJ, 1);
      }
      if (pos + kPrefetchDistance < m) {
        const dxQuickRow &next = row[order[pos + kPrefetchDistance]];
        __builtin_prefetch(fc + 8 * next.b1(), 1);
        if (next.J[7] != 0) __builtin_prefetch(fc + 8 * next.b2(), 1);
        const int findex = next.findex();
        if (findex >= 0) __builtin_prefetch(row[findex].iMJ + 12);
      }
    } else if (pos + kPrefetchDistance < m) {
      const int ahead = order[pos + kPrefetchDistance];
      __builtin_prefetch(row[ahead].J);
      __builtin_prefetch(row[ahead].iMJ, 1);
    }
#endif
    dxQuickRow &r = row[order[pos]];
    if (r.J[7] != 0)
      visitRow<Kernel, true>(row, r, fc);
    else
      visitRow<Kernel, false>(row, r, fc);
  }
}

// The shuffle of the rows' order before every eighth sweep, from the library's random generator.
inline void shuffleOrder(int m, int *order) {
  for (int i = 1; i < m; ++i) {
    const int swapi = dRandInt(i + 1);
    const int tmp = order[i];
    order[i] = order[swapi];
    order[swapi] = tmp;
  }
}

template <template <bool> class Kernel>
void sweepRows(int m, dxQuickRow *row, dReal *fc, int *order, int num_iterations) {
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    if ((iteration & 7) == 0 && m >= 2) shuffleOrder(m, order);
    if (m > kLargeIslandRows)
      sweepOnce<Kernel, true>(m, row, fc, order);
    else
      sweepOnce<Kernel, false>(m, row, fc, order);
  }
}

// The same sweeps for an island too large for the caches, with the records moved into the visiting order
// after every shuffle, so that the eight sweeps that follow read them one after the other. The visits and
// their arithmetic are those of sweepRows; only where the records lie changes. A record's friction index is
// kept as the position of its normal row's record. row and spare hold m records each; idAt and posOf m ints
// each. Returns the array that holds the final records; idAt then gives each record's row.
template <template <bool> class Kernel>
dxQuickRow *sweepRowsInOrder(int m, dxQuickRow *row, dxQuickRow *spare, int *idAt, int *posOf, dReal *fc,
                             int *order, int num_iterations) {
  for (int i = 0; i < m; ++i) idAt[i] = posOf[i] = i;
  dxQuickRow *current = row, *next = spare;
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    if ((iteration & 7) == 0) {
      shuffleOrder(m, order);
      for (int p = 0; p < m; ++p) {
#if defined(__GNUC__)
        if (p + kPrefetchDistance < m) __builtin_prefetch(&current[posOf[order[p + kPrefetchDistance]]]);
#endif
        next[p] = current[posOf[order[p]]];
      }
      for (int p = 0; p < m; ++p) posOf[order[p]] = p;
      for (int p = 0; p < m; ++p) {
        const int findex = next[p].findex();
        if (findex >= 0) next[p].J[11] = (dReal)(posOf[idAt[findex]] + 1);
      }
      for (int p = 0; p < m; ++p) idAt[p] = order[p];
      dxQuickRow *spent = current;
      current = next;
      next = spent;
    }
    for (int p = 0; p < m; ++p) {
#if defined(__GNUC__)
      if (p + kFarPrefetchDistance < m) {
        const dxQuickRow &ahead = current[p + kFarPrefetchDistance];
        __builtin_prefetch(fc + 8 * ahead.b1(), 1);
        if (ahead.J[7] != 0) __builtin_prefetch(fc + 8 * ahead.b2(), 1);
        const int findex = ahead.findex();
        if (findex >= 0) __builtin_prefetch(current[findex].iMJ + 12);
      }
#endif
      dxQuickRow &r = current[p];
      if (r.J[7] != 0)
        visitRow<Kernel, true>(current, r, fc);
      else
        visitRow<Kernel, false>(current, r, fc);
    }
  }
  return current;
}
