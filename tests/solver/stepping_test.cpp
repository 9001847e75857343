// Islands, auto-disable, the integrator, the solvers' row handling, large islands and scratch memory.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "solver/quick_stepper.h"
#include "solver/exact_stepper.h"
#include "stepping_fixture.h"
#include "solver/islands.h"
#include "full_matrix_stepper.h"

namespace {

// A chain of n spheres along +x, link i centred at x = i + 0.5, each hinged about y to the one before at
// their shared end; the first is hinged to the world at the origin.
std::vector<dBodyID> makeHingeChain(dWorldID w, int n) {
  std::vector<dBodyID> links;
  for (int i = 0; i < n; ++i) {
    dBodyID b = makeSphereBody(w, 1, 0.1f, i + 0.5f, 0, 0);
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, b, i ? links.back() : nullptr);
    dJointSetHingeAnchor(j, (dReal)i, 0, 0);
    dJointSetHingeAxis(j, 0, 1, 0);
    links.push_back(b);
  }
  return links;
}

// Pose and velocities of every body, for bit-wise comparisons.
std::vector<dReal> snapshot(dWorldID w) {
  std::vector<dReal> s;
  for (dxBody *b = w->firstbody; b; b = static_cast<dxBody *>(b->next)) {
    s.insert(s.end(), b->posr.pos, b->posr.pos + 3);
    s.insert(s.end(), b->q, b->q + 4);
    s.insert(s.end(), b->lvel, b->lvel + 3);
    s.insert(s.end(), b->avel, b->avel + 3);
  }
  return s;
}

class Stepping : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override { world = dWorldCreate(); }
  void TearDown() override { dWorldDestroy(world); }
  void step(dReal h) { stepWorld(world, GetParam(), h); }
  dWorldID world = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// Islands

struct IslandLog {
  std::vector<std::vector<dxBody *>> bodies;
  std::vector<std::vector<dxJoint *>> joints;
};
IslandLog *g_log = nullptr;

void recordingStepper(dxWorld *, dxBody *const *body, int nb, dxJoint *const *joint, int nj, dReal) {
  g_log->bodies.emplace_back(body, body + nb);
  g_log->joints.emplace_back(joint, joint + nj);
}

TEST(Islands, DepthFirstFromTheNewestBody) {
  dWorldID w = dWorldCreate();
  // A tree r-(x-z, y), attached in the order r-x, r-y, x-z; r is the newest body.
  dBodyID z = dBodyCreate(w), y = dBodyCreate(w), x = dBodyCreate(w), r = dBodyCreate(w);
  dJointID rx = dJointCreateBall(w, nullptr), ry = dJointCreateBall(w, nullptr), xz = dJointCreateBall(w, nullptr);
  dJointAttach(rx, r, x);
  dJointAttach(ry, r, y);
  dJointAttach(xz, x, z);
  // A second island: two bodies whose joint is disabled, and a joint between kinematic bodies only.
  dBodyID p = dBodyCreate(w), q = dBodyCreate(w);
  dJointID pq = dJointCreateBall(w, nullptr);
  dJointAttach(pq, p, q);
  dJointDisable(pq);
  dBodyID k1 = dBodyCreate(w), k2 = dBodyCreate(w);
  dBodySetKinematic(k1);
  dBodySetKinematic(k2);
  dJointID kk = dJointCreateBall(w, nullptr);
  dJointAttach(kk, k1, k2);

  IslandLog log;
  g_log = &log;
  dxProcessIslands(w, 0.01f, recordingStepper);
  g_log = nullptr;

  // Newest first: k2, k1, q, p, then the tree from r.
  ASSERT_EQ(log.bodies.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(log.bodies[i].size(), 1u);
    EXPECT_TRUE(log.joints[i].empty());
  }
  EXPECT_EQ(log.bodies[0][0], k2);
  EXPECT_EQ(log.bodies[2][0], q);
  // r's joints newest first push y then x; x is popped first, then its child z, then y.
  EXPECT_EQ(log.bodies[4], (std::vector<dxBody *>{r, x, z, y}));
  EXPECT_EQ(log.joints[4], (std::vector<dxJoint *>{ry, rx, xz}));
  dWorldDestroy(w);
}

// ---------------------------------------------------------------------------------------------------------
// Auto-disable

// With the defaults (10 idle steps, speeds of 0.01) a body resting at the bottom of a pendulum sleeps at the
// tenth pass; a sleeping body neither moves nor consumes its accumulated force until an awake neighbour
// pulls its island back in.
TEST_P(Stepping, AutoDisableSleepsAndANeighbourWakes) {
  dWorldSetGravity(world, 0, 0, -9.81f);
  dWorldSetAutoDisableFlag(world, 1);
  dBodyID upper = makeSphereBody(world, 1, 0.1f, 0, 0, -1);
  dBodyID lower = makeSphereBody(world, 1, 0.1f, 0, 0, -2);
  dJointID top = dJointCreateBall(world, nullptr), mid = dJointCreateBall(world, nullptr);
  dJointAttach(top, upper, nullptr);
  dJointSetBallAnchor(top, 0, 0, 0);
  dJointAttach(mid, lower, upper);
  dJointSetBallAnchor(mid, 0, 0, -1);

  for (int n = 0; n < 9; ++n) step(0.01f);
  EXPECT_TRUE(dBodyIsEnabled(upper));
  EXPECT_TRUE(dBodyIsEnabled(lower));
  step(0.01f);
  EXPECT_FALSE(dBodyIsEnabled(upper));
  EXPECT_FALSE(dBodyIsEnabled(lower));

  // A force alone does not wake the body.
  dBodyAddForce(lower, 50, 0, 0);
  const dReal x0 = dBodyGetPosition(lower)[0];
  step(0.01f);
  EXPECT_FALSE(dBodyIsEnabled(lower));
  EXPECT_EQ(dBodyGetPosition(lower)[0], x0);

  // Waking the neighbour brings the whole island back; the kept force then acts.
  dBodyEnable(upper);
  step(0.01f);
  EXPECT_TRUE(dBodyIsEnabled(lower));
  EXPECT_GT(dBodyGetLinearVel(lower)[0], 0.1f);
}

