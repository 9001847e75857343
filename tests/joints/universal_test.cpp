// Universal joint: the angles of the cross against turns set by hand, offsets, row counts with stops and
// motors, parallel and opposite axes, and its mechanics under both steppers: a small pendulum swings with the
// physical pendulum's period without twisting about the hanging line, rates agree with the change of the
// angles, and stops hold.
#include "joints/universal.h"
#include "mechanics.h"
#include "support.h"

using namespace jointtest;

namespace {

class Universal : public JointWorld {
 protected:
  void SetUp() override {
    JointWorld::SetUp();
    setPose(b1, {0, 0, 0}, {1, 2, 0}, 0.3f);
    setPose(b2, {1, 0.5f, 0}, {0, 1, 1}, -0.6f);
    j = dJointCreateUniversal(world, nullptr);
    u = static_cast<dxJointUniversal *>(j);
  }
  void attach(dBodyID a, dBodyID b) {
    dJointAttach(j, a, b);
    dJointSetUniversalAnchor(j, 0.5f, 0.2f, 0);
    dJointSetUniversalAxis1(j, axis1.x, axis1.y, axis1.z);
    dJointSetUniversalAxis2(j, axis2.x, axis2.y, axis2.z);
  }
  const Vec axis1 = unit({1, 1, 0});
  const Vec axis2 = unit({-1, 1, 1});  // perpendicular to axis 1
  dJointID j = nullptr;
  dxJointUniversal *u = nullptr;
};

TEST_F(Universal, AnglesFollowTurnsOfBody1AboutEachAxis) {
  attach(b1, b2);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), 0, 1e-6f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), 0, 1e-6f);
  turnBody(b1, axis1, 0.2f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), 0.2f, 1e-5f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), 0, 1e-5f);
  // Then about axis 2, which body 2 holds: angle 1 is unchanged.
  turnBody(b1, axis2, -0.4f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), 0.2f, 1e-5f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), -0.4f, 1e-5f);
  dReal a1, a2;
  dJointGetUniversalAngles(j, &a1, &a2);
  EXPECT_NEAR(a1, 0.2f, 1e-5f);
  EXPECT_NEAR(a2, -0.4f, 1e-5f);
}

// Also on one body, attached either way round: the host's angles read as given.
TEST_F(Universal, OffsetsMakeTheCurrentPoseReadThem) {
  const dBodyID layouts[3][2] = {{b1, b2}, {b1, nullptr}, {nullptr, b1}};
  for (const auto &bodies : layouts) {
    SCOPED_TRACE(bodies[1] ? (bodies[0] ? "two bodies" : "(0, b)") : "(b, 0)");
    attach(bodies[0], bodies[1]);
    dJointSetUniversalAxis1Offset(j, axis1.x, axis1.y, axis1.z, 0.3f, -0.1f);
    EXPECT_NEAR(dJointGetUniversalAngle1(j), 0.3f, 1e-5f);
    EXPECT_NEAR(dJointGetUniversalAngle2(j), -0.1f, 1e-5f);
    dJointSetUniversalAxis2Offset(j, axis2.x, axis2.y, axis2.z, -0.25f, 0.5f);
    EXPECT_NEAR(dJointGetUniversalAngle1(j), -0.25f, 1e-5f);
    EXPECT_NEAR(dJointGetUniversalAngle2(j), 0.5f, 1e-5f);
    dReal a1, a2;
    dJointGetUniversalAngles(j, &a1, &a2);
    EXPECT_NEAR(a1, -0.25f, 1e-5f);
    EXPECT_NEAR(a2, 0.5f, 1e-5f);
  }
}

TEST_F(Universal, AttachedAsWorldThenBodyTheHostSeesItsOwnOrder) {
  attach(nullptr, b1);
  turnBody(b1, axis2, 0.3f);  // axis 2 is the host's first (stored second: the world's)
  dVector3 host1, host2;
  dJointGetUniversalAxis1(j, host1);
  dJointGetUniversalAxis2(j, host2);
  EXPECT_LT(maxDiff(vec(host1), axis1), 1e-6f);
  dReal a1, a2;
  dJointGetUniversalAngles(j, &a1, &a2);
  EXPECT_NEAR(a1, u->getAngle2(), 1e-6f);
  EXPECT_NEAR(a2, -u->getAngle1(), 1e-6f);
  EXPECT_NEAR(dJointGetUniversalAngle1(j), a1, 1e-6f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), a2, 1e-6f);
  EXPECT_GT(std::fabs(a1) + std::fabs(a2), 0.2f);
}

