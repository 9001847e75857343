// Whole scenes through the public interface: collision, contact joints and stepping held against the
// mechanics of bouncing, resting and rolling bodies, and a scene's memory returned block for block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include <kyn/kyn.h>

#include "support/memory_ledger.h"

namespace {

typedef void StepFn(dWorldID, dReal);

// A world with a hash space, a ground plane z = 0 and a contact group refilled every step.
class Scene {
 public:
  explicit Scene(dReal gx = 0, dReal gy = 0, dReal gz = -9.81f) {
    dInitKYN();
    world = dWorldCreate();
    dWorldSetGravity(world, gx, gy, gz);
    space = dHashSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    ground = dCreatePlane(space, 0, 0, 1, 0);
    surface = dSurfaceParameters{};
  }
  ~Scene() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);  // with cleanup on, takes its geoms along
    dWorldDestroy(world);
    dCloseKYN();
  }
  dBodyID addSphere(dReal radius, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dMassSetSphere(&m, 1000, radius);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    dGeomSetBody(dCreateSphere(space, radius), b);
    return b;
  }
  // A capsule whose axis (its local z) lies along the world x axis.
  dBodyID addLyingCapsule(dReal radius, dReal length, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dMassSetCapsule(&m, 1000, 3, radius, length);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 1, 0, dPI / 2);
    dBodySetRotation(b, R);
    dGeomSetBody(dCreateCapsule(space, radius, length), b);
    return b;
  }
  void step(StepFn *stepper, dReal dt) {
    dSpaceCollide(space, this, &Scene::nearCallback);
    stepper(world, dt);
    dJointGroupEmpty(contacts);
  }

  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
  dGeomID ground;
  dSurfaceParameters surface;
  int badContacts = 0;  // contacts with a negative depth or a normal that is not unit length

 private:
  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Scene *scene = static_cast<Scene *>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    dContact contact[8];
    const int n = dCollide(o1, o2, 8, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      const dReal *nrm = contact[i].geom.normal;
      if (contact[i].geom.depth < 0 || std::fabs(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2] - 1) > 1e-4f)
        scene->badContacts++;
      contact[i].surface = scene->surface;
      dJointID j = dJointCreateContact(scene->world, scene->contacts, &contact[i]);
      dJointAttach(j, b1, b2);
    }
  }
};

struct Stepper {
  const char *name;
  StepFn *fn;
};
const Stepper kSteppers[] = {{"exact", dWorldStep}, {"iterative", dWorldQuickStep}};

// A ball dropped from rest onto a floor with restitution e leaves with e times its impact speed, so it
// climbs back to e^2 of the drop height.
TEST(ContactScene, BounceReachesRestitutionSquaredOfTheDropHeight) {
  const dReal radius = 0.1f, drop = 1, e = 0.5f, dt = 0.001f;
  for (const Stepper &s : kSteppers) {
    SCOPED_TRACE(s.name);
    Scene scene;
    // The default CFM makes the contact a little soft: for this 4 kg ball the mixing term CFM/h is 4 % of
    // the inverse mass and takes 4 % off the velocity change. A near-rigid contact shows restitution alone.
    dWorldSetCFM(scene.world, 1e-8f);
    scene.surface.mode = dContactBounce;
    scene.surface.mu = 0;
    scene.surface.bounce = e;
    scene.surface.bounce_vel = 0.1f;
    dBodyID ball = scene.addSphere(radius, 0, 0, radius + drop);
    bool bounced = false;
    dReal peak = 0;
    for (int i = 0; i < 1600; ++i) {
      scene.step(s.fn, dt);
      const dReal vz = dBodyGetLinearVel(ball)[2];
      const dReal height = dBodyGetPosition(ball)[2] - radius;
      if (!bounced && vz > 0) bounced = true;
      if (bounced) {
        peak = std::fmax(peak, height);
        if (vz < 0) break;  // past the first peak
      }
    }
    ASSERT_TRUE(bounced);
    EXPECT_NEAR(e * e * drop, peak, 0.1 * e * e * drop);
    EXPECT_EQ(0, scene.badContacts);
  }
}

