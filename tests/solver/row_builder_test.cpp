// The island row builder's right-hand side of packed rows: the kernel that sums four rows side by side
// against the row-by-row reference, bit for bit, over rows of one and two bodies, every row count, and values
// that include signed zeros, infinities, NaN and subnormals.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <kyn/kyn.h>

#include "solver/row_builder.h"

namespace {

uint32_t bits(dReal x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// A row value or velocity target: mostly ordinary, now and then one that tests how the sums treat signs of
// zero and values beyond the finite.
dReal value() {
  switch (dRandInt(40)) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return dInfinity;
    case 3: return -dInfinity;
    case 4: return std::nanf("");
    case 5: return 1e-40f;
    default: return 4 * dRandReal() - 2;
  }
}

TEST(PackedRowRightHandSide, FourRowsAtATimeMatchTheRowByRowSumsBitForBit) {
  dRandSetSeed(404);
  const int nb = 12;
  for (int m = 0; m < 40; ++m) {
    // A third of the rows on one body; without body 2 a packed row's body-2 half holds zeros.
    std::vector<dReal> J(12 * m), c(m), tmp1(8 * nb);
    std::vector<int> jb(2 * m);
    for (int r = 0; r < m; ++r) {
      jb[2 * r] = dRandInt(nb);
      jb[2 * r + 1] = dRandInt(3) == 0 ? -1 : (jb[2 * r] + 1 + dRandInt(nb - 1)) % nb;
      for (int e = 0; e < 12; ++e) J[12 * r + e] = (e >= 6 && jb[2 * r + 1] < 0) ? 0 : value();
      c[r] = value();
    }
    for (int b = 0; b < nb; ++b)
      for (int k = 0; k < 8; ++k) tmp1[8 * b + k] = (k == 3 || k == 7) ? 0 : value();
    std::vector<dReal> kernel(m + 1, 7), reference(m + 1, 7);
    dxPackedRowRightHandSide(m, J.data(), jb.data(), c.data(), tmp1.data(), 60, kernel.data());
    dxPackedRowRightHandSideRowByRow(m, J.data(), jb.data(), c.data(), tmp1.data(), 60, reference.data());
    for (int r = 0; r < m; ++r) {
      // A NaN's sign and payload follow the operand order the compiler picks for each product and sum.
      const bool bothNaN = std::isnan(kernel[r]) && std::isnan(reference[r]);
      EXPECT_TRUE(bothNaN || bits(kernel[r]) == bits(reference[r]))
          << "m " << m << " row " << r << ": " << kernel[r] << " against " << reference[r];
    }
    EXPECT_EQ(kernel[m], 7) << "m " << m << ": written past the last row";
  }
}

}  // namespace
