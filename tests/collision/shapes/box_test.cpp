// Box-box and box-plane contacts: the separating-axis depth against a corner-projection reference, stacked,
// touching and crossed boxes, point reduction, and the plane's corner contacts.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <kyn/kyn.h>

#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/plane.h"
#include "collision/shapes/sphere.h"
#include "collision/contact_geometry.h"
#include "support.h"

namespace {

using shapetest::Random;
using shapetest::V3;
using shapetest::v3;

const dReal kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

TEST(BoxBox, DepthAndNormalAgainstCornerProjections) {
  Random rng(61);
  int touching = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    dVector3 p1, p2, s1, s2;
    dMatrix3 R1, R2;
    shapetest::put(p1, rng.point(1.2));
    shapetest::put(p2, rng.point(1.2));
    shapetest::put(s1, {rng.uniform(0.3, 2), rng.uniform(0.3, 2), rng.uniform(0.3, 2)});
    shapetest::put(s2, {rng.uniform(0.3, 2), rng.uniform(0.3, 2), rng.uniform(0.3, 2)});
    rng.rotation(R1);
    rng.rotation(R2);
    const shapetest::BoxOverlap overlap = shapetest::boxOverlap(p1, R1, s1, p2, R2, s2);
    if (std::fabs(overlap.all) < 1e-4) continue;

    dContactGeom contacts[8];
    dVector3 normal;
    dReal depth = -1;
    int code = 0;
    const int n = dBoxBox(p1, R1, s1, p2, R2, s2, normal, &depth, &code, 8, contacts, sizeof(dContactGeom));
    if (overlap.all < 0) {
      EXPECT_EQ(n, 0) << trial;
      continue;
    }
    // Overlapping boxes whose incident face clips to nothing above the reference face can still give no
    // points; everything else must produce contacts.
    if (n == 0) continue;
    ++touching;
    EXPECT_GE(code, 1);
    EXPECT_LE(code, 15);
    EXPECT_NEAR(shapetest::norm(v3(normal)), 1, 1e-5);
    // The chosen axis' penetration lies between the least penetration over all axes and the least over the
    // face axes (an edge axis wins only when clearly better).
    EXPECT_GT(depth, overlap.all - 1e-4) << trial;
    EXPECT_LT(depth, overlap.faces + 1e-4) << trial;
    // Moving box 2 along the normal (from box 1 towards box 2) by the depth separates them.
    dVector3 moved;
    shapetest::put(moved, v3(p2) + (depth + 1e-3) * v3(normal));
    EXPECT_EQ(dBoxTouchesBox(p1, R1, s1, moved, R2, s2), 0) << trial;
    for (int i = 0; i < n; ++i) {
      EXPECT_GE(contacts[i].depth, 0);
      EXPECT_LE(contacts[i].depth, depth + 1e-5);
      // Every contact lies within reach of both boxes. A face contact lies on the incident face, inside the
      // reference box. An edge contact is midway between the closest points of the two edges' lines, which
      // can lie a little beyond the edges' ends when a corner rather than the edges' middles touches.
      const double reach = depth + (code <= 6 ? 1e-4 : 0.05);
      EXPECT_LT(shapetest::boxDistance(v3(contacts[i].pos), v3(p1), R1, s1), reach) << trial << " code " << code;
      EXPECT_LT(shapetest::boxDistance(v3(contacts[i].pos), v3(p2), R2, s2), reach) << trial << " code " << code;
    }
  }
  EXPECT_GT(touching, 200);
}

