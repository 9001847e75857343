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

template <template <bool> class Kernel>
void sweepRows(int m, dxQuickRow *row, dReal *fc, int *order, int num_iterations) {
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    if ((iteration & 7) == 0 && m >= 2) {
      for (int i = 1; i < m; ++i) {
        const int swapi = dRandInt(i + 1);
        const int tmp = order[i];
        order[i] = order[swapi];
        order[swapi] = tmp;
      }
    }
    if (m > kLargeIslandRows)
      sweepOnce<Kernel, true>(m, row, fc, order);
    else
      sweepOnce<Kernel, false>(m, row, fc, order);
  }
}
