// The LCP solver: solutions held against an exhaustive search over the active sets, complementarity of
// random bounded and friction problems, the degenerate-step report, and the self-test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <kyn/kyn.h>

#include "support/matrices.h"
#include "solver/dantzig.h"

using numtest::Mat;

namespace {

constexpr dReal kInf = dInfinity;

struct Problem {
  int n = 0, nub = 0;
  Mat A{1, 1};
  std::vector<dReal> b, lo, hi;
  std::vector<int> findex;  // empty: none
};

struct Solution {
  std::vector<dReal> x, w;
  Mat A{1, 1};
  std::vector<dReal> b, lo, hi;  // as returned (permuted)
  std::vector<int> findex;
};

Solution solve(const Problem &P) {
  Solution S;
  S.A = P.A;
  S.b = P.b;
  S.lo = P.lo;
  S.hi = P.hi;
  S.findex = P.findex;
  S.x.assign(P.n, numtest::kNaN);
  S.w.assign(P.n, numtest::kNaN);
  dSolveLCP(P.n, S.A.data(), S.x.data(), S.b.data(), S.w.data(), P.nub, S.lo.data(), S.hi.data(),
            S.findex.empty() ? nullptr : S.findex.data());
  return S;
}

// Exhaustive search: every assignment of each variable to lo, hi or free, the free ones solved from their rows
// (Gaussian elimination in double), kept if it is complementary. For positive definite A the solution is unique.
bool bruteForce(const Mat &A, const std::vector<dReal> &b, const std::vector<dReal> &lo, const std::vector<dReal> &hi,
                std::vector<double> &x) {
  const int n = A.n;
  std::vector<int> code(n, 0);
  for (;;) {
    bool possible = true;
    std::vector<int> freeIdx;
    x.assign(n, 0);
    for (int i = 0; i < n; ++i) {
      if (code[i] == 0) freeIdx.push_back(i);
      if (code[i] == 1) possible &= std::isfinite(lo[i]), x[i] = lo[i];
      if (code[i] == 2) possible &= std::isfinite(hi[i]), x[i] = hi[i];
    }
    if (possible) {
      const int m = (int)freeIdx.size();
      std::vector<double> M((size_t)m * (m + 1));
      for (int r = 0; r < m; ++r) {
        const int i = freeIdx[r];
        double rhs = b[i];
        for (int j = 0; j < n; ++j)
          if (code[j] != 0) rhs -= (double)A(i, j) * x[j];
        for (int c = 0; c < m; ++c) M[(size_t)r * (m + 1) + c] = A(i, freeIdx[c]);
        M[(size_t)r * (m + 1) + m] = rhs;
      }
      for (int c = 0; c < m && possible; ++c) {
        int piv = c;
        for (int r = c + 1; r < m; ++r)
          if (std::fabs(M[(size_t)r * (m + 1) + c]) > std::fabs(M[(size_t)piv * (m + 1) + c])) piv = r;
        if (std::fabs(M[(size_t)piv * (m + 1) + c]) < 1e-12) possible = false;
        for (int k = 0; k <= m; ++k) std::swap(M[(size_t)c * (m + 1) + k], M[(size_t)piv * (m + 1) + k]);
        for (int r = 0; r < m && possible; ++r) {
          if (r == c) continue;
          const double f = M[(size_t)r * (m + 1) + c] / M[(size_t)c * (m + 1) + c];
          for (int k = c; k <= m; ++k) M[(size_t)r * (m + 1) + k] -= f * M[(size_t)c * (m + 1) + k];
        }
      }
      if (possible) {
        for (int r = 0; r < m; ++r) x[freeIdx[r]] = M[(size_t)r * (m + 1) + m] / M[(size_t)r * (m + 1) + r];
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
          double w = -(double)b[i];
          for (int j = 0; j < n; ++j) w += (double)A(i, j) * x[j];
          if (code[i] == 0) ok = x[i] >= lo[i] - 1e-9 && x[i] <= hi[i] + 1e-9;
          if (code[i] == 1) ok = w >= -1e-9;
          if (code[i] == 2) ok = w <= 1e-9;
        }
        if (ok) return true;
      }
    }
    int k = 0;
    while (k < n && ++code[k] == 3) code[k++] = 0;
    if (k == n) return false;
  }
}

