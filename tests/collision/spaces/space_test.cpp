// The geom list of a space: membership, enumeration, clean-up, bounding box, nesting, destruction and locking,
// and the argument checks of the space interface.
#include <gtest/gtest.h>

#include <kyn/objects.h>

#include <climits>
#include <functional>
#include <set>
#include <string>

#include "support.h"

using namespace spaces_test;

namespace {

using SpaceFactory = dSpaceID (*)(dSpaceID);

class EverySpace : public ::testing::TestWithParam<SpaceFactory> {};

// The pre-test on small fixtures, one rule at a time.
TEST_P(EverySpace, PairRules) {
  struct Case {
    const char *what;
    Box a, b;
    unsigned long categoryA, collideA, categoryB, collideB;
    bool reported;
  };
  const Case cases[] = {
      {"faces touching", cube(0, 0, 0, 1), cube(1, 0, 0, 1), ~0ul, ~0ul, ~0ul, ~0ul, true},
      {"corners touching", cube(0, 0, 0, 1), cube(1, 1, 1, 1), ~0ul, ~0ul, ~0ul, ~0ul, true},
      {"gap on x", cube(0, 0, 0, 1), cube(1.001f, 0, 0, 1), ~0ul, ~0ul, ~0ul, ~0ul, false},
      {"gap on z", cube(0, 0, 0, 1), cube(0.5f, 0.5f, -1.001f, 1), ~0ul, ~0ul, ~0ul, ~0ul, false},
      {"one contains the other", cube(0, 0, 0, 10), cube(4, 4, 4, 0.01f), ~0ul, ~0ul, ~0ul, ~0ul, true},
      {"bits match one way", cube(0, 0, 0, 1), cube(0.5f, 0, 0, 1), 1, 0, 2, 1, true},
      {"bits match neither way", cube(0, 0, 0, 1), cube(0.5f, 0, 0, 1), 1, 1, 2, 2, false},
  };
  for (const Case &c : cases) {
    dSpaceID space = GetParam()(nullptr);
    dGeomID a = makeBox(space, c.a), b = makeBox(space, c.b);
    dGeomSetCategoryBits(a, c.categoryA);
    dGeomSetCollideBits(a, c.collideA);
    dGeomSetCategoryBits(b, c.categoryB);
    dGeomSetCollideBits(b, c.collideB);
    EXPECT_EQ(collide(space).size(), c.reported ? 1u : 0u) << c.what;
    dSpaceDestroy(space);
  }
}

// Geoms on one body are never paired; a disabled or zero-sized geom is never paired, yet it is still counted,
// enumerated and enclosed by the space's box.
TEST_P(EverySpace, SameBodyDisabledAndZeroSized) {
  dWorldID world = dWorldCreate();
  dBodyID body = dBodyCreate(world);
  dSpaceID space = GetParam()(nullptr);
  dGeomID a = makeBox(space, cube(0, 0, 0, 1)), b = makeBox(space, cube(0.5f, 0, 0, 1));
  dGeomSetBody(a, body);
  dGeomSetBody(b, body);
  EXPECT_TRUE(collide(space).empty());
  dGeomSetBody(b, nullptr);
  EXPECT_EQ(collide(space).size(), 1u);

  dGeomID off = makeBox(space, cube(50, 50, 50, 1));
  dGeomID zero = makeBox(space, cube(-60, 0, 0, 1));
  dGeomID far1 = makeBox(space, cube(50.5f, 50, 50, 1)), far2 = makeBox(space, cube(-60.5f, 0, 0, 1));
  dGeomDisable(off);
  zero->gflags |= GEOM_ZERO_SIZED;
  const std::vector<Pair> pairs = collide(space);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(unorderedCounts(pairs).count(std::minmax(a, b)), 1u);
  EXPECT_EQ(dSpaceGetNumGeoms(space), 6);
  std::set<dGeomID> listed;
  for (int i = 0; i < 6; i++) listed.insert(dSpaceGetGeom(space, i));
  EXPECT_EQ(listed, (std::set<dGeomID>{a, b, off, zero, far1, far2}));
  dReal bounds[6];
  dGeomGetAABB(space, bounds);
  EXPECT_EQ(bounds[0], -60.5f);
  EXPECT_EQ(bounds[1], 51.5f);
  EXPECT_EQ(bounds[5], 51);
  dSpaceDestroy(space);
  dWorldDestroy(world);
}

// Membership, enumeration and the enumeration cache when geoms move to the front of the list.
TEST_P(EverySpace, MembershipAndEnumeration) {
  dSpaceID space = GetParam()(nullptr);
  dReal bounds[6] = {1, 1, 1, 1, 1, 1};
  dGeomGetAABB(space, bounds);
  for (dReal v : bounds) EXPECT_EQ(v, 0);  // an empty space's box is all zeros

  std::vector<dGeomID> geoms;
  for (int k = 0; k < 5; k++) {
    geoms.push_back(makeBox(space, cube(dReal(3 * k), 0, 0, 1)));
    EXPECT_EQ(dSpaceGetGeom(space, 0), geoms.back());  // a new geom comes first
    EXPECT_EQ(dGeomGetSpace(geoms.back()), space);
    EXPECT_TRUE(dSpaceQuery(space, geoms.back()));
  }
  EXPECT_EQ(dSpaceGetNumGeoms(space), 5);
  dSpaceClean(space);
  for (dGeomID g : geoms) EXPECT_EQ(g->gflags & (GEOM_DIRTY | GEOM_AABB_BAD), 0);

  // Enumerating up to index 2, then moving geoms, must not derail the cached walk: each index still answers the
  // geom at that position of the list.
  dSpaceGetGeom(space, 0);
  dSpaceGetGeom(space, 1);
  dGeomID third = dSpaceGetGeom(space, 2);
  setBox(third, cube(200, 0, 0, 1));
  std::vector<dGeomID> walked;
  for (dxGeom *g = space->first; g; g = g->next) walked.push_back(g);
  EXPECT_EQ(walked[0], third);
  EXPECT_EQ(dSpaceGetGeom(space, 3), walked[3]);
  dSpaceGetGeom(space, 3);
  setBox(walked[4], cube(100, 0, 0, 1));  // the last geom moves to the front
  walked.clear();
  for (dxGeom *g = space->first; g; g = g->next) walked.push_back(g);
  EXPECT_EQ(dSpaceGetGeom(space, 4), walked[4]);  // not the (null) successor of the old last geom
  for (int i = 0; i < 5; i++) EXPECT_EQ(dSpaceGetGeom(space, i), walked[i]) << i;

  dSpaceRemove(space, geoms[1]);
  EXPECT_EQ(dSpaceGetNumGeoms(space), 4);
  EXPECT_FALSE(dSpaceQuery(space, geoms[1]));
  EXPECT_EQ(dGeomGetSpace(geoms[1]), nullptr);
  std::set<dGeomID> listed;
  for (int i = 0; i < 4; i++) listed.insert(dSpaceGetGeom(space, i));
  EXPECT_EQ(listed.count(geoms[1]), 0u);
  EXPECT_EQ(listed.size(), 4u);
  dGeomDestroy(geoms[1]);
  dSpaceDestroy(space);
}

INSTANTIATE_TEST_SUITE_P(Spaces, EverySpace, ::testing::Values(&dSimpleSpaceCreate, &dHashSpaceCreate),
                         [](const ::testing::TestParamInfo<SpaceFactory> &info) {
                           return std::string(info.param == &dSimpleSpaceCreate ? "Simple" : "Hash");
                         });

TEST(Spaces, CleanUpOfOneGeom) {
  // The hash space with at most one geom returns at once, without cleaning it; the simple space cleans it.
  dSpaceID hash = dHashSpaceCreate(nullptr), simple = dSimpleSpaceCreate(nullptr);
  dGeomID inHash = makeBox(hash, cube(0, 0, 0, 1)), inSimple = makeBox(simple, cube(0, 0, 0, 1));
  EXPECT_TRUE(collide(hash).empty());
  EXPECT_TRUE(collide(simple).empty());
  EXPECT_EQ(inHash->gflags & (GEOM_DIRTY | GEOM_AABB_BAD), GEOM_DIRTY | GEOM_AABB_BAD);
  EXPECT_EQ(inSimple->gflags & (GEOM_DIRTY | GEOM_AABB_BAD), 0);
  dSpaceDestroy(hash);
  dSpaceDestroy(simple);
}

TEST(Spaces, Settings) {
  dSpaceID hash = dHashSpaceCreate(nullptr);
  EXPECT_EQ(dSpaceGetClass(hash), dHashSpaceClass);
  int lo = 0, hi = 0;
  dHashSpaceGetLevels(hash, &lo, &hi);
  EXPECT_EQ(lo, -3);
  EXPECT_EQ(hi, 10);
  dHashSpaceSetLevels(hash, -7, 4);
  dHashSpaceGetLevels(hash, &lo, nullptr);
  dHashSpaceGetLevels(hash, nullptr, &hi);
  EXPECT_EQ(lo, -7);
  EXPECT_EQ(hi, 4);
  EXPECT_EQ(dSpaceGetCleanup(hash), 1);
  dSpaceSetCleanup(hash, 5);
  EXPECT_EQ(dSpaceGetCleanup(hash), 1);
  dSpaceSetCleanup(hash, 0);
  EXPECT_EQ(dSpaceGetCleanup(hash), 0);
  EXPECT_EQ(dSpaceGetSublevel(hash), 0);
  dSpaceSetSublevel(hash, -4);
  EXPECT_EQ(dSpaceGetSublevel(hash), -4);
  for (int mode : {1, 0}) {
    dSpaceSetManualCleanup(hash, mode);
    EXPECT_EQ(dSpaceGetManualCleanup(hash), 1);
  }
  dSpaceID simple = dSimpleSpaceCreate(hash);
  EXPECT_EQ(dSpaceGetClass(simple), dSimpleSpaceClass);
  EXPECT_EQ(dGeomGetSpace(simple), hash);
  EXPECT_TRUE(dGeomIsSpace(simple));
  dSpaceDestroy(hash);  // cleanup off: the child space survives
  EXPECT_EQ(dGeomGetSpace(simple), nullptr);
  dSpaceDestroy(simple);
}

// Destruction with cleanup on destroys every geom below, child spaces with their contents; with cleanup off the
// geoms survive in no space and can join another space.
TEST(Spaces, DestructionFollowsCleanupMode) {
  dSpaceID top = dHashSpaceCreate(nullptr);
  dSpaceID child = dSimpleSpaceCreate(top);
  for (int k = 0; k < 3; k++) makeBox(top, cube(dReal(k), 0, 0, 1));
  for (int k = 0; k < 4; k++) makeBox(child, cube(0, dReal(k), 0, 1));
  const int before = destroyedBoxes();
  dSpaceDestroy(top);
  EXPECT_EQ(destroyedBoxes() - before, 7);

  dSpaceID keeper = dSimpleSpaceCreate(nullptr);
  dSpaceSetCleanup(keeper, 0);
  std::vector<dGeomID> kept;
  for (int k = 0; k < 3; k++) kept.push_back(makeBox(keeper, cube(dReal(k), 0, 0, 1)));
  dSpaceDestroy(keeper);
  EXPECT_EQ(destroyedBoxes() - before, 7);
  dSpaceID other = dHashSpaceCreate(nullptr);
  for (dGeomID g : kept) {
    EXPECT_EQ(dGeomGetSpace(g), nullptr);
    dSpaceAdd(other, g);
  }
  EXPECT_EQ(dSpaceGetNumGeoms(other), 3);
  dSpaceDestroy(other);
  EXPECT_EQ(destroyedBoxes() - before, 10);
}

// A tree of spaces searched the usual way (a pair involving a space recurses with dSpaceCollide2, and each child
// space is searched on its own) finds exactly the overlapping pairs of leaf geoms, also after leaves deep in the
// tree move and the boxes of the spaces above them must follow.
struct TreeWalk {
  std::vector<Pair> pairs;
  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    TreeWalk *walk = static_cast<TreeWalk *>(data);
    if (dGeomIsSpace(o1) || dGeomIsSpace(o2))
      dSpaceCollide2(o1, o2, data, nearCallback);
    else
      walk->pairs.push_back({o1, o2});
  }
  void search(dSpaceID space) {
    dSpaceCollide(space, this, nearCallback);
    for (int i = 0; i < dSpaceGetNumGeoms(space); i++) {
      dGeomID g = dSpaceGetGeom(space, i);
      if (dGeomIsSpace(g)) search(reinterpret_cast<dSpaceID>(g));
    }
  }
};

