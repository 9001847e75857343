// The sphere, plane, capsule and box geoms: parameters, zero-size flags, bounding boxes and point depths
// against closed-form geometry, and the argument checks.
#include <cmath>
#include <limits>

#include "collision/geom.h"
#include "support.h"

namespace {

using shapetest::Random;
using shapetest::V3;
using shapetest::v3;

// Fixture that owns the geoms a test makes. They are created with a null space, so each is passed
// through keep() and destroyed in TearDown, whether or not the test's expectations held.
class Shapes : public shapetest::Library {
 protected:
  // The geoms go first because the base TearDown closes the library, and they must not outlive it.
  void TearDown() override {
    for (dGeomID g : made_) dGeomDestroy(g);
    shapetest::Library::TearDown();
  }
  // Hands its argument back so that a creation call can be wrapped in place. A geom kept here must
  // not also be destroyed by the test or kept twice, or TearDown would destroy it a second time.
  dGeomID keep(dGeomID g) {
    made_.push_back(g);
    return g;
  }
  // Narrows the double position to dReal; R is in the dMatrix3 layout, rows of stride 4. For
  // placeable geoms only, so planes are never passed here.
  void place(dGeomID g, V3 pos, const dReal *R) {
    dGeomSetPosition(g, dReal(pos.x), dReal(pos.y), dReal(pos.z));
    dGeomSetRotation(g, R);
  }

 private:
  std::vector<dGeomID> made_;
};

// Reads the flag straight from the internal geom struct, hence the include of collision/geom.h.
bool zeroSized(dGeomID g) { return (g->gflags & GEOM_ZERO_SIZED) != 0; }

TEST_F(Shapes, ParametersAndZeroSizeFlag) {
  dGeomID s = keep(dCreateSphere(nullptr, 0.5f));
  EXPECT_EQ(dGeomGetClass(s), dSphereClass);
  EXPECT_EQ(dGeomSphereGetRadius(s), 0.5f);
  EXPECT_FALSE(zeroSized(s));
  // The flag has to follow a later change of size as well as the size given at creation, so both
  // routes are checked.
  dGeomSphereSetRadius(s, 0);
  EXPECT_TRUE(zeroSized(s));
  EXPECT_TRUE(zeroSized(keep(dCreateSphere(nullptr, 0))));

  dGeomID c = keep(dCreateCapsule(nullptr, 0.25f, 2));
  EXPECT_EQ(dGeomGetClass(c), dCapsuleClass);
  // Starting from -1, a value no valid capsule has, shows that the getter wrote both outputs.
  dReal r = -1, l = -1;
  dGeomCapsuleGetParams(c, &r, &l);
  EXPECT_EQ(r, 0.25f);
  EXPECT_EQ(l, 2);
  EXPECT_FALSE(zeroSized(c));
  dGeomCapsuleSetParams(c, 0, 3);  // only the radius decides
  EXPECT_TRUE(zeroSized(c));
  // With length 0 the two caps still form a ball of radius 1, so the capsule is not degenerate.
  dGeomCapsuleSetParams(c, 1, 0);
  EXPECT_FALSE(zeroSized(c));

  dGeomID b = keep(dCreateBox(nullptr, 1, 2, 3));
  EXPECT_EQ(dGeomGetClass(b), dBoxClass);
  dVector3 sides;
  dGeomBoxGetLengths(b, sides);
  EXPECT_EQ(sides[0], 1);
  EXPECT_EQ(sides[1], 2);
  EXPECT_EQ(sides[2], 3);
  EXPECT_FALSE(zeroSized(b));
  // One zero side is enough to flatten the box, whichever axis it is on. The loop leaves the flag
  // set, so the positive lengths after it also prove that the flag is cleared again.
  for (int axis = 0; axis < 3; ++axis) {
    dReal len[3] = {1, 1, 1};
    len[axis] = 0;
    dGeomBoxSetLengths(b, len[0], len[1], len[2]);
    EXPECT_TRUE(zeroSized(b)) << axis;
  }
  dGeomBoxSetLengths(b, 4, 5, 6);
  EXPECT_FALSE(zeroSized(b));

  dGeomID p = keep(dCreatePlane(nullptr, 0, 1, 0, 0));
  EXPECT_EQ(dGeomGetClass(p), dPlaneClass);
  EXPECT_FALSE(p->gflags & GEOM_PLACEABLE);
  EXPECT_FALSE(zeroSized(p));
}

// All four values are divided by the length of the normal: (3, 0, 4, 10) has length 5 and becomes
// (0.6, 0, 0.8, 2). A zero normal has no direction and falls back to (1, 0, 0, 0), dropping even
// an offset of 7.
TEST_F(Shapes, PlaneIsStoredNormalised) {
  struct Case {
    dReal in[4];
    dReal out[4];
  };
  const Case cases[] = {
      {{0, 0, 2, 4}, {0, 0, 1, 2}},
      {{3, 0, 4, 10}, {0.6f, 0, 0.8f, 2}},
      {{0, 0, 0, 0}, {1, 0, 0, 0}},
      {{0, 0, 0, 7}, {1, 0, 0, 0}},
  };
  // This plane is reused for every case, so the setter runs over the previous case's values, while
  // a fresh plane covers creation.
  dGeomID p = keep(dCreatePlane(nullptr, 1, 0, 0, 0));
  for (const Case &c : cases) {
    dVector4 got;
    dGeomID fresh = keep(dCreatePlane(nullptr, c.in[0], c.in[1], c.in[2], c.in[3]));
    dGeomPlaneGetParams(fresh, got);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-6);
    dGeomPlaneSetParams(p, c.in[0], c.in[1], c.in[2], c.in[3]);
    dGeomPlaneGetParams(p, got);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-6);
  }
}