TEST(BoxBox, StackedBoxesGiveTheIncidentFaceCorners) {
  const dVector3 p1 = {0, 0, 0, 0}, p2 = {0, 0, 0.9f, 0}, unit = {1, 1, 1, 0};
  dContactGeom c[8];
  dVector3 normal;
  dReal depth;
  int code = 0;
  const int n = dBoxBox(p1, kIdentity, unit, p2, kIdentity, unit, normal, &depth, &code, 8, c, sizeof c[0]);
  ASSERT_EQ(n, 4);
  EXPECT_TRUE(code == 3 || code == 6);
  EXPECT_NEAR(depth, 0.1, 1e-6);
  EXPECT_NEAR(normal[2], 1, 1e-6);  // from box 1 towards box 2
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(std::fabs(c[i].pos[0]), 0.5, 1e-6);
    EXPECT_NEAR(std::fabs(c[i].pos[1]), 0.5, 1e-6);
    EXPECT_NEAR(c[i].depth, 0.1, 1e-6);
    for (int j = 0; j < i; ++j)
      EXPECT_GT(shapetest::norm(v3(c[i].pos) - v3(c[j].pos)), 0.5) << "corners repeat";
  }

  // Room for 2: the first point and the corner diagonally opposite it.
  dContactGeom two[2];
  ASSERT_EQ(dBoxBox(p1, kIdentity, unit, p2, kIdentity, unit, normal, &depth, &code, 2, two, sizeof two[0]), 2);
  EXPECT_NEAR(two[0].pos[0], c[0].pos[0], 1e-6);
  EXPECT_NEAR(two[0].pos[1], c[0].pos[1], 1e-6);
  EXPECT_NEAR(two[1].pos[0], -c[0].pos[0], 1e-6);
  EXPECT_NEAR(two[1].pos[1], -c[0].pos[1], 1e-6);

  // Only a yes/no answer wanted: one contact.
  EXPECT_EQ(dBoxBox(p1, kIdentity, unit, p2, kIdentity, unit, normal, &depth, &code, 1 | CONTACTS_UNIMPORTANT, c,
                    sizeof c[0]),
            1);
}

TEST(BoxBox, TouchingAndSeparated) {
  const dVector3 p1 = {0, 0, 0, 0}, unit = {1, 1, 1, 0};
  dContactGeom c[8];
  dVector3 normal;
  dReal depth;
  int code;
  for (int axis = 0; axis < 3; ++axis) {
    dVector3 p2 = {0.2f, -0.1f, 0.3f, 0};
    p2[axis] = 1;
    const int n = dBoxBox(p1, kIdentity, unit, p2, kIdentity, unit, normal, &depth, &code, 8, c, sizeof c[0]);
    ASSERT_GE(n, 1) << axis;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(c[i].depth, 0, 1e-6);
    p2[axis] = 1.001f;
    EXPECT_EQ(dBoxBox(p1, kIdentity, unit, p2, kIdentity, unit, normal, &depth, &code, 8, c, sizeof c[0]), 0);
  }
}

TEST(BoxBox, CrossedEdgesMeetInOnePoint) {
  // Box 1 turned 45 degrees about x has an edge along x at y = sqrt(2)/2; box 2 turned about z has an
  // edge along z at y = -sqrt(2)/2 from its centre. Placed 0.02 closer than touching, the edges cross.
  dMatrix3 Ra, Rb;
  shapetest::rotationAboutAxis(Ra, {1, 0, 0}, M_PI / 4);
  shapetest::rotationAboutAxis(Rb, {0, 0, 1}, M_PI / 4);
  const double reach = std::sqrt(2.0) / 2;
  const dVector3 p1 = {0, 0, 0, 0}, p2 = {0, dReal(2 * reach - 0.02), 0, 0}, unit = {1, 1, 1, 0};
  dContactGeom c[4];
  dVector3 normal;
  dReal depth;
  int code = 0;
  ASSERT_EQ(dBoxBox(p1, Ra, unit, p2, Rb, unit, normal, &depth, &code, 4, c, sizeof c[0]), 1);
  EXPECT_GE(code, 7);
  EXPECT_NEAR(depth, 0.02, 1e-5);
  EXPECT_NEAR(std::fabs(normal[1]), 1, 1e-5);
  EXPECT_NEAR(c[0].pos[0], 0, 1e-5);
  EXPECT_NEAR(c[0].pos[1], reach - 0.01, 1e-5);
  EXPECT_NEAR(c[0].pos[2], 0, 1e-5);
}

// Boxes of one orientation and overlapping extents must touch, whatever rounding does to their relative
// rotation.
TEST(BoxBox, EquallyTurnedOverlappingBoxesTouch) {
  Random rng(67);
  for (int trial = 0; trial < 500; ++trial) {
    dMatrix3 R;
    rng.rotation(R);
    const dVector3 s1 = {1, 2, 3, 0}, s2 = {0.5f, 1, 2, 0};
    dVector3 p1, p2;
    const V3 c = rng.point(5);
    shapetest::put(p1, c);
    V3 offset = {0, 0, 0};
    for (int j = 0; j < 3; ++j) offset = offset + rng.uniform(-0.7, 0.7) * (s1[j] + s2[j]) / 2 * shapetest::column(R, j);
    shapetest::put(p2, c + offset);
    dContactGeom contacts[4];
    dVector3 normal;
    dReal depth;
    int code;
    EXPECT_GE(dBoxBox(p1, R, s1, p2, R, s2, normal, &depth, &code, 4, contacts, sizeof contacts[0]), 1) << trial;
    EXPECT_EQ(dBoxTouchesBox(p1, R, s1, p2, R, s2), 1) << trial;
  }
}

