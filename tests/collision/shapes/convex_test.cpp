// The convex polyhedron: its host data checks and edges, and its colliders held against closed forms and against
// the box and capsule primitives on the same shapes; convex boxes stacked and resting under both steppers.
#include <algorithm>
#include <cstring>
#include <vector>

#include <kyn/kyn.h>

#include "collision/shapes/convex.h"
#include "support.h"

namespace {

using shapetest::Random;
using shapetest::V3;
using shapetest::v3;

// The arrays of a box of full sides (lx, ly, lz) as a convex: six planes +x -x +y -y +z -z, corner k with the
// sign of bit j of k along axis j. They must outlive the geom.
// A box's three sides, each in [0.3, 2), drawn one statement after another with the last first (a call's
// arguments are evaluated in no set order).
struct Sides {
  dReal x, y, z;
};
Sides randomSides(Random &rng) {
  const dReal z = dReal(rng.uniform(0.3, 2)), y = dReal(rng.uniform(0.3, 2)), x = dReal(rng.uniform(0.3, 2));
  return {x, y, z};
}

struct ConvexBox {
  dReal planes[24];
  dReal points[24];
  unsigned int polygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3, 4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  dReal side[3];
  ConvexBox(dReal lx, dReal ly, dReal lz) : side{lx, ly, lz} {
    for (int axis = 0; axis < 3; axis++)
      for (int s = 0; s < 2; s++) {
        dReal *p = planes + 4 * (2 * axis + s);
        p[0] = p[1] = p[2] = 0;
        p[axis] = s ? -1 : 1;
        p[3] = side[axis] / 2;
      }
    for (int k = 0; k < 8; k++)
      for (int axis = 0; axis < 3; axis++) points[3 * k + axis] = ((k >> axis) & 1 ? 0.5f : -0.5f) * side[axis];
  }
  dGeomID make(dSpaceID space = nullptr) { return dCreateConvex(space, planes, 6, points, 8, polygons); }
};

class Convex : public shapetest::Library {
 protected:
  void TearDown() override {
    for (dGeomID g : made_) dGeomDestroy(g);
    shapetest::Library::TearDown();
  }
  dGeomID keep(dGeomID g) {
    made_.push_back(g);
    return g;
  }
  static void place(dGeomID g, V3 pos, const dReal *R = nullptr) {
    dGeomSetPosition(g, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    if (R) dGeomSetRotation(g, R);
  }

 private:
  std::vector<dGeomID> made_;
};

const dReal kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

void expectUnit(const dContactGeom &c) { EXPECT_NEAR(norm(v3(c.normal)), 1.0, 1e-5); }

// ---- Geom ------------------------------------------------------------------------------------------------------

TEST_F(Convex, UnitCubeHasTwelveEdgesAndTheBoxOfItsRotatedCorners) {
  ConvexBox cube(1, 1, 1);
  dGeomID g = keep(cube.make());
  EXPECT_EQ(static_cast<dxConvex *>(g)->edgecount, 12u);
  dMatrix3 R;
  Random rng(3);
  rng.rotation(R);
  place(g, {1, -2, 3}, R);
  dReal aabb[6];
  dGeomGetAABB(g, aabb);
  for (int axis = 0; axis < 3; axis++) {
    // Half the extent along a world axis of a unit cube: half the sum of |R(axis, j)|.
    const double half = 0.5 * (std::fabs(R[4 * axis]) + std::fabs(R[4 * axis + 1]) + std::fabs(R[4 * axis + 2]));
    const double centre = axis == 0 ? 1 : (axis == 1 ? -2 : 3);
    EXPECT_NEAR(aabb[2 * axis], centre - half, 1e-5);
    EXPECT_NEAR(aabb[2 * axis + 1], centre + half, 1e-5);
  }
}

TEST_F(Convex, ClockwisePolygonOnlyWarns) {
  ConvexBox cube(1, 1, 1);
  std::swap(cube.polygons[1], cube.polygons[3]);  // +x face listed clockwise
  testing::internal::CaptureStdout();
  dGeomID g = keep(cube.make());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "WARNING: Polygon 0 is not defined counterclockwise\n");
  EXPECT_EQ(dGeomGetClass(g), dConvexClass);
}

TEST(ConvexDeathTest, HostDataIsChecked) {
  ConvexBox cube(1, 1, 1);
  EXPECT_DEATH(dCreateConvex(nullptr, nullptr, 6, cube.points, 8, cube.polygons), "Bad argument\\(s\\) in dxConvex\\(\\)");
  EXPECT_DEATH(dCreateConvex(nullptr, cube.planes, 0, cube.points, 8, cube.polygons), "Bad argument\\(s\\) in dxConvex\\(\\)");
  ConvexBox shortPolygon(1, 1, 1);
  shortPolygon.polygons[5] = 2;  // the second polygon claims two vertices
  EXPECT_DEATH(shortPolygon.make(), "Bad argument\\(s\\) in dxConvex\\(\\)");
  ConvexBox badIndex(1, 1, 1);
  badIndex.polygons[7] = 8;  // no point 8
  EXPECT_DEATH(badIndex.make(), "Bad argument\\(s\\) in dxConvex\\(\\)");
  dGeomID g = cube.make();
  EXPECT_DEATH(dGeomSetConvex(g, cube.planes, 6, cube.points, 8, badIndex.polygons),
               "Bad argument\\(s\\) in dGeomSetConvex\\(\\)");
  dGeomID sphere = dCreateSphere(nullptr, 1);
  EXPECT_DEATH(dGeomSetConvex(sphere, cube.planes, 6, cube.points, 8, cube.polygons),
               "argument not a convex shape in dGeomSetConvex\\(\\)");
  dGeomDestroy(sphere);
  dGeomDestroy(g);
}

// ---- Plane -----------------------------------------------------------------------------------------------------

TEST_F(Convex, CubeOnAPlaneTouchesAtItsBottomCorners) {
  ConvexBox cube(1, 1, 1);
  dGeomID g = keep(cube.make());
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  place(g, {0.3, -0.2, 0.4});  // bottom face 0.1 below the plane
  dContactGeom c[8];
  ASSERT_EQ(dCollide(g, plane, 8, c, sizeof(dContactGeom)), 4);
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(c[k].depth, 0.1, 1e-6);
    EXPECT_NEAR(c[k].pos[2], -0.1, 1e-6);
    EXPECT_EQ(c[k].normal[2], 1);
    EXPECT_EQ(c[k].g1, g);
  }
  // Room for two: two of the corners, as far apart as they come (a diagonal).
  ASSERT_EQ(dCollide(g, plane, 2, c, sizeof(dContactGeom)), 2);
  EXPECT_NEAR(norm(v3(c[0].pos) - v3(c[1].pos)), std::sqrt(2.0), 1e-5);
  // Wholly below the plane: the deepest corners, not nothing.
  place(g, {0, 0, -3});
  ASSERT_EQ(dCollide(g, plane, 4, c, sizeof(dContactGeom)), 4);
  for (int k = 0; k < 4; k++) EXPECT_NEAR(c[k].depth, 3.5, 1e-5);
  // Wholly above: none. The reversed order flips the normal.
  place(g, {0, 0, 0.6});
  EXPECT_EQ(dCollide(g, plane, 4, c, sizeof(dContactGeom)), 0);
  place(g, {0, 0, 0.45});
  ASSERT_EQ(dCollide(plane, g, 4, c, sizeof(dContactGeom)), 4);
  EXPECT_EQ(c[0].normal[2], -1);
  EXPECT_EQ(c[0].g1, plane);
}

