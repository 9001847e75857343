// Mechanics held against closed-form results, with both steppers.
#include <cmath>
#include <cstring>
#include <vector>

#include "stepping_fixture.h"

namespace {

const dReal kG = 9.81f;

class Mechanics : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -kG);
  }
  void TearDown() override { dWorldDestroy(world); }
  void step(dReal h) { stepWorld(world, GetParam(), h); }

  dWorldID world = nullptr;
};

// Period from the upward zero crossings of the body's x coordinate, interpolated between steps.
double measurePeriod(dWorldID w, Stepper s, dBodyID b, dReal h, int crossings) {
  double first = -1, last = -1;
  int seen = 0;
  double prevX = dBodyGetPosition(b)[0];
  for (int n = 1; n < 200000 && seen < crossings; ++n) {
    stepWorld(w, s, h);
    const double x = dBodyGetPosition(b)[0];
    if (prevX < 0 && x >= 0) {
      const double t = h * (n - 1 + (-prevX) / (x - prevX));
      if (seen == 0) first = t;
      last = t;
      ++seen;
    }
    prevX = x;
  }
  EXPECT_EQ(seen, crossings);
  return (last - first) / (crossings - 1);
}

// A sphere of radius r hanging at distance L from the pivot swings as a physical pendulum:
// T = 2 pi sqrt((I + m L^2) / (m g L)) (1 + theta0^2 / 16) for a small amplitude theta0.
TEST_P(Mechanics, PendulumPeriodOnBallAndHinge) {
  const dReal L = 1, mass = 1, radius = 0.1f, theta0 = 0.05f, h = 0.001f;
  const double I = 0.4 * mass * radius * radius;
  const double expected =
      2 * M_PI * std::sqrt((I + mass * L * L) / (mass * kG * L)) * (1 + theta0 * theta0 / 16.0);

  for (int hinge = 0; hinge < 2; ++hinge) {
    SCOPED_TRACE(hinge ? "hinge" : "ball");
    dBodyID b = makeSphereBody(world, mass, radius, L * std::sin(theta0), 0, -L * std::cos(theta0));
    dJointID j;
    if (hinge) {
      j = dJointCreateHinge(world, nullptr);
      dJointAttach(j, b, nullptr);
      dJointSetHingeAnchor(j, 0, 0, 0);
      dJointSetHingeAxis(j, 0, 1, 0);
    } else {
      j = dJointCreateBall(world, nullptr);
      dJointAttach(j, b, nullptr);
      dJointSetBallAnchor(j, 0, 0, 0);
    }
    const double period = measurePeriod(world, GetParam(), b, h, 4);
    EXPECT_NEAR(period, expected, 0.005 * expected);
    dJointDestroy(j);
    dBodyDestroy(b);
  }
}

// A horizontal arm on a hinge with stops at +-0.3 rad falls onto one stop and rests there.
TEST_P(Mechanics, HingeRestsAtItsStop) {
  const dReal stop = 0.3f;
  dBodyID b = makeSphereBody(world, 1, 0.1f, 1, 0, 0);
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 1, 0);
  dJointSetHingeParam(j, dParamLoStop, -stop);
  dJointSetHingeParam(j, dParamHiStop, stop);

  for (int n = 0; n < 2500; ++n) step(0.001f);
  // Over the last half second the arm stays at the stop (the iterative solver leaves a small jitter in
  // the rate, not in the angle).
  double largestExcursion = 0;
  for (int n = 0; n < 500; ++n) {
    step(0.001f);
    largestExcursion = std::fmax(largestExcursion, std::fabs(std::fabs(dJointGetHingeAngle(j)) - stop));
  }
  EXPECT_LT(largestExcursion, 0.005);
  const dReal *p = dBodyGetPosition(b);
  EXPECT_NEAR(p[0], std::cos(stop), 0.01);
  EXPECT_NEAR(p[2], -std::sin(stop), 0.01);
}

