// The set-up of joint blocks four at a time, one block per lane of the 4-lane vector type: K, its inverse
// and the records of the sweeps. Included in joint_blocks.cpp once for each instruction set the set-up is
// compiled for (inside that set's namespace, with its target options in force), so it has no include guard
// and includes nothing itself. Every set forms the same operations in the same order: the same bits.

// Four blocks side by side, one per lane: every quantity below is a vector of its value for each block.
using kyn::F4;
using kyn::I4;
using kyn::splat4;

inline F4 gather4(const dReal *base, const int *at) { return F4{base[at[0]], base[at[1]], base[at[2]], base[at[3]]}; }

// (a, b, c, d) as rows of a 4 x 4 matrix, turned into its columns.
inline void transpose4(F4 &a, F4 &b, F4 &c, F4 &d) {
  const F4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const F4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5), t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline F4 select4(I4 mask, F4 a, F4 b) { return (F4)(((I4)a & mask) | ((I4)b & ~mask)); }

// Builds the records of up to four blocks of N rows, the blocks starting at island rows first[0..count-1]
// (the unused lanes repeat the first block and are not written): J in the record's layout, the scaled
// inverse w K^-1 of K = J M^-1 J^T + cfm/h, G = M^-1 J^T w K^-1, rhs, cfm, the start forces and M^-1 J^T of
// them (into startForce, 16 per block, when the problem has start forces). Returns the lanes whose K is
// safely positive definite as bits; the others' records are left unfinished.
template <int N>
int buildBlocks(const dxQuickProblem &p, const int *firstRow, int count, const dReal *invMass, const dReal *invI,
                dReal sor_w, dReal *const *record, dReal *const *startForce) {
  int first[4], b1[4], b2[4], i1[4], i2[4];
#pragma GCC unroll 16
  for (int l = 0; l < 4; ++l) {
    first[l] = firstRow[l < count ? l : 0];
    b1[l] = p.jb[2 * first[l]];
    b2[l] = p.jb[2 * first[l] + 1];
    i1[l] = 12 * b1[l];
    i2[l] = 12 * (b2[l] >= 0 ? b2[l] : b1[l]);
  }
  const I4 two = {b2[0] >= 0 ? -1 : 0, b2[1] >= 0 ? -1 : 0, b2[2] >= 0 ? -1 : 0, b2[3] >= 0 ? -1 : 0};
  const F4 zero = splat4(0);
  const int bb1[4] = {b1[0], b1[1], b1[2], b1[3]}, bb2[4] = {i2[0] / 12, i2[1] / 12, i2[2] / 12, i2[3] / 12};
  const F4 m1 = gather4(invMass, bb1), m2 = select4(two, gather4(invMass, bb2), zero);
  // The bodies' world-frame inverse inertias, entry (r, c) at 4 r + c.
  F4 I1[3][3], I2[3][3];
#pragma GCC unroll 16
  for (int r = 0; r < 3; ++r)
#pragma GCC unroll 16
    for (int c = 0; c < 3; ++c) {
      int at[4];
#pragma GCC unroll 16
      for (int l = 0; l < 4; ++l) at[l] = i1[l] + 4 * r + c;
      I1[r][c] = gather4(invI, at);
#pragma GCC unroll 16
      for (int l = 0; l < 4; ++l) at[l] = i2[l] + 4 * r + c;
      I2[r][c] = select4(two, gather4(invI, at), zero);
    }

  // Row k's 12 entries J1l, J1a, J2l, J2a, and M^-1 J^T of it. Each lane's row is also copied into its
  // record in the record's layout.
  F4 J[N][12], iMJ[N][12];
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k) {
    F4 part[3][4], raw[3][4];
#pragma GCC unroll 16
    for (int l = 0; l < 4; ++l) {
      const dReal *packed = p.J + 12 * (first[l] + k);
#pragma GCC unroll 16
      for (int q = 0; q < 3; ++q) raw[q][l] = part[q][l] = kyn::load4(packed + 4 * q);
    }
#pragma GCC unroll 16
    for (int q = 0; q < 3; ++q) {
      transpose4(part[q][0], part[q][1], part[q][2], part[q][3]);
#pragma GCC unroll 16
      for (int e = 0; e < 4; ++e) J[k][4 * q + e] = part[q][e];
    }
#pragma GCC unroll 16
    for (int e = 6; e < 12; ++e) J[k][e] = select4(two, J[k][e], zero);
#pragma GCC unroll 16
    for (int e = 0; e < 3; ++e) {
      iMJ[k][e] = m1 * J[k][e];
      iMJ[k][3 + e] = (I1[e][0] * J[k][3] + I1[e][1] * J[k][4]) + I1[e][2] * J[k][5];
      iMJ[k][6 + e] = m2 * J[k][6 + e];
      iMJ[k][9 + e] = (I2[e][0] * J[k][9] + I2[e][1] * J[k][10]) + I2[e][2] * J[k][11];
    }
    for (int l = 0; l < count; ++l) {
      // The row's 12 entries as three groups of 4, (J1l, J1a0), (J1a12, J2l01), (J2l2, J2a), regrouped by 3.
      const F4 a = raw[0][l], b = raw[1][l], c = raw[2][l];
      const F4 keep = (F4)(b2[l] >= 0 ? I4{-1, -1, -1, 0} : I4{0, 0, 0, 0});
      dReal *Jk = dxJointBlockJ(record[l]) + 16 * k;
      kyn::store4(Jk, kyn::firstThree4(a));
      kyn::store4(Jk + 4, kyn::firstThree4(__builtin_shufflevector(a, b, 3, 4, 5, 6)));
      kyn::store4(Jk + 8, (F4)((I4)__builtin_shufflevector(b, c, 2, 3, 4, 5) & (I4)keep));
      kyn::store4(Jk + 12, (F4)((I4)__builtin_shufflevector(c, c, 1, 2, 3, 0) & (I4)keep));
    }
  }

  // K = J M^-1 J^T + cfm/h, symmetric, each entry a sum of 12 products in a fixed order.
  F4 A[N][N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
#pragma GCC unroll 16
    for (int j = 0; j <= i; ++j) {
      F4 part[3];
#pragma GCC unroll 16
      for (int q = 0; q < 3; ++q) {
        const int e = 4 * q;
        part[q] = (J[i][e] * iMJ[j][e] + J[i][e + 1] * iMJ[j][e + 1]) +
                  (J[i][e + 2] * iMJ[j][e + 2] + J[i][e + 3] * iMJ[j][e + 3]);
      }
      A[i][j] = A[j][i] = (part[0] + part[1]) + part[2];
    }
    int at[4];
#pragma GCC unroll 16
    for (int l = 0; l < 4; ++l) at[l] = first[l] + i;
    A[i][i] = A[i][i] + gather4(p.cfm, at);
  }

  // K^-1 in place by Gauss-Jordan elimination. K is symmetric positive definite, so the pivots need no
  // search; each is a pivot of K's LDL^T factorisation, which tells how far K is from singular. A lane
  // that fails goes on with a pivot of 1, so that nothing divides by zero, and is dropped.
  F4 diagonal[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) diagonal[i] = A[i][i];
  I4 sound = {-1, -1, -1, -1};