// ---- Sphere ------------------------------------------------------------------------------------------------------

TEST_F(Convex, SphereAgainstCubeClosedForms) {
  ConvexBox cube(2, 2, 2);
  dGeomID g = keep(cube.make());
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dContactGeom c;
  place(s, {0.2, -0.3, 1.8});  // 0.8 above the top face
  ASSERT_EQ(dCollide(s, g, 1, &c, sizeof(c)), 1);
  EXPECT_NEAR(c.depth, 0.2, 1e-5);
  EXPECT_NEAR(c.normal[2], 1, 1e-6);
  EXPECT_NEAR(c.pos[2], 0.8, 1e-5);
  EXPECT_NEAR(c.pos[0], 0.2, 1e-5);
  // Centre inside, 0.3 below the top face: out through the top, depth 0.3 + 1.
  place(s, {0.1, 0.2, 0.7});
  ASSERT_EQ(dCollide(s, g, 1, &c, sizeof(c)), 1);
  EXPECT_NEAR(c.depth, 1.3, 1e-5);
  EXPECT_NEAR(c.normal[2], 1, 1e-6);
  // Off every face near the corner (1, 1, 1): along corner -> centre.
  place(s, {1.4, 1.5, 1.3});
  ASSERT_EQ(dCollide(s, g, 1, &c, sizeof(c)), 1);
  const V3 away = V3{0.4, 0.5, 0.3};
  EXPECT_NEAR(c.depth, 1 - norm(away), 1e-5);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(c.normal[k], away[k] / norm(away), 1e-5);
  place(s, {2.2, 2.2, 2.2});
  EXPECT_EQ(dCollide(s, g, 1, &c, sizeof(c)), 0);
}