TEST_F(Universal, RowCountsAndTheOrderOfTheLimitRows) {
  attach(b1, b2);
  EXPECT_EQ(Rows(u, 100, 0.2f, 1e-5f).m(), 4);
  dJointSetUniversalParam(j, dParamFMax2, 3);
  {
    Rows rows(u, 100, 0.2f, 1e-5f);
    ASSERT_EQ(rows.m(), 5);
    dVector3 ax2;
    dJointGetUniversalAxis2(j, ax2);
    EXPECT_LT(maxDiff(vec(rows.J1a(4)), vec(ax2)), 1e-6f);
  }
  dJointSetUniversalParam(j, dParamFMax, 1);
  dJointSetUniversalParam(j, dParamLoStop, 0.1f);  // angle 1 is 0: at the low stop
  dJointSetUniversalParam(j, dParamHiStop, 0.5f);
  Rows rows(u, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 6);
  EXPECT_EQ(rows.lo[4], 0);  // the stop of axis 1 pushes one way
  dVector3 ax1;
  dJointGetUniversalAxis1(j, ax1);
  EXPECT_LT(maxDiff(vec(rows.J1a(4)), vec(ax1)), 1e-6f);
  EXPECT_EQ(dJointGetUniversalParam(j, dParamFMax2), 3);
  EXPECT_EQ(dJointGetUniversalParam(j, dParamLoStop3), 0);  // a third group reaches no record
}

TEST_F(Universal, ParallelAndOppositeAxesGiveFiniteAnglesAndRows) {
  for (dReal sense : {1.0f, -1.0f}) {
    attach(b1, b2);
    dJointSetUniversalAxis2(j, sense * axis1.x, sense * axis1.y, sense * axis1.z);
    dReal a1, a2;
    dJointGetUniversalAngles(j, &a1, &a2);
    EXPECT_TRUE(std::isfinite(a1) && std::isfinite(a2)) << sense;
    EXPECT_TRUE(std::isfinite(dJointGetUniversalAngle2(j)));
    dJointSetUniversalParam(j, dParamLoStop2, -0.1f);
    Rows rows(u, 100, 0.2f, 1e-5f);
    const Vec n = vec(rows.J1a(3));
    EXPECT_NEAR(dot(n, n), 1, 1e-5f);  // a unit normal of the axes for the cross row
    EXPECT_NEAR(dot(n, axis1), 0, 1e-5f);
    for (int r = 0; r < rows.m(); ++r) EXPECT_TRUE(std::isfinite(rows.c[r]));
  }
}

TEST_F(Universal, TorquesActAboutBothAxes) {
  attach(b1, b2);
  dJointAddUniversalTorques(j, 2, -3);
  dVector3 ax1, ax2;
  dJointGetUniversalAxis1(j, ax1);
  dJointGetUniversalAxis2(j, ax2);
  const Vec expected = 2 * vec(ax1) + (-3) * vec(ax2);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b1)), expected), 1e-5f);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b2)), (-1) * expected), 1e-5f);
}

class UniversalMechanics : public JointMechanics {};

