// Readings of the joint types against poses set by hand: hinge angles and rates, slider positions and
// rates, the forces and torques the add functions apply, anchor getters, row counts with stops and motors,
// and the per-type argument checks.
#include "support.h"
#include "joints/hinge.h"
#include "joints/slider.h"

using namespace jointtest;

namespace {

const dReal kPi = 3.14159265f;

TEST(HingeAngleFromQuat, SignedAngleAboutTheAxis) {
  const dVector3 axis = {0, 0, 1, 0};
  struct Case {
    dReal turn;      // rotation about +axis described by qrel
    dReal expected;  // -turn wrapped into (-pi, pi]
  };
  const Case cases[] = {{0, 0}, {kPi / 2, -kPi / 2}, {-0.3f, 0.3f}, {3.5f, 2 * kPi - 3.5f}, {-3.5f, 3.5f - 2 * kPi}};
  for (const Case &c : cases) {
    dQuaternion q;
    dQFromAxisAndAngle(q, 0, 0, 1, c.turn);
    EXPECT_NEAR(getHingeAngleFromRelativeQuat(q, axis), c.expected, 1e-5f) << c.turn;
    const dQuaternion negated = {-q[0], -q[1], -q[2], -q[3]};  // the same rotation
    EXPECT_NEAR(getHingeAngleFromRelativeQuat(negated, axis), c.expected, 1e-5f) << c.turn;
  }
  const dQuaternion half = {0, 0, 0, 1};  // a half turn reads +pi
  EXPECT_NEAR(getHingeAngleFromRelativeQuat(half, axis), kPi, 1e-6f);
}

class Hinge : public JointWorld {
 protected:
  void SetUp() override {
    JointWorld::SetUp();
    setPose(b1, {0, 0, 0}, {1, 1, 0}, 0.4f);
    setPose(b2, {1, 0, 0}, {0, 1, 1}, -0.9f);
    j = dJointCreateHinge(world, nullptr);
  }
  void attach(dBodyID a, dBodyID b) {
    dJointAttach(j, a, b);
    dJointSetHingeAnchor(j, 0.5f, 0, 0);
    dJointSetHingeAxis(j, axis.x, axis.y, axis.z);
  }
  int rowCount() {
    dxJoint::Info1 info;
    j->getInfo1(&info);
    return info.m;
  }
  const Vec axis = unit({0, 1, 2});
  dJointID j = nullptr;
};

TEST_F(Hinge, AngleIsBody1RelativeToBody2AboutTheAxis) {
  attach(b1, b2);
  EXPECT_NEAR(dJointGetHingeAngle(j), 0, 1e-6f);
  turnBody(b2, axis, 0.3f);
  EXPECT_NEAR(dJointGetHingeAngle(j), -0.3f, 1e-5f);
  turnBody(b1, axis, 0.5f);
  EXPECT_NEAR(dJointGetHingeAngle(j), 0.2f, 1e-5f);
  // Past a half turn the reading wraps.
  turnBody(b1, axis, 3.0f);
  EXPECT_NEAR(dJointGetHingeAngle(j), 3.2f - 2 * kPi, 1e-4f);

  dBodySetAngularVel(b1, 0.2f * axis.x, 0.2f * axis.y, 0.2f * axis.z);
  dBodySetAngularVel(b2, -0.5f * axis.x + 3, -0.5f * axis.y, -0.5f * axis.z);  // plus an off-axis spin
  const dReal offAxis = 3 * axis.x;
  EXPECT_NEAR(dJointGetHingeAngleRate(j), 0.7f - offAxis, 1e-5f);
}

TEST_F(Hinge, AttachedToTheWorldOnEitherSideTheSignsAreOpposite) {
  attach(b1, nullptr);
  turnBody(b1, axis, 0.4f);
  dBodySetAngularVel(b1, axis.x, axis.y, axis.z);
  EXPECT_NEAR(dJointGetHingeAngle(j), 0.4f, 1e-5f);
  EXPECT_NEAR(dJointGetHingeAngleRate(j), 1, 1e-6f);
  turnBody(b1, axis, -0.4f);
  attach(nullptr, b1);
  turnBody(b1, axis, 0.4f);
  EXPECT_NEAR(dJointGetHingeAngle(j), -0.4f, 1e-5f);
  EXPECT_NEAR(dJointGetHingeAngleRate(j), -1, 1e-6f);
}

TEST_F(Hinge, AxisOffsetMakesTheCurrentPoseReadTheOffset) {
  // Body 1 is turned away from the world frame, so the offset must be taken about the axis as body 1 sees it.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "attached as (0, b)" : "attached as (b1, b2)");
    if (reversed)
      dJointAttach(j, nullptr, b1);
    else
      dJointAttach(j, b1, b2);
    dJointSetHingeAxisOffset(j, axis.x, axis.y, axis.z, 0.5f);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0.5f, 1e-5f);
    // The offset shifts the whole scale: turning the host's first body by +0.2 reads 0.7.
    turnBody(b1, axis, reversed ? -0.2f : 0.2f);
    EXPECT_NEAR(dJointGetHingeAngle(j), 0.7f, 1e-5f);
    dJointSetHingeAxisOffset(j, axis.x, axis.y, axis.z, -2);
    EXPECT_NEAR(dJointGetHingeAngle(j), -2, 1e-5f);
  }
}

