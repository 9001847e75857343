// The sweeps of the iterative solver over scalar rows and joint blocks together, generic in the scalar row
// kernel and in the block kernel. Included after sor_sweep.h in each instruction set's namespace (with that
// set's target options in force), so it has no include guard and includes nothing itself.

// One visit of a block of N rows (the record's layout is in joint_blocks.h):
//   r = rhs - cfm lambda - J fc,  lambda += w K^-1 r,  fc += G r  (G = M^-1 J^T w K^-1),
// one element at a time. Each sum is formed in a fixed order that an 8-lane kernel reproduces:
//   (J fc)_k = ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)), p_e = J1_ke f1_e + J2_ke f2_e,
//   (A r)_i over k < n as ((k0 + k1) + (k2 + k3)) + (k4 + k5), for the forces' change (w K^-1) r and
//   for the accumulators' change G r.
template <int N>
inline dReal combineTerms(const dReal *x, const dReal *V, int stride) {
  const dReal s01 = x[0] * V[0] + x[1] * V[stride];
  if constexpr (N == 2) {
    return s01;
  } else {
    dReal s23 = x[2] * V[2 * stride];
    if constexpr (N >= 4) s23 = s23 + x[3] * V[3 * stride];
    if constexpr (N <= 4) {
      return s01 + s23;
    } else {
      dReal s45 = x[4] * V[4 * stride];
      if constexpr (N == 6) s45 = s45 + x[5] * V[5 * stride];
      return (s01 + s23) + s45;
    }
  }
}

template <int N, bool TwoBodies>
struct ScalarBlockKernel {
  static void visit(dReal *record, int b1, int b2, dReal *fc) {
    const dReal *J = dxJointBlockJ(record);
    const dReal *G = dxJointBlockG(record, N);
    const dReal *Kw = dxJointBlockKw(record, N);
    const dReal *rhs = dxJointBlockRhs(record, N), *cfm = dxJointBlockCfm(record, N);
    dReal *lambda = dxJointBlockLambda(record, N);
    dReal *fc1 = fc + 8 * b1, *fc2 = TwoBodies ? fc + 8 * b2 : nullptr;
    dReal r[N];
    for (int k = 0; k < N; ++k) {
      dReal p[8];
      for (int e = 0; e < 8; ++e) {
        p[e] = J[16 * k + e] * fc1[e];
        if (TwoBodies) p[e] = p[e] + J[16 * k + 8 + e] * fc2[e];
      }
      const dReal Jfc = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
      r[k] = (rhs[k] - cfm[k] * lambda[k]) - Jfc;
    }
    dReal delta[N];
    for (int i = 0; i < N; ++i) delta[i] = combineTerms<N>(r, Kw + i, 8);
    for (int i = 0; i < N; ++i) lambda[i] = lambda[i] + delta[i];
    for (int e = 0; e < 8; ++e) fc1[e] = fc1[e] + combineTerms<N>(r, G + e, 16);
    if (TwoBodies)
      for (int e = 0; e < 8; ++e) fc2[e] = fc2[e] + combineTerms<N>(r, G + 8 + e, 16);
  }
};

template <template <int, bool> class BlockKernel, int N>
inline void visitBlockOf(dReal *record, int b1, int b2, dReal *fc) {
  if (b2 >= 0)
    BlockKernel<N, true>::visit(record, b1, b2, fc);
  else
    BlockKernel<N, false>::visit(record, b1, b2, fc);
}

template <template <int, bool> class BlockKernel>
inline void visitBlock(dReal *record, dReal *fc) {
  dxJointBlockHead head;
  std::memcpy(&head, record, sizeof head);
  switch (head.n) {
    case 2: visitBlockOf<BlockKernel, 2>(record, head.b1, head.b2, fc); break;
    case 3: visitBlockOf<BlockKernel, 3>(record, head.b1, head.b2, fc); break;
    case 4: visitBlockOf<BlockKernel, 4>(record, head.b1, head.b2, fc); break;
    case 5: visitBlockOf<BlockKernel, 5>(record, head.b1, head.b2, fc); break;
    default: visitBlockOf<BlockKernel, 6>(record, head.b1, head.b2, fc); break;
  }
}

// Sweeps over items: an item k >= 0 is scalar row k, an item k < 0 the block whose record starts at
// blockData + 8 (-k - 1). The items are shuffled before every eighth sweep, as the rows are, counting the
// sweeps from firstIteration (a caller that runs them one at a time passes each one's number). The scalar rows'
// forces are in lambda, as for sweepRows.
template <template <bool> class Kernel, template <int, bool> class BlockKernel>
void sweepRowsAndBlocks(int items, const dxQuickRow *row, dReal *lambda, dReal *blockData, dReal *fc, int *order,
                        int firstIteration, int num_iterations) {
  for (int iteration = firstIteration; iteration < firstIteration + num_iterations; ++iteration) {
    if ((iteration & 7) == 0 && items >= 2) shuffleOrder(items, order);
    for (int pos = 0; pos < items; ++pos) {
#if defined(__GNUC__)
      if (pos + kPrefetchDistance < items) {
        const int ahead = order[pos + kPrefetchDistance];
        if (ahead >= 0) {
          __builtin_prefetch(row[ahead].J);
          __builtin_prefetch(row[ahead].iMJ);
        }
      }
#endif
      const int item = order[pos];
      if (item < 0) {
        visitBlock<BlockKernel>(blockData + 8 * (size_t)(-item - 1), fc);
        continue;
      }
      const dxQuickRow &r = row[item];
      visitAnyRow<Kernel>(r, lambda + item, lambda, fc);
    }
  }
}
