// The shared contact geometry: sphere contacts, closest points of lines, segments and boxes, clipping, and the
// box overlap test, each held against closed forms or a brute-force reference.
#include <cmath>
#include <cstring>
#include <limits>

#include <kyn/contact.h>

#include "collision/contact_geometry.h"
#include "support.h"

namespace {

using shapetest::Random;
using shapetest::V3;
using shapetest::v3;

TEST(CollideSpheres, ClosedFormContacts) {
  struct Case {
    V3 p1;
    double r1;
    V3 p2;
    double r2;
  };
  const Case cases[] = {
      {{0, 0, 0}, 1, {1.5, 0, 0}, 1},      // overlap along x
      {{1, 2, 3}, 0.5, {1.3, 2.4, 3}, 2},  // small inside large, off axis
      {{0, 0, 0}, 1, {0, 0, 2}, 1},        // touching: depth 0
      {{-2, 1, 0}, 0.25, {-2, 1, -0.1}, 0},
  };
  for (const Case &c : cases) {
    dVector3 p1, p2;
    shapetest::put(p1, c.p1);
    shapetest::put(p2, c.p2);
    dContactGeom contact;
    ASSERT_EQ(dCollideSpheres(p1, dReal(c.r1), p2, dReal(c.r2), &contact), 1);
    const V3 d = c.p1 - c.p2;
    const double dist = shapetest::norm(d);
    const V3 n = (1 / dist) * d;
    EXPECT_NEAR(contact.depth, c.r1 + c.r2 - dist, 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(contact.normal[i], n[i], 1e-6);
    // Halfway between the deepest points of the two spheres along the centre line.
    const V3 mid = 0.5 * ((c.p1 - c.r1 * n) + (c.p2 + c.r2 * n));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(contact.pos[i], mid[i], 1e-6);
  }
}

TEST(CollideSpheres, ApartAndCoincident) {
  dVector3 p1 = {0, 0, 0, 0}, p2 = {2.01f, 0, 0, 0};
  dContactGeom contact;
  EXPECT_EQ(dCollideSpheres(p1, 1, p2, 1, &contact), 0);

  dVector3 q = {3, -1, 2, 0};
  ASSERT_EQ(dCollideSpheres(q, 0.5f, q, 0.25f, &contact), 1);
  EXPECT_EQ(contact.normal[0], 1);
  EXPECT_EQ(contact.normal[1], 0);
  EXPECT_EQ(contact.normal[2], 0);
  EXPECT_FLOAT_EQ(contact.depth, 0.75f);
  EXPECT_EQ(v3(contact.pos)[0], 3);
  EXPECT_EQ(v3(contact.pos)[2], 2);
}

TEST(LineClosestApproach, SkewLinesMeetAtTheCommonPerpendicular) {
  Random rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const V3 pa = rng.point(3), pb = rng.point(3);
    V3 ua = rng.point(1), ub = rng.point(1);
    ua = (1 / shapetest::norm(ua)) * ua;
    ub = (1 / shapetest::norm(ub)) * ub;
    if (1 - std::pow(shapetest::dot(ua, ub), 2) < 0.05) continue;
    dVector3 fpa, fua, fpb, fub;
    shapetest::put(fpa, pa);
    shapetest::put(fua, ua);
    shapetest::put(fpb, pb);
    shapetest::put(fub, ub);
    dReal alpha, beta;
    dLineClosestApproach(fpa, fua, fpb, fub, &alpha, &beta);
    const V3 w = (pa + alpha * ua) - (pb + beta * ub);
    EXPECT_NEAR(shapetest::dot(w, ua), 0, 2e-4);
    EXPECT_NEAR(shapetest::dot(w, ub), 0, 2e-4);
  }
  dVector3 pa = {0, 0, 0, 0}, u = {1, 0, 0, 0}, pb = {3, 1, 0, 0};
  dReal alpha = 5, beta = 5;
  dLineClosestApproach(pa, u, pb, u, &alpha, &beta);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(beta, 0);
}

TEST(ClosestLineSegmentPoints, MatchesSampledDistance) {
  Random rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    V3 a1 = rng.point(2), a2 = rng.point(2), b1 = rng.point(2), b2 = rng.point(2);
    switch (trial % 6) {
      case 1: a2 = a1; break;                                // a is a point
      case 2: b2 = b1; break;                                // b is a point
      case 3: b2 = b1 + rng.uniform(-2, 2) * (a2 - a1); break;  // parallel
      default: break;
    }
    dVector3 fa1, fa2, fb1, fb2, cp1, cp2;
    shapetest::put(fa1, a1);
    shapetest::put(fa2, a2);
    shapetest::put(fb1, b1);
    shapetest::put(fb2, b2);
    // Work from the float inputs so that only the routine's own error is measured.
    a1 = v3(fa1), a2 = v3(fa2), b1 = v3(fb1), b2 = v3(fb2);
    dClosestLineSegmentPoints(fa1, fa2, fb1, fb2, cp1, cp2);
    EXPECT_LT(shapetest::offSegment(v3(cp1), a1, a2), 1e-5) << trial;
    EXPECT_LT(shapetest::offSegment(v3(cp2), b1, b2), 1e-5) << trial;
    const double expected = shapetest::segmentSegmentDistance(a1, a2, b1, b2);
    EXPECT_NEAR(shapetest::norm(v3(cp1) - v3(cp2)), expected, 1e-4) << trial;
  }
}

