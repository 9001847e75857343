// Lazy bounding boxes, movement propagation through nested spaces, the enable switch and the bit masks.
#include "core/report.h"

#include <algorithm>
#include <vector>

#include <kyn/collision_space.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "collision/spaces/space.h"
#include "support.h"

namespace {

using geomtest::BallLibrary;
using geomtest::ballCounters;

// The two bits a move sets on a geom and on the spaces above it; the tests below check them as a
// pair.
constexpr int kDirtyBits = GEOM_DIRTY | GEOM_AABB_BAD;

// Compares the whole flag word of the ball, so an extra bit fails as surely as a missing one. The
// plane differs in lacking GEOM_PLACEABLE.
TEST_F(BallLibrary, NewGeomStartsDirtyEnabledAndCollidingWithEverything) {
  dGeomID g = dCreateGeom(ballClassNum);
  EXPECT_EQ(g->gflags, GEOM_DIRTY | GEOM_AABB_BAD | GEOM_ENABLED | GEOM_PLACEABLE);
  EXPECT_EQ(dGeomGetCategoryBits(g), 0xFFFFFFFFul);
  EXPECT_EQ(dGeomGetCollideBits(g), 0xFFFFFFFFul);
  EXPECT_EQ(dGeomGetBody(g), nullptr);
  EXPECT_EQ(dGeomIsSpace(g), 0);
  dGeomID plane = dCreatePlane(nullptr, 0, 0, 1, 0);
  EXPECT_EQ(plane->gflags & GEOM_PLACEABLE, 0);
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  EXPECT_EQ(dGeomIsSpace(reinterpret_cast<dGeomID>(space)), 1);
  dSpaceDestroy(space);
  dGeomDestroy(plane);
  dGeomDestroy(g);
}

// Counts calls of the ball's box function: two reads in a row must cost one computation. Radius
// 0.5 around (1, 2, 3) gives x from 0.5 to 1.5, y from 1.5 to 2.5 and z from 2.5 to 3.5.
TEST_F(BallLibrary, BoxIsRecomputedOnlyAfterAMove) {
  dGeomID g = makeBall(0.5, 1, 2, 3);
  dReal box[6];
  dGeomGetAABB(g, box);
  dGeomGetAABB(g, box);
  EXPECT_EQ(ballCounters().aabbCalls, 1);
  const dReal expected[6] = {0.5, 1.5, 1.5, 2.5, 2.5, 3.5};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], expected[k]);

  // The move only marks the box bad; the next read does the work and brings the count to 2. The
  // new x range is -1 plus or minus 0.5.
  dGeomSetPosition(g, -1, 0, 0);
  EXPECT_NE(g->gflags & GEOM_AABB_BAD, 0);
  dGeomGetAABB(g, box);
  EXPECT_EQ(ballCounters().aabbCalls, 2);
  EXPECT_EQ(box[0], -1.5);
  EXPECT_EQ(box[1], -0.5);
  dGeomDestroy(g);
}

TEST_F(BallLibrary, BoxOfAnOffsetGeomFollowsItsBody) {
  dWorldID world = dWorldCreate();
  dBodyID body = dBodyCreate(world);
  dGeomID g = makeBall(1, 0, 0, 0);
  dGeomSetBody(g, body);
  // The geom must be attached first, because offset setters reject a geom without a body.
  dGeomSetOffsetPosition(g, 0, 0, 2);
  dMatrix3 R;
  dRFromAxisAndAngle(R, 1, 0, 0, dPI / 2);  // local z becomes world -y
  dBodySetRotation(body, R);
  dBodySetPosition(body, 10, 0, 0);
  dReal box[6];
  dGeomGetAABB(g, box);
  // The quarter turn carries the offset (0, 0, 2) to (0, -2, 0), so the centre is (10, -2, 0) and
  // radius 1 gives these bounds. The comparison has a tolerance because the rotation is computed
  // in floating point.
  const dReal expected[6] = {9, 11, -3, -1, -1, 1};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expected[k], 1e-5) << k;
  dGeomDestroy(g);
  dWorldDestroy(world);
}

TEST_F(BallLibrary, MovedGeomMarksEverySpaceAboveIt) {
  dSpaceID top = dSimpleSpaceCreate(nullptr);
  dSpaceID mid = dSimpleSpaceCreate(top);
  dGeomID g1 = makeBall(1, 0, 0, 0);
  dGeomID g2 = makeBall(1, 5, 0, 0);
  dSpaceAdd(mid, g1);
  dSpaceAdd(mid, g2);
  dGeomID topGeom = reinterpret_cast<dGeomID>(top), midGeom = reinterpret_cast<dGeomID>(mid);
  dReal box[6];
  // Cleaning the spaces and then reading the top box gives a known clean start, so the bits seen
  // after the move can only come from the move.
  dSpaceClean(top);
  dGeomGetAABB(topGeom, box);
  ASSERT_EQ(g1->gflags & kDirtyBits, 0);
  ASSERT_EQ(midGeom->gflags & kDirtyBits, 0);
  ASSERT_EQ(topGeom->gflags & GEOM_AABB_BAD, 0);  // a top space has no parent to clear its dirty bit

  dGeomSetPosition(g1, 0, 8, 0);
  EXPECT_EQ(g1->gflags & kDirtyBits, kDirtyBits);
  EXPECT_EQ(midGeom->gflags & kDirtyBits, kDirtyBits);
  EXPECT_EQ(topGeom->gflags & kDirtyBits, kDirtyBits);
  EXPECT_EQ(static_cast<dxSpace *>(mid)->first, g1);  // moved to the dirty front

  // With mid already dirty the walk stops there, but the top box must still grow to the new position.
  dGeomGetAABB(topGeom, box);
  ASSERT_EQ(topGeom->gflags & GEOM_AABB_BAD, 0);
  // g2 is still clean here while its parent is already dirty, which is the case where the upward
  // walk could end too early.
  dGeomSetPosition(g2, 0, 0, -20);
  EXPECT_NE(topGeom->gflags & GEOM_AABB_BAD, 0);
  dGeomGetAABB(topGeom, box);
  // g2 at z = -20 with radius 1 reaches down to -21, and g1 at y = 8 reaches up to 9. Inequalities
  // are used because the test only asks that the box contains both balls.
  EXPECT_LE(box[4], -21);
  EXPECT_GE(box[3], 9);

  dSpaceDestroy(top);
}

