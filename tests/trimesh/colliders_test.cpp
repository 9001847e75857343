// The mesh colliders against single triangles and small meshes: contact positions, normals and depths from
// closed-form geometry, one-sidedness, contact merging, the host callbacks, and agreement with the primitive
// colliders where the mesh describes the same solid.
#include <algorithm>
#include <random>
#include <vector>

#include "support.h"

namespace {

using meshtest::Mesh;

class MeshColliders : public meshtest::Library {
 protected:
  void TearDown() override {
    for (dGeomID g : geoms) dGeomDestroy(g);
    meshtest::Library::TearDown();
  }
  dGeomID keep(dGeomID g) {
    geoms.push_back(g);
    return g;
  }
  dGeomID meshGeom(Mesh &m) { return keep(dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr)); }
  int collide(dGeomID a, dGeomID b, int max = 16, int flags = 0) {
    contacts.assign(std::size_t(max), dContactGeom{});
    return dCollide(a, b, max | flags, contacts.data(), sizeof(dContactGeom));
  }
  std::vector<dGeomID> geoms;
  std::vector<dContactGeom> contacts;
};

// One large triangle at z = 0 facing up.
void bigTriangle(Mesh &m) {
  m.addVertex(-10, -10, 0);
  m.addVertex(10, -10, 0);
  m.addVertex(0, 10, 0);
  m.addTriangle(0, 1, 2);
}

TEST_F(MeshColliders, SphereOnTheFrontOfATriangleOnly) {
  Mesh m;
  bigTriangle(m);
  dGeomID mesh = meshGeom(m);
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomSetPosition(s, 0.5f, -1, 0.9f);
  ASSERT_EQ(collide(mesh, s), 1);
  const dContactGeom &c = contacts[0];
  EXPECT_NEAR(c.pos[0], 0.5, 1e-6);
  EXPECT_NEAR(c.pos[1], -1, 1e-6);
  EXPECT_NEAR(c.pos[2], 0, 1e-6);
  EXPECT_NEAR(c.normal[2], -1, 1e-6);
  EXPECT_NEAR(c.depth, 0.1, 1e-5);
  EXPECT_EQ(c.side1, 0);
  EXPECT_EQ(c.side2, -1);
  EXPECT_EQ(c.g1, mesh);
  EXPECT_EQ(c.g2, s);
  // Reversed order: the dispatch flips the normal and the sides.
  ASSERT_EQ(collide(s, mesh), 1);
  EXPECT_NEAR(contacts[0].normal[2], 1, 1e-6);
  EXPECT_EQ(contacts[0].side2, 0);
  EXPECT_EQ(contacts[0].side1, -1);
  dGeomSetPosition(s, 0.5f, -1, -0.9f);
  EXPECT_EQ(collide(mesh, s), 0);
}

// A sphere over the shared edge of two coplanar triangles touches both: the merged contact has the depth
// of the sphere into the plane, not sqrt(2) times it; the merge callback names the reported triangle.
TEST_F(MeshColliders, SphereOverTheFlatEdgeOfTwoTrianglesMergesToItsDepth) {
  Mesh m;
  meshtest::square(m, 2);
  dGeomID mesh = meshGeom(m);
  dGeomID s = keep(dCreateSphere(nullptr, 0.5f));
  dGeomSetPosition(s, 0.3f, 0.3f, 0.45f);  // on the diagonal x = y
  ASSERT_EQ(collide(mesh, s), 1);
  EXPECT_NEAR(contacts[0].depth, 0.05, 1e-5);
  EXPECT_NEAR(contacts[0].normal[2], -1, 1e-6);
  EXPECT_NEAR(dVector3Length(contacts[0].normal), 1, 1e-6);
  EXPECT_NEAR(contacts[0].pos[0], 0.3, 1e-5);
  EXPECT_EQ(contacts[0].side1, -1);
  dGeomTriMeshSetTriMergeCallback(mesh, [](dGeomID, int first, int second) { return 10 * first + second + 100; });
  ASSERT_EQ(collide(mesh, s), 1);
  EXPECT_EQ(contacts[0].side1, 101);
  // Only asking whether they touch: the first contact, unmerged.
  ASSERT_EQ(collide(mesh, s, 4, CONTACTS_UNIMPORTANT), 1);
  EXPECT_GE(contacts[0].side1, 0);
}

