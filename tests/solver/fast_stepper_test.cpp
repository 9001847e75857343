// The joint-by-joint stepper against mechanics: a pendulum's period, a sphere at rest on the ground, a box
// sliding to a stop under friction, a hanging chain; seeded runs repeat exactly; waking stops at the set depth.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <kyn/kyn.h>

#include "stepping_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr dReal kG = dReal(9.81);

class FastStepper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitKYN2(0), 1);
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -kG);
    space = dSimpleSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    std::memset(&surface, 0, sizeof surface);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
    dWorldSetAutoEnableDepthSF1(nullptr, 2);
    dCloseKYN();
  }

  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    FastStepper *self = static_cast<FastStepper *>(data);
    dContact contact[4];
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface = self->surface;
      dJointAttach(dJointCreateContact(self->world, self->contacts, &contact[i]), dGeomGetBody(o1),
                   dGeomGetBody(o2));
    }
  }
  void step(dReal h, int iterations) {
    dSpaceCollide(space, this, &FastStepper::nearCallback);
    dWorldStepFast1(world, h, iterations);
    dJointGroupEmpty(contacts);
  }

  dWorldID world = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  dSurfaceParameters surface;
};

// A sphere of radius r on a light hinge at distance L below the axis is a physical pendulum:
// T = 2 pi sqrt(I / (m g L)) with I = 2/5 m r^2 + m L^2 about the axis. Released at 0.05 rad, the period is
// timed between the first and the fifth upward crossing of the vertical.
TEST_F(FastStepper, SmallHingePendulumSwingsWithThePhysicalPendulumsPeriod) {
  const dReal L = 1, r = dReal(0.2), theta0 = dReal(0.05);
  dBodyID bob = makeSphereBody(world, 1, r, L * std::sin(theta0), 0, -L * std::cos(theta0));
  dJointID hinge = dJointCreateHinge(world, nullptr);
  dJointAttach(hinge, bob, nullptr);
  dJointSetHingeAnchor(hinge, 0, 0, 0);
  dJointSetHingeAxis(hinge, 0, 1, 0);

  const double I = 0.4 * r * r + L * L;
  const double expected = 2 * kPi * std::sqrt(I / (kG * L));
  const dReal h = dReal(0.001);
  std::vector<double> crossings;
  double previous = dBodyGetPosition(bob)[0];
  for (int i = 1; i <= 12000 && crossings.size() < 5; ++i) {
    dWorldStepFast1(world, h, 4);
    const double x = dBodyGetPosition(bob)[0];
    if (previous < 0 && x >= 0) crossings.push_back(h * (i - 1 + previous / (previous - x)));
    previous = x;
  }
  ASSERT_EQ(crossings.size(), 5u);
  const double period = (crossings[4] - crossings[0]) / 4;
  EXPECT_NEAR(period, expected, 0.01 * expected);
}

// Dropped from 1 m, a sphere comes to rest on the ground at its radius, within the surface layer.
TEST_F(FastStepper, SphereDroppedOnPlaneRestsAtItsRadius) {
  dWorldSetContactSurfaceLayer(world, dReal(0.001));
  dCreatePlane(space, 0, 0, 1, 0);
  const dReal r = dReal(0.5);
  dBodyID ball = makeSphereBody(world, 1, r, 0, 0, 1);
  dGeomSetBody(dCreateSphere(space, r), ball);
  surface.mode = dContactApprox1;
  surface.mu = 1;
  for (int i = 0; i < 300; ++i) step(dReal(0.01), 10);
  EXPECT_NEAR(dBodyGetPosition(ball)[2], r, 0.005);
  EXPECT_NEAR(dBodyGetLinearVel(ball)[2], 0, 0.01);
}

