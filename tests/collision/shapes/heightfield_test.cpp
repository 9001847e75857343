// The heightfield: shapes resting on flat terrain of every sample type as on a plane, a ball rolling down a slope
// at the rate of a rolling sphere, the callback form against the sample form, and the grid's edge cases.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include <kyn/kyn.h>

#include "collision/shapes/heightfield.h"
#include "support.h"
#include "trimesh/support.h"

namespace {

using shapetest::V3;
using shapetest::v3;

// Local y of the grid turned onto world z: a quarter turn about x.
void yUp(dMatrix3 R) { shapetest::rotationAboutAxis(R, {1, 0, 0}, M_PI / 2); }

struct Shape {
  const char *name;
  dGeomID (*make)();
  void (*mass)(dMass *);
  double restHeight;  // of the centre above the surface
  bool lying;         // turned about y by a quarter (a capsule on its side)
};

const Shape kShapes[] = {
    {"Sphere", [] { return dCreateSphere(nullptr, 0.3f); }, [](dMass *m) { dMassSetSphere(m, 500, 0.3f); }, 0.3,
     false},
    {"Box", [] { return dCreateBox(nullptr, 0.6f, 0.5f, 0.4f); }, [](dMass *m) { dMassSetBox(m, 500, 0.6f, 0.5f, 0.4f); },
     0.2, false},
    {"Capsule", [] { return dCreateCapsule(nullptr, 0.2f, 0.6f); },
     [](dMass *m) { dMassSetCapsule(m, 500, 3, 0.2f, 0.6f); }, 0.2, true},
    {"Cylinder", [] { return dCreateCylinder(nullptr, 0.3f, 0.5f); },
     [](dMass *m) { dMassSetCylinder(m, 500, 3, 0.3f, 0.5f); }, 0.25, false},
};

enum SampleType { kByte, kShort, kFloat, kDouble };

// Samples of one value each, chosen per type so that every grid is flat at height 0.25: unsigned bytes of 200,
// signed shorts of -100, floats and doubles of 0.25.
dHeightfieldDataID flatGrid(SampleType type, std::vector<unsigned char> &store, int w, int d) {
  dHeightfieldDataID data = dGeomHeightfieldDataCreate();
  const int n = w * d;
  switch (type) {
    case kByte:
      store.assign(n, 200);
      dGeomHeightfieldDataBuildByte(data, store.data(), 0, 8, 8, w, d, 0.01f, -1.75f, 1, 0);
      break;
    case kShort: {
      store.resize(n * sizeof(short));
      std::vector<short> v(n, -100);
      std::memcpy(store.data(), v.data(), store.size());
      dGeomHeightfieldDataBuildShort(data, store.data(), 0, 8, 8, w, d, 0.01f, 1.25f, 1, 0);
      break;
    }
    case kFloat: {
      std::vector<float> v(n, 0.25f);
      dGeomHeightfieldDataBuildSingle(data, v.data(), 1, 8, 8, w, d, 1, 0, 1, 0);
      break;
    }
    case kDouble: {
      std::vector<double> v(n, 0.25);
      dGeomHeightfieldDataBuildDouble(data, v.data(), 1, 8, 8, w, d, 1, 0, 1, 0);
      break;
    }
  }
  return data;
}

// One body on one static floor geom, with contacts from dCollide.
class Ground : public shapetest::Library {
 protected:
  void SetUp() override {
    shapetest::Library::SetUp();
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetContactMaxCorrectingVel(world, 0.5f);
    contacts = dJointGroupCreate(0);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    dWorldDestroy(world);
    shapetest::Library::TearDown();
  }
  dBodyID drop(dGeomID g, const dMass &m, V3 pos, bool lying) {
    dBodyID b = dBodyCreate(world);
    dBodySetMass(b, &m);
    dBodySetPosition(b, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    if (lying) {
      dMatrix3 R;
      shapetest::rotationAboutAxis(R, {0, 1, 0}, M_PI / 2);
      dBodySetRotation(b, R);
    }
    dGeomSetBody(g, b);
    return b;
  }
  void run(dGeomID shape, dGeomID floor, double seconds, dReal mu = 1, bool exact = false) {
    const dReal dt = 0.005f;
    for (int i = 0; i < int(seconds / dt); ++i) {
      dContact c[8];
      const int n = dCollide(shape, floor, 8, &c[0].geom, sizeof(dContact));
      for (int k = 0; k < n; ++k) {
        c[k].surface = dSurfaceParameters{};
        c[k].surface.mu = mu;
        dJointAttach(dJointCreateContact(world, contacts, &c[k]), dGeomGetBody(shape), nullptr);
      }
      if (exact)
        dWorldStep(world, dt);
      else
        dWorldQuickStep(world, dt);
      dJointGroupEmpty(contacts);
    }
  }
  dWorldID world = nullptr;
  dJointGroupID contacts = nullptr;
};

struct RestCase {
  Shape shape;
  SampleType type;
};

class RestsOnFlatTerrain : public Ground, public ::testing::WithParamInterface<RestCase> {};

// The grid turned so that its up axis is world z, raised by 0.5: its surface is z = 0.75. The shape comes to rest
// where it rests on the plane z = 0.75, and at its closed-form height.
TEST_P(RestsOnFlatTerrain, AsOnAPlane) {
  const Shape &shape = GetParam().shape;
  std::vector<unsigned char> store;
  dHeightfieldDataID data = flatGrid(GetParam().type, store, 33, 33);
  dGeomID hf = dCreateHeightfield(nullptr, data, 1);
  dMatrix3 R;
  yUp(R);
  dGeomSetRotation(hf, R);
  dGeomSetPosition(hf, 0.5f, -0.3f, 0.5f);
  dMass m;
  shape.mass(&m);
  dGeomID onTerrain = shape.make();
  dBodyID b1 = drop(onTerrain, m, {0.7, 0.4, 0.75 + shape.restHeight + 0.1}, shape.lying);
  run(onTerrain, hf, 2);
  const double z1 = dBodyGetPosition(b1)[2], x1 = dBodyGetPosition(b1)[0];
  dBodyDisable(b1);  // out of the second run

  dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 0.75f);
  dGeomID onPlane = shape.make();
  dBodyID b2 = drop(onPlane, m, {0.7, 0.4, 0.75 + shape.restHeight + 0.1}, shape.lying);
  run(onPlane, plane, 2);

