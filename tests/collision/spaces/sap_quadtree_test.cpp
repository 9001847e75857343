// The sweep-and-prune and quadtree spaces held against a brute-force scan of every pair, the radix sort against
// a comparison sort, the two-argument collision, spaces nested in one another, and their bookkeeping.
#include <gtest/gtest.h>

#include <kyn/kyninit.h>
#include <kyn/memory.h>
#include <kyn/objects.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "collision/spaces/quadtree_space.h"
#include "collision/spaces/sap_space.h"
#include "support.h"

using namespace spaces_test;

namespace {

constexpr int kAxesXYZ = 0 | (1 << 2) | (2 << 4);
constexpr int kAxesZYX = 2 | (1 << 2) | (0 << 4);

dSpaceID sapXYZ(dSpaceID parent) { return dSweepAndPruneSpaceCreate(parent, kAxesXYZ); }
dSpaceID sapZYX(dSpaceID parent) { return dSweepAndPruneSpaceCreate(parent, kAxesZYX); }
// Every packed axis 0: sorted on x and swept on x alone.
dSpaceID sapXXX(dSpaceID parent) { return dSweepAndPruneSpaceCreate(parent, 0); }
// A tree over a third of the scene's width: most geoms lie partly or wholly outside it.
dSpaceID quadSmall(dSpaceID parent) {
  const dVector3 center = {-20, 10, 0, 0}, extents = {60, 50, 10, 0};
  return dQuadTreeSpaceCreate(parent, center, extents, 5);
}
dSpaceID quadWide(dSpaceID parent) {
  const dVector3 center = {0, 0, 0, 0}, extents = {200, 200, 200, 0};
  return dQuadTreeSpaceCreate(parent, center, extents, 7);
}
dSpaceID quadRootOnly(dSpaceID parent) {
  const dVector3 center = {0, 0, 0, 0}, extents = {100, 100, 100, 0};
  return dQuadTreeSpaceCreate(parent, center, extents, 0);
}

struct Kind {
  const char *name;
  dSpaceID (*make)(dSpaceID);
};
const Kind kNewKinds[] = {{"SapXYZ", sapXYZ},         {"SapZYX", sapZYX},     {"SapXXX", sapXXX},
                          {"QuadSmall", quadSmall}, {"QuadWide", quadWide}, {"QuadRootOnly", quadRootOnly}};
const Kind kAllKinds[] = {{"Simple", dSimpleSpaceCreate}, {"Hash", dHashSpaceCreate}, {"SapXYZ", sapXYZ},
                          {"QuadSmall", quadSmall}};

// Random boxes over four orders of magnitude of size, slabs unbounded along one or two axes, points, disabled and
// zero-sized geoms, category/collide bits and geoms sharing bodies.
class Scene {
 public:
  explicit Scene(unsigned seed) : rng(seed) {}
  ~Scene() {
    if (world) dWorldDestroy(world);
  }

  Box randomBox() {
    const float kind = unit(rng);
    float size;
    if (kind < 0.02f)
      size = 0;
    else if (kind < 0.85f)
      size = 0.05f * std::pow(100.0f, unit(rng));  // 0.05 .. 5
    else if (kind < 0.97f)
      size = 5 + 45 * unit(rng);
    else if (kind < 0.985f)
      size = 100 + 400 * unit(rng);
    else
      size = -1;  // unbounded along some axes
    Box box;
    for (int axis = 0; axis < 3; axis++) {
      const float lo = spread * unit(rng) - spread / 2;
      const float extent = size < 0 ? 2 * unit(rng) : size * (0.3f + 0.7f * unit(rng));
      box.b[2 * axis] = lo;
      box.b[2 * axis + 1] = lo + extent;
    }
    if (size < 0) {
      // One or two axes without bounds: a slab or a rod of infinite length.
      const int first = int(unit(rng) * 3) % 3;
      box.b[2 * first] = -dInfinity;
      box.b[2 * first + 1] = dInfinity;
      if (unit(rng) < 0.5f) {
        const int second = (first + 1) % 3;
        box.b[2 * second] = -dInfinity;
        box.b[2 * second + 1] = dInfinity;
      }
    }
    return box;
  }