TEST_F(BallLibrary, EnableSwitchTouchesNoOtherFlag) {
  dGeomID g = makeBall(1, 0, 0, 0);
  dReal box[6];
  dGeomGetAABB(g, box);
  // The ball is in no space that would clear this bit, so it is cleared by hand. With both dirty
  // bits off, a switch that set either of them would show up in the comparison.
  g->gflags &= ~GEOM_DIRTY;
  const int before = g->gflags;
  dGeomDisable(g);
  EXPECT_EQ(dGeomIsEnabled(g), 0);
  EXPECT_EQ(g->gflags, before & ~GEOM_ENABLED);
  dGeomEnable(g);
  EXPECT_EQ(dGeomIsEnabled(g), 1);
  EXPECT_EQ(g->gflags, before);
  dGeomDestroy(g);
}

struct PairLog {
  std::vector<std::pair<dGeomID, dGeomID>> pairs;
};
// The log travels through the untyped data pointer of dSpaceCollide, so the caller must pass a
// PairLog.
void logPair(void *data, dGeomID o1, dGeomID o2) {
  static_cast<PairLog *>(data)->pairs.push_back({o1, o2});
}

// A pair is reported when cat1 & col2 or cat2 & col1 is nonzero. In the third case 1 & 2 and 2 & 1
// are both 0, so nothing is reported.
TEST_F(BallLibrary, CategoryAndCollideBitsGateSpacePairs) {
  struct Case {
    unsigned long cat1, col1, cat2, col2;
    bool paired;
  };
  const Case cases[] = {
      {1, 0, 0, 1, true},          // geom 2 wants geom 1's category
      {0, 2, 2, 0, true},          // the other direction
      {1, 1, 2, 2, false},         // each only wants its own kind
      {0x80000000ul, 0, 0, 0x80000000ul, true},  // the top bit of 32
      {0, 0, 0, 0, false},
  };
  for (const Case &c : cases) {
    dSpaceID space = dSimpleSpaceCreate(nullptr);
    // Unit balls one apart overlap, which leaves the bits alone to decide the outcome.
    dGeomID g1 = makeBall(1, 0, 0, 0), g2 = makeBall(1, 1, 0, 0);
    dSpaceAdd(space, g1);
    dSpaceAdd(space, g2);
    dGeomSetCategoryBits(g1, c.cat1);
    dGeomSetCollideBits(g1, c.col1);
    dGeomSetCategoryBits(g2, c.cat2);
    dGeomSetCollideBits(g2, c.col2);
    EXPECT_EQ(dGeomGetCategoryBits(g1), c.cat1);
    EXPECT_EQ(dGeomGetCollideBits(g2), c.col2);
    PairLog log;
    dSpaceCollide(space, &log, &logPair);
    // Checking for exactly one entry also catches a pair that is reported twice.
    EXPECT_EQ(log.pairs.size(), c.paired ? 1u : 0u) << c.cat1 << " " << c.col1 << " " << c.cat2 << " " << c.col2;
    dSpaceDestroy(space);
  }
}

// Contacts of every ball against a probe sphere, through the space's collider.
TEST_F(BallLibrary, SpaceAgainstGeomSharesOneContactArray) {
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  std::vector<dGeomID> balls;
  for (int i = 0; i < 6; ++i) {
    // The centres run from x = 0.2 to 1.2, all closer than the radius sum of 2 to the probe at the
    // origin. Each ball gives one contact, so 6 of the 8 places are used, and a limit of 3 cuts
    // the total to 3.
    balls.push_back(makeBall(1, dReal(0.2) * (i + 1), 0, 0));
    dSpaceAdd(space, balls.back());
  }
  dGeomID probe = dCreateSphere(nullptr, 1);
  dGeomID spaceGeom = reinterpret_cast<dGeomID>(space);
  dContactGeom c[8];
  EXPECT_EQ(dCollide(spaceGeom, probe, 8, c, sizeof(dContactGeom)), 6);
  EXPECT_EQ(dCollide(spaceGeom, probe, 3, c, sizeof(dContactGeom)), 3);
  const int n = dCollide(probe, spaceGeom, 3, c, sizeof(dContactGeom));
  ASSERT_EQ(n, 3);
  for (int i = 0; i < n; ++i) {
    // Each ball lies on +x of the probe; the normal points from g2 towards g1.
    const dGeomID ball = c[i].g1 == probe ? c[i].g2 : c[i].g1;
    EXPECT_NE(std::find(balls.begin(), balls.end(), ball), balls.end());
    const dReal *p1 = dGeomGetPosition(c[i].g1), *p2 = dGeomGetPosition(c[i].g2);
    // The product is positive for either order of the geoms: swapping g1 and g2 flips both the
    // normal and the position difference.
    EXPECT_GT(c[i].normal[0] * (p1[0] - p2[0]), 0);
    EXPECT_GE(c[i].depth, 0);
  }
  dGeomDestroy(probe);
  dSpaceDestroy(space);
}

}  // namespace