// A velocity motor on a vertical hinge through the centre of a sphere (I = 0.4 m r^2 = 0.1) accelerates it at
// fmax / I = 5 rad/s^2 until it turns at the target 2 rad/s, and its torque never exceeds fmax.
TEST_P(Mechanics, MotorReachesTargetWithinMaximumTorque) {
  const dReal fmax = 0.5f, target = 2, h = 0.001f;
  dBodyID b = makeSphereBody(world, 1, 0.5f, 0, 0, 0);
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 0, 1);
  dJointSetHingeParam(j, dParamVel, target);
  dJointSetHingeParam(j, dParamFMax, fmax);
  dJointFeedback fb;
  dJointSetFeedback(j, &fb);

  dReal maxTorque = 0;
  for (int n = 1; n <= 1000; ++n) {
    step(h);
    maxTorque = std::fmax(maxTorque, std::fabs(fb.t1[2]));
    if (n == 200) {
      EXPECT_NEAR(dBodyGetAngularVel(b)[2], 5 * 0.2, 0.01);  // halfway: still accelerating
    }
  }
  EXPECT_NEAR(dBodyGetAngularVel(b)[2], target, 0.005 * target);
  EXPECT_LE(maxTorque, fmax * 1.001f);
  EXPECT_GT(maxTorque, fmax * 0.99f);
}

// A motor driving into an active stop becomes an external torque added while the joint writes its rows; the
// stop row must see it and cancel it in the same step, so the arm stays at the stop.
TEST_P(Mechanics, MotorTorqueAtStopIsCancelledByTheStop) {
  dBodyID b = makeSphereBody(world, 1, 0.5f, 0, 0, 0);
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetHingeAnchor(j, 0, 0, 0);
  dJointSetHingeAxis(j, 0, 0, 1);
  dJointSetHingeParam(j, dParamLoStop, 0);
  dJointSetHingeParam(j, dParamHiStop, 0.5f);
  dJointSetHingeParam(j, dParamVel, -1);
  dJointSetHingeParam(j, dParamFMax, 10);

  step(0.01f);
  // Unopposed, 10 N m on I = 0.1 would give 1 rad/s in this step.
  EXPECT_NEAR(dBodyGetAngularVel(b)[2], 0, 1e-2);
}

