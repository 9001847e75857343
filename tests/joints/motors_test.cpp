// Angular motor, linear motor and plane-2D joints: rows against hand-set cases, the Euler angles, axes fixed
// in a body that the joint no longer has, and their mechanics under both steppers: a plane-2D body under random
// pushes stays in z = 0 and turns about z only, a linear motor reaches its rate or accelerates at fmax / m, an
// angular motor at rate 0 holds a body still, and Euler stops keep the measured angles inside them.
#include "joints/amotor.h"
#include "joints/lmotor.h"
#include "joints/plane2d.h"
#include "mechanics.h"
#include "support.h"

using namespace jointtest;

namespace {

using AMotor = JointWorld;

TEST_F(AMotor, UserModeRowsFollowTheAxesMotorsAndHostAngles) {
  dJointID j = dJointCreateAMotor(world, nullptr);
  dxJoint *jj = j;
  EXPECT_EQ(dJointGetAMotorNumAxes(j), 0);
  EXPECT_EQ(Rows(jj, 100, 0.2f, 1e-5f).m(), 0);
  dJointAttach(j, b1, b2);
  dJointSetAMotorNumAxes(j, 1);
  dJointSetAMotorAxis(j, 0, 0, 0, 0, 2);
  EXPECT_EQ(Rows(jj, 100, 0.2f, 1e-5f).m(), 0);  // no motor and no stop
  dJointSetAMotorParam(j, dParamVel, 1);
  dJointSetAMotorParam(j, dParamFMax, 5);
  {
    Rows rows(jj, 100, 0.2f, 1e-5f);
    ASSERT_EQ(rows.m(), 1);
    EXPECT_EQ(rows.c[0], 1);
    EXPECT_EQ(rows.lo[0], -5);
    EXPECT_EQ(rows.hi[0], 5);
    EXPECT_EQ(vec(rows.J1a(0)), (Vec{0, 0, 1}));
    EXPECT_EQ(vec(rows.J2a(0)), (Vec{0, 0, -1}));
  }
  // Stops on the host's angle, which the host must keep up to date.
  dJointSetAMotorParam(j, dParamFMax, 0);
  dJointSetAMotorParam(j, dParamLoStop, -0.5f);
  dJointSetAMotorParam(j, dParamHiStop, 0.5f);
  dJointSetAMotorAngle(j, 0, 0.7f);
  EXPECT_EQ(dJointGetAMotorAngle(j, 0), 0.7f);
  Rows rows(jj, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 1);
  EXPECT_EQ(rows.lo[0], -dInfinity);
  EXPECT_EQ(rows.hi[0], 0);
  // Axes relative to a body are stored in its frame and read back in the world's.
  turnBody(b2, {1, 0, 0}, 0.3f);
  dJointSetAMotorAxis(j, 1, 2, 0, 1, 0);
  EXPECT_EQ(dJointGetAMotorAxisRel(j, 1), 2);
  dVector3 a;
  dJointGetAMotorAxis(j, 1, a);
  EXPECT_LT(maxDiff(vec(a), {0, 1, 0}), 1e-6f);
  turnBody(b2, {1, 0, 0}, 0.2f);
  dJointGetAMotorAxis(j, 1, a);
  EXPECT_LT(maxDiff(vec(a), {0, std::cos(0.2f), std::sin(0.2f)}), 1e-6f);
}

TEST_F(AMotor, EulerModeMeasuresItsAnglesAndKeepsThreeAxes) {
  dJointID j = dJointCreateAMotor(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetAMotorMode(j, dAMotorEuler);
  EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
  dJointSetAMotorNumAxes(j, 1);
  EXPECT_EQ(dJointGetAMotorNumAxes(j), 3);
  dJointSetAMotorAxis(j, 0, 1, 0, 0, 1);
  dJointSetAMotorAxis(j, 2, 2, 1, 0, 0);
  dJointSetAMotorAngle(j, 0, 5);  // ignored in Euler mode
  Rows(j, 100, 0.2f, 1e-5f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dJointGetAMotorAngle(j, i), 0, 1e-6f) << i;
  // Turning body 1 about its axis 0 (z) reads as angle 0.
  turnBody(b1, {0, 0, 1}, 0.3f);
  Rows(j, 100, 0.2f, 1e-5f);
  EXPECT_NEAR(dJointGetAMotorAngle(j, 0), 0.3f, 1e-5f);
  EXPECT_NEAR(dJointGetAMotorAngle(j, 1), 0, 1e-5f);
  // Gimbal lock: axis 2 turned onto axis 0. The step goes on with finite rows.
  dJointSetAMotorParam(j, dParamFMax2, 1);
  setPose(b1, {0, 0, 0}, {1, 0, 0}, 0);
  setPose(b2, {1, 0, 0}, {0, 1, 0}, -0.5f * 3.14159265f);  // body 2's x axis now along world z
  Rows rows(j, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 1);
  EXPECT_NEAR(dot(vec(rows.J1a(0)), vec(rows.J1a(0))), 1, 1e-5f);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(dJointGetAMotorAngle(j, i)));
}

TEST_F(AMotor, AxesOfABodyTheJointNoLongerHasAreTakenAsStored) {
  dJointID j = dJointCreateAMotor(world, nullptr);
  // Before attaching, a body-relative axis has no frame: it is kept as given and torques do nothing.
  dJointSetAMotorNumAxes(j, 1);
  dJointSetAMotorAxis(j, 0, 1, 0, 3, 4);
  dVector3 a;
  dJointGetAMotorAxis(j, 0, a);
  EXPECT_LT(maxDiff(vec(a), {0, 0.6f, 0.8f}), 1e-6f);
  dJointAddAMotorTorques(j, 1, 0, 0);
  // An axis fixed in body 2, then the joint re-attached to body 1 alone: the stored axis, as for the getter.
  dJointAttach(j, b1, b2);
  turnBody(b2, {1, 0, 0}, 0.5f);
  dJointSetAMotorAxis(j, 0, 2, 0, 0, 1);
  dJointAttach(j, b1, nullptr);
  dJointSetAMotorParam(j, dParamFMax, 1);
  Rows rows(j, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 1);
  dJointGetAMotorAxis(j, 0, a);
  EXPECT_EQ(vec(rows.J1a(0)), vec(a));
  EXPECT_NEAR(dot(vec(a), vec(a)), 1, 1e-6f);
}

TEST_F(AMotor, TorquesActAboutTheWorldAxes) {
  dJointID j = dJointCreateAMotor(world, nullptr);
  dJointAttach(j, b1, b2);
  dJointSetAMotorNumAxes(j, 2);
  dJointSetAMotorAxis(j, 0, 0, 1, 0, 0);
  dJointSetAMotorAxis(j, 1, 1, 0, 1, 0);
  dJointAddAMotorTorques(j, 2, 3, 100);  // the third axis is not in use
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b1)), {2, 3, 0}), 1e-6f);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b2)), {-2, -3, 0}), 1e-6f);
}