// A resting pendulum sleeps at the first pass that finds it idle for both the set number of steps and the
// set time (steps of 0.01 s); with an averaging window the first window-1 passes never count as idle.
struct SleepCase {
  const char *name;
  int idleSteps;
  dReal idleTime;
  unsigned samples;
  int sleepingFromStep;
};

class AutoDisable : public ::testing::TestWithParam<SleepCase> {};

TEST_P(AutoDisable, RestingBodySleepsOnTime) {
  const SleepCase tc = GetParam();
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  dWorldSetAutoDisableFlag(w, 1);
  dWorldSetAutoDisableSteps(w, tc.idleSteps);
  dWorldSetAutoDisableTime(w, tc.idleTime);
  dWorldSetAutoDisableAverageSamplesCount(w, tc.samples);
  dBodyID b = makeSphereBody(w, 1, 0.1f, 0, 0, -1);
  dJointID j = dJointCreateBall(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetBallAnchor(j, 0, 0, 0);
  for (int n = 1; n < tc.sleepingFromStep; ++n) dWorldStep(w, 0.01f);
  EXPECT_TRUE(dBodyIsEnabled(b));
  dWorldStep(w, 0.01f);
  EXPECT_FALSE(dBodyIsEnabled(b));
  dWorldDestroy(w);
}

INSTANTIATE_TEST_SUITE_P(Settings, AutoDisable,
                         ::testing::Values(SleepCase{"TenSteps", 10, 0, 1, 10},
                                           SleepCase{"IdleTime", 0, 0.095f, 1, 10},
                                           SleepCase{"ThreeSampleWindow", 1, 0, 3, 3}),
                         [](const ::testing::TestParamInfo<SleepCase> &info) { return info.param.name; });

// Islands are solved apart: a pendulum swings the same with or without a second one in the world (the
// iterative stepper's shuffles then draw different numbers, so it agrees to within its accuracy).
TEST_P(Stepping, IslandsStepIndependently) {
  auto swing = [&](bool withNeighbour) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    std::vector<dBodyID> a = makeHingeChain(w, 3);
    if (withNeighbour) {
      dBodyID b = makeSphereBody(w, 3, 0.1f, 0, 5, -1);
      dJointID j = dJointCreateBall(w, nullptr);
      dJointAttach(j, b, nullptr);
      dJointSetBallAnchor(j, 0.3f, 5, 0);
    }
    dRandSetSeed(5);
    // A triple pendulum is chaotic: keep the iterative stepper's run short enough for its differences to
    // stay small.
    const int steps = GetParam() == Stepper::Exact ? 100 : 20;
    for (int n = 0; n < steps; ++n) stepWorld(w, GetParam(), 0.01f);
    std::vector<dReal> s;
    for (dBodyID b : a) s.insert(s.end(), dBodyGetPosition(b), dBodyGetPosition(b) + 3);
    dWorldDestroy(w);
    return s;
  };
  const std::vector<dReal> alone = swing(false), together = swing(true);
  if (GetParam() == Stepper::Exact) {
    EXPECT_EQ(0, std::memcmp(alone.data(), together.data(), alone.size() * sizeof(dReal)));
  } else {
    for (size_t i = 0; i < alone.size(); ++i) EXPECT_NEAR(alone[i], together[i], 2e-3) << i;
  }
}

// Bodies without joints are never put to sleep, however still they are.
TEST_P(Stepping, FreeBodiesNeverSleep) {
  dWorldSetAutoDisableFlag(world, 1);
  dBodyID b = dBodyCreate(world);
  for (int n = 0; n < 30; ++n) step(0.01f);
  EXPECT_TRUE(dBodyIsEnabled(b));
}

// A disabled body that touches no awake body is left exactly as it is, velocity included.
TEST_P(Stepping, DisabledBodyAloneIsUntouched) {
  dWorldSetGravity(world, 0, 0, -9.81f);
  dBodyID b = dBodyCreate(world);
  dBodySetLinearVel(b, 1, 2, 3);
  dBodyDisable(b);
  step(0.01f);
  EXPECT_EQ(dBodyGetPosition(b)[0], 0);
  EXPECT_EQ(dBodyGetLinearVel(b)[2], 3);
  EXPECT_FALSE(dBodyIsEnabled(b));
}