// The solver returns b permuted but otherwise unchanged: matching its values recovers the working order, and
// with it the bounds the solver actually used (friction bounds are overwritten), in the caller's order.
std::vector<int> recoverOrder(const std::vector<dReal> &bIn, const std::vector<dReal> &bOut) {
  std::map<dReal, int> where;
  for (int i = 0; i < (int)bIn.size(); ++i) where[bIn[i]] = i;
  EXPECT_EQ(where.size(), bIn.size()) << "right-hand sides must be distinct";
  std::vector<int> order(bOut.size(), -1);
  for (int j = 0; j < (int)bOut.size(); ++j) {
    auto it = where.find(bOut[j]);
    EXPECT_NE(it, where.end()) << "b is only permuted";
    if (it != where.end()) order[j] = it->second;
  }
  return order;
}

// A x = b + w and, per variable, x at lo with w >= 0, at hi with w <= 0, or strictly inside with w = 0; w
// recomputed in double from the solution, with a tolerance relative to the size of the terms of its row.
void expectComplementary(const Problem &P, const Solution &S, const std::vector<dReal> &lo,
                         const std::vector<dReal> &hi) {
  for (int i = 0; i < P.n; ++i) {
    double w = -(double)P.b[i], scale = std::fabs((double)P.b[i]);
    for (int j = 0; j < P.n; ++j) {
      w += (double)P.A(i, j) * S.x[j];
      scale += std::fabs((double)P.A(i, j) * S.x[j]);
    }
    const double tol = 1e-5 * (1 + scale) * (1 + P.n / 10.0);
    SCOPED_TRACE(testing::Message() << "i=" << i << " x=" << S.x[i] << " w=" << S.w[i] << " lo=" << lo[i]
                                    << " hi=" << hi[i]);
    ASSERT_TRUE(std::isfinite(S.x[i]));
    EXPECT_NEAR(S.w[i], w, tol);  // A x = b + w
    ASSERT_GE(S.x[i], lo[i]);
    ASSERT_LE(S.x[i], hi[i]);
    if (S.x[i] == lo[i] && S.x[i] == hi[i]) continue;  // pinned at lo = hi: any w
    if (S.x[i] == lo[i]) {
      EXPECT_GE(w, -tol);
    } else if (S.x[i] == hi[i]) {
      EXPECT_LE(w, tol);
    } else {
      EXPECT_EQ(S.w[i], 0);
      EXPECT_NEAR(w, 0, tol);
    }
  }
}

// Bounds actually used, back in the caller's order.
void usedBounds(const Problem &P, const Solution &S, std::vector<dReal> &lo, std::vector<dReal> &hi) {
  lo = P.lo;
  hi = P.hi;
  if (P.nub == P.n) return;  // solved directly, nothing permuted
  const auto order = recoverOrder(P.b, S.b);
  for (int j = 0; j < P.n; ++j) {
    if (order[j] < 0) continue;
    lo[order[j]] = S.lo[j];
    hi[order[j]] = S.hi[j];
  }
}

enum class Kind { Unbounded, Mixed, Contacts, Basic };