// A box thinner than single precision resolves (sides of 1e-30 and 2e-43 m) inside a unit box: the face
// clipping gives points without directions around their centroid, and culling them to the room given must
// still pick distinct points, with every contact a number.
TEST(BoxBox, VanishinglyThinBoxInsideABox) {
  const dVector3 p = {0.5625f, 0.5625f, 0.5625f, 0};
  const dVector3 thin = {0.5625f, 1e-30f, 2.04589576e-43f, 0}, cube = {0.5625f, 0.5625f, 0.5625f, 0};
  dReal R[12] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0};
  for (int room = 1; room <= 8; ++room) {
    SCOPED_TRACE(room);
    dContactGeom c[8];
    dVector3 normal;
    dReal depth;
    int code;
    const int n = dBoxBox(p, R, thin, p, R, cube, normal, &depth, &code, room, c, sizeof c[0]);
    ASSERT_LE(n, room);
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(std::isfinite(c[i].depth) && c[i].depth >= 0);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(c[i].pos[k]));
    }
  }
}

// The collider's exact outputs (count, code, normal, depth, every contact's position and depth, in order)
// over a fixed table of box pairs, folded into one FNV-1a hash: any change to the arithmetic or to the order
// of the points shows. The table mixes boxes in general position, boxes stacked and side by side nearly
// aligned (clipped faces of up to 8 points, then culled), and exactly aligned boxes, as in a pyramid, under
// every kind of contact budget.
TEST(BoxBox, ExactOutputsOverATableOfPairsMatchTheirGoldenHash) {
  Random rng(1729);
  uint64_t hash = 1469598103934665603ull;
  auto fold = [&hash](const void *data, size_t size) {
    const unsigned char *byte = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ byte[i]) * 1099511628211ull;
  };
  const int budgets[] = {4, 8, 1, 2, 3, int(4 | CONTACTS_UNIMPORTANT), int(1 | CONTACTS_UNIMPORTANT)};
  const V3 neighbours[] = {{1, 0, 0}, {0, 0, 1}, {0.5, 0, 1}, {0, 1, 0}, {-0.5, 0, 1}, {0.3, 0.3, 1}};
  int contactsSeen = 0, culled = 0, edges = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    dVector3 p1, p2, s1, s2;
    dMatrix3 R1, R2;
    const int kind = trial % 3;
    if (kind == 0) {
      shapetest::put(p1, rng.point(1));
      shapetest::put(p2, rng.point(1));
      shapetest::put(s1, {rng.uniform(0.3, 2), rng.uniform(0.3, 2), rng.uniform(0.3, 2)});
      shapetest::put(s2, {rng.uniform(0.3, 2), rng.uniform(0.3, 2), rng.uniform(0.3, 2)});
      rng.rotation(R1);
      rng.rotation(R2);
    } else {
      const V3 side = {rng.uniform(0.8, 1.2), rng.uniform(0.8, 1.2), rng.uniform(0.8, 1.2)};
      shapetest::put(s1, side);
      shapetest::put(s2, kind == 1 ? side : V3{1, 1, 1});
      const V3 at = rng.point(20);
      const V3 offset = neighbours[rng.integer(0, 5)];
      shapetest::put(p1, at);
      shapetest::put(p2, at + offset + (kind == 1 ? 0.02 : 0.002) * rng.point(1));
      if (kind == 1) {
        const V3 axis1 = rng.point(1), axis2 = rng.point(1);
        shapetest::rotationAboutAxis(R1, (1 / shapetest::norm(axis1)) * axis1, rng.uniform(-0.05, 0.05));
        shapetest::rotationAboutAxis(R2, (1 / shapetest::norm(axis2)) * axis2, rng.uniform(-0.05, 0.05));
      } else {
        for (int e = 0; e < 12; ++e) R1[e] = R2[e] = kIdentity[e];
      }
    }
    const int flags = budgets[trial % 7];
    dContactGeom contacts[8];
    dVector3 normal = {0, 0, 0, 0};
    dReal depth = 0;
    int code = 0;
    const int n = dBoxBox(p1, R1, s1, p2, R2, s2, normal, &depth, &code, flags, contacts, sizeof contacts[0]);
    fold(&n, sizeof n);
    if (n == 0) continue;
    fold(&code, sizeof code);
    fold(normal, 3 * sizeof(dReal));
    fold(&depth, sizeof depth);
    for (int i = 0; i < n; ++i) {
      fold(contacts[i].pos, 3 * sizeof(dReal));
      fold(&contacts[i].depth, sizeof(dReal));
    }
    contactsSeen += n;
    if (n == 4 && flags == 4 && code <= 6) ++culled;
    if (code > 6) ++edges;
  }
  // The table reaches every branch it is meant to: many contacts, reduced faces, edge contacts.
  EXPECT_GT(contactsSeen, 50000);
  EXPECT_GT(culled, 1000);
  EXPECT_GT(edges, 100);
  EXPECT_EQ(hash, 0x181a272cfb7936daull);
}