// A disabled joint on bodies of an island, and one whose bodies are both kinematic, change nothing.
TEST_P(Stepping, InactiveJointsChangeNothing) {
  auto run = [&](bool withInactive) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    std::vector<dBodyID> links = makeHingeChain(w, 3);
    if (withInactive) {
      dJointID off = dJointCreateBall(w, nullptr);
      dJointAttach(off, links[2], links[0]);
      dJointSetBallAnchor(off, 1, 0, 0);
      dJointDisable(off);
      dBodyID k1 = dBodyCreate(w), k2 = dBodyCreate(w);
      dBodySetKinematic(k1);
      dBodySetKinematic(k2);
      dJointAttach(dJointCreateBall(w, nullptr), k1, k2);
    }
    dRandSetSeed(11);
    for (int n = 0; n < 10; ++n) stepWorld(w, GetParam(), 0.01f);
    std::vector<dReal> s;
    for (dBodyID b : links) {
      s.insert(s.end(), dBodyGetPosition(b), dBodyGetPosition(b) + 3);
      s.insert(s.end(), dBodyGetAngularVel(b), dBodyGetAngularVel(b) + 3);
    }
    dWorldDestroy(w);
    return s;
  };
  const std::vector<dReal> plain = run(false), extra = run(true);
  EXPECT_EQ(0, std::memcmp(plain.data(), extra.data(), plain.size() * sizeof(dReal)));
}

// ---------------------------------------------------------------------------------------------------------
// Solver rows

// Equal seeds and equal worlds give bit-identical states.
TEST_P(Stepping, SameSeedGivesBitIdenticalRuns) {
  auto run = [&]() {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    makeHingeChain(w, 12);
    dBodyID loose = makeSphereBody(w, 1, 0.1f, 3, 3, 0);
    dBodySetAngularVel(loose, 1, 2, 3);
    dRandSetSeed(1234);
    for (int n = 0; n < 40; ++n) stepWorld(w, GetParam(), 0.01f);
    std::vector<dReal> s = snapshot(w);
    dWorldDestroy(w);
    return s;
  };
  const std::vector<dReal> a = run(), b = run();
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(dReal)));
}

// One row along x on a body of mass 2 moving at v0 = -1, no gravity. The exact row force is
//   lambda = clamp((c/h - v0/h) / (1/m + cfm/h), lo, hi)
// and one sweep of plain Gauss-Seidel (w = 1) must produce it.
struct OneRowCase {
  const char *name;
  dReal c;  // target velocity along the row
  dReal lo, hi;
};

class OneRow : public ::testing::TestWithParam<std::tuple<Stepper, OneRowCase>> {};

TEST_P(OneRow, SingleSweepGivesTheExactClampedForce) {
  const Stepper stepper = std::get<0>(GetParam());
  const OneRowCase tc = std::get<1>(GetParam());
  dWorldID w = dWorldCreate();
  dWorldSetQuickStepNumIterations(w, 1);
  dWorldSetQuickStepW(w, 1);
  dBodyID b = makeSphereBody(w, 2, 0.1f, 0, 0, 0);
  dBodySetLinearVel(b, -1, 0, 0);
  RowJoint *j = makeRowJoint(w, b, nullptr);
  const dReal n[3] = {1, 0, 0};
  const dReal h = 0.01f, c = tc.c, cfm = 0.01f;
  j->reportedRows = 1;
  j->setLinearRow(0, n, c, cfm, tc.lo, tc.hi);
  dJointFeedback fb;
  dJointSetFeedback(j, &fb);

  stepWorld(w, stepper, h);

  const double unclamped = (c / h - (-1.0) / h) / (1.0 / 2.0 + cfm / h);
  const double lambda = std::fmin(std::fmax(unclamped, (double)tc.lo), (double)tc.hi);
  EXPECT_NEAR(fb.f1[0], lambda, 1e-4 * std::fabs(unclamped));
  EXPECT_NEAR(dBodyGetLinearVel(b)[0], -1.0 + h * lambda / 2.0, 1e-5);
  dWorldDestroy(w);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, OneRow,
                         ::testing::Combine(::testing::Values(Stepper::Exact, Stepper::Quick),
                                            ::testing::Values(OneRowCase{"Inside", 0.5f, -1000, 1000},
                                                              OneRowCase{"AtHigh", 0.5f, 0, 50},
                                                              OneRowCase{"AtLow", -2, -10, 1000})),
                         [](const ::testing::TestParamInfo<std::tuple<Stepper, OneRowCase>> &info) {
                           return std::string(std::get<0>(info.param) == Stepper::Exact ? "Exact" : "Quick") +
                                  std::get<1>(info.param).name;
                         });

// Each joint gets 1/h and the world's ERP afresh: one that writes its own ERP does not pass it on.
TEST_P(Stepping, EveryJointSeesTheWorldErp) {
  dWorldSetERP(world, 0.3f);
  dBodyID b = makeSphereBody(world, 1, 0.1f, 0, 0, 0);
  const dReal n[3] = {0, 0, 1};
  RowJoint *reader = makeRowJoint(world, b, nullptr);
  RowJoint *writer = makeRowJoint(world, b, nullptr);  // attached last: first in the island
  for (RowJoint *j : {reader, writer}) {
    j->reportedRows = 1;
    j->reportedNub = 1;
    j->setLinearRow(0, n, 0, 1e-5f, -dInfinity, dInfinity);
  }
  writer->erpToWrite = 0.9f;
  step(0.02f);
  EXPECT_EQ(writer->seenErp, 0.3f);
  EXPECT_EQ(reader->seenErp, 0.3f);
  EXPECT_FLOAT_EQ(reader->seenFps, 50);
}

