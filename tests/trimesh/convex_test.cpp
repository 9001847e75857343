// Convex against trimesh: a rock touching a mesh floor has the depth it has against a box slab of the same top
// face, with upward normals; resting on a floor of many triangles it stays still for 10 s under both steppers.
#include <random>
#include <vector>

#include "support.h"

namespace {

using meshtest::Mesh;

// An irregular rock: an octahedron of unequal half axes, its top corner off the axis; planes from the
// counter-clockwise faces.
struct Rock {
  // Flat arrays handed to make(): three reals a vertex, four reals a plane (outward unit normal,
  // then its offset along that normal), and four entries a face (the corner count 3, then three
  // vertex indices).
  std::vector<dReal> points, planes;
  std::vector<unsigned int> polygons;
  Rock(double a, double b, double c) {
    // Vertices 0 and 1 lie on the x axis, 2 and 3 on y, 4 is the top and 5 the bottom. Rock(0.5,
    // 0.4, 0.45) spans x from -0.4 to 0.5, y from -0.48 to 0.4 and z from -0.405 to 0.45.
    points = {dReal(a), 0, 0, dReal(-0.8 * a), 0, 0, 0, dReal(b), 0, 0, dReal(-1.2 * b), 0,
              dReal(0.2 * a), dReal(0.1 * b), dReal(c), 0, 0, dReal(-0.9 * c)};
    // The corner order decides the sign of the cross product below: counter-clockwise seen from
    // outside makes each normal point out of the rock.
    const unsigned faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto &f : faces) {
      const dReal *p0 = &points[3 * f[0]], *p1 = &points[3 * f[1]], *p2 = &points[3 * f[2]];
      const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double &x : n) x /= l;
      // The offset is the normal dotted with a corner of the face, so points inside the rock give
      // a smaller dot product than it.
      planes.insert(planes.end(), {dReal(n[0]), dReal(n[1]), dReal(n[2]), dReal(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2])});
      polygons.insert(polygons.end(), {3, f[0], f[1], f[2]});
    }
  }
  dGeomID make(dSpaceID space = nullptr) {
    // The counts 8 and 6 must match the faces and vertices the constructor lays down.
    return dCreateConvex(space, planes.data(), 8, points.data(), 6, polygons.data());
  }
};

// A floor of n x n squares of side s, two triangles each, facing up at z = 0.
void gridFloor(Mesh &m, int n, double s) {
  // Rows of n + 1 vertices centred on the origin, so vertex (i, j) has index j * (n + 1) + i,
  // which the triangles below rely on.
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.addVertex((i - n / 2.0) * s, (j - n / 2.0) * s, 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Corners counter-clockwise from above: with n = 8 the first square is 0, 1, 10, 9, split
      // along 0-10.
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      m.addTriangle(a, b, c);
      m.addTriangle(a, c, d);
    }
}

class ConvexMesh : public meshtest::Library {};

TEST_F(ConvexMesh, RockOnAMeshFloorHasTheDepthItHasOnASlab) {
  Mesh floorMesh;
  gridFloor(floorMesh, 8, 0.5);
  dGeomID floor = dCreateTriMesh(nullptr, floorMesh.build(), nullptr, nullptr, nullptr);
  dGeomID slab = dCreateBox(nullptr, 4, 4, 1);
  // Half the slab's height down puts its top face at z = 0; its 4 x 4 extent equals the grid's 8
  // squares of 0.5.
  dGeomSetPosition(slab, 0, 0, -0.5f);
  Rock shape(0.5, 0.4, 0.45);
  dGeomID rock = shape.make();
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  int touching = 0;
  for (int trial = 0; trial < 200; ++trial) {
    dMatrix3 R;
    dRFromAxisAndAngle(R, dReal(u(rng)), dReal(u(rng)), dReal(u(rng)), dReal(3 * u(rng)));
    dGeomSetRotation(rock, R);
    // No corner is farther than 0.5 from the rock's origin, so it stays within 1.3 of the middle
    // and clear of the floor's edges at 2. Heights run from 0.05 to 0.55, giving both hits and
    // misses.
    dGeomSetPosition(rock, dReal(0.8 * u(rng)), dReal(0.8 * u(rng)), dReal(0.3 + 0.25 * u(rng)));
    dContactGeom onMesh[8], onSlab[8];
    const int n = dCollide(rock, floor, 8, onMesh, sizeof onMesh[0]);
    const int m = dCollide(rock, slab, 8, onSlab, sizeof onSlab[0]);
    double deepMesh = 0, deepSlab = 0;
    for (int k = 0; k < n; ++k) {
      EXPECT_GT(onMesh[k].normal[2], 0.999) << "up, from the floor towards the rock";
      EXPECT_GE(onMesh[k].depth, 0);
      EXPECT_EQ(onMesh[k].g1, rock);
      EXPECT_EQ(onMesh[k].g2, floor);
      deepMesh = std::max(deepMesh, double(onMesh[k].depth));
    }
    for (int k = 0; k < m; ++k) deepSlab = std::max(deepSlab, double(onSlab[k].depth));
    EXPECT_EQ(n > 0, m > 0) << "trial " << trial;
    if (n && m) {
      ++touching;
      // One percent plus a small absolute allowance: a depth of 0.2 may differ by about 0.002.
      EXPECT_NEAR(deepMesh, deepSlab, 0.01 * deepSlab + 1e-5) << "trial " << trial;
    }
    // The mirrored order flips the normals.
    dContactGeom back[8];
    EXPECT_EQ(dCollide(floor, rock, 8, back, sizeof back[0]), n);
    if (n) {
      EXPECT_LT(back[0].normal[2], -0.999);
    }
  }
  // Guards against a run where hardly any trial reached the depth comparison.
  EXPECT_GT(touching, 50);
  dGeomDestroy(rock);
  dGeomDestroy(slab);
  dGeomDestroy(floor);
}

