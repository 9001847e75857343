// Cylinders and transform-carried shapes moving under gravity on contacts from their colliders, held to the
// mechanics of rolling and resting bodies.
#include <cmath>
#include <vector>

#include <kyn/kyn.h>

#include "support.h"

namespace {

using shapetest::V3;
using shapetest::v3;
using shapetest::dot;

constexpr double kG = 9.81;

class Motion : public shapetest::Library {
 protected:
  void SetUp() override {
    shapetest::Library::SetUp();
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -dReal(kG));
    contacts = dJointGroupCreate(0);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    for (dGeomID g : geoms) dGeomDestroy(g);
    dWorldDestroy(world);
    shapetest::Library::TearDown();
  }
  // One step: every dynamic geom against the floor, contact joints with unbounded friction.
  void step(dReal dt, bool exact) {
    for (dGeomID g : movers) {
      dContact c[8];
      const int n = dCollide(g, floor, 8, &c[0].geom, sizeof(dContact));
      for (int k = 0; k < n; ++k) {
        c[k].surface = dSurfaceParameters{};
        c[k].surface.mu = dInfinity;
        dJointAttach(dJointCreateContact(world, contacts, &c[k]), dGeomGetBody(g), nullptr);
      }
    }
    if (exact)
      dWorldStep(world, dt);
    else
      dWorldQuickStep(world, dt);
    dJointGroupEmpty(contacts);
  }
  dGeomID own(dGeomID g) {
    geoms.push_back(g);
    return g;
  }

  dWorldID world = nullptr;
  dJointGroupID contacts = nullptr;
  dGeomID floor = nullptr;
  std::vector<dGeomID> movers;
  std::vector<dGeomID> geoms;
};

// A solid cylinder rolling without slipping down an incline of angle theta: m*g*sin(theta) - f = m*a and
// f*r = (m*r^2/2)*(a/r) give a = (2/3)*g*sin(theta).
TEST_F(Motion, CylinderRollsDownAnInclineAtTwoThirdsGSinTheta) {
  const double theta = 0.3, r = 0.4, length = 1;
  const V3 n = {std::sin(theta), 0, std::cos(theta)};     // the incline's upward normal
  const V3 down = {std::cos(theta), 0, -std::sin(theta)};  // downhill along the surface
  floor = own(dCreatePlane(nullptr, dReal(n.x), dReal(n.y), dReal(n.z), 0));
  dBodyID body = dBodyCreate(world);
  dMass m;
  dMassSetCylinderTotal(&m, 1, 3, dReal(r), dReal(length));
  dBodySetMass(body, &m);
  dMatrix3 lying;  // the axis along world y, level across the slope
  shapetest::rotationAboutAxis(lying, {1, 0, 0}, M_PI / 2);
  dBodySetRotation(body, lying);
  const V3 start = r * n;
  dBodySetPosition(body, dReal(start.x), dReal(start.y), dReal(start.z));
  dGeomID cyl = own(dCreateCylinder(nullptr, dReal(r), dReal(length)));
  dGeomSetBody(cyl, body);
  movers.push_back(cyl);

  const dReal dt = 0.002f;
  const int steps = 500;  // one second
  for (int i = 0; i < steps; ++i) step(dt, true);
  const double t = steps * dt;
  const double expected = 2.0 / 3.0 * kG * std::sin(theta);
  const V3 v = v3(dBodyGetLinearVel(body));
  EXPECT_NEAR(dot(v, down), expected * t, 0.02 * expected * t);
  const V3 p = v3(dBodyGetPosition(body));
  EXPECT_NEAR(dot(p - start, down), 0.5 * expected * t * t, 0.03 * 0.5 * expected * t * t);
  EXPECT_NEAR(dot(p, n), r, 0.01 * r);  // on the surface, not sinking or hopping
  // Rolling: the spin matches the speed, omega*r = v.
  const V3 w = v3(dBodyGetAngularVel(body));
  EXPECT_NEAR(std::fabs(w.y) * r, dot(v, down), 0.02 * expected * t);
}