// A sphere of radius r at distance L below the pivot swings about the world axis 2 as a physical pendulum,
// T = 2 pi sqrt((I + m L^2) / (m g L)) (1 + theta0^2 / 16), and the cross forbids any twist about the
// hanging line however hard it is twisted.
TEST_P(UniversalMechanics, PendulumSwingsWithThePhysicalPeriodAndDoesNotTwist) {
  const dReal g = 9.81f, L = 1, mass = 1, radius = 0.1f, theta0 = 0.05f, h = 0.001f;
  const double I = 0.4 * mass * radius * radius;
  const double expected = 2 * M_PI * std::sqrt((I + mass * L * L) / (mass * g * L)) * (1 + theta0 * theta0 / 16.0);
  dWorldSetGravity(world, 0, 0, -g);
  dBodyID b = sphereBody(world, mass, radius, L * std::sin(theta0), 0, -L * std::cos(theta0));
  dJointID j = dJointCreateUniversal(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetUniversalAnchor(j, 0, 0, 0);
  dJointSetUniversalAxis1(j, 1, 0, 0);
  dJointSetUniversalAxis2(j, 0, 1, 0);
  double first = -1, last = -1, prevX = dBodyGetPosition(b)[0];
  int crossings = 0;
  dReal worstTwist = 0;
  for (int n = 1; n < 20000 && crossings < 4; ++n) {
    dBodyAddTorque(b, 0, 0, 0.5f);  // a steady twist about the vertical
    step(h);
    const double x = dBodyGetPosition(b)[0];
    if (prevX < 0 && x >= 0) {
      const double t = h * (n - 1 + (-prevX) / (x - prevX));
      if (crossings++ == 0) first = t;
      last = t;
    }
    prevX = x;
    // The body's x axis stays in the plane of the swing: no component along world y.
    worstTwist = std::fmax(worstTwist, std::fabs(dBodyGetRotation(b)[4]));
  }
  ASSERT_EQ(crossings, 4);
  EXPECT_NEAR((last - first) / 3, expected, 0.005 * expected);
  EXPECT_LT(worstTwist, 1e-3f);
}

TEST_P(UniversalMechanics, RatesAgreeWithTheChangeOfTheAngles) {
  dBodyID a = boxBody(world, 1, 0.4f, 0.3f, 0.2f, 0, 0, 0);
  dBodyID b = boxBody(world, 2, 0.3f, 0.5f, 0.2f, 0.6f, 0.1f, 0);
  dJointID j = dJointCreateUniversal(world, nullptr);
  dJointAttach(j, a, b);
  dJointSetUniversalAnchor(j, 0.3f, 0, 0);
  dJointSetUniversalAxis1(j, 0, 0, 1);
  dJointSetUniversalAxis2(j, 0, 1, 0);
  dBodySetAngularVel(a, 0.3f, -0.8f, 1.5f);
  dBodySetAngularVel(b, -0.2f, 0.4f, 0.1f);
  const dReal h = 0.002f;
  step(h);  // the joint first brings the velocities into what it allows
  expectRateMatchesChange([&] { return dJointGetUniversalAngle1(j); }, [&] { return dJointGetUniversalAngle1Rate(j); },
                          h, 100, 0.02f);
  expectRateMatchesChange([&] { return dJointGetUniversalAngle2(j); }, [&] { return dJointGetUniversalAngle2Rate(j); },
                          h, 100, 0.02f);
}

TEST_P(UniversalMechanics, StopsHoldBothAngles) {
  dBodyID b = boxBody(world, 1, 0.4f, 0.3f, 0.2f, 0, 0, -0.5f);
  dJointID j = dJointCreateUniversal(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetUniversalAnchor(j, 0, 0, 0);
  dJointSetUniversalAxis1(j, 1, 0, 0);
  dJointSetUniversalAxis2(j, 0, 1, 0);
  const dReal stop = 0.3f;
  for (int p : {dParamLoStop, dParamLoStop2}) dJointSetUniversalParam(j, p, -stop);
  for (int p : {dParamHiStop, dParamHiStop2}) dJointSetUniversalParam(j, p, stop);
  for (int i = 0; i < 600; ++i) {
    dJointAddUniversalTorques(j, 0.6f, i < 300 ? -0.6f : 0.6f);
    step(0.005f);
    EXPECT_LT(std::fabs(dJointGetUniversalAngle1(j)), stop + 0.02f) << i;
    EXPECT_LT(std::fabs(dJointGetUniversalAngle2(j)), stop + 0.02f) << i;
  }
  EXPECT_NEAR(dJointGetUniversalAngle1(j), stop, 0.02f);
  EXPECT_NEAR(dJointGetUniversalAngle2(j), stop, 0.02f);
}

INSTANTIATE_TEST_SUITE_P(Steppers, UniversalMechanics, ::testing::Values(Stepper::Exact, Stepper::Quick),
                         stepperName);

}  // namespace
