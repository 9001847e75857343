// Joint blocks of the iterative stepper: the block solve against converged scalar sweeps and the exact
// stepper, its kernels against each other, and what it does to pendulums and chains.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "solver/joint_blocks.h"
#include "solver/quick_stepper.h"
#include "solver/row_builder.h"
#include "stepping_fixture.h"
#include "support/memory_ledger.h"

namespace {

// An island's rows joint by joint, drawn at random: ball-like joints (3 unbounded rows), hinges (5, or 5 and
// a bounded limit row), fixed joints (6), two-row joints, single rows, and contacts (a normal row [0, inf)
// and two friction rows on it), one of which takes its friction bound from the first row of a ball-like
// joint instead. Every joint's rows share its bodies.
struct RandomJoints {
  int nb = 0, m = 0;
  std::vector<dReal> invMass, invI, J, rhs, cfm, lo, hi;
  std::vector<int> jb, findex, ofs;
  std::vector<dxJoint::Info1> info;

  RandomJoints(int bodies, int joints) : nb(bodies), invMass(bodies), invI(12 * bodies, 0) {
    for (int b = 0; b < nb; ++b) {
      invMass[b] = 0.5f + 1.5f * dRandReal();
      for (int k = 0; k < 3; ++k) invI[12 * b + 5 * k] = 0.5f + dRandReal();
    }
    const int kinds[][2] = {{3, 0}, {5, 0}, {5, 1}, {6, 0}, {2, 0}, {1, 0}, {0, 3}};
    int borrowed = -1;  // first row of a ball-like joint, for a friction row to lean on
    for (int j = 0; j < joints; ++j) {
      const int *kind = kinds[j % 7];
      const int unbounded = kind[0], bounded = kind[1];
      const int b1 = dRandInt(nb);
      const int b2 = (j % 4 == 3) ? -1 : (b1 + 1 + dRandInt(nb - 1)) % nb;
      ofs.push_back(m);
      dxJoint::Info1 i1;
      i1.m = unbounded + bounded;
      i1.nub = unbounded;
      info.push_back(i1);
      if (unbounded == 3 && borrowed < 0) borrowed = m;
      for (int k = 0; k < unbounded + bounded; ++k) {
        jb.push_back(b1);
        jb.push_back(b2);
        for (int e = 0; e < 12; ++e) J.push_back((e < 6 || b2 >= 0) ? 2 * dRandReal() - 1 : 0);
        rhs.push_back(10 * dRandReal() - 5);
        cfm.push_back(0.05f);
        if (k < unbounded) {
          lo.push_back(-dInfinity);
          hi.push_back(dInfinity);
          findex.push_back(-1);
        } else if (unbounded > 0) {  // a limit row
          lo.push_back(0);
          hi.push_back(dInfinity);
          findex.push_back(-1);
        } else if (k == 0) {  // a contact's normal row
          lo.push_back(0);
          hi.push_back(dInfinity);
          findex.push_back(-1);
        } else {  // its friction rows
          lo.push_back(-dInfinity);
          hi.push_back(0.5f);
          findex.push_back((k == 2 && borrowed >= 0) ? borrowed : ofs.back());
        }
      }
      m += unbounded + bounded;
    }
  }
  dxQuickProblem problem(const dReal *lambda0 = nullptr) const {
    return dxQuickProblem{m, nb, J.data(), jb.data(), rhs.data(), cfm.data(), lo.data(), hi.data(), findex.data(),
                          lambda0};
  }
  dxIslandRows rows() {
    dxIslandRows r;
    std::memset(&r, 0, sizeof r);
    r.nj = int(ofs.size());
    r.ofs = ofs.data();
    r.info = info.data();
    r.m = m;
    return r;
  }
};

struct Solution {
  std::vector<dReal> lambda, fc;
};

// With batched, the rows outside the blocks are solved in batches (solver/batched_rows.h).
Solution solveWithBlocks(RandomJoints &P, int sweeps, dReal w, const dReal *lambda0 = nullptr,
                         bool batched = false) {
  dxQuickStepParameters qs{};
  qs.num_iterations = sweeps;
  qs.w = w;
  dxArena arena;
  Solution s{std::vector<dReal>(P.m), std::vector<dReal>(8 * P.nb)};
  const dxArena::Mark mark = arena.mark();
  std::uint32_t batchSeed = 12345;
  SOR_LCP_joint_blocks(P.rows(), P.problem(lambda0), P.invMass.data(), P.invI.data(), &qs, &arena, s.lambda.data(),
                       s.fc.data(), nullptr, batched ? &batchSeed : nullptr);
  arena.rewind(mark);
  return s;
}

Solution solveWithRows(const RandomJoints &P, int sweeps, dReal w) {
  dxQuickStepParameters qs{};
  qs.num_iterations = sweeps;
  qs.w = w;
  Solution s{std::vector<dReal>(P.m), std::vector<dReal>(8 * P.nb)};
  std::vector<dxQuickRow> row(P.m);
  std::vector<int> order(P.m);
  SOR_LCP(P.problem(), P.invMass.data(), P.invI.data(), &qs, row.data(), order.data(), s.lambda.data(), s.fc.data());
  return s;
}

dReal largestMagnitude(const std::vector<dReal> &v) {
  dReal largest = 0;
  for (dReal x : v) largest = std::max(largest, std::fabs(x));
  return largest;
}

// Run to convergence, the block solve reaches the forces that many scalar sweeps reach, bounds and friction
// on borrowed normal forces included, from a cold start and from start forces, with the other rows visited
// one by one or in batches; and fc is M^-1 J^T lambda.
TEST(JointBlocks, ConvergeToTheForcesOfConvergedScalarRows) {
  dRandSetSeed(21);
  RandomJoints P(6, 14);
  const Solution rows = solveWithRows(P, 6000, 1);
  const dReal scale = largestMagnitude(rows.lambda);
  ASSERT_GT(scale, 1);
  std::vector<dReal> start(P.m);
  for (int i = 0; i < P.m; ++i) start[i] = (P.lo[i] == 0) ? 0.5f : 0.3f * (dRandReal() - 0.5f);
  for (const dReal *lambda0 : {(const dReal *)nullptr, (const dReal *)start.data()})
  for (bool batched : {false, true}) {
    SCOPED_TRACE(testing::Message() << (lambda0 ? "start forces" : "cold start")
                                    << (batched ? ", other rows in batches" : ""));
    const Solution blocks = solveWithBlocks(P, 1500, 1, lambda0, batched);
    for (int i = 0; i < P.m; ++i) EXPECT_NEAR(blocks.lambda[i], rows.lambda[i], 1e-3 * scale) << i;
    // Friction within its borrowed bound (which follows the normal force as the sweeps go).
    for (int i = 0; i < P.m; ++i) {
      if (P.findex[i] >= 0) {
        EXPECT_LE(std::fabs(blocks.lambda[i]), 0.5f * std::fabs(blocks.lambda[P.findex[i]]) + 1e-3f * scale) << i;
      }
    }
    // Checked after fewer sweeps: over thousands of them, rounding moves fc and lambda apart by some 1e-3
    // with rows and blocks alike.
    const Solution some = solveWithBlocks(P, 60, 1.3f, lambda0);
    for (int b = 0; b < P.nb; ++b)
      for (int k = 0; k < 3; ++k) {
        double lin = 0;
        for (int i = 0; i < P.m; ++i)
          for (int side = 0; side < 2; ++side)
            if (P.jb[2 * i + side] == b) lin += P.J[12 * i + 6 * side + k] * some.lambda[i];
        EXPECT_NEAR(some.fc[8 * b + k], P.invMass[b] * lin, 1e-4 * (1 + std::fabs(lin))) << b << " " << k;
      }
  }
}

// A block visit converges a lone joint in one sweep: with w = 1 and no other rows, one visit solves K
// dlambda = r exactly, where scalar rows need many sweeps.
TEST(JointBlocks, OneVisitSolvesALoneJoint) {
  dRandSetSeed(4);
  for (int n = dxMinBlockRows; n <= dxMaxBlockRows; ++n) {
    SCOPED_TRACE(n);
    RandomJoints P(2, 0);
    P.ofs.push_back(0);
    dxJoint::Info1 i1;
    i1.m = i1.nub = n;
    P.info.push_back(i1);
    for (int k = 0; k < n; ++k) {
      P.jb.insert(P.jb.end(), {0, 1});
      for (int e = 0; e < 12; ++e) P.J.push_back(2 * dRandReal() - 1);
      P.rhs.push_back(4 * dRandReal() - 2);
      P.cfm.push_back(1e-4f);
      P.lo.push_back(-dInfinity);
      P.hi.push_back(dInfinity);
      P.findex.push_back(-1);
    }
    P.m = n;
    const Solution once = solveWithBlocks(P, 1, 1), converged = solveWithRows(P, 20000, 1);
    const dReal scale = largestMagnitude(converged.lambda);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(once.lambda[i], converged.lambda[i], 2e-3 * scale) << i;
  }
}

// Every sweep path the CPU has (portable element-wise block kernel, AVX2 8-lane one) gives the same bits.
TEST(JointBlocks, EverySweepPathGivesTheSameResults) {
  dRandSetSeed(8);
  RandomJoints P(9, 30);
  const dxSweepPath machine = dxCurrentSweepPath();
  std::vector<Solution> results;
  for (dxSweepPath path : {dxSweepPortable, dxSweepAvx2}) {
    if (!dxSweepPathAvailable(path)) continue;
    dxSelectSweepPath(path);
    dRandSetSeed(3);
    results.push_back(solveWithBlocks(P, 25, 1.3f));
  }
  dxSelectSweepPath(machine);
  for (size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(results[i].lambda.data(), results[0].lambda.data(), P.m * sizeof(dReal)));
    EXPECT_EQ(0, std::memcmp(results[i].fc.data(), results[0].fc.data(), 8 * P.nb * sizeof(dReal)));
  }
}