TEST_F(MeshColliders, CallbacksFilterCandidates) {
  Mesh m;
  meshtest::square(m, 2);
  dGeomID mesh = meshGeom(m);
  dGeomID s = keep(dCreateSphere(nullptr, 0.5f));
  dGeomSetPosition(s, 1, -0.5f, 0.45f);
  static std::vector<int> seen;
  seen.clear();
  dGeomTriMeshSetArrayCallback(mesh, [](dGeomID, dGeomID, const int *tris, int count) {
    seen.assign(tris, tris + count);
  });
  dGeomTriMeshSetCallback(mesh, [](dGeomID, dGeomID, int) { return 0; });
  EXPECT_EQ(collide(mesh, s), 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0), seen.end());
  dGeomTriMeshSetCallback(mesh, [](dGeomID, dGeomID, int t) { return t == 0 ? 1 : 0; });
  ASSERT_EQ(collide(mesh, s), 1);
  EXPECT_EQ(contacts[0].side1, 0);
}

// Vertices below a plane, each once even where six triangles share it.
TEST_F(MeshColliders, PlaneReportsEachSubmergedVertexOnce) {
  Mesh m;
  meshtest::box(m, 1, 1, 1, 0, 0, 0.3);  // bottom corners at z = -0.2
  dGeomID mesh = meshGeom(m);
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  ASSERT_EQ(collide(mesh, plane, 16), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(contacts[i].depth, 0.2, 1e-6);
    EXPECT_NEAR(contacts[i].pos[2], -0.2, 1e-6);
    EXPECT_EQ(contacts[i].normal[2], 1);
    for (int j = 0; j < i; ++j)
      EXPECT_FALSE(contacts[i].pos[0] == contacts[j].pos[0] && contacts[i].pos[1] == contacts[j].pos[1]);
  }
  EXPECT_EQ(collide(mesh, plane, 3), 3);
}

// A unit cube face down 0.01 deep in the middle of a large triangle: four corner contacts of depth 0.01.
TEST_F(MeshColliders, BoxRestingOnATriangleGivesItsFourCorners) {
  Mesh m;
  bigTriangle(m);
  dGeomID mesh = meshGeom(m);
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  dGeomSetPosition(b, 0.2f, -0.3f, 0.49f);
  ASSERT_EQ(collide(mesh, b), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(contacts[i].depth, 0.01, 1e-5);
    EXPECT_NEAR(contacts[i].normal[2], -1, 1e-6);
    EXPECT_NEAR(contacts[i].pos[2], 0, 1e-5);
    EXPECT_NEAR(std::fabs(contacts[i].pos[0] - 0.2), 0.5, 1e-5);
    EXPECT_NEAR(std::fabs(contacts[i].pos[1] + 0.3), 0.5, 1e-5);
  }
  ASSERT_EQ(collide(mesh, b, 1, CONTACTS_UNIMPORTANT), 1);
  dGeomSetPosition(b, 0.2f, -0.3f, -0.6f);  // wholly behind the triangle
  EXPECT_EQ(collide(mesh, b), 0);
}

