// The collider dispatch table: argument order, reverse entries, contact stride and overrides.
#include <cstring>
#include <vector>

#include "support.h"

namespace {

using geomtest::BallLibrary;

// A collider that records its arguments and writes every contact it is allowed, each tagged with its index.
struct Recorder {
  int calls = 0;
  dGeomID o1 = nullptr, o2 = nullptr;
  int flags = 0, skip = 0;
};
Recorder recorder;

int recordingCollider(dGeomID o1, dGeomID o2, int flags, dContactGeom *contact, int skip) {
  ++recorder.calls;
  recorder.o1 = o1;
  recorder.o2 = o2;
  recorder.flags = flags;
  recorder.skip = skip;
  const int count = flags & NUMC_MASK;
  for (int i = 0; i < count; ++i) {
    dContactGeom *c = reinterpret_cast<dContactGeom *>(reinterpret_cast<char *>(contact) + i * skip);
    c->pos[0] = dReal(i);
    c->pos[1] = c->pos[2] = 0;
    c->normal[0] = dReal(i + 1);
    c->normal[1] = 2;
    c->normal[2] = -3;
    c->depth = dReal(0.5) * i;
    c->g1 = o1;
    c->g2 = o2;
    c->side1 = 10 + i;
    c->side2 = 20 + i;
  }
  return count;
}

// A user class without colliders of its own: pairs of it only collide through overrides.
dColliderFn *noCollider(int) { return nullptr; }
void pointAABB(dGeomID, dReal aabb[6]) {
  for (int k = 0; k < 6; ++k) aabb[k] = 0;
}

class Dispatch : public BallLibrary {
 protected:
  void SetUp() override {
    BallLibrary::SetUp();
    recorder = Recorder();
    dGeomClass c{};
    c.bytes = 0;
    c.collider = &noCollider;
    c.aabb = &pointAABB;
    plainClass = dCreateGeomClass(&c);
    a = dCreateGeom(plainClass);
    b = dCreateGeom(ballClassNum);
    static_cast<geomtest::BallData *>(dGeomGetClassData(b))->radius = 1;
  }
  void TearDown() override {
    dGeomDestroy(a);
    dGeomDestroy(b);
    BallLibrary::TearDown();
  }
  int plainClass = -1;
  dGeomID a = nullptr, b = nullptr;
};

// Contacts written with a stride larger than the record: the bytes between records must survive.
struct PaddedContact {
  dContactGeom c;
  unsigned char pad[24];
};

TEST_F(Dispatch, ReverseEntryFlipsNormalsAndSwapsGeomsAndSidesAtTheGivenStride) {
  dSetColliderOverride(plainClass, ballClassNum, &recordingCollider);
  PaddedContact buf[4];
  std::memset(buf, 0xAB, sizeof(buf));
  const int skip = int(sizeof(PaddedContact));

  // Listed order: called as given, contacts untouched.
  ASSERT_EQ(dCollide(a, b, 3, &buf[0].c, skip), 3);
  EXPECT_EQ(recorder.o1, a);
  EXPECT_EQ(recorder.o2, b);
  EXPECT_EQ(recorder.skip, skip);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buf[i].c.g1, a);
    EXPECT_EQ(buf[i].c.normal[0], dReal(i + 1));
    EXPECT_EQ(buf[i].c.side1, 10 + i);
  }

  // Mirrored order: the collider still sees (a, b); the contacts come back in (b, a) terms.
  std::memset(buf, 0xAB, sizeof(buf));
  ASSERT_EQ(dCollide(b, a, 3 | CONTACTS_UNIMPORTANT, &buf[0].c, skip), 3);
  EXPECT_EQ(recorder.o1, a);
  EXPECT_EQ(recorder.o2, b);
  EXPECT_EQ(unsigned(recorder.flags), 3u | CONTACTS_UNIMPORTANT);
  for (int i = 0; i < 3; ++i) {
    const dContactGeom &c = buf[i].c;
    EXPECT_EQ(c.g1, b);
    EXPECT_EQ(c.g2, a);
    EXPECT_EQ(c.normal[0], -dReal(i + 1));
    EXPECT_EQ(c.normal[1], -2);
    EXPECT_EQ(c.normal[2], 3);
    EXPECT_EQ(c.pos[0], dReal(i));  // positions and depths are order-independent
    EXPECT_EQ(c.depth, dReal(0.5) * i);
    EXPECT_EQ(c.side1, 20 + i);
    EXPECT_EQ(c.side2, 10 + i);
    for (unsigned char byte : buf[i].pad) ASSERT_EQ(byte, 0xAB);
  }
  // Records past the returned count are not touched.
  const unsigned char *tail = reinterpret_cast<const unsigned char *>(&buf[3]);
  for (size_t k = 0; k < sizeof(PaddedContact); ++k) ASSERT_EQ(tail[k], 0xAB);
}