TEST_F(Hinge, GettersSeeTheHostsOrderOfBodies) {
  dJointAttach(j, nullptr, b2);
  dJointSetHingeAnchor(j, 1, 2, 3);
  dVector3 a, a2, ax;
  dJointGetHingeAnchor(j, a);
  dJointGetHingeAnchor2(j, a2);
  EXPECT_LT(maxDiff(vec(a), {1, 2, 3}), 1e-6f);
  EXPECT_LT(maxDiff(vec(a2), {1, 2, 3}), 1e-6f);
  // Both anchors follow their own side: moving the body moves only the body's anchor.
  dBodySetPosition(b2, 2, 0, 0);
  dJointGetHingeAnchor(j, a);
  dJointGetHingeAnchor2(j, a2);
  EXPECT_LT(maxDiff(vec(a), {1, 2, 3}), 1e-6f);
  EXPECT_LT(maxDiff(vec(a2), {2, 2, 3}), 1e-6f);

  dJointSetHingeAxis(j, 0, 0, 2);
  dJointGetHingeAxis(j, ax);
  EXPECT_LT(maxDiff(vec(ax), {0, 0, 1}), 1e-6f);

  // Without body 2 the delta shifts the world-side anchor.
  dJointAttach(j, b2, nullptr);
  dJointSetHingeAnchorDelta(j, 1, 1, 1, 0.5f, 0, -0.5f);
  dJointGetHingeAnchor(j, a);
  dJointGetHingeAnchor2(j, a2);
  EXPECT_LT(maxDiff(vec(a), {1, 1, 1}), 1e-6f);
  EXPECT_LT(maxDiff(vec(a2), {1.5f, 1, 0.5f}), 1e-6f);
}

TEST_F(Hinge, TorqueActsAboutTheAxisOnBothBodies) {
  attach(b1, b2);
  dJointAddHingeTorque(j, 2);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b1)), 2 * axis), 1e-6f);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b2)), -2 * axis), 1e-6f);
  dBodySetTorque(b1, 0, 0, 0);
  attach(nullptr, b1);
  dJointAddHingeTorque(j, 2);  // the host's first body is the world: b1 takes the reaction
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b1)), -2 * axis), 1e-6f);
  dJointAttach(j, nullptr, nullptr);
  dJointAddHingeTorque(j, 2);  // nothing to turn
  EXPECT_EQ(dJointGetHingeAngle(j), 0);
  EXPECT_EQ(dJointGetHingeAngleRate(j), 0);
}