// Mesh against box where the mesh is a closed box too: the deepest contact and its normal agree with the
// box-box collider's, over random poses.
TEST_F(MeshColliders, BoxAgainstClosedBoxMeshAgreesWithBoxBox) {
  Mesh m;
  meshtest::box(m, 2, 1.5, 1);
  dGeomID mesh = meshGeom(m);
  dGeomID solid = keep(dCreateBox(nullptr, 2, 1.5, 1));
  dGeomID b = keep(dCreateBox(nullptr, 0.6f, 0.8f, 0.4f));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  int compared = 0;
  for (int trial = 0; trial < 200; ++trial) {
    // Above the top face, reaching into it, and within its edges (the box reaches 0.54 from its centre).
    dGeomSetPosition(b, dReal(0.3 * u(rng)), dReal(0.15 * u(rng)), dReal(0.5 + 0.15 + 0.1 * u(rng)));
    dMatrix3 R;
    dRFromAxisAndAngle(R, dReal(u(rng)), dReal(u(rng)), dReal(u(rng) + 2), dReal(0.3 * u(rng)));
    dGeomSetRotation(b, R);
    std::vector<dContactGeom> ref(8);
    const int nref = dCollide(b, solid, 8, ref.data(), sizeof(dContactGeom));
    const int n = collide(b, mesh, 16);
    ASSERT_EQ(n > 0, nref > 0) << trial;
    if (!n) continue;
    ++compared;
    dReal deepest = 0, deepestRef = 0;
    for (int i = 0; i < n; ++i) {
      deepest = std::max(deepest, contacts[i].depth);
      EXPECT_NEAR(dVector3Length(contacts[i].normal), 1, 1e-5);
      EXPECT_GE(contacts[i].depth, 0);
      EXPECT_GT(contacts[i].normal[2], 0.9);  // pushes the box up, out of the top face
    }
    for (int i = 0; i < nref; ++i) deepestRef = std::max(deepestRef, ref[i].depth);
    EXPECT_NEAR(deepest, deepestRef, 2e-3) << trial;
  }
  EXPECT_GT(compared, 100);
}

// A vertical capsule standing on a triangle 0.1 deep: two contacts on its axis line, at the plane (depth 0)
// and at the lowest point (0.1). Lying down: the two ends of its lowest line, 0.1 each.
TEST_F(MeshColliders, CapsuleStandingAndLying) {
  Mesh m;
  bigTriangle(m);
  dGeomID mesh = meshGeom(m);
  dGeomID cap = keep(dCreateCapsule(nullptr, 0.5f, 1));
  dGeomSetPosition(cap, 0.5f, 0.5f, 0.9f);
  ASSERT_EQ(collide(mesh, cap), 2);
  std::vector<double> depths = {contacts[0].depth, contacts[1].depth};
  std::sort(depths.begin(), depths.end());
  EXPECT_NEAR(depths[0], 0, 1e-5);
  EXPECT_NEAR(depths[1], 0.1, 1e-5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(contacts[i].normal[2], -1, 1e-6);
    EXPECT_NEAR(contacts[i].pos[0], 0.5, 1e-5);
  }
  dMatrix3 R;
  dRFromAxisAndAngle(R, 0, 1, 0, dPI / 2);
  dGeomSetRotation(cap, R);
  dGeomSetPosition(cap, 0.5f, 0.5f, 0.4f);
  ASSERT_EQ(collide(mesh, cap), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(contacts[i].depth, 0.1, 1e-5);
    EXPECT_NEAR(std::fabs(contacts[i].pos[0] - 0.5), 0.5, 1e-5);
    EXPECT_NEAR(contacts[i].normal[2], -1, 1e-6);
  }
  dGeomSetPosition(cap, 0.5f, 0.5f, -0.4f);
  EXPECT_EQ(collide(mesh, cap), 0);
  dGeomSetPosition(cap, 0.5f, 0.5f, 0.4f);
  EXPECT_EQ(collide(mesh, cap, 1), 1);
}

// With flags, a capsule lying across the flat diagonal of two coplanar triangles is pushed only along the
// face normal.
TEST_F(MeshColliders, CapsuleAcrossAFlatEdgeIsPushedAlongTheFaceNormal) {
  Mesh m;
  meshtest::square(m, 3);
  dGeomID mesh = meshGeom(m);
  dGeomTriMeshDataPreprocess(m.data);
  dGeomID cap = keep(dCreateCapsule(nullptr, 0.3f, 2));
  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, -1, 0, dPI / 2);
  dGeomSetRotation(cap, R);
  dGeomSetPosition(cap, 0.1f, 0, 0.25f);
  const int n = collide(mesh, cap);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(contacts[i].normal[2], -1, 1e-5) << i;
    EXPECT_LE(contacts[i].depth, 0.05 + 1e-5);
  }
}

