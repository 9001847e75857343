// Hinge-2 joint: the steering angle, row counts and the suspension row's softness, opposite axes, and its
// mechanics under both steppers: a wheel under a held chassis sags by m g h CFM / ERP and spins freely,
// the steering rate agrees with the change of the angle, and the steering stops hold.
#include "joints/hinge2.h"
#include "mechanics.h"
#include "support.h"

using namespace jointtest;

namespace {

class Hinge2 : public JointWorld {
 protected:
  void SetUp() override {
    JointWorld::SetUp();
    setPose(b1, {0, 0, 1}, {1, 0, 0}, 0);
    setPose(b2, {0, 0.6f, 0.5f}, {0, 0, 1}, 0);
    j = dJointCreateHinge2(world, nullptr);
    h2 = static_cast<dxJointHinge2 *>(j);
    dJointAttach(j, b1, b2);
    dJointSetHinge2Anchor(j, 0, 0.6f, 0.5f);
    dJointSetHinge2Axis1(j, 0, 0, 1);
    dJointSetHinge2Axis2(j, 0, 1, 0);
  }
  dJointID j = nullptr;
  dxJointHinge2 *h2 = nullptr;
};

TEST_F(Hinge2, SteeringAngleIsZeroUntilTheWheelSteers) {
  EXPECT_NEAR(dJointGetHinge2Angle1(j), 0, 1e-6f);
  turnBody(b2, {0, 1, 0}, 1.0f);  // spinning the wheel does not steer
  EXPECT_NEAR(dJointGetHinge2Angle1(j), 0, 1e-5f);
  turnBody(b2, {0, 0, 1}, 0.25f);  // the wheel steers by +0.25 relative to the chassis
  EXPECT_NEAR(dJointGetHinge2Angle1(j), -0.25f, 1e-5f);
  dBodySetAngularVel(b1, 0, 0, 0.7f);
  dBodySetAngularVel(b2, 0, 3, 0.2f);
  EXPECT_NEAR(dJointGetHinge2Angle1Rate(j), 0.5f, 1e-5f);
  dVector3 wheel;
  dJointGetHinge2Axis2(j, wheel);
  EXPECT_NEAR(dJointGetHinge2Angle2Rate(j), -dot(vec(wheel), {0, 3, 0.2f}), 1e-5f);
}

TEST_F(Hinge2, RowsSuspensionSoftnessStopsAndMotors) {
  dJointSetHinge2Param(j, dParamSuspensionERP, 0.4f);
  dJointSetHinge2Param(j, dParamSuspensionCFM, 0.01f);
  EXPECT_EQ(dJointGetHinge2Param(j, dParamSuspensionCFM), 0.01f);
  {
    Rows rows(h2, 100, 0.2f, 1e-5f);
    ASSERT_EQ(rows.m(), 4);
    EXPECT_EQ(rows.cfm[0], 0.01f);
    EXPECT_EQ(rows.cfm[1], 1e-5f);
    EXPECT_LT(maxDiff(vec(rows.J1l(0)), {0, 0, 1}), 1e-6f);  // row 0 along the suspension axis
  }
  // Stops on the wheel record change nothing.
  dJointSetHinge2Param(j, dParamLoStop2, 0.1f);
  dJointSetHinge2Param(j, dParamHiStop2, 0.2f);
  EXPECT_EQ(Rows(h2, 100, 0.2f, 1e-5f).m(), 4);
  // A steering stop reached and a wheel motor: six rows.
  dJointSetHinge2Param(j, dParamLoStop, -0.5f);
  dJointSetHinge2Param(j, dParamHiStop, 0.5f);
  turnBody(b2, {0, 0, 1}, -0.6f);
  dJointSetHinge2Param(j, dParamFMax2, 2);
  Rows rows(h2, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 6);
  EXPECT_EQ(rows.hi[4], 0);  // at the high stop: the row only pushes back
  EXPECT_EQ(rows.lo[5], -2);
}

TEST_F(Hinge2, OppositeAxesStepWithoutStopping) {
  dJointSetHinge2Axis2(j, 0, 0, -1);  // the wheel axis opposite the steering axis
  EXPECT_TRUE(std::isfinite(dJointGetHinge2Angle1(j)));
  Rows rows(h2, 100, 0.2f, 1e-5f);
  const Vec n = vec(rows.J1a(3));
  EXPECT_NEAR(dot(n, n), 1, 1e-5f);
  EXPECT_NEAR(n.z, 0, 1e-5f);
  for (int r = 0; r < rows.m(); ++r) EXPECT_TRUE(std::isfinite(rows.c[r]));
}

TEST_F(Hinge2, TorquesNeedBothBodies) {
  dJointAddHinge2Torques(j, 1, 2);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b1)), {0, 2, 1}), 1e-6f);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b2)), {0, -2, -1}), 1e-6f);
  dJointAttach(j, nullptr, nullptr);
  dBodySetTorque(b1, 0, 0, 0);
  dJointAddHinge2Torques(j, 1, 2);
  EXPECT_EQ(vec(dBodyGetTorque(b1)), (Vec{0, 0, 0}));
  EXPECT_EQ(dJointGetHinge2Angle1(j), 0);
}