TEST(Spaces, NestedSpacesFindEveryLeafPair) {
  dSpaceID top = dHashSpaceCreate(nullptr);
  dSpaceID left = dSimpleSpaceCreate(top), right = dHashSpaceCreate(top);
  dSpaceID deep = dHashSpaceCreate(right);
  std::vector<dGeomID> leaves;
  unsigned state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return dReal(state >> 8) / dReal(1 << 24);
  };
  const dSpaceID homes[] = {top, left, right, deep};
  for (int k = 0; k < 240; k++)
    leaves.push_back(makeBox(homes[k % 4], cube(40 * next(), 40 * next(), 40 * next(), 1 + 6 * next())));

  for (int round = 0; round < 3; round++) {
    TreeWalk walk;
    walk.search(top);
    for (dGeomID g : leaves) g->recomputeAABB();
    const std::map<Pair, int> expected = bruteForcePairs(leaves);
    ASSERT_GT(expected.size(), 100u);
    EXPECT_TRUE(unorderedCounts(walk.pairs) == expected) << "round " << round;
    // Move the deep leaves far out, then back among the others.
    for (size_t k = 3; k < leaves.size(); k += 4)
      setBox(leaves[k], cube(round == 0 ? 100 + 40 * next() : 40 * next(), 40 * next(), 40 * next(), 2));
  }
  dSpaceDestroy(top);
}

