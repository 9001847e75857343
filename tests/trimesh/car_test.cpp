// A car of a box chassis on four cylinder wheels, each on a hinge-2 joint (steering axis up, wheel axis
// across), driven by the wheel motors across a rough terrain mesh of 100k triangles: it gets across without
// any part sinking through the surface.
#include <cmath>

#include "support.h"

namespace {

using meshtest::Mesh;

class Car : public meshtest::Library {};

double bumps(double x, double y) { return 0.15 * std::sin(0.9 * x) * std::cos(0.7 * y) + 0.05 * std::sin(2.3 * x + 1.7 * y); }

struct Scene {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
};

void nearCallback(void *data, dGeomID a, dGeomID b) {
  Scene *s = static_cast<Scene *>(data);
  dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
  if (ba && bb && dAreConnected(ba, bb)) return;
  dContact c[4];
  const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
  for (int k = 0; k < n; ++k) {
    c[k].surface = dSurfaceParameters{};
    c[k].surface.mode = dContactApprox1;
    c[k].surface.mu = 1.0f;
    dJointAttach(dJointCreateContact(s->world, s->contacts, &c[k]), ba, bb);
  }
}

TEST_F(Car, DrivesAcrossA100kTriangleTerrain) {
  Mesh terrain;
  meshtest::terrain(terrain, 224, 40.0 / 224, bumps);  // 100352 triangles over 40 m x 40 m
  ASSERT_EQ(terrain.triangleCount(), 100352);
  Scene s{dWorldCreate(), dHashSpaceCreate(nullptr), dJointGroupCreate(0)};
  dWorldSetGravity(s.world, 0, 0, -9.81f);
  dWorldSetCFM(s.world, 1e-5f);
  dWorldSetContactSurfaceLayer(s.world, 0.001f);
  dCreateTriMesh(s.space, terrain.build(), nullptr, nullptr, nullptr);

  const double startX = -15, z0 = bumps(startX, 0) + 0.8;
  dBodyID chassis = dBodyCreate(s.world);
  dMass m;
  dMassSetBoxTotal(&m, 200, 2.4f, 1.2f, 0.4f);
  dBodySetMass(chassis, &m);
  dBodySetPosition(chassis, dReal(startX), 0, dReal(z0));
  dGeomSetBody(dCreateBox(s.space, 2.4f, 1.2f, 0.4f), chassis);
  dMatrix3 wheelTurn;  // cylinder axis (local z) across the car, along y
  dRFromAxisAndAngle(wheelTurn, 1, 0, 0, dPI / 2);
  dBodyID wheels[4];
  dJointID hinges[4];
  for (int i = 0; i < 4; ++i) {
    const double wx = startX + (i < 2 ? 1.0 : -1.0), wy = (i % 2 ? 0.75 : -0.75), wz = z0 - 0.35;
    wheels[i] = dBodyCreate(s.world);
    dMassSetCylinderTotal(&m, 15, 3, 0.35f, 0.25f);
    dBodySetMass(wheels[i], &m);
    dBodySetPosition(wheels[i], dReal(wx), dReal(wy), dReal(wz));
    dBodySetRotation(wheels[i], wheelTurn);
    dGeomSetBody(dCreateCylinder(s.space, 0.35f, 0.25f), wheels[i]);
    hinges[i] = dJointCreateHinge2(s.world, nullptr);
    dJointAttach(hinges[i], chassis, wheels[i]);
    dJointSetHinge2Anchor(hinges[i], dReal(wx), dReal(wy), dReal(wz));
    dJointSetHinge2Axis1(hinges[i], 0, 0, 1);
    dJointSetHinge2Axis2(hinges[i], 0, 1, 0);
    dJointSetHinge2Param(hinges[i], dParamLoStop, 0);
    dJointSetHinge2Param(hinges[i], dParamHiStop, 0);
    dJointSetHinge2Param(hinges[i], dParamSuspensionERP, 0.4f);
    dJointSetHinge2Param(hinges[i], dParamSuspensionCFM, 0.002f);
    dJointSetHinge2Param(hinges[i], dParamVel2, -8);  // forwards (+x), about 2.8 m/s at the rim
    dJointSetHinge2Param(hinges[i], dParamFMax2, 60);
  }

  const dReal dt = 0.01f;
  int sunk = 0;
  double lowest = 1;
  for (int step = 0; step < 1000 && dBodyGetPosition(chassis)[0] < 15; ++step) {
    dSpaceCollide(s.space, &s, &nearCallback);
    dWorldQuickStep(s.world, dt);
    dJointGroupEmpty(s.contacts);
    for (dBodyID w : wheels) {
      const dReal *p = dBodyGetPosition(w);
      const double clearance = p[2] - bumps(p[0], p[1]);
      lowest = std::min(lowest, clearance);
      if (clearance < 0.35 - 0.1) ++sunk;  // the axle lower than a tenth below the rim's reach
    }
  }
  const dReal *p = dBodyGetPosition(chassis);
  EXPECT_GT(p[0], 5) << "the car did not get across";
  EXPECT_GT(p[2], bumps(p[0], p[1])) << "the chassis is below the surface";
  EXPECT_EQ(sunk, 0) << "lowest wheel clearance " << lowest;
  dJointGroupDestroy(s.contacts);
  dSpaceDestroy(s.space);
  dWorldDestroy(s.world);
}

}  // namespace