// The same box as a convex and as the primitive: the same contact with a sphere over random poses.
TEST_F(Convex, SphereMeetsConvexBoxAsTheBoxPrimitive) {
  Random rng(11);
  int touching = 0;
  for (int trial = 0; trial < 400; trial++) {
    const Sides sides = randomSides(rng);
    ConvexBox shape(sides.x, sides.y, sides.z);
    dGeomID cvx = shape.make();
    dGeomID box = dCreateBox(nullptr, shape.side[0], shape.side[1], shape.side[2]);
    dMatrix3 R;
    rng.rotation(R);
    const V3 p = rng.point(0.5);
    place(cvx, p, R);
    place(box, p, R);
    dGeomID s = dCreateSphere(nullptr, dReal(rng.uniform(0.1, 1)));
    place(s, rng.point(1.8));
    dContactGeom a, b;
    const int na = dCollide(s, cvx, 1, &a, sizeof(a)), nb = dCollide(s, box, 1, &b, sizeof(b));
    if (std::fabs(b.depth) > 1e-3 || nb == 0) {
      ASSERT_EQ(na, nb) << "trial " << trial;
      if (na) {
        touching++;
        EXPECT_NEAR(a.depth, b.depth, 1e-4);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(a.normal[k], b.normal[k], 2e-3);
        expectUnit(a);
      }
    }
    dGeomDestroy(s);
    dGeomDestroy(box);
    dGeomDestroy(cvx);
  }
  EXPECT_GT(touching, 80);
}

// ---- Convex, box and capsule ---------------------------------------------------------------------------------------