// A friction row with an infinite coefficient whose normal row carries no force (the body is moving away
// from the surface) must exert no friction: the tangential velocity survives the step.
TEST_P(Stepping, InfiniteFrictionWithoutNormalForceIsFree) {
  dBodyID b = makeSphereBody(world, 1, 0.1f, 0, 0, 0);
  dBodySetLinearVel(b, 2, 0, 1);  // sliding along x, separating along z
  RowJoint *j = makeRowJoint(world, b, nullptr);
  const dReal normal[3] = {0, 0, 1}, tangent[3] = {1, 0, 0};
  j->reportedRows = 2;
  j->reportedNub = 0;
  j->setLinearRow(0, normal, 0, 0, 0, dInfinity);
  j->setLinearRow(1, tangent, 0, 0, -dInfinity, dInfinity, 0);  // hi = mu = +inf, bounds +-|mu * lambda_0|
  step(0.01f);
  EXPECT_EQ(dBodyGetLinearVel(b)[0], 2);
  EXPECT_EQ(dBodyGetLinearVel(b)[2], 1);
}

// With no sweep at all the joints exert nothing: the body falls freely and the feedback is zero.
TEST(QuickStep, ZeroIterationsLeaveJointsInert) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -10);
  dWorldSetQuickStepNumIterations(w, 0);
  dBodyID b = makeSphereBody(w, 1, 0.1f, 0, 0, -1);
  dJointID j = dJointCreateBall(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetBallAnchor(j, 0, 0, 0);
  dJointFeedback fb;
  std::memset(&fb, 0xff, sizeof(fb));
  dJointSetFeedback(j, &fb);
  dWorldQuickStep(w, 0.1f);
  EXPECT_FLOAT_EQ(dBodyGetLinearVel(b)[2], -1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(fb.f1[k], 0);
    EXPECT_EQ(fb.t1[k], 0);
  }
  dWorldDestroy(w);
}

// A random problem of m rows over nb bodies: every kind of bound, friction rows on normal rows.
struct RandomRows {
  int nb, m;
  std::vector<dReal> invMass, invI, J, rhs, cfm, lo, hi;
  std::vector<int> jb, findex;
  RandomRows(int nb_, int m_) : nb(nb_), m(m_), invMass(nb), invI(12 * nb, 0), J(12 * m, 0), rhs(m), cfm(m), lo(m),
                                hi(m), jb(2 * m), findex(m, -1) {
    for (int b = 0; b < nb; ++b) {
      invMass[b] = 0.5f + 1.5f * dRandReal();
      for (int k = 0; k < 3; ++k) invI[12 * b + 5 * k] = 0.5f + dRandReal();
    }
    for (int i = 0; i < m; ++i) {
      const int b1 = dRandInt(nb);
      const int b2 = (i % 3 == 0) ? -1 : (b1 + 1 + dRandInt(nb - 1)) % nb;
      jb[2 * i] = b1;
      jb[2 * i + 1] = b2;
      for (int e = 0; e < (b2 >= 0 ? 12 : 6); ++e) J[12 * i + e] = 2 * dRandReal() - 1;
      rhs[i] = 10 * dRandReal() - 5;
      cfm[i] = 1e-3f;
      switch (i % 4) {
        case 0: lo[i] = -dInfinity; hi[i] = dInfinity; break;
        case 1: lo[i] = 0; hi[i] = dInfinity; break;
        case 2: lo[i] = -1; hi[i] = 1; break;
        default: lo[i] = -dInfinity; hi[i] = 0.5f; findex[i] = i - 2; break;  // friction on the row [0, inf)
      }
    }
  }
  dxQuickProblem problem(const dReal *lambda0 = nullptr) const {
    return dxQuickProblem{m, nb, J.data(), jb.data(), rhs.data(), cfm.data(), lo.data(), hi.data(), findex.data(),
                          lambda0};
  }
};

// The 4-wide row update reproduces the element-wise reference bit for bit, bounds and friction included,
// from a cold start and from start forces.
TEST(QuickStep, WideRowKernelMatchesReference) {
  dRandSetSeed(99);
  const RandomRows P(5, 16);
  std::vector<dReal> start(P.m);
  for (int i = 0; i < P.m; ++i) start[i] = (i % 4 == 1) ? dRandReal() : 0.3f * (dRandReal() - 0.5f);
  dxQuickStepParameters qs{};
  qs.num_iterations = 20;
  qs.w = 1.3f;
  for (const dReal *lambda0 : {(const dReal *)nullptr, (const dReal *)start.data()}) {
    std::vector<dxQuickRow> row(P.m), row2(P.m);
    std::vector<dReal> fc(8 * P.nb), fc2(8 * P.nb), lambda(P.m), lambda2(P.m);
    std::vector<int> order(P.m), order2(P.m);
    dRandSetSeed(7);
    SOR_LCP(P.problem(lambda0), P.invMass.data(), P.invI.data(), &qs, row.data(), order.data(), lambda.data(),
            fc.data());
    dRandSetSeed(7);
    SOR_LCP_reference(P.problem(lambda0), P.invMass.data(), P.invI.data(), &qs, row2.data(), order2.data(),
                      lambda2.data(), fc2.data());
    EXPECT_EQ(0, std::memcmp(lambda.data(), lambda2.data(), lambda.size() * sizeof(dReal)));
    EXPECT_EQ(0, std::memcmp(fc.data(), fc2.data(), fc.size() * sizeof(dReal)));
    int active = 0;
    for (int i = 0; i < P.m; ++i) active += lambda[i] != 0;
    EXPECT_GT(active, P.m / 2);
    // Friction rows stay within mu times their normal force.
    for (int i = 3; i < P.m; i += 4) EXPECT_LE(std::fabs(lambda[i]), 0.5f * lambda[i - 2] * 1.0001f);
    // fc is M^-1 J^T lambda.
    for (int b = 0; b < P.nb; ++b)
      for (int k = 0; k < 3; ++k) {
        double lin = 0;
        for (int i = 0; i < P.m; ++i)
          for (int side = 0; side < 2; ++side)
            if (P.jb[2 * i + side] == b) lin += P.J[12 * i + 6 * side + k] * lambda[i];
        EXPECT_NEAR(fc[8 * b + k], P.invMass[b] * lin, 1e-3 * (1 + std::fabs(fc[8 * b + k]))) << b << " " << k;
      }
  }
}

