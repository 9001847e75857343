// Pose ownership: a geom's own pose, its body's pose, and the body's pose composed with an offset.
#include <cmath>
#include <random>
#include <vector>

#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "support.h"

namespace {

using geomtest::Library;

// Rotations are stored by rows of four: element (i, j) sits at R[4 * i + j], and elements 3, 7 and
// 11 are padding that carries no rotation.
struct Pose {
  dReal pos[3];
  dMatrix3 R;
};

// Expected values are formed here with plain loops: world = body * offset.
void compose(const Pose &body, const Pose &offset, Pose &world) {
  // Computes position = body.pos + body.R * offset.pos and rotation = body.R * offset.R. The
  // result is written while the inputs are still being read, so world must not be the same object
  // as body or offset. The padding of world.R is left unset.
  for (int i = 0; i < 3; ++i) {
    world.pos[i] = body.pos[i];
    for (int k = 0; k < 3; ++k) world.pos[i] += body.R[4 * i + k] * offset.pos[k];
    for (int j = 0; j < 3; ++j) {
      dReal sum = 0;
      for (int k = 0; k < 3; ++k) sum += body.R[4 * i + k] * offset.R[4 * k + j];
      world.R[4 * i + j] = sum;
    }
  }
}

// A given seed repeats its poses from run to run, so a failing trial can be reproduced by its
// number.
class RandomPoses {
 public:
  explicit RandomPoses(unsigned seed) : rng_(seed) {}
  Pose next() {
    std::uniform_real_distribution<float> u(-1, 1);
    Pose p;
    for (dReal &x : p.pos) x = 5 * u(rng_);
    // The third axis component lies between 0.5 and 2.5, so the axis can't have zero length; the
    // angle lies within 3 radians either way. C++ leaves the order of the four draws in this call
    // open, so another compiler may produce other poses from the same seed.
    dRFromAxisAndAngle(p.R, u(rng_), u(rng_), u(rng_) + dReal(1.5), 3 * u(rng_));
    return p;
  }

 private:
  std::mt19937 rng_;
};

// A tolerance of 0 demands exact equality, which callers use where a value should be stored or
// shared and not recomputed.
void expectPosition(const dReal *actual, const dReal *expected, double tol = 2e-5) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i;
}
// Compares the nine rotation elements and skips the padding, which need not match.
void expectRotation(const dReal *actual, const dReal *expected, double tol = 2e-5) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(actual[4 * i + j], expected[4 * i + j], tol) << i << "," << j;
}

// The geom starts without a body, and a test attaches it when it needs to. Tear-down destroys the
// geom before the world that holds the body it may still be attached to.
class BodyGeom : public Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    world = dWorldCreate();
    body = dBodyCreate(world);
    geom = dCreateSphere(nullptr, 1);
  }
  void TearDown() override {
    dGeomDestroy(geom);
    dWorldDestroy(world);
    Library::TearDown();
  }
  void placeBody(const Pose &p) {
    dBodySetPosition(body, p.pos[0], p.pos[1], p.pos[2]);
    dBodySetRotation(body, p.R);
  }
  // Reads back what the body holds after placeBody, so that expected poses are built on the body's
  // own values and not on the matrix passed in.
  Pose bodyPose() const {
    Pose p;
    for (int i = 0; i < 3; ++i) p.pos[i] = dBodyGetPosition(body)[i];
    for (int i = 0; i < 12; ++i) p.R[i] = dBodyGetRotation(body)[i];
    return p;
  }
  dWorldID world = nullptr;
  dBodyID body = nullptr;
  dGeomID geom = nullptr;
};

