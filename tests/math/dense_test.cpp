// Dense matrix kernels: closed-form cases, the blocked kernels held against the defining formulas, solve
// residuals across sizes, the factor updates held against refactorising, and the misuse reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <kyn/kyn.h>

#include "support/matrices.h"
#include "math/dense.h"

using numtest::Mat;

namespace {

// L D L^T rebuilt from the packed factors.
Mat rebuildLDLT(const Mat &F, const std::vector<dReal> &d, int n) {
  Mat A(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k <= std::min(i, j); ++k) {
        const double lik = k == i ? 1.0 : F(i, k), ljk = k == j ? 1.0 : F(j, k);
        s += lik * ljk / d[k];
      }
      A(i, j) = (dReal)s;
    }
  return A;
}

double maxAbsDiff(const Mat &A, const Mat &B, int n, int m) {
  double worst = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) worst = std::max(worst, std::fabs((double)A(i, j) - B(i, j)));
  return worst;
}

}  // namespace

TEST(MatrixKernels, TwoByTwoFactorsMatchHandComputation) {
  // A = [4 2; 2 3]: D = (4, 2), L(1,0) = 1/2; Cholesky L = [2 0; 1 sqrt 2]; A^-1 = [3 -2; -2 4] / 8.
  Mat A(2, 2);
  A(0, 0) = 4; A(0, 1) = 2; A(1, 0) = 2; A(1, 1) = 3;
  Mat F = A;
  dReal d[2];
  dFactorLDLT(F.data(), d, 2, F.skip);
  EXPECT_FLOAT_EQ(d[0], 0.25f);
  EXPECT_FLOAT_EQ(d[1], 0.5f);
  EXPECT_FLOAT_EQ(F(1, 0), 0.5f);
  EXPECT_EQ(F(0, 0), 4);  // diagonal and upper triangle are left alone
  EXPECT_EQ(F(0, 1), 2);
  EXPECT_EQ(F(1, 1), 3);
  dReal b[2] = {1, 2};  // x = A^-1 b = (-1, 6) / 8
  dSolveLDLT(F.data(), d, b, 2, F.skip);
  EXPECT_FLOAT_EQ(b[0], -0.125f);
  EXPECT_FLOAT_EQ(b[1], 0.75f);

  Mat C = A;
  ASSERT_EQ(dFactorCholesky(C.data(), 2), 1);
  EXPECT_FLOAT_EQ(C(0, 0), 2);
  EXPECT_FLOAT_EQ(C(1, 0), 1);
  EXPECT_FLOAT_EQ(C(1, 1), std::sqrt(2.0f));
  EXPECT_EQ(C(0, 1), 2);  // upper triangle untouched

  Mat Ainv(2, 2);
  ASSERT_EQ(dInvertPDMatrix(A.data(), Ainv.data(), 2), 1);
  EXPECT_FLOAT_EQ(Ainv(0, 0), 0.375f);
  EXPECT_FLOAT_EQ(Ainv(0, 1), -0.25f);
  EXPECT_FLOAT_EQ(Ainv(1, 0), -0.25f);
  EXPECT_FLOAT_EQ(Ainv(1, 1), 0.5f);
}