TEST_F(Hinge, StopsAndMotorDecideTheSixthRow) {
  attach(b1, b2);
  EXPECT_EQ(rowCount(), 5);
  dJointSetHingeParam(j, dParamLoStop, -0.5f);
  dJointSetHingeParam(j, dParamHiStop, 0.5f);
  EXPECT_EQ(rowCount(), 5);
  turnBody(b1, axis, 0.6f);
  EXPECT_EQ(rowCount(), 6);
  EXPECT_EQ(static_cast<dxJointHinge *>(j)->limot.limit, 2);
  EXPECT_NEAR(static_cast<dxJointHinge *>(j)->limot.limit_err, 0.1f, 1e-5f);
  // With the stops gone again no stale stop state may add a row.
  dJointSetHingeParam(j, dParamLoStop, -dInfinity);
  dJointSetHingeParam(j, dParamHiStop, dInfinity);
  EXPECT_EQ(rowCount(), 5);
  EXPECT_EQ(static_cast<dxJointHinge *>(j)->limot.limit, 0);
  Rows rows(j, 100, 0.2f, 1e-5f);
  EXPECT_EQ(rows.m(), 5);
  // Stops in the wrong order are unusable.
  dJointSetHingeParam(j, dParamLoStop, 0.5f);
  dJointSetHingeParam(j, dParamHiStop, -0.5f);
  EXPECT_EQ(rowCount(), 5);
  dJointSetHingeParam(j, dParamFMax, 1);
  EXPECT_EQ(rowCount(), 6);
}

TEST_F(Hinge, StopRowPushesTheAngleBackAndTheMotorTorqueReachesTheBodies) {
  attach(b1, b2);
  dJointSetHingeParam(j, dParamLoStop, -0.5f);
  dJointSetHingeParam(j, dParamHiStop, 0.5f);
  dJointSetHingeParam(j, dParamStopERP, 0.5f);
  dJointSetHingeParam(j, dParamVel, -1);  // away from the high stop
  dJointSetHingeParam(j, dParamFMax, 4);
  dJointSetHingeParam(j, dParamFudgeFactor, 0.5f);
  turnBody(b1, axis, 0.6f);
  Rows rows(j, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 6);
  // The row's coordinate is the angle: a relative spin about the axis moves it at the spin rate.
  EXPECT_NEAR(rows.apply(5, {0, 0, 0}, axis, {0, 0, 0}, {0, 0, 0}), 1, 1e-5f);
  EXPECT_NEAR(rows.c[5], -100 * 0.5f * 0.1f, 1e-3f);
  EXPECT_EQ(rows.lo[5], -dInfinity);
  EXPECT_EQ(rows.hi[5], 0);
  // Half of fmax, away from the stop, as torque on the bodies.
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b1)), -2 * axis), 1e-5f);
  EXPECT_LT(maxDiff(vec(dBodyGetTorque(b2)), 2 * axis), 1e-5f);
}

class Slider : public JointWorld {
 protected:
  void SetUp() override {
    JointWorld::SetUp();
    setPose(b1, {0, 1, 0}, {1, 0, 0}, 0.3f);
    setPose(b2, {0, -1, 0}, {0, 0, 1}, 0.8f);
    j = dJointCreateSlider(world, nullptr);
  }
  int rowCount() {
    dxJoint::Info1 info;
    j->getInfo1(&info);
    return info.m;
  }
  const Vec axis = unit({1, 0, 1});
  dJointID j = nullptr;
};

TEST_F(Slider, PositionIsTheTravelOfBody1AlongTheAxis) {
  dJointAttach(j, b1, b2);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  dVector3 ax;
  dJointGetSliderAxis(j, ax);
  EXPECT_LT(maxDiff(vec(ax), axis), 1e-6f);
  EXPECT_NEAR(dJointGetSliderPosition(j), 0, 1e-6f);
  dBodySetPosition(b1, 0.5f * axis.x, 1 + 0.5f * axis.y, 0.5f * axis.z);
  EXPECT_NEAR(dJointGetSliderPosition(j), 0.5f, 1e-6f);
  dBodySetPosition(b2, 0.2f * axis.x, -1, 0.2f * axis.z);  // body 2 follows part of the way
  EXPECT_NEAR(dJointGetSliderPosition(j), 0.3f, 1e-6f);
  dBodySetLinearVel(b1, 2 * axis.x, 5, 2 * axis.z);  // plus motion across the axis
  dBodySetLinearVel(b2, 0.5f * axis.x, 0, 0.5f * axis.z);
  EXPECT_NEAR(dJointGetSliderPositionRate(j), 1.5f, 1e-5f);
}