// A random problem. A = B B^T + shift I (positive definite, the shift acting like constraint-force mixing).
// Mixed: unbounded variables (some after the first nub), contact normals [0, inf), two-sided and one-sided
// bounds and pinned variables. Contacts: triples of a normal [0, inf) and two friction variables indexing it,
// with friction coefficients including 0 and infinity.
Problem randomProblem(unsigned seed, int n, Kind kind) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  Problem P;
  P.n = n;
  P.A = numtest::randomSPD(rng, n, 0.1);
  P.b = numtest::randomVec(rng, n);
  for (auto &e : P.b) e *= 3;
  P.lo.assign(n, 0);
  P.hi.assign(n, kInf);
  switch (kind) {
    case Kind::Unbounded:
      P.nub = n;
      std::fill(P.lo.begin(), P.lo.end(), -kInf);
      break;
    case Kind::Basic:
      break;
    case Kind::Mixed:
      P.nub = n / 5;
      for (int i = 0; i < n; ++i) {
        const float c = u(rng);
        if (i < P.nub || c < 0.15f) {
          P.lo[i] = -kInf;
          P.hi[i] = kInf;
        } else if (c < 0.4f) {
          P.lo[i] = 0;
          P.hi[i] = kInf;
        } else if (c < 0.7f) {
          P.hi[i] = 0.05f + u(rng);
          P.lo[i] = -P.hi[i] * u(rng);
        } else if (c < 0.8f) {
          P.lo[i] = -kInf;
          P.hi[i] = u(rng);
        } else if (c < 0.9f) {
          P.lo[i] = -u(rng);
          P.hi[i] = kInf;
        } else {
          P.lo[i] = P.hi[i] = 0;
        }
      }
      break;
    case Kind::Contacts: {
      P.findex.assign(n, -1);
      const dReal mus[] = {0, 0.3f, 1, kInf};
      for (int i = 0; i < n; ++i) {
        if (i % 3 == 0) {
          P.lo[i] = 0;
          P.hi[i] = kInf;
        } else {
          P.findex[i] = i - i % 3;
          P.hi[i] = mus[(i / 3 + i) % 4];
          P.lo[i] = -P.hi[i];
        }
      }
      break;
    }
  }
  return P;
}

struct RandomCase {
  unsigned seed;
  int n;
  Kind kind;
};

class RandomLCP : public testing::TestWithParam<RandomCase> {};

TEST_P(RandomLCP, SolutionIsComplementary) {
  const RandomCase c = GetParam();
  const Problem P = randomProblem(c.seed, c.n, c.kind);
  Solution S;
  if (c.kind == Kind::Basic) {
    S.A = P.A;
    S.b = P.b;
    S.x.assign(P.n, numtest::kNaN);
    S.w.assign(P.n, numtest::kNaN);
    dSolveLCPBasic(P.n, S.A.data(), S.x.data(), S.b.data(), S.w.data(), 0, nullptr, nullptr);
    expectComplementary(P, S, P.lo, P.hi);
  } else {
    S = solve(P);
    std::vector<dReal> lo, hi;
    usedBounds(P, S, lo, hi);
    if (c.kind == Kind::Contacts) {
      // Friction bounds are symmetric. (They scale the normal force of the moment the first friction variable
      // is reached; coupled normals may still move afterwards.)
      for (int i = 0; i < P.n; ++i) {
        if (P.findex[i] >= 0) {
          EXPECT_EQ(lo[i], -hi[i]) << i;
        }
      }
    }
    expectComplementary(P, S, lo, hi);
  }
  if (c.n <= 7 && c.kind != Kind::Contacts) {
    // The unique solution of the definite problem, found by exhaustive search.
    std::vector<double> xb;
    ASSERT_TRUE(bruteForce(P.A, P.b, P.lo, P.hi, xb));
    for (int i = 0; i < P.n; ++i) EXPECT_NEAR(S.x[i], xb[i], 1e-4 * (1 + std::fabs(xb[i]))) << i;
  }
}

std::vector<RandomCase> randomCases() {
  std::vector<RandomCase> cases;
  const int sizes[] = {1, 2, 3, 5, 7, 12, 25, 40, 60};
  for (int n : sizes)
    for (unsigned seed : {1u, 2u, 3u}) {
      cases.push_back({seed * 100 + n, n, Kind::Mixed});
      cases.push_back({seed * 200 + n, n, Kind::Basic});
      if (n >= 3) cases.push_back({seed * 300 + n, n, Kind::Contacts});
      if (seed == 1) cases.push_back({seed * 400 + n, n, Kind::Unbounded});
    }
  return cases;
}

