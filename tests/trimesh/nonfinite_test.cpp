// Meshes and shapes no collider can place: a mesh posed at infinity or turned by a rotation that is not a
// number, shapes of infinite size against a mesh, and vertices that are not finite. Every collider returns
// within the room and without an assertion, and what it reports is well formed; the finite triangles of a
// mesh with a bad vertex still give their contacts.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support.h"

namespace {

using meshtest::Mesh;

constexpr dReal kInf = std::numeric_limits<dReal>::infinity();
constexpr dReal kNaN = std::numeric_limits<dReal>::quiet_NaN();

// A convex cube of side 1 for the convex-mesh pair.
struct ConvexCube {
  dReal planes[24] = {1, 0, 0, 0.5f, -1, 0, 0, 0.5f, 0, 1, 0, 0.5f, 0, -1, 0, 0.5f, 0, 0, 1, 0.5f, 0, 0, -1, 0.5f};
  dReal points[24];
  unsigned int polygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3, 4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  ConvexCube() {
    for (int k = 0; k < 8; k++)
      for (int a = 0; a < 3; a++) points[3 * k + a] = (k >> a) & 1 ? 0.5f : -0.5f;
  }
};

class NonFiniteMeshes : public meshtest::Library {
 protected:
  void TearDown() override {
    for (dGeomID g : geoms) dGeomDestroy(g);
    meshtest::Library::TearDown();
  }
  dGeomID keep(dGeomID g) {
    geoms.push_back(g);
    return g;
  }
  // Collides in both orders with room for 8 and checks the count and every record reported.
  int collideBoth(dGeomID a, dGeomID b, bool finiteContacts) {
    int total = 0;
    for (int order = 0; order < 2; ++order) {
      dContactGeom c[8];
      const int n = order ? dCollide(b, a, 8, c, sizeof(dContactGeom)) : dCollide(a, b, 8, c, sizeof(dContactGeom));
      EXPECT_GE(n, 0);
      EXPECT_LE(n, 8);
      for (int i = 0; i < n && finiteContacts; ++i) {
        EXPECT_NEAR(dVector3Length(c[i].normal), 1, 1e-4);
        EXPECT_TRUE(c[i].depth >= 0 && std::isfinite(c[i].depth));
      }
      total += n;
    }
    return total;
  }
  // One geom of every class that collides with a mesh, at the origin, of ordinary size.
  std::vector<dGeomID> everyClass(Mesh &other) {
    meshtest::box(other, 1, 1, 1);
    dGeomID ray = keep(dCreateRay(nullptr, 10));
    dGeomRaySet(ray, 0.1f, 0.2f, 5, 0, 0, -1);
    return {keep(dCreateSphere(nullptr, 0.5f)),
            keep(dCreateBox(nullptr, 1, 1, 1)),
            keep(dCreateCapsule(nullptr, 0.3f, 1)),
            keep(dCreateCylinder(nullptr, 0.3f, 1)),
            keep(dCreateConvex(nullptr, cube.planes, 6, cube.points, 8, cube.polygons)),
            keep(dCreatePlane(nullptr, 0, 0, 1, 0)),
            ray,
            keep(dCreateTriMesh(nullptr, other.build(), nullptr, nullptr, nullptr))};
  }
  ConvexCube cube;
  std::vector<dGeomID> geoms;
};

TEST_F(NonFiniteMeshes, MeshPosedAtInfinityOrByANaNRotationTouchesNothing) {
  Mesh m, other;
  meshtest::box(m, 1, 1, 1);
  dGeomID mesh = keep(dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr));
  const std::vector<dGeomID> shapes = everyClass(other);
  const dQuaternion nanTurn = {kNaN, 0, 0, kNaN};
  const dReal positions[3][3] = {{0, 0, 0}, {0.1f, kInf, -0.2f}, {kNaN, 0, 0}};
  for (int pose = 0; pose < 3; ++pose) {
    SCOPED_TRACE(pose);
    dGeomSetPosition(mesh, positions[pose][0], positions[pose][1], positions[pose][2]);
    if (pose == 0) dGeomSetQuaternion(mesh, nanTurn);
    for (dGeomID s : shapes) {
      SCOPED_TRACE(dGeomGetClass(s));
      EXPECT_EQ(collideBoth(mesh, s, true), 0);
    }
  }
}

TEST_F(NonFiniteMeshes, ShapesOfInfiniteSizeAgainstAMeshReturnWithinTheRoom) {
  Mesh m;
  meshtest::terrain(m, 6, 0.5, [](double x, double y) { return 0.2 * std::sin(x) * std::cos(y); });
  dGeomID mesh = keep(dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr));
  const dGeomID shapes[] = {keep(dCreateCapsule(nullptr, kInf, 1)), keep(dCreateCapsule(nullptr, 0.3f, kInf)),
                            keep(dCreateCylinder(nullptr, kInf, 1)), keep(dCreateCylinder(nullptr, 0.3f, kInf)),
                            keep(dCreateSphere(nullptr, kInf)), keep(dCreateBox(nullptr, kInf, 1, 1))};
  for (dGeomID s : shapes) {
    SCOPED_TRACE(dGeomGetClass(s));
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 2, 3, 0.7f);
    dGeomSetRotation(s, R);
    dGeomSetPosition(s, 0.3f, -0.4f, 0.1f);
    collideBoth(mesh, s, false);
  }
}

TEST_F(NonFiniteMeshes, FiniteTrianglesOfAMeshWithABadVertexStillCollide) {
  for (dReal bad : {kInf, -kInf, kNaN}) {
    SCOPED_TRACE(bad);
    Mesh m;
    meshtest::square(m, 2);
    // A triangle sharing the floor's edge (0, 1), reaching a vertex that is not finite.
    const int far = m.addVertex(0, bad, 1);
    m.addTriangle(1, 0, far);
    dTriMeshDataID data = m.build();
    dGeomTriMeshDataPreprocess(data);
    dGeomID mesh = keep(dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr));
    dGeomID ball = keep(dCreateSphere(nullptr, 0.5f));
    dGeomSetPosition(ball, 0.5f, 0.5f, 0.4f);
    dContactGeom c[4];
    ASSERT_EQ(dCollide(ball, mesh, 4, c, sizeof(dContactGeom)), 1);
    EXPECT_NEAR(c[0].depth, 0.1, 1e-5);
    EXPECT_NEAR(c[0].normal[2], 1, 1e-5);
  }
}

TEST_F(NonFiniteMeshes, BoxAgainstATriangleWhoseProductsOverflowReturnsWellFormedContacts) {
  // A finite vertex so far out that the triangle's normal times an edge overflows: the box clips against edge
  // planes that cannot be formed, and gives that triangle's contacts up instead of failing a normalisation.
  for (int winding = 0; winding < 2; ++winding) {
    SCOPED_TRACE(winding);
    Mesh m;
    const int a = m.addVertex(-9.17e37, 0, 0), b = m.addVertex(0, 2.21875, 0), c = m.addVertex(0, 0, 3.78125);
    if (winding) m.addTriangle(a, c, b);
    else m.addTriangle(a, b, c);
    dGeomID mesh = keep(dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr));
    for (const dReal side : {dReal(0), dReal(1)}) {
      dGeomID box = keep(dCreateBox(nullptr, side, side, 3.25f));
      collideBoth(mesh, box, true);
    }
  }
}

}  // namespace