// ---------------------------------------------------------------------------------------------------------
// Whole steps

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

class JointBlockWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81f);
  }
  void TearDown() override { dWorldDestroy(world); }
  dWorldID world = nullptr;
};

TEST_F(JointBlockWorld, OffByDefault) {
  EXPECT_EQ(dWorldGetQuickStepJointBlocks(world), 0);
  dWorldSetQuickStepJointBlocks(world, 7);
  EXPECT_EQ(dWorldGetQuickStepJointBlocks(world), 1);
  dWorldSetQuickStepJointBlocks(world, 0);
  EXPECT_EQ(dWorldGetQuickStepJointBlocks(world), 0);
}

dBodyID makeLink(dWorldID w, dReal x, dReal z) {
  dBodyID b = dBodyCreate(w);
  dMass m;
  dMassSetBoxTotal(&m, 1, 1, 0.2f, 0.2f);
  dBodySetMass(b, &m);
  dBodySetPosition(b, x, 0, z);
  return b;
}

// One step of a linkage with every kind of joint the blocks take (ball, hinge, fixed, slider, universal),
// a hinge at its stop (a bounded limit row beside its block) and a motor row, solved by the blocks at
// many sweeps, gives the joint forces of the exact stepper.
TEST_F(JointBlockWorld, ConvergedLinkageHasTheExactSteppersForces) {
  auto run = [](bool exact) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetQuickStepNumIterations(w, 600);
    dWorldSetQuickStepW(w, 1);
    dWorldSetQuickStepJointBlocks(w, 1);
    std::vector<dBodyID> link;
    for (int i = 0; i < 6; ++i) link.push_back(makeLink(w, i + 0.5f, 0));
    std::vector<dJointID> joints;
    dJointID hinge = dJointCreateHinge(w, nullptr);
    dJointAttach(hinge, link[0], nullptr);
    dJointSetHingeAnchor(hinge, 0, 0, 0);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    joints.push_back(hinge);
    dJointID ball = dJointCreateBall(w, nullptr);
    dJointAttach(ball, link[0], link[1]);
    dJointSetBallAnchor(ball, 1, 0, 0);
    joints.push_back(ball);
    dJointID stop = dJointCreateHinge(w, nullptr);  // bent past its stop: a limit row
    dJointAttach(stop, link[1], link[2]);
    dJointSetHingeAnchor(stop, 2, 0, 0);
    dJointSetHingeAxis(stop, 0, 0, 1);
    dJointSetHingeParam(stop, dParamLoStop, 0.1f);
    dJointSetHingeParam(stop, dParamHiStop, 0.5f);
    joints.push_back(stop);
    dJointID fixed = dJointCreateFixed(w, nullptr);
    dJointAttach(fixed, link[2], link[3]);
    dJointSetFixed(fixed);
    joints.push_back(fixed);
    dJointID slider = dJointCreateSlider(w, nullptr);
    dJointAttach(slider, link[3], link[4]);
    dJointSetSliderAxis(slider, 1, 0, 0);
    dJointSetSliderParam(slider, dParamVel, 0.2f);  // a motor row
    dJointSetSliderParam(slider, dParamFMax, 3);
    joints.push_back(slider);
    dJointID universal = dJointCreateUniversal(w, nullptr);
    dJointAttach(universal, link[4], link[5]);
    dJointSetUniversalAnchor(universal, 5, 0, 0);
    dJointSetUniversalAxis1(universal, 0, 1, 0);
    dJointSetUniversalAxis2(universal, 0, 0, 1);
    joints.push_back(universal);
    for (int i = 0; i < 6; ++i) {
      dBodySetLinearVel(link[i], 0.1f * i, -0.2f, 0.3f);
      dBodySetAngularVel(link[i], 0.2f, 0.1f * i, -0.3f);
    }
    std::vector<dJointFeedback> feedback(joints.size());
    for (size_t j = 0; j < joints.size(); ++j) dJointSetFeedback(joints[j], &feedback[j]);
    if (exact)
      dWorldStep(w, 0.01f);
    else
      dWorldQuickStep(w, 0.01f);
    std::vector<double> forces;
    for (const dJointFeedback &f : feedback)
      for (const dReal *v : {f.f1, f.t1, f.f2, f.t2}) forces.insert(forces.end(), v, v + 3);
    dWorldDestroy(w);
    return forces;
  };
  const std::vector<double> exact = run(true), blocks = run(false);
  double scale = 0;
  for (double f : exact) scale = std::max(scale, std::fabs(f));
  ASSERT_GT(scale, 5);
  for (size_t i = 0; i < exact.size(); ++i) EXPECT_NEAR(blocks[i], exact[i], 2e-3 * scale) << i;
}