std::string caseName(const testing::TestParamInfo<RandomCase> &info) {
  const char *kinds[] = {"Unbounded", "Mixed", "Contacts", "Basic"};
  return std::string(kinds[(int)info.param.kind]) + "_n" + std::to_string(info.param.n) + "_seed" +
         std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(SeedsAndSizes, RandomLCP, testing::ValuesIn(randomCases()), caseName);

// Friction decoupled from the normals (block-diagonal A): the normals' solution is final when the friction
// bounds are set, so those bounds are exactly mu |x_normal|, and the friction block must be the exact solution
// of its own box-bounded problem.
TEST(LCP, FrictionBoundsFollowTheNormalSolution) {
  std::mt19937 rng(7);
  const int contacts = 4, n = 3 * contacts;
  const Mat An = numtest::randomSPD(rng, contacts, 0.5), Af = numtest::randomSPD(rng, 2 * contacts, 0.5);
  Problem P;
  P.n = n;
  P.A = Mat(n, n);
  for (int i = 0; i < contacts; ++i)
    for (int j = 0; j < contacts; ++j) P.A(i, j) = An(i, j);
  for (int i = 0; i < 2 * contacts; ++i)
    for (int j = 0; j < 2 * contacts; ++j) P.A(contacts + i, contacts + j) = Af(i, j);
  P.b = numtest::randomVec(rng, n);
  P.b[0] = 2;   // a pressing contact
  P.b[1] = -1;  // one pulling apart: its normal force ends at 0
  P.lo.assign(n, 0);
  P.hi.assign(n, kInf);
  P.findex.assign(n, -1);
  const dReal mu[2 * contacts] = {0.5f, 0.5f, kInf, kInf, 0.2f, 1, 0.7f, 0.7f};
  for (int k = 0; k < 2 * contacts; ++k) {
    P.findex[contacts + k] = k / 2;
    P.hi[contacts + k] = mu[k];
    P.lo[contacts + k] = -mu[k];
  }
  const Solution S = solve(P);
  std::vector<dReal> lo, hi;
  usedBounds(P, S, lo, hi);

  // The normals on their own.
  std::vector<double> xn;
  ASSERT_TRUE(bruteForce(An, std::vector<dReal>(P.b.begin(), P.b.begin() + contacts),
                         std::vector<dReal>(contacts, 0), std::vector<dReal>(contacts, kInf), xn));
  ASSERT_EQ(S.x[1], 0);
  for (int i = 0; i < contacts; ++i) EXPECT_NEAR(S.x[i], xn[i], 1e-5 * (1 + xn[i]));
  std::vector<dReal> flo(2 * contacts), fhi(2 * contacts), fb(P.b.begin() + contacts, P.b.end());
  for (int k = 0; k < 2 * contacts; ++k) {
    const dReal normal = S.x[k / 2];
    const dReal bound = normal == 0 ? 0 : std::fabs(mu[k] * normal);
    EXPECT_FLOAT_EQ(hi[contacts + k], bound) << k;
    EXPECT_EQ(lo[contacts + k], -hi[contacts + k]) << k;
    flo[k] = lo[contacts + k];
    fhi[k] = hi[contacts + k];
  }
  // Infinite friction on a contact without normal force is no friction, not 0 * inf.
  EXPECT_EQ(S.x[contacts + 2], 0);
  EXPECT_EQ(S.x[contacts + 3], 0);
  std::vector<double> xf;
  ASSERT_TRUE(bruteForce(Af, fb, flo, fhi, xf));
  for (int k = 0; k < 2 * contacts; ++k) EXPECT_NEAR(S.x[contacts + k], xf[k], 1e-4 * (1 + std::fabs(xf[k]))) << k;
  expectComplementary(P, S, lo, hi);
}

// Small cases with a known answer.
TEST(LCP, ClosedFormCases) {
  // Everything unbounded: x = A^-1 b, w = 0. A = [4 2; 2 3], b = (1, 2): x = (-1/8, 3/4).
  Problem P;
  P.n = 2;
  P.nub = 2;
  P.A = Mat(2, 2);
  P.A(0, 0) = 4; P.A(0, 1) = 2; P.A(1, 0) = 2; P.A(1, 1) = 3;
  P.b = {1, 2};
  P.lo = {-kInf, -kInf};
  P.hi = {kInf, kInf};
  Solution S = solve(P);
  EXPECT_FLOAT_EQ(S.x[0], -0.125f);
  EXPECT_FLOAT_EQ(S.x[1], 0.75f);
  EXPECT_EQ(S.w[0], 0);
  EXPECT_EQ(S.w[1], 0);

  // Unbounded variables found behind nub join the front block: the same answer with nub = 0.
  P.nub = 0;
  S = solve(P);
  EXPECT_FLOAT_EQ(S.x[0], -0.125f);
  EXPECT_FLOAT_EQ(S.x[1], 0.75f);

  // A contact that is not pressed (lo = 0, b <= 0) stays at 0 with w = -b; the other then alone:
  // 3 x1 = 2 within [0, 0.5] ends at its upper bound 0.5, w1 = 3 * 0.5 - 2.
  P.b = {-1, 2};
  P.lo = {0, 0};
  P.hi = {kInf, 0.5f};
  S = solve(P);
  EXPECT_EQ(S.x[0], 0);
  EXPECT_EQ(S.x[1], 0.5f);
  EXPECT_FLOAT_EQ(S.w[0], 2 * 0.5f + 1);
  EXPECT_FLOAT_EQ(S.w[1], -0.5f);

  // A pinned variable (lo = hi = 0) stays at 0 whatever its w, and the rest solves around it: x0 = 1/4.
  P.b = {1, 5};
  P.lo = {-kInf, 0};
  P.hi = {kInf, 0};
  S = solve(P);
  EXPECT_FLOAT_EQ(S.x[0], 0.25f);
  EXPECT_EQ(S.x[1], 0);
  EXPECT_FLOAT_EQ(S.w[1], 2 * 0.25f - 5);
}

struct MessageLog {
  static std::vector<std::string> texts;
  static std::vector<int> numbers;
  static void handler(int errnum, const char *msg, va_list ap) {
    char buf[256];
    vsnprintf(buf, sizeof buf, msg, ap);
    numbers.push_back(errnum);
    texts.push_back(buf);
  }
};
std::vector<std::string> MessageLog::texts;
std::vector<int> MessageLog::numbers;

// An indefinite matrix gives no positive step: one report, x and w zero from the driving index on. A step
// that is not a number (from a NaN right-hand side) must be reported the same way, not spread NaN.
TEST(LCP, NoPositiveStepIsReportedOnceAndZeroesTheRest) {
  dMessageFunction *previous = dGetMessageHandler();
  dSetMessageHandler(&MessageLog::handler);
  struct Case {
    dReal a00, b0;
    const char *text;
    const char *value;
  } cases[] = {{-1, 1, "LCP internal error, s <= 0 (s=-1.0000e+00)", "-1.0000e+00"},
               {1, numtest::kNaN, "LCP internal error, s <= 0 (s=", "nan"}};
  for (const Case &c : cases) {
    MessageLog::texts.clear();
    MessageLog::numbers.clear();
    Problem P;
    P.n = 3;
    P.A = Mat(3, 3);
    P.A(0, 0) = c.a00;
    P.A(1, 1) = P.A(2, 2) = 1;
    P.b = {c.b0, 1, 2};
    P.lo = {-1, -1, -1};
    P.hi = {1, 1, 1};
    const Solution S = solve(P);
    ASSERT_EQ(MessageLog::texts.size(), 1u) << c.text;
    EXPECT_EQ(MessageLog::texts[0].rfind(c.text, 0), 0u) << MessageLog::texts[0];
    EXPECT_NE(MessageLog::texts[0].find(c.value), std::string::npos) << MessageLog::texts[0];
    EXPECT_EQ(MessageLog::numbers[0], d_ERR_LCP);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(S.x[i], 0) << i;
      EXPECT_EQ(S.w[i], 0) << i;
    }
  }
  dSetMessageHandler(previous);
}

