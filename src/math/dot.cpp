// Dot product of two dReal vectors: eight products per pass in two four-lane running sums, the lanes combined
// at the end, then the remaining elements in order.
#include "core/report.h"
#include "math/dense.h"

using kyn::F4;
using kyn::load4;

extern "C" dReal dDot(const dReal *a, const dReal *b, int n) {
  F4 s0 = kyn::splat4(0), s1 = kyn::splat4(0);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    s0 += load4(a + k) * load4(b + k);
    s1 += load4(a + k + 4) * load4(b + k + 4);
  }
  if (k + 4 <= n) {
    s0 += load4(a + k) * load4(b + k);
    k += 4;
  }
  dReal sum = kyn::hsum4(s0 + s1);
  for (; k < n; ++k) sum += a[k] * b[k];
  return sum;
}