#pragma GCC unroll 16
  for (int q = 0; q < N; ++q) {
    // Also false for a NaN.
    const I4 ok = (I4)(A[q][q] > splat4(kSmallestPivotShare) * diagonal[q]);
    sound = sound & ok;
    const F4 inverse = splat4(1) / select4(ok, A[q][q], splat4(1));
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) A[q][j] = A[q][j] * inverse;
    A[q][q] = inverse;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
      if (i == q) continue;
      const F4 f = A[i][q];
      A[i][q] = zero;
#pragma GCC unroll 16
      for (int j = 0; j < N; ++j) A[i][j] = A[i][j] - f * A[q][j];
    }
  }
  const F4 w = splat4(sor_w);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i)
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) A[i][j] = A[i][j] * w;

  // G_k = sum over i of (w K^-1)_ki M^-1 J_i^T, so that G r = M^-1 J^T (w K^-1 r).
  F4 G[N][12];
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k)
#pragma GCC unroll 16
    for (int e = 0; e < 12; ++e) {
      F4 sum = A[k][0] * iMJ[0][e];
#pragma GCC unroll 16
      for (int i = 1; i < N; ++i) sum = sum + A[k][i] * iMJ[i][e];
      G[k][e] = sum;
    }
  F4 change[12];
  if (startForce[0]) {
    F4 lambda0[N];
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) {
      int at[4];
#pragma GCC unroll 16
      for (int l = 0; l < 4; ++l) at[l] = first[l] + k;
      lambda0[k] = gather4(p.lambda0, at);
    }
