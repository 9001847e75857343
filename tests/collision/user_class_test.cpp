// User geom classes: numbering, collision against built-in shapes and each other, pair resolution, data
// blocks and destruction.
#include <cstdlib>
#include <cstring>

#include <kyn/memory.h>

#include "support.h"

namespace {

using geomtest::BallData;
using geomtest::BallLibrary;
using geomtest::ballCounters;

TEST_F(BallLibrary, BallAgainstSphereThroughTheClassCollider) {
  // Radii 1 and 0.5, centres 1.2 apart along x: overlap 0.3, normal from the second centre to the first.
  dGeomID ball = makeBall(1, 0, 0, 0);
  dGeomID sphere = dCreateSphere(nullptr, 0.5);
  dGeomSetPosition(sphere, 1.2, 0, 0);
  dContactGeom c;
  ASSERT_EQ(dCollide(ball, sphere, 1, &c, sizeof(c)), 1);
  EXPECT_EQ(c.g1, ball);
  EXPECT_EQ(c.g2, sphere);
  EXPECT_NEAR(c.depth, 0.3, 1e-6);
  EXPECT_NEAR(c.normal[0], -1, 1e-6);

  // The mirrored pair runs the same collider through the reversed cell.
  ASSERT_EQ(dCollide(sphere, ball, 1, &c, sizeof(c)), 1);
  EXPECT_EQ(c.g1, sphere);
  EXPECT_EQ(c.g2, ball);
  EXPECT_NEAR(c.depth, 0.3, 1e-6);
  EXPECT_NEAR(c.normal[0], 1, 1e-6);
  EXPECT_NEAR(c.pos[0], 0.85, 1e-6);

  // Pair resolution asks the class once; later collisions dispatch through the filled cells.
  const int queries = ballCounters().colliderQueries;
  dCollide(ball, sphere, 1, &c, sizeof(c));
  dCollide(sphere, ball, 1, &c, sizeof(c));
  EXPECT_EQ(ballCounters().colliderQueries, queries);

  dGeomSetPosition(sphere, 1.6, 0, 0);  // apart
  EXPECT_EQ(dCollide(sphere, ball, 1, &c, sizeof(c)), 0);
  dGeomDestroy(ball);
  dGeomDestroy(sphere);
}

TEST_F(BallLibrary, TwoBallsCollide) {
  dGeomID b1 = makeBall(1, 0, 0, 0);
  dGeomID b2 = makeBall(1, 0, 1.5, 0);
  dContactGeom c;
  ASSERT_EQ(dCollide(b1, b2, 1, &c, sizeof(c)), 1);
  EXPECT_NEAR(c.depth, 0.5, 1e-6);
  EXPECT_NEAR(c.normal[1], -1, 1e-6);
  dGeomDestroy(b1);
  dGeomDestroy(b2);
}

dColliderFn *none(int) { return nullptr; }
int noneQueries = 0;
dColliderFn *countedNone(int) {
  ++noneQueries;
  return nullptr;
}
void zeroAABB(dGeomID, dReal aabb[6]) { std::memset(aabb, 0, 6 * sizeof(dReal)); }

TEST_F(BallLibrary, ClassesNumberedInRegistrationOrderUpToFour) {
  EXPECT_EQ(ballClassNum, dFirstUserClass);
  dGeomClass c{};
  c.collider = &none;
  c.aabb = &zeroAABB;
  EXPECT_EQ(dCreateGeomClass(&c), 15);
  EXPECT_EQ(dCreateGeomClass(&c), 16);
  EXPECT_EQ(dCreateGeomClass(&c), dLastUserClass);
  EXPECT_DEATH(dCreateGeomClass(&c), "too many user classes, you must increase the limit and recompile KYN");
}

TEST_F(BallLibrary, ClassesAreForgottenWhenTheLibraryCloses) {
  dCloseKYN();
  dInitKYN();
  const dGeomClass c = geomtest::ballClass();
  EXPECT_EQ(dCreateGeomClass(&c), dFirstUserClass);
}

TEST_F(BallLibrary, PairThatNoClassServesStaysEmpty) {
  dGeomClass c{};
  c.bytes = sizeof(BallData);  // read as a ball of radius 0 by the ball collider
  c.collider = &countedNone;
  c.aabb = &zeroAABB;
  const int silent = dCreateGeomClass(&c);
  noneQueries = 0;
  dGeomID s1 = dCreateGeom(silent);
  dGeomID s2 = dCreateGeom(silent);
  dGeomID sphere = dCreateSphere(nullptr, 1);
  dContactGeom contact;
  EXPECT_EQ(dCollide(s1, s2, 1, &contact, sizeof(contact)), 0);
  EXPECT_EQ(dCollide(sphere, s1, 1, &contact, sizeof(contact)), 0);
  const int queries = noneQueries;
  EXPECT_GT(queries, 0);
  EXPECT_EQ(dCollide(s2, s1, 1, &contact, sizeof(contact)), 0);
  EXPECT_EQ(dCollide(s1, sphere, 1, &contact, sizeof(contact)), 0);
  EXPECT_EQ(noneQueries, queries);  // the empty cells are final

  // Against a ball the ball class serves the pair in either order: a point 0.5 inside a unit ball.
  dGeomID ball = makeBall(1, 0, 0, 0);
  dGeomSetPosition(s1, 0.5, 0, 0);
  ASSERT_EQ(dCollide(s1, ball, 1, &contact, sizeof(contact)), 1);
  EXPECT_EQ(contact.g1, s1);
  EXPECT_EQ(contact.g2, ball);
  EXPECT_NEAR(contact.depth, 0.5, 1e-6);
  EXPECT_NEAR(contact.normal[0], 1, 1e-6);
  dGeomDestroy(ball);
  dGeomDestroy(s1);
  dGeomDestroy(s2);
  dGeomDestroy(sphere);
}

TEST_F(BallLibrary, GeomIsPlaceableWithAZeroFilledBlockAndTheDestructorSeesIt) {
  dGeomID g = dCreateGeom(ballClassNum);
  EXPECT_EQ(dGeomGetClass(g), ballClassNum);
  EXPECT_EQ(dGeomGetSpace(g), nullptr);
  EXPECT_NE(g->gflags & GEOM_PLACEABLE, 0);
  BallData *d = static_cast<BallData *>(dGeomGetClassData(g));
  EXPECT_EQ(d->radius, 0);
  d->radius = 2.5;
  dGeomDestroy(g);
  EXPECT_EQ(ballCounters().dtorCalls, 1);
  EXPECT_EQ(ballCounters().radiusSeenByDtor, dReal(2.5));
}

// A host allocator may answer a request for 0 bytes with null; a class without data must cope with that.
void *nullForNothing(size_t size) { return size ? std::malloc(size) : nullptr; }

TEST_F(BallLibrary, ClassWithoutDataUnderAnAllocatorThatGivesNullForNothing) {
  dGeomClass c = geomtest::ballClass();
  c.bytes = 0;
  c.dtor = nullptr;
  const int classnum = dCreateGeomClass(&c);
  dSetAllocHandler(&nullForNothing);
  dGeomID g = dCreateGeom(classnum);
  EXPECT_EQ(dGeomGetClass(g), classnum);
  dGeomDestroy(g);
  dSetAllocHandler(nullptr);
}

int rejectAll(dGeomID, dGeomID, dReal[6]) { return 0; }

TEST_F(BallLibrary, BoxTestIsTheClassFunctionOrAlwaysPasses) {
  dGeomID ball = makeBall(1, 0, 0, 0);
  dGeomClass c = geomtest::ballClass();
  c.aabb_test = &rejectAll;
  dGeomID picky = dCreateGeom(dCreateGeomClass(&c));
  dReal box[6] = {0, 1, 0, 1, 0, 1};
  EXPECT_EQ(ball->AABBTest(picky, box), 1);
  EXPECT_EQ(picky->AABBTest(ball, box), 0);
  dGeomDestroy(ball);
  dGeomDestroy(picky);
}

}  // namespace

