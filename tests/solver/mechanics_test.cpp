// Whole-world mechanics held against closed-form results under both steppers: two moving bodies in contact,
// a resting stack, a joint softened into a spring and damper, and the forces a joint reports on its bodies.
#include <cmath>
#include <cstring>
#include <vector>

#include "stepping_fixture.h"

namespace {

const dReal kG = 9.81f;

// A world with a hash space whose contacts, refilled every step, carry the surface the test sets.
class WorldMechanics : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitKYN2(0), 1);
    world = dWorldCreate();
    space = dHashSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    std::memset(&surface, 0, sizeof surface);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
    dCloseKYN();
  }

  dBodyID sphere(dReal mass, dReal radius, dReal x, dReal y, dReal z) {
    dBodyID b = makeSphereBody(world, mass, radius, x, y, z);
    dGeomSetBody(dCreateSphere(space, radius), b);
    return b;
  }
  dBodyID box(dReal side, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dMassSetBoxTotal(&m, 1, side, side, side);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    dGeomSetBody(dCreateBox(space, side, side, side), b);
    return b;
  }

  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    WorldMechanics *self = static_cast<WorldMechanics *>(data);
    dContact contact[4];
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface = self->surface;
      dJointAttach(dJointCreateContact(self->world, self->contacts, &contact[i]), dGeomGetBody(o1),
                   dGeomGetBody(o2));
    }
  }
  void step(dReal h) {
    dSpaceCollide(space, this, &WorldMechanics::nearCallback);
    stepWorld(world, GetParam(), h);
    dJointGroupEmpty(contacts);
  }

  dWorldID world = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  dSurfaceParameters surface;
};

double component(dBodyID b, int k) { return dBodyGetLinearVel(b)[k]; }

// Two equal spheres meeting head-on with restitution 1 exchange their velocities (momentum and energy are
// both conserved, and for equal masses that leaves only the exchange).
TEST_P(WorldMechanics, EqualSpheresMeetingHeadOnWithRestitutionOneSwapVelocities) {
  surface.mode = dContactBounce;
  surface.bounce = 1;
  surface.bounce_vel = 0;
  dBodyID a = sphere(1, 0.5f, -1, 0, 0);
  dBodyID b = sphere(1, 0.5f, 1, 0, 0);
  dBodySetLinearVel(a, 2, 0, 0);
  dBodySetLinearVel(b, -1, 0, 0);
  for (int n = 0; n < 200; ++n) step(0.002f);  // they meet after about 0.33 s
  EXPECT_NEAR(component(a, 0), -1, 0.02);
  EXPECT_NEAR(component(b, 0), 2, 0.02);
  EXPECT_LT(dBodyGetPosition(a)[0], dBodyGetPosition(b)[0]);
}

// An oblique hit between unequal frictionless spheres: the impulse acts along the line of centres, so the
// total momentum is kept in every direction and the tangential velocity of each sphere is unchanged.
TEST_P(WorldMechanics, ObliqueHitConservesMomentum) {
  surface.mode = dContactBounce;
  surface.bounce = 0.5f;
  const dReal ma = 2, mb = 1;
  dBodyID a = sphere(ma, 0.5f, -1, 0.4f, 0);
  dBodyID b = sphere(mb, 0.5f, 1, 0, 0);
  dBodySetLinearVel(a, 3, 0, 0);
  const double before[3] = {ma * 3.0, 0, 0};
  bool hit = false;
  for (int n = 0; n < 300; ++n) {
    step(0.002f);
    hit = hit || std::fabs(component(b, 0)) > 0.1;
  }
  ASSERT_TRUE(hit);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(ma * component(a, k) + mb * component(b, k), before[k], 1e-3 * before[0]);
  }
  // b was at rest and was pushed along the line of centres, which points from a's centre to b's at contact.
  EXPECT_LT(component(b, 1), 0);
  EXPECT_GT(component(b, 0), 0);
}