// Every sweep kernel this CPU can run (portable 4-lane, AVX2 8-lane, which visits rows that share no body
// two at a time) solves the same problems to the same bits as the reference, and a whole scene comes out
// the same under each. The problems range from few bodies, where most neighbouring rows share one, to
// many, where most do not.
TEST(QuickStep, EverySweepPathGivesTheSameResults) {
  const dxSweepPath machine = dxCurrentSweepPath();
  const struct {
    int nb, m;
  } sizes[] = {{7, 40}, {3, 90}, {60, 900}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(testing::Message() << size.nb << " bodies, " << size.m << " rows");
    dRandSetSeed(5);
    const RandomRows P(size.nb, size.m);
    dxQuickStepParameters qs{};
    qs.num_iterations = 30;
    qs.w = 1.2f;
    std::vector<dxQuickRow> row(P.m);
    std::vector<dReal> fcRef(8 * P.nb), lambdaRef(P.m), fc(8 * P.nb), lambda(P.m);
    std::vector<int> order(P.m), orderRef(P.m);
    dRandSetSeed(11);
    SOR_LCP_reference(P.problem(), P.invMass.data(), P.invI.data(), &qs, row.data(), orderRef.data(),
                      lambdaRef.data(), fcRef.data());
    for (dxSweepPath path : {dxSweepPortable, dxSweepAvx2}) {
      if (!dxSweepPathAvailable(path)) continue;
      SCOPED_TRACE(path == dxSweepAvx2 ? "avx2" : "portable");
      dxSelectSweepPath(path);
      dRandSetSeed(11);
      SOR_LCP(P.problem(), P.invMass.data(), P.invI.data(), &qs, row.data(), order.data(), lambda.data(),
              fc.data());
      EXPECT_EQ(0, std::memcmp(lambda.data(), lambdaRef.data(), lambda.size() * sizeof(dReal)));
      EXPECT_EQ(0, std::memcmp(fc.data(), fcRef.data(), fc.size() * sizeof(dReal)));
      // The order is left as the shuffles made it, for sweeps that follow.
      EXPECT_EQ(order, orderRef);
    }
  }
  std::vector<std::vector<dReal>> scenes;
  for (dxSweepPath path : {dxSweepPortable, dxSweepAvx2}) {
    if (!dxSweepPathAvailable(path)) continue;
    dxSelectSweepPath(path);
    dRandSetSeed(2);
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    std::vector<dBodyID> links = makeHingeChain(w, 12);
    for (int i = 0; i < 50; ++i) dWorldQuickStep(w, 0.01f);
    scenes.push_back(snapshot(w));
    dWorldDestroy(w);
  }
  dxSelectSweepPath(machine);
  for (size_t i = 1; i < scenes.size(); ++i) EXPECT_EQ(scenes[i], scenes[0]);
}

// An island too large for the caches has its records moved into the visiting order after each shuffle:
// the forces and accumulators come out the same bit for bit as from the sweeps over records in place.
TEST(QuickStep, RecordsMovedIntoVisitingOrderGiveTheSameResults) {
  dRandSetSeed(6);
  const RandomRows P(2000, dxQuickLargeIslandRows + 1500);
  std::vector<dReal> start(P.m);
  for (int i = 0; i < P.m; ++i) start[i] = (i % 4 == 1) ? dRandReal() : 0.3f * (dRandReal() - 0.5f);
  dxQuickStepParameters qs{};
  qs.num_iterations = 20;
  qs.w = 1.3f;
  for (dxSweepPath path : {dxSweepPortable, dxSweepAvx2}) {
    if (!dxSweepPathAvailable(path)) continue;
    for (const dReal *lambda0 : {(const dReal *)nullptr, (const dReal *)start.data()}) {
      SCOPED_TRACE(path == dxSweepAvx2 ? "avx2" : "portable");
      SCOPED_TRACE(lambda0 ? "start forces" : "cold start");
      const dxSweepPath machine = dxCurrentSweepPath();
      dxSelectSweepPath(path);
      std::vector<dxQuickRow> row(P.m), spare(P.m);
      std::vector<int> order(P.m), slots(2 * P.m);
      std::vector<dReal> spareForce(P.m);
      std::vector<dReal> fcInPlace(8 * P.nb), lambdaInPlace(P.m), fc(8 * P.nb), lambda(P.m);
      dRandSetSeed(12);
      SOR_LCP(P.problem(lambda0), P.invMass.data(), P.invI.data(), &qs, row.data(), order.data(),
              lambdaInPlace.data(), fcInPlace.data());
      const unsigned long seedAfter = dRandGetSeed();
      dRandSetSeed(12);
      SOR_LCP(P.problem(lambda0), P.invMass.data(), P.invI.data(), &qs, row.data(), order.data(), lambda.data(),
              fc.data(), spare.data(), slots.data(), spareForce.data());
      dxSelectSweepPath(machine);
      EXPECT_EQ(dRandGetSeed(), seedAfter);
      EXPECT_EQ(0, std::memcmp(lambda.data(), lambdaInPlace.data(), lambda.size() * sizeof(dReal)));
      EXPECT_EQ(0, std::memcmp(fc.data(), fcInPlace.data(), fc.size() * sizeof(dReal)));
      int active = 0;
      for (dReal l : lambda) active += l != 0;
      EXPECT_GT(active, P.m / 2);
    }
  }
}