extern "C" int c_host_register_class(void);

namespace {

using geomtest::Library;

TEST_F(Library, ClassRegisteredFromC) {
  const int classnum = c_host_register_class();
  dGeomID g = dCreateGeom(classnum);
  dGeomID sphere = dCreateSphere(nullptr, 1);
  dContactGeom c;
  ASSERT_EQ(dCollide(sphere, g, 1, &c, sizeof(c)), 1);
  EXPECT_EQ(c.g1, sphere);
  EXPECT_EQ(c.normal[2], -1);
  EXPECT_EQ(c.depth, 0.25f);
  dGeomDestroy(g);
  dGeomDestroy(sphere);
}

}  // namespace

// A geom of a user class that outlives dCloseKYN keeps its own class: when another class is registered
// under the same number after a new initialisation, the old geom still collides through its own collider,
// is destroyed by its own destructor and releases its block with its own size.
namespace outliving {

struct Record {
  int oldCollisions = 0, newCollisions = 0, oldDtors = 0, newDtors = 0;
  void *watched = nullptr;  // a geom's data block
  size_t freedSize = 0;     // the size it was released with
};
Record record;

void *plainAlloc(size_t size) { return std::malloc(size); }
void *plainRealloc(void *p, size_t, size_t newsize) { return std::realloc(p, newsize); }
void watchingFree(void *p, size_t size) {
  if (p && p == record.watched) record.freedSize = size;
  std::free(p);
}

int oldCollide(dGeomID, dGeomID, int, dContactGeom *, int) { return ++record.oldCollisions, 0; }
int newCollide(dGeomID, dGeomID, int, dContactGeom *, int) { return ++record.newCollisions, 0; }
dColliderFn *oldColliders(int) { return &oldCollide; }
dColliderFn *newColliders(int) { return &newCollide; }
void wholeSpace(dGeomID, dReal aabb[6]) {
  for (int i = 0; i < 6; ++i) aabb[i] = (i % 2) ? 1 : -1;
}
void oldDtor(dGeomID) { ++record.oldDtors; }
void newDtor(dGeomID) { ++record.newDtors; }

}  // namespace outliving