  const double z2 = dBodyGetPosition(b2)[2];
  EXPECT_NEAR(z1, z2, 0.01);
  EXPECT_NEAR(z1, 0.75 + shape.restHeight, 0.01);
  EXPECT_NEAR(x1, 0.7, 0.01);
  dGeomDestroy(onTerrain);
  dGeomDestroy(onPlane);
  dGeomDestroy(plane);
  dGeomDestroy(hf);
  dGeomHeightfieldDataDestroy(data);
}

std::vector<RestCase> restCases() {
  std::vector<RestCase> out;
  for (const Shape &s : kShapes)
    for (SampleType t : {kByte, kShort, kFloat, kDouble}) out.push_back({s, t});
  return out;
}

std::string restCaseName(const ::testing::TestParamInfo<RestCase> &info) {
  static const char *const types[] = {"Byte", "Short", "Float", "Double"};
  return std::string(info.param.shape.name) + types[info.param.type];
}

INSTANTIATE_TEST_SUITE_P(Shapes, RestsOnFlatTerrain, ::testing::ValuesIn(restCases()), restCaseName);

// A closed mesh box rests on the turned flat terrain at its half height, where it rests on the plane.
TEST_F(Ground, MeshBoxRestsOnFlatTerrainAsOnAPlane) {
  std::vector<unsigned char> store;
  dHeightfieldDataID data = flatGrid(kFloat, store, 33, 33);
  dGeomID hf = dCreateHeightfield(nullptr, data, 1);
  dMatrix3 R;
  yUp(R);
  dGeomSetRotation(hf, R);
  dGeomSetPosition(hf, 0.5f, -0.3f, 0.5f);
  meshtest::Mesh mesh;
  meshtest::box(mesh, 0.6, 0.5, 0.4);
  mesh.build();
  dMass m;
  dMassSetBox(&m, 500, 0.6f, 0.5f, 0.4f);
  dGeomID onTerrain = dCreateTriMesh(nullptr, mesh.data, nullptr, nullptr, nullptr);
  dBodyID b1 = drop(onTerrain, m, {0.7, 0.4, 1.05}, false);
  run(onTerrain, hf, 2);
  const double z1 = dBodyGetPosition(b1)[2];
  dBodyDisable(b1);
  dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 0.75f);
  dGeomID onPlane = dCreateTriMesh(nullptr, mesh.data, nullptr, nullptr, nullptr);
  dBodyID b2 = drop(onPlane, m, {0.7, 0.4, 1.05}, false);
  run(onPlane, plane, 2);
  EXPECT_NEAR(z1, dBodyGetPosition(b2)[2], 0.01);
  EXPECT_NEAR(z1, 0.95, 0.01);
  dGeomDestroy(onTerrain);
  dGeomDestroy(onPlane);
  dGeomDestroy(plane);
  dGeomDestroy(hf);
  dGeomHeightfieldDataDestroy(data);
}