TEST(MatrixKernels, ProductsOfSmallMatricesAndStrides) {
  // B = [1 2 3; 4 5 6] (stride 4), C = [1 0; 0 1; 1 1] (stride 2, since width 2 pads to 4).
  Mat B(2, 3, numtest::kNaN), C(3, 2, numtest::kNaN);
  const dReal bv[6] = {1, 2, 3, 4, 5, 6}, cv[6] = {1, 0, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    B(i / 3, i % 3) = bv[i];
    C(i / 2, i % 2) = cv[i];
  }
  Mat A(2, 2, -7);  // padding of A must not be written
  dMultiply0(A.data(), B.data(), C.data(), 2, 3, 2);
  EXPECT_EQ(A(0, 0), 4); EXPECT_EQ(A(0, 1), 5);
  EXPECT_EQ(A(1, 0), 10); EXPECT_EQ(A(1, 1), 11);
  EXPECT_EQ(A.a[2], -7); EXPECT_EQ(A.a[3], -7);

  // B^T C with B 3 x 2 = C above: [1 0 1; 0 1 1] [1 0; 0 1; 1 1] = [2 1; 1 2].
  dMultiply1(A.data(), C.data(), C.data(), 2, 3, 2);
  EXPECT_EQ(A(0, 0), 2); EXPECT_EQ(A(0, 1), 1);
  EXPECT_EQ(A(1, 0), 1); EXPECT_EQ(A(1, 1), 2);

  // B B^T = [14 32; 32 77].
  dMultiply2(A.data(), B.data(), B.data(), 2, 3, 2);
  EXPECT_EQ(A(0, 0), 14); EXPECT_EQ(A(0, 1), 32);
  EXPECT_EQ(A(1, 0), 32); EXPECT_EQ(A(1, 1), 77);

  // Width 1 uses stride 1: scalars multiply.
  dReal s = 0, x = 3, y = -2.5f;
  dMultiply1(&s, &x, &y, 1, 1, 1);
  EXPECT_EQ(s, -7.5f);
  // (1 x 3)(3 x 1): the column has stride 1, the row stride 4 with its padding unread.
  dReal dotOut = 0;
  const dReal row3[4] = {1, 2, 3, numtest::kNaN}, col3[3] = {4, 5, 6};
  dMultiply0(&dotOut, row3, col3, 1, 3, 1);
  EXPECT_EQ(dotOut, 32);
  dMultiply2(&dotOut, row3, row3, 1, 3, 1);
  EXPECT_EQ(dotOut, 14);
}

// The register-blocked products form each element as the same running sum in increasing k as the defining
// formula, so they agree bit for bit; sizes cover every row and column remainder of the blocking.
TEST(MatrixKernels, BlockedProductsEqualDefiningSums) {
  std::mt19937 rng(11);
  const int sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 17, 33};
  for (int p : sizes)
    for (int q : {1, 3, 4, 6, 9})
      for (int r : sizes) {
        SCOPED_TRACE(testing::Message() << "p=" << p << " q=" << q << " r=" << r);
        const Mat B0 = numtest::randomMat(rng, p, q), C0 = numtest::randomMat(rng, q, r);
        Mat A(p, r), R(p, r);
        dMultiply0(A.data(), B0.data(), C0.data(), p, q, r);
        kyn::reference::multiply0(R.data(), B0.data(), C0.data(), p, q, r);
        ASSERT_EQ(A.a, R.a);
        const Mat B1 = numtest::randomMat(rng, q, p);
        dMultiply1(A.data(), B1.data(), C0.data(), p, q, r);
        kyn::reference::multiply1(R.data(), B1.data(), C0.data(), p, q, r);
        ASSERT_EQ(A.a, R.a);
        const Mat C2 = numtest::randomMat(rng, r, q);
        dMultiply2(A.data(), B0.data(), C2.data(), p, q, r);
        kyn::reference::multiply2(R.data(), B0.data(), C2.data(), p, q, r);
        ASSERT_EQ(A.a, R.a);
      }
}

TEST(MatrixKernels, DotProduct) {
  // Integer-valued elements sum exactly: sum_{i<n} i^2 = (n-1) n (2n-1) / 6.
  std::vector<dReal> a(64);
  for (int i = 0; i < 64; ++i) a[i] = (dReal)i;
  for (int n = 0; n <= 64; ++n) EXPECT_EQ(dDot(a.data(), a.data(), n), (dReal)((n - 1) * n * (2 * n - 1) / 6)) << n;
  std::mt19937 rng(5);
  for (int n = 1; n <= 40; ++n) {
    const auto x = numtest::randomVec(rng, n), y = numtest::randomVec(rng, n);
    EXPECT_NEAR(dDot(x.data(), y.data(), n), kyn::reference::dot(x.data(), y.data(), n), 1e-5 * n) << n;
  }
}

