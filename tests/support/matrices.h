// Dense test matrices in the padded layout, filled from a seeded generator of the test's own.
#ifndef KYN_TESTS_SUPPORT_MATRICES_H
#define KYN_TESTS_SUPPORT_MATRICES_H

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <kyn/matrix.h>

namespace numtest {

inline int pad(int m) { return dPAD(m); }

// n x m matrix with padded rows; padding set to `fill` so that a kernel reading it shows up.
struct Mat {
  int n, m, skip;
  std::vector<dReal> a;
  Mat(int rows, int cols, dReal fill = 0) : n(rows), m(cols), skip(pad(cols)), a((size_t)rows * pad(cols), fill) {}
  dReal &operator()(int i, int j) { return a[(size_t)i * skip + j]; }
  dReal operator()(int i, int j) const { return a[(size_t)i * skip + j]; }
  dReal *data() { return a.data(); }
  const dReal *data() const { return a.data(); }
};

inline Mat randomMat(std::mt19937 &rng, int n, int m, dReal padFill = 0) {
  std::uniform_real_distribution<float> u(-1, 1);
  Mat A(n, m, padFill);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) A(i, j) = u(rng);
  return A;
}

// B B^T + shift I, symmetric positive definite, formed in double precision.
inline Mat randomSPD(std::mt19937 &rng, int n, double shift = 1.0) {
  const Mat B = randomMat(rng, n, n);
  Mat A(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = i == j ? shift : 0.0;
      for (int k = 0; k < n; ++k) s += (double)B(i, k) * B(j, k);
      A(i, j) = (dReal)s;
    }
  return A;
}

// Largest |(A x - b)_i| / (|A| |x| + |b|)_i, the backward error of a solve, in double precision.
inline double relativeResidual(const Mat &A, const std::vector<dReal> &x, const std::vector<dReal> &b) {
  double worst = 0;
  for (int i = 0; i < A.n; ++i) {
    double r = -(double)b[i], scale = std::fabs((double)b[i]);
    for (int j = 0; j < A.m; ++j) {
      r += (double)A(i, j) * x[j];
      scale += std::fabs((double)A(i, j) * x[j]);
    }
    worst = std::max(worst, std::fabs(r) / (scale > 0 ? scale : 1));
  }
  return worst;
}

inline std::vector<dReal> randomVec(std::mt19937 &rng, int n) {
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<dReal> v(n);
  for (auto &e : v) e = u(rng);
  return v;
}

constexpr dReal kNaN = std::numeric_limits<dReal>::quiet_NaN();

}  // namespace numtest

#endif