// A box of 1 x 0.2 x 0.2 m hinged at one end swings as a physical pendulum with blocks at few sweeps:
// T = 2 pi sqrt(I_pivot / (m g d)) (1 + theta0^2 / 16), I_pivot = m (l^2 + t^2) / 12 + m d^2, d = l / 2.
TEST_F(JointBlockWorld, HingedPendulumSwingsWithThePhysicalPendulumsPeriod) {
  const double l = 1, t = 0.2, d = l / 2, theta0 = 0.05, g = 9.81, h = 0.001;
  const double I = (l * l + t * t) / 12 + d * d;
  const double expected = 2 * M_PI * std::sqrt(I / (g * d)) * (1 + theta0 * theta0 / 16);
  dWorldSetQuickStepJointBlocks(world, 1);
  dWorldSetQuickStepNumIterations(world, 4);
  dBodyID b = makeLink(world, dReal(d * std::sin(theta0)), dReal(-d * std::cos(theta0)));
  dMatrix3 R;
  dRFromAxisAndAngle(R, 0, 1, 0, dReal(-M_PI / 2 + theta0));  // its long axis from the pivot to the centre
  dBodySetRotation(b, R);
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 1, 0);
  double first = -1, last = -1, prevX = dBodyGetPosition(b)[0];
  int seen = 0;
  for (int n = 1; n < 20000 && seen < 4; ++n) {
    dWorldQuickStep(world, dReal(h));
    const double x = dBodyGetPosition(b)[0];
    if (prevX < 0 && x >= 0) {
      const double at = h * (n - 1 + (-prevX) / (x - prevX));
      if (seen++ == 0) first = at;
      last = at;
    }
    prevX = x;
  }
  ASSERT_EQ(seen, 4);
  EXPECT_NEAR((last - first) / 3, expected, 0.003 * expected);
}