// Factorisation and triangular solves, blocked against plain, and the solve residual, for every n up to 100
// (all remainders of the two-row and four-row blocking).
TEST(MatrixKernels, LDLTFactorAndSolveAcrossSizes) {
  std::mt19937 rng(1);
  for (int n = 1; n <= 100; ++n) {
    SCOPED_TRACE(n);
    const Mat A = numtest::randomSPD(rng, n);
    Mat F = A, Fref = A;
    std::vector<dReal> d(n), dref(n);
    dFactorLDLT(F.data(), d.data(), n, F.skip);
    kyn::reference::factorLDLT(Fref.data(), dref.data(), n, Fref.skip);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(d[i], dref[i], 1e-4 * std::fabs(dref[i]));
      for (int j = 0; j < i; ++j) ASSERT_NEAR(F(i, j), Fref(i, j), 1e-4 * (1 + std::fabs(Fref(i, j))));
      for (int j = i; j < n; ++j) ASSERT_EQ(F(i, j), A(i, j));  // diagonal and upper triangle untouched
    }
    // L D L^T reproduces A.
    ASSERT_LT(maxAbsDiff(rebuildLDLT(F, d, n), A, n, n), 2e-5 * n);

    const auto b = numtest::randomVec(rng, n);
    auto y = b, yref = b;
    dSolveL1(F.data(), y.data(), n, F.skip);
    kyn::reference::solveL1(F.data(), yref.data(), n, F.skip);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(y[i], yref[i], 1e-4 * (1 + std::fabs(yref[i])));
    y = b;
    yref = b;
    dSolveL1T(F.data(), y.data(), n, F.skip);
    kyn::reference::solveL1T(F.data(), yref.data(), n, F.skip);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(y[i], yref[i], 1e-4 * (1 + std::fabs(yref[i])));

    auto x = b;
    dSolveLDLT(F.data(), d.data(), x.data(), n, F.skip);
    ASSERT_LT(numtest::relativeResidual(A, x, b), 2e-6 * (1 + n / 10));
  }
}

TEST(MatrixKernels, CholeskySolveAndInverseAcrossSizes) {
  std::mt19937 rng(2);
  for (int n = 1; n <= 100; n += (n < 12 ? 1 : 9)) {
    SCOPED_TRACE(n);
    const Mat A = numtest::randomSPD(rng, n);
    EXPECT_EQ(dIsPositiveDefinite(A.data(), n), 1);
    Mat L = A;
    ASSERT_EQ(dFactorCholesky(L.data(), n), 1);
    const auto b = numtest::randomVec(rng, n);
    auto x = b;
    dSolveCholesky(L.data(), x.data(), n);
    EXPECT_LT(numtest::relativeResidual(A, x, b), 2e-6 * (1 + n / 10));

    Mat Ainv(n, n, numtest::kNaN);
    ASSERT_EQ(dInvertPDMatrix(A.data(), Ainv.data(), n), 1);
    for (int i = 0; i < n; ++i)
      for (int j = n; j < Ainv.skip; ++j) EXPECT_EQ(Ainv(i, j), 0);  // the whole array is cleared
    // A A^-1 = I, to the conditioning of A.
    double worst = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += (double)A(i, k) * Ainv(k, j);
        worst = std::max(worst, std::fabs(s - (i == j)));
      }
    EXPECT_LT(worst, 1e-4 * n);
  }
}

TEST(MatrixKernels, PositiveDefinitenessAndInversionFailures) {
  for (int n : {1, 3, 6}) {
    Mat I(n, n);
    for (int i = 0; i < n; ++i) I(i, i) = 1;
    Mat Iinv(n, n, 5);
    ASSERT_EQ(dInvertPDMatrix(I.data(), Iinv.data(), n), 1);
    EXPECT_EQ(Iinv.a, I.a);

    Mat bad = I;
    bad(n - 1, n - 1) = n == 1 ? 0 : -1;  // a non-positive diagonal element
    const Mat before = bad;
    Mat out(n, n, 5);
    const Mat outBefore = out;
    EXPECT_EQ(dInvertPDMatrix(bad.data(), out.data(), n), 0);
    EXPECT_EQ(out.a, outBefore.a);  // untouched on failure
    EXPECT_EQ(dIsPositiveDefinite(bad.data(), n), 0);
    EXPECT_EQ(bad.a, before.a);  // the test works on a copy
  }
  // Symmetric, positive diagonal, indefinite: [1 2; 2 1] has eigenvalues 3 and -1.
  Mat S(2, 2);
  S(0, 0) = 1; S(0, 1) = 2; S(1, 0) = 2; S(1, 1) = 1;
  EXPECT_EQ(dIsPositiveDefinite(S.data(), 2), 0);
  EXPECT_EQ(dFactorCholesky(S.data(), 2), 0);
  // A matrix that is not a number is not positive definite.
  Mat N(2, 2);
  N(0, 0) = numtest::kNaN; N(1, 1) = 1;
  EXPECT_EQ(dIsPositiveDefinite(N.data(), 2), 0);
}