// ---- Misuse -------------------------------------------------------------------------------------------------

using DeathCase = std::pair<std::function<void()>, const char *>;

TEST(SpacesDeathTest, ArgumentChecks) {
  dSpaceID hash = dHashSpaceCreate(nullptr);
  dSpaceID simple = dSimpleSpaceCreate(nullptr);
  dGeomID plain = makeBox(nullptr, cube(0, 0, 0, 1));
  dGeomID member = makeBox(simple, cube(0, 0, 0, 1));
  dSpaceID notASpace = reinterpret_cast<dSpaceID>(plain);
  dSpaceID inner = dSimpleSpaceCreate(hash);
  dSpaceID innermost = dHashSpaceCreate(inner);
  const DeathCase cases[] = {
      {[] { dSpaceGetNumGeoms(nullptr); }, "Bad argument\\(s\\) in dSpaceGetNumGeoms\\(\\)"},
      {[] { dSpaceCollide2(nullptr, nullptr, nullptr, recordPair); }, "Bad argument\\(s\\) in dSpaceCollide2\\(\\)"},
      {[=] { dSpaceCollide(hash, nullptr, nullptr); }, "Bad argument\\(s\\) in dSpaceCollide\\(\\)"},
      {[=] { dSpaceCollide2(hash, plain, nullptr, nullptr); }, "Bad argument\\(s\\) in dSpaceCollide2\\(\\)"},
      {[=] { dSpaceAdd(hash, nullptr); }, "Bad argument\\(s\\) in add\\(\\)"},
      {[=] { dSpaceRemove(hash, nullptr); }, "Bad argument\\(s\\) in remove\\(\\)"},
      {[=] { dSpaceQuery(hash, nullptr); }, "Bad argument\\(s\\) in query\\(\\)"},
      {[=] { dSpaceGetNumGeoms(notASpace); }, "argument not a space in dSpaceGetNumGeoms\\(\\)"},
      {[=] { dSpaceDestroy(notASpace); }, "argument not a space in dSpaceDestroy\\(\\)"},
      {[=] { dSpaceCollide(notASpace, nullptr, recordPair); }, "argument not a space in dSpaceCollide\\(\\)"},
      {[=] { dHashSpaceSetLevels(simple, 5, 2); }, "must have minlevel <= maxlevel in dHashSpaceSetLevels\\(\\)"},
      {[=] { dHashSpaceSetLevels(simple, 1, 2); }, "argument must be a hash space in dHashSpaceSetLevels\\(\\)"},
      {[=] { dHashSpaceGetLevels(simple, nullptr, nullptr); },
       "argument must be a hash space in dHashSpaceGetLevels\\(\\)"},
      {[=] { dSpaceAdd(hash, member); }, "geom is already in a space in add\\(\\)"},
      // A space inside itself or inside one of its descendants: the walk up its parents would never end.
      {[=] { dSpaceAdd(hash, hash); }, "a space cannot be added to itself or to a space inside it in add\\(\\)"},
      {[=] { dSpaceAdd(innermost, hash); }, "a space cannot be added to itself or to a space inside it in add\\(\\)"},
      {[=] { dSpaceRemove(hash, member); }, "object is not in this space in remove\\(\\)"},
      {[=] { dSpaceRemove(hash, plain); }, "object is not in this space in remove\\(\\)"},
      {[=] { dSpaceGetGeom(simple, 1); }, "index out of range in getGeom\\(\\)"},
      {[=] { dSpaceGetGeom(simple, -1); }, "index out of range in getGeom\\(\\)"},
  };
  for (const DeathCase &c : cases) EXPECT_DEATH(c.first(), c.second) << c.second;
  dSpaceDestroy(hash);  // takes inner and innermost along
  dSpaceDestroy(simple);
  dGeomDestroy(plain);
}