TEST_F(Slider, OnOneBodyTheStopsAddARowAtTheirPositions) {
  dJointAttach(j, b1, nullptr);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  EXPECT_NEAR(dJointGetSliderPosition(j), 0, 1e-6f);
  dJointSetSliderParam(j, dParamLoStop, -1);
  dJointSetSliderParam(j, dParamHiStop, 1);
  EXPECT_EQ(rowCount(), 5);
  const dReal travel = 1.001f;  // just past the stop: rounding must not decide the test
  dBodySetPosition(b1, travel * axis.x, 1 + travel * axis.y, travel * axis.z);
  EXPECT_NEAR(dJointGetSliderPosition(j), travel, 1e-6f);
  EXPECT_EQ(rowCount(), 6);
  Rows rows(j, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 6);
  EXPECT_NEAR(rows.apply(5, axis, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}), 1, 1e-6f);
  EXPECT_EQ(rows.hi[5], 0);

  // Attached the other way round, the host sees the travel along the negated axis. The delta moves the zero
  // point to 0.25 further along the axis than the body.
  dJointAttach(j, nullptr, b1);
  dJointSetSliderAxisDelta(j, axis.x, axis.y, axis.z, 0.25f * axis.x, 0.25f * axis.y, 0.25f * axis.z);
  EXPECT_NEAR(dJointGetSliderPosition(j), 0.25f, 1e-6f);
  dBodySetPosition(b1, 2.5f * axis.x, 1 + 2.5f * axis.y, 2.5f * axis.z);
  EXPECT_NEAR(dJointGetSliderPosition(j), -(2.5f - travel - 0.25f), 1e-6f);
  dBodySetLinearVel(b1, axis.x, axis.y, axis.z);
  EXPECT_NEAR(dJointGetSliderPositionRate(j), -1, 1e-6f);
  EXPECT_EQ(rowCount(), 6);  // at the low stop, -1.249 <= -1
  Rows reversedRows(j, 100, 0.2f, 1e-5f);
  EXPECT_NEAR(reversedRows.apply(5, axis, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}), -1, 1e-6f);
  EXPECT_EQ(reversedRows.lo[5], 0);
}

TEST_F(Slider, ForceActsAlongTheHostsAxisThroughTheMidpoint) {
  dJointAttach(j, nullptr, b1);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  dJointAddSliderForce(j, 3);  // the host's first body is the world, so b1 is pushed back
  EXPECT_LT(maxDiff(vec(dBodyGetForce(b1)), -3 * axis), 1e-6f);
  EXPECT_EQ(vec(dBodyGetTorque(b1)), (Vec{0, 0, 0}));
  dBodySetForce(b1, 0, 0, 0);

  // Centres 2 apart across the axis: equal torques on both bodies and no net torque about the midpoint.
  dJointAttach(j, b1, b2);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  dJointAddSliderForce(j, 3);
  const Vec f1 = vec(dBodyGetForce(b1)), f2 = vec(dBodyGetForce(b2));
  const Vec t1 = vec(dBodyGetTorque(b1)), t2 = vec(dBodyGetTorque(b2));
  EXPECT_LT(maxDiff(f1, 3 * axis), 1e-6f);
  EXPECT_LT(maxDiff(f2, -3 * axis), 1e-6f);
  EXPECT_EQ(t1, t2);
  EXPECT_GT(dot(t1, t1), 1);
  const Vec mid{0, 0, 0};
  const Vec net = t1 + t2 + cross(Vec{0, 1, 0} - mid, f1) + cross(Vec{0, -1, 0} - mid, f2);
  EXPECT_LT(maxDiff(net, {0, 0, 0}), 1e-5f);
}

TEST_F(Slider, UnattachedReadsZeroAndPushesNothing) {
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  EXPECT_EQ(dJointGetSliderPosition(j), 0);
  EXPECT_EQ(dJointGetSliderPositionRate(j), 0);
  dJointAddSliderForce(j, 1);
  dJointAttach(j, b1, b2);
  dJointAttach(j, nullptr, nullptr);
  EXPECT_EQ(dJointGetSliderPosition(j), 0);
  EXPECT_EQ(dJointGetSliderPositionRate(j), 0);
  dJointAddSliderForce(j, 1);
  EXPECT_EQ(vec(dBodyGetForce(b1)), (Vec{0, 0, 0}));
  EXPECT_EQ(vec(dBodyGetForce(b2)), (Vec{0, 0, 0}));
}