TEST_F(Motion, CylinderRestsOnItsSideAtItsRadiusAndOnACapAtHalfItsLength) {
  floor = own(dCreatePlane(nullptr, 0, 0, 1, 0));
  const double r = 0.3, length = 1.2;
  dMass m;
  dMassSetCylinderTotal(&m, 1, 3, dReal(r), dReal(length));

  dBodyID lying = dBodyCreate(world);
  dBodySetMass(lying, &m);
  dMatrix3 side;
  shapetest::rotationAboutAxis(side, {0, 1, 0}, M_PI / 2);
  dBodySetRotation(lying, side);
  dBodySetPosition(lying, -2, 0, dReal(r + 0.05));
  dGeomID a = own(dCreateCylinder(nullptr, dReal(r), dReal(length)));
  dGeomSetBody(a, lying);

  dBodyID standing = dBodyCreate(world);
  dBodySetMass(standing, &m);
  dBodySetPosition(standing, 2, 0, dReal(0.5 * length + 0.05));
  dGeomID b = own(dCreateCylinder(nullptr, dReal(r), dReal(length)));
  dGeomSetBody(b, standing);
  movers = {a, b};

  const dReal dt = 0.005f;
  for (int i = 0; i < 400; ++i) step(dt, false);
  double largestSpin = 0, largestTilt = 0;
  for (int i = 0; i < 200; ++i) {
    step(dt, false);
    largestSpin = std::max(largestSpin, shapetest::norm(v3(dBodyGetAngularVel(standing))));
    largestTilt = std::max(largestTilt, 1 - double(dBodyGetRotation(standing)[10]));
  }
  EXPECT_NEAR(dBodyGetPosition(lying)[2], r, 0.01 * r);
  EXPECT_NEAR(dBodyGetRotation(lying)[10], 0, 1e-3);  // the axis stays level
  EXPECT_NEAR(dBodyGetPosition(standing)[2], 0.5 * length, 0.01 * r);
  EXPECT_LT(largestSpin, 1e-2);  // no rocking on the rim contacts
  EXPECT_LT(largestTilt, 1e-5);
}

// Two equal spheres carried by transforms at x = -1 and x = +1 on one body whose centre of mass lies
// between them: dropped on the floor, the body comes to rest level, both spheres on the floor.
TEST_F(Motion, BodyCarryingTwoSpheresRestsLevel) {
  floor = own(dCreatePlane(nullptr, 0, 0, 1, 0));
  const dReal r = 0.25f;
  dBodyID body = dBodyCreate(world);
  dMass total, part;
  dMassSetZero(&total);
  for (double x : {-1.0, 1.0}) {
    dMassSetSphereTotal(&part, 0.5f, r);
    dMassTranslate(&part, dReal(x), 0, 0);
    dMassAdd(&total, &part);
  }
  EXPECT_NEAR(total.c[0], 0, 1e-6);
  // The body's frame sits at the centre of mass, as the integrator expects.
  dMassTranslate(&total, -total.c[0], -total.c[1], -total.c[2]);
  dBodySetMass(body, &total);
  dMatrix3 tilt;
  shapetest::rotationAboutAxis(tilt, {0, 1, 0}, 0.2);  // released tilted, one sphere first
  dBodySetRotation(body, tilt);
  dBodySetPosition(body, 0, 0, 1);
  for (double x : {-1.0, 1.0}) {
    dGeomID t = own(dCreateGeomTransform(nullptr));
    dGeomID s = dCreateSphere(nullptr, r);
    dGeomSetPosition(s, dReal(x), 0, 0);
    dGeomTransformSetGeom(t, s);
    dGeomTransformSetCleanup(t, 1);
    dGeomSetBody(t, body);
    movers.push_back(t);
  }
  const dReal dt = 0.005f;
  for (int i = 0; i < 800; ++i) step(dt, false);
  EXPECT_NEAR(dBodyGetPosition(body)[2], r, 0.02 * r);
  const dReal *R = dBodyGetRotation(body);
  EXPECT_NEAR(R[8], 0, 2e-3);  // the body's x axis is level: both spheres at the same height
  EXPECT_LT(shapetest::norm(v3(dBodyGetLinearVel(body))), 1e-2);
}

}  // namespace