// A ball rolling without slipping down a slope of angle theta accelerates at 5/7 g sin(theta).
TEST_F(Ground, BallRollsDownASlopeAtFiveSeventhsOfGSinTheta) {
  const double theta = 0.2;
  const int w = 81, d = 9;
  const float width = 40, depth = 4;
  std::vector<float> heights(w * d);
  for (int j = 0; j < d; j++)
    for (int i = 0; i < w; i++) heights[i + j * w] = float(std::tan(theta) * (i * width / (w - 1) - width / 2));
  dHeightfieldDataID data = dGeomHeightfieldDataCreate();
  dGeomHeightfieldDataBuildSingle(data, heights.data(), 1, width, depth, w, d, 1, 0, 1, 0);
  dGeomID hf = dCreateHeightfield(nullptr, data, 1);
  dMatrix3 R;
  yUp(R);
  dGeomSetRotation(hf, R);
  // The surface at world x is z = tan(theta) x; downhill is -x. Start on the surface, at rest.
  const double r = 0.3, x0 = 12;
  dMass m;
  dMassSetSphere(&m, 500, dReal(r));
  dGeomID ball = dCreateSphere(nullptr, dReal(r));
  const dBodyID b = drop(ball, m, {x0 + r * std::sin(theta), 0, std::tan(theta) * x0 + r * std::cos(theta)}, false);
  run(ball, hf, 0.2, dInfinity);  // settle onto the slope
  const double s0 = dBodyGetPosition(b)[0] / std::cos(theta);
  const double v0 = dBodyGetLinearVel(b)[0] / std::cos(theta);
  const double T = 2;
  run(ball, hf, T, dInfinity);
  const double s1 = dBodyGetPosition(b)[0] / std::cos(theta);
  // s1 - s0 = v0 T - a T^2 / 2 along the slope (downhill is decreasing x).
  const double a = 2 * (v0 * T - (s1 - s0)) / (T * T);
  EXPECT_NEAR(a, 5.0 / 7.0 * 9.81 * std::sin(theta), 0.03 * 5.0 / 7.0 * 9.81 * std::sin(theta));
  dGeomDestroy(ball);
  dGeomDestroy(hf);
  dGeomHeightfieldDataDestroy(data);
}

// ---- Contacts ----------------------------------------------------------------------------------------------------

// A bumpy surface as copied floats and as a callback over the same values.
struct Bumpy {
  static constexpr int w = 21, d = 17;
  float heights[w * d];
  Bumpy() {
    for (int j = 0; j < d; j++)
      for (int i = 0; i < w; i++) heights[i + j * w] = float(0.3 * std::sin(0.7 * i) * std::cos(0.5 * j) + 0.05 * (i % 3));
  }
  static dReal callback(void *user, int x, int z) { return static_cast<Bumpy *>(user)->heights[x + z * w]; }
};

class Terrain : public shapetest::Library {
 protected:
  void TearDown() override {
    for (dGeomID g : made_) dGeomDestroy(g);
    for (dHeightfieldDataID d : data_) dGeomHeightfieldDataDestroy(d);
    shapetest::Library::TearDown();
  }
  dGeomID keep(dGeomID g) {
    made_.push_back(g);
    return g;
  }
  dHeightfieldDataID keepData(dHeightfieldDataID d) {
    data_.push_back(d);
    return d;
  }
  std::vector<dGeomID> made_;
  std::vector<dHeightfieldDataID> data_;
};