// Dropped on the floor, a ball and a lying capsule come to rest with their centres one radius up.
TEST(ContactScene, SphereAndCapsuleComeToRestAtTheirRadius) {
  for (const Stepper &s : kSteppers) {
    SCOPED_TRACE(s.name);
    Scene scene;
    scene.surface.mode = dContactApprox1;
    scene.surface.mu = 0.5f;
    dBodyID ball = scene.addSphere(0.5f, 0, 0, 0.8f);
    dBodyID capsule = scene.addLyingCapsule(0.3f, 1, 3, 0, 0.6f);
    for (int i = 0; i < 300; ++i) scene.step(s.fn, 0.01f);
    EXPECT_NEAR(0.5f, dBodyGetPosition(ball)[2], 0.01f);
    EXPECT_NEAR(0.3f, dBodyGetPosition(capsule)[2], 0.01f);
    for (dBodyID b : {ball, capsule}) {
      const dReal *v = dBodyGetLinearVel(b);
      EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.01f);
    }
    // The capsule still lies flat: its axis stays horizontal.
    EXPECT_NEAR(0, dBodyGetRotation(capsule)[8 + 2], 0.01f);
    EXPECT_EQ(0, scene.badContacts);
  }
}

// On a slope of angle theta a solid ball (I = 2/5 m r^2) rolling without slipping accelerates at
// (5/7) g sin(theta) and spins at v / r; without friction it slides at g sin(theta) without spinning.
// The slope is the floor with gravity tilted by theta about the y axis.
TEST(ContactScene, BallRollsDownASlopeAtFiveSeventhsOfGSinTheta) {
  const double theta = 0.3, g = 9.81, T = 1;
  const dReal radius = 0.5f, dt = 0.002f;
  const struct {
    const char *name;
    dReal mu;
    double acceleration;
    bool rolls;
  } cases[] = {{"rolling", dInfinity, 5.0 / 7.0 * g * std::sin(theta), true},
               {"sliding", 0, g * std::sin(theta), false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(dReal(g * std::sin(theta)), 0, dReal(-g * std::cos(theta)));
    scene.surface.mu = c.mu;
    dBodyID ball = scene.addSphere(radius, 0, 0, radius);
    const int steps = int(T / dt + 0.5);
    for (int i = 0; i < steps; ++i) scene.step(dWorldStep, dt);
    const double distance = dBodyGetPosition(ball)[0];
    EXPECT_NEAR(0.5 * c.acceleration * T * T, distance, 0.02 * 0.5 * c.acceleration * T * T);
    const double v = dBodyGetLinearVel(ball)[0];
    EXPECT_NEAR(c.acceleration * T, v, 0.02 * c.acceleration * T);
    const double spin = dBodyGetAngularVel(ball)[1];
    EXPECT_NEAR(c.rolls ? v / radius : 0, spin, 0.02 * v / radius);
    EXPECT_NEAR(radius, dBodyGetPosition(ball)[2], 0.01);
  }
}

TEST(ContactScene, ASteppedSceneReturnsEveryBlockWithItsSize) {
  kyntest::MemoryLedger ledger;
  {
    Scene scene;
    scene.surface.mode = dContactApprox1 | dContactBounce;
    scene.surface.mu = 0.8f;
    scene.surface.bounce = 0.2f;
    scene.surface.bounce_vel = 0.5f;
    dWorldSetAutoDisableFlag(scene.world, 1);
    dWorldSetAutoDisableAverageSamplesCount(scene.world, 4);
    dBodyID balls[6];
    for (int i = 0; i < 6; ++i) balls[i] = scene.addSphere(0.2f, 0.3f * i, 0.1f * (i % 2), 0.3f + 0.45f * i);
    dBodyID capsule = scene.addLyingCapsule(0.15f, 0.6f, -1, 0, 0.5f);
    dJointID ball = dJointCreateBall(scene.world, nullptr);
    dJointAttach(ball, balls[0], balls[1]);
    dJointSetBallAnchor(ball, 0.15f, 0.05f, 0.5f);
    dJointID hinge = dJointCreateHinge(scene.world, nullptr);
    dJointAttach(hinge, capsule, nullptr);
    dJointSetHingeAnchor(hinge, -1, 0, 1);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    dGeomID loose = dCreateSphere(scene.space, 0.1f);  // a geom without a body
    dGeomSetPosition(loose, 5, 5, 0.05f);
    for (int i = 0; i < 40; ++i) scene.step(i % 2 ? dWorldStep : dWorldQuickStep, 0.01f);
    dJointDestroy(ball);
    dBodyDestroy(balls[5]);  // its geom survives in the space
  }
  EXPECT_GT(ledger.allocations(), 20);
  EXPECT_EQ(0, ledger.faults());
  EXPECT_EQ(0u, ledger.liveBlocks());
}

}  // namespace