// Driving x1 up makes w1 reach 0 at s = 1/2 exactly when w0 of the resting contact 0 does (a01 = -A11): the
// earlier candidate (x1 joins the clamped set) must win the tie. Letting the later one win moves contact 0
// first and leaves a zero step for x1, which the solver can only report as a failure.
TEST(LCP, TiedStepsKeepTheEarlierEvent) {
  dMessageFunction *previous = dGetMessageHandler();
  dSetMessageHandler(&MessageLog::handler);
  MessageLog::texts.clear();
  Problem P;
  P.n = 2;
  P.A = Mat(2, 2);
  P.A(0, 0) = 4; P.A(0, 1) = -2; P.A(1, 0) = -2; P.A(1, 1) = 2;
  P.b = {-1, 1};
  P.lo = {0, -1};
  P.hi = {kInf, 1};
  const Solution S = solve(P);
  dSetMessageHandler(previous);
  EXPECT_TRUE(MessageLog::texts.empty()) << MessageLog::texts[0];
  EXPECT_EQ(S.x[0], 0);
  EXPECT_EQ(S.x[1], 0.5f);
  EXPECT_EQ(S.w[0], 0);
  EXPECT_EQ(S.w[1], 0);
}

// Two bodies stacked on the ground under the same gravity: the contact between them has b = 0 (no relative
// acceleration to stop), the ground contact b > 0. With the resting contact 0 in N at w = 0, driving the
// ground force up pushes w0 below 0 at once: a zero step that moves contact 0 into the clamped set. That
// degenerate pivot must be taken, not reported as a failure. A = [2 -1; -1 2], b = (0, 1): x = (1/3, 2/3).
TEST(LCP, DegeneratePivotOfARestingStackIsTaken) {
  dMessageFunction *previous = dGetMessageHandler();
  dSetMessageHandler(&MessageLog::handler);
  MessageLog::texts.clear();
  Problem P;
  P.n = 2;
  P.A = Mat(2, 2);
  P.A(0, 0) = 2; P.A(0, 1) = -1; P.A(1, 0) = -1; P.A(1, 1) = 2;
  P.b = {0, 1};
  P.lo = {0, 0};
  P.hi = {kInf, kInf};
  const Solution S = solve(P);
  dSetMessageHandler(previous);
  EXPECT_TRUE(MessageLog::texts.empty()) << MessageLog::texts[0];
  EXPECT_NEAR(S.x[0], 1.0f / 3, 1e-6f);
  EXPECT_NEAR(S.x[1], 2.0f / 3, 1e-6f);
  EXPECT_NEAR(S.w[0], 0, 1e-6f);
  EXPECT_NEAR(S.w[1], 0, 1e-6f);
}

