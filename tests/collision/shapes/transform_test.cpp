// The geom transform: the carried geom's pose read in the transform's frame, its box, contacts in both
// orders and both info modes, ownership under cleanup, and the refusal of loops.
#include <cmath>
#include <vector>

#include <kyn/kyn.h>

#include "collision/transform.h"
#include "support.h"

namespace {

using shapetest::V3;
using shapetest::v3;
using shapetest::norm;

int destroyedCount = 0;
void countDestroyed(dGeomID) { ++destroyedCount; }
dColliderFn *noCollider(int) { return nullptr; }
void pointBox(dGeomID, dReal aabb[6]) {
  for (int i = 0; i < 6; ++i) aabb[i] = 0;
}

class Transform : public shapetest::Library {
 protected:
  void SetUp() override {
    shapetest::Library::SetUp();
    world = dWorldCreate();
    destroyedCount = 0;
  }
  void TearDown() override {
    for (dGeomID g : made_) dGeomDestroy(g);
    dWorldDestroy(world);
    shapetest::Library::TearDown();
  }
  dGeomID keep(dGeomID g) {
    made_.push_back(g);
    return g;
  }
  dWorldID world = nullptr;

 private:
  std::vector<dGeomID> made_;
};

TEST_F(Transform, EmptyTransformHasAPointBoxAndNoContacts) {
  dGeomID t = keep(dCreateGeomTransform(nullptr));
  dGeomSetPosition(t, 3, 4, 5);
  dReal box[6];
  dGeomGetAABB(t, box);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], 0);
  dGeomID s = keep(dCreateSphere(nullptr, 10));
  dContactGeom c;
  EXPECT_EQ(dCollide(t, s, 1, &c, sizeof c), 0);
  EXPECT_EQ(dGeomTransformGetGeom(t), nullptr);
  EXPECT_EQ(dGeomTransformGetCleanup(t), 0);
  EXPECT_EQ(dGeomTransformGetInfo(t), 0);
  dGeomTransformSetCleanup(t, 5);
  dGeomTransformSetInfo(t, 9);
  EXPECT_EQ(dGeomTransformGetCleanup(t), 5);
  EXPECT_EQ(dGeomTransformGetInfo(t), 9);
  dGeomTransformSetCleanup(t, 0);
}