// Two closed box meshes: one resting 0.02 deep on the other gets contacts pushing it up, each of depth at
// most 0.02.
TEST_F(MeshColliders, BoxMeshResting0nBoxMesh) {
  Mesh lower, upper;
  meshtest::box(lower, 4, 4, 1);
  meshtest::box(upper, 1, 1, 1);
  dGeomID a = meshGeom(lower);
  dGeomID b = meshGeom(upper);
  dGeomSetPosition(b, 0.3f, 0.2f, 0.98f);
  const int n = collide(b, a, 32);
  ASSERT_GE(n, 3);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(contacts[i].normal[2], 1, 1e-4) << i;
    EXPECT_NEAR(contacts[i].depth, 0.02, 1e-4) << i;
    EXPECT_EQ(contacts[i].g1, b);
    EXPECT_GE(contacts[i].side1, -1);
  }
  dGeomSetPosition(b, 0.3f, 0.2f, 1.2f);
  EXPECT_EQ(collide(b, a, 32), 0);
  dGeomSetPosition(b, 0.3f, 0.2f, 0.98f);
  EXPECT_EQ(collide(b, a, 2, CONTACTS_UNIMPORTANT), 2);
}

// Two closed boxes in the same place: points met from several triangle pairs merge, and normals from opposite
// faces cancel, dropping the merged contact. The host's array past the reported count is never written,
// whatever the room.
TEST_F(MeshColliders, MergedContactsLeaveTheArrayPastTheCountUntouched) {
  Mesh a, b;
  meshtest::box(a, 1, 1, 1);
  meshtest::box(b, 1, 1, 1);
  dGeomID ga = meshGeom(a), gb = meshGeom(b);
  for (int pose = 0; pose < 2 * 16; ++pose) {
    const int room = 1 + pose / 2;
    SCOPED_TRACE(pose);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, pose % 2 ? 0.3f : 0);
    dGeomSetRotation(gb, R);
    dGeomSetPosition(gb, pose % 2 ? 0.05f : 0, 0, pose % 2 ? 0.02f : 0);
    std::vector<unsigned char> bytes(sizeof(dContact) * 18, 0xA5);
    const int n = dCollide(ga, gb, room, reinterpret_cast<dContactGeom *>(bytes.data()), sizeof(dContact));
    ASSERT_GE(n, 1);
    ASSERT_LE(n, room);
    for (std::size_t k = sizeof(dContact) * std::size_t(n); k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0xA5) << k;
    for (int i = 0; i < n; ++i) {
      const dContactGeom &c = *reinterpret_cast<const dContactGeom *>(bytes.data() + sizeof(dContact) * i);
      EXPECT_NEAR(dVector3Length(c.normal), 1, 1e-5);
      EXPECT_GE(c.depth, 0);
    }
  }
}

// Two closed boxes in the same place, turned alike: every pair of faces is coplanar, the clipping of one
// triangle by the other's edge planes meets segments lying in those planes, and still every contact lies on
// the boxes (the clipped point once went millions of metres away).
TEST_F(MeshColliders, CoincidentTurnedBoxesGiveContactsOnTheBoxes) {
  Mesh a, b;
  const dTriIndex tris[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                              2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  for (Mesh *m : {&a, &b}) {
    for (int v = 0; v < 8; ++v) m->addVertex(v & 1 ? 0.5 : -0.5, v & 2 ? 0.5 : -0.5, v & 4 ? 0.5 : -0.5);
    for (int t = 0; t < 12; ++t) m->addTriangle(int(tris[3 * t]), int(tris[3 * t + 1]), int(tris[3 * t + 2]));
  }
  dGeomID ga = meshGeom(a), gb = meshGeom(b);
  const dReal R[12] = {-0.969852328f, 0, -0.243693054f, 0, -0.243693054f, 5.96046448e-08f, 0.969852388f, 0,
                       0, 0.99999994f, 5.96046448e-08f, 0};
  for (dGeomID g : {ga, gb}) {
    dGeomSetRotation(g, R);
    dGeomSetPosition(g, 0.375f, 0.375f, 0.375f);
  }
  const int n = collide(ga, gb, 16);
  ASSERT_GT(n, 0);
  dReal box[6];
  dGeomGetAABB(ga, box);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(contacts[i].pos[k], box[2 * k] - 1e-3) << i;
      EXPECT_LE(contacts[i].pos[k], box[2 * k + 1] + 1e-3) << i;
    }
}

