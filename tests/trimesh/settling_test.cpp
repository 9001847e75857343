// Bodies (spheres, boxes, capsules, cylinders, a box-shaped mesh) dropped on a mesh floor under gravity come to rest as they do on a plane: the same height within
// 1 cm, pushed by upward normals, with either stepper; and a crowd of mixed shapes on a rough terrain mesh
// comes to rest on it without falling through.
#include <random>

#include "support.h"

namespace {

using meshtest::Mesh;

enum class Stepper { Exact, Quick };

class SettlingScene : public meshtest::Library {
 protected:
  void SetUp() override {
    meshtest::Library::SetUp();
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetContactMaxCorrectingVel(world, 0.5f);
    dWorldSetContactSurfaceLayer(world, 0.001f);
    contacts = dJointGroupCreate(0);
    space = dHashSpaceCreate(nullptr);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
    meshtest::Library::TearDown();
  }

  dBodyID drop(dGeomID g, const dMass &m, double x, double y, double z, const dReal *R = nullptr) {
    dBodyID b = dBodyCreate(world);
    dBodySetMass(b, &m);
    dBodySetPosition(b, dReal(x), dReal(y), dReal(z));
    if (R) dBodySetRotation(b, R);
    dGeomSetBody(g, b);
    return b;
  }

  static void nearCallback(void *data, dGeomID a, dGeomID b) {
    SettlingScene *self = static_cast<SettlingScene *>(data);
    dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    dContact c[16];
    const int n = dCollide(a, b, self->maxContacts, &c[0].geom, sizeof(dContact));
    for (int k = 0; k < n; ++k) {
      if (self->floorGeom && (a == self->floorGeom || b == self->floorGeom)) {
        // The floor's side of the normal: from the floor towards the other geom is up.
        const double up = a == self->floorGeom ? -c[k].geom.normal[2] : c[k].geom.normal[2];
        if (up < 0.99) ++self->badNormals;
      }
      c[k].surface = dSurfaceParameters{};
      c[k].surface.mode = dContactApprox1;
      c[k].surface.mu = 0.8f;
      dJointAttach(dJointCreateContact(self->world, self->contacts, &c[k]), ba, bb);
    }
  }

  void run(double seconds, dReal dt = 0.01f) {
    for (int i = 0; i < int(seconds / dt); ++i) {
      dSpaceCollide(space, this, &nearCallback);
      if (stepper == Stepper::Exact)
        dWorldStep(world, dt);
      else
        dWorldQuickStep(world, dt);
      dJointGroupEmpty(contacts);
    }
  }

