// Torque-free rotation of an asymmetric body: the gyroscopic term must neither pump energy in nor let the
// angular momentum wander, and a spin near a stable principal axis must precess about the momentum.
#include <cmath>

#include "stepping_fixture.h"

namespace {

struct Spin {
  double energy;         // 1/2 w . I w (J)
  double momentum[3];    // L = R I_body R^T w, world frame
  double momentumLength;
};

Spin spinOf(dBodyID b) {
  dMass m;
  dBodyGetMass(b, &m);
  const dReal *R = dBodyGetRotation(b);
  const dReal *w = dBodyGetAngularVel(b);
  double wb[3], Lb[3];
  for (int i = 0; i < 3; ++i) wb[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
  for (int i = 0; i < 3; ++i) Lb[i] = m.I[4 * i] * wb[0] + m.I[4 * i + 1] * wb[1] + m.I[4 * i + 2] * wb[2];
  Spin s;
  s.energy = 0.5 * (wb[0] * Lb[0] + wb[1] * Lb[1] + wb[2] * Lb[2]);
  for (int i = 0; i < 3; ++i) s.momentum[i] = R[4 * i] * Lb[0] + R[4 * i + 1] * Lb[1] + R[4 * i + 2] * Lb[2];
  s.momentumLength = std::sqrt(Lb[0] * Lb[0] + Lb[1] * Lb[1] + Lb[2] * Lb[2]);
  return s;
}

class Gyroscopic : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override { world = dWorldCreate(); }
  void TearDown() override { dWorldDestroy(world); }

  // A 1 x 2 x 3 m box of 1 kg (principal moments 13/12, 10/12, 5/12 kg m^2).
  dBodyID tumblingBox(dReal wx, dReal wy, dReal wz) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dMassSetBoxTotal(&m, 1, 1, 2, 3);
    dBodySetMass(b, &m);
    dBodySetAngularVel(b, wx, wy, wz);
    return b;
  }

  dWorldID world = nullptr;
};

// Spinning at 5 rad/s about an axis that is no principal axis, for 60 s at h = 0.01 s.
TEST_P(Gyroscopic, TumblingBoxKeepsItsEnergyAndMomentum) {
  const double w = 5 / std::sqrt(3.0);
  dBodyID b = tumblingBox(dReal(w), dReal(w), dReal(w));
  const Spin start = spinOf(b);
  double highestEnergy = start.energy, lowestEnergy = start.energy, worstMomentum = 0, worstDirection = 0;
  for (int n = 0; n < 6000; ++n) {
    stepWorld(world, GetParam(), 0.01f);
    const Spin now = spinOf(b);
    highestEnergy = std::fmax(highestEnergy, now.energy);
    lowestEnergy = std::fmin(lowestEnergy, now.energy);
    worstMomentum = std::fmax(worstMomentum, std::fabs(now.momentumLength / start.momentumLength - 1));
    double dot = 0;
    for (int k = 0; k < 3; ++k) dot += now.momentum[k] * start.momentum[k];
    worstDirection = std::fmax(worstDirection, std::acos(std::fmin(1.0, dot / (now.momentumLength *
                                                                                 start.momentumLength))));
  }
  EXPECT_LT(highestEnergy / start.energy - 1, 0.01);
  EXPECT_GT(lowestEnergy / start.energy - 1, -0.01);
  EXPECT_LT(worstMomentum, 0.02);
  // The world-frame momentum of a torque-free body is constant in direction too.
  EXPECT_LT(worstDirection, 0.05);
}

// Spun mostly about its axis of largest inertia (body x) with a small wobble, the box precesses: the axis
// circles the fixed momentum vector at a small, steady angle, and does not tumble away from it.
TEST_P(Gyroscopic, SpinNearTheMajorAxisPrecessesAboutTheMomentum) {
  dBodyID b = tumblingBox(5, 0.5f, 0.3f);
  const Spin start = spinOf(b);
  auto axisAngle = [&]() {
    const dReal *R = dBodyGetRotation(b);
    const double axis[3] = {R[0], R[4], R[8]};  // body x in the world
    double dot = 0;
    for (int k = 0; k < 3; ++k) dot += axis[k] * start.momentum[k];
    return std::acos(std::fmin(1.0, std::fabs(dot) / start.momentumLength));
  };
  const double angle0 = axisAngle();
  double smallest = angle0, largest = angle0;
  for (int n = 0; n < 3000; ++n) {
    stepWorld(world, GetParam(), 0.01f);
    smallest = std::fmin(smallest, axisAngle());
    largest = std::fmax(largest, axisAngle());
  }
  EXPECT_GT(angle0, 0.05);
  EXPECT_LT(largest, 2 * angle0 + 0.02);
  EXPECT_GT(smallest, 0.2 * angle0);
}

// With the gyroscopic term off the body frame's angular velocity is simply kept: the world-frame velocity of a
// free body does not change.
TEST_P(Gyroscopic, TermOffKeepsTheAngularVelocity) {
  dBodyID b = tumblingBox(1, 2, 3);
  dBodySetGyroscopicMode(b, 0);
  for (int n = 0; n < 100; ++n) stepWorld(world, GetParam(), 0.01f);
  const dReal *w = dBodyGetAngularVel(b);
  EXPECT_FLOAT_EQ(w[0], 1);
  EXPECT_FLOAT_EQ(w[1], 2);
  EXPECT_FLOAT_EQ(w[2], 3);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, Gyroscopic, ::testing::Values(Stepper::Exact, Stepper::Quick), stepperName);

}  // namespace