// Four resting rows (b = 0, so w = 0 at x = 0) coupled to a fifth that is driven down: each resting row enters
// the clamped set on a zero step, then two of them leave it on zero steps at their lower bound, and only then
// does the driven variable move. Six degenerate pivots for five variables, on a positive definite A
// (J J^T + I/4) whose unique solution the exhaustive search finds.
TEST(LCP, DegenerateRowsMayEnterAndLeaveBeforeTheDrivenOneMoves) {
  dMessageFunction *previous = dGetMessageHandler();
  dSetMessageHandler(&MessageLog::handler);
  MessageLog::texts.clear();
  Problem P;
  P.n = 5;
  P.A = Mat(5, 5);
  const dReal a[5][5] = {{3.25f, 0, -2, 0, 1},
                         {0, 3.25f, 0, -1, -1},
                         {-2, 0, 3.25f, 2, 1},
                         {0, -1, 2, 4.25f, 4},
                         {1, -1, 1, 4, 5.25f}};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) P.A(i, j) = a[i][j];
  P.b = {0, 0, 0, 0, -1};
  P.lo = {0, 0, 0, 0, -1};
  P.hi = {1, kInf, 1, 1, 1};
  const Solution S = solve(P);
  dSetMessageHandler(previous);
  EXPECT_TRUE(MessageLog::texts.empty()) << MessageLog::texts[0];
  std::vector<double> xb;
  ASSERT_TRUE(bruteForce(P.A, P.b, P.lo, P.hi, xb));
  for (int i = 0; i < P.n; ++i) EXPECT_NEAR(S.x[i], xb[i], 1e-5) << i;
  expectComplementary(P, S, P.lo, P.hi);
}