bool sameContact(const dContactGeom &a, const dContactGeom &b) {
  return std::memcmp(a.pos, b.pos, 3 * sizeof(dReal)) == 0 && std::memcmp(a.normal, b.normal, 3 * sizeof(dReal)) == 0 &&
         a.depth == b.depth && a.g2 == b.g2 && a.side1 == b.side1 && a.side2 == b.side2;
}

// The callback form gives the very same contacts as the sample form over the same surface; every contact has
// the heightfield as g1 with side1 -1, a unit normal and a depth >= 0.
TEST_F(Terrain, CallbackFormMatchesSampleForm) {
  Bumpy bumpy;
  dHeightfieldDataID samples = keepData(dGeomHeightfieldDataCreate());
  dGeomHeightfieldDataBuildSingle(samples, bumpy.heights, 0, 10, 8, Bumpy::w, Bumpy::d, 1.5f, 0.2f, 1, 0);
  dHeightfieldDataID byCallback = keepData(dGeomHeightfieldDataCreate());
  dGeomHeightfieldDataBuildCallback(byCallback, &bumpy, Bumpy::callback, 10, 8, Bumpy::w, Bumpy::d, 1.5f, 0.2f, 1, 0);
  dGeomID a = keep(dCreateHeightfield(nullptr, samples, 1)), b = keep(dCreateHeightfield(nullptr, byCallback, 1));
  dMatrix3 R;
  shapetest::Random rng(4);
  rng.rotation(R);
  dGeomSetRotation(a, R);
  dGeomSetRotation(b, R);
  dGeomSetPosition(a, 1, 2, 3);
  dGeomSetPosition(b, 1, 2, 3);
  std::vector<dGeomID> shapes = {keep(dCreateSphere(nullptr, 0.4f)), keep(dCreateBox(nullptr, 0.9f, 0.6f, 1.3f)),
                                 keep(dCreateCapsule(nullptr, 0.25f, 1.2f)), keep(dCreateCylinder(nullptr, 0.5f, 0.7f))};
  int total = 0;
  for (int trial = 0; trial < 300; trial++) {
    dGeomID s = shapes[trial % shapes.size()];
    dMatrix3 Rs;
    rng.rotation(Rs);
    dGeomSetRotation(s, Rs);
    // A point of the grid's local frame near the surface, carried to the world.
    const double lx = rng.uniform(-5.5, 5.5), lz = rng.uniform(-4.5, 4.5), ly = rng.uniform(-0.6, 1.2);
    const V3 world = V3{1, 2, 3} + lx * shapetest::column(R, 0) + ly * shapetest::column(R, 1) +
                     lz * shapetest::column(R, 2);
    dGeomSetPosition(s, dReal(world.x), dReal(world.y), dReal(world.z));
    dContactGeom ca[10], cb[10];
    const int na = dCollide(a, s, 10, ca, sizeof(dContactGeom)), nb = dCollide(b, s, 10, cb, sizeof(dContactGeom));
    ASSERT_EQ(na, nb) << "trial " << trial;
    for (int k = 0; k < na; k++) {
      EXPECT_TRUE(sameContact(ca[k], cb[k])) << "trial " << trial << " contact " << k;
      EXPECT_EQ(ca[k].g1, a);
      EXPECT_EQ(ca[k].g2, s);
      EXPECT_EQ(ca[k].side1, -1);
      EXPECT_GE(ca[k].depth, 0);
      EXPECT_NEAR(norm(v3(ca[k].normal)), 1, 1e-5);
    }
    total += na;
    // The other order: the shape is g1, the normal flipped, the sides swapped with it.
    dContactGeom cr[10];
    const int nr = dCollide(s, a, 10, cr, sizeof(dContactGeom));
    ASSERT_EQ(nr, na);
    for (int k = 0; k < nr; k++) {
      EXPECT_EQ(cr[k].g1, s);
      EXPECT_EQ(cr[k].side2, -1);
      EXPECT_EQ(cr[k].normal[0], -ca[k].normal[0]);
    }
  }
  EXPECT_GT(total, 150);
}