class Hinge2Mechanics : public JointMechanics {
 protected:
  // A kinematic chassis holding a wheel 0.5 below it: axis 1 vertical, axis 2 along y.
  void build(dReal wheelMass) {
    chassis = boxBody(world, 10, 1, 1, 0.2f, 0, 0, 1);
    dBodySetKinematic(chassis);
    wheel = sphereBody(world, wheelMass, 0.3f, 0, 0, 0.5f);
    j = dJointCreateHinge2(world, nullptr);
    dJointAttach(j, chassis, wheel);
    dJointSetHinge2Anchor(j, 0, 0, 0.5f);
    dJointSetHinge2Axis1(j, 0, 0, 1);
    dJointSetHinge2Axis2(j, 0, 1, 0);
  }
  dBodyID chassis = nullptr, wheel = nullptr;
  dJointID j = nullptr;
};

// At rest the suspension row carries the wheel's weight, lambda = m g. A soft row asks for J v = c - CFM lambda
// with c = ERP e / h for the gap e, so the wheel rests (v = 0) where e = m g h CFM / ERP.
TEST_P(Hinge2Mechanics, WheelSagsOnItsSuspensionAndSpinsFreely) {
  const dReal g = 9.81f, mass = 2, h = 0.01f, erp = 0.25f, cfm = 0.002f;
  dWorldSetGravity(world, 0, 0, -g);
  build(mass);
  dJointSetHinge2Param(j, dParamSuspensionERP, erp);
  dJointSetHinge2Param(j, dParamSuspensionCFM, cfm);
  for (int i = 0; i < 400; ++i) step(h);
  dVector3 a1, a2;
  dJointGetHinge2Anchor(j, a1);
  dJointGetHinge2Anchor2(j, a2);
  const dReal expected = mass * g * h * cfm / erp;
  EXPECT_NEAR(a1[2] - a2[2], expected, 0.03f * expected);
  EXPECT_NEAR(a1[0] - a2[0], 0, 1e-4f);

  // A torque about the wheel axis spins it up as a free wheel: w = tau t / I.
  const dReal torque = 0.3f;
  const double I = 0.4 * mass * 0.3 * 0.3;
  const int steps = 50;
  for (int i = 0; i < steps; ++i) {
    dJointAddHinge2Torques(j, 0, -torque);  // the reaction of the chassis' torque spins the wheel forward
    step(h);
  }
  EXPECT_NEAR(dBodyGetAngularVel(wheel)[1], torque * steps * h / I, 0.01 * torque * steps * h / I);
  EXPECT_NEAR(dBodyGetAngularVel(wheel)[2], 0, 1e-3f);
}

TEST_P(Hinge2Mechanics, SteeringRateAgreesWithTheChangeOfTheAngleAndStopsHold) {
  build(1);
  dBodySetKinematic(chassis);
  dBodySetAngularVel(wheel, 0, 2, 1.2f);  // spinning and steering
  const dReal h = 0.002f;
  step(h);
  expectRateMatchesChange([&] { return dJointGetHinge2Angle1(j); }, [&] { return dJointGetHinge2Angle1Rate(j); }, h,
                          100, 0.02f);
  dJointSetHinge2Param(j, dParamLoStop, -0.5f);
  dJointSetHinge2Param(j, dParamHiStop, 0.5f);
  for (int i = 0; i < 500; ++i) {
    dBodyAddTorque(wheel, 0, 0, i < 250 ? 0.5f : -0.5f);
    step(0.005f);
    EXPECT_LT(std::fabs(dJointGetHinge2Angle1(j)), 0.52f) << i;
  }
  EXPECT_NEAR(dJointGetHinge2Angle1(j), 0.5f, 0.02f);  // the wheel steers to +z: the angle reads the opposite
}

INSTANTIATE_TEST_SUITE_P(Steppers, Hinge2Mechanics, ::testing::Values(Stepper::Exact, Stepper::Quick), stepperName);

}  // namespace