// A plane geom is the solid half-space n.x <= d, so a normal along an axis bounds just one side of
// the box. For (0, 5, 0, -5) the normalised form is y <= -1, which makes -1 the upper y limit.
TEST_F(Shapes, PlaneBoundingBox) {
  const dReal inf = std::numeric_limits<dReal>::infinity();
  struct Case {
    dReal plane[4];
    dReal aabb[6];
  };
  const Case cases[] = {
      {{0, 0, 2, 4}, {-inf, inf, -inf, inf, -inf, 2}},  // z <= 2
      {{-1, 0, 0, 3}, {-3, inf, -inf, inf, -inf, inf}}, // -x <= 3: x >= -3
      {{0, 5, 0, -5}, {-inf, inf, -inf, -1, -inf, inf}},
      {{1, 1, 0, 0}, {-inf, inf, -inf, inf, -inf, inf}}, // oblique: unbounded
  };
  for (const Case &c : cases) {
    dGeomID p = keep(dCreatePlane(nullptr, c.plane[0], c.plane[1], c.plane[2], c.plane[3]));
    dReal aabb[6];
    dGeomGetAABB(p, aabb);
    // This comparison accepts equal infinities; a tolerance on the difference would meet inf -
    // inf, which is NaN.
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(aabb[i], c.aabb[i]) << i;
  }
}