  Stepper stepper = Stepper::Quick;
  int maxContacts = 16;  // per geom pair
  dWorldID world = nullptr;
  dJointGroupID contacts = nullptr;
  dSpaceID space = nullptr;
  dGeomID floorGeom = nullptr;
  int badNormals = 0;
};

class Settling : public SettlingScene, public ::testing::WithParamInterface<Stepper> {};

TEST_P(Settling, ShapesRestOnATwoTriangleFloorAsOnAPlane) {
  stepper = GetParam();
  Mesh floorMesh, bodyMesh;
  meshtest::square(floorMesh, 20);
  meshtest::box(bodyMesh, 0.6, 0.4, 0.5);
  const dReal I[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  dMatrix3 lying;
  dRFromAxisAndAngle(lying, 1, 0, 0, dPI / 2);

  for (int useMesh = 0; useMesh < 2; ++useMesh) {
    floorGeom = useMesh ? dCreateTriMesh(space, floorMesh.build(), nullptr, nullptr, nullptr)
                        : dCreatePlane(space, 0, 0, 1, 0);
    dMass m;
    dMassSetSphere(&m, 500, 0.3f);
    dBodyID sphere = drop(dCreateSphere(space, 0.3f), m, -4, 0, 1);
    dMassSetBox(&m, 500, 0.5f, 0.7f, 0.4f);
    dBodyID box = drop(dCreateBox(space, 0.5f, 0.7f, 0.4f), m, -2, 1, 1);
    dMassSetCapsule(&m, 500, 3, 0.2f, 0.8f);
    dBodyID capsule = drop(dCreateCapsule(space, 0.2f, 0.8f), m, 0, -1, 1, lying);
    dMassSetCylinder(&m, 500, 3, 0.3f, 0.4f);
    dBodyID upright = drop(dCreateCylinder(space, 0.3f, 0.4f), m, 4, 1, 1);
    dBodyID rolling = drop(dCreateCylinder(space, 0.3f, 0.4f), m, 6, -1, 1, lying);
    dMassSetBox(&m, 500, 0.6f, 0.4f, 0.5f);
    dBodyID meshBody = drop(dCreateTriMesh(space, bodyMesh.build(), nullptr, nullptr, nullptr), m, 2, 0, 1, I);
    badNormals = 0;
    run(3);
    const char *what = useMesh ? "on the mesh" : "on the plane";
    EXPECT_NEAR(dBodyGetPosition(sphere)[2], 0.3, 0.01) << what;
    EXPECT_NEAR(dBodyGetPosition(box)[2], 0.2, 0.01) << what;
    EXPECT_NEAR(dBodyGetPosition(capsule)[2], 0.2, 0.01) << what;
    EXPECT_NEAR(dBodyGetPosition(meshBody)[2], 0.25, 0.01) << what;
    EXPECT_NEAR(dBodyGetPosition(upright)[2], 0.2, 0.01) << what;
    EXPECT_NEAR(dBodyGetPosition(rolling)[2], 0.3, 0.01) << what;
    for (dBodyID b : {sphere, box, capsule, meshBody, upright}) EXPECT_LT(dVector3Length(dBodyGetLinearVel(b)), 0.05) << what;
    if (useMesh) {
      EXPECT_EQ(badNormals, 0);
    }
    // Clear the scene for the next floor.
    while (dSpaceGetNumGeoms(space) > 0) {
      dGeomID g = dSpaceGetGeom(space, 0);
      dBodyID b = dGeomGetBody(g);
      dGeomDestroy(g);
      if (b) dBodyDestroy(b);
    }
    floorGeom = nullptr;
  }
}

// 300 spheres, boxes, capsules and cylinders dropped in a loose grid on a rough 20k-triangle terrain all end up resting
// on its surface: none below it, the boxes at rest. The terrain is a shallow bowl and rolling is damped
// so that round bodies settle instead of rolling off its edge.
TEST_F(SettlingScene, MixedCrowdRestsOnRoughTerrain) {
  Mesh terrain;
  auto height = [](double x, double y) {
    return 0.01 * (x * x + y * y) + 0.4 * std::sin(0.7 * x) * std::cos(0.5 * y) + 0.1 * std::sin(3.1 * x + 2.3 * y);
  };
  meshtest::terrain(terrain, 100, 0.3, height);  // 20000 triangles over 30 m x 30 m
  floorGeom = dCreateTriMesh(space, terrain.build(), nullptr, nullptr, nullptr);
  dGeomTriMeshDataPreprocess(terrain.data);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<dBodyID> bodies;
  for (int i = 0; i < 300; ++i) {
    const double x = -10 + 1.4 * (i % 15) + 0.2 * u(rng), y = -10 + 1.05 * (i / 15) + 0.2 * u(rng);
    dMatrix3 R;
    dRFromAxisAndAngle(R, dReal(u(rng)), dReal(u(rng)), dReal(u(rng)), dReal(3 * u(rng)));
    dMass m;
    dGeomID g;
    switch (i % 4) {
      case 0: g = dCreateSphere(space, 0.25f); dMassSetSphere(&m, 500, 0.25f); break;
      case 1: g = dCreateBox(space, 0.5f, 0.4f, 0.3f); dMassSetBox(&m, 500, 0.5f, 0.4f, 0.3f); break;
      case 2: g = dCreateCapsule(space, 0.15f, 0.4f); dMassSetCapsule(&m, 500, 3, 0.15f, 0.4f); break;
      default: g = dCreateCylinder(space, 0.2f, 0.3f); dMassSetCylinder(&m, 500, 3, 0.2f, 0.3f); break;
    }
    bodies.push_back(drop(g, m, x, y, height(x, y) + 1 + 0.3 * u(rng), R));
  }
  // Room for 4 contacts per pair, as hosts commonly give: a body lying across many small triangles must be
  // held by the deepest of its contacts, not by the first few found.
  maxContacts = 4;
  dWorldSetAngularDamping(world, 0.05f);
  for (dBodyID b : bodies) dBodySetAngularDamping(b, 0.05f);
  run(5, 0.02f);
  int below = 0, moving = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    dBodyID b = bodies[i];
    const dReal *p = dBodyGetPosition(b);
    if (p[2] < height(p[0], p[1]) - 0.05) ++below;
    if (i % 4 == 1 && dVector3Length(dBodyGetLinearVel(b)) > 0.2) ++moving;
  }
  EXPECT_EQ(below, 0);
  EXPECT_LE(moving, 2);  // of the 75 boxes (round bodies may still roll about the bowl)
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, Settling, ::testing::Values(Stepper::Exact, Stepper::Quick),
                         [](const ::testing::TestParamInfo<Stepper> &info) {
                           return info.param == Stepper::Exact ? std::string("Exact") : std::string("Quick");
                         });

}  // namespace