class ConvexMeshRest : public meshtest::Library, public ::testing::WithParamInterface<bool> {};

// A rock dropped a little onto a floor of 128 triangles settles on a face and holds still.
TEST_P(ConvexMeshRest, RockRestsOnAMeshFloorFor10Seconds) {
  Mesh floorMesh;
  gridFloor(floorMesh, 8, 0.5);
  dGeomID floor = dCreateTriMesh(nullptr, floorMesh.build(), nullptr, nullptr, nullptr);
  dWorldID world = dWorldCreate();
  dWorldSetGravity(world, 0, 0, -9.81f);
  dJointGroupID contacts = dJointGroupCreate(0);
  Rock shape(0.5, 0.4, 0.45);
  dGeomID rock = shape.make();
  dBodyID body = dBodyCreate(world);
  dMass m;
  // The box has roughly the rock's overall extents, so mass and inertia are approximate.
  dMassSetBox(&m, 500, 0.9f, 0.88f, 0.85f);
  dBodySetMass(body, &m);
  dBodySetPosition(body, 0.1f, 0.2f, 0.5f);
  dGeomSetBody(rock, body);
  const dReal dt = 0.01f;
  double spin = 0, speed = 0, heightAt5 = 0;
  for (int i = 0; i < 1500; ++i) {
    dContact c[8];
    // The stride is that of dContact, so each result lands in the geom member of its own element.
    const int n = dCollide(rock, floor, 8, &c[0].geom, sizeof(dContact));
    for (int k = 0; k < n; ++k) {
      c[k].surface = dSurfaceParameters{};
      c[k].surface.mu = 1;
      dJointAttach(dJointCreateContact(world, contacts, &c[k]), body, nullptr);
    }
    if (GetParam())
      dWorldStep(world, dt);
    else
      dWorldQuickStep(world, dt);
    // Contact joints hold for one step; left in the group, they would pile up on those of the
    // next.
    dJointGroupEmpty(contacts);
    if (i == 499) heightAt5 = dBodyGetPosition(body)[2];
    // The first 500 steps (5 s) are for settling; the remaining 1000 are the 10 s in which the
    // peak spin and speed are taken.
    if (i >= 500) {
      const dReal *w = dBodyGetAngularVel(body), *v = dBodyGetLinearVel(body);
      spin = std::max(spin, double(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2])));
      speed = std::max(speed, double(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
    }
  }
  EXPECT_LT(spin, 0.01);
  EXPECT_LT(speed, 0.01);
  EXPECT_NEAR(dBodyGetPosition(body)[2], heightAt5, 0.002);
  EXPECT_GT(dBodyGetPosition(body)[2], 0.1) << "above the floor";
  dGeomDestroy(rock);
  dGeomDestroy(floor);
  dJointGroupDestroy(contacts);
  dWorldDestroy(world);
}

INSTANTIATE_TEST_SUITE_P(BothSteppers, ConvexMeshRest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "Exact" : "Quick");
                         });

}  // namespace