// The largest distance between a hinge's two anchors in a chain of `links` boxes released horizontal,
// over two seconds of 1/240 s steps.
double largestChainGap(bool blocks, int links, int sweeps, dReal warmStart) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  dWorldSetQuickStepNumIterations(w, sweeps);
  dWorldSetQuickStepWarmStart(w, warmStart);
  dWorldSetQuickStepJointBlocks(w, blocks);
  std::vector<dJointID> hinges;
  dBodyID previous = nullptr;
  for (int i = 0; i < links; ++i) {
    dBodyID b = makeLink(w, i + 0.5f, 10);
    dJointID j = dJointCreateHinge(w, nullptr);
    dJointAttach(j, previous ? previous : b, previous ? b : nullptr);
    dJointSetHingeAnchor(j, dReal(i), 0, 10);
    dJointSetHingeAxis(j, 0, 1, 0);
    hinges.push_back(j);
    previous = b;
  }
  double worst = 0;
  for (int n = 0; n < 480; ++n) {
    dWorldQuickStep(w, 1.0f / 240);
    for (dJointID j : hinges) {
      dVector3 a1, a2;
      dJointGetHingeAnchor(j, a1);
      dJointGetHingeAnchor2(j, a2);
      const double gap = std::sqrt((a1[0] - a2[0]) * (a1[0] - a2[0]) + (a1[1] - a2[1]) * (a1[1] - a2[1]) +
                                   (a1[2] - a2[2]) * (a1[2] - a2[2]));
      if (!(gap <= worst)) worst = gap;
    }
  }
  dWorldDestroy(w);
  return worst;
}