// A sphere at (1, 0, 0) in a transform on a body at (0, 0, 5) turned 90 degrees about z sits at (0, 1, 5).
TEST_F(Transform, CarriedPoseIsComposedWithTheTransformsWorldPose) {
  dBodyID body = dBodyCreate(world);
  dBodySetPosition(body, 0, 0, 5);
  dMatrix3 quarter;
  shapetest::rotationAboutAxis(quarter, {0, 0, 1}, M_PI / 2);
  dBodySetRotation(body, quarter);
  dGeomID t = keep(dCreateGeomTransform(nullptr));
  dGeomID s = dCreateSphere(nullptr, 0.5f);
  dGeomSetPosition(s, 1, 0, 0);
  dGeomTransformSetGeom(t, s);
  dGeomTransformSetCleanup(t, 1);
  dGeomSetBody(t, body);

  dReal box[6];
  dGeomGetAABB(t, box);
  const double expect[6] = {-0.5, 0.5, 0.5, 1.5, 4.5, 5.5};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], expect[i], 1e-6);

  dGeomID probe = keep(dCreateSphere(nullptr, 0.5f));
  dGeomSetPosition(probe, 0, 1.9f, 5);
  dContactGeom c;
  ASSERT_EQ(dCollide(t, probe, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.depth, 0.1, 1e-5);
  EXPECT_NEAR(c.normal[1], -1, 1e-5);
  EXPECT_EQ(c.g1, s);  // without info mode the carried geom is named
  EXPECT_EQ(c.g2, probe);

  // The carried geom's own pose pointer and body are as before the call.
  EXPECT_EQ(dGeomGetBody(s), nullptr);
  EXPECT_EQ(v3(dGeomGetPosition(s)).x, 1);

  // Info mode names the transform; the other order names it second, with the normal turned round.
  dGeomTransformSetInfo(t, 1);
  ASSERT_EQ(dCollide(t, probe, 1, &c, sizeof c), 1);
  EXPECT_EQ(c.g1, t);
  ASSERT_EQ(dCollide(probe, t, 1, &c, sizeof c), 1);
  EXPECT_EQ(c.g1, probe);
  EXPECT_EQ(c.g2, t);
  EXPECT_NEAR(c.normal[1], 1, 1e-5);

  // A shape on the transform's own body is not collided with what it carries.
  dGeomSetBody(probe, body);
  EXPECT_EQ(dCollide(t, probe, 1, &c, sizeof c), 0);
  dGeomSetBody(probe, nullptr);

  // Moving the carried geom within the transform is seen by the next collision without any other call.
  dGeomSetPosition(probe, 0, 3.9f, 5);
  EXPECT_EQ(dCollide(t, probe, 1, &c, sizeof c), 0);
  dGeomSetPosition(s, 3, 0, 0);
  ASSERT_EQ(dCollide(t, probe, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.depth, 0.1, 1e-5);
}

TEST_F(Transform, NestedTransformsCompose) {
  dGeomID outer = keep(dCreateGeomTransform(nullptr));
  dGeomID inner = dCreateGeomTransform(nullptr);
  dGeomID box = dCreateBox(nullptr, 1, 1, 1);
  dGeomTransformSetCleanup(outer, 1);
  dGeomTransformSetCleanup(inner, 1);
  dMatrix3 quarter;
  shapetest::rotationAboutAxis(quarter, {0, 0, 1}, M_PI / 2);
  dGeomSetPosition(outer, 10, 0, 0);
  dGeomSetRotation(outer, quarter);
  dGeomSetPosition(inner, 2, 0, 0);  // along the outer's x, which is world y
  dGeomSetPosition(box, 0, 1, 0);    // along the inner's y, which is world -x
  dGeomTransformSetGeom(inner, box);
  dGeomTransformSetGeom(outer, inner);
  dReal aabb[6];
  dGeomGetAABB(outer, aabb);
  EXPECT_NEAR(0.5 * (aabb[0] + aabb[1]), 9, 1e-5);
  EXPECT_NEAR(0.5 * (aabb[2] + aabb[3]), 2, 1e-5);
  dGeomID probe = keep(dCreateSphere(nullptr, 0.5f));
  dGeomSetPosition(probe, 9, 2, 0.9f);
  dContactGeom c;
  ASSERT_EQ(dCollide(probe, outer, 1, &c, sizeof c), 1);
  EXPECT_NEAR(c.depth, 0.1, 1e-5);
  EXPECT_EQ(c.g2, box);
}

TEST_F(Transform, CleanupOwnsTheCarriedGeom) {
  // Geoms of a user class whose destructor hook counts them.
  const dGeomClass counted = {0, &noCollider, &pointBox, nullptr, &countDestroyed};
  const int cls = dCreateGeomClass(&counted);
  dGeomID t = dCreateGeomTransform(nullptr);
  dGeomID a = dCreateGeom(cls);
  dGeomID b = dCreateGeom(cls);
  dGeomTransformSetGeom(t, a);
  dGeomTransformSetGeom(t, b);  // cleanup off: a survives
  EXPECT_EQ(destroyedCount, 0);
  dGeomTransformSetCleanup(t, 1);
  dGeomTransformSetGeom(t, b);  // the geom it holds already: nothing happens
  EXPECT_EQ(destroyedCount, 0);
  EXPECT_EQ(dGeomTransformGetGeom(t), b);
  dGeomTransformSetGeom(t, a);  // replaces b, which it owns
  EXPECT_EQ(destroyedCount, 1);
  dGeomDestroy(t);  // and destroys a with itself
  EXPECT_EQ(destroyedCount, 2);

  // Without cleanup the carried geom survives its transform with its own pose, in no space, on no body.
  dGeomID keeper = dCreateGeomTransform(nullptr);
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomSetPosition(s, 1, 2, 3);
  dGeomTransformSetGeom(keeper, s);
  dGeomSetPosition(keeper, 5, 5, 5);
  dGeomDestroy(keeper);
  EXPECT_EQ(v3(dGeomGetPosition(s)).z, 3);
  EXPECT_EQ(dGeomGetSpace(s), nullptr);
  EXPECT_EQ(dGeomGetBody(s), nullptr);
}

// Two transforms on one body in a space give it two shapes; the space pairs each with the floor.
TEST_F(Transform, SpaceCollidesEachCarriedShape) {
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dBodyID body = dBodyCreate(world);
  dBodySetPosition(body, 0, 0, 0.45f);
  dGeomID plane = dCreatePlane(space, 0, 0, 1, 0);
  for (double x : {-1.0, 1.0}) {
    dGeomID t = dCreateGeomTransform(space);
    dGeomID s = dCreateSphere(nullptr, 0.5f);
    dGeomSetPosition(s, dReal(x), 0, 0);
    dGeomTransformSetGeom(t, s);
    dGeomTransformSetCleanup(t, 1);
    dGeomTransformSetInfo(t, 1);
    dGeomSetBody(t, body);
  }
  struct Found {
    int contacts = 0;
    double xs = 0;
  } found;
  dSpaceCollide(space, &found, [](void *data, dGeomID o1, dGeomID o2) {
    dContactGeom c[4];
    const int n = dCollide(o1, o2, 4, c, sizeof c[0]);
    Found *f = static_cast<Found *>(data);
    for (int i = 0; i < n; ++i) {
      ++f->contacts;
      f->xs += c[i].pos[0];
      EXPECT_NEAR(c[i].depth, 0.05, 1e-5);
    }
  });
  EXPECT_EQ(found.contacts, 2);
  EXPECT_NEAR(found.xs, 0, 1e-5);
  (void)plane;
  dSpaceDestroy(space);  // cleanup on: its geoms, and the transforms' spheres with them
}

using TransformDeathTest = Transform;

TEST_F(TransformDeathTest, MisuseIsReported) {
  dGeomID t = keep(dCreateGeomTransform(nullptr));
  dGeomID u = keep(dCreateGeomTransform(nullptr));
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  EXPECT_DEATH(dGeomTransformSetGeom(s, s), "argument not a geom transform in dGeomTransformSetGeom\\(\\)");
  EXPECT_DEATH(dGeomTransformGetGeom(nullptr), "argument not a geom transform in dGeomTransformGetGeom\\(\\)");
  EXPECT_DEATH(dGeomTransformSetCleanup(s, 1), "argument not a geom transform in dGeomTransformSetCleanup\\(\\)");
  EXPECT_DEATH(dGeomTransformGetCleanup(s), "argument not a geom transform in dGeomTransformGetCleanup\\(\\)");
  EXPECT_DEATH(dGeomTransformSetInfo(s, 1), "argument not a geom transform in dGeomTransformSetInfo\\(\\)");
  EXPECT_DEATH(dGeomTransformGetInfo(s), "argument not a geom transform in dGeomTransformGetInfo\\(\\)");

  // A transform carrying itself, or a transform that carries it, is refused.
  EXPECT_DEATH(dGeomTransformSetGeom(t, t),
               "geom transform cannot carry itself or a transform that carries it in dGeomTransformSetGeom\\(\\)");
  dGeomTransformSetGeom(u, t);
  EXPECT_DEATH(dGeomTransformSetGeom(t, u),
               "geom transform cannot carry itself or a transform that carries it in dGeomTransformSetGeom\\(\\)");
  dGeomTransformSetGeom(u, nullptr);
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 0, 1, 0));
  EXPECT_DEATH(dGeomTransformSetGeom(t, plane), "geom must be placeable in dGeomTransformSetGeom\\(\\)");

  // The carried geom must be in no space and on no body when the transform is collided.
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dSpaceSetCleanup(space, 0);
  dGeomID inSpace = keep(dCreateSphere(space, 1));
  dGeomTransformSetGeom(t, inSpace);
  dContactGeom c;
  EXPECT_DEATH(dCollide(t, s, 1, &c, sizeof c),
               "GeomTransform encapsulated object must not be in a space in dCollideTransform\\(\\)");
  dSpaceRemove(space, inSpace);
  dSpaceDestroy(space);
  dBodyID body = dBodyCreate(world);
  dGeomSetBody(inSpace, body);
  EXPECT_DEATH(dCollide(t, s, 1, &c, sizeof c),
               "GeomTransform encapsulated object must not be attached to a body in dCollideTransform\\(\\)");
  dGeomSetBody(inSpace, nullptr);
  dGeomTransformSetGeom(t, nullptr);
  EXPECT_DEATH(dCollideTransform(s, s, 1, &c, sizeof c),
               "assertion \"o1->type == dGeomTransformClass\" failed in dCollideTransform\\(\\) "
               "\\[collision_transform\\]");
}

}  // namespace