TEST_F(Convex, StackedCubesTouchAtTheUpperCubesBottomCorners) {
  ConvexBox a(1, 1, 1), b(1, 1, 1);
  dGeomID lower = keep(a.make()), upper = keep(b.make());
  place(upper, {0, 0, 0.9});
  dContactGeom c[8];
  ASSERT_EQ(dCollide(lower, upper, 8, c, sizeof(dContactGeom)), 4);
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(c[k].depth, 0.1, 1e-5);
    EXPECT_NEAR(c[k].normal[2], -1, 1e-6);
    EXPECT_NEAR(std::fabs(c[k].pos[0]), 0.5, 1e-5);
    EXPECT_NEAR(std::fabs(c[k].pos[1]), 0.5, 1e-5);
  }
  // Coincident centres: a contact of full depth, no failure in a normalisation.
  place(upper, {0, 0, 0});
  const int n = dCollide(lower, upper, 8, c, sizeof(dContactGeom));
  ASSERT_GT(n, 0);
  for (int k = 0; k < n; k++) {
    EXPECT_NEAR(c[k].depth, 1, 1e-5);
    expectUnit(c[k]);
  }
  // An edge across an edge: one contact, normal along their common perpendicular.
  dMatrix3 R;
  shapetest::rotationAboutAxis(R, {1, 0, 0}, M_PI / 4);
  dMatrix3 R2;
  shapetest::rotationAboutAxis(R2, {0, 1, 0}, M_PI / 4);
  place(lower, {0, 0, 0}, R);   // edge along x on top at z = sqrt(2)/2
  place(upper, {0, 0, 1.35}, R2);  // edge along y at the bottom, z = 1.35 - sqrt(2)/2
  ASSERT_EQ(dCollide(lower, upper, 8, c, sizeof(dContactGeom)), 1);
  EXPECT_NEAR(c[0].depth, std::sqrt(2.0) - 1.35, 1e-4);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-4);
}

// Convex boxes against convex boxes and against box primitives: a contact exactly when the boxes overlap (by the
// separating axes of their corners), never deeper than the overlap, unit normals pointing from the second geom to
// the first.
TEST_F(Convex, ConvexAndBoxPairsAgreeWithTheSeparatingAxes) {
  Random rng(5);
  int touching = 0, shallow = 0;
  for (int trial = 0; trial < 600; trial++) {
    const Sides s1Sides = randomSides(rng);
    ConvexBox s1(s1Sides.x, s1Sides.y, s1Sides.z);
    const Sides s2Sides = randomSides(rng);
    ConvexBox s2(s2Sides.x, s2Sides.y, s2Sides.z);
    dMatrix3 R1, R2;
    rng.rotation(R1);
    rng.rotation(R2);
    const V3 p1 = rng.point(0.8), p2 = rng.point(0.8);
    dReal q1[4], q2[4];
    shapetest::put(q1, p1);
    shapetest::put(q2, p2);
    const shapetest::BoxOverlap overlap = shapetest::boxOverlap(q1, R1, s1.side, q2, R2, s2.side);
    if (std::fabs(overlap.all) < 1e-3) continue;
    dGeomID a = s1.make(), b = s2.make(), box = dCreateBox(nullptr, s2.side[0], s2.side[1], s2.side[2]);
    place(a, p1, R1);
    place(b, p2, R2);
    place(box, p2, R2);
    for (dGeomID other : {b, box}) {
      dContactGeom c[8];
      const int n = dCollide(a, other, 8, c, sizeof(dContactGeom));
      ASSERT_EQ(n > 0, overlap.all > 0) << "trial " << trial;
      double deepest = 0;
      for (int k = 0; k < n; k++) {
        expectUnit(c[k]);
        EXPECT_GE(c[k].depth, 0);
        EXPECT_EQ(c[k].g1, a);
        deepest = std::max(deepest, double(c[k].depth));
      }
      // In a shallow overlap the deepest point of the contact patch lies as deep as the least overlap of the
      // boxes' shadows.
      if (n && overlap.all < 0.1) {
        EXPECT_NEAR(deepest, overlap.all, 0.1 * overlap.all + 1e-4) << "trial " << trial;
        shallow++;
      }
      if (n) touching++;
    }
    dGeomDestroy(box);
    dGeomDestroy(b);
    dGeomDestroy(a);
  }
  EXPECT_GT(touching, 300);
  EXPECT_GT(shallow, 10);
}