// Feedback of a fixed joint holding a body of mass 2 against gravity is its weight, at the centre.
TEST_P(Mechanics, FixedJointFeedbackEqualsWeight) {
  const dReal mass = 2;
  dBodyID b = makeSphereBody(world, mass, 0.2f, 0, 0, 1);
  dJointID j = dJointCreateFixed(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetFixed(j);
  dJointFeedback fb;
  fb.f2[0] = fb.t2[0] = 12345;  // no second body: left alone
  dJointSetFeedback(j, &fb);
  for (int n = 0; n < 50; ++n) step(0.01f);
  EXPECT_EQ(fb.f2[0], 12345);
  EXPECT_EQ(fb.t2[0], 12345);
  EXPECT_NEAR(fb.f1[0], 0, 1e-3);
  EXPECT_NEAR(fb.f1[1], 0, 1e-3);
  EXPECT_NEAR(fb.f1[2], mass * kG, 1e-3 * mass * kG);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(fb.t1[k], 0, 1e-3);
}

// On a slider inclined at 45 degrees the body accelerates at a = g / sqrt(2) along the axis:
// position a t^2 / 2 and rate a t.
TEST_P(Mechanics, SliderFollowsGravityAlongItsAxis) {
  dBodyID b = makeSphereBody(world, 1, 0.1f, 0, 0, 0);
  dJointID j = dJointCreateSlider(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetSliderAxis(j, 1, 0, -1);
  const dReal h = 0.001f;
  for (int n = 0; n < 1000; ++n) step(h);
  const double a = kG / std::sqrt(2.0), t = 1.0;
  EXPECT_NEAR(dJointGetSliderPosition(j), 0.5 * a * t * t, 0.005 * 0.5 * a * t * t);
  EXPECT_NEAR(dJointGetSliderPositionRate(j), a * t, 0.002 * a * t);
  // Motion stays on the axis.
  const dReal *p = dBodyGetPosition(b);
  EXPECT_NEAR(p[0], -p[2], 1e-3);
  EXPECT_NEAR(p[1], 0, 1e-4);
}

// A free body thrown with (1, 0, 5) m/s follows x = t, z = 5 t - g t^2 / 2 (first-order integration is
// off by g h t / 2 at most).
TEST_P(Mechanics, FreeBodyFollowsTheParabola) {
  dBodyID b = makeSphereBody(world, 1, 0.1f, 0, 0, 0);
  dBodySetLinearVel(b, 1, 0, 5);
  const dReal h = 0.001f;
  for (int n = 0; n < 1000; ++n) step(h);
  const dReal *p = dBodyGetPosition(b);
  EXPECT_NEAR(p[0], 1.0, 1e-3);
  EXPECT_NEAR(p[1], 0.0, 1e-6);
  EXPECT_NEAR(p[2], 5.0 - 0.5 * kG, 0.5 * kG * h + 1e-3);
  EXPECT_NEAR(dBodyGetLinearVel(b)[2], 5.0 - kG, 1e-3);
}

// A body with gravity switched off keeps its velocity and height while its neighbour falls at g.
TEST_P(Mechanics, BodyWithoutGravityKeepsItsVelocity) {
  dBodyID floating = makeSphereBody(world, 1, 0.1f, 0, 0, 0);
  dBodySetGravityMode(floating, 0);
  dBodySetLinearVel(floating, 1, 0, 0);
  dBodyID falling = makeSphereBody(world, 1, 0.1f, 0, 1, 0);
  for (int n = 0; n < 50; ++n) step(0.01f);
  EXPECT_EQ(dBodyGetLinearVel(floating)[0], 1);
  EXPECT_EQ(dBodyGetLinearVel(floating)[2], 0);
  EXPECT_EQ(dBodyGetPosition(floating)[2], 0);
  EXPECT_NEAR(dBodyGetLinearVel(falling)[2], -kG * 0.5, 1e-4);
}

// A torque-free body with distinct principal moments keeps its world angular momentum L = R I R^T w, which
// only holds with the gyroscopic term; without it w stays fixed while the inertia turns with the body.
TEST_P(Mechanics, SpinningBodyKeepsAngularMomentum) {
  dWorldSetGravity(world, 0, 0, 0);
  auto angularMomentum = [](dBodyID b, double L[3]) {
    dMass m;
    dBodyGetMass(b, &m);
    const dReal *R = dBodyGetRotation(b);
    const dReal *w = dBodyGetAngularVel(b);
    double Rtw[3], IRtw[3];
    for (int i = 0; i < 3; ++i) Rtw[i] = R[i] * w[0] + R[4 + i] * w[1] + R[8 + i] * w[2];
    for (int i = 0; i < 3; ++i) IRtw[i] = m.I[4 * i] * Rtw[0] + m.I[4 * i + 1] * Rtw[1] + m.I[4 * i + 2] * Rtw[2];
    for (int i = 0; i < 3; ++i) L[i] = R[4 * i] * IRtw[0] + R[4 * i + 1] * IRtw[1] + R[4 * i + 2] * IRtw[2];
  };
  auto deviation = [&](bool gyroscopic) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dMassSetBoxTotal(&m, 1, 3, 2, 1);  // principal moments 5/12, 10/12, 13/12
    dBodySetMass(b, &m);
    dBodySetGyroscopicMode(b, gyroscopic);
    dBodySetAngularVel(b, 2, 1, 6);
    double L0[3], L[3];
    angularMomentum(b, L0);
    const double norm0 = std::sqrt(L0[0] * L0[0] + L0[1] * L0[1] + L0[2] * L0[2]);
    double largest = 0;
    for (int n = 0; n < 1000; ++n) {
      step(0.001f);
      angularMomentum(b, L);
      const double dx = L[0] - L0[0], dy = L[1] - L0[1], dz = L[2] - L0[2];
      largest = std::fmax(largest, std::sqrt(dx * dx + dy * dy + dz * dz) / norm0);
    }
    dBodyDestroy(b);
    return largest;
  };
  EXPECT_LT(deviation(true), 0.01);
  EXPECT_GT(deviation(false), 0.05);
}

// A passive system never gains energy: a chain of five hinged spheres released horizontally swings with its
// kinetic plus potential energy at or below the start value (0 with z = 0 as the reference).
TEST_P(Mechanics, PassiveChainGainsNoEnergy) {
  const int links = 5;
  const dReal mass = 1, radius = 0.1f;
  std::vector<dBodyID> body;
  for (int i = 0; i < links; ++i) {
    dBodyID b = makeSphereBody(world, mass, radius, i + 0.5f, 0, 0);
    dJointID j = dJointCreateHinge(world, nullptr);
    dJointAttach(j, b, i ? body.back() : nullptr);
    dJointSetHingeAnchor(j, (dReal)i, 0, 0);
    dJointSetHingeAxis(j, 0, 1, 0);
    body.push_back(b);
  }
  const double I = 0.4 * mass * radius * radius;  // the same about every axis
  double largest = -1e9;
  for (int n = 0; n < 1000; ++n) {
    step(0.002f);
    double energy = 0;
    for (dBodyID b : body) {
      const dReal *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b);
      energy += 0.5 * mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
                0.5 * I * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) + mass * kG * dBodyGetPosition(b)[2];
    }
    largest = std::fmax(largest, energy);
  }
  // Energy scale: the chain's weight times its length, about 245 J.
  EXPECT_LT(largest, 1e-3 * links * mass * kG * links);
}

