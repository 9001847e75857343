// The 8-lane visit of a joint block, for an instruction set with 8-lane registers: included in that set's
// namespace (with its target options in force) after joint_block_sweep.h, so it has no include guard and
// includes nothing itself. Every lane is formed as the element-wise ScalarBlockKernel forms it, so the two
// give the same results bit for bit.

typedef dReal BlockLanes __attribute__((vector_size(8 * sizeof(dReal))));

inline BlockLanes loadLanes(const dReal *p) {
  BlockLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeLanes(dReal *p, BlockLanes v) { std::memcpy(p, &v, sizeof v); }
inline BlockLanes splatLanes(dReal x) { return BlockLanes{x, x, x, x, x, x, x, x}; }
template <int K>
inline BlockLanes laneOf(BlockLanes v) {
  return __builtin_shufflevector(v, v, K, K, K, K, K, K, K, K);
}
// Neighbours summed within each half: (a0 + a1, a2 + a3, b0 + b1, b2 + b3 | a4 + a5, a6 + a7, b4 + b5, b6 + b7).
inline BlockLanes pairSums(BlockLanes a, BlockLanes b) {
  return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14) +
         __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}
// The two halves of a and of b summed: (a0 + a4, .., a3 + a7, b0 + b4, .., b3 + b7).
inline BlockLanes halfSums(BlockLanes a, BlockLanes b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
         __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The lane sums of row products P[0..N-1] in lanes 0..N-1 (the others 0): each one
// ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)).
template <int N>
inline BlockLanes rowSums(const BlockLanes *P) {
  const BlockLanes zero = splatLanes(0);
  BlockLanes t1 = zero;
  if constexpr (N == 3) t1 = pairSums(P[2], zero);
  if constexpr (N >= 4) t1 = pairSums(P[2], P[3]);
  const BlockLanes u0 = pairSums(pairSums(P[0], P[1]), t1);
  if constexpr (N <= 4) {
    return halfSums(u0, zero);
  } else {
    const BlockLanes t2 = N == 5 ? pairSums(P[4], zero) : pairSums(P[4], P[N - 1]);
    return halfSums(u0, pairSums(t2, zero));
  }
}

// The sum over k < N of splat(x_k) V_k (V_k = V + k stride), added as ((k0 + k1) + (k2 + k3)) + (k4 + k5).
template <int N>
inline BlockLanes combine(BlockLanes x, const dReal *V, int stride) {
  const BlockLanes s01 = laneOf<0>(x) * loadLanes(V) + laneOf<1>(x) * loadLanes(V + stride);
  if constexpr (N == 2) {
    return s01;
  } else {
    BlockLanes s23 = laneOf<2>(x) * loadLanes(V + 2 * stride);
    if constexpr (N >= 4) s23 = s23 + laneOf<3>(x) * loadLanes(V + 3 * stride);
    if constexpr (N <= 4) {
      return s01 + s23;
    } else {
      BlockLanes s45 = laneOf<4>(x) * loadLanes(V + 4 * stride);
      if constexpr (N == 6) s45 = s45 + laneOf<5>(x) * loadLanes(V + 5 * stride);
      return (s01 + s23) + s45;
    }
  }
}

template <int N, bool TwoBodies>
struct LaneBlockKernel {
  static void visit(dReal *record, int b1, int b2, dReal *fc);
};

template <int N, bool TwoBodies>
inline void LaneBlockKernel<N, TwoBodies>::visit(dReal *record, int b1, int b2, dReal *fc) {
  const dReal *J = dxJointBlockJ(record);
  const dReal *G = dxJointBlockG(record, N);
  const dReal *Kw = dxJointBlockKw(record, N);
  dReal *lambdaAt = dxJointBlockLambda(record, N);
  dReal *fc1 = fc + 8 * b1, *fc2 = TwoBodies ? fc + 8 * b2 : nullptr;
  const BlockLanes f1 = loadLanes(fc1);
  const BlockLanes f2 = TwoBodies ? loadLanes(fc2) : splatLanes(0);

  BlockLanes P[N];
  for (int k = 0; k < N; ++k) {
    P[k] = loadLanes(J + 16 * k) * f1;
    if (TwoBodies) P[k] = P[k] + loadLanes(J + 16 * k + 8) * f2;
  }
  const BlockLanes lambda = loadLanes(lambdaAt);
  const BlockLanes r =
      (loadLanes(dxJointBlockRhs(record, N)) - loadLanes(dxJointBlockCfm(record, N)) * lambda) - rowSums<N>(P);
  const BlockLanes delta = combine<N>(r, Kw, 8);
  storeLanes(lambdaAt, lambda + delta);
  storeLanes(fc1, f1 + combine<N>(r, G, 16));
  if (TwoBodies) storeLanes(fc2, f2 + combine<N>(r, G + 8, 16));
}