// A capsule against a convex box and against the box primitive: the same overlap decision and the same depth.
TEST_F(Convex, CapsuleMeetsConvexBoxAsTheBoxPrimitive) {
  Random rng(9);
  int touching = 0;
  for (int trial = 0; trial < 400; trial++) {
    const Sides sides = randomSides(rng);
    ConvexBox shape(sides.x, sides.y, sides.z);
    dGeomID cvx = shape.make();
    dGeomID box = dCreateBox(nullptr, shape.side[0], shape.side[1], shape.side[2]);
    dMatrix3 R, Rc;
    rng.rotation(R);
    rng.rotation(Rc);
    const V3 p = rng.point(0.5);
    place(cvx, p, R);
    place(box, p, R);
    const dReal radius = dReal(rng.uniform(0.1, 0.6)), length = dReal(rng.uniform(0, 1.5));
    dGeomID cap = dCreateCapsule(nullptr, radius, length);
    const V3 cp = rng.point(1.6);
    place(cap, cp, Rc);
    const V3 axis = shapetest::column(Rc, 2);
    const double distance = shapetest::segmentBoxDistance(cp - (length / 2.0) * axis, cp + (length / 2.0) * axis, p,
                                                          R, shape.side);
    if (std::fabs(distance - radius) > 1e-3 && distance > 1e-3) {
      dContactGeom a[4], b[4];
      const int na = dCollide(cvx, cap, 4, a, sizeof(dContactGeom));
      const int nb = dCollide(box, cap, 4, b, sizeof(dContactGeom));
      ASSERT_EQ(na > 0, distance < radius) << "trial " << trial;
      if (na) {
        touching++;
        ASSERT_GT(nb, 0);
        double deepestA = 0, deepestB = 0;
        for (int k = 0; k < na; k++) deepestA = std::max(deepestA, double(a[k].depth)), expectUnit(a[k]);
        for (int k = 0; k < nb; k++) deepestB = std::max(deepestB, double(b[k].depth));
        EXPECT_NEAR(deepestA, radius - distance, 1e-3) << "trial " << trial;
        EXPECT_NEAR(deepestA, deepestB, 2e-3) << "trial " << trial;
      }
    }
    dGeomDestroy(cap);
    dGeomDestroy(box);
    dGeomDestroy(cvx);
  }
  EXPECT_GT(touching, 60);
}

TEST_F(Convex, CapsuleLyingOnAFaceTouchesAtBothEnds) {
  ConvexBox shape(4, 4, 1);
  dGeomID cvx = keep(shape.make());
  dGeomID cap = keep(dCreateCapsule(nullptr, 0.25f, 2));
  dMatrix3 lying;
  shapetest::rotationAboutAxis(lying, {0, 1, 0}, M_PI / 2);
  place(cap, {0.3, 0.1, 0.7}, lying);  // axis 0.2 above the top face: 0.05 deep
  dContactGeom c[4];
  ASSERT_EQ(dCollide(cvx, cap, 4, c, sizeof(dContactGeom)), 2);
  for (int k = 0; k < 2; k++) {
    EXPECT_NEAR(c[k].depth, 0.05, 1e-5);
    EXPECT_NEAR(c[k].normal[2], -1, 1e-6);
  }
  EXPECT_NEAR(std::fabs(c[0].pos[0] - c[1].pos[0]), 2, 1e-5);
}

// ---- Ray ---------------------------------------------------------------------------------------------------------