#pragma GCC unroll 16
    for (int e = 0; e < 12; ++e) {
      F4 sum = lambda0[0] * iMJ[0][e];
#pragma GCC unroll 16
      for (int k = 1; k < N; ++k) sum = sum + lambda0[k] * iMJ[k][e];
      change[e] = sum;
    }
  }

  // Each sound lane's record, with its values taken out of the lanes.
  int built = 0;
  for (int l = 0; l < count; ++l) {
    if (sound[l] == 0) continue;
    built |= 1 << l;
    dReal *out = record[l];
    dReal *Kw = dxJointBlockKw(out, N), *Gout = dxJointBlockG(out, N);
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) {
      dReal lane[8];
#pragma GCC unroll 16
      for (int j = 0; j < 8; ++j) lane[j] = j < N ? A[k][j < N ? j : 0][l] : REAL(0.0);
      kyn::store4(Kw + 8 * k, F4{lane[0], lane[1], lane[2], lane[3]});
      kyn::store4(Kw + 8 * k + 4, F4{lane[4], lane[5], lane[6], lane[7]});
#pragma GCC unroll 16
      for (int g = 0; g < 4; ++g)
        kyn::store4(Gout + 16 * k + 4 * g, F4{G[k][3 * g][l], G[k][3 * g + 1][l], G[k][3 * g + 2][l], 0});
    }
    dReal lane[3][8];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
      lane[0][k] = k < N ? p.rhs[first[l] + k] : REAL(0.0);
      lane[1][k] = k < N ? p.cfm[first[l] + k] : REAL(0.0);
      lane[2][k] = (k < N && p.lambda0) ? p.lambda0[first[l] + k] : REAL(0.0);
    }
    dReal *to[3] = {dxJointBlockRhs(out, N), dxJointBlockCfm(out, N), dxJointBlockLambda(out, N)};
#pragma GCC unroll 16
    for (int a = 0; a < 3; ++a)
#pragma GCC unroll 16
      for (int h = 0; h < 2; ++h)
        kyn::store4(to[a] + 4 * h, F4{lane[a][4 * h], lane[a][4 * h + 1], lane[a][4 * h + 2], lane[a][4 * h + 3]});
    if (startForce[l])
#pragma GCC unroll 16
      for (int g = 0; g < 4; ++g)
        kyn::store4(startForce[l] + 4 * g, F4{change[3 * g][l], change[3 * g + 1][l], change[3 * g + 2][l], 0});
    // The head written field by field: one store of a whole head assembled from smaller stores would wait.
    const int n = N;
    std::memcpy(out + offsetof(dxJointBlockHead, b1) / sizeof(dReal), &b1[l], sizeof(int));
    std::memcpy(out + offsetof(dxJointBlockHead, b2) / sizeof(dReal), &b2[l], sizeof(int));
    std::memcpy(out + offsetof(dxJointBlockHead, n) / sizeof(dReal), &n, sizeof(int));
    std::memcpy(out + offsetof(dxJointBlockHead, row) / sizeof(dReal), &first[l], sizeof(int));
  }
  return built;
}

int buildBlocksOf(int n, const dxQuickProblem &p, const int *first, int count, const dReal *invMass,
                  const dReal *invI, dReal sor_w, dReal *const *record, dReal *const *startForce) {
  switch (n) {
    case 2: return buildBlocks<2>(p, first, count, invMass, invI, sor_w, record, startForce);
    case 3: return buildBlocks<3>(p, first, count, invMass, invI, sor_w, record, startForce);
    case 4: return buildBlocks<4>(p, first, count, invMass, invI, sor_w, record, startForce);
    case 5: return buildBlocks<5>(p, first, count, invMass, invI, sor_w, record, startForce);
    default: return buildBlocks<6>(p, first, count, invMass, invI, sor_w, record, startForce);
  }
}