// Rays cast straight down onto the bumpy surface hit it at the height the cell's two triangles give there.
TEST_F(Terrain, RayDownHitsTheInterpolatedSurface) {
  Bumpy bumpy;
  dHeightfieldDataID data = keepData(dGeomHeightfieldDataCreate());
  dGeomHeightfieldDataBuildSingle(data, bumpy.heights, 0, 10, 8, Bumpy::w, Bumpy::d, 1.5f, 0.2f, 1, 0);
  dGeomID hf = keep(dCreateHeightfield(nullptr, data, 0));
  dGeomID ray = keep(dCreateRay(nullptr, 20));
  shapetest::Random rng(8);
  for (int trial = 0; trial < 200; trial++) {
    const dReal x = dReal(rng.uniform(-4.9, 4.9)), z = dReal(rng.uniform(-3.9, 3.9));
    dGeomRaySet(ray, x, 10, z, 0, -1, 0);
    dContactGeom c;
    ASSERT_EQ(dCollide(ray, hf, 1, &c, sizeof(c)), 1) << "trial " << trial;
    const double surface = data->GetHeight(x + 5, z + 4);
    EXPECT_NEAR(c.depth, 10 - surface, 2e-4) << "trial " << trial;
    EXPECT_NEAR(c.pos[1], surface, 2e-4);
    EXPECT_GT(c.normal[1], 0);  // facing the ray's start
    EXPECT_EQ(c.g1, ray);
  }
  // A ray ending above the surface meets nothing.
  dGeomRaySetLength(ray, 5);
  dGeomRaySet(ray, 0.3f, 10, 0.2f, 0, -1, 0);
  dContactGeom c;
  EXPECT_EQ(dCollide(ray, hf, 1, &c, sizeof(c)), 0);
}

// A grid standing non-placeable in the world: 5 x 5 samples over 4 x 4 m, flat at 0 except sample (2, 2).
class Grid : public Terrain {
 protected:
  void SetUp() override {
    Terrain::SetUp();
    for (float &h : heights) h = 0;
    data = keepData(dGeomHeightfieldDataCreate());
    dGeomHeightfieldDataBuildSingle(data, heights, 0, 4, 4, 5, 5, 1, 0, 0.5f, 0);
    hf = keep(dCreateHeightfield(nullptr, data, 0));
  }
  void rebuild() { dGeomHeightfieldDataBuildSingle(data, heights, 0, 4, 4, 5, 5, 1, 0, 0.5f, 0); }
  float heights[25];
  dHeightfieldDataID data = nullptr;
  dGeomID hf = nullptr;
};

TEST_F(Grid, EdgesAboveBelowAndBeyond) {
  dGeomID box = keep(dCreateBox(nullptr, 0.5f, 0.5f, 0.5f));
  dContactGeom c[8];
  // Its minimum x exactly on the far edge of the grid (x = 2): no cell is under it.
  dGeomSetPosition(box, 2.25f, 0.1f, 0);
  EXPECT_EQ(dCollide(hf, box, 8, c, sizeof(dContactGeom)), 0);
  // Beyond the edges, above the surface: none.
  dGeomSetPosition(box, -2.5f, 0.1f, 0);
  EXPECT_EQ(dCollide(hf, box, 8, c, sizeof(dContactGeom)), 0);
  dGeomSetPosition(box, 0.3f, 0.3f, 0.2f);
  EXPECT_EQ(dCollide(hf, box, 8, c, sizeof(dContactGeom)), 0);
  // Sunk 0.1 into the flat part: the four bottom corners, normal -y (from the box towards the terrain).
  dGeomSetPosition(box, 0.9f, 0.15f, -1.1f);
  ASSERT_EQ(dCollide(hf, box, 8, c, sizeof(dContactGeom)), 4);
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(c[k].depth, 0.1, 1e-6);
    EXPECT_EQ(c[k].normal[1], -1);
  }
  // Wholly below the lowest sample: one contact at the box's x and z, normal -y, depth from the box's top.
  dGeomSetPosition(box, 0.4f, -1.0f, 0.6f);
  ASSERT_EQ(dCollide(hf, box, 8, c, sizeof(dContactGeom)), 1);
  EXPECT_NEAR(c[0].depth, 0.75, 1e-6);
  EXPECT_NEAR(c[0].pos[0], 0.4, 1e-6);
  EXPECT_NEAR(c[0].pos[2], 0.6, 1e-6);
  EXPECT_EQ(c[0].normal[1], -1);
}