TEST(ClosestLineSegmentPoints, CrossingAndParallelSegments) {
  dVector3 cp1, cp2;
  {
    dVector3 a1 = {-1, 0, 0, 0}, a2 = {1, 0, 0, 0}, b1 = {0.25f, -1, 0, 0}, b2 = {0.25f, 2, 0, 0};
    dClosestLineSegmentPoints(a1, a2, b1, b2, cp1, cp2);
    for (const dReal *p : {cp1, cp2}) {
      EXPECT_NEAR(p[0], 0.25, 1e-6);
      EXPECT_NEAR(p[1], 0, 1e-6);
      EXPECT_NEAR(p[2], 0, 1e-6);
    }
  }
  {
    // Parallel with overlap [1, 2]: the end b1 against the interior of a is the first region that holds.
    dVector3 a1 = {0, 0, 0, 0}, a2 = {2, 0, 0, 0}, b1 = {1, 1, 0, 0}, b2 = {3, 1, 0, 0};
    dClosestLineSegmentPoints(a1, a2, b1, b2, cp1, cp2);
    EXPECT_NEAR(cp1[0], 1, 1e-6);
    EXPECT_NEAR(cp1[1], 0, 1e-6);
    EXPECT_NEAR(cp2[0], 1, 1e-6);
    EXPECT_NEAR(cp2[1], 1, 1e-6);
  }
}

TEST(ClosestLineBoxPoints, MatchesSampledDistance) {
  Random rng(13);
  for (int trial = 0; trial < 300; ++trial) {
    dVector3 c, side;
    dMatrix3 R;
    shapetest::put(c, rng.point(1));
    rng.rotation(R);
    shapetest::put(side, {rng.uniform(0.2, 2), rng.uniform(0.2, 2), rng.uniform(0.2, 2)});
    V3 p1 = rng.point(3), p2 = rng.point(3);
    if (trial % 5 == 1) p2 = p1;  // a point
    if (trial % 5 == 2) {
      // Parallel to a box face: one component of the direction is zero in the box frame.
      const V3 d = rng.point(2);
      const V3 axis = shapetest::column(R, trial % 3);
      p2 = p1 + (d - shapetest::dot(d, axis) * axis);
    }
    dVector3 fp1, fp2, lret, bret;
    shapetest::put(fp1, p1);
    shapetest::put(fp2, p2);
    p1 = v3(fp1), p2 = v3(fp2);
    dClosestLineBoxPoints(fp1, fp2, c, R, side, lret, bret);

    const V3 l = v3(lret), b = v3(bret);
    EXPECT_LT(shapetest::offSegment(l, p1, p2), 1e-5) << trial;
    EXPECT_LT(shapetest::boxDistance(b, v3(c), R, side), 1e-5) << trial;
    const double expected = shapetest::segmentBoxDistance(p1, p2, v3(c), R, side);
    EXPECT_NEAR(shapetest::norm(l - b), expected, 1e-4) << trial;
    // The box point is the one nearest the segment point.
    EXPECT_NEAR(shapetest::norm(l - b), shapetest::boxDistance(l, v3(c), R, side), 1e-4) << trial;
  }
}