// Five unit cubes stacked on the ground stay where they were put for 10 s: each settles by a small fraction
// of a contact layer and no cube slides or tips.
TEST_P(WorldMechanics, BoxStackRestsForTenSeconds) {
  dWorldSetGravity(world, 0, 0, -kG);
  dWorldSetCFM(world, 1e-5f);
  dWorldSetContactSurfaceLayer(world, 0.001f);
  dCreatePlane(space, 0, 0, 1, 0);
  surface.mode = dContactApprox1;
  surface.mu = 0.8f;
  std::vector<dBodyID> stack;
  for (int i = 0; i < 5; ++i) stack.push_back(box(1, 0, 0, 0.5f + i));
  for (int n = 0; n < 600; ++n) step(1 / 60.f);
  double drift = 0;
  for (size_t i = 0; i < stack.size(); ++i) {
    const dReal *p = dBodyGetPosition(stack[i]);
    const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + std::pow(p[2] - (0.5 + i), 2));
    drift = std::max(drift, d);
    EXPECT_NEAR(dBodyGetRotation(stack[i])[10], 1, 1e-4);  // still upright
  }
  EXPECT_LT(drift, 0.02);
}

// A ball joint to the world whose rows take their ERP and CFM from a spring k and damper c over the step h,
//   ERP = h k / (h k + c),   CFM = 1 / (h k + c),
// acts as that spring and damper: the displaced body oscillates at w_d = sqrt(k/m - (c/2m)^2) and its
// amplitude decays as exp(-c t / 2m).
TEST_P(WorldMechanics, JointSoftenedFromSpringAndDamperOscillatesAndDecays) {
  const double k = 100, c = 2, m = 1, h = 0.001;
  dWorldSetERP(world, dReal(h * k / (h * k + c)));
  dWorldSetCFM(world, dReal(1 / (h * k + c)));
  dBodyID b = makeSphereBody(world, dReal(m), 0.1f, 0, 0, 0);
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, b, nullptr);
  dJointSetBallAnchor(j, 0, 0, 0);  // at the body's centre: the motion stays a translation
  dBodySetPosition(b, 0.1f, 0, 0);

  // Upward zero crossings of x and the peaks between them.
  std::vector<double> crossings, peaks;
  double prevX = 0.1, peak = 0;
  for (int n = 1; n <= 3000; ++n) {
    stepWorld(world, GetParam(), dReal(h));
    const double x = dBodyGetPosition(b)[0];
    peak = std::max(peak, x);
    if (prevX < 0 && x >= 0) {
      crossings.push_back(h * (n - 1 + (-prevX) / (x - prevX)));
      peaks.push_back(peak);
      peak = 0;
    }
    prevX = x;
  }
  ASSERT_GE(crossings.size(), 3u);
  const double wd = std::sqrt(k / m - (c / (2 * m)) * (c / (2 * m)));
  const double period = (crossings.back() - crossings.front()) / (crossings.size() - 1);
  EXPECT_NEAR(period, 2 * M_PI / wd, 0.01 * 2 * M_PI / wd);
  // Successive positive peaks, one period apart, shrink by exp(-c T / 2m); the implicit step adds a damping
  // of about h w^2 / 2 per second of its own.
  const double ratio = peaks[2] / peaks[1];
  EXPECT_NEAR(std::log(ratio) / period, -c / (2 * m) - h * (k / m) / 2, 0.1);
}

// A body hanging from a ball joint under a body held by a fixed joint: the joint's forces on its two bodies
// are equal and opposite, and the one on the hanging body carries its weight.
TEST_P(WorldMechanics, JointFeedbackOnTwoBodiesIsEqualAndOppositeAndCarriesTheWeight) {
  dWorldSetGravity(world, 0, 0, -kG);
  const dReal hangingMass = 3;
  dBodyID top = makeSphereBody(world, 1, 0.1f, 0, 0, 2);
  dBodyID hanging = makeSphereBody(world, hangingMass, 0.1f, 0, 0, 1);
  dJointID hold = dJointCreateFixed(world, nullptr);
  dJointAttach(hold, top, nullptr);
  dJointSetFixed(hold);
  dJointID ball = dJointCreateBall(world, nullptr);
  dJointAttach(ball, top, hanging);
  dJointSetBallAnchor(ball, 0, 0, 2);
  dJointFeedback fb;
  dJointSetFeedback(ball, &fb);
  for (int n = 0; n < 100; ++n) stepWorld(world, GetParam(), 0.01f);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(fb.f1[k], -fb.f2[k], 1e-3 * hangingMass * kG);
    EXPECT_NEAR(fb.f2[k] + (k == 2 ? -hangingMass * kG : 0), 0, 1e-3 * hangingMass * kG);
  }
  // The hanging body is at rest, so the joint's force and gravity balance on it.
  EXPECT_NEAR(dBodyGetLinearVel(hanging)[2], 0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, WorldMechanics, ::testing::Values(Stepper::Exact, Stepper::Quick),
                         stepperName);

}  // namespace