TEST_F(Slider, MotorRowDrivesTheTravelWithinFMax) {
  dJointAttach(j, b1, b2);
  dJointSetSliderAxis(j, axis.x, axis.y, axis.z);
  dJointSetSliderParam(j, dParamVel, 0.5f);
  dJointSetSliderParam(j, dParamFMax, 7);
  Rows rows(j, 100, 0.2f, 1e-5f);
  ASSERT_EQ(rows.m(), 6);
  EXPECT_EQ(rows.nub(), 5);
  EXPECT_EQ(rows.c[5], 0.5f);
  EXPECT_EQ(rows.lo[5], -7);
  EXPECT_EQ(rows.hi[5], 7);
  EXPECT_NEAR(rows.apply(5, axis, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}), 1, 1e-6f);
}

TEST(Ball, AnchorsReadBackOnTheHostsSides) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dBodySetPosition(b, 1, 0, 0);
  dJointID j = dJointCreateBall(w, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetBallAnchor2(j, 4, 5, 6);  // stored as given: world coordinates without body 2
  dVector3 a;
  dJointGetBallAnchor2(j, a);
  EXPECT_EQ(vec(a), (Vec{4, 5, 6}));

  dJointAttach(j, nullptr, b);
  dJointSetBallAnchor(j, 2, 3, 4);
  dBodySetPosition(b, 1, 1, 0);
  dVector3 first, second;
  dJointGetBallAnchor(j, first);    // the host's first side is the world
  dJointGetBallAnchor2(j, second);  // the body's side moved with it
  EXPECT_EQ(vec(first), (Vec{2, 3, 4}));
  EXPECT_LT(maxDiff(vec(second), {2, 4, 4}), 1e-6f);
  dWorldDestroy(w);
}

TEST(JointTypesDeath, PerTypeChecks) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dJointID ball = dJointCreateBall(w, nullptr);
  dJointID hinge = dJointCreateHinge(w, nullptr);
  dJointID slider = dJointCreateSlider(w, nullptr);
  dJointID fixed = dJointCreateFixed(w, nullptr);
  EXPECT_DEATH(dJointSetBallAnchor(nullptr, 0, 0, 0), "bad joint argument in dJointSetBallAnchor\\(\\)");
  EXPECT_DEATH(dJointSetBallAnchor(hinge, 0, 0, 0), "joint type is not Ball in dJointSetBallAnchor\\(\\)");
  EXPECT_DEATH(dJointSetHingeAxis(ball, 0, 0, 1), "joint type is not Hinge in dJointSetHingeAxis\\(\\)");
  EXPECT_DEATH(dJointGetSliderPosition(hinge), "joint type is not Slider in dJointGetSliderPosition\\(\\)");
  EXPECT_DEATH(dJointSetFixed(slider), "joint type is not Fixed in dJointSetFixed\\(\\)");
  EXPECT_DEATH(dJointSetFixed(nullptr), "bad joint argument in dJointSetFixed\\(\\)");
  EXPECT_DEATH(dJointGetHingeAnchor(hinge, nullptr), "bad result argument in dJointGetHingeAnchor\\(\\)");
  EXPECT_DEATH(dJointGetSliderAxis(slider, nullptr), "bad result argument in dJointGetSliderAxis\\(\\)");
  EXPECT_DEATH(dJointGetBallAnchor2(fixed, nullptr), "joint type is not Ball in dJointGetBallAnchor2\\(\\)");
  EXPECT_DEATH(dJointGetHingeAngle(nullptr), "Bad argument\\(s\\) in dJointGetHingeAngle\\(\\)");
  EXPECT_DEATH(dJointAddHingeTorque(nullptr, 1), "Bad argument\\(s\\) in dJointAddHingeTorque\\(\\)");
  // A zero axis is only noticed once there is a body to store it for.
  dJointSetHingeAxis(hinge, 0, 0, 0);
  dJointSetSliderAxis(slider, 0, 0, 0);
  dJointAttach(hinge, b, nullptr);
  EXPECT_DEATH(dJointSetHingeAxis(hinge, 0, 0, 0), "assertion \"bNormalizationResult\" failed");
  dWorldDestroy(w);
}

}  // namespace
