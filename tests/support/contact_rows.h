// Random contact problems for the row solvers' tests (normal rows, friction rows bounded by mu times their
// normal's force, the occasional two-sided joint row) and the measures the tests hold solutions to.
#ifndef KYN_TESTS_SUPPORT_CONTACT_ROWS_H
#define KYN_TESTS_SUPPORT_CONTACT_ROWS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <kyn/kyn.h>

#include "core/arena.h"
#include "solver/batched_rows.h"
#include "solver/quick_stepper.h"

namespace rowtest {

// Contacts between bodies of nb, a third of them against the world, each a normal row bounded below by 0 and
// two friction rows bounded by 0.6 times it, every fifth a two-sided joint row; every row is softened by cfm,
// so that J M^-1 J^T + cfm is positive definite and the solution is unique. With reach 0 a contact's bodies
// are any two; with reach > 0 the first body steps through the bodies in order and the second lies within
// reach of it, as the island walk places them in a world, so that runs of consecutive rows share few bodies.
// Everything is drawn from the library's generator: seed it first.
struct ContactRows {
  int nb, m = 0;
  std::vector<dReal> invMass, invI, J, rhs, cfm, lo, hi;
  std::vector<int> jb, findex;

  ContactRows(int nb_, int contacts, int reach, dReal rowCfm) : nb(nb_), invMass(nb), invI(12 * nb, 0) {
    for (int b = 0; b < nb; ++b) {
      invMass[b] = 0.5f + 1.5f * dRandReal();
      for (int k = 0; k < 3; ++k) invI[12 * b + 5 * k] = 0.5f + dRandReal();
    }
    for (int c = 0; c < contacts; ++c) {
      const int b1 = reach > 0 ? (int)((long long)c * nb / contacts) : dRandInt(nb);
      const int b2 = (c % 3 == 0) ? -1 : (b1 + 1 + dRandInt(reach > 0 ? reach : nb - 1)) % nb;
      if (c % 5 == 4) {
        addRow(b1, b2, -dInfinity, dInfinity, -1, rowCfm);
        continue;
      }
      const int normal = m;
      addRow(b1, b2, 0, dInfinity, -1, rowCfm);
      addRow(b1, b2, -dInfinity, 0.6f, normal, rowCfm);
      addRow(b1, b2, -dInfinity, 0.6f, normal, rowCfm);
    }
  }

  void addRow(int b1, int b2, dReal rowLo, dReal rowHi, int normal, dReal rowCfm) {
    jb.push_back(b1);
    jb.push_back(b2);
    for (int e = 0; e < 12; ++e) J.push_back((e < 6 || b2 >= 0) ? 2 * dRandReal() - 1 : 0);
    rhs.push_back(10 * dRandReal() - 5);
    cfm.push_back(rowCfm);
    lo.push_back(rowLo);
    hi.push_back(rowHi);
    findex.push_back(normal);
    ++m;
  }

  dxQuickProblem problem(const dReal *lambda0 = nullptr) const {
    return dxQuickProblem{m, nb, J.data(), jb.data(), rhs.data(), cfm.data(), lo.data(), hi.data(), findex.data(),
                          lambda0};
  }
};

// A problem's forces and the bodies' accumulated M^-1 J^T lambda after the sweeps; any problem type with
// m, nb, invMass, invI and problem(lambda0) will do.
struct Solution {
  std::vector<dReal> lambda, fc;
};

template <class Problem>
Solution solveRowByRow(const Problem &P, const dxQuickStepParameters &qs, const dReal *lambda0 = nullptr) {
  std::vector<dxQuickRow> row(P.m);
  std::vector<int> order(P.m);
  Solution s{std::vector<dReal>(P.m), std::vector<dReal>(8 * P.nb)};
  SOR_LCP(P.problem(lambda0), P.invMass.data(), P.invI.data(), &qs, row.data(), order.data(), s.lambda.data(),
          s.fc.data());
  return s;
}

template <class Problem>
Solution solveBatched(const Problem &P, const dxQuickStepParameters &qs, const dReal *lambda0 = nullptr) {
  dxArena arena;
  std::uint32_t seed = dxBatchSeedStart;
  Solution s{std::vector<dReal>(P.m), std::vector<dReal>(8 * P.nb)};
  dxBatchedSOR_LCP(P.problem(lambda0), P.invMass.data(), P.invI.data(), &qs, &seed, &arena, s.lambda.data(),
                   s.fc.data());
  return s;
}

inline double largestMagnitude(const std::vector<dReal> &v) {
  double worst = 0;
  for (dReal x : v) worst = std::max(worst, (double)std::fabs(x));
  return worst;
}

inline double largestDifference(const std::vector<dReal> &a, const std::vector<dReal> &b) {
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, (double)std::fabs(a[i] - b[i]));
  return worst;
}

}  // namespace rowtest

#endif