TEST_F(Library, FreeGeomOwnsItsPose) {
  dGeomID g = dCreateSphere(nullptr, 1);
  const dReal identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const dReal origin[3] = {0, 0, 0};
  expectPosition(dGeomGetPosition(g), origin, 0);
  expectRotation(dGeomGetRotation(g), identity, 0);

  dGeomSetPosition(g, 1, -2, 3);
  const dReal p[3] = {1, -2, 3};
  expectPosition(dGeomGetPosition(g), p, 0);

  dQuaternion q;
  dQFromAxisAndAngle(q, 0, 0, 1, dPI / 2);
  dGeomSetQuaternion(g, q);
  // A quarter turn about z takes x to y and y to -x, which gives the rows (0, -1, 0), (1, 0, 0)
  // and (0, 0, 1).
  const dReal quarterTurn[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  expectRotation(dGeomGetRotation(g), quarterTurn, 1e-6);
  dQuaternion back;
  dGeomGetQuaternion(g, back);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[k], q[k], 1e-6);

  // The copy writes the nine elements and leaves the padding of the caller's rows.
  dMatrix3 R;
  // No rotation element can be 99, so a padding slot that was overwritten shows up below.
  for (dReal &x : R) x = 99;
  dGeomCopyRotation(g, R);
  expectRotation(R, quarterTurn, 1e-6);
  EXPECT_EQ(R[3], 99);
  EXPECT_EQ(R[7], 99);
  EXPECT_EQ(R[11], 99);
  dGeomDestroy(g);
}

TEST_F(BodyGeom, GeomWithoutOffsetReadsTheBodyPoseInPlace) {
  dGeomSetBody(geom, body);
  EXPECT_EQ(dGeomGetBody(geom), body);
  // These two checks compare addresses, not values: without an offset the geom hands out the
  // body's own storage. That is why the later comparisons can use tolerance 0.
  EXPECT_EQ(dGeomGetPosition(geom), dBodyGetPosition(body));
  EXPECT_EQ(dGeomGetRotation(geom), dBodyGetRotation(body));
  const Pose p = RandomPoses(1).next();
  placeBody(p);
  expectPosition(dGeomGetPosition(geom), p.pos, 0);
  dQuaternion q;
  dGeomGetQuaternion(geom, q);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k], dBodyGetQuaternion(body)[k]);

  // Setting the geom's pose sets the body's.
  dGeomSetPosition(geom, 4, 5, 6);
  const dReal p2[3] = {4, 5, 6};
  expectPosition(dBodyGetPosition(body), p2, 0);
}

TEST_F(BodyGeom, OffsetComposesWithTheBodyPoseOnRandomPoses) {
  RandomPoses poses(7);
  dGeomSetBody(geom, body);
  for (int trial = 0; trial < 20; ++trial) {
    const Pose b = poses.next(), off = poses.next();
    placeBody(b);
    // Odd trials set the offset by matrix and even ones by quaternion, so both setters face the
    // same check.
    if (trial % 2) {
      dGeomSetOffsetRotation(geom, off.R);
    } else {
      dQuaternion q;
      dQfromR(q, off.R);
      dGeomSetOffsetQuaternion(geom, q);
    }
    dGeomSetOffsetPosition(geom, off.pos[0], off.pos[1], off.pos[2]);
    EXPECT_TRUE(dGeomIsOffset(geom));
    expectPosition(dGeomGetOffsetPosition(geom), off.pos, 0);
    Pose expected;
    compose(bodyPose(), off, expected);
    expectPosition(dGeomGetPosition(geom), expected.pos);
    expectRotation(dGeomGetRotation(geom), expected.R);

    // Moving the body afterwards is picked up on the next read.
    const Pose b2 = poses.next();
    placeBody(b2);
    // The offset is read back because on even trials it went through a quaternion and may differ
    // from off.R by rounding. This also puts the copying getters to use.
    Pose offNow;
    dGeomCopyOffsetPosition(geom, offNow.pos);
    dGeomCopyOffsetRotation(geom, offNow.R);
    compose(bodyPose(), offNow, expected);
    dVector3 pos;
    dGeomCopyPosition(geom, pos);
    expectPosition(pos, expected.pos);
    expectRotation(dGeomGetRotation(geom), expected.R);
  }
}