TEST_F(AMotor, LinearMotorAxesAndRows) {
  dJointID j = dJointCreateLMotor(world, nullptr);
  dJointAttach(j, b1, b2);
  turnBody(b1, {0, 0, 1}, 0.5f);
  dJointSetLMotorNumAxes(j, 2);
  EXPECT_EQ(dJointGetLMotorNumAxes(j), 2);
  dJointSetLMotorAxis(j, 0, 0, 1, 0, 0);
  dJointSetLMotorAxis(j, 1, 1, 0, 2, 0);
  dVector3 a;
  dJointGetLMotorAxis(j, 1, a);  // as stored: in body 1's frame
  EXPECT_LT(maxDiff(vec(a), {std::sin(0.5f), std::cos(0.5f), 0}), 1e-6f);
  dJointSetLMotorParam(j, dParamFMax2, 4);
  dJointSetLMotorParam(j, dParamVel2, -1);
  EXPECT_EQ(dJointGetLMotorParam(j, dParamFMax2), 4);
  Rows rows(j, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 1);
  EXPECT_LT(maxDiff(vec(rows.J1l(0)), {0, 1, 0}), 1e-6f);  // along the world axis of the second record
  EXPECT_EQ(rows.c[0], -1);
  EXPECT_EQ(rows.hi[0], 4);
}

TEST_F(AMotor, Plane2DRowsAndMotorRows) {
  dJointID j = dJointCreatePlane2D(world, nullptr);
  dJointAttach(j, b1, nullptr);
  dBodySetPosition(b1, 1, 2, 0.1f);
  {
    Rows rows(j, 100, 0.2f, 1e-5f);
    ASSERT_EQ(rows.m(), 3);
    EXPECT_NEAR(rows.c[0], -2, 1e-5f);
    EXPECT_EQ(vec(rows.J1l(0)), (Vec{0, 0, 1}));
    EXPECT_EQ(vec(rows.J1a(1)), (Vec{1, 0, 0}));
    EXPECT_EQ(vec(rows.J1a(2)), (Vec{0, 1, 0}));
  }
  dJointSetPlane2DAngleParam(j, dParamFMax, 1);
  {
    Rows rows(j, 100, 0.2f, 1e-5f);
    ASSERT_EQ(rows.m(), 4);
    EXPECT_EQ(vec(rows.J1a(3)), (Vec{0, 0, 1}));
  }
  dJointSetPlane2DXParam(j, dParamFMax, 1);
  dJointSetPlane2DYParam(j, dParamFMax, 1);
  Rows rows(j, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 6);
  EXPECT_EQ(vec(rows.J1l(3)), (Vec{1, 0, 0}));
  EXPECT_EQ(vec(rows.J1l(4)), (Vec{0, 1, 0}));
  EXPECT_EQ(vec(rows.J1a(5)), (Vec{0, 0, 1}));
}

class MotorMechanics : public JointMechanics {};