// Only islands with two rows or more are shuffled: without rows, or with a single row, the random
// sequence is left where it was.
TEST(QuickStep, FewerThanTwoRowsDrawNoRandomNumbers) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  dBodyID a = dBodyCreate(w), b = dBodyCreate(w);
  dJointAttach(dJointCreateNull(w, nullptr), a, nullptr);
  RowJoint *single = makeRowJoint(w, b, nullptr);
  const dReal n[3] = {0, 0, 1};
  single->reportedRows = 1;
  single->setLinearRow(0, n, 0, 1e-5f, 0, dInfinity);
  dRandSetSeed(77);
  dWorldQuickStep(w, 0.01f);
  EXPECT_EQ(dRandGetSeed(), 77u);
  single->reportedRows = 2;
  single->setLinearRow(1, n, 0, 1e-5f, 0, dInfinity);
  dWorldQuickStep(w, 0.01f);
  EXPECT_NE(dRandGetSeed(), 77u);
  dWorldDestroy(w);
}

// Run to convergence, the iterative solution equals the exact one.
TEST(QuickStep, ConvergesToTheExactSolution) {
  auto run = [](Stepper s) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetQuickStepNumIterations(w, 400);
    dWorldSetQuickStepW(w, 1);
    std::vector<dBodyID> links = makeHingeChain(w, 4);
    dBodySetAngularVel(links[2], 0, 1, 0);
    stepWorld(w, s, 0.01f);
    std::vector<dReal> state = snapshot(w);
    dWorldDestroy(w);
    return state;
  };
  const std::vector<dReal> exact = run(Stepper::Exact), quick = run(Stepper::Quick);
  ASSERT_EQ(exact.size(), quick.size());
  for (size_t i = 0; i < exact.size(); ++i) EXPECT_NEAR(quick[i], exact[i], 2e-3) << i;
}

// The block formulation of the exact stepper agrees with the reference through the full matrices on an
// island of equality rows only.
TEST(ExactStep, BlockFormulationMatchesFullMatrices) {
  auto run = [](dstepper_fn_t stepper) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    std::vector<dBodyID> links = makeHingeChain(w, 3);
    dBodyID tip = makeSphereBody(w, 1, 0.1f, 3.5f, 0, 0);
    dJointID ball = dJointCreateBall(w, nullptr);
    dJointAttach(ball, tip, links[2]);
    dJointSetBallAnchor(ball, 3, 0, 0);
    dJointFeedback fb;
    dJointSetFeedback(ball, &fb);
    dBodySetLinearVel(links[1], 0, 0, 1);
    dxProcessIslands(w, 0.01f, stepper);
    std::vector<dReal> state = snapshot(w);
    state.insert(state.end(), fb.f1, fb.f1 + 3);
    state.insert(state.end(), fb.t1, fb.t1 + 3);
    state.insert(state.end(), fb.f2, fb.f2 + 3);
    state.insert(state.end(), fb.t2, fb.t2 + 3);
    dWorldDestroy(w);
    return state;
  };
  const std::vector<dReal> blocks = run(dInternalStepIsland_x2), full = run(fullMatrixStepIsland);
  ASSERT_EQ(blocks.size(), full.size());
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_NEAR(blocks[i], full[i], 1e-3 * (1 + std::fabs(full[i]))) << i;
}

// ---------------------------------------------------------------------------------------------------------
// Integrator

TEST(Integrator, FiniteRotationTurnsByExactlyOmegaH) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dBodySetFiniteRotationMode(b, 1);
  dBodySetAngularVel(b, 0, 0, 10);
  dxStepBody(b, 0.1f);  // one radian in one step
  const dReal *q = dBodyGetQuaternion(b);
  EXPECT_NEAR(2 * std::atan2(q[3], q[0]), 1.0, 1e-6);
  EXPECT_NEAR(q[1], 0, 1e-7);
  dWorldDestroy(w);
}

// With a finite-rotation axis, spin off that axis is integrated like the infinitesimal update, with the
// full step: a body spinning at 1 rad/s about x with the axis set to z turns by about 1 rad in 1 s.
TEST(Integrator, FiniteRotationAxisAppliesTheFullOffAxisStep) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dBodySetFiniteRotationMode(b, 1);
  dBodySetFiniteRotationAxis(b, 0, 0, 1);
  dBodySetAngularVel(b, 1, 0, 0);
  for (int n = 0; n < 100; ++n) dxStepBody(b, 0.01f);
  const dReal *q = dBodyGetQuaternion(b);
  EXPECT_NEAR(2 * std::atan2(q[1], q[0]), 1.0, 1e-3);
  dWorldDestroy(w);
}