TEST_F(Dispatch, OverrideOfAClassWithItselfCallsTheColliderSwapped) {
  dGeomID a2 = dCreateGeom(plainClass);
  dSetColliderOverride(plainClass, plainClass, &recordingCollider);
  dContactGeom c[2];
  ASSERT_EQ(dCollide(a, a2, 2, c, sizeof(dContactGeom)), 2);
  EXPECT_EQ(recorder.o1, a2);
  EXPECT_EQ(recorder.o2, a);
  EXPECT_EQ(c[1].g1, a);
  EXPECT_EQ(c[1].g2, a2);
  EXPECT_EQ(c[1].normal[0], -2);
  EXPECT_EQ(c[1].side1, 21);
  dGeomDestroy(a2);
}

TEST_F(Dispatch, AGeomAgainstItselfNeverReachesTheCollider) {
  dSetColliderOverride(plainClass, plainClass, &recordingCollider);
  dContactGeom c[1];
  EXPECT_EQ(dCollide(a, a, 1, c, sizeof(dContactGeom)), 0);
  EXPECT_EQ(recorder.calls, 0);
}

TEST_F(Dispatch, OverrideReplacesABuiltInCollider) {
  dGeomID s1 = dCreateSphere(nullptr, 1);
  dGeomID s2 = dCreateSphere(nullptr, 1);
  dGeomSetPosition(s2, 100, 0, 0);  // far apart: the built-in collider would report nothing
  dSetColliderOverride(dSphereClass, dSphereClass, &recordingCollider);
  dContactGeom c[2];
  EXPECT_EQ(dCollide(s1, s2, 2, c, sizeof(dContactGeom)), 2);
  EXPECT_EQ(recorder.calls, 1);
  dSetColliderOverride(dSphereClass, dSphereClass, nullptr);
  EXPECT_EQ(dCollide(s1, s2, 2, c, sizeof(dContactGeom)), 0);
  EXPECT_EQ(recorder.calls, 1);
  dGeomDestroy(s1);
  dGeomDestroy(s2);
}

TEST_F(Dispatch, PlaneAgainstSphereIsTheSpherePlaneContactSeenFromTheOtherSide) {
  // Unit sphere centred 0.5 above the plane z = 0: its lowest point is 0.5 deep, normal +z from plane to sphere.
  dGeomID sphere = dCreateSphere(nullptr, 1);
  dGeomSetPosition(sphere, 0.25, -0.5, 0.5);
  dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 0);
  dContactGeom sp, ps;
  ASSERT_EQ(dCollide(sphere, plane, 1, &sp, sizeof(dContactGeom)), 1);
  ASSERT_EQ(dCollide(plane, sphere, 1, &ps, sizeof(dContactGeom)), 1);
  EXPECT_FLOAT_EQ(sp.depth, 0.5f);
  EXPECT_FLOAT_EQ(sp.normal[2], 1);
  EXPECT_EQ(sp.g1, sphere);
  EXPECT_EQ(ps.g1, plane);
  EXPECT_EQ(ps.g2, sphere);
  EXPECT_EQ(ps.depth, sp.depth);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ps.normal[k], -sp.normal[k]);
    EXPECT_EQ(ps.pos[k], sp.pos[k]);
  }
  EXPECT_EQ(ps.side1, sp.side2);
  EXPECT_EQ(ps.side2, sp.side1);
  dGeomDestroy(sphere);
  dGeomDestroy(plane);
}

// A bare geom of any class number, for pairs whose shapes the table leaves without collider.
struct BareGeom : dxGeom {
  explicit BareGeom(int classnum) : dxGeom(nullptr, 1) { type = classnum; }
  void computeAABB() override {}
};

TEST_F(Dispatch, PairsWithoutColliderYieldNoContacts) {
  const int pairs[][2] = {{dPlaneClass, dPlaneClass},       {dPlaneClass, dHeightfieldClass},
                          {dRayClass, dRayClass},           {dHeightfieldClass, dHeightfieldClass}};
  for (const auto &pair : pairs) {
    BareGeom *g1 = new BareGeom(pair[0]);
    BareGeom *g2 = new BareGeom(pair[1]);
    dContactGeom c[1];
    EXPECT_EQ(dCollide(g1, g2, 1, c, sizeof(dContactGeom)), 0) << pair[0] << "-" << pair[1];
    EXPECT_EQ(dCollide(g2, g1, 1, c, sizeof(dContactGeom)), 0) << pair[1] << "-" << pair[0];
    delete g1;
    delete g2;
  }
}

TEST(DispatchLifeCycle, EachInitialisationStartsFromTheBuiltInTable) {
  dInitKYN();
  dSetColliderOverride(dSphereClass, dSphereClass, nullptr);
  dCloseKYN();
  dInitKYN();
  dGeomID s1 = dCreateSphere(nullptr, 1);
  dGeomID s2 = dCreateSphere(nullptr, 1);
  dGeomSetPosition(s2, 1.5, 0, 0);
  dContactGeom c;
  EXPECT_EQ(dCollide(s1, s2, 1, &c, sizeof(c)), 1);
  dGeomDestroy(s1);
  dGeomDestroy(s2);
  dCloseKYN();
}

}  // namespace
