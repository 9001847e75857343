// The test matrix class, held against the padded-layout kernels and against algebraic identities.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include <kyn/kyn.h>

#include "support/matrices.h"
#include "math/test_matrix.h"

namespace {

// A padded-layout matrix read into a dMatrix through the strided constructor.
dMatrix fromPadded(const numtest::Mat &A) { return dMatrix(A.n, A.m, A.data(), A.skip, 1); }

}  // namespace

// The sizes 5x7 and 7x3 are not square, so a mix-up of rows and columns would show. Comparisons
// with 0 demand exact equality; only the transposed product, which may round differently, gets a
// tolerance.
TEST(TestMatrix, ArithmeticAgreesWithKernelsAndIdentities) {
  std::mt19937 rng(21);
  const numtest::Mat B = numtest::randomMat(rng, 5, 7), C = numtest::randomMat(rng, 7, 3);
  numtest::Mat A(5, 3);
  dMultiply0(A.data(), B.data(), C.data(), 5, 7, 3);
  const dMatrix b = fromPadded(B), c = fromPadded(C);
  EXPECT_EQ((b * c).maxDifference(fromPadded(A)), 0);  // same sums in the same order

  // (B C)^T = C^T B^T; a column-stride view is the transpose.
  EXPECT_LT((b * c).transpose().maxDifference(c.transpose() * b.transpose()), 1e-6);
  EXPECT_EQ(dMatrix(7, 5, B.data(), 1, B.skip).maxDifference(b.transpose()), 0);

  // Doubling a float is exact, so taking b away again restores it bit for bit.
  dMatrix s = b + b;
  s -= b;
  EXPECT_EQ(s.maxDifference(b), 0);
  s += -b;
  EXPECT_EQ(s.maxDifference(dMatrix(5, 7)), 0);
  EXPECT_EQ((b - b).maxDifference(dMatrix(5, 7)), 0);

  // p picks rows and q columns, in any order and with repeats: column 6 fills both column 0 and
  // column 2 of the 2x3 result.
  const int p[2] = {4, 1}, q[3] = {6, 0, 6};
  const dMatrix sel = b.select(2, p, 3, q);
  EXPECT_EQ(sel(0, 0), B(4, 6));
  EXPECT_EQ(sel(1, 1), B(1, 0));
  EXPECT_EQ(sel(1, 2), B(1, 6));
}

TEST(TestMatrix, CopiesFillsAndTriangles) {
  dMatrix a(3, 3);
  a = 2;
  dMatrix copy(a);
  copy(1, 2) = 5;
  EXPECT_EQ(a(1, 2), 2);  // deep copy
  a = a;                  // self-assignment keeps the data
  EXPECT_EQ(a(2, 2), 2);
  a = copy;
  EXPECT_EQ(a(1, 2), 5);
  a.clearUpperTriangle();
  // Clearing a triangle spares the diagonal, so after both calls only the 2s on it remain.
  EXPECT_EQ(a(1, 2), 0);
  EXPECT_EQ(a(2, 1), 2);
  EXPECT_EQ(a(1, 1), 2);
  a.clearLowerTriangle();
  EXPECT_EQ(a(2, 1), 0);
  EXPECT_EQ(a(0, 0), 2);
  // Assignment takes over the size too, here down to an empty matrix.
  a = dMatrix();
  EXPECT_EQ(a.rows(), 0);

  dRandSetSeed(3);
  dMatrix r(4, 4);
  r.makeRandom(0.5f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_LE(std::fabs(r(i, j)), 0.5f);
  // The bound above would also hold for a matrix left at zero, so some element has to differ from
  // it.
  EXPECT_GT(r.maxDifference(dMatrix(4, 4)), 0);

  char buf[64] = {};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  dMatrix small(2, 2);
  small(0, 1) = 1.5f;
  small.print("%.1f ", f);
  // Closing the stream flushes it; until then buf may lack the text.
  fclose(f);
  EXPECT_STREQ(buf, "0.0 1.5 \n0.0 0.0 \n");
}

TEST(TestMatrixDeathTest, Misuse) {
  // Both hold six elements, so the size checks must compare rows and columns, not the total.
  dMatrix a(2, 3), b(3, 2);
  // Index 2 is one past the last row of a.
  const int bad[1] = {2};
  const int ok[1] = {0};
  EXPECT_DEATH(dMatrix(0, 3), "bad matrix size");
  EXPECT_DEATH(a(2, 0), "bad matrix \\(i,j\\)");
  EXPECT_DEATH(a + b, "matrix \\+, mismatched sizes");
  EXPECT_DEATH(a - b, "matrix -, mismatched sizes");
  EXPECT_DEATH(a += b, "matrix \\+=, mismatched sizes");
  EXPECT_DEATH(a -= b, "matrix -=, mismatched sizes");
  EXPECT_DEATH(a * a, "matrix \\*, mismatched sizes");
  EXPECT_DEATH(a.select(0, ok, 1, ok), "Matrix select, bad index array sizes");
  EXPECT_DEATH(a.select(1, bad, 1, ok), "Matrix select, bad index arrays");
  EXPECT_DEATH(a.clearUpperTriangle(), "clearUpperTriangle\\(\\) only works on square matrices");
  EXPECT_DEATH(a.clearLowerTriangle(), "clearLowerTriangle\\(\\) only works on square matrices");
  EXPECT_DEATH(a.maxDifference(b), "maxDifference\\(\\), mismatched sizes");
}