// A chain of 60 links holds its hinges together more tightly with blocks than with rows at the same sweeps,
// cold and warm started: the largest gap over the run is at most about half the rows' one. Warm started at
// 8 sweeps it stays within 1.2 mm throughout (the rows reach 1.6 mm).
TEST(JointBlockChain, HoldsItsHingesTogetherTighterThanRows) {
  const struct {
    int sweeps;
    dReal warm;
  } cases[] = {{8, 0}, {8, 0.9f}, {20, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sweeps << " sweeps, warm start " << c.warm);
    const double blocks = largestChainGap(true, 60, c.sweeps, c.warm);
    const double rows = largestChainGap(false, 60, c.sweeps, c.warm);
    EXPECT_LT(blocks, 0.65 * rows);
    if (c.warm > 0) {
      EXPECT_LT(blocks, 1.2e-3);
    }
  }
}

// Sweeps to a tolerance run on past the fixed sweeps with blocks too, to the forces of many fixed sweeps.
TEST(JointBlockTolerance, ExtraSweepsReachTheConvergedForces) {
  auto run = [](int sweeps, dReal tolerance, int *sweepsRun) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetQuickStepJointBlocks(w, 1);
    dWorldSetQuickStepNumIterations(w, sweeps);
    dWorldSetQuickStepTolerance(w, tolerance);
    dWorldSetQuickStepMaxIterations(w, 400);
    dBodyID previous = nullptr;
    for (int i = 0; i < 20; ++i) {
      dBodyID b = makeLink(w, i + 0.5f, 0);
      dBodySetAngularVel(b, 0, 0.1f * (i % 3), 0);
      dJointID j = dJointCreateHinge(w, nullptr);
      dJointAttach(j, previous ? previous : b, previous ? b : nullptr);
      dJointSetHingeAnchor(j, dReal(i), 0, 0);
      dJointSetHingeAxis(j, 0, 1, 0);
      previous = b;
    }
    dWorldQuickStep(w, 0.01f);
    *sweepsRun = w->qs.sweeps_run;
    std::vector<dReal> state = snapshot(w);
    dWorldDestroy(w);
    return state;
  };
  int toTolerance = 0, fixed = 0;
  const std::vector<dReal> extra = run(4, 1e-4f, &toTolerance), converged = run(400, 0, &fixed);
  EXPECT_GT(toTolerance, 8);
  EXPECT_LT(toTolerance, 400);
  ASSERT_EQ(extra.size(), converged.size());
  for (size_t i = 0; i < extra.size(); ++i) EXPECT_NEAR(extra[i], converged[i], 2e-3) << i;
}