// A kinematic body keeps its velocity; the dynamic body hanging from it on a ball joint is carried along.
TEST_P(Mechanics, KinematicBodyDrivesItsPartner) {
  dBodyID carrier = makeSphereBody(world, 1, 0.1f, 0, 0, 0);
  dBodySetKinematic(carrier);
  dBodySetLinearVel(carrier, 1, 0, 0);
  dBodyID load = makeSphereBody(world, 1, 0.1f, 0, 0, -0.5f);
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, carrier, load);
  dJointSetBallAnchor(j, 0, 0, 0);
  for (int n = 0; n < 100; ++n) step(0.01f);
  EXPECT_EQ(dBodyGetLinearVel(carrier)[0], 1);
  EXPECT_EQ(dBodyGetLinearVel(carrier)[2], 0);
  dVector3 a1, a2;
  dJointGetBallAnchor(j, a1);
  dJointGetBallAnchor2(j, a2);
  EXPECT_NEAR(a1[0], 1.0, 1e-4);
  EXPECT_LT(std::sqrt((a1[0] - a2[0]) * (a1[0] - a2[0]) + (a1[2] - a2[2]) * (a1[2] - a2[2])), 1e-2);
}

// A unit cube sliding at v0 = 2 m/s on the ground with Coulomb friction mu = 0.5 (friction bounded by mu
// times each contact's normal force) decelerates at mu g and stops after v0^2 / (2 mu g) = 0.408 m.
TEST_P(Mechanics, SlidingBlockStopsAtTheCoulombDistance) {
  const dReal mu = 0.5f, v0 = 2, h = 0.001f;
  dBodyID box = dBodyCreate(world);
  dMass m;
  dMassSetBoxTotal(&m, 1, 1, 1, 1);
  dBodySetMass(box, &m);
  dBodySetPosition(box, 0, 0, 0.5f);
  dBodySetLinearVel(box, v0, 0, 0);
  dJointGroupID contacts = dJointGroupCreate(0);

  int n = 0;
  for (; n < 2000 && dBodyGetLinearVel(box)[0] > 1e-4f; ++n) {
    // One contact at each bottom corner that touches the ground plane z = 0, normal +z.
    for (int corner = 0; corner < 4; ++corner) {
      dVector3 p;
      dBodyGetRelPointPos(box, (corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f, -0.5f, p);
      if (p[2] > 0.001f) continue;
      dContact c;
      std::memset(&c, 0, sizeof(c));
      c.surface.mode = dContactApprox1;
      c.surface.mu = mu;
      for (int k = 0; k < 3; ++k) c.geom.pos[k] = p[k];
      c.geom.normal[2] = 1;
      c.geom.depth = p[2] < 0 ? -p[2] : 0;
      dJointAttach(dJointCreateContact(world, contacts, &c), box, nullptr);
    }
    step(h);
    dJointGroupEmpty(contacts);
  }
  dJointGroupDestroy(contacts);
  const double expected = v0 * v0 / (2 * mu * kG);
  EXPECT_LT(n, 2000);
  EXPECT_NEAR(dBodyGetPosition(box)[0], expected, 0.01 * expected);
  EXPECT_NEAR(dBodyGetPosition(box)[2], 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, Mechanics, ::testing::Values(Stepper::Exact, Stepper::Quick), stepperName);

}  // namespace
