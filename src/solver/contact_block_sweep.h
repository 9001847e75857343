// The pass over the contact blocks, generic in the vector operations. Included once for each instruction set
// the library carries a block kernel for, inside that set's namespace and target options, after the
// namespace has defined the 4-lane type F4 with madd4 (a b + c) and broadcast4 (one value from memory in
// every lane), the type B8 of a body's eight accumulators with loadBody, storeBody and maddBody
// (acc + d row, row eight values), and blockSolution (the exact solve) is in scope; so it has no include
// guard and includes nothing itself.

// One block visit: the residual r = rhs - cfm lambda - J fc of the four rows, formed in four partial sums
// side by side (body 1 linear and angular, body 2 linear and angular), the unconstrained solution
// lambda + A^-1 r, kept when no force is negative and replaced by the exact solution of the block's
// complementarity problem otherwise, and the bodies' accumulators changed by M^-1 J^T times the force change.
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
  const F4 lambda = F4{*c.force[0], *c.force[1], *c.force[2], *c.force[3]};
  const F4 r = (load4(c.rhs) - load4(c.cfm) * lambda) - ((s0 + s1) + (s2 + s3));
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
  const F4 delta = next - lambda;
  for (int k = 0; k < 4; ++k) *c.force[k] = next[k];
  B8 g1 = loadBody(f1), g2 = loadBody(f2);
  for (int k = 0; k < 4; ++k) {
    g1 = maddBody(g1, delta[k], c.iMJ[k]);
    g2 = maddBody(g2, delta[k], c.iMJ[k] + 8);
  }
  storeBody(f1, g1);
  storeBody(f2, g2);
}

inline void sweepBlocks(const dxContactBlocks &blocks, dReal *fc) {
  for (int b = 0; b < blocks.count; ++b) {
#if defined(__GNUC__)
    // The coming block's Jacobian and velocity changes, ahead of its turn.
    if (b + 1 < blocks.count) {
      const char *ahead = reinterpret_cast<const char *>(&blocks.block[b + 1]);
      for (int line = 0; line < 8; ++line) __builtin_prefetch(ahead + 64 * line);
    }
#endif
    visitBlock(blocks.block[b], fc);
  }
}