TEST(UserClassLifetime, GeomMadeBeforeACloseKeepsItsOwnClass) {
  using namespace outliving;
  record = Record{};
  dSetAllocHandler(plainAlloc);
  dSetReallocHandler(plainRealloc);
  dSetFreeHandler(watchingFree);
  ASSERT_EQ(dInitKYN2(0), 1);
  dGeomClass oldClass = {8, &oldColliders, &wholeSpace, nullptr, &oldDtor};
  const int number = dCreateGeomClass(&oldClass);
  dGeomID old = dCreateGeom(number);
  dCloseKYN();

  ASSERT_EQ(dInitKYN2(0), 1);
  dGeomClass newClass = {256, &newColliders, &wholeSpace, nullptr, &newDtor};
  ASSERT_EQ(dCreateGeomClass(&newClass), number);
  dGeomID fresh = dCreateGeom(number);
  dGeomID sphere = dCreateSphere(nullptr, 1);
  dContactGeom c;
  dCollide(old, sphere, 1, &c, sizeof c);
  dCollide(sphere, old, 1, &c, sizeof c);
  dCollide(fresh, sphere, 1, &c, sizeof c);
  EXPECT_EQ(record.oldCollisions, 2);
  EXPECT_EQ(record.newCollisions, 1);

  record.watched = dGeomGetClassData(old);
  dGeomDestroy(old);
  EXPECT_EQ(record.oldDtors, 1);
  EXPECT_EQ(record.newDtors, 0);
  EXPECT_EQ(record.freedSize, 8u);
  record.watched = dGeomGetClassData(fresh);
  dGeomDestroy(fresh);
  EXPECT_EQ(record.newDtors, 1);
  EXPECT_EQ(record.freedSize, 256u);
  dGeomDestroy(sphere);
  dCloseKYN();
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
}