#if defined(__SSE2__)
// The separating-axis values formed three axes at a time are the row-by-row values bit for bit, for boxes in
// general position, nearly and exactly aligned, flat (a zero side) and with signed zeros in their rotations.
TEST(BoxBox, AxisValuesThreeAtATimeMatchTheRowByRowValues) {
  Random rng(4242);
  auto bits = [](dReal x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    dVector3 p1, p2;
    dReal A[3], B[3];
    dMatrix3 R1, R2;
    shapetest::put(p1, rng.point(2));
    shapetest::put(p2, rng.point(2));
    for (int k = 0; k < 3; ++k) {
      A[k] = dReal(rng.uniform(0, 1));
      B[k] = dReal(rng.uniform(0, 1));
    }
    if (trial % 7 == 0) A[trial % 3] = 0;
    switch (trial % 3) {
      case 0:
        rng.rotation(R1);
        rng.rotation(R2);
        break;
      case 1:
        shapetest::rotationAboutAxis(R1, {0, 0, 1}, rng.uniform(-0.01, 0.01));
        shapetest::rotationAboutAxis(R2, {1, 0, 0}, rng.uniform(-0.01, 0.01));
        break;
      default:
        for (int e = 0; e < 12; ++e) R1[e] = R2[e] = (e % 5 == 0) ? 1 : (e % 2 ? -0.0f : 0.0f);
    }
    // The rows' fourth values are padding the values must not depend on.
    R1[3] = R2[7] = std::nanf("");
    dxBoxAxes wide, rowByRow;
    dxBoxAxesWide(p1, R1, A, p2, R2, B, &wide);
    dxBoxAxesRowByRow(p1, R1, A, p2, R2, B, &rowByRow);
    for (int e = 0; e < 12; ++e) ASSERT_EQ(bits(wide.R[e]), bits(rowByRow.R[e])) << trial << " R " << e;
    for (int k = 0; k < 15; ++k) {
      ASSERT_EQ(bits(wide.e[k]), bits(rowByRow.e[k])) << trial << " axis " << k;
      ASSERT_EQ(bits(wide.gap[k]), bits(rowByRow.gap[k])) << trial << " axis " << k;
      ASSERT_EQ(bits(wide.l2[k]), bits(rowByRow.l2[k])) << trial << " axis " << k;
    }
  }
}
#endif