// A passive chain gains no energy with blocks, warm started at few sweeps.
TEST_F(JointBlockWorld, PassiveChainGainsNoEnergy) {
  dWorldSetQuickStepJointBlocks(world, 1);
  dWorldSetQuickStepWarmStart(world, 0.9f);
  dWorldSetQuickStepNumIterations(world, 6);
  const int links = 5;
  std::vector<dBodyID> body;
  for (int i = 0; i < links; ++i) {
    dBodyID b = makeSphereBody(world, 1, 0.1f, i + 0.5f, 0, 0);
    dJointID j = dJointCreateHinge(world, nullptr);
    dJointAttach(j, b, i ? body.back() : nullptr);
    dJointSetHingeAnchor(j, (dReal)i, 0, 0);
    dJointSetHingeAxis(j, 0, 1, 0);
    body.push_back(b);
  }
  const double I = 0.4 * 0.1 * 0.1;
  double largest = -1e9;
  for (int n = 0; n < 1000; ++n) {
    dWorldQuickStep(world, 0.002f);
    double energy = 0;
    for (dBodyID b : body) {
      const dReal *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b);
      energy += 0.5 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.5 * I * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) +
                9.81 * dBodyGetPosition(b)[2];
    }
    largest = std::fmax(largest, energy);
  }
  EXPECT_LT(largest, 1e-3 * links * 9.81 * links);
}

// A joint whose K is singular (two equal rows, no CFM) keeps its rows scalar: the steps are those of the
// rows without blocks, bit for bit, the random sequence included.
TEST(JointBlockFallback, SingularBlockStaysScalarRows) {
  auto run = [](bool blocks) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetQuickStepJointBlocks(w, blocks);
    dBodyID a = makeSphereBody(w, 1, 0.1f, 0, 0, 0), b = makeSphereBody(w, 1, 0.1f, 1, 0, 0);
    RowJoint *j = makeRowJoint(w, a, b);
    const dReal up[3] = {0, 0, 1};
    j->reportedRows = j->reportedNub = 2;
    for (int i = 0; i < 2; ++i) {
      j->setLinearRow(i, up, 0.1f, 0, -dInfinity, dInfinity);
      j->rows[i].J[8] = -1;  // -up on body 2
    }
    dRandSetSeed(17);
    for (int n = 0; n < 10; ++n) dWorldQuickStep(w, 0.01f);
    std::vector<dReal> state = snapshot(w);
    state.push_back(dReal(dRandGetSeed() & 0xffff));
    dWorldDestroy(w);
    return state;
  };
  EXPECT_EQ(run(true), run(false));
}

