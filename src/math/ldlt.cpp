// LDL^T factorisation in place, two rows per pass.
//
// With A = L D L^T and L unit lower triangular, row i of A left of the diagonal is
//   A(i, j) = sum_{k<j} L(j, k) z_k + z_j,   z_k = L(i, k) D_k   (j < i),
// so z is the forward substitution of A(i, 0..i-1) through the rows of L already found; then
//   L(i, j) = z_j / D_j = z_j d_j   and   D_i = A(i, i) - sum_{j<i} z_j L(i, j),   d_i = 1 / D_i.
// Rows i and i+1 are substituted together against pairs of rows (j, j+1) of L: the four dot products over the
// common prefix k < j share their loads, and the 2 x 2 unit triangle is finished directly. Row i+1 still needs
// z at column i, which depends on the finished row i:
//   z_{i+1, i} = A(i+1, i) - sum_{k<i} L(i, k) z_{i+1, k},
// accumulated while row i is scaled. A last odd row is substituted alone.
#include "core/report.h"
#include "math/dense.h"

using kyn::F4;
using kyn::load4;
using kyn::store4;

namespace {

// s[2*a + b] = rowA_a . rowB_b over the first len elements (a, b in {0, 1}).
inline void dotTwoByTwo(const dReal *a0, const dReal *a1, const dReal *b0, const dReal *b1, int len, dReal s[4]) {
  F4 s00 = kyn::splat4(0), s01 = s00, s10 = s00, s11 = s00;
  int k = 0;
  for (; k + 4 <= len; k += 4) {
    const F4 x0 = load4(b0 + k), x1 = load4(b1 + k);
    const F4 l0 = load4(a0 + k), l1 = load4(a1 + k);
    s00 += l0 * x0;
    s01 += l0 * x1;
    s10 += l1 * x0;
    s11 += l1 * x1;
  }
  dReal t00 = kyn::hsum4(s00), t01 = kyn::hsum4(s01), t10 = kyn::hsum4(s10), t11 = kyn::hsum4(s11);
  for (; k < len; ++k) {
    t00 += a0[k] * b0[k];
    t01 += a0[k] * b1[k];
    t10 += a1[k] * b0[k];
    t11 += a1[k] * b1[k];
  }
  s[0] = t00;
  s[1] = t01;
  s[2] = t10;
  s[3] = t11;
}

// Row i holds z (columns 0..len-1): turn it into L(i, .) = z d and return sum z L(i, .). When `other` is given
// also return in *cross the sum of L(i, k) other[k] (the finished row against the next, unscaled, row).
inline dReal scaleRow(dReal *row, const dReal *d, int len, const dReal *other, dReal *cross) {
  F4 s = kyn::splat4(0), c = kyn::splat4(0);
  int k = 0;
  if (other) {
    for (; k + 4 <= len; k += 4) {
      const F4 z = load4(row + k);
      const F4 l = z * load4(d + k);
      store4(row + k, l);
      s += z * l;
      c += l * load4(other + k);
    }
  } else {
    for (; k + 4 <= len; k += 4) {
      const F4 z = load4(row + k);
      const F4 l = z * load4(d + k);
      store4(row + k, l);
      s += z * l;
    }
  }
  dReal sum = kyn::hsum4(s), crossSum = kyn::hsum4(c);
  for (; k < len; ++k) {
    const dReal z = row[k];
    const dReal l = z * d[k];
    row[k] = l;
    sum += z * l;
    if (other) crossSum += l * other[k];
  }
  if (cross) *cross = crossSum;
  return sum;
}

}  // namespace

extern "C" void dFactorLDLT(dReal *A, dReal *d, int n, int nskip) {
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    dReal *ai = A + (size_t)i * nskip;
    dReal *ai1 = ai + nskip;
    // i is even, so the pairs of L rows end exactly at i.
    for (int j = 0; j < i; j += 2) {
      const dReal *lj = A + (size_t)j * nskip;
      const dReal *lj1 = lj + nskip;
      dReal s[4];
      dotTwoByTwo(lj, lj1, ai, ai1, j, s);
      const dReal zi = ai[j] - s[0];
      const dReal zi1 = ai1[j] - s[1];
      ai[j] = zi;
      ai1[j] = zi1;
      ai[j + 1] = ai[j + 1] - s[2] - lj1[j] * zi;
      ai1[j + 1] = ai1[j + 1] - s[3] - lj1[j] * zi1;
    }
    dReal cross;
    const dReal si = scaleRow(ai, d, i, ai1, &cross);
    d[i] = dReal(1) / (ai[i] - si);
    ai1[i] -= cross;
    const dReal si1 = scaleRow(ai1, d, i + 1, nullptr, nullptr);
    d[i + 1] = dReal(1) / (ai1[i + 1] - si1);
  }
  if (i < n) {
    dReal *ai = A + (size_t)i * nskip;
    for (int j = 0; j < i; ++j) ai[j] -= dDot(A + (size_t)j * nskip, ai, j);
    const dReal si = scaleRow(ai, d, i, nullptr, nullptr);
    d[i] = dReal(1) / (ai[i] - si);
  }
}