TEST(LCP, CallersScratchSolvesLikeThePublicEntry) {
  const Problem big = randomProblem(9, 30, Kind::Mixed), small = randomProblem(10, 8, Kind::Contacts);
  // One block for every size: its contents left by one solve do not matter to the next.
  std::vector<double> block(dxLCPScratchSize(big.n) / sizeof(double) + 1);
  EXPECT_LE(dxLCPScratchSize(small.n), dxLCPScratchSize(big.n));
  for (const Problem *P : {&small, &big, &small}) {
    const Solution ref = solve(*P);
    Solution S;
    S.A = P->A;
    S.b = P->b;
    S.lo = P->lo;
    S.hi = P->hi;
    S.findex = P->findex;
    S.x.assign(P->n, 0);
    S.w.assign(P->n, 0);
    dxSolveLCP(block.data(), P->n, S.A.data(), S.x.data(), S.b.data(), S.w.data(), P->nub, S.lo.data(),
               S.hi.data(), S.findex.empty() ? nullptr : S.findex.data());
    EXPECT_EQ(S.x, ref.x);
    EXPECT_EQ(S.w, ref.w);
  }
}

TEST(LCP, SelfTestPassesAllProblems) {
  testing::internal::CaptureStdout();
  dTestSolveLCP();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("dTestSolveLCP()\n", 0), 0u);
  size_t passed = 0;
  for (size_t at = out.find("passed: NL="); at != std::string::npos; at = out.find("passed: NL=", at + 1)) ++passed;
  EXPECT_EQ(passed, 1000u);
}

TEST(LCPDeathTest, Misuse) {
  dReal A[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  dReal x[4], b[4] = {1, 1, 1, 1}, w[4], lo[4] = {-1, -1, -1, -1}, hi[4] = {1, 1, 1, 1};
  EXPECT_DEATH(dSolveLCP(0, A, x, b, w, 0, lo, hi, nullptr), "Bad argument\\(s\\) in dSolveLCP\\(\\)");
  EXPECT_DEATH(dSolveLCP(4, nullptr, x, b, w, 0, lo, hi, nullptr), "Bad argument\\(s\\) in dSolveLCP\\(\\)");
  EXPECT_DEATH(dSolveLCP(4, A, x, b, w, 5, lo, hi, nullptr), "Bad argument\\(s\\) in dSolveLCP\\(\\)");
  EXPECT_DEATH(dSolveLCP(4, A, x, b, w, -1, lo, hi, nullptr), "Bad argument\\(s\\) in dSolveLCP\\(\\)");
  EXPECT_DEATH(dSolveLCP(4, A, x, b, w, 0, lo, nullptr, nullptr), "Bad argument\\(s\\) in dSolveLCP\\(\\)");
  EXPECT_DEATH(dSolveLCPBasic(4, A, x, b, w, 1, lo, hi), "Bad argument\\(s\\) in dSolveLCPBasic\\(\\)");
  EXPECT_DEATH(dSolveLCPBasic(4, A, x, nullptr, w, 0, lo, hi), "Bad argument\\(s\\) in dSolveLCPBasic\\(\\)");
  int findex[4] = {-1, 0, 0, 4};  // the last names a variable that does not exist
  EXPECT_DEATH(dSolveLCP(4, A, x, b, w, 0, lo, hi, findex), "Bad argument\\(s\\) in dSolveLCP\\(\\)");
  lo[2] = 0.5f;  // a lower bound above zero
  EXPECT_DEATH(dSolveLCP(4, A, x, b, w, 0, lo, hi, nullptr),
               "assertion \"lo\\[k\\] <= 0 && hi\\[k\\] >= 0\" failed in dSolveLCP\\(\\) \\[lcp\\]");
}

}  // namespace