TEST(CullPoints, SpreadsAroundTheCentroid) {
  dReal square[8] = {1, 1, -1, 1, -1, -1, 1, -1};
  int iret[4];
  cullPoints(4, square, 2, 0, iret);
  EXPECT_EQ(iret[0], 0);
  EXPECT_EQ(iret[1], 2);
  cullPoints(4, square, 4, 1, iret);
  EXPECT_EQ(iret[0], 1);
  EXPECT_EQ(iret[1], 2);
  EXPECT_EQ(iret[2], 3);
  EXPECT_EQ(iret[3], 0);

  // Points on one line have no area centroid; the choice must still be well defined.
  dReal line[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  cullPoints(4, line, 2, 0, iret);
  EXPECT_EQ(iret[0], 0);
  EXPECT_EQ(iret[1], 2);  // the far side of the mean; points 2 and 3 lie in one direction, the lower wins
}

class BoxPlane : public shapetest::Library {
 protected:
  void SetUp() override {
    shapetest::Library::SetUp();
    box = dCreateBox(nullptr, 1, 2, 3);
    plane = dCreatePlane(nullptr, 0, 0, 1, 0);
  }
  void TearDown() override {
    dGeomDestroy(box);
    dGeomDestroy(plane);
    shapetest::Library::TearDown();
  }
  dGeomID box = nullptr;
  dGeomID plane = nullptr;
};

TEST_F(BoxPlane, FlatOnEdgeAndRoomForOne) {
  dGeomSetPosition(box, 0, 0, 1.4f);  // bottom face at z = -0.1
  dContactGeom c[3];
  ASSERT_EQ(dCollide(box, plane, 3, c, sizeof c[0]), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(c[i].depth, 0.1, 1e-6);
    EXPECT_NEAR(c[i].pos[2], -0.1, 1e-6);
    EXPECT_NEAR(c[i].normal[2], 1, 1e-6);
  }
  EXPECT_EQ(dCollide(box, plane, 1, c, sizeof c[0]), 1);

  // Standing on the edge along x: the two ends of that edge.
  dMatrix3 R;
  shapetest::rotationAboutAxis(R, {1, 0, 0}, 0.6);
  dGeomSetRotation(box, R);
  const double reach = 0.5 * (2 * std::sin(0.6) + 3 * std::cos(0.6));
  dGeomSetPosition(box, 0, 0, dReal(reach - 0.05));
  ASSERT_EQ(dCollide(box, plane, 3, c, sizeof c[0]), 2);
  EXPECT_NEAR(c[0].depth, 0.05, 1e-5);
  EXPECT_NEAR(c[1].depth, 0.05, 1e-5);
  EXPECT_NEAR(std::fabs(c[0].pos[0] - c[1].pos[0]), 1, 1e-5);
}

// Each contact is a box corner, and its depth is that corner's own depth below the plane.
TEST_F(BoxPlane, ContactDepthsAreTheCornersDepths) {
  Random rng(71);
  int triples = 0;
  for (int trial = 0; trial < 300; ++trial) {
    dMatrix3 R;
    rng.rotation(R);
    dGeomSetRotation(box, R);
    dGeomSetPosition(box, 0, 0, dReal(rng.uniform(-1, 1.5)));
    dContactGeom c[3];
    const int n = dCollide(box, plane, 3, c, sizeof c[0]);
    int below = 0;
    for (int k = 0; k < 8; ++k) {
      V3 corner = v3(dGeomGetPosition(box));
      const double sides[3] = {1, 2, 3};
      for (int j = 0; j < 3; ++j) corner = corner + ((k >> j) & 1 ? 0.5 : -0.5) * sides[j] * shapetest::column(R, j);
      below += corner.z <= 0;
    }
    EXPECT_EQ(n, std::min(below, 3)) << trial;
    triples += n == 3;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(c[i].depth, -c[i].pos[2], 1e-5) << trial;
      EXPECT_GE(c[i].depth, 0);
      EXPECT_NEAR(dGeomBoxPointDepth(box, c[i].pos[0], c[i].pos[1], c[i].pos[2]), 0, 1e-5);
    }
  }
  EXPECT_GT(triples, 30);
}

// With room for four, a box lying flat reports all four corners of its bottom face; a box tilted onto an
// edge still reports the edge's two ends.
TEST_F(BoxPlane, FlatBoxStandsOnItsFourCorners) {
  dGeomSetPosition(box, 0, 0, 1.4f);  // bottom face at z = -0.1
  dContactGeom c[4];
  ASSERT_EQ(dCollide(box, plane, 4, c, sizeof c[0]), 4);
  double sx = 0, sy = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(std::fabs(c[i].pos[0]), 0.5, 1e-6);
    EXPECT_NEAR(std::fabs(c[i].pos[1]), 1, 1e-6);
    EXPECT_NEAR(c[i].depth, 0.1, 1e-6);
    for (int k = 0; k < i; ++k)
      EXPECT_GT(std::fabs(c[i].pos[0] - c[k].pos[0]) + std::fabs(c[i].pos[1] - c[k].pos[1]), 0.9);
    sx += c[i].pos[0];
    sy += c[i].pos[1];
  }
  EXPECT_NEAR(sx, 0, 1e-6);  // the corners surround the centre
  EXPECT_NEAR(sy, 0, 1e-6);

  dMatrix3 R;
  shapetest::rotationAboutAxis(R, {1, 0, 0}, 0.6);
  dGeomSetRotation(box, R);
  const double reach = 0.5 * (2 * std::sin(0.6) + 3 * std::cos(0.6));
  dGeomSetPosition(box, 0, 0, dReal(reach - 0.05));
  EXPECT_EQ(dCollide(box, plane, 4, c, sizeof c[0]), 2);
}