TEST(ClosestLineBoxPoints, SegmentThroughBox) {
  Random rng(17);
  for (int trial = 0; trial < 50; ++trial) {
    dVector3 c, side = {1, 2, 3, 0};
    dMatrix3 R;
    shapetest::put(c, rng.point(1));
    rng.rotation(R);
    // A segment through a point inside the box, ending well outside on both sides.
    V3 inside = v3(c);
    for (int j = 0; j < 3; ++j) inside = inside + rng.uniform(-0.4, 0.4) * side[j] * shapetest::column(R, j);
    V3 dir = rng.point(1);
    dir = (1 / shapetest::norm(dir)) * dir;
    dVector3 p1, p2, lret, bret;
    shapetest::put(p1, inside + 5.0 * dir);
    shapetest::put(p2, inside - 4.0 * dir);
    dClosestLineBoxPoints(p1, p2, c, R, side, lret, bret);
    EXPECT_LT(shapetest::norm(v3(lret) - v3(bret)), 1e-5) << trial;
    EXPECT_LT(shapetest::boxDistance(v3(lret), v3(c), R, side), 1e-5) << trial;
    EXPECT_LT(shapetest::offSegment(v3(lret), v3(p1), v3(p2)), 1e-5) << trial;
  }
}

TEST(ClipPolyToPlane, SquareAgainstPlane) {
  const dVector3 square[4] = {{-1, -1, 0, 0}, {1, -1, 0, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0}};
  dVector3 out[5];
  int count = -1;

  const dVector4 half = {1, 0, 0, 0};  // keeps x >= 0
  dClipPolyToPlane(square, 4, out, count, half);
  ASSERT_EQ(count, 4);
  const double expected[4][2] = {{0, -1}, {1, -1}, {1, 1}, {0, 1}};
  for (const auto &e : expected) {
    bool found = false;
    for (int i = 0; i < count; ++i) found |= std::fabs(out[i][0] - e[0]) < 1e-6 && std::fabs(out[i][1] - e[1]) < 1e-6;
    EXPECT_TRUE(found) << e[0] << ", " << e[1];
  }

  const dVector4 all = {1, 0, 0, 5};
  dClipPolyToPlane(square, 4, out, count, all);
  ASSERT_EQ(count, 4);
  for (int i = 0; i < 4; ++i) {
    bool found = false;
    for (int j = 0; j < 4; ++j) found |= std::memcmp(out[i], square[j], 3 * sizeof(dReal)) == 0;
    EXPECT_TRUE(found);
  }

  const dVector4 none = {1, 0, 0, -5};
  dClipPolyToPlane(square, 4, out, count, none);
  EXPECT_EQ(count, 0);
}

TEST(ClipEdgeToPlane, KeepsOnlyTheInsidePart) {
  const dVector4 plane = {0, 0, 1, 0};  // keeps z >= 0
  struct Case {
    V3 e0, e1;
    int kept;
    V3 r0, r1;
  };
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 2}, 1, {0, 0, 1}, {1, 0, 2}},       // inside
      {{0, 0, -1}, {1, 0, -2}, 0, {0, 0, -1}, {1, 0, -2}},   // outside, left alone
      {{0, 0, -1}, {2, 0, 3}, 1, {0.5, 0, 0}, {2, 0, 3}},    // first end clipped
      {{2, 0, 3}, {0, 0, -1}, 1, {2, 0, 3}, {0.5, 0, 0}},    // second end clipped
      {{1, 0, 0}, {1, 4, -2}, 1, {1, 0, 0}, {1, 0, 0}},      // touching from outside: shrinks onto the plane
      {{3, 1, -2}, {1, 0, 0}, 1, {1, 0, 0}, {1, 0, 0}},
      {{1, 0, 0}, {1, 0, 5}, 1, {1, 0, 0}, {1, 0, 5}},       // one end on the plane, the other inside
      {{1, 0, 0}, {-1, 2, 0}, 1, {1, 0, 0}, {-1, 2, 0}},     // both on the plane
  };
  for (const Case &c : cases) {
    dVector3 e0, e1;
    shapetest::put(e0, c.e0);
    shapetest::put(e1, c.e1);
    EXPECT_EQ(dClipEdgeToPlane(e0, e1, plane), c.kept);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(e0[i], c.r0[i], 1e-6);
      EXPECT_NEAR(e1[i], c.r1[i], 1e-6);
    }
  }
}