// Bounding boxes of rotated shapes against the extremes of their defining points.
TEST_F(Shapes, BoundingBoxesOfRotatedShapes) {
  // A fixed seed repeats the same poses on every run, so a failing trial can be reproduced.
  Random rng(23);
  dGeomID s = keep(dCreateSphere(nullptr, 0.7f));
  dGeomID c = keep(dCreateCapsule(nullptr, 0.3f, 1.6f));
  dGeomID b = keep(dCreateBox(nullptr, 0.5f, 1.5f, 2.5f));
  for (int trial = 0; trial < 50; ++trial) {
    dMatrix3 R;
    rng.rotation(R);
    const V3 pos = rng.point(5);
    place(s, pos, R);
    place(c, pos, R);
    place(b, pos, R);

    dReal aabb[6];
    dGeomGetAABB(s, aabb);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(aabb[2 * i], pos[i] - 0.7, 1e-5);
      EXPECT_NEAR(aabb[2 * i + 1], pos[i] + 0.7, 1e-5);
    }

    // Capsule: the cap centres +- the radius.
    const V3 axis = shapetest::column(R, 2);
    // 0.8 is half the length of 1.6, which excludes the caps and runs along the local z axis.
    const V3 e1 = pos + 0.8 * axis, e2 = pos - 0.8 * axis;
    dGeomGetAABB(c, aabb);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(aabb[2 * i], std::min(e1[i], e2[i]) - 0.3, 1e-5);
      EXPECT_NEAR(aabb[2 * i + 1], std::max(e1[i], e2[i]) + 0.3, 1e-5);
    }

    // Box: the extremes of its eight corners.
    const double sides[3] = {0.5, 1.5, 2.5};
    // Start values far outside any corner: the centre is within 5 on each axis and a corner is
    // less than 1.5 from it.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (int k = 0; k < 8; ++k) {
      V3 corner = pos;
      // Bit j of k picks the side along local axis j. For k = 5 (binary 101) the corner lies at
      // +0.25, -0.75, +1.25 in the box's own frame.
      for (int j = 0; j < 3; ++j) corner = corner + ((k >> j) & 1 ? 0.5 : -0.5) * sides[j] * shapetest::column(R, j);
      for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], corner[i]), hi[i] = std::max(hi[i], corner[i]);
    }
    dGeomGetAABB(b, aabb);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(aabb[2 * i], lo[i], 1e-5);
      EXPECT_NEAR(aabb[2 * i + 1], hi[i], 1e-5);
    }
  }
}

TEST_F(Shapes, SettersRefreshTheBoundingBox) {
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomID c = keep(dCreateCapsule(nullptr, 1, 2));
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  dReal aabb[6];
  // These reads make sure that each bounding box has been computed once before the sizes change.
  // Without them, a setter that left an old box in place could go unnoticed.
  dGeomGetAABB(s, aabb);
  dGeomGetAABB(c, aabb);
  dGeomGetAABB(b, aabb);
  dGeomSphereSetRadius(s, 2);
  dGeomGetAABB(s, aabb);
  EXPECT_EQ(aabb[1], 2);
  dGeomCapsuleSetParams(c, 0.5f, 4);
  dGeomGetAABB(c, aabb);
  EXPECT_EQ(aabb[5], 2.5f);  // lz/2 + radius along the local z axis
  EXPECT_EQ(aabb[1], 0.5f);
  dGeomBoxSetLengths(b, 2, 4, 6);
  dGeomGetAABB(b, aabb);
  EXPECT_EQ(aabb[1], 1);
  EXPECT_EQ(aabb[3], 2);
  EXPECT_EQ(aabb[5], 3);
}

TEST_F(Shapes, PointDepthsMatchClosedForm) {
  Random rng(29);
  dGeomID s = keep(dCreateSphere(nullptr, 1.2f));
  dGeomID c = keep(dCreateCapsule(nullptr, 0.4f, 2));
  dGeomID b = keep(dCreateBox(nullptr, 1, 2, 3));
  dGeomID p = keep(dCreatePlane(nullptr, 1, 2, 2, 3));  // n = (1, 2, 2)/3, d = 1
  for (int trial = 0; trial < 200; ++trial) {
    dMatrix3 R;
    rng.rotation(R);
    const V3 pos = rng.point(1);
    place(s, pos, R);
    place(c, pos, R);
    place(b, pos, R);
    const V3 q = pos + rng.point(2.5);

    EXPECT_NEAR(dGeomSpherePointDepth(s, dReal(q.x), dReal(q.y), dReal(q.z)), 1.2 - shapetest::norm(q - pos), 1e-5);

    // The length is 2, so the cap centres are exactly one unit axis either side of the position.
    const V3 axis = shapetest::column(R, 2);
    EXPECT_NEAR(dGeomCapsulePointDepth(c, dReal(q.x), dReal(q.y), dReal(q.z)),
                0.4 - shapetest::offSegment(q, pos + axis, pos - axis), 1e-5);

    // The plane is not moved with the other shapes, so q is used in world coordinates; 3 is the
    // length of (1, 2, 2).
    EXPECT_NEAR(dGeomPlanePointDepth(p, dReal(q.x), dReal(q.y), dReal(q.z)),
                1 - (q.x + 2 * q.y + 2 * q.z) / 3, 1e-5);

    // Box: inside, the distance to the nearest face; outside, minus the distance to the box.
    double expected = 1e9;
    const double half[3] = {0.5, 1, 1.5};
    bool inside = true;
    for (int j = 0; j < 3; ++j) {
      // Coordinate of q along the box's local axis j, measured from the centre.
      const double t = shapetest::dot(q - pos, shapetest::column(R, j));
      expected = std::min(expected, half[j] - std::fabs(t));
      inside &= std::fabs(t) <= half[j];
    }
    const dReal sides[3] = {1, 2, 3};
    // The minimum above is only right for inside points. Beyond an edge by 0.3 and 0.4 it would
    // give -0.4, the larger excess, where the true distance is 0.5.
    if (!inside) expected = -shapetest::boxDistance(q, pos, R, sides);
    EXPECT_NEAR(dGeomBoxPointDepth(b, dReal(q.x), dReal(q.y), dReal(q.z)), expected, 1e-5) << trial;
  }
}