TEST(Integrator, SpeedLimitAndDamping) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dBodySetMaxAngularSpeed(b, 2);
  dBodySetAngularVel(b, 0, 4, 0);
  dxStepBody(b, 0.01f);
  EXPECT_FLOAT_EQ(dBodyGetAngularVel(b)[1], 2);

  dBodySetLinearDamping(b, 0.1f);
  dBodySetLinearDampingThreshold(b, 0.01f);
  dBodySetLinearVel(b, 1, 0, 0);
  dxStepBody(b, 0.01f);
  EXPECT_FLOAT_EQ(dBodyGetLinearVel(b)[0], 0.9f);
  dBodySetLinearVel(b, 0.005f, 0, 0);
  dxStepBody(b, 0.01f);
  EXPECT_FLOAT_EQ(dBodyGetLinearVel(b)[0], 0.005f);
  dWorldDestroy(w);
}

// ---------------------------------------------------------------------------------------------------------
// Large islands and scratch memory

// The exact stepper's matrix for 300 hinges (1500 rows) alone is 9 MB, more than a thread's stack.
TEST(LargeIslands, ExactStepperSteps300Links) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  std::vector<dBodyID> links = makeHingeChain(w, 300);
  dWorldStep(w, 0.001f);
  // Still a chain: the free end is 300 m out and has only started to fall.
  const dReal *end = dBodyGetPosition(links.back());
  EXPECT_NEAR(end[0], 299.5, 0.01);
  EXPECT_LT(end[2], 0);
  EXPECT_GT(end[2], -0.01);
  dWorldDestroy(w);
}

TEST(LargeIslands, QuickStepperSteps10000Links) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  std::vector<dBodyID> links = makeHingeChain(w, 10000);
  dWorldQuickStep(w, 0.001f);
  dWorldQuickStep(w, 0.001f);
  for (dBodyID b : {links.front(), links[5000], links.back()}) {
    EXPECT_TRUE(std::isfinite(dBodyGetPosition(b)[2]));
    EXPECT_LT(std::fabs(dBodyGetPosition(b)[2]), 0.01);
  }
  dWorldDestroy(w);
}

// The step arena hands out cache-line aligned storage, gives it back by rewinding, and after a step that
// needed several blocks keeps one block that holds the whole step.
TEST(StepArena, RewindsAndMergesIntoOneBlock) {
  dxArena arena;
  const dxArena::Mark start = arena.mark();
  void *first = arena.alloc(100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % dxArena::kAlign, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.alloc(3)) % dxArena::kAlign, 0u);
  const dxArena::Mark island = arena.mark();
  void *a = arena.alloc(1000);
  arena.rewind(island);
  EXPECT_EQ(arena.alloc(1000), a);  // the same storage again
  // Much more than the first block: the chain grows.
  for (int i = 0; i < 8; ++i) std::memset(arena.alloc(300000), i, 300000);
  EXPECT_GT(arena.blockCount(), 1u);
  arena.rewind(start);
  arena.endStep();
  EXPECT_EQ(arena.blockCount(), 1u);
  const size_t capacity = arena.capacity();
  EXPECT_GE(capacity, 8u * 300000u);
  // The same sequence now fits the single block.
  arena.alloc(100);
  arena.alloc(3);
  for (int i = 0; i < 8; ++i) arena.alloc(300000);
  EXPECT_EQ(arena.blockCount(), 1u);
  arena.rewind(start);
  arena.endStep();
  EXPECT_EQ(arena.capacity(), capacity);
}

size_t g_allocations = 0;
void *countingAlloc(size_t size) {
  ++g_allocations;
  return std::malloc(size);
}
void *countingRealloc(void *ptr, size_t, size_t newsize) {
  ++g_allocations;
  return std::realloc(ptr, newsize);
}
void releasing(void *ptr, size_t) { std::free(ptr); }

// Once a world has stepped at its size, its steps take nothing from the memory hooks.
TEST_P(Stepping, NoAllocationAfterTheFirstStep) {
  dSetAllocHandler(countingAlloc);
  dSetReallocHandler(countingRealloc);
  dSetFreeHandler(releasing);
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  makeHingeChain(w, 40);
  dBodyID loose = makeSphereBody(w, 1, 0.1f, 0, 5, 0);
  dBodySetAngularVel(loose, 1, 1, 1);
  stepWorld(w, GetParam(), 0.01f);
  g_allocations = 0;
  for (int n = 0; n < 20; ++n) stepWorld(w, GetParam(), 0.01f);
  const size_t during = g_allocations;
  dWorldDestroy(w);
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
  EXPECT_EQ(during, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, Stepping, ::testing::Values(Stepper::Exact, Stepper::Quick), stepperName);

// ---------------------------------------------------------------------------------------------------------
// Misuse and broken invariants end the process.

TEST(SteppingDeath, BadArguments) {
  dWorldID w = dWorldCreate();
  EXPECT_DEATH(dWorldStep(nullptr, 0.01f), "bad world argument in dWorldStep\\(\\)");
  EXPECT_DEATH(dWorldQuickStep(nullptr, 0.01f), "bad world argument in dWorldQuickStep\\(\\)");
  EXPECT_DEATH(dWorldStep(w, 0), "stepsize must be > 0 in dWorldStep\\(\\)");
  EXPECT_DEATH(dWorldQuickStep(w, -0.01f), "stepsize must be > 0 in dWorldQuickStep\\(\\)");
  dVector3 f;
  EXPECT_DEATH(dWorldImpulseToForce(nullptr, 0.01f, 1, 2, 3, f), "Bad argument\\(s\\) in dWorldImpulseToForce\\(\\)");
  dWorldDestroy(w);
}

TEST(SteppingDeath, AutoDisableRingIndexOutOfRange) {
  dWorldID w = dWorldCreate();
  dWorldSetAutoDisableFlag(w, 1);
  dBodyID b = dBodyCreate(w);
  dJointID j = dJointCreateBall(w, nullptr);
  dJointAttach(j, b, nullptr);
  b->average_counter = b->adis.average_samples;
  EXPECT_DEATH(dWorldStep(w, 0.01f), "buffer overflow in dInternalHandleAutoDisabling\\(\\)");
  dWorldDestroy(w);
}

TEST(SteppingDeath, ImpossibleRowCount) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  RowJoint *j = makeRowJoint(w, b, nullptr);
  j->reportedRows = 7;
  EXPECT_DEATH(dWorldStep(w, 0.01f), "assertion \"info\\[i\\]\\.m >= 0 .*\" failed in dInternalStepIsland_x2\\(\\) \\[step\\]");
  EXPECT_DEATH(dWorldQuickStep(w, 0.01f), "assertion \"info\\[i\\]\\.m >= 0 .*\" failed in dxQuickStepper\\(\\) \\[quickstep\\]");
  j->reportedRows = 2;
  j->reportedNub = 3;
  EXPECT_DEATH(dWorldQuickStep(w, 0.01f), "failed in dxQuickStepper\\(\\) \\[quickstep\\]");
  dWorldDestroy(w);
}