// A sphere set sliding at v0 without spin on the ground with Coulomb friction ends up rolling at 5/7 v0,
// whatever the friction coefficient (friction acts until the contact point stops slipping), after a slip of
// t = 2 v0 / (7 mu g). The friction rows take their bounds from the normal row's force in every sub-step.
// The contact stays where the host found it for the whole step while the ball rolls on over the sub-steps,
// which lends the normal force a small lever arm: the step is kept short so that this stays far below 1 %.
TEST_F(FastStepper, SlidingSphereEndsRollingAtFiveSeventhsOfItsSpeed) {
  dCreatePlane(space, 0, 0, 1, 0);
  const dReal r = dReal(0.5);
  dBodyID ball = makeSphereBody(world, 1, r, 0, 0, r);
  dGeomSetBody(dCreateSphere(space, r), ball);
  surface.mode = dContactApprox1;
  surface.mu = dReal(0.5);
  for (int i = 0; i < 20; ++i) step(dReal(0.01), 10);  // settle onto the ground
  const dReal v0 = 2;
  dBodySetLinearVel(ball, v0, 0, 0);
  dBodySetAngularVel(ball, 0, 0, 0);
  for (int i = 0; i < 250; ++i) step(dReal(0.002), 10);  // 0.5 s, four times the slip
  const double rolling = 5.0 / 7.0 * v0;
  EXPECT_NEAR(dBodyGetLinearVel(ball)[0], rolling, 0.01 * rolling);
  EXPECT_NEAR(dBodyGetAngularVel(ball)[1], rolling / r, 0.01 * rolling / r);
}

// Ten hinged links released horizontal from a world anchor come to hang straight down below it, each
// link's centre at its own depth on the vertical through the anchor.
TEST_F(FastStepper, ChainOfTenLinksHangsStraightBelowItsAnchor) {
  const int links = 10;
  const dReal len = dReal(0.5);
  dMass m;
  dMassSetBoxTotal(&m, 1, len, dReal(0.1), dReal(0.1));
  std::vector<dBodyID> body;
  dBodyID previous = nullptr;
  for (int i = 0; i < links; ++i) {
    dBodyID b = dBodyCreate(world);
    dBodySetMass(b, &m);
    dBodySetPosition(b, (i + dReal(0.5)) * len, 0, 0);
    dBodySetDamping(b, dReal(0.0005), dReal(0.0005));
    dJointID j = dJointCreateHinge(world, nullptr);
    if (previous)
      dJointAttach(j, previous, b);
    else
      dJointAttach(j, b, nullptr);
    dJointSetHingeAnchor(j, i * len, 0, 0);
    dJointSetHingeAxis(j, 0, 1, 0);
    body.push_back(b);
    previous = b;
  }
  for (int i = 0; i < 2000; ++i) dWorldStepFast1(world, dReal(0.005), 20);
  for (int i = 0; i < links; ++i) {
    const dReal *p = dBodyGetPosition(body[i]);
    EXPECT_NEAR(p[0], 0, 0.02) << "link " << i;
    EXPECT_NEAR(p[1], 0, 1e-4) << "link " << i;
    EXPECT_NEAR(p[2], -(i + 0.5) * len, 0.02) << "link " << i;
  }
}

