// The pass over the contact blocks, generic in the vector operations. Included once for each instruction set
// the library carries a block kernel for, inside that set's namespace and target options, after the
// namespace has defined the 4-lane type F4 with madd4 (a b + c) and broadcast4 (one value from memory in
// every lane), the type B8 of a body's eight accumulators with loadBody, storeBody and maddBody
// (acc + d row, row eight values), loadHalves and storeHalves (two four-value halves from and to two
// places), and blockSolution (the exact solve) and offsetof are in scope; so it has no include guard and
// includes nothing itself.

// The force change of a block visit from the rows' J.fc: the residual r = rhs - cfm lambda - J fc, the
// unconstrained solution lambda + A^-1 r, kept when no force is negative and replaced by the exact solution
// of the block's complementarity problem otherwise; the new forces stored.
template <class Block>
inline F4 blockForceChange(const Block &c, F4 Jfc) {
  const F4 lambda = F4{*c.force[0], *c.force[1], *c.force[2], *c.force[3]};
  const F4 r = (load4(c.rhs) - load4(c.cfm) * lambda) - Jfc;
  const F4 step01 = madd4(load4(c.Ainv[1]), kyn::splat4(r[1]), load4(c.Ainv[0]) * kyn::splat4(r[0]));
  const F4 step23 = madd4(load4(c.Ainv[3]), kyn::splat4(r[3]), load4(c.Ainv[2]) * kyn::splat4(r[2]));
  F4 next = lambda + (step01 + step23);
  const I4 negative = next < kyn::splat4(0);
  if (negative[0] | negative[1] | negative[2] | negative[3]) {
    // A manifold that carries nothing and is not pressed (no row's residual asks for a push) stays at
    // zero force: x = 0 solves the block's problem when lambda = 0 and r <= 0. Otherwise the exact solve.
    const I4 idle = (lambda == kyn::splat4(0)) & (r <= kyn::splat4(0));
    next = (idle[0] & idle[1] & idle[2] & idle[3]) ? kyn::splat4(0) : blockSolution(c, r, lambda, next);
  }
  for (int k = 0; k < 4; ++k) *c.force[k] = next[k];
  return next - lambda;
}

// A general block's visit: J.fc of the four rows formed in four partial sums side by side (body 1 linear
// and angular, body 2 linear and angular), and the bodies' accumulators changed by M^-1 J^T times the
// force change.
inline void visitBlock(const dxContactBlock &c, dReal *fc) {
  dReal *f1 = fc + c.body1, *f2 = fc + c.body2;
  F4 s0 = load4(c.Jt[0]) * broadcast4(f1);
  F4 s1 = load4(c.Jt[3]) * broadcast4(f1 + 4);
  F4 s2 = load4(c.Jt[6]) * broadcast4(f2);
  F4 s3 = load4(c.Jt[9]) * broadcast4(f2 + 4);
  for (int e = 1; e < 3; ++e) {
    s0 = madd4(load4(c.Jt[e]), broadcast4(f1 + e), s0);
    s1 = madd4(load4(c.Jt[3 + e]), broadcast4(f1 + 4 + e), s1);
    s2 = madd4(load4(c.Jt[6 + e]), broadcast4(f2 + e), s2);
    s3 = madd4(load4(c.Jt[9 + e]), broadcast4(f2 + 4 + e), s3);
  }
  const F4 delta = blockForceChange(c, (s0 + s1) + (s2 + s3));
  B8 g1 = loadBody(f1), g2 = loadBody(f2);
  for (int k = 0; k < 4; ++k) {
    g1 = maddBody(g1, delta[k], c.iMJ[k]);
    g2 = maddBody(g2, delta[k], c.iMJ[k] + 8);
  }
  storeBody(f1, g1);
  storeBody(f2, g2);
}

// A face block's visit: the rows' common linear term n.(fc1l - fc2l) (the accumulators' entry 3 is zero)
// and their angular terms in two partial sums; the linear accumulators changed by the total force change
// along lin1 and lin2, the angular ones (both bodies' in one 8-lane vector) row by row.
inline void visitFace(const dxFaceBlock &c, dReal *fc) {
  dReal *f1 = fc + c.body1, *f2 = fc + c.body2;
  const F4 along = load4(c.normal) * (load4(f1) - load4(f2));
  F4 s1 = load4(c.Ja[0]) * broadcast4(f1 + 4);
  F4 s2 = load4(c.Ja[3]) * broadcast4(f2 + 4);
  for (int e = 1; e < 3; ++e) {
    s1 = madd4(load4(c.Ja[e]), broadcast4(f1 + 4 + e), s1);
    s2 = madd4(load4(c.Ja[3 + e]), broadcast4(f2 + 4 + e), s2);
  }
  // The padding rows past n have no linear term either: their residual stays 0.
  const I4 rows = kyn::I4{0, 1, 2, 3} < kyn::splat4i(c.n);
  const F4 linear = (F4)((I4)kyn::splat4((along[0] + along[1]) + along[2]) & rows);
  const F4 delta = blockForceChange(c, linear + (s1 + s2));
  const F4 total = kyn::splat4((delta[0] + delta[1]) + (delta[2] + delta[3]));
  kyn::store4(f1, madd4(total, load4(c.lin1), load4(f1)));
  kyn::store4(f2, madd4(total, load4(c.lin2), load4(f2)));
  B8 angular = loadHalves(f1 + 4, f2 + 4);
  for (int k = 0; k < 4; ++k) angular = maddBody(angular, delta[k], c.iMJa[k]);
  storeHalves(f1 + 4, f2 + 4, angular);
}

// The coming record, ahead of its turn: the lines a visit reads (all but A at the end).
template <class Block>
inline void prefetchBlock(const Block *next) {
#if defined(__GNUC__)
  const char *ahead = reinterpret_cast<const char *>(next);
  for (int line = 0; line < (int)(offsetof(Block, A) + 63) / 64; ++line) __builtin_prefetch(ahead + 64 * line);
#else
  (void)next;
#endif
}

// The visits of count records in their visiting order, forwards or backwards.
template <class Block, class Visit>
inline void visitInOrder(const Block *block, const int *order, int count, bool backward, dReal *fc, Visit visit) {
  const int step = backward ? -1 : 1;
  for (int pos = 0, at = backward ? count - 1 : 0; pos < count; ++pos, at += step) {
    if (pos + 1 < count) prefetchBlock(&block[order[at + step]]);
    visit(block[order[at]], fc);
  }
}

inline void sweepBlocks(const dxContactBlocks &blocks, dReal *fc, bool backward) {
  visitInOrder(blocks.face, blocks.faceOrder, blocks.faceCount, backward, fc, visitFace);
  visitInOrder(blocks.block, blocks.order, blocks.count, backward, fc, visitBlock);
}