// The box is centred at (1, 1, 1) with half sides 0.5, 1 and 1.5, so its upper faces are x = 1.5,
// y = 2 and z = 2.5.
TEST_F(Shapes, BoxPointDepthLandmarks) {
  dGeomID b = keep(dCreateBox(nullptr, 1, 2, 3));
  dGeomSetPosition(b, 1, 1, 1);
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 1, 1, 1), 0.5f);   // centre: half the smallest side
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 1, 2, 1), 0);      // on a face
  EXPECT_FLOAT_EQ(dGeomBoxPointDepth(b, 1, 1, 3.5f), -1);  // 1 beyond the +z face
  // Beyond an edge: the distance to the edge, sqrt(0.3^2 + 0.4^2).
  EXPECT_NEAR(dGeomBoxPointDepth(b, 1.8f, 2.4f, 1), -0.5, 1e-6);
}

// The cap centres are at z = -1 and z = 1, and the tips at -1.5 and 1.5. The last point is beside
// the cylindrical part, so only its distance of 2 from the axis counts: 0.5 - 2 = -1.5.
TEST_F(Shapes, CapsulePointDepthLandmarks) {
  dGeomID c = keep(dCreateCapsule(nullptr, 0.5f, 2));
  EXPECT_FLOAT_EQ(dGeomCapsulePointDepth(c, 0, 0, 0), 0.5f);
  EXPECT_FLOAT_EQ(dGeomCapsulePointDepth(c, 0, 0, 1.5f), 0);   // tip of the upper cap
  EXPECT_FLOAT_EQ(dGeomCapsulePointDepth(c, 0, 0, -3), -1.5f); // below the lower cap
  EXPECT_FLOAT_EQ(dGeomCapsulePointDepth(c, 2, 0, 0.9f), -1.5f);
}

using ShapesDeathTest = Shapes;