// A spike under a box wider than one cell, not on any plane contact: the spike's vertex is a contact at the
// depth it reaches into the box; for a convex too.
TEST_F(Grid, VertexInsideTheOtherGeomIsAContact) {
  heights[2 + 2 * 5] = 0.3f;  // sample (2, 2), at the origin
  rebuild();
  dGeomID box = keep(dCreateBox(nullptr, 2.2f, 1, 2.2f));
  dGeomSetPosition(box, 0.05f, 0.62f, -0.03f);  // bottom at 0.12: the tip 0.18 inside
  dContactGeom c[8];
  const int n = dCollide(hf, box, 8, c, sizeof(dContactGeom));
  bool tip = false;
  for (int k = 0; k < n; k++)
    if (std::fabs(c[k].pos[0]) < 1e-6 && std::fabs(c[k].pos[2]) < 1e-6) {
      tip = true;
      EXPECT_NEAR(c[k].depth, 0.18, 1e-5);
      EXPECT_EQ(c[k].side1, -1);
    }
  EXPECT_TRUE(tip);

  static dReal planes[24], points[24];
  static unsigned int polygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3, 4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  const dReal half[3] = {1.1f, 0.5f, 1.1f};
  for (int axis = 0; axis < 3; axis++)
    for (int s = 0; s < 2; s++) {
      dReal *p = planes + 4 * (2 * axis + s);
      p[0] = p[1] = p[2] = 0;
      p[axis] = s ? -1 : 1;
      p[3] = half[axis];
    }
  for (int k = 0; k < 8; k++)
    for (int axis = 0; axis < 3; axis++) points[3 * k + axis] = (k >> axis) & 1 ? half[axis] : -half[axis];
  dGeomID cvx = keep(dCreateConvex(nullptr, planes, 6, points, 8, polygons));
  dGeomSetPosition(cvx, 0.05f, 0.62f, -0.03f);
  const int m = dCollide(hf, cvx, 8, c, sizeof(dContactGeom));
  tip = false;
  for (int k = 0; k < m; k++)
    if (std::fabs(c[k].pos[0]) < 1e-6 && std::fabs(c[k].pos[2]) < 1e-6) {
      tip = true;
      EXPECT_NEAR(c[k].depth, 0.18, 1e-5);
    }
  EXPECT_TRUE(tip);
}

// The same spike into a closed mesh box, which has no point depth: found by rays along the triangle's normal from
// below and from above the mesh, the depth measured along that normal; a vertex under or over the mesh is none.
TEST_F(Grid, VertexInsideAMeshIsAContact) {
  heights[2 + 2 * 5] = 0.3f;
  rebuild();
  meshtest::Mesh mesh;
  meshtest::box(mesh, 2.2, 1, 2.2);
  mesh.build();
  dGeomID g = keep(dCreateTriMesh(nullptr, mesh.data, nullptr, nullptr, nullptr));
  dContactGeom c[8];
  dReal rise = 1;
  const auto tipContacts = [&](dReal y, dReal *depth) {
    dGeomSetPosition(g, 0.05f, y, -0.03f);
    const int n = dCollide(hf, g, 8, c, sizeof(dContactGeom));
    int found = 0;
    for (int k = 0; k < n; k++)
      if (std::fabs(c[k].pos[0]) < 1e-6 && std::fabs(c[k].pos[2]) < 1e-6) {
        found++;
        *depth = c[k].depth;
        rise = -c[k].normal[1];
        EXPECT_EQ(c[k].g2, g);
      }
    return found;
  };
  dReal depth = 0;
  ASSERT_EQ(tipContacts(0.62f, &depth), 1);  // bottom at 0.12: the tip 0.18 inside
  // Measured along the contact normal (a spike triangle's, tilted): 0.18 up is 0.18 / rise along it.
  EXPECT_NEAR(depth, 0.18 / rise, 1e-4);
  EXPECT_EQ(tipContacts(0.85f, &depth), 0);  // bottom at 0.35, above the tip
  // A thin slab the spike pierces: the tip stands above it.
  meshtest::Mesh slab;
  meshtest::box(slab, 2.2, 0.1, 2.2);
  slab.build();
  dGeomTriMeshSetData(g, slab.data);
  EXPECT_EQ(tipContacts(0.15f, &depth), 0);
  dGeomTriMeshSetData(g, mesh.data);
}