TEST_F(BodyGeom, WorldOffsetSettersPutTheGeomWhereAsked) {
  RandomPoses poses(11);
  dGeomSetBody(geom, body);
  for (int trial = 0; trial < 10; ++trial) {
    const Pose b = poses.next(), want = poses.next();
    placeBody(b);
    // Drops the offset left by the previous trial, so that the next setter has to create one
    // again.
    dGeomClearOffset(geom);
    // Created on demand: the rotation alone keeps the geom at the body's position.
    dGeomSetOffsetWorldRotation(geom, want.R);
    expectPosition(dGeomGetPosition(geom), dBodyGetPosition(body));
    expectRotation(dGeomGetRotation(geom), want.R);

    dGeomSetOffsetWorldPosition(geom, want.pos[0], want.pos[1], want.pos[2]);
    expectPosition(dGeomGetPosition(geom), want.pos);
    expectRotation(dGeomGetRotation(geom), want.R);

    dQuaternion q;
    // Asks for the body's own world rotation, so the geom must end up turned like the body while
    // staying at the position set before.
    dQfromR(q, b.R);
    dGeomSetOffsetWorldQuaternion(geom, q);
    expectPosition(dGeomGetPosition(geom), want.pos);
    expectRotation(dGeomGetRotation(geom), bodyPose().R);
    // The body never moved.
    expectPosition(dBodyGetPosition(body), b.pos, 0);
  }
}

TEST_F(BodyGeom, SettingAnOffsetGeomsPoseMovesItsBody) {
  RandomPoses poses(3);
  const Pose b = poses.next(), off = poses.next(), want = poses.next();
  dGeomSetBody(geom, body);
  placeBody(b);
  dGeomSetOffsetRotation(geom, off.R);
  dGeomSetOffsetPosition(geom, off.pos[0], off.pos[1], off.pos[2]);

  // Moving the geom by position should only translate the body, so its rotation must stay exactly
  // as it was.
  const Pose before = bodyPose();
  dGeomSetPosition(geom, want.pos[0], want.pos[1], want.pos[2]);
  expectPosition(dGeomGetPosition(geom), want.pos);
  expectRotation(dBodyGetRotation(body), before.R, 0);

  // Rotation and quaternion forms of the same rotation give the same body pose.
  dGeomSetRotation(geom, want.R);
  // With the offset fixed, the body has to take R = want.R * transpose(off.R) and position =
  // want.pos - R * off.pos. This result is the reference for the quaternion route.
  const Pose viaMatrix = bodyPose();
  expectPosition(dGeomGetPosition(geom), want.pos);
  expectRotation(dGeomGetRotation(geom), want.R);
  // Returns the body to its starting pose so that the second route repeats the same steps.
  placeBody(b);
  dGeomSetPosition(geom, want.pos[0], want.pos[1], want.pos[2]);
  dQuaternion q;
  dQfromR(q, want.R);
  dGeomSetQuaternion(geom, q);
  expectPosition(dBodyGetPosition(body), viaMatrix.pos);
  expectRotation(dBodyGetRotation(body), viaMatrix.R);
  // The offset itself is untouched.
  expectPosition(dGeomGetOffsetPosition(geom), off.pos, 0);
}

TEST_F(BodyGeom, GeomWithoutOffsetReportsTheIdentityOffset) {
  dGeomSetBody(geom, body);
  EXPECT_FALSE(dGeomIsOffset(geom));
  const dReal *p = dGeomGetOffsetPosition(geom);
  const dReal *R = dGeomGetOffsetRotation(geom);
  const dReal identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], 0);
  expectRotation(R, identity, 0);
  dQuaternion q;
  dGeomGetOffsetQuaternion(geom, q);
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 0);
  EXPECT_EQ(q[3], 0);

  // With the body rotated, the copied offset rotation is still the offset's, not the world rotation.
  placeBody(RandomPoses(5).next());
  dMatrix3 copy;
  dGeomCopyOffsetRotation(geom, copy);
  expectRotation(copy, identity, 0);
}

