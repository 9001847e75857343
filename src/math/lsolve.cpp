// Forward substitution L x = b with L unit lower triangular (row stride nskip), in place.
//
// Rows are taken four at a time. For rows i..i+3 the contributions of the already solved x[0..i-1] are four
// dot products sharing the loads of x; the 4 x 4 unit triangle of L on the diagonal is then solved directly:
//   x[i+r] = b[i+r] - s[r] - sum_{c<r} L(i+r, i+c) x[i+c].
#include "core/report.h"
#include "math/dense.h"

using kyn::F4;
using kyn::load4;

namespace {

// s[r] = row_r . x over the first len elements, for four rows.
inline void dotFourRows(const dReal *r0, const dReal *r1, const dReal *r2, const dReal *r3, const dReal *x, int len,
                        dReal s[4]) {
  F4 s0 = kyn::splat4(0), s1 = s0, s2 = s0, s3 = s0;
  int k = 0;
  for (; k + 4 <= len; k += 4) {
    const F4 xk = load4(x + k);
    s0 += load4(r0 + k) * xk;
    s1 += load4(r1 + k) * xk;
    s2 += load4(r2 + k) * xk;
    s3 += load4(r3 + k) * xk;
  }
  dReal t0 = kyn::hsum4(s0), t1 = kyn::hsum4(s1), t2 = kyn::hsum4(s2), t3 = kyn::hsum4(s3);
  for (; k < len; ++k) {
    const dReal xk = x[k];
    t0 += r0[k] * xk;
    t1 += r1[k] * xk;
    t2 += r2[k] * xk;
    t3 += r3[k] * xk;
  }
  s[0] = t0;
  s[1] = t1;
  s[2] = t2;
  s[3] = t3;
}

}  // namespace

extern "C" void dSolveL1(const dReal *L, dReal *b, int n, int nskip) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const dReal *r0 = L + (size_t)i * nskip;
    const dReal *r1 = r0 + nskip;
    const dReal *r2 = r1 + nskip;
    const dReal *r3 = r2 + nskip;
    dReal s[4];
    dotFourRows(r0, r1, r2, r3, b, i, s);
    const dReal x0 = b[i] - s[0];
    const dReal x1 = b[i + 1] - s[1] - r1[i] * x0;
    const dReal x2 = b[i + 2] - s[2] - r2[i] * x0 - r2[i + 1] * x1;
    const dReal x3 = b[i + 3] - s[3] - r3[i] * x0 - r3[i + 1] * x1 - r3[i + 2] * x2;
    b[i] = x0;
    b[i + 1] = x1;
    b[i + 2] = x2;
    b[i + 3] = x3;
  }
  for (; i < n; ++i) b[i] -= dDot(L + (size_t)i * nskip, b, i);
}
