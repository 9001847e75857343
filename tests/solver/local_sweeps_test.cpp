// Local order of the sweeps in large islands: off in a new world, the same solution as the default order,
// the same bits under both sweep kernels, small islands untouched, and a large resting layer of spheres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <kyn/kyn.h>

#include "solver/quick_stepper.h"
#include "world/records.h"
#include "support/contact_rows.h"

namespace {

using rowtest::ContactRows;
using rowtest::largestMagnitude;

struct Solution {
  std::vector<dReal> lambda, fc;
};

// The forces' array starts filled with `before` (a solve must not read what it has not written); lambda0 are
// the start forces, or null for zero.
Solution solve(const ContactRows &P, int sweeps, int local, unsigned long seed, const dReal *lambda0 = nullptr,
               dReal before = 0) {
  dxQuickStepParameters qs{};
  qs.w = 1;
  qs.num_iterations = sweeps;
  qs.local_sweeps = local;
  std::vector<dxQuickRow> row(P.m), spare(P.m);
  std::vector<int> order(P.m), slots(2 * P.m);
  std::vector<dReal> spareForce(P.m);
  Solution s{std::vector<dReal>(P.m, before), std::vector<dReal>(8 * P.nb, before)};
  dRandSetSeed(seed);
  dxQuickProblem problem = P.problem();
  problem.lambda0 = lambda0;
  SOR_LCP(problem, P.invMass.data(), P.invI.data(), &qs, row.data(), order.data(), s.lambda.data(), s.fc.data(),
          spare.data(), slots.data(), spareForce.data());
  return s;
}

// More rows than the default order keeps for its own (6,500 contacts, 16,900 rows): after enough sweeps every
// order reaches the one solution, with one sweep of a block per pass and with several; after a few sweeps
// the normal forces push only, and both sweep kernels give the same bits.
TEST(LocalSweeps, ReachTheSolutionOfTheDefaultOrder) {
  dRandSetSeed(11);
  const ContactRows P(2000, 6500, 12, 1.0f);
  ASSERT_GT(P.m, dxQuickLargeIslandRows);
  const Solution reference = solve(P, 300, 0, 1);
  const double scale = largestMagnitude(reference.lambda), fcScale = largestMagnitude(reference.fc);
  ASSERT_GT(scale, 0.1);
  const dxSweepPath machine = dxCurrentSweepPath();
  for (int local : {1, 3}) {
    SCOPED_TRACE(local);
    const Solution s = solve(P, 300, local, 2);
    for (int i = 0; i < P.m; ++i) ASSERT_NEAR(s.lambda[i], reference.lambda[i], 2e-4 * scale) << "row " << i;
    for (int k = 0; k < 8 * P.nb; ++k) ASSERT_NEAR(s.fc[k], reference.fc[k], 2e-4 * fcScale) << "entry " << k;

    std::vector<Solution> perPath;
    for (dxSweepPath path : {dxSweepPortable, dxSweepAvx2}) {
      if (!dxSweepPathAvailable(path)) continue;
      dxSelectSweepPath(path);
      perPath.push_back(solve(P, 5, local, 3));
    }
    dxSelectSweepPath(machine);
    // Normal rows never pull, also after a few sweeps.
    const Solution &few = perPath.front();
    for (int i = 0; i < P.m; ++i) {
      if (P.lo[i] == 0) {
        EXPECT_GE(few.lambda[i], 0) << "row " << i;
      }
    }
    if (perPath.size() == 2) {
      EXPECT_EQ(perPath[0].lambda, perPath[1].lambda);
      EXPECT_EQ(perPath[0].fc, perPath[1].fc);
    }
  }
}

// From zero forces the records are set up block by block as the sweeps first reach them: the same bits as
// with every record set up before the sweeps (which start forces given as zeros ask for), whatever the
// arrays held before.
TEST(LocalSweeps, SetUpBlockByBlockAsAllAtOnce) {
  dRandSetSeed(12);
  const ContactRows P(2000, 6500, 12, 1.0f);
  ASSERT_GT(P.m, dxQuickLargeIslandRows);
  const std::vector<dReal> zeros(P.m, 0);
  for (int local : {1, 8}) {
    SCOPED_TRACE(local);
    const Solution lazy = solve(P, 20, local, 4, nullptr, std::nanf(""));
    const Solution upfront = solve(P, 20, local, 4, zeros.data(), std::nanf(""));
    EXPECT_EQ(lazy.lambda, upfront.lambda);
    EXPECT_EQ(lazy.fc, upfront.fc);
  }
}

// An island the default order keeps for its own is solved as without the setting, bit for bit.
TEST(LocalSweeps, LeaveSmallIslandsAlone) {
  dRandSetSeed(12);
  const ContactRows P(100, 300, 12, 0.05f);
  ASSERT_LE(P.m, dxQuickLargeIslandRows);
  const Solution off = solve(P, 20, 0, 5), on = solve(P, 20, 4, 5);
  EXPECT_EQ(off.lambda, on.lambda);
  EXPECT_EQ(off.fc, on.fc);
}

class LocalSweepsWorld : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitKYN2(0), 1); }
  void TearDown() override { dCloseKYN(); }
};