// A chain of hinges and ball joints, each link also held by a bounded row of its own when `bounded` (so that
// rows are left outside the blocks), stepped `steps` times with `sweeps` sweeps.
std::vector<dReal> stepLinkage(bool batched, bool bounded, int sweeps, int steps) {
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -9.81f);
  dWorldSetQuickStepJointBlocks(w, 1);
  dWorldSetQuickStepBatchedRows(w, batched);
  dWorldSetQuickStepNumIterations(w, sweeps);
  dBodyID previous = nullptr;
  for (int i = 0; i < 12; ++i) {
    dBodyID b = makeLink(w, i + 0.5f, 0);
    dJointID j = (i % 2) ? dJointCreateBall(w, nullptr) : dJointCreateHinge(w, nullptr);
    dJointAttach(j, previous ? previous : b, previous ? b : nullptr);
    if (i % 2) {
      dJointSetBallAnchor(j, dReal(i), 0, 0);
    } else {
      dJointSetHingeAnchor(j, dReal(i), 0, 0);
      dJointSetHingeAxis(j, 0, 1, 0);
    }
    if (bounded) {
      RowJoint *floor = makeRowJoint(w, b, nullptr);
      const dReal up[3] = {0, 0, 1};
      floor->reportedRows = 1;
      floor->setLinearRow(0, up, 0, 1e-5f, 0, 2);
    }
    previous = b;
  }
  for (int n = 0; n < steps; ++n) dWorldQuickStep(w, 0.01f);
  std::vector<dReal> state = snapshot(w);
  dWorldDestroy(w);
  return state;
}

// With batched rows on as well, an island whose rows are all in blocks steps as with blocks alone, bit for
// bit; with rows left outside the blocks, the blocks are still reshuffled before every eighth sweep only:
// 16 sweeps of 12 blocks draw two shuffles of 11 numbers from the library's generator.
TEST(JointBlocksWithBatches, KeepTheBlocksOwnSweeps) {
  dRandSetSeed(9);
  const std::vector<dReal> alone = stepLinkage(false, false, 7, 20);
  dRandSetSeed(9);
  EXPECT_EQ(stepLinkage(true, false, 7, 20), alone);

  dRandSetSeed(9);
  for (int shuffle = 0; shuffle < 2; ++shuffle)
    for (int i = 1; i < 12; ++i) dRandInt(i + 1);
  const unsigned long expected = dRandGetSeed();
  dRandSetSeed(9);
  stepLinkage(true, true, 16, 1);
  EXPECT_EQ(dRandGetSeed(), expected);
}

// Same seed, same results; and once the world has stepped at its size, steps take nothing from the heap.
TEST(JointBlockMemory, RunsRepeatAndStepWithoutAllocating) {
  kyntest::MemoryLedger ledger;
  std::vector<std::vector<dReal>> states;
  long during = 0;
  for (int run = 0; run < 2; ++run) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -9.81f);
    dWorldSetQuickStepJointBlocks(w, 1);
    dWorldSetQuickStepWarmStart(w, 0.9f);
    dBodyID previous = nullptr;
    for (int i = 0; i < 40; ++i) {
      dBodyID b = makeLink(w, i + 0.5f, 0);
      dJointID j = (i % 2) ? dJointCreateBall(w, nullptr) : dJointCreateHinge(w, nullptr);
      dJointAttach(j, previous ? previous : b, previous ? b : nullptr);
      if (i % 2) {
        dJointSetBallAnchor(j, dReal(i), 0, 0);
      } else {
        dJointSetHingeAnchor(j, dReal(i), 0, 0);
        dJointSetHingeAxis(j, 0, 1, 0);
      }
      previous = b;
    }
    dRandSetSeed(5);
    dWorldQuickStep(w, 0.01f);
    const long before = ledger.allocations();
    for (int n = 0; n < 20; ++n) dWorldQuickStep(w, 0.01f);
    during += ledger.allocations() - before;
    states.push_back(snapshot(w));
    dWorldDestroy(w);
  }
  EXPECT_EQ(during, 0);
  EXPECT_EQ(states[0], states[1]);
}

}  // namespace
