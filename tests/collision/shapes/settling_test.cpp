// Bodies settling on a static floor under gravity, driven by the colliders' contacts: each comes to rest at
// the height its shape and the floor give in closed form.
#include <cmath>

#include <kyn/kyn.h>

#include "support.h"

namespace {

using shapetest::V3;
using shapetest::v3;

// One dynamic geom on a body against one static floor geom, stepped with contact joints.
class Settling : public shapetest::Library {
 protected:
  void SetUp() override {
    shapetest::Library::SetUp();
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81f);
    // Deep starting penetrations are worked off at a walking pace rather than in one step.
    dWorldSetContactMaxCorrectingVel(world, 0.5f);
    contacts = dJointGroupCreate(0);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    if (floor) dGeomDestroy(floor);
    if (shape) dGeomDestroy(shape);
    dWorldDestroy(world);
    shapetest::Library::TearDown();
  }
  void attach(dGeomID g, const dMass &m, V3 pos, const dReal *R) {
    shape = g;
    body = dBodyCreate(world);
    dBodySetMass(body, &m);
    dBodySetPosition(body, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    dBodySetRotation(body, R);
    dGeomSetBody(g, body);
  }
  void run(double seconds) {
    const dReal dt = 0.005f;
    for (int i = 0; i < int(seconds / dt); ++i) {
      dContact c[8];
      const int n = dCollide(shape, floor, 8, &c[0].geom, sizeof(dContact));
      for (int k = 0; k < n; ++k) {
        c[k].surface = dSurfaceParameters{};
        c[k].surface.mu = dInfinity;
        dJointAttach(dJointCreateContact(world, contacts, &c[k]), body, nullptr);
      }
      dWorldQuickStep(world, dt);
      dJointGroupEmpty(contacts);
    }
  }

  dWorldID world = nullptr;
  dJointGroupID contacts = nullptr;
  dBodyID body = nullptr;
  dGeomID shape = nullptr;
  dGeomID floor = nullptr;
};

// A slab 10 x 10 x 1 whose top face is z = 0.
dGeomID slabFloor() {
  dGeomID g = dCreateBox(nullptr, 10, 10, 1);
  dGeomSetPosition(g, 0, 0, -0.5f);
  return g;
}

// A capsule lying with its axis inside the slab is pushed up through the top face, not sideways, and rests
// on it with its axis one radius up.
TEST_F(Settling, CapsuleSunkIntoASlabRisesOntoItsTop) {
  floor = slabFloor();
  dMatrix3 lying;
  shapetest::rotationAboutAxis(lying, {0, 1, 0}, M_PI / 2);
  dMass m;
  dMassSetCapsule(&m, 1000, 3, 0.2f, 1);
  attach(dCreateCapsule(nullptr, 0.2f, 1), m, {0.5, -0.3, -0.1}, lying);
  run(3);
  const V3 p = v3(dBodyGetPosition(body));
  EXPECT_NEAR(p.z, 0.2, 0.01);
  EXPECT_NEAR(p.x, 0.5, 0.05);
  EXPECT_NEAR(p.y, -0.3, 0.05);
}

// A box tipped less than its tipping angle onto a plane falls back onto its base face and rests with its
// centre half its height up.
TEST_F(Settling, TippedBoxFallsBackOntoItsBase) {
  floor = dCreatePlane(nullptr, 0, 0, 1, 0);
  // Tipping about the x axis over a base edge 0.3 from the centre, with the centre 0.4 up, needs
  // atan(0.3/0.4) = 36.9 degrees: 25 degrees comes back.
  dMatrix3 tipped;
  shapetest::rotationAboutAxis(tipped, {1, 0, 0}, 25 * M_PI / 180);
  dMass m;
  dMassSetBox(&m, 500, 0.4f, 0.6f, 0.8f);
  attach(dCreateBox(nullptr, 0.4f, 0.6f, 0.8f), m, {0, 0, 0.6}, tipped);
  run(3);
  EXPECT_NEAR(dBodyGetPosition(body)[2], 0.4, 0.01);
  EXPECT_GT(dBodyGetRotation(body)[10], 0.999);  // local z upright
}

TEST_F(Settling, SphereRestsOnASlab) {
  floor = slabFloor();
  const dReal I[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  dMass m;
  dMassSetSphere(&m, 1000, 0.25f);
  attach(dCreateSphere(nullptr, 0.25f), m, {1, 2, 0.5}, I);
  run(2);
  const V3 p = v3(dBodyGetPosition(body));
  EXPECT_NEAR(p.z, 0.25, 0.01);
  EXPECT_NEAR(p.x, 1, 1e-3);
  EXPECT_NEAR(p.y, 2, 1e-3);
}

}  // namespace