  void randomAttributes(dGeomID g) {
    std::uniform_int_distribution<int> percent(0, 99);
    dGeomSetCategoryBits(g, 1ul << (percent(rng) % 3));
    unsigned long collide = 0;
    for (int bit = 0; bit < 3; bit++)
      if (percent(rng) < 80) collide |= 1ul << bit;
    dGeomSetCollideBits(g, collide);
    const int roll = percent(rng);
    if (roll < 6) dGeomDisable(g);
    if (roll >= 6 && roll < 8) g->gflags |= GEOM_ZERO_SIZED;
    if (roll >= 8 && roll < 13) {
      if (!world) {
        world = dWorldCreate();
        for (int k = 0; k < 10; k++) bodies.push_back(dBodyCreate(world));
      }
      dGeomSetBody(g, bodies[percent(rng) % bodies.size()]);
    }
  }

  std::vector<dGeomID> fill(dSpaceID space, int count) {
    std::vector<dGeomID> made;
    for (int k = 0; k < count; k++) {
      dGeomID g = makeBox(space, randomBox());
      randomAttributes(g);
      geoms.push_back(g);
      made.push_back(g);
    }
    return made;
  }

  // Every third geom gets a new box.
  void moveThird() {
    for (size_t k = 0; k < geoms.size(); k += 3) setBox(geoms[k], randomBox());
  }

  std::mt19937 rng;
  std::uniform_real_distribution<float> unit{0.0f, 1.0f};
  float spread = 300;
  dWorldID world = nullptr;
  std::vector<dBodyID> bodies;
  std::vector<dGeomID> geoms;
};

// The spaces need no initialised library (only dCollide does), and the test class of geoms stays registered.
class Library : public ::testing::Test {};

// ---- Radix sort ------------------------------------------------------------------------------------------------

TEST(RadixSort, OrdersKeysAsNumbersAndKeepsTheLastOrder) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(-1, 1);
  RaixSortContext sorter;
  for (int round = 0; round < 6; round++) {
    std::vector<float> keys(1000 + 37 * round);
    for (float &k : keys) k = unit(rng) * std::pow(10.0f, float(round * 6 - 15));
    // Signed zeros, infinities, subnormals and repeated values.
    keys[0] = 0.0f;
    keys[1] = -0.0f;
    keys[2] = -dInfinity;
    keys[3] = dInfinity;
    keys[4] = 1e-40f;
    keys[5] = -1e-40f;
    keys[6] = keys[7] = keys[8];
    if (round == 5)
      for (float &k : keys) k = -std::fabs(k) - 1;  // all negative, one sign byte
    const std::uint32_t *ranks = sorter.RadixSort(keys.data(), keys.size());
    std::vector<std::uint32_t> order(ranks, ranks + keys.size());
    std::vector<std::uint32_t> seen(order);
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i], i);  // a permutation
    for (size_t i = 1; i < order.size(); i++) ASSERT_LE(keys[order[i - 1]], keys[order[i]]) << "round " << round;

    // Keys still in that order are answered with the same order.
    const std::uint32_t *again = sorter.RadixSort(keys.data(), keys.size());
    EXPECT_TRUE(std::equal(order.begin(), order.end(), again));
    // A small disturbance sorts again.
    std::swap(keys[order[10]], keys[order[500]]);
    const std::uint32_t *resorted = sorter.RadixSort(keys.data(), keys.size());
    for (size_t i = 1; i < keys.size(); i++) ASSERT_LE(keys[resorted[i - 1]], keys[resorted[i]]);
  }
  // Keys in index order need no pass: the identity.
  std::vector<float> ascending = {-3, -1, 0, 2, 2, 5};
  RaixSortContext fresh;
  const std::uint32_t *identity = fresh.RadixSort(ascending.data(), ascending.size());
  for (std::uint32_t i = 0; i < ascending.size(); i++) EXPECT_EQ(identity[i], i);
}

// ---- Pair search against brute force ---------------------------------------------------------------------------

class NewSpaces : public Library, public ::testing::WithParamInterface<Kind> {};

// Exactly the overlapping pairs, each once, before and after a third of the geoms move.
TEST_P(NewSpaces, ReportExactlyTheOverlappingPairsOnce) {
  dSpaceID space = GetParam().make(nullptr);
  Scene scene(4321);
  scene.fill(space, 3000);
  for (int frame = 0; frame < 3; frame++) {
    dSpaceClean(space);
    const std::map<Pair, int> expected = bruteForcePairs(scene.geoms);
    ASSERT_GT(expected.size(), 3000u);
    EXPECT_TRUE(unorderedCounts(collide(space)) == expected) << "frame " << frame;
    scene.moveThird();
  }
  dSpaceDestroy(space);
}

