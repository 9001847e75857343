// A rough start: bodies of every shape spawned overlapping each other, some light ones joined by long
// ball-joint rods, released at once. The overlaps push hard and the light rods whip; nothing may turn NaN.
#include <cmath>
#include <cstring>
#include <vector>

#include "stepping_fixture.h"

namespace {

struct RoughWorld {
  dWorldID world = dWorldCreate();
  dSpaceID space = dHashSpaceCreate(nullptr);
  dJointGroupID contacts = dJointGroupCreate(0);
  std::vector<dBodyID> bodies;

  RoughWorld() {
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetCFM(world, 1e-5f);
    dWorldSetQuickStepNumIterations(world, 20);
    dCreatePlane(space, 0, 0, 1, 0);
  }
  ~RoughWorld() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }
  static void near(void *data, dGeomID o1, dGeomID o2) {
    RoughWorld *w = static_cast<RoughWorld *>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    dContact c[4];
    const int n = dCollide(o1, o2, 4, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      std::memset(&c[i].surface, 0, sizeof c[i].surface);
      c[i].surface.mode = dContactApprox1;
      c[i].surface.mu = 0.6f;
      dJointAttach(dJointCreateContact(w->world, w->contacts, &c[i]), b1, b2);
    }
  }
};

TEST(RoughStart, OverlappingBodiesAndLightRodsStayFinite) {
  ASSERT_EQ(dInitKYN2(0), 1);
  {
    RoughWorld w;
    dRandSetSeed(7);
    auto coordinate = [](dReal range) { return (dRandReal() * 2 - 1) * range; };
    for (int i = 0; i < 150; ++i) {
      const bool light = i < 40;
      dBodyID b = dBodyCreate(w.world);
      dMass m;
      dGeomID g;
      const dReal size = 0.2f + 0.3f * dRandReal();
      switch (i % 3) {
        case 0:
          dMassSetSphereTotal(&m, light ? 0.01f : 1, size);
          g = dCreateSphere(w.space, size);
          break;
        case 1:
          dMassSetBoxTotal(&m, light ? 0.01f : 1, size, 2 * size, size);
          g = dCreateBox(w.space, size, 2 * size, size);
          break;
        default:
          dMassSetCapsuleTotal(&m, light ? 0.01f : 1, 3, size / 2, 2 * size);
          g = dCreateCapsule(w.space, size / 2, 2 * size);
          break;
      }
      dBodySetMass(b, &m);
      dGeomSetBody(g, b);
      // A 3 m cube for 150 bodies of about 0.4 m: most start deep inside their neighbours.
      dBodySetPosition(b, coordinate(1.5f), coordinate(1.5f), 1.5f + coordinate(1.5f));
      w.bodies.push_back(b);
    }
    // Long rods between pairs of light bodies: a ball joint anchored at the first body's centre, up to 3 m
    // from the second.
    for (int i = 0; i + 1 < 40; i += 2) {
      dJointID rod = dJointCreateBall(w.world, nullptr);
      dJointAttach(rod, w.bodies[i], w.bodies[i + 1]);
      const dReal *p = dBodyGetPosition(w.bodies[i]);
      dJointSetBallAnchor(rod, p[0], p[1], p[2]);
    }
    for (int n = 0; n < 3000; ++n) {
      dSpaceCollide(w.space, &w, &RoughWorld::near);
      dWorldQuickStep(w.world, 1 / 60.f);
      dJointGroupEmpty(w.contacts);
    }
    for (dBodyID b : w.bodies) {
      const dReal *p = dBodyGetPosition(b), *v = dBodyGetLinearVel(b), *o = dBodyGetAngularVel(b);
      for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::isfinite(p[k]) && std::isfinite(v[k]) && std::isfinite(o[k]));
      }
      EXPECT_GT(p[2], -0.5f);  // pushed apart, not through the ground
    }
  }
  dCloseKYN();
}

}  // namespace