// Non-finite heights give no contacts of their own and no undefined arithmetic; the box ignores them.
TEST_F(Grid, NonFiniteHeightsAndBounds) {
  heights[7] = std::nanf("");
  heights[8] = HUGE_VALF;
  rebuild();
  dReal aabb[6];
  dGeomGetAABB(hf, aabb);
  EXPECT_EQ(aabb[2], -0.5f);  // lowest finite sample minus the thickness
  EXPECT_EQ(aabb[3], 0);
  dGeomID sphere = keep(dCreateSphere(nullptr, 0.6f));
  dContactGeom c[8];
  for (float x = -2.2f; x <= 2.2f; x += 0.37f)
    for (float z = -2.2f; z <= 2.2f; z += 0.41f) {
      dGeomSetPosition(sphere, x, 0.3f, z);
      const int n = dCollide(hf, sphere, 8, c, sizeof(dContactGeom));
      for (int k = 0; k < n; k++) {
        EXPECT_TRUE(std::isfinite(c[k].depth));
        EXPECT_TRUE(std::isfinite(c[k].pos[0]) && std::isfinite(c[k].normal[1]));
      }
    }
  // A NaN bound leaves its side unlimited; a negative scale keeps the box the right way up.
  dGeomHeightfieldDataSetBounds(data, std::nanf(""), 2);
  dGeomMoved(hf);
  dGeomGetAABB(hf, aabb);
  EXPECT_EQ(aabb[2], -dInfinity);
  EXPECT_EQ(aabb[3], 2);
  for (float &h : heights) h = 1;
  dGeomHeightfieldDataBuildSingle(data, heights, 0, 4, 4, 5, 5, -2, 0, 0.5f, 0);
  dGeomMoved(hf);
  dGeomGetAABB(hf, aabb);
  EXPECT_EQ(aabb[2], -2.5f);
  EXPECT_EQ(aabb[3], -2);
}

// A geom wholly under the terrain is pushed down; one whose top is just above the lowest sample, closer than
// the zone's tolerance, touches it with depth 0 rather than a depth just below zero.
TEST_F(Grid, GeomJustUnderTheLowestSampleHasNoNegativeDepth) {
  heights[12] = 0.5f;  // not flat: the zone is not met as one plane
  rebuild();
  dGeomID box = keep(dCreateBox(nullptr, 0.5f, 0.5f, 0.5f));
  dContactGeom c;
  dGeomSetPosition(box, 0.3f, -0.5f, 0.2f);
  ASSERT_EQ(dCollide(hf, box, 1, &c, sizeof(c)), 1);
  EXPECT_NEAR(c.depth, 0.25, 1e-6);
  EXPECT_EQ(c.normal[1], -1);
  for (const float top : {5e-8f, 1e-45f}) {
    dGeomSetPosition(box, 0.3f, top - 0.25f, 0.2f);
    ASSERT_EQ(dCollide(hf, box, 1, &c, sizeof(c)), 1) << top;
    EXPECT_GE(c.depth, 0) << top;
  }
}