// The row kernels refuse an empty size with their own text, naming the kernel and its source.
TEST(SteppingDeath, KernelSizeChecks) {
  dReal a[16] = {0}, b[16] = {0}, c[16] = {0};
  EXPECT_DEATH(Multiply2_p8r(a, b, c, 0, 1, 4),
               "assertion \"p>0 && r>0 && A && B && C\" failed in Multiply2_p8r\\(\\) \\[step\\]");
  EXPECT_DEATH(MultiplyAdd2_p8r(a, b, c, 1, 0, 4),
               "assertion \"p>0 && r>0 && A && B && C\" failed in MultiplyAdd2_p8r\\(\\) \\[step\\]");
  EXPECT_DEATH(Multiply0_p81(a, b, c, 0), "assertion \"p>0 && A && B && C\" failed in Multiply0_p81\\(\\) \\[step\\]");
  EXPECT_DEATH(MultiplyAdd0_p81(a, b, nullptr, 1),
               "assertion \"p>0 && A && B && C\" failed in MultiplyAdd0_p81\\(\\) \\[step\\]");
  EXPECT_DEATH(Multiply1_8q1(a, b, c, 0), "assertion \"q>0 && A && B && C\" failed in Multiply1_8q1\\(\\) \\[step\\]");
  EXPECT_DEATH(MultiplyAdd1_8q1(a, b, c, 0),
               "assertion \"q>0 && A && B && C\" failed in MultiplyAdd1_8q1\\(\\) \\[step\\]");
  EXPECT_DEATH(Multiply1_12q1(a, b, c, 0),
               "assertion \"q>0 && A && B && C\" failed in Multiply1_12q1\\(\\) \\[quickstep\\]");
}

TEST(SteppingDeath, ZeroQuaternion) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  for (int k = 0; k < 4; ++k) b->q[k] = 0;
  EXPECT_DEATH(dWorldStep(w, 0.01f), "assertion \"bNormalizationResult\" failed");
  dWorldDestroy(w);
}

// A stepper that breaks the island bookkeeping is caught by the checks after the step.
struct RogueCase {
  const char *message;
  void (*stepper)(dxWorld *, dxBody *const *, int, dxJoint *const *, int, dReal);
};
dxBody *g_sleeper = nullptr;
dxJoint *g_idleJoint = nullptr;

class RogueStepper : public ::testing::TestWithParam<RogueCase> {};

TEST_P(RogueStepper, IsReported) {
  dWorldID w = dWorldCreate();
  dBodyID awake = dBodyCreate(w);
  g_sleeper = dBodyCreate(w);
  dBodyDisable(g_sleeper);
  g_idleJoint = dJointCreateBall(w, nullptr);
  dJointAttach(g_idleJoint, awake, nullptr);
  dJointDisable(g_idleJoint);
  EXPECT_DEATH(dxProcessIslands(w, 0.01f, GetParam().stepper), GetParam().message);
  dWorldDestroy(w);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RogueStepper,
    ::testing::Values(
        RogueCase{"disabled body tagged", [](dxWorld *, dxBody *const *, int, dxJoint *const *, int, dReal) {
                    g_sleeper->tag = 1;
                  }},
        RogueCase{"enabled body not tagged", [](dxWorld *, dxBody *const *, int, dxJoint *const *, int, dReal) {
                    g_sleeper->flags &= ~dxBodyDisabled;
                  }},
        RogueCase{"attached enabled joint not tagged",
                  [](dxWorld *, dxBody *const *, int, dxJoint *const *, int, dReal) {
                    g_idleJoint->flags &= ~dJOINT_DISABLED;
                  }},
        RogueCase{"unattached or disabled joint tagged",
                  [](dxWorld *, dxBody *const *, int, dxJoint *const *, int, dReal) { g_idleJoint->tag = 1; }}));

}  // namespace