// Rays against a convex box: the hit at the distance of the slab test, computed here in double precision in the
// box's frame, with the normal of the face it enters (or, from inside, the face it leaves, reversed).
TEST_F(Convex, RayMeetsConvexAtTheSlabDistance) {
  Random rng(13);
  int hits = 0, inside = 0;
  for (int trial = 0; trial < 500; trial++) {
    const Sides sides = randomSides(rng);
    ConvexBox shape(sides.x, sides.y, sides.z);
    dGeomID cvx = shape.make();
    dMatrix3 R;
    rng.rotation(R);
    const V3 p = rng.point(0.5);
    place(cvx, p, R);
    const V3 start = rng.point(1.5);
    V3 dir = p + rng.point(0.6) - start;  // mostly towards the box
    if (norm(dir) < 1e-3) dir = V3{0, 0, 1};
    dir = (1 / norm(dir)) * dir;
    const double length = rng.uniform(0.5, 4);
    dGeomID ray = dCreateRay(nullptr, dReal(length));
    dGeomRaySet(ray, dReal(start.x), dReal(start.y), dReal(start.z), dReal(dir.x), dReal(dir.y), dReal(dir.z));
    // Slab test in the box frame.
    double tEnter = -1e300, tExit = 1e300;
    int enterAxis = -1, exitAxis = -1;
    double enterSign = 0, exitSign = 0;
    bool parallelMiss = false;
    for (int j = 0; j < 3; j++) {
      const V3 axis = shapetest::column(R, j);
      const double o = dot(start - p, axis), d = dot(dir, axis), h = 0.5 * shape.side[j];
      if (std::fabs(d) < 1e-12) {
        if (std::fabs(o) > h) parallelMiss = true;
        continue;
      }
      double t1 = (-h - o) / d, t2 = (h - o) / d;
      double s1 = -1, s2 = 1;
      if (t1 > t2) std::swap(t1, t2), std::swap(s1, s2);
      if (t1 > tEnter) tEnter = t1, enterAxis = j, enterSign = s1;
      if (t2 < tExit) tExit = t2, exitAxis = j, exitSign = s2;
    }
    const bool starts_inside = tEnter < 0 && tExit > 0 && !parallelMiss;
    const double t = starts_inside ? tExit : tEnter;
    const bool hit = !parallelMiss && tEnter <= tExit && t >= 0 && t <= length;
    // Skip grazing cases near an edge or the end of the ray.
    if (std::fabs(tExit - tEnter) < 1e-3 || std::fabs(t - length) < 1e-3 || std::fabs(tEnter) < 1e-3) {
      dGeomDestroy(ray);
      dGeomDestroy(cvx);
      continue;
    }
    dContactGeom c;
    const int n = dCollide(ray, cvx, 1, &c, sizeof(c));
    ASSERT_EQ(n, hit ? 1 : 0) << "trial " << trial;
    if (n) {
      hits++;
      inside += starts_inside;
      EXPECT_NEAR(c.depth, t, 1e-4);
      const V3 expectedPos = start + t * dir;
      EXPECT_NEAR(norm(v3(c.pos) - expectedPos), 0, 2e-4);
      const int axis = starts_inside ? exitAxis : enterAxis;
      // Outward normal of the entry face; from inside the exit face's, reversed: both face the start.
      const double s = starts_inside ? -exitSign : enterSign;
      const V3 normal = s * shapetest::column(R, axis);
      EXPECT_NEAR(norm(v3(c.normal) - normal), 0, 1e-5) << "trial " << trial;
      EXPECT_EQ(c.g1, ray);
      // The box primitive agrees.
      dGeomID box = dCreateBox(nullptr, shape.side[0], shape.side[1], shape.side[2]);
      place(box, p, R);
      dContactGeom b;
      ASSERT_EQ(dCollide(ray, box, 1, &b, sizeof(b)), 1);
      EXPECT_NEAR(b.depth, c.depth, 1e-4);
      dGeomDestroy(box);
    }
    dGeomDestroy(ray);
    dGeomDestroy(cvx);
  }
  EXPECT_GT(hits, 200);
  EXPECT_GT(inside, 15);
}

// ---- Resting ---------------------------------------------------------------------------------------------------