// The joint order of every sub-step comes from the library's generator: the same seed gives the same run to
// the bit, and a different seed a different one.
TEST_F(FastStepper, RunsFromTheSameSeedAreBitIdentical) {
  auto run = [](unsigned long seed) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -kG);
    dSpaceID s = dSimpleSpaceCreate(nullptr);
    dJointGroupID group = dJointGroupCreate(0);
    dCreatePlane(s, 0, 0, 1, 0);
    std::vector<dBodyID> bodies;
    for (int i = 0; i < 6; ++i) {
      dBodyID b = dBodyCreate(w);
      dMass m;
      dMassSetBoxTotal(&m, 1, 1, 1, 1);
      dBodySetMass(b, &m);
      dBodySetPosition(b, dReal(0.3) * (i % 2), dReal(0.2) * (i % 3), dReal(0.5) + dReal(1.05) * i);
      dGeomSetBody(dCreateBox(s, 1, 1, 1), b);
      bodies.push_back(b);
    }
    struct Ctx {
      dWorldID w;
      dJointGroupID g;
    } ctx{w, group};
    auto near = [](void *data, dGeomID o1, dGeomID o2) {
      Ctx *c = static_cast<Ctx *>(data);
      dContact contact[4];
      const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
      for (int i = 0; i < n; ++i) {
        std::memset(&contact[i].surface, 0, sizeof contact[i].surface);
        contact[i].surface.mode = dContactApprox1;
        contact[i].surface.mu = dReal(0.6);
        dJointAttach(dJointCreateContact(c->w, c->g, &contact[i]), dGeomGetBody(o1), dGeomGetBody(o2));
      }
    };
    dRandSetSeed(seed);
    for (int i = 0; i < 150; ++i) {
      dSpaceCollide(s, &ctx, near);
      dWorldStepFast1(w, dReal(0.01), 5);
      dJointGroupEmpty(group);
    }
    std::vector<dReal> state;
    for (dBodyID b : bodies) {
      state.insert(state.end(), dBodyGetPosition(b), dBodyGetPosition(b) + 3);
      state.insert(state.end(), dBodyGetQuaternion(b), dBodyGetQuaternion(b) + 4);
      state.insert(state.end(), dBodyGetLinearVel(b), dBodyGetLinearVel(b) + 3);
    }
    dJointGroupDestroy(group);
    dSpaceDestroy(s);
    dWorldDestroy(w);
    return state;
  };
  const std::vector<dReal> a = run(42), b = run(42), c = run(43);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(dReal)));
  EXPECT_NE(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(dReal)));
}

// A row of bodies joined by ball joints, all asleep but the first: each step wakes `depth` more links beyond
// the awake ones, and a joint to a body left asleep holds its awake neighbour as the static world would.
TEST_F(FastStepper, WakingReachesOnlyTheSetDepthPerStep) {
  dWorldSetGravity(world, 0, 0, 0);
  const int n = 10;
  for (int depth : {0, 1, 2, 3}) {
    dWorldSetAutoEnableDepthSF1(nullptr, depth);
    std::vector<dBodyID> body;
    for (int i = 0; i < n; ++i) body.push_back(makeSphereBody(world, 1, dReal(0.1), dReal(i), 0, 0));
    for (int i = 0; i + 1 < n; ++i) {
      dJointID j = dJointCreateBall(world, nullptr);
      dJointAttach(j, body[i], body[i + 1]);
      dJointSetBallAnchor(j, i + dReal(0.5), 0, 0);
    }
    for (int i = 1; i < n; ++i) dBodyDisable(body[i]);
    dBodySetLinearVel(body[0], 0, 1, 0);
    for (int steps = 1; steps <= 3; ++steps) {
      dWorldStepFast1(world, dReal(0.01), 3);
      const int expectedAwake = std::min(n, 1 + steps * depth);
      int awake = 0;
      for (int i = 0; i < n; ++i) awake += dBodyIsEnabled(body[i]) ? 1 : 0;
      EXPECT_EQ(awake, expectedAwake) << "depth " << depth << " after " << steps << " steps";
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(dBodyIsEnabled(body[i]) != 0, i < expectedAwake) << "depth " << depth << " body " << i;
    }
    if (depth == 0) {
      // Held by the joint to its sleeping neighbour, the first body only turns about the joint's anchor.
      const dReal *p = dBodyGetPosition(body[0]);
      EXPECT_NEAR(std::hypot(p[0] - 0.5, p[1]), 0.5, 1e-3);
    }
    for (dBodyID b : body) dBodyDestroy(b);
  }
}