// A geom against the space: each overlapping geom once with the space's geom first. One of the space's own geoms
// also meets itself once (dCollide gives no contacts for it).
TEST_P(NewSpaces, CollideTwoWithAnOutsideGeomAndWithItsOwnGeom) {
  dSpaceID space = GetParam().make(nullptr);
  Scene scene(77);
  scene.spread = 150;
  std::vector<dGeomID> inside = scene.fill(space, 800);
  dGeomID probe = makeBox(nullptr, cube(-40, -30, -50, 70));
  dGeomDisable(probe);  // the outside geom is not enable-tested
  probe->recomputeAABB();
  dSpaceClean(space);
  std::map<Pair, int> expected;
  for (dGeomID g : inside) {
    const int saved = probe->gflags;
    probe->gflags |= GEOM_ENABLED;
    if (mustReport(g, probe)) expected[{g, probe}] = 1;
    probe->gflags = saved;
  }
  ASSERT_GT(expected.size(), 20u);
  std::map<Pair, int> forward, backward;
  for (const Pair &p : collide2(space, probe)) forward[p]++;
  for (const Pair &p : collide2(probe, space)) backward[{p.second, p.first}]++;
  EXPECT_TRUE(forward == expected);
  EXPECT_TRUE(backward == expected);

  // One of the space's own geoms.
  dGeomID own = inside[5];
  dGeomSetBody(own, nullptr);
  dGeomSetCategoryBits(own, 1);
  dGeomSetCollideBits(own, 1);
  dGeomEnable(own);
  own->gflags &= ~GEOM_ZERO_SIZED;
  std::map<Pair, int> ownExpected;
  for (dGeomID g : inside)
    if (mustReport(g, own)) ownExpected[{g, own}] = 1;
  ASSERT_EQ(ownExpected.count({own, own}), 1u);
  std::map<Pair, int> ownFound;
  for (const Pair &p : collide2(space, own)) ownFound[p]++;
  EXPECT_TRUE(ownFound == ownExpected);
  dGeomDestroy(probe);
  dSpaceDestroy(space);
}

// Enumeration returns every geom once; removal and destruction keep the count, and a removed geom may join
// another space.
TEST_P(NewSpaces, EnumerationRemovalAndCleanup) {
  dSpaceID space = GetParam().make(nullptr);
  Scene scene(5);
  std::vector<dGeomID> geoms = scene.fill(space, 300);
  dSpaceCollide(space, nullptr, [](void *, dGeomID, dGeomID) {});
  scene.moveThird();
  std::vector<dGeomID> listed;
  for (int i = 0; i < dSpaceGetNumGeoms(space); i++) listed.push_back(dSpaceGetGeom(space, i));
  EXPECT_EQ(dSpaceGetGeom(space, 17), listed[17]);  // out of sequence
  std::sort(listed.begin(), listed.end());
  std::vector<dGeomID> sortedGeoms(geoms);
  std::sort(sortedGeoms.begin(), sortedGeoms.end());
  EXPECT_TRUE(listed == sortedGeoms);

  // Remove every fourth geom (some dirty, some clean) and file it in a hash space.
  dSpaceID other = dHashSpaceCreate(nullptr);
  int removed = 0;
  for (size_t k = 0; k < geoms.size(); k += 4, removed++) {
    dSpaceRemove(space, geoms[k]);
    EXPECT_EQ(dGeomGetSpace(geoms[k]), nullptr);
    dSpaceAdd(other, geoms[k]);
  }
  EXPECT_EQ(dSpaceGetNumGeoms(space), int(geoms.size()) - removed);
  EXPECT_EQ(dSpaceQuery(space, geoms[0]), 0);
  EXPECT_EQ(dSpaceQuery(space, geoms[1]), 1);
  dSpaceClean(space);
  std::vector<dGeomID> rest;
  for (size_t k = 0; k < geoms.size(); k++)
    if (k % 4) rest.push_back(geoms[k]);
  EXPECT_TRUE(unorderedCounts(collide(space)) == bruteForcePairs(rest));

  const int destroyedBefore = destroyedBoxes();
  dSpaceDestroy(space);  // cleanup on: its geoms go with it
  EXPECT_EQ(destroyedBoxes() - destroyedBefore, int(rest.size()));
  dSpaceDestroy(other);
}