// Bodies on a plane, with contacts from a simple space, stepped by one of the two steppers.
class Resting : public shapetest::Library, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    shapetest::Library::SetUp();
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetContactMaxCorrectingVel(world, 0.5f);
    space = dSimpleSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dCreatePlane(space, 0, 0, 1, 0);
  }
  void TearDown() override {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
    shapetest::Library::TearDown();
  }
  dBodyID body(dGeomID g, const dMass &m, V3 pos) {
    dBodyID b = dBodyCreate(world);
    dBodySetMass(b, &m);
    dBodySetPosition(b, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    dGeomSetBody(g, b);
    return b;
  }
  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Resting *self = static_cast<Resting *>(data);
    dContact c[4];
    const int n = dCollide(o1, o2, 4, &c[0].geom, sizeof(dContact));
    for (int k = 0; k < n; k++) {
      c[k].surface = dSurfaceParameters{};
      c[k].surface.mu = 1;
      dJointAttach(dJointCreateContact(self->world, self->contacts, &c[k]), dGeomGetBody(o1), dGeomGetBody(o2));
    }
  }
  void run(double seconds) {
    const dReal dt = 0.005f;
    for (int i = 0; i < int(seconds / dt); i++) {
      dSpaceCollide(space, this, nearCallback);
      if (GetParam())
        dWorldStep(world, dt);
      else
        dWorldQuickStep(world, dt);
      dJointGroupEmpty(contacts);
    }
  }
  dWorldID world = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
};

// A convex box rests on the plane at its half height, a second on top of it, a sphere on top of both.
TEST_P(Resting, ConvexBoxesAndASphereStack) {
  ConvexBox lowerShape(1, 0.8f, 0.6f), upperShape(0.7f, 0.7f, 0.4f);
  dMass m;
  dMassSetBox(&m, 500, 1, 0.8f, 0.6f);
  dBodyID lower = body(lowerShape.make(space), m, {0, 0, 0.35});
  dMassSetBox(&m, 500, 0.7f, 0.7f, 0.4f);
  dBodyID upper = body(upperShape.make(space), m, {0.05, -0.03, 0.85});
  dMassSetSphere(&m, 500, 0.15f);
  dBodyID ball = body(dCreateSphere(space, 0.15f), m, {0.02, 0.01, 1.3});
  run(3);
  EXPECT_NEAR(dBodyGetPosition(lower)[2], 0.3, 0.01);
  EXPECT_NEAR(dBodyGetPosition(upper)[2], 0.8, 0.01);
  EXPECT_NEAR(dBodyGetPosition(ball)[2], 1.15, 0.01);
  EXPECT_GT(dBodyGetRotation(lower)[10], 0.999);
  EXPECT_GT(dBodyGetRotation(upper)[10], 0.999);
  EXPECT_LT(std::fabs(dBodyGetLinearVel(ball)[2]), 0.01);
}

// A convex box resting on a box primitive, and a capsule lying on a convex box.
TEST_P(Resting, ConvexOnABoxAndACapsuleOnAConvex) {
  dGeomID slab = dCreateBox(space, 4, 4, 0.5f);
  dGeomSetPosition(slab, 0, 0, 0.25f);  // static, top at 0.5
  ConvexBox shape(0.6f, 0.6f, 0.6f);
  dMass m;
  dMassSetBox(&m, 500, 0.6f, 0.6f, 0.6f);
  dBodyID cube = body(shape.make(space), m, {1, 1, 0.85});
  dMassSetCapsule(&m, 500, 3, 0.1f, 0.4f);
  dMatrix3 lying;
  shapetest::rotationAboutAxis(lying, {0, 1, 0}, M_PI / 2);
  dGeomID cap = dCreateCapsule(space, 0.1f, 0.4f);
  dBodyID capBody = body(cap, m, {1, 1, 1.2});
  dBodySetRotation(capBody, lying);
  run(3);
  EXPECT_NEAR(dBodyGetPosition(cube)[2], 0.8, 0.01);
  EXPECT_NEAR(dBodyGetPosition(capBody)[2], 1.2, 0.01);
  EXPECT_LT(std::fabs(dBodyGetRotation(capBody)[10]), 0.01);  // still lying
}

INSTANTIATE_TEST_SUITE_P(Steppers, Resting, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "Exact" : "Quick");
                         });

}  // namespace
