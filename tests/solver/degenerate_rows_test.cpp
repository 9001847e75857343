// Rows a host can build by accident that carry no direction or make the system singular: the step must stay
// finite and say what happened, instead of turning the island into NaN and aborting far from the cause.
#include <cmath>
#include <cstring>
#include <string>

#include "stepping_fixture.h"

namespace {

std::string lastMessage;
int messages = 0;
void catchMessage(int, const char *msg, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof text, msg, ap);
  lastMessage = text;
  ++messages;
}

class DegenerateRows : public ::testing::TestWithParam<Stepper> {
 protected:
  void SetUp() override {
    ASSERT_EQ(dInitKYN2(0), 1);
    messages = 0;
    lastMessage.clear();
    dSetMessageHandler(catchMessage);
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81f);
    group = dJointGroupCreate(0);
  }
  void TearDown() override {
    dJointGroupDestroy(group);
    dWorldDestroy(world);
    dSetMessageHandler(nullptr);
    dCloseKYN();
  }
  void contact(dBodyID b, dReal nx, dReal ny, dReal nz, dReal mu) {
    dContact c;
    std::memset(&c, 0, sizeof c);
    c.surface.mode = dContactApprox1;
    c.surface.mu = mu;
    c.geom.pos[2] = 0;
    c.geom.normal[0] = nx;
    c.geom.normal[1] = ny;
    c.geom.normal[2] = nz;
    c.geom.depth = 0.01f;
    dJointAttach(dJointCreateContact(world, group, &c), b, nullptr);
  }
  static bool finite(dBodyID b) {
    const dReal *v[4] = {dBodyGetPosition(b), dBodyGetLinearVel(b), dBodyGetAngularVel(b), dBodyGetQuaternion(b)};
    for (const dReal *p : v)
      for (int k = 0; k < 3; ++k)
        if (!std::isfinite(p[k])) return false;
    return true;
  }

  dWorldID world = nullptr;
  dJointGroupID group = nullptr;
};

// A contact whose normal is zero has no direction to push along: it gives no rows, and the body falls.
TEST_P(DegenerateRows, ContactWithZeroNormalGivesNoRows) {
  dWorldSetCFM(world, 0);
  dBodyID b = makeSphereBody(world, 1, 0.5f, 0, 0, 0.5f);
  for (int n = 0; n < 10; ++n) {
    contact(b, 0, 0, 0, 1);
    stepWorld(world, GetParam(), 0.01f);
    dJointGroupEmpty(group);
  }
  ASSERT_TRUE(finite(b));
  EXPECT_NEAR(dBodyGetLinearVel(b)[2], -9.81f * 0.1f, 1e-4);
}

// Redundant rows without CFM: three identical ball joints, and two contacts at one point with opposite
// normals. The exact stepper's matrix is singular; the island keeps finite velocities and the host hears why.
TEST_P(DegenerateRows, RedundantRowsWithoutCfmStayFinite) {
  dWorldSetCFM(world, 0);
  dBodyID hanging = makeSphereBody(world, 1, 0.1f, 0, 0, 1);
  for (int i = 0; i < 3; ++i) {
    dJointID j = dJointCreateBall(world, nullptr);
    dJointAttach(j, hanging, nullptr);
    dJointSetBallAnchor(j, 0, 0, 1.5f);
  }
  dBodyID pinched = makeSphereBody(world, 1, 0.5f, 3, 0, 0.5f);
  for (int n = 0; n < 50; ++n) {
    contact(pinched, 0, 0, 1, 0);
    contact(pinched, 0, 0, -1, 0);
    stepWorld(world, GetParam(), 0.01f);
    dJointGroupEmpty(group);
    ASSERT_TRUE(finite(hanging)) << n;
    ASSERT_TRUE(finite(pinched)) << n;
  }
  // The exact stepper's singular factorisation is reported; the iterative one never divides by a pivot.
  if (GetParam() == Stepper::Exact) {
    EXPECT_GT(messages, 0);
    EXPECT_NE(lastMessage.find("constraint forces are not finite"), std::string::npos) << lastMessage;
  }
}

// A needle: a capsule of radius 1e-6 m and length 10 m, spinning fast as it lies across the ground. Its
// inertia about its axis is 1e13 times smaller than across it, beyond what single precision resolves in the
// world-frame inverse inertia, and the solve blows its spin up. The pose stays a number (its orientation is
// renormalised however large the update, and a spin that overflows is stopped with a report) instead of going
// NaN and aborting the process.
TEST_P(DegenerateRows, NeedleSpinningOnTheGroundStaysFinite) {
  dSpaceID space = dHashSpaceCreate(nullptr);
  dCreatePlane(space, 0, 0, 1, 0);
  dBodyID needle = dBodyCreate(world);
  dMass m;
  dMassSetCapsule(&m, 0.01f, 3, 1e-6f, 10);
  dBodySetMass(needle, &m);
  dGeomSetBody(dCreateCapsule(space, 1e-6f, 10), needle);
  dBodySetPosition(needle, 0, 0, 3.5f);
  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, 1, 0, 1);
  dBodySetRotation(needle, R);
  dBodySetAngularVel(needle, 30, -815, 21);
  struct Frame {
    dWorldID world;
    dJointGroupID group;
  } frame = {world, group};
  auto near = [](void *data, dGeomID o1, dGeomID o2) {
    Frame *f = static_cast<Frame *>(data);
    dContact c[4];
    const int n = dCollide(o1, o2, 4, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      c[i].surface.mode = dContactApprox1;
      c[i].surface.mu = dInfinity;
      dJointAttach(dJointCreateContact(f->world, f->group, &c[i]), dGeomGetBody(o1), dGeomGetBody(o2));
    }
  };
  for (int n = 0; n < 200; ++n) {
    dSpaceCollide(space, &frame, near);
    stepWorld(world, GetParam(), 1 / 30.f);
    dJointGroupEmpty(group);
    ASSERT_TRUE(finite(needle) || messages > 0) << n;
  }
  EXPECT_TRUE(finite(needle));
  dSpaceDestroy(space);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, DegenerateRows, ::testing::Values(Stepper::Exact, Stepper::Quick),
                         stepperName);

// A step so short that its inverse overflows would scale every row's error correction to infinity.
TEST(DegenerateRowsDeathTest, StepSizeWithoutAFiniteInverseIsRefused) {
  dWorldID w = dWorldCreate();
  EXPECT_DEATH(dWorldStep(w, 1e-39f), "stepsize and its inverse must be finite in dWorldStep\\(\\)");
  EXPECT_DEATH(dWorldQuickStep(w, 1e-39f), "stepsize and its inverse must be finite in dWorldQuickStep\\(\\)");
  EXPECT_DEATH(dWorldStep(w, dInfinity), "stepsize and its inverse must be finite in dWorldStep\\(\\)");
  EXPECT_DEATH(dWorldQuickStep(w, -1), "stepsize must be > 0 in dWorldQuickStep\\(\\)");
  dWorldDestroy(w);
}

}  // namespace