// Adding a to the first row and column of A updates the factors to those of the modified matrix (row and
// column 0 excepted, which the update leaves for its callers to drop).
TEST(MatrixKernels, LDLTAddTLEqualsRefactorising) {
  std::mt19937 rng(3);
  for (int n : {2, 3, 4, 5, 8, 13, 40}) {
    SCOPED_TRACE(n);
    const Mat A = numtest::randomSPD(rng, n, n);  // well conditioned, so a small change stays definite
    std::vector<dReal> a = numtest::randomVec(rng, n);
    for (auto &e : a) e *= 0.5f;
    Mat F = A;
    std::vector<dReal> d(n);
    dFactorLDLT(F.data(), d.data(), n, F.skip);
    dLDLTAddTL(F.data(), d.data(), a.data(), n, F.skip);

    Mat M = A;
    M(0, 0) += a[0];
    for (int j = 1; j < n; ++j) {
      M(0, j) += a[j];
      M(j, 0) += a[j];
    }
    Mat G = M;
    std::vector<dReal> e(n);
    dFactorLDLT(G.data(), e.data(), n, G.skip);
    for (int i = 1; i < n; ++i) {
      EXPECT_NEAR(d[i], e[i], 1e-4 * std::fabs(e[i]));
      for (int j = 1; j < i; ++j) EXPECT_NEAR(F(i, j), G(i, j), 1e-4);
    }
  }
}

// Removing row and column r of the permuted matrix A(p, p) from its factors gives the factors of the smaller
// matrix, for r first, in the middle and last; only the lower triangle of A is read.
TEST(MatrixKernels, LDLTRemoveEqualsRefactorising) {
  std::mt19937 rng(4);
  for (int n2 : {2, 3, 7, 16, 33}) {
    const int n1 = n2 + 3;
    const Mat Afull = numtest::randomSPD(rng, n1);
    Mat Alow = Afull;
    for (int i = 0; i < n1; ++i)
      for (int j = i + 1; j < Alow.skip; ++j) Alow(i, j) = numtest::kNaN;
    std::vector<dReal *> rows(n1);
    for (int i = 0; i < n1; ++i) rows[i] = &Alow(i, 0);
    // p: n2 distinct indexes of A in a shuffled order.
    std::vector<int> p(n1);
    for (int i = 0; i < n1; ++i) p[i] = i;
    std::shuffle(p.begin(), p.end(), rng);
    p.resize(n2);

    for (int r : {0, 1, n2 / 2, n2 - 2, n2 - 1}) {
      SCOPED_TRACE(testing::Message() << "n2=" << n2 << " r=" << r);
      const int nskip = n1 + 1;  // any stride >= n1 is accepted
      std::vector<dReal> L((size_t)n2 * nskip), d(n2);
      for (int i = 0; i < n2; ++i)
        for (int j = 0; j <= i; ++j) L[(size_t)i * nskip + j] = Afull(p[i], p[j]);
      dFactorLDLT(L.data(), d.data(), n2, nskip);
      dLDLTRemove(rows.data(), p.data(), L.data(), d.data(), n1, n2, r, nskip);

      std::vector<int> q = p;
      q.erase(q.begin() + r);
      const int m = n2 - 1;
      if (m == 0) continue;
      Mat G(m, m);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) G(i, j) = Afull(q[i], q[j]);
      std::vector<dReal> e(m);
      dFactorLDLT(G.data(), e.data(), m, G.skip);
      for (int i = 0; i < m; ++i) {
        ASSERT_NEAR(d[i], e[i], 1e-4 * std::fabs(e[i])) << i;
        for (int j = 0; j < i; ++j) ASSERT_NEAR(L[(size_t)i * nskip + j], G(i, j), 1e-4) << i << "," << j;
      }
    }
  }
}