// A joint the host disabled still holds in this stepper, and its feedback carries the last sub-step's force:
// a body hanging at rest on a ball joint is held up by its weight.
TEST_F(FastStepper, DisabledJointStillHoldsAndFeedbackCarriesTheWeight) {
  const dReal mass = 2;
  dBodyID b = makeSphereBody(world, mass, dReal(0.1), 0, 0, -1);
  dJointID ball = dJointCreateBall(world, nullptr);
  dJointAttach(ball, b, nullptr);
  dJointSetBallAnchor(ball, 0, 0, 0);
  dJointDisable(ball);
  dJointFeedback fb;
  std::memset(&fb, 0, sizeof fb);
  dJointSetFeedback(ball, &fb);
  for (int i = 0; i < 100; ++i) dWorldStepFast1(world, dReal(0.01), 5);
  EXPECT_NEAR(dBodyGetPosition(b)[2], -1, 1e-3);
  EXPECT_NEAR(fb.f1[2], mass * kG, 1e-3 * mass * kG);
  EXPECT_NEAR(fb.f1[0], 0, 1e-3);
}

// With no sub-step nothing moves and the host's forces are dropped; a body without joints falls freely.
TEST_F(FastStepper, SubStepCountEdges) {
  dBodyID b = makeSphereBody(world, 2, dReal(0.1), 0, 0, 0);
  dBodyAddForce(b, 1, 2, 3);
  dWorldStepFast1(world, dReal(0.1), 0);
  EXPECT_EQ(dBodyGetPosition(b)[2], 0);
  EXPECT_EQ(dBodyGetForce(b)[2], 0);
  // Free fall over 10 sub-steps of 0.01 s, each moving by the velocity at its end: z = -g h^2 (1+...+10).
  dWorldStepFast1(world, dReal(0.1), 10);
  EXPECT_NEAR(dBodyGetLinearVel(b)[2], -kG * 0.1, 1e-5);
  EXPECT_NEAR(dBodyGetPosition(b)[2], -kG * 1e-4 * 55, 1e-5);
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

// Once a world has stepped at its size, its steps take nothing from the memory hooks: the joints' rows and
// the solver's work memory come from the world's step arena, each joint's small system from the stack.
TEST(FastStepperMemory, NoAllocationAfterTheFirstStep) {
  dSetAllocHandler(countingAlloc);
  dSetReallocHandler(countingRealloc);
  dSetFreeHandler(releasing);
  dWorldID w = dWorldCreate();
  dWorldSetGravity(w, 0, 0, -kG);
  dBodyID previous = nullptr;
  for (int i = 0; i < 30; ++i) {
    dBodyID b = makeSphereBody(w, 1, dReal(0.1), dReal(0.5) + i, 0, 0);
    dJointID j = dJointCreateHinge(w, nullptr);
    if (previous)
      dJointAttach(j, previous, b);
    else
      dJointAttach(j, b, nullptr);
    dJointSetHingeAnchor(j, dReal(i), 0, 0);
    dJointSetHingeAxis(j, 0, 1, 0);
    dJointSetHingeParam(j, dParamLoStop, dReal(-0.5));
    dJointSetHingeParam(j, dParamHiStop, dReal(0.5));
    previous = b;
  }
  dWorldStepFast1(w, dReal(0.01), 10);
  g_allocations = 0;
  for (int n = 0; n < 20; ++n) dWorldStepFast1(w, dReal(0.01), 10);
  const size_t during = g_allocations;
  dWorldDestroy(w);
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
  EXPECT_EQ(during, 0u);
}

TEST(FastStepperMisuse, BadArgumentsEndTheProcess) {
  dWorldID w = dWorldCreate();
  EXPECT_DEATH(dWorldStepFast1(nullptr, dReal(0.01), 5), "bad world argument in dWorldStepFast1\\(\\)");
  EXPECT_DEATH(dWorldStepFast1(w, 0, 5), "stepsize must be > 0 in dWorldStepFast1\\(\\)");
  dWorldDestroy(w);
}

}  // namespace