TEST_F(LocalSweepsWorld, OffByDefaultAndSwitchable) {
  dWorldID w = dWorldCreate();
  EXPECT_EQ(dWorldGetQuickStepLocalSweeps(w), 0);
  dWorldSetQuickStepLocalSweeps(w, 4);
  EXPECT_EQ(dWorldGetQuickStepLocalSweeps(w), 4);
  dWorldSetQuickStepLocalSweeps(w, -3);
  EXPECT_EQ(dWorldGetQuickStepLocalSweeps(w), 0);
  dWorldDestroy(w);
}

// Spheres in two layers on the ground: 32 x 32 just touching their neighbours, 31 x 31 in the hollows
// between them, each resting on four: one island of some 20,000 rows, which settles over ten steps. With the
// local order on, the pile settles as in the default order: the heights differ from the default's by no more
// than the default's own differ with another seed of its visiting order (twice that, and a millimetre), the
// largest speed at most a tenth above the default's; the two orders differ, so the setting reached the solve.
TEST_F(LocalSweepsWorld, TwoLayersOfSpheresSettleAsInTheDefaultOrder) {
  const int side = 32;
  const dReal radius = 0.5f, above = radius + std::sqrt(0.5f);
  std::vector<dReal> heights[3];
  dReal fastest[3] = {0, 0, 0};
  for (int local = 0; local < 3; ++local) {
    dRandSetSeed(local == 2 ? 8 : 7);
    dWorldID world = dWorldCreate();
    dSpaceID space = dHashSpaceCreate(nullptr);
    dJointGroupID contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetQuickStepLocalSweeps(world, local == 1 ? 4 : 0);
    dCreatePlane(space, 0, 0, 1, 0);
    std::vector<dBodyID> bodies;
    dMass mass;
    dMassSetSphereTotal(&mass, 1, radius);
    for (int layer = 0; layer < 2; ++layer)
      for (int i = 0; i < side - layer; ++i)
        for (int j = 0; j < side - layer; ++j) {
          dBodyID b = dBodyCreate(world);
          dBodySetMass(b, &mass);
          const dReal shift = layer ? 0.5f : 0.0f;
          dBodySetPosition(b, i + shift, j + shift, layer ? above : radius);
          dGeomSetBody(dCreateSphere(space, radius), b);
          bodies.push_back(b);
        }
    struct Context {
      dWorldID world;
      dJointGroupID contacts;
      long rows;
    } context{world, contacts, 0};
    auto nearCallback = [](void *data, dGeomID o1, dGeomID o2) {
      Context *c = static_cast<Context *>(data);
      dContact contact[4] = {};
      const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
      for (int k = 0; k < n; ++k) {
        contact[k].surface.mode = dContactApprox1;
        contact[k].surface.mu = 0.5f;
        dJointAttach(dJointCreateContact(c->world, c->contacts, &contact[k]), dGeomGetBody(o1), dGeomGetBody(o2));
        c->rows += 3;
      }
    };
    for (int step = 0; step < 10; ++step) {
      context.rows = 0;
      dSpaceCollide(space, &context, nearCallback);
      if (step == 0) {
        EXPECT_GT(context.rows, dxQuickLargeIslandRows);
      }
      dWorldQuickStep(world, 1.0f / 60);
      dJointGroupEmpty(contacts);
    }
    for (dBodyID b : bodies) {
      const dReal *p = dBodyGetPosition(b), *v = dBodyGetLinearVel(b);
      ASSERT_TRUE(std::isfinite(p[2]));
      fastest[local] = std::max(fastest[local], std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
      heights[local].push_back(p[2]);
    }
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }
  // How far the default order's own result moves with another seed of its visiting order is the measure.
  double local = 0, seed = 0;
  for (size_t k = 0; k < heights[0].size(); ++k) {
    local = std::max(local, (double)std::fabs(heights[1][k] - heights[0][k]));
    seed = std::max(seed, (double)std::fabs(heights[2][k] - heights[0][k]));
  }
  EXPECT_GT(local, 0);
  EXPECT_LT(local, 2 * seed + 0.001);
  EXPECT_LE(fastest[1], 1.1f * std::max(fastest[0], fastest[2]));
}

}  // namespace
