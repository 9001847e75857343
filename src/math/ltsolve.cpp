// Backward substitution L^T x = b with L unit lower triangular (row stride nskip), in place:
//   x[i] = b[i] - sum_{k>i} L(k, i) x[k],  i = n-1 .. 0.
//
// The sum runs down column i of L. Rows i0..i0+3 are solved together from the bottom: for every solved k the
// four elements L(k, i0..i0+3) are contiguous in row k, so the four sums grow as one four-lane multiply-add
// per row k (two interleaved accumulators over even and odd k keep the adds independent). The 4 x 4 unit
// triangle on the diagonal is then solved bottom-up.
#include "core/report.h"
#include "math/dense.h"

using kyn::F4;
using kyn::load4;

extern "C" void dSolveL1T(const dReal *L, dReal *b, int n, int nskip) {
  int top = n;  // rows top..n-1 are solved
  for (; top >= 4; top -= 4) {
    const int i0 = top - 4;
    F4 even = kyn::splat4(0), odd = kyn::splat4(0);
    int k = top;
    for (; k + 2 <= n; k += 2) {
      even += load4(L + (size_t)k * nskip + i0) * kyn::splat4(b[k]);
      odd += load4(L + (size_t)(k + 1) * nskip + i0) * kyn::splat4(b[k + 1]);
    }
    if (k < n) even += load4(L + (size_t)k * nskip + i0) * kyn::splat4(b[k]);
    const F4 s = even + odd;
    const dReal *r1 = L + (size_t)(i0 + 1) * nskip;
    const dReal *r2 = r1 + nskip;
    const dReal *r3 = r2 + nskip;
    const dReal x3 = b[i0 + 3] - s[3];
    const dReal x2 = b[i0 + 2] - s[2] - r3[i0 + 2] * x3;
    const dReal x1 = b[i0 + 1] - s[1] - r2[i0 + 1] * x2 - r3[i0 + 1] * x3;
    const dReal x0 = b[i0] - s[0] - r1[i0] * x1 - r2[i0] * x2 - r3[i0] * x3;
    b[i0] = x0;
    b[i0 + 1] = x1;
    b[i0 + 2] = x2;
    b[i0 + 3] = x3;
  }
  for (int i = top - 1; i >= 0; --i) {
    dReal sum = 0;
    for (int k = i + 1; k < n; ++k) sum += L[(size_t)k * nskip + i] * b[k];
    b[i] -= sum;
  }
}