TEST_F(Terrain, WrapModeRepeatsAndBoundsBox) {
  float heights[16];
  for (int k = 0; k < 16; k++) heights[k] = float(k);
  dHeightfieldDataID data = keepData(dGeomHeightfieldDataCreate());
  dGeomHeightfieldDataBuildSingle(data, heights, 0, 3, 3, 4, 4, 1, 0, 0, 1);
  // Period 3 in each direction: index -1 reads sample 2, index 3 reads sample 0.
  EXPECT_EQ(data->GetHeight(-1, 0), 2);
  EXPECT_EQ(data->GetHeight(3, 1), 4);
  EXPECT_EQ(data->GetHeight(1, -1), 9);
  dGeomID hf = keep(dCreateHeightfield(nullptr, data, 0));
  dReal aabb[6];
  dGeomGetAABB(hf, aabb);
  EXPECT_EQ(aabb[0], -dInfinity);
  EXPECT_EQ(aabb[2], 0);
  EXPECT_EQ(aabb[3], 15);
  // Far from the first period the surface is met just the same.
  dGeomID sphere = keep(dCreateSphere(nullptr, 0.5f));
  dContactGeom a, b;
  for (float &h : heights) h = 0.5f;
  heights[1 + 4] = 0.6f;
  dGeomHeightfieldDataBuildSingle(data, heights, 0, 3, 3, 4, 4, 1, 0, 0, 1);
  dGeomSetPosition(sphere, 0.2f, 0.9f, 0.1f);
  const int na = dCollide(hf, sphere, 1, &a, sizeof(a));
  dGeomSetPosition(sphere, 0.2f + 3 * 7, 0.9f, 0.1f - 3 * 5);
  const int nb = dCollide(hf, sphere, 1, &b, sizeof(b));
  ASSERT_EQ(na, nb);
  ASSERT_EQ(na, 1);
  EXPECT_NEAR(a.depth, b.depth, 1e-4);
}

// A box over a wrapping grid of fine cells: a zone of some 90,000 vertices whose every triangle has a plane of
// its own is examined (its planes grouped in n log n, not n^2), while one of four million vertices, beyond the
// zone's bound, gives no contacts instead of hundreds of megabytes of scratch.
TEST_F(Terrain, WrapModeZonesOfManyCellsAndBeyondTheBound) {
  const float heights[9] = {0.1f, 0.35f, 0.2f, 0.3f, 0.05f, 0.4f, 0.15f, 0.25f, 0.45f};
  dHeightfieldDataID data = keepData(dGeomHeightfieldDataCreate());
  dGeomHeightfieldDataBuildSingle(data, heights, 0, 0.02f, 0.02f, 3, 3, 1, 0, 0, 1);
  dGeomID hf = keep(dCreateHeightfield(nullptr, data, 0));
  dGeomID box = keep(dCreateBox(nullptr, 3, 0.2f, 3));
  dGeomSetPosition(box, 0.005f, 0.2f, 0.005f);
  dContactGeom c[4];
  const int n = dCollide(hf, box, 4, c, sizeof(dContactGeom));
  EXPECT_GT(n, 0);
  for (int i = 0; i < n; i++) {
    EXPECT_NEAR(dVector3Length(c[i].normal), 1, 1e-5);
    EXPECT_GE(c[i].depth, 0);
    EXPECT_LE(c[i].depth, 0.45 + 1e-5);
  }
  dGeomBoxSetLengths(box, 20, 0.2f, 20);
  EXPECT_EQ(dCollide(hf, box, 4, c, sizeof(dContactGeom)), 0);
}

TEST(HeightfieldDeathTest, SampleCountsAndDataAreChecked) {
  float sample = 0;
  dHeightfieldDataID data = dGeomHeightfieldDataCreate();
  EXPECT_DEATH(dGeomHeightfieldDataBuildSingle(data, &sample, 0, 1, 1, 70000, 70000, 1, 0, 0, 0),
               "Bad argument\\(s\\) in dGeomHeightfieldDataBuildSingle\\(\\)");
  EXPECT_DEATH(dGeomHeightfieldDataBuildByte(nullptr, &sample, 0, 1, 1, 2, 2, 1, 0, 0, 0),
               "Argument not Heightfield data in dGeomHeightfieldDataBuildByte\\(\\)");
  EXPECT_DEATH(dGeomHeightfieldDataDestroy(nullptr), "argument not Heightfield data in dGeomHeightfieldDataDestroy\\(\\)");
  EXPECT_DEATH(dGeomHeightfieldDataBuildSingle(data, &sample, 0, 1, 1, 1, 2, 1, 0, 0, 0),
               "assertion \"widthSamples >= 2\" failed in dGeomHeightfieldDataBuildSingle\\(\\) \\[heightfield\\]");
  dGeomHeightfieldDataDestroy(data);
}

}  // namespace