// A host callback that collides another mesh while the first collider walks its candidate list leaves that
// list intact: the outer collision finds what it finds without the callback.
TEST_F(MeshColliders, NestedCollisionFromACallbackLeavesTheOuterListIntact) {
  Mesh floor, other;
  meshtest::terrain(floor, 8, 0.5, [](double, double) { return 0.0; });
  meshtest::terrain(other, 8, 0.5, [](double, double) { return 3.0; });
  dGeomID mesh = meshGeom(floor);
  dGeomID far = meshGeom(other);
  dGeomID b = keep(dCreateBox(nullptr, 1.2f, 1.2f, 1));
  dGeomSetPosition(b, 0.1f, 0.1f, 0.48f);
  ASSERT_GT(collide(mesh, b), 0);
  const std::vector<dContactGeom> expected(contacts.begin(), contacts.begin() + collide(mesh, b));

  static dGeomID nestedMesh, nestedBox;
  static int nestedContacts;
  nestedMesh = far;
  nestedBox = keep(dCreateBox(nullptr, 2, 2, 2));
  dGeomSetPosition(nestedBox, 0, 0, 3);
  nestedContacts = 0;
  dGeomTriMeshSetCallback(mesh, [](dGeomID, dGeomID, int) {
    dContactGeom c[8];
    nestedContacts += dCollide(nestedMesh, nestedBox, 8, c, sizeof(dContactGeom));
    return 1;
  });
  const int n = collide(mesh, b);
  EXPECT_GT(nestedContacts, 0);
  ASSERT_EQ(n, int(expected.size()));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(contacts[i].side1, expected[i].side1);
    EXPECT_EQ(contacts[i].depth, expected[i].depth);
  }
}

// Every contact of every mesh collider: unit normal, non-negative depth, the mesh as g1 with a valid
// triangle index.
TEST_F(MeshColliders, ContactsAreWellFormedOnRoughTerrain) {
  Mesh m;
  meshtest::terrain(m, 20, 0.5, [](double x, double y) { return 0.3 * std::sin(1.3 * x) * std::cos(0.9 * y); });
  dGeomID mesh = meshGeom(m);
  dGeomID shapes[3] = {keep(dCreateSphere(nullptr, 0.4f)), keep(dCreateBox(nullptr, 0.7f, 0.5f, 0.6f)),
                       keep(dCreateCapsule(nullptr, 0.25f, 0.8f))};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int total = 0;
  for (int trial = 0; trial < 300; ++trial) {
    dGeomID s = shapes[trial % 3];
    dGeomSetPosition(s, dReal(3 * u(rng)), dReal(3 * u(rng)), dReal(0.3 * u(rng) + 0.2));
    dMatrix3 R;
    dRFromAxisAndAngle(R, dReal(u(rng)), dReal(u(rng)), dReal(u(rng)), dReal(3 * u(rng)));
    dGeomSetRotation(s, R);
    const int n = collide(mesh, s, 32);
    total += n;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(dVector3Length(contacts[i].normal), 1, 1e-5);
      EXPECT_GE(contacts[i].depth, 0);
      EXPECT_EQ(contacts[i].g1, mesh);
      EXPECT_TRUE(contacts[i].side1 == -1 || (contacts[i].side1 >= 0 && contacts[i].side1 < m.triangleCount()));
    }
  }
  EXPECT_GT(total, 100);
}

}  // namespace

