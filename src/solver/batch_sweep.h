// The sweeps over batched rows, generic in the 8-lane operations. Included once for each instruction set the
// library carries a batch kernel for, inside that set's namespace and target options, after the namespace has
// defined the lane type V with zero, splat, load, store, madd (a b + c), vmin, vmax, select, isZero,
// absolute, loadBodies and storeBodies (the 8x8 transposes between eight bodies' accumulators and eight lane
// vectors), loadTwelves (the same for twelve consecutive values per lane), frictionLanes and normalForces,
// and the batch's staging record dxLaneSources is in scope; so it has no include guard and includes nothing
// itself.

// The setup of an item's rows, eight lanes at once (Rows = 1 for a batch of its own, 3 for a triple, whose
// batches' lanes share their bodies), from the rows as the joints wrote them (src): M^-1 J^T, the relaxed
// inverse diagonal
//   Ad = w / A_ii,   A_ii = J M^-1 J^T + cfm/h,
// and J, rhs and cfm/h scaled by Ad, which turns the row update into delta = Ad (rhs - J fc - cfm lambda).
// A side without a moving body is masked to zero entries. The bodies' accumulators get the start forces'
// velocity change M^-1 J^T lambda0; the lanes' bodies are distinct, so they are gathered once for the item
// and written back like a sweep's.
template <int Rows>
inline void fillItem(const dxLaneSources &src, dReal sor_w, dxRowBatch *batches, dReal *fc) {
  V inv1[12], inv2[12];
  loadTwelves(src.invI1, inv1);
  loadTwelves(src.invI2, inv2);
  const V moving1 = load(src.moving1), moving2 = load(src.moving2);
  const V invMass1 = load(src.invMass1), invMass2 = load(src.invMass2);
  V f1[8], f2[8];
  if (src.anyStart) {
    loadBodies(fc, batches[0].body1, f1);
    loadBodies(fc, batches[0].body2, f2);
  }
  for (int r = 0; r < Rows; ++r) {
    dxRowBatch &b = batches[r];
    V J[12];
    loadTwelves(src.J[r], J);
    if (src.masked)
      for (int k = 0; k < 6; ++k) {
        J[k] = select(moving1, J[k], zero());
        J[6 + k] = select(moving2, J[6 + k], zero());
      }
    V iMJ[12];
    for (int e = 0; e < 3; ++e) {
      iMJ[e] = invMass1 * J[e];
      iMJ[6 + e] = invMass2 * J[6 + e];
      // Row e of the 3x4 world-frame inverse inertia times the angular entries.
      iMJ[3 + e] = madd(inv1[4 * e + 2], J[5], madd(inv1[4 * e + 1], J[4], inv1[4 * e] * J[3]));
      iMJ[9 + e] = madd(inv2[4 * e + 2], J[11], madd(inv2[4 * e + 1], J[10], inv2[4 * e] * J[9]));
    }
    const V cfm = load(src.cfm[r]);
    V sum = cfm;
    for (int k = 0; k < 12; ++k) sum = madd(iMJ[k], J[k], sum);
    const V Ad = splat(sor_w) / sum;
    for (int k = 0; k < 12; ++k) {
      store(b.J[k], J[k] * Ad);
      store(b.iMJ[k], iMJ[k]);
    }
    store(b.rhs, load(src.rhs[r]) * Ad);
    store(b.cfmAd, cfm * Ad);
    store(b.lo, load(src.lo[r]));
    store(b.hi, load(src.hi[r]));
    const V lambda0 = load(src.lambda0[r]);
    store(b.lambda, lambda0);
    if (src.anyStart)
      for (int e = 0; e < 3; ++e) {
        f1[e] = madd(lambda0, iMJ[e], f1[e]);
        f1[4 + e] = madd(lambda0, iMJ[3 + e], f1[4 + e]);
        f2[e] = madd(lambda0, iMJ[6 + e], f2[e]);
        f2[4 + e] = madd(lambda0, iMJ[9 + e], f2[4 + e]);
      }
  }
  if (src.anyStart) {
    storeBodies(fc, batches[0].body1, f1);
    storeBodies(fc, batches[0].body2, f2);
  }
}

// One batch's row updates on the accumulators of its lanes' bodies, held in f1 and f2 (entries 0..2 linear,
// 4..6 angular): eight independent row updates of projected Gauss-Seidel, one per lane. With the force change
// delta of a lane the row's bodies change velocity by iMJ delta, carried in their accumulators:
//   delta = rhs - cfmAd lambda - J.fc   (J, rhs and cfmAd already scaled by the row's Ad)
// then lambda + delta is projected onto [lo, hi] and fc += iMJ (projected delta). No two lanes share a
// body, so the lanes do not interfere, and the batch comes out as the eight rows visited one after the other.
// A friction lane's bound is its coefficient times its normal row's current force: read where that row's
// lane keeps it, or for a triple's friction rows given in `normal` (the forces of its normal rows, in the
// same lanes). Returns the new forces.
//
// The rows of a batch, as far as their friction bounds go: any rows (a lane is a friction lane when it
// names a normal row), a triple's normal rows (none is a friction row) or a triple's friction rows (every
// lane is one, bounded by the normal force in `normal`; an empty lane's zero force and bounds stay zero).
enum RowKind { kAnyRows, kTripleNormalRows, kTripleFrictionRows };