TEST_F(BodyGeom, DetachingKeepsTheLastWorldPose) {
  RandomPoses poses(13);
  const Pose b = poses.next(), off = poses.next();
  placeBody(b);
  // The first pass detaches a geom that shares the body's pose, the second one whose pose is
  // composed with an offset.
  for (int withOffset = 0; withOffset < 2; ++withOffset) {
    dGeomSetBody(geom, body);
    Pose expected;
    if (withOffset) {
      dGeomSetOffsetRotation(geom, off.R);
      dGeomSetOffsetPosition(geom, off.pos[0], off.pos[1], off.pos[2]);
      compose(bodyPose(), off, expected);
    } else {
      expected = bodyPose();
    }
    dGeomSetBody(geom, nullptr);
    EXPECT_EQ(dGeomGetBody(geom), nullptr);
    EXPECT_FALSE(dGeomIsOffset(geom));
    EXPECT_EQ(dBodyGetFirstGeom(body), nullptr);
    // A geom still tied to the body would now report a position near 100.
    dBodySetPosition(body, 100, 100, 100);  // no longer followed
    expectPosition(dGeomGetPosition(geom), expected.pos);
    expectRotation(dGeomGetRotation(geom), expected.R);
    // Undoes the move so that the second pass starts from b again.
    placeBody(b);
  }
}

TEST_F(BodyGeom, MovingAnOffsetGeomToAnotherBodyDropsTheOffsetCleanly) {
  dBodyID other = dBodyCreate(world);
  dBodySetPosition(other, -3, 2, 1);
  dGeomSetBody(geom, body);
  dGeomSetOffsetPosition(geom, 1, 2, 3);  // leaves the world pose stale until read
  dGeomSetBody(geom, other);
  EXPECT_FALSE(dGeomIsOffset(geom));
  // The stale mark set by the unread offset must not survive the move, since the geom now reads
  // the other body's pose directly.
  EXPECT_EQ(geom->gflags & GEOM_POSR_BAD, 0);
  EXPECT_EQ(dGeomGetPosition(geom), dBodyGetPosition(other));
  dContactGeom c;
  dGeomID probe = dCreateSphere(nullptr, 1);
  // The centres are 2.5 - 1 = 1.5 apart along z and the radii add up to 2, hence the depth of 0.5.
  dGeomSetPosition(probe, -3, 2, 2.5);
  EXPECT_EQ(dCollide(probe, geom, 1, &c, sizeof(c)), 1);
  EXPECT_NEAR(c.depth, 0.5, 1e-6);
  dGeomDestroy(probe);
}

TEST_F(BodyGeom, BodyGeomListFollowsAttachDetachAndDestroy) {
  dBodyID other = dBodyCreate(world);
  dGeomID g2 = dCreateSphere(nullptr, 1);
  dGeomID g3 = dCreateSphere(nullptr, 1);
  dGeomSetBody(geom, body);
  dGeomSetBody(g2, body);
  dGeomSetBody(g3, body);
  auto listOf = [](dBodyID b) {
    std::vector<dGeomID> list;
    for (dGeomID g = dBodyGetFirstGeom(b); g; g = dGeomGetBodyNext(g)) list.push_back(g);
    return list;
  };
  // A newly attached geom goes to the front, so the list runs in reverse order of attachment.
  EXPECT_EQ(listOf(body), (std::vector<dGeomID>{g3, g2, geom}));
  dGeomSetBody(g2, body);  // already there: the list is unchanged
  EXPECT_EQ(listOf(body), (std::vector<dGeomID>{g3, g2, geom}));
  // g2 sits between g3 and geom, so this unlinks from the middle; destroying g3 below unlinks the
  // head.
  dGeomSetBody(g2, other);
  EXPECT_EQ(listOf(body), (std::vector<dGeomID>{g3, geom}));
  EXPECT_EQ(listOf(other), (std::vector<dGeomID>{g2}));
  dGeomDestroy(g3);
  EXPECT_EQ(listOf(body), (std::vector<dGeomID>{geom}));

  // Two geoms of one body never collide with each other.
  dGeomSetBody(g2, body);
  dContactGeom c;
  // Both unit spheres sit at the body's position and overlap completely, so the 0 comes from the
  // shared body and not from distance.
  EXPECT_EQ(dCollide(geom, g2, 1, &c, sizeof(c)), 0);
  dGeomDestroy(g2);
}

}  // namespace