// Each EXPECT_DEATH statement runs in a child process, so the geoms here survive for the next
// check and for TearDown. The patterns are regular expressions, hence the escaped parentheses.
TEST_F(ShapesDeathTest, WrongClassAndBadValues) {
  dGeomID s = keep(dCreateSphere(nullptr, 1));
  dGeomID b = keep(dCreateBox(nullptr, 1, 1, 1));
  dVector4 v;
  dReal r, l;
  EXPECT_DEATH(dGeomSphereSetRadius(b, 1), "argument not a sphere in dGeomSphereSetRadius\\(\\)");
  // A null geom is reported with the same message as one of the wrong class.
  EXPECT_DEATH(dGeomSphereGetRadius(nullptr), "argument not a sphere in dGeomSphereGetRadius\\(\\)");
  EXPECT_DEATH(dGeomSpherePointDepth(b, 0, 0, 0), "argument not a sphere in dGeomSpherePointDepth\\(\\)");
  EXPECT_DEATH(dGeomPlaneSetParams(s, 0, 0, 1, 0), "argument not a plane in dGeomPlaneSetParams\\(\\)");
  EXPECT_DEATH(dGeomPlaneGetParams(s, v), "argument not a plane in dGeomPlaneGetParams\\(\\)");
  EXPECT_DEATH(dGeomPlanePointDepth(nullptr, 0, 0, 0), "argument not a plane in dGeomPlanePointDepth\\(\\)");
  // The capsule functions call the shape a ccylinder in their messages, and the pattern has to
  // match that text.
  EXPECT_DEATH(dGeomCapsuleSetParams(s, 1, 1), "argument not a ccylinder in dGeomCapsuleSetParams\\(\\)");
  EXPECT_DEATH(dGeomCapsuleGetParams(b, &r, &l), "argument not a ccylinder in dGeomCapsuleGetParams\\(\\)");
  EXPECT_DEATH(dGeomCapsulePointDepth(s, 0, 0, 0), "argument not a ccylinder in dGeomCapsulePointDepth\\(\\)");
  EXPECT_DEATH(dGeomBoxSetLengths(s, 1, 1, 1), "argument not a box in dGeomBoxSetLengths\\(\\)");
  EXPECT_DEATH(dGeomBoxGetLengths(nullptr, v), "argument not a box in dGeomBoxGetLengths\\(\\)");
  EXPECT_DEATH(dGeomBoxPointDepth(s, 0, 0, 0), "argument not a box in dGeomBoxPointDepth\\(\\)");

  // The class is checked before the value.
  EXPECT_DEATH(dGeomSphereSetRadius(b, -1), "argument not a sphere");
  // With the class right, the value check is reached and names the setter.
  EXPECT_DEATH(dGeomSphereSetRadius(s, -1), "Bad argument\\(s\\) in dGeomSphereSetRadius\\(\\)");
  dGeomID c = keep(dCreateCapsule(nullptr, 1, 1));
  EXPECT_DEATH(dGeomCapsuleSetParams(c, -1, 1), "Bad argument\\(s\\) in dGeomCapsuleSetParams\\(\\)");
  EXPECT_DEATH(dGeomCapsuleSetParams(c, 1, -1), "Bad argument\\(s\\) in dGeomCapsuleSetParams\\(\\)");
  EXPECT_DEATH(dGeomBoxSetLengths(b, 1, -1, 1), "Bad argument\\(s\\) in dGeomBoxSetLengths\\(\\)");
  // Bad sizes at creation are reported under the dx name of the shape, not under the dCreate
  // function called. No geom comes back, so there is nothing to keep.
  EXPECT_DEATH(dCreateSphere(nullptr, -0.5f), "Bad argument\\(s\\) in dxSphere\\(\\)");
  EXPECT_DEATH(dCreateCapsule(nullptr, 1, -2), "Bad argument\\(s\\) in dxCapsule\\(\\)");
  EXPECT_DEATH(dCreateBox(nullptr, 1, 1, -1), "Bad argument\\(s\\) in dxBox\\(\\)");
}

}  // namespace

// A plane keeps a unit normal and the matching offset whatever the scale of the (a, b, c, d) the host gives:
// the squares of a tiny normal fall below the normal range of floats, a huge one's stay finite.
TEST(PlaneParams, NormalIsUnitAtEveryScale) {
  // In single precision the square of 1e-30 underflows to zero and that of 1e30 overflows, so
  // summing raw squares would fail at both ends. At 1e-44 the components themselves are already
  // subnormal.
  const dReal scales[] = {1e-44f, 1e-30f, 2.4e-20f, 1e-10f, 1, 1e10f, 1e18f, 1e30f};
  for (dReal s : scales) {
    SCOPED_TRACE(s);
    // The multiples 3, 4 and 10 give a normal of length 5 s, so each scale should yield the same
    // (0.6, 0, 0.8, 2).
    dGeomID plane = dCreatePlane(nullptr, 3 * s, 0, 4 * s, 10 * s);
    dVector4 p;
    dGeomPlaneGetParams(plane, p);
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1, 1e-6);
    EXPECT_NEAR(p[0], 0.6, 1e-6);
    EXPECT_NEAR(p[2], 0.8, 1e-6);
    if (s > 1e-40f) {
      EXPECT_NEAR(p[3], 2, 1e-5);  // below that, d = 10 s has lost its digits itself
    }
    // This test does not use the fixture, so each plane is destroyed by hand.
    dGeomDestroy(plane);
  }
}