template <RowKind Kind>
__attribute__((always_inline)) inline V updateRows(dxRowBatch &b, V f1[8], V f2[8], const unsigned char *firstBatch,
                                                   V normal) {
  // J.fc over the twelve entries: J1l, J1a with body 1's linear (0..2) and angular (4..6) accumulators,
  // J2l, J2a with body 2's, as four partial sums formed side by side, so that the update waits on three
  // products in turn instead of twelve; rhs - cfmAd lambda does not wait on the accumulators at all.
  const V lambda = load(b.lambda);
  const V start = load(b.rhs) - load(b.cfmAd) * lambda;
  V d1l = load(b.J[0]) * f1[0];
  V d1a = load(b.J[3]) * f1[4];
  V d2l = load(b.J[6]) * f2[0];
  V d2a = load(b.J[9]) * f2[4];
  d1l = madd(load(b.J[1]), f1[1], d1l);
  d1a = madd(load(b.J[4]), f1[5], d1a);
  d2l = madd(load(b.J[7]), f2[1], d2l);
  d2a = madd(load(b.J[10]), f2[5], d2a);
  d1l = madd(load(b.J[2]), f1[2], d1l);
  d1a = madd(load(b.J[5]), f1[6], d1a);
  d2l = madd(load(b.J[8]), f2[2], d2l);
  d2a = madd(load(b.J[11]), f2[6], d2a);
  V delta = start - ((d1l + d1a) + (d2l + d2a));

  V lo = load(b.lo), hi = load(b.hi);
  V isFriction;
  if (Kind == kTripleFrictionRows) {
    // Friction bounded by the current normal force, |mu lambda_n|. No normal force means no friction, also
    // for an infinite coefficient, where |mu * 0| would be NaN.
    const V bound = select(isZero(normal), zero(), absolute(hi * normal));
    hi = bound;
    lo = zero() - bound;
  } else if (Kind == kAnyRows && frictionLanes(b.normal, &isFriction)) {
    normal = normalForces(firstBatch, b.normal, isFriction);
    const V bound = select(isZero(normal), zero(), absolute(hi * normal));
    hi = select(isFriction, bound, hi);
    lo = select(isFriction, zero() - bound, lo);
  }

  // Project the new force onto [lo, hi] (lo <= 0 <= hi) and carry the projected change.
  const V newLambda = vmin(vmax(lambda + delta, lo), hi);
  delta = newLambda - lambda;
  store(b.lambda, newLambda);

  for (int k = 0; k < 3; ++k) {
    f1[k] = madd(delta, load(b.iMJ[k]), f1[k]);
    f1[4 + k] = madd(delta, load(b.iMJ[3 + k]), f1[4 + k]);
    f2[k] = madd(delta, load(b.iMJ[6 + k]), f2[k]);
    f2[4 + k] = madd(delta, load(b.iMJ[9 + k]), f2[4 + k]);
  }
  return newLambda;
}

// One batch of its own: its lanes' accumulators gathered, the rows updated, the accumulators written back.
// Inlined into the sweep loop, so that the coming batch's loads can start while this one finishes.
__attribute__((always_inline)) inline void solveBatch(dxRowBatch &b, dReal *fc, const unsigned char *firstBatch) {
  V f1[8], f2[8];
  loadBodies(fc, b.body1, f1);
  loadBodies(fc, b.body2, f2);
  updateRows<kAnyRows>(b, f1, f2, firstBatch, zero());
  storeBodies(fc, b.body1, f1);
  storeBodies(fc, b.body2, f2);
}

// A triple: the normal rows of t[0], then the friction rows of t[1] and t[2], bounded by the normal forces
// just found, on accumulators gathered once (the three batches' lanes have the same bodies) and written back
// once.
__attribute__((always_inline)) inline void solveTriple(dxRowBatch *t, dReal *fc, const unsigned char *firstBatch) {
  V f1[8], f2[8];
  loadBodies(fc, t[0].body1, f1);
  loadBodies(fc, t[0].body2, f2);
  const V normal = updateRows<kTripleNormalRows>(t[0], f1, f2, firstBatch, zero());
  updateRows<kTripleFrictionRows>(t[1], f1, f2, firstBatch, normal);
  updateRows<kTripleFrictionRows>(t[2], f1, f2, firstBatch, normal);
  storeBodies(fc, t[0].body1, f1);
  storeBodies(fc, t[0].body2, f2);
}

// A batch is 16 cache lines; the coming one is fetched while this one is solved (the visiting order is
// random, so the hardware cannot predict it).
inline void prefetchBatch(const dxRowBatch &b) {
#if defined(__GNUC__)
  const char *p = reinterpret_cast<const char *>(&b);
  for (int line = 0; line < (int)sizeof(dxRowBatch); line += 64) __builtin_prefetch(p + line, 1);
#else
  (void)b;
#endif
}

// num_iterations passes over the count items in `order` (a batch b >= 0, a triple -1 - b).
inline void sweepBatches(dxRowBatch *batch, int count, dReal *fc, const int *order, int num_iterations) {
  const unsigned char *firstBatch = reinterpret_cast<const unsigned char *>(batch);
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    for (int pos = 0; pos < count; ++pos) {
      if (pos + 1 < count) {
        const int ahead = order[pos + 1];
        if (ahead >= 0) {
          prefetchBatch(batch[ahead]);
        } else {
          for (int k = 0; k < 3; ++k) prefetchBatch(batch[-1 - ahead + k]);
        }
      }
      const int item = order[pos];
      if (item >= 0)
        solveBatch(batch[item], fc, firstBatch);
      else
        solveTriple(batch + (-1 - item), fc, firstBatch);
    }
  }
}