// In any pose, the four contacts are distinct corners below the plane at their own depths, and never fewer
// than the three-contact answer.
TEST_F(BoxPlane, FourContactsAreDistinctTouchingCorners) {
  Random rng(72);
  int quads = 0;
  for (int trial = 0; trial < 300; ++trial) {
    dMatrix3 R;
    rng.rotation(R);
    dGeomSetRotation(box, R);
    dGeomSetPosition(box, 0, 0, dReal(rng.uniform(-1, 1.5)));
    dContactGeom c[4], c3[3];
    const int n = dCollide(box, plane, 4, c, sizeof c[0]);
    EXPECT_GE(n, dCollide(box, plane, 3, c3, sizeof c3[0])) << trial;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(c[i].depth, -c[i].pos[2], 1e-5) << trial;
      EXPECT_GE(c[i].depth, 0);
      EXPECT_NEAR(dGeomBoxPointDepth(box, c[i].pos[0], c[i].pos[1], c[i].pos[2]), 0, 1e-5);
      for (int k = 0; k < i; ++k) EXPECT_GT(std::fabs(c[i].pos[0] - c[k].pos[0]) + std::fabs(c[i].pos[1] - c[k].pos[1]) +
                                                std::fabs(c[i].pos[2] - c[k].pos[2]),
                                            0.5)
                                      << trial;
    }
    quads += n == 4;
  }
  EXPECT_GT(quads, 10);
}

// A heavy box set down flat on the ground comes to rest and falls asleep at the default thresholds, as it
// does on a static box: standing on three corners it would rock from one triangle to the other.
TEST(BoxOnPlane, HeavyFlatBoxFallsAsleep) {
  dInitKYN();
  dWorldID world = dWorldCreate();
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dJointGroupID contacts = dJointGroupCreate(0);
  dWorldSetGravity(world, 0, 0, -9.81f);
  dWorldSetAutoDisableFlag(world, 1);
  dCreatePlane(space, 0, 0, 1, 0);
  dBodyID body = dBodyCreate(world);
  dMass m;
  dMassSetBoxTotal(&m, 250, 1, 1, 1);
  dBodySetMass(body, &m);
  dBodySetPosition(body, 0, 0, 0.5f);
  dGeomSetBody(dCreateBox(space, 1, 1, 1), body);
  struct Step {
    dWorldID world;
    dJointGroupID contacts;
  } ctx{world, contacts};
  auto near = [](void *data, dGeomID o1, dGeomID o2) {
    Step *s = static_cast<Step *>(data);
    dContact contact[4];
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface.mode = dContactApprox1;
      contact[i].surface.mu = 0.8f;
      dJointAttach(dJointCreateContact(s->world, s->contacts, &contact[i]), dGeomGetBody(o1), dGeomGetBody(o2));
    }
  };
  int asleepAt = -1;
  for (int step = 0; step < 300 && asleepAt < 0; ++step) {
    dSpaceCollide(space, &ctx, near);
    dWorldQuickStep(world, 1 / 60.f);
    dJointGroupEmpty(contacts);
    if (!dBodyIsEnabled(body)) asleepAt = step;
  }
  EXPECT_GE(asleepAt, 0);
  EXPECT_LT(asleepAt, 60);
  EXPECT_NEAR(dBodyGetPosition(body)[2], 0.5, 0.01);
  dJointGroupDestroy(contacts);
  dSpaceDestroy(space);
  dWorldDestroy(world);
  dCloseKYN();
}

TEST(BoxCollidersDeathTest, ContractAssertions) {
  dInitKYN();
  dGeomID s = dCreateSphere(nullptr, 1);
  dGeomID b = dCreateBox(nullptr, 1, 1, 1);
  dContactGeom c[2];
  EXPECT_DEATH(dCollideBoxBox(b, s, 1, c, sizeof c[0]),
               "assertion \"o2->type == dBoxClass\" failed in dCollideBoxBox\\(\\) \\[box\\]");
  EXPECT_DEATH(dCollideBoxPlane(b, b, 1, c, sizeof c[0]),
               "assertion \"o2->type == dPlaneClass\" failed in dCollideBoxPlane\\(\\) \\[box\\]");
  EXPECT_DEATH(dCollideBoxBox(b, b, 1, c, 4), "assertion \"skip >= \\(int\\)sizeof\\(dContactGeom\\)\" failed");
  dGeomDestroy(s);
  dGeomDestroy(b);
  dCloseKYN();
}

}  // namespace