void ignorePair(void *, dGeomID, dGeomID) {}

// The pre-test refuses a geom whose box is stale, on either side.
TEST(SpacesDeathTest, PairPreTestNeedsCurrentBoxes) {
  dGeomID a = makeBox(nullptr, cube(0, 0, 0, 1)), b = makeBox(nullptr, cube(0, 0, 0, 1));
  a->recomputeAABB();
  b->recomputeAABB();
  const DeathCase cases[] = {
      {[=] {
         a->gflags |= GEOM_AABB_BAD;
         collideAABBs(a, b, nullptr, ignorePair);
       },
       "assertion \"\\(g1->gflags & GEOM_AABB_BAD\\)==0\" failed in collideAABBs\\(\\) \\[collision_space_internal\\]"},
      {[=] {
         b->gflags |= GEOM_AABB_BAD;
         collideAABBs(a, b, nullptr, ignorePair);
       },
       "assertion \"\\(g2->gflags & GEOM_AABB_BAD\\)==0\" failed in collideAABBs\\(\\) \\[collision_space_internal\\]"},
  };
  for (const DeathCase &c : cases) EXPECT_DEATH(c.first(), c.second) << c.second;
  dGeomDestroy(a);
  dGeomDestroy(b);
}

// While a space is being collided, its callbacks may not change it: adding, removing, moving a geom or
// destroying the space are refused, also for the space that dSpaceCollide2 walks.
struct LockProbe {
  dSpaceID space;
  dGeomID geom;
  std::function<void(LockProbe &)> action;
  static void nearCallback(void *data, dGeomID, dGeomID) {
    LockProbe *probe = static_cast<LockProbe *>(data);
    probe->action(*probe);
  }
};