TEST(ClipPolyToCircle, DropsPointsOutsideTheRadius) {
  const dVector3 square[4] = {{-2, -2, 0, 0}, {2, -2, 0, 0}, {2, 2, 0, 0}, {-2, 2, 0, 0}};
  const dVector4 half = {1, 0, 0, 0};
  dVector3 out[5];
  int count = -1;
  // Corners lie at 2.83 from the centre, the crossings with x = 0 at 2.
  dClipPolyToCircle(square, 4, out, count, half, 2.5f);
  ASSERT_EQ(count, 2);
  for (int i = 0; i < count; ++i) {
    EXPECT_NEAR(out[i][0], 0, 1e-6);
    EXPECT_NEAR(std::fabs(out[i][1]), 2, 1e-6);
  }
  dClipPolyToCircle(square, 4, out, count, half, 3);
  EXPECT_EQ(count, 4);
}

TEST(BoxTouchesBox, AgreesWithCornerProjections) {
  Random rng(19);
  int touching = 0, apart = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    dVector3 p1, p2, s1, s2;
    dMatrix3 R1, R2;
    shapetest::put(p1, rng.point(1.5));
    shapetest::put(p2, rng.point(1.5));
    shapetest::put(s1, {rng.uniform(0.2, 2), rng.uniform(0.2, 2), rng.uniform(0.2, 2)});
    shapetest::put(s2, {rng.uniform(0.2, 2), rng.uniform(0.2, 2), rng.uniform(0.2, 2)});
    rng.rotation(R1);
    rng.rotation(R2);
    const double gap = -shapetest::boxOverlap(p1, R1, s1, p2, R2, s2).all;
    if (std::fabs(gap) < 1e-4) continue;  // too close to call in single precision
    const int expected = gap < 0 ? 1 : 0;
    EXPECT_EQ(dBoxTouchesBox(p1, R1, s1, p2, R2, s2), expected) << trial;
    (expected ? touching : apart)++;
  }
  EXPECT_GT(touching, 100);
  EXPECT_GT(apart, 100);
}

TEST(BoxTouchesBox, FacesTouchingAndSeparated) {
  dMatrix3 I = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const dVector3 unit = {1, 1, 1, 0}, origin = {0, 0, 0, 0};
  for (int axis = 0; axis < 3; ++axis) {
    dVector3 p = {0, 0, 0, 0};
    p[axis] = 1;
    EXPECT_EQ(dBoxTouchesBox(origin, I, unit, p, I, unit), 1);
    p[axis] = 1.001f;
    EXPECT_EQ(dBoxTouchesBox(origin, I, unit, p, I, unit), 0);
  }
  // Two boxes turned 45 degrees about crossed axes are apart only along an edge-edge axis: their
  // edges meet at a distance of sqrt(2)/2 from each centre along the line joining them.
  dMatrix3 Ra, Rb;
  shapetest::rotationAboutAxis(Ra, {1, 0, 0}, M_PI / 4);
  shapetest::rotationAboutAxis(Rb, {0, 0, 1}, M_PI / 4);
  const double reach = std::sqrt(2.0) / 2;
  dVector3 near = {0, dReal(2 * reach - 0.01), 0, 0}, far = {0, dReal(2 * reach + 0.01), 0, 0};
  EXPECT_EQ(dBoxTouchesBox(origin, Ra, unit, near, Rb, unit), 1);
  EXPECT_EQ(dBoxTouchesBox(origin, Ra, unit, far, Rb, unit), 0);
}

TEST(InfiniteAABB, AllInfinite) {
  dReal aabb[6];
  dInfiniteAABB(nullptr, aabb);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(aabb[i], (i % 2 ? 1 : -1) * std::numeric_limits<dReal>::infinity());
}

// Records of a host's contact array may be larger than dContactGeom (a dContact carries its surface too).
TEST(ContactAt, StepsByTheCallersStride) {
  dContact contacts[3];
  EXPECT_EQ(contactAt(&contacts[0].geom, 0, sizeof(dContact)), &contacts[0].geom);
  EXPECT_EQ(contactAt(&contacts[0].geom, 2, sizeof(dContact)), &contacts[2].geom);
}

}  // namespace