TEST(MatrixKernels, RemoveRowCol) {
  // 4 x 4 with element (i, j) = 10 i + j, stride 5; removing r = 1 keeps rows/columns 0, 2, 3.
  const int n = 4, nskip = 5;
  std::vector<dReal> A(n * nskip, -1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * nskip + j] = (dReal)(10 * i + j);
  auto B = A;
  dRemoveRowCol(B.data(), n, nskip, 1);
  const int keep[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(B[i * nskip + j], 10 * keep[i] + keep[j]) << i << "," << j;
  auto C = A;
  dRemoveRowCol(C.data(), n, nskip, n - 1);
  EXPECT_EQ(C, A);
  dRemoveRowCol(C.data(), n, nskip, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(C[i * nskip + j], 10 * (i + 1) + (j + 1));
}

TEST(MatrixKernels, FillsAndScale) {
  dReal a[5] = {1, 2, 3, 4, 5};
  const dReal d[5] = {2, 2, 0.5f, -1, 0};
  dVectorScale(a, d, 5);
  EXPECT_EQ(a[0], 2); EXPECT_EQ(a[2], 1.5f); EXPECT_EQ(a[3], -4); EXPECT_EQ(a[4], 0);
  dSetValue(a, 4, 7);
  EXPECT_EQ(a[3], 7);
  EXPECT_EQ(a[4], 0);
  dSetZero(a, 0);
  EXPECT_EQ(a[0], 7);
  dSetZero(a, 5);
  for (dReal e : a) EXPECT_EQ(e, 0);
}

// Each misuse ends the process with the function's own name in the report.
TEST(MatrixKernelsDeathTest, BadArguments) {
  dReal m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  dReal v[4] = {1, 1, 1, 1};
  dReal *rows[4] = {m, m + 4, m + 8, m + 12};
  int p[4] = {0, 1, 2, 3};
  EXPECT_DEATH(dSetZero(nullptr, 1), "Bad argument\\(s\\) in dSetZero\\(\\)");
  EXPECT_DEATH(dSetValue(v, -1, 0), "Bad argument\\(s\\) in dSetValue\\(\\)");
  EXPECT_DEATH(dVectorScale(v, nullptr, 1), "Bad argument\\(s\\) in dVectorScale\\(\\)");
  EXPECT_DEATH(dMultiply0(m, m, m, 0, 1, 1), "Bad argument\\(s\\) in dMultiply0\\(\\)");
  EXPECT_DEATH(dMultiply1(m, nullptr, m, 1, 1, 1), "Bad argument\\(s\\) in dMultiply1\\(\\)");
  EXPECT_DEATH(dMultiply2(m, m, m, 1, 1, 0), "Bad argument\\(s\\) in dMultiply2\\(\\)");
  EXPECT_DEATH(dSolveLDLT(m, v, v, 4, 3), "Bad argument\\(s\\) in dSolveLDLT\\(\\)");
  EXPECT_DEATH(dLDLTAddTL(m, v, v, 0, 4), "Bad argument\\(s\\) in dLDLTAddTL\\(\\)");
  EXPECT_DEATH(dLDLTRemove(rows, p, m, v, 3, 4, 0, 4), "Bad argument\\(s\\) in dLDLTRemove\\(\\)");
  EXPECT_DEATH(dLDLTRemove(rows, p, m, v, 4, 4, 4, 4), "Bad argument\\(s\\) in dLDLTRemove\\(\\)");
  EXPECT_DEATH(dRemoveRowCol(m, 4, 4, 4), "Bad argument\\(s\\) in dRemoveRowCol\\(\\)");
  EXPECT_DEATH(dFactorCholesky(m, 0), "Bad argument\\(s\\) in dFactorCholesky\\(\\)");
  EXPECT_DEATH(dSolveCholesky(nullptr, v, 1), "Bad argument\\(s\\) in dSolveCholesky\\(\\)");
  EXPECT_DEATH(dInvertPDMatrix(m, nullptr, 4), "Bad argument\\(s\\) in dInvertPDMatrix\\(\\)");
  EXPECT_DEATH(dIsPositiveDefinite(nullptr, 4), "Bad argument\\(s\\) in dIsPositiveDefinite\\(\\)");
  p[2] = 4;  // an index past n1
  EXPECT_DEATH(dLDLTRemove(rows, p, m, v, 4, 4, 0, 4),
               "assertion \"p\\[i\\] >= 0 && p\\[i\\] < n1\" failed in dLDLTRemove\\(\\) \\[matrix\\]");
}