TEST(SpacesDeathTest, LockedSpaceRefusesChanges) {
  using Action = std::function<void(LockProbe &)>;
  const std::pair<Action, const char *> actions[] = {
      {[](LockProbe &p) { makeBox(p.space, cube(0, 0, 0, 1)); },
       "invalid operation for locked space in dSpaceAdd\\(\\)"},
      {[](LockProbe &p) { dSpaceRemove(p.space, p.geom); }, "invalid operation for locked space in dSpaceRemove\\(\\)"},
      {[](LockProbe &p) { setBox(p.geom, cube(5, 5, 5, 1)); }, "invalid operation for locked space in dGeomMoved\\(\\)"},
      {[](LockProbe &p) { dSpaceDestroy(p.space); }, "invalid operation for locked space in ~dxSpace\\(\\)"},
  };
  for (SpaceFactory factory : {&dSimpleSpaceCreate, &dHashSpaceCreate}) {
    for (const auto &action : actions) {
      dSpaceID space = factory(nullptr);
      dGeomID a = makeBox(space, cube(0, 0, 0, 1));
      makeBox(space, cube(0.5f, 0, 0, 1));
      LockProbe probe = {space, a, action.first};
      EXPECT_DEATH(dSpaceCollide(space, &probe, LockProbe::nearCallback), action.second);
      EXPECT_DEATH(dSpaceCollide2(space, space, &probe, LockProbe::nearCallback), action.second);

      // dSpaceCollide2 of two spaces walks the smaller one; that one is locked as well.
      dSpaceID larger = factory(nullptr);
      for (int k = 0; k < 3; k++) makeBox(larger, cube(0.25f * k, 0, 0, 1));
      EXPECT_DEATH(dSpaceCollide2(space, larger, &probe, LockProbe::nearCallback), action.second);
      EXPECT_DEATH(dSpaceCollide2(larger, space, &probe, LockProbe::nearCallback), action.second);
      dSpaceDestroy(larger);
      dSpaceDestroy(space);
    }
  }
}

}  // namespace