namespace {

using meshtest::Mesh;

class MeshRays : public meshtest::Library {};

// A ray of length 10 straight down from height 5 onto an upward triangle: depth 5, the hit at height 0, the
// normal facing the ray's start. Culling back faces drops the hit on a triangle wound the other way.
TEST_F(MeshRays, RayDownOntoATriangle) {
  Mesh up, down;
  for (Mesh *m : {&up, &down}) {
    m->addVertex(-10, -10, 0);
    m->addVertex(10, -10, 0);
    m->addVertex(0, 10, 0);
  }
  up.addTriangle(0, 1, 2);
  down.addTriangle(0, 2, 1);
  dGeomID a = dCreateTriMesh(nullptr, up.build(), nullptr, nullptr, nullptr);
  dGeomID b = dCreateTriMesh(nullptr, down.build(), nullptr, nullptr, nullptr);
  dGeomID ray = dCreateRay(nullptr, 10);
  dGeomRaySet(ray, 1, 2, 5, 0, 0, -1);
  dContactGeom c[4];
  ASSERT_EQ(dCollide(a, ray, 4, c, sizeof(dContactGeom)), 1);
  EXPECT_NEAR(c[0].depth, 5, 1e-5);
  EXPECT_NEAR(c[0].pos[2], 0, 1e-5);
  EXPECT_NEAR(c[0].pos[0], 1, 1e-5);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-6);  // mesh first: the reverse of the front normal
  EXPECT_EQ(c[0].side1, 0);
  EXPECT_EQ(c[0].g1, a);
  EXPECT_EQ(c[0].g2, ray);
  ASSERT_EQ(dCollide(b, ray, 4, c, sizeof(dContactGeom)), 1);
  dGeomRaySetParams(ray, 0, 1);
  EXPECT_EQ(dCollide(b, ray, 4, c, sizeof(dContactGeom)), 0);
  EXPECT_EQ(dCollide(a, ray, 4, c, sizeof(dContactGeom)), 1);
  // Ray first: the dispatch flips the record to the ray's side.
  ASSERT_EQ(dCollide(ray, a, 4, c, sizeof(dContactGeom)), 1);
  EXPECT_EQ(c[0].g1, ray);
  EXPECT_EQ(c[0].side2, 0);
  EXPECT_NEAR(c[0].normal[2], 1, 1e-6);  // ray first: the surface normal facing the ray's start, as for shapes
  dGeomRaySetLength(ray, 4);
  EXPECT_EQ(dCollide(a, ray, 4, c, sizeof(dContactGeom)), 0);
  dGeomDestroy(ray);
  dGeomDestroy(a);
  dGeomDestroy(b);
}

// Through a stack of horizontal squares: every hit by default, the nearest with closest hit, one with first
// contact; the ray callback removes exactly the hits it rejects.
TEST_F(MeshRays, EveryClosestAndFirstHit) {
  Mesh m;
  for (int level = 0; level < 4; ++level) {
    const int base = m.vertexCount();
    m.addVertex(-1, -1, level);
    m.addVertex(1, -1, level);
    m.addVertex(1, 1, level);
    m.addVertex(-1, 1, level);
    m.addTriangle(base, base + 1, base + 2);
    m.addTriangle(base, base + 2, base + 3);
  }
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dGeomID ray = dCreateRay(nullptr, 20);
  dGeomRaySet(ray, 0.3f, -0.2f, 10, 0, 0, -1);
  dContactGeom c[8];
  const int all = dCollide(g, ray, 8, c, sizeof(dContactGeom));
  EXPECT_EQ(all, 4);
  std::vector<double> depths;
  for (int i = 0; i < all; ++i) depths.push_back(c[i].depth);
  std::sort(depths.begin(), depths.end());
  for (int i = 0; i < all; ++i) EXPECT_NEAR(depths[i], 7 + i, 1e-5);
  dGeomRaySetClosestHit(ray, 1);
  ASSERT_EQ(dCollide(g, ray, 8, c, sizeof(dContactGeom)), 1);
  EXPECT_NEAR(c[0].depth, 7, 1e-5);
  dGeomRaySetClosestHit(ray, 0);
  dGeomRaySetParams(ray, 1, 0);
  EXPECT_EQ(dCollide(g, ray, 8, c, sizeof(dContactGeom)), 1);
  dGeomRaySetParams(ray, 0, 0);
  // Reject the hits on level 2 (triangles 4 and 5); u and v locate the hit in its triangle.
  dGeomTriMeshSetRayCallback(g, [](dGeomID, dGeomID, int t, dReal u, dReal v) {
    EXPECT_GE(u, 0);
    EXPECT_GE(v, 0);
    EXPECT_LE(u + v, 1 + 1e-6);
    return (t == 4 || t == 5) ? 0 : 1;
  });
  const int kept = dCollide(g, ray, 8, c, sizeof(dContactGeom));
  EXPECT_EQ(kept, 3);
  for (int i = 0; i < kept; ++i) EXPECT_GT(std::fabs(c[i].pos[2] - 2), 0.5);
  EXPECT_EQ(dCollide(g, ray, 2, c, sizeof(dContactGeom)), 2);
  dGeomDestroy(ray);
  dGeomDestroy(g);
}