INSTANTIATE_TEST_SUITE_P(Spaces, NewSpaces, ::testing::ValuesIn(kNewKinds),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

// ---- Two-argument collision and nesting ------------------------------------------------------------------------

struct KindPair {
  Kind outer, inner;
};

std::vector<KindPair> everyPair() {
  std::vector<KindPair> out;
  for (const Kind &a : kAllKinds)
    for (const Kind &b : kAllKinds) out.push_back({a, b});
  return out;
}

class SpacePairs : public Library, public ::testing::WithParamInterface<KindPair> {};

// Two spaces of equal sublevel: every overlapping pair once, first geom from the first argument's side.
TEST_P(SpacePairs, CollideTwoOfTwoSpaces) {
  dSpaceID first = GetParam().outer.make(nullptr), second = GetParam().inner.make(nullptr);
  Scene scene(21);
  scene.spread = 150;
  std::vector<dGeomID> a = scene.fill(first, 700), b = scene.fill(second, 300);
  for (int frame = 0; frame < 2; frame++) {
    dSpaceClean(first);
    dSpaceClean(second);
    // Only the searched side is enable-tested; a pair must pass the test for the side searched, which is the
    // larger space here: the geoms of `a`.
    std::map<Pair, int> expected;
    for (dGeomID g : a)
      for (dGeomID h : b) {
        const int saved = h->gflags;
        h->gflags = (h->gflags | GEOM_ENABLED) & ~GEOM_ZERO_SIZED;
        if (mustReport(g, h)) expected[{g, h}] = 1;
        h->gflags = saved;
      }
    ASSERT_GT(expected.size(), 100u);
    std::map<Pair, int> forward, backward;
    for (const Pair &p : collide2(first, second)) forward[p]++;
    for (const Pair &p : collide2(second, first)) backward[{p.second, p.first}]++;
    EXPECT_TRUE(forward == expected) << "frame " << frame;
    EXPECT_TRUE(backward == expected) << "frame " << frame;
    scene.moveThird();
  }
  dSpaceDestroy(first);
  dSpaceDestroy(second);
}

// A near callback that descends into spaces and records the pairs of plain geoms.
void descend(void *data, dGeomID o1, dGeomID o2) {
  if (dGeomIsSpace(o1) || dGeomIsSpace(o2)) {
    dSpaceCollide2(o1, o2, data, descend);
    if (dGeomIsSpace(o1)) dSpaceCollide(reinterpret_cast<dSpaceID>(o1), data, descend);
    if (dGeomIsSpace(o2)) dSpaceCollide(reinterpret_cast<dSpaceID>(o2), data, descend);
    return;
  }
  recordPair(data, o1, o2);
}

// A space of one kind inside a space of another: descending through the tree meets exactly the overlapping
// pairs of all plain geoms, once each, before and after moves (the inner space moves with its geoms).
TEST_P(SpacePairs, NestedSpaceMeetsEveryPairOnce) {
  dSpaceID outer = GetParam().outer.make(nullptr);
  dSpaceID inner = GetParam().inner.make(outer);
  Scene scene(99);
  scene.spread = 120;
  scene.fill(outer, 500);
  scene.fill(inner, 400);
  for (int frame = 0; frame < 2; frame++) {
    std::vector<Pair> found;
    // The outer space reports the inner one against its geoms; the callback then searches the inner space
    // itself once, apart from those pairs.
    dSpaceCollide(outer, &found, [](void *data, dGeomID o1, dGeomID o2) {
      if (dGeomIsSpace(o1) || dGeomIsSpace(o2))
        dSpaceCollide2(o1, o2, data, recordPair);
      else
        recordPair(data, o1, o2);
    });
    dSpaceCollide(inner, &found, recordPair);
    EXPECT_TRUE(unorderedCounts(found) == bruteForcePairs(scene.geoms)) << "frame " << frame;
    scene.moveThird();
  }
  dSpaceDestroy(outer);  // and the inner space with it
}

INSTANTIATE_TEST_SUITE_P(Spaces, SpacePairs, ::testing::ValuesIn(everyPair()),
                         [](const ::testing::TestParamInfo<KindPair> &info) {
                           return std::string(info.param.outer.name) + "In" + info.param.inner.name;
                         });

// ---- Working state -----------------------------------------------------------------------------------------------

int allocations = 0;
void *countingAlloc(size_t size) {
  allocations++;
  return std::malloc(size);
}
void *countingRealloc(void *ptr, size_t, size_t newsize) {
  allocations++;
  return std::realloc(ptr, newsize);
}

TEST_F(Library, CollideAllocatesNothingOnceAtWorkingSize) {
  for (dSpaceID (*make)(dSpaceID) : {sapXYZ, quadWide}) {
    dSpaceID space = make(nullptr);
    Scene scene(3);
    const std::vector<dGeomID> geoms = scene.fill(space, 2000);
    std::vector<Box> start(geoms.size());
    for (size_t k = 0; k < geoms.size(); k++) std::memcpy(start[k].b, dGeomGetClassData(geoms[k]), sizeof(Box));
    std::vector<Pair> pairs;
    pairs.reserve(1 << 16);
    dSpaceCollide(space, &pairs, recordPair);
    scene.moveThird();
    dSpaceCollide(space, &pairs, recordPair);
    // Back to the first frame, which the working storage has seen.
    for (size_t k = 0; k < geoms.size(); k += 3) setBox(geoms[k], start[k]);
    pairs.clear();
    allocations = 0;
    dSetAllocHandler(countingAlloc);
    dSetReallocHandler(countingRealloc);
    dSpaceCollide(space, &pairs, recordPair);
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    EXPECT_EQ(allocations, 0);
    EXPECT_FALSE(pairs.empty());
    dSpaceDestroy(space);
  }
}

// A near callback may search the sweep-and-prune space it is called from once more.
TEST_F(Library, SweepCallbackMaySearchTheSameSpaceAgain) {
  dSpaceID space = sapXYZ(nullptr);
  Scene scene(8);
  scene.fill(space, 600);
  const std::vector<Pair> expected = collide(space);
  ASSERT_GT(expected.size(), 10u);
  struct Reentry {
    dSpaceID space;
    std::vector<Pair> outer, inner;
  } reentry = {space, {}, {}};
  dSpaceCollide(space, &reentry, [](void *data, dGeomID o1, dGeomID o2) {
    Reentry *r = static_cast<Reentry *>(data);
    if (r->outer.size() == 3) r->inner = collide(r->space);
    r->outer.push_back({o1, o2});
  });
  EXPECT_TRUE(reentry.outer == expected);
  EXPECT_TRUE(reentry.inner == expected);
  dSpaceDestroy(space);
}

// ---- Host data checks -----------------------------------------------------------------------------------------

TEST(NewSpacesDeathTest, AxisOrderAndDepthAreChecked) {
  // An axis number 3 in any of the three packed fields.
  EXPECT_DEATH(dSweepAndPruneSpaceCreate(nullptr, 3 | (1 << 2) | (2 << 4)),
               "Bad argument\\(s\\) in dSweepAndPruneSpaceCreate\\(\\)");
  EXPECT_DEATH(dSweepAndPruneSpaceCreate(nullptr, 0 | (3 << 2) | (2 << 4)),
               "Bad argument\\(s\\) in dSweepAndPruneSpaceCreate\\(\\)");
  EXPECT_DEATH(dSweepAndPruneSpaceCreate(nullptr, 0 | (1 << 2) | (3 << 4)),
               "Bad argument\\(s\\) in dSweepAndPruneSpaceCreate\\(\\)");
  const dVector3 center = {0, 0, 0, 0}, extents = {10, 10, 10, 0};
  EXPECT_DEATH(dQuadTreeSpaceCreate(nullptr, center, extents, 40), "Bad argument\\(s\\) in dQuadTreeSpaceCreate\\(\\)");
  EXPECT_DEATH(dQuadTreeSpaceCreate(nullptr, center, extents, -1), "Bad argument\\(s\\) in dQuadTreeSpaceCreate\\(\\)");
  dSpaceID tree = dQuadTreeSpaceCreate(nullptr, center, extents, 2);
  EXPECT_DEATH(dSpaceGetGeom(tree, 0), "index out of range in getGeom\\(\\)");
  dSpaceDestroy(tree);
}

}  // namespace