TEST_P(MotorMechanics, Plane2DBodyStaysInThePlaneAndTurnsAboutZOnly) {
  dWorldSetGravity(world, 0, 0, -9.81f);
  dBodyID b = boxBody(world, 1, 0.5f, 0.3f, 0.2f, 0, 0, 0);
  dJointID j = dJointCreatePlane2D(world, nullptr);
  dJointAttach(j, b, nullptr);
  dRandSetSeed(7);
  auto random = [] { return 2 * dRandReal() - 1; };
  for (int i = 0; i < 500; ++i) {
    dBodyAddForce(b, 5 * random(), 5 * random(), 5 * random());
    dBodyAddTorque(b, 2 * random(), 2 * random(), 2 * random());
    step(0.01f);
    const dReal *p = dBodyGetPosition(b);
    const dReal *R = dBodyGetRotation(b);
    ASSERT_LT(std::fabs(p[2]), 1e-3f) << i;
    ASSERT_NEAR(R[10], 1, 1e-5f) << i;  // the body's z axis stays the world's
    ASSERT_LT(std::fabs(dBodyGetAngularVel(b)[0]) + std::fabs(dBodyGetAngularVel(b)[1]), 1e-3f) << i;
  }
  EXPECT_GT(std::fabs(dBodyGetLinearVel(b)[0]) + std::fabs(dBodyGetAngularVel(b)[2]), 0.01f);  // it moved
}

// A linear motor of force fmax on a free body of mass m: the rate when fmax suffices to reach it in one step,
// else an acceleration of fmax / m.
TEST_P(MotorMechanics, LinearMotorReachesItsRateOrAcceleratesAtFMaxOverM) {
  const dReal mass = 2, h = 0.01f;
  dBodyID b = sphereBody(world, mass, 0.2f, 0, 0, 0);
  dJointID j = dJointCreateLMotor(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetLMotorNumAxes(j, 1);
  dJointSetLMotorAxis(j, 0, 0, 0.6f, 0.8f, 0);
  dJointSetLMotorParam(j, dParamVel, 3);
  dJointSetLMotorParam(j, dParamFMax, 1000);
  step(h);
  const dReal *v = dBodyGetLinearVel(b);
  EXPECT_NEAR(v[0], 1.8f, 1e-3f);
  EXPECT_NEAR(v[1], 2.4f, 1e-3f);
  dBodySetLinearVel(b, 0, 0, 0);
  dJointSetLMotorParam(j, dParamFMax, 4);
  for (int i = 0; i < 50; ++i) step(h);
  const dReal speed = 4 / mass * 50 * h;
  EXPECT_NEAR(v[0], 0.6f * speed, 1e-3f);
  EXPECT_NEAR(v[1], 0.8f * speed, 1e-3f);
}

TEST_P(MotorMechanics, AngularMotorAtRateZeroHoldsABodyUnderASteadyTorque) {
  dBodyID b = boxBody(world, 1, 0.5f, 0.3f, 0.2f, 0, 0, 0);
  dJointID j = dJointCreateAMotor(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetAMotorNumAxes(j, 3);
  dJointSetAMotorAxis(j, 0, 0, 1, 0, 0);
  dJointSetAMotorAxis(j, 1, 0, 0, 1, 0);
  dJointSetAMotorAxis(j, 2, 0, 0, 0, 1);
  for (int p : {dParamFMax, dParamFMax2, dParamFMax3}) dJointSetAMotorParam(j, p, 10);
  for (int i = 0; i < 200; ++i) {
    dBodyAddTorque(b, 3, -2, 1);
    step(0.01f);
  }
  const dReal *w = dBodyGetAngularVel(b);
  EXPECT_LT(std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]), 1e-3f);
  EXPECT_NEAR(dBodyGetQuaternion(b)[0], 1, 1e-6f);
}

TEST_P(MotorMechanics, EulerStopsKeepTheMeasuredAnglesInside) {
  dBodyID b = boxBody(world, 1, 0.5f, 0.3f, 0.2f, 0, 0, 0);
  dJointID j = dJointCreateAMotor(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetAMotorMode(j, dAMotorEuler);
  dJointSetAMotorAxis(j, 0, 1, 0, 0, 1);  // fixed in the body
  dJointSetAMotorAxis(j, 2, 0, 1, 0, 0);  // fixed in the world
  const dReal stops[3] = {0.4f, 0.3f, 0.5f};
  for (int i = 0; i < 3; ++i) {
    dJointSetAMotorParam(j, dParamLoStop + i * dParamGroup, -stops[i]);
    dJointSetAMotorParam(j, dParamHiStop + i * dParamGroup, stops[i]);
  }
  dReal reached[3] = {0, 0, 0};
  for (int n = 0; n < 800; ++n) {
    const dReal sense = (n / 200) % 2 ? -1 : 1;
    dBodyAddTorque(b, sense * 0.3f, 0.2f * sense, -0.25f * sense);
    step(0.005f);
    for (int i = 0; i < 3; ++i) {
      const dReal angle = dJointGetAMotorAngle(j, i);
      ASSERT_LT(std::fabs(angle), stops[i] + 0.03f) << "angle " << i << " step " << n;
      reached[i] = std::fmax(reached[i], std::fabs(angle));
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_GT(reached[i], stops[i] - 0.05f) << "angle " << i << " reached its stop";
}

INSTANTIATE_TEST_SUITE_P(Steppers, MotorMechanics, ::testing::Values(Stepper::Exact, Stepper::Quick), stepperName);

}  // namespace