class MeshCylinders : public meshtest::Library {};

// Upright 0.02 deep on a large triangle: contacts on the bottom rim's octagon, normal up from the mesh,
// depth 0.02. Lying 0.02 deep: the two ends of its lowest line. Centre behind the triangle: nothing.
TEST_F(MeshCylinders, UprightAndLyingOnATriangle) {
  Mesh m;
  m.addVertex(-10, -10, 0);
  m.addVertex(10, -10, 0);
  m.addVertex(0, 10, 0);
  m.addTriangle(0, 1, 2);
  dGeomID mesh = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dGeomID cyl = dCreateCylinder(nullptr, 0.5f, 1);
  dGeomSetPosition(cyl, 0.2f, 0.1f, 0.48f);
  dContactGeom c[16];
  const int n = dCollide(cyl, mesh, 16, c, sizeof(dContactGeom));
  ASSERT_GE(n, 4);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(c[i].normal[2], 1, 1e-6);
    EXPECT_NEAR(c[i].depth, 0.02, 1e-5);
    EXPECT_EQ(c[i].g1, cyl);
    EXPECT_EQ(c[i].side1, -1);
    EXPECT_EQ(c[i].side2, 0);
    const double r = std::hypot(c[i].pos[0] - 0.2, c[i].pos[1] - 0.1);
    EXPECT_GE(r, 0.5 - 1e-4);
    EXPECT_LE(r, 0.5 / std::cos(M_PI / 8) + 1e-4);  // the octagon about the rim
  }
  // Mesh first: the normal points from the cylinder towards the mesh.
  ASSERT_EQ(dCollide(mesh, cyl, 16, c, sizeof(dContactGeom)), n);
  EXPECT_NEAR(c[0].normal[2], -1, 1e-6);
  EXPECT_EQ(c[0].side1, 0);

  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, dPI / 2);
  dGeomSetRotation(cyl, R);
  dGeomSetPosition(cyl, 0.2f, 0.1f, 0.48f);
  ASSERT_EQ(dCollide(cyl, mesh, 16, c, sizeof(dContactGeom)), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c[i].depth, 0.02, 1e-5);
    EXPECT_NEAR(c[i].normal[2], 1, 1e-5);
    EXPECT_NEAR(std::fabs(c[i].pos[1] - 0.1), 0.5, 1e-4);
  }
  EXPECT_EQ(dCollide(cyl, mesh, 1, c, sizeof(dContactGeom)), 1);
  dGeomSetPosition(cyl, 0.2f, 0.1f, -0.3f);
  EXPECT_EQ(dCollide(cyl, mesh, 16, c, sizeof(dContactGeom)), 0);
  dGeomDestroy(cyl);
  dGeomDestroy(mesh);
}

}  // namespace
