// Pair search of the simple and the hash space held against a brute-force scan of every pair, the hash space's
// report order held against a direct bit-matrix implementation, and the two-argument collision.
#include <gtest/gtest.h>

#include <kyn/kyninit.h>
#include <kyn/memory.h>
#include <kyn/objects.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "collision/spaces/hash_space.h"
#include "support.h"

using namespace spaces_test;

namespace {

// A scene of boxes over five orders of magnitude of size, with big boxes, planes (infinite slabs), points,
// boxes far from the origin, disabled and zero-sized geoms, category/collide bits and geoms sharing bodies.
class Scene {
 public:
  explicit Scene(unsigned seed) : rng(seed) {}
  ~Scene() {
    if (world) dWorldDestroy(world);
  }

  Box randomBox() {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float kind = unit(rng);
    float size;
    if (kind < 0.02f) {
      size = 0;
    } else if (kind < 0.80f) {
      size = 0.02f * std::pow(200.0f, unit(rng));  // 0.02 .. 4
    } else if (kind < 0.94f) {
      size = 4.0f * std::pow(25.0f, unit(rng));  // 4 .. 100
    } else if (kind < 0.98f) {
      size = 100.0f + 900.0f * unit(rng);  // 100 .. 1000: still inside the default levels
    } else if (kind < 0.993f) {
      size = 1024.0f + 3000.0f * unit(rng);  // larger than the coarsest default cell
    } else {
      // A horizontal plane's box: infinite in x and y.
      const float z = spread * unit(rng) - spread / 2 + offset;
      return Box{{-dInfinity, dInfinity, -dInfinity, dInfinity, z - 0.5f, z}};
    }
    Box box;
    for (int axis = 0; axis < 3; axis++) {
      const float extent = size * (0.3f + 0.7f * unit(rng));
      const float lo = spread * unit(rng) - spread / 2 + offset;
      box.b[2 * axis] = lo;
      box.b[2 * axis + 1] = lo + extent;
    }
    return box;
  }

  // Category and collide bits, enable state, zero-size flag and body, at random.
  void randomAttributes(dGeomID g) {
    std::uniform_int_distribution<int> percent(0, 99);
    dGeomSetCategoryBits(g, 1ul << (percent(rng) % 3));
    unsigned long collide = 0;
    for (int bit = 0; bit < 3; bit++)
      if (percent(rng) < 75) collide |= 1ul << bit;
    dGeomSetCollideBits(g, collide);
    const int roll = percent(rng);
    if (roll < 8) dGeomDisable(g);
    if (roll >= 8 && roll < 11) g->gflags |= GEOM_ZERO_SIZED;
    if (roll >= 11 && roll < 17) {
      if (!world) {
        world = dWorldCreate();
        for (int k = 0; k < 12; k++) bodies.push_back(dBodyCreate(world));
      }
      dGeomSetBody(g, bodies[percent(rng) % bodies.size()]);
    }
  }

  void fill(dSpaceID space, int count) {
    for (int k = 0; k < count; k++) {
      dGeomID g = makeBox(space, randomBox());
      randomAttributes(g);
      geoms.push_back(g);
    }
  }

  // Boxes of about 1 m on a lattice of 1.1 m, count of them in rows of `row`, added in lattice order, so that
  // the boxes that follow each other in the list lie next to each other.
  void fillLattice(dSpaceID space, int count, int row) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < count; k++) {
      const float x = 1.1f * float(k % row), y = 1.1f * float(k / row % row), z = 1.1f * float(k / (row * row));
      const float size = 0.8f + 0.4f * unit(rng);
      dGeomID g = makeBox(space, Box{{x, x + size, y, y + size, z, z + size}});
      randomAttributes(g);
      geoms.push_back(g);
    }
  }

  // Boxes whose cell coordinates would leave the range of an int at the finest levels, and boxes with NaN
  // bounds (which no axis test can separate).
  void addExtremes(dSpaceID space) {
    const float nan = std::nanf("");
    const Box extremes[] = {cube(1e30f, 1e30f, 1e30f, 0.001f), cube(1e30f, 1e30f, 1e30f, 0.002f),
                            cube(-3e38f, 0, 0, 1e-3f),         cube(-1e30f, -1e30f, 5, 1e25f),
                            Box{{nan, nan, 0, 1, 0, 1}},       Box{{0, 1, 0, 1, -1, nan}}};
    for (const Box &box : extremes) geoms.push_back(makeBox(space, box));
  }

  void moveSome(int every) {
    for (size_t k = 0; k < geoms.size(); k += every) setBox(geoms[k], randomBox());
  }

  std::mt19937 rng;
  float spread = 300;  // side of the cube the boxes' minimum corners fill
  float offset = 0;    // the cube's centre, on every axis
  dWorldID world = nullptr;
  std::vector<dBodyID> bodies;
  std::vector<dGeomID> geoms;
};

std::map<Pair, int> bruteForce(dSpaceID space, const std::vector<dGeomID> &geoms) {
  dSpaceClean(space);
  return bruteForcePairs(geoms);
}

struct Levels {
  int minlevel, maxlevel;
};

class HashLevels : public ::testing::TestWithParam<Levels> {};

// The hash space reports exactly the pairs of the brute-force scan, once each, before and after a third of the
// geoms move, whatever its levels (including levels whose cells leave the range of a float).
TEST_P(HashLevels, ReportsExactlyTheOverlappingPairsOnce) {
  dSpaceID hash = dHashSpaceCreate(nullptr);
  dHashSpaceSetLevels(hash, GetParam().minlevel, GetParam().maxlevel);
  Scene scene(1234);
  scene.fill(hash, 2500);
  scene.addExtremes(hash);

  for (int frame = 0; frame < 2; frame++) {
    const std::map<Pair, int> expected = bruteForce(hash, scene.geoms);
    ASSERT_GT(expected.size(), 2000u);  // the scene is not trivially sparse
    EXPECT_TRUE(unorderedCounts(collide(hash)) == expected) << "frame " << frame;
    scene.moveSome(3);
  }
  dSpaceDestroy(hash);
}

INSTANTIATE_TEST_SUITE_P(Spaces, HashLevels,
                         ::testing::Values(Levels{-3, 10}, Levels{0, 0}, Levels{-8, 3}, Levels{2, 14},
                                           Levels{INT_MIN, INT_MAX}, Levels{-300, -200}, Levels{200, 300}));

TEST(SimpleSpace, ReportsExactlyTheOverlappingPairsOnce) {
  dSpaceID simple = dSimpleSpaceCreate(nullptr);
  Scene scene(99);
  scene.fill(simple, 600);
  scene.addExtremes(simple);
  EXPECT_TRUE(unorderedCounts(collide(simple)) == bruteForce(simple, scene.geoms));

  // The simple space reports in list order, the earlier geom of the list first.
  std::vector<dGeomID> order;
  for (dxGeom *g = simple->first; g; g = g->next) order.push_back(g);
  const std::vector<Pair> pairs = collide(simple);
  for (size_t k = 1; k < pairs.size(); k++) {
    const auto position = [&](dGeomID g) { return std::find(order.begin(), order.end(), g) - order.begin(); };
    ASSERT_LT(position(pairs[k].first), position(pairs[k].second));
    ASSERT_LE(position(pairs[k - 1].first), position(pairs[k].first));
  }
  dSpaceDestroy(simple);
}

// A direct implementation of the hash grid with linked chains and an n x n bit matrix marking the pairs already
// met, for the default scene range. Contacts are created in report order, so the space must report in exactly
// this order.
std::vector<Pair> bitMatrixHashOrder(dxHashSpace *space) {
  struct RefBox {
    RefBox *next;
    int level;
    int dbounds[6];
    dxGeom *geom;
    int index;
  };
  struct RefNode {
    RefNode *next;
    int x, y, z;
    RefBox *box;
  };
  static const int primes[] = {1,        2,        3,        7,         13,        31,        61,        127,
                               251,      509,      1021,     2039,      4093,      8191,      16381,     32749,
                               65521,    131071,   262139,   524287,    1048573,   2097143,   4194301,   8388593,
                               16777213, 33554393, 67108859, 134217689, 268435399, 536870909, 1073741789};

  std::vector<Pair> out;
  std::vector<RefBox> boxStore(space->count);
  std::vector<dxGeom *> big;
  RefBox *firstBox = nullptr;
  int n = 0, maxlevel = space->global_minlevel - 1;
  size_t used = 0;
  for (dxGeom *g = space->first; g; g = g->next) {
    if ((g->gflags & (GEOM_ENABLED | GEOM_ZERO_SIZED)) != GEOM_ENABLED) continue;
    const dReal *b = g->aabb;
    int level;
    if (b[0] < -FLT_MAX || b[1] > FLT_MAX || b[2] < -FLT_MAX || b[3] > FLT_MAX || b[4] < -FLT_MAX ||
        b[5] > FLT_MAX) {
      level = INT_MAX;
    } else {
      const dReal q = std::max(b[1] - b[0], std::max(b[3] - b[2], b[5] - b[4]));
      std::frexp(q, &level);
      level = std::max(level, space->global_minlevel);
    }
    if (level > space->global_maxlevel) {
      big.insert(big.begin(), g);
      continue;
    }
    RefBox *box = &boxStore[used++];
    box->next = firstBox;
    firstBox = box;
    box->level = level;
    box->geom = g;
    const float side = std::ldexp(1.0f, level);
    for (int k = 0; k < 6; k++) box->dbounds[k] = int(std::floor(b[k] / side));
    maxlevel = std::max(maxlevel, level);
    box->index = n++;
  }
  const int rowSize = (n + 7) / 8;
  std::vector<unsigned char> tested(size_t(n) * rowSize, 0);
  int sz = primes[30];
  for (int p : primes)
    if (p >= 8 * n) {
      sz = p;
      break;
    }
  const auto bucket = [sz](int level, int x, int y, int z) {
    const std::uint32_t address = std::uint32_t(level) * 1000u + std::uint32_t(x) * 100u +
                                  std::uint32_t(y) * 10u + std::uint32_t(z);
    return address % std::uint32_t(sz);
  };
  std::vector<RefNode *> table(sz, nullptr);
  std::vector<RefNode> nodeStore;
  nodeStore.reserve(size_t(8) * n);
  for (RefBox *box = firstBox; box; box = box->next)
    for (int x = box->dbounds[0]; x <= box->dbounds[1]; x++)
      for (int y = box->dbounds[2]; y <= box->dbounds[3]; y++)
        for (int z = box->dbounds[4]; z <= box->dbounds[5]; z++) {
          nodeStore.push_back(RefNode{nullptr, x, y, z, box});
          RefNode *node = &nodeStore.back();
          const std::uint32_t b = bucket(box->level, x, y, z);
          node->next = table[b];
          table[b] = node;
        }
  for (RefBox *a = firstBox; a; a = a->next) {
    int db[6];
    std::copy(a->dbounds, a->dbounds + 6, db);
    for (int level = a->level; level <= maxlevel; level++) {
      for (int x = db[0]; x <= db[1]; x++)
        for (int y = db[2]; y <= db[3]; y++)
          for (int z = db[4]; z <= db[5]; z++)
            for (RefNode *node = table[bucket(level, x, y, z)]; node; node = node->next) {
              if (node->box == a || node->box->level != level || node->x != x || node->y != y || node->z != z)
                continue;
              const int i = std::min(a->index, node->box->index), j = std::max(a->index, node->box->index);
              unsigned char &bits = tested[size_t(i) * rowSize + j / 8];
              if (!(bits & (1 << (j % 8))) && mustReport(a->geom, node->box->geom))
                out.push_back({a->geom, node->box->geom});
              bits |= 1 << (j % 8);
            }
      for (int &v : db) v >>= 1;
    }
  }
  for (RefBox *a = firstBox; a; a = a->next)
    for (dxGeom *g : big)
      if (mustReport(a->geom, g)) out.push_back({a->geom, g});
  for (size_t i = 0; i < big.size(); i++)
    for (size_t j = i + 1; j < big.size(); j++)
      if (mustReport(big[i], big[j])) out.push_back({big[i], big[j]});
  return out;
}

TEST(HashSpace, ReportOrderMatchesBitMatrixGrid) {
  struct Case {
    Levels levels;
    int geoms;
    float spread, offset;
    int latticeRow;  // > 0: the geoms on a lattice in list order instead of at random
  };
  const Case cases[] = {
      {{-3, 10}, 1500, 300, 0, 0},
      {{-1, 6}, 1500, 300, 0, 0},
      // Enough occupied cells for a grid too large for a core's cache, whose cells are filed by blocks: in
      // a list in no spatial order, searched in spatial order, and in a list that keeps neighbours together,
      // searched in list order.
      {{-3, 10}, 12000, 600, 0, 0},
      {{-3, 10}, 16000, 0, 0, 40},
      // Levels coarser than any float cell side: every box of positive coordinates lies in the cell at the
      // origin, at the coarsest level as at a level of infinite cell side, and is searched there rather than
      // against all.
      {{200, 300}, 1500, 300, 200, 0},
  };
  for (const Case &c : cases) {
    const Levels levels = c.levels;
    dSpaceID hash = dHashSpaceCreate(nullptr);
    dHashSpaceSetLevels(hash, levels.minlevel, levels.maxlevel);
    Scene scene(7);
    scene.spread = c.spread;
    scene.offset = c.offset;
    if (c.latticeRow > 0)
      scene.fillLattice(hash, c.geoms, c.latticeRow);
    else
      scene.fill(hash, c.geoms);
    // An inverted box (minimum above maximum) covers no cell: it must not upset the count of the grid's cells.
    makeBox(hash, Box{{50, -50, 0, 0.1f, 0, 0.1f}});
    for (int frame = 0; frame < 2; frame++) {
      dSpaceClean(hash);
      const std::vector<Pair> expected = bitMatrixHashOrder(static_cast<dxHashSpace *>(hash));
      ASSERT_GT(expected.size(), 500u);
      // Every level's cells hashed, dense blocks where the boxes fill enough of them, dense blocks for sparser
      // levels too: the same pairs in the same order.
      dxHashSpace *space = static_cast<dxHashSpace *>(hash);
      const int defaultFill = space->dense_fill;
      for (const int denseFill : {0, defaultFill, 64}) {
        space->dense_fill = denseFill;
        EXPECT_TRUE(collide(hash) == expected)
            << "levels " << levels.minlevel << ".." << levels.maxlevel << ", dense fill " << denseFill;
      }
      space->dense_fill = defaultFill;
      scene.moveSome(4);
    }
    dSpaceDestroy(hash);
  }
}

// The hash space keeps its list's order in arrays between searches; every way the list changes must reach them.
// Frame by frame some geoms move (some twice), dirty and clean ones are removed, some put back, some destroyed,
// new ones added, a geom inside a child space moves, and geoms are disabled and enabled; the search, cleaning
// for itself or after dSpaceClean, reports in the order the bit-matrix grid takes from the list it leaves.
TEST(HashSpace, ReportOrderFollowsTheListThroughEveryChange) {
  dSpaceID hash = dHashSpaceCreate(nullptr);
  dSpaceSetCleanup(hash, 0);
  Scene scene(11);
  scene.spread = 120;
  scene.fill(hash, 900);
  dSpaceID child = dSimpleSpaceCreate(hash);
  dSpaceSetCleanup(child, 0);
  Scene inner(12);
  inner.spread = 30;
  inner.fill(child, 20);
  std::vector<dGeomID> &geoms = scene.geoms;
  std::vector<dGeomID> removed;
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> percent(0, 99);
  // Removes some geoms at random; some go back in later, the others are destroyed.
  const auto removeSome = [&](int n) {
    for (int k = 0; k < n; k++) {
      const size_t at = size_t(percent(rng)) * geoms.size() / 100;
      dGeomID g = geoms[at];
      geoms.erase(geoms.begin() + long(at));
      dSpaceRemove(hash, g);
      if (k % 3 == 2)
        dGeomDestroy(g);
      else
        removed.push_back(g);
    }
  };
  for (int frame = 0; frame < 16; frame++) {
    // Frames of each kind: nothing removed, only clean geoms removed (before the moves), removals that take
    // dirty geoms too (after the moves).
    const int kind = frame % 4;
    if (kind == 1) removeSome(6);
    for (dGeomID g : geoms) {
      const int roll = percent(rng);
      if (roll < 30) setBox(g, scene.randomBox());
      if (roll < 5) setBox(g, scene.randomBox());  // already dirty: stays where it is
      if (roll >= 30 && roll < 33) dGeomIsEnabled(g) ? dGeomDisable(g) : dGeomEnable(g);
    }
    if (frame % 2 == 0) setBox(inner.geoms[frame % inner.geoms.size()], inner.randomBox());
    if (kind == 2) removeSome(6);
    if (kind != 0) {
      for (int k = 0; k < 3 && !removed.empty(); k++) {
        dGeomID g = removed.back();
        removed.pop_back();
        if (k == 1) setBox(g, scene.randomBox());  // moved outside any space
        dSpaceAdd(hash, g);
        geoms.push_back(g);
      }
      for (int k = 0; k < 2; k++) geoms.push_back(makeBox(hash, scene.randomBox()));
    }
    if (frame % 3 == 1) dSpaceClean(hash);
    const std::vector<Pair> pairs = collide(hash);
    for (dxGeom *g = hash->first; g; g = g->next) {
      ASSERT_EQ(g->gflags & GEOM_DIRTY, 0) << "frame " << frame;
    }
    const std::vector<Pair> expected = bitMatrixHashOrder(static_cast<dxHashSpace *>(hash));
    ASSERT_GT(expected.size(), 100u);
    ASSERT_TRUE(pairs == expected) << "frame " << frame;
    if (frame % 4 == 3) {
      ASSERT_TRUE(collide(hash) == expected) << "again, frame " << frame;
    }
  }
  for (dGeomID g : removed) dGeomDestroy(g);
  for (dGeomID g : inner.geoms) dGeomDestroy(g);
  for (dGeomID g : geoms) dGeomDestroy(g);
  dSpaceDestroy(child);
  dSpaceDestroy(hash);
}

// A class whose box function logs the geoms it is asked for, in the order asked.
std::vector<dGeomID> &boxCalls() {
  static std::vector<dGeomID> calls;
  return calls;
}
void loggedBoxAABB(dGeomID g, dReal aabb[6]) {
  boxCalls().push_back(g);
  boxAABB(g, aabb);
}
int loggedBoxClass() {
  static const int classnum = [] {
    dGeomClass c = {6 * int(sizeof(dReal)), noCollider, loggedBoxAABB, nullptr, nullptr};
    return dCreateGeomClass(&c);
  }();
  return classnum;
}

// A front of moved geoms large enough to be cleaned in address order (spheres moved in an order other than
// the one they were made in, among host-class geoms): every sphere's box is its centre plus and minus its
// radius, the host's box function is called for its geoms in list order, and the pairs and their order are the
// bit-matrix grid's.
TEST(HashSpace, LargeMovedFrontCleansEveryBoxAndAsksTheHostInListOrder) {
  dSpaceID hash = dHashSpaceCreate(nullptr);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<dGeomID> geoms;
  for (int k = 0; k < 12000; k++) {
    if (k % 40 == 0) {
      dGeomID g = dCreateGeom(loggedBoxClass());
      dSpaceAdd(hash, g);
      geoms.push_back(g);
    } else {
      geoms.push_back(dCreateSphere(hash, 0.3f + 0.4f * unit(rng)));
    }
  }
  std::vector<dGeomID> moveOrder = geoms;
  for (int frame = 0; frame < 2; frame++) {
    std::shuffle(moveOrder.begin(), moveOrder.end(), rng);
    for (dGeomID g : moveOrder) {
      if (dGeomGetClass(g) == dSphereClass) {
        dGeomSetPosition(g, 60 * unit(rng), 60 * unit(rng), 8 * unit(rng));
      } else {
        const float x = 60 * unit(rng), y = 60 * unit(rng), z = 8 * unit(rng);
        setBox(g, Box{{x, x + 1, y, y + 1.5f, z, z + 0.5f}});
      }
    }
    boxCalls().clear();
    const std::vector<Pair> pairs = collide(hash);

    std::vector<dGeomID> hostGeomsInList;
    for (dxGeom *g = hash->first; g; g = g->next)
      if (dGeomGetClass(g) != dSphereClass) hostGeomsInList.push_back(g);
    EXPECT_TRUE(boxCalls() == hostGeomsInList) << "frame " << frame;
    for (dGeomID g : geoms) {
      if (dGeomGetClass(g) != dSphereClass) continue;
      ASSERT_EQ(g->gflags & (GEOM_DIRTY | GEOM_AABB_BAD), 0);
      const dReal *p = dGeomGetPosition(g), r = dGeomSphereGetRadius(g);
      const dReal expected[6] = {p[0] - r, p[0] + r, p[1] - r, p[1] + r, p[2] - r, p[2] + r};
      for (int k = 0; k < 6; k++) ASSERT_EQ(g->aabb[k], expected[k]);
    }
    const std::vector<Pair> expected = bitMatrixHashOrder(static_cast<dxHashSpace *>(hash));
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_TRUE(pairs == expected) << "frame " << frame;
  }
  dSpaceDestroy(hash);
}

// A near callback may search the space it is called from once more; the inner search must neither see nor
// disturb the outer one's working state.
struct Reentry {
  dSpaceID space;
  std::vector<Pair> outer, inner;
  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    Reentry *r = static_cast<Reentry *>(data);
    if (r->outer.size() == 3) {
      // Other levels give the inner search other cells; it must not leave them to the outer one.
      dHashSpaceSetLevels(r->space, 1, 2);
      r->inner = collide(r->space);
      dHashSpaceSetLevels(r->space, -3, 10);
    }
    r->outer.push_back({o1, o2});
  }
};

TEST(HashSpace, CallbackMaySearchTheSameSpaceAgain) {
  dSpaceID hash = dHashSpaceCreate(nullptr);
  Scene scene(3);
  scene.fill(hash, 800);
  dHashSpaceSetLevels(hash, 1, 2);
  const std::vector<Pair> expectedInner = collide(hash);
  dHashSpaceSetLevels(hash, -3, 10);
  const std::vector<Pair> expected = collide(hash);
  ASSERT_GT(expected.size(), 10u);
  Reentry reentry = {hash, {}, {}};
  dSpaceCollide(hash, &reentry, Reentry::nearCallback);
  EXPECT_TRUE(reentry.outer == expected);
  EXPECT_TRUE(reentry.inner == expectedInner);
  dSpaceDestroy(hash);
}

// ---- Allocation in the working state ---------------------------------------------------------------------------

int allocations = 0;
void *countingAlloc(size_t size) {
  allocations++;
  return std::malloc(size);
}
void *countingRealloc(void *ptr, size_t, size_t newsize) {
  allocations++;
  return std::realloc(ptr, newsize);
}

TEST(HashSpace, CollideAllocatesNothingOnceAtWorkingSize) {
  dSpaceID hash = dHashSpaceCreate(nullptr);
  Scene scene(5);
  scene.fill(hash, 3000);
  std::vector<Pair> pairs;
  pairs.reserve(1 << 16);
  dSpaceCollide(hash, &pairs, recordPair);

  // Every geom moves by a whole number of coarsest cells, so each box keeps its level and cell count.
  for (dGeomID g : scene.geoms) {
    Box box;
    std::memcpy(box.b, dGeomGetClassData(g), sizeof(box.b));
    box.b[0] += 2048;
    box.b[1] += 2048;
    setBox(g, box);
  }
  pairs.clear();
  allocations = 0;
  dSetAllocHandler(countingAlloc);
  dSetReallocHandler(countingRealloc);
  dSpaceCollide(hash, &pairs, recordPair);
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  EXPECT_EQ(allocations, 0);
  EXPECT_FALSE(pairs.empty());
  dSpaceDestroy(hash);
}

// ---- Two-argument collision ------------------------------------------------------------------------------------

// mustReport, with the enable test applied only to the geoms a space searches itself.
bool mustReportCross(dxGeom *searched, dxGeom *outside) {
  const int savedFlags = outside->gflags;
  outside->gflags = (outside->gflags | GEOM_ENABLED) & ~GEOM_ZERO_SIZED;
  const bool result = mustReport(searched, outside);
  outside->gflags = savedFlags;
  return result;
}

std::vector<dGeomID> geomsOf(dSpaceID space) {
  std::vector<dGeomID> out;
  for (int i = 0; i < dSpaceGetNumGeoms(space); i++) out.push_back(dSpaceGetGeom(space, i));
  return out;
}

using SpaceFactory = dSpaceID (*)(dSpaceID);

class Collide2 : public ::testing::TestWithParam<SpaceFactory> {};

// Space against space: every pair comes as (geom from the first argument, geom from the second), exactly once;
// the smaller space is walked and the larger one searched, so only the searched side's geoms are enable-tested.
TEST_P(Collide2, SpaceAgainstSpaceOfEqualSublevel) {
  dSpaceID large = GetParam()(nullptr), small = GetParam()(nullptr);
  Scene scene(21);
  scene.spread = 150;
  scene.fill(large, 1500);
  scene.fill(small, 500);
  dSpaceClean(large);
  dSpaceClean(small);
  const std::vector<dGeomID> largeGeoms = geomsOf(large), smallGeoms = geomsOf(small);

  std::map<Pair, int> expected;
  for (dGeomID s : smallGeoms)
    for (dGeomID l : largeGeoms)
      if (mustReportCross(l, s)) expected[{l, s}] = 1;
  ASSERT_GT(expected.size(), 50u);

  std::map<Pair, int> largeFirst, smallFirst;
  for (const Pair &p : collide2(large, small)) largeFirst[p]++;
  for (const Pair &p : collide2(small, large)) smallFirst[{p.second, p.first}]++;
  EXPECT_TRUE(largeFirst == expected);
  EXPECT_TRUE(smallFirst == expected);

  // The same space twice is its own pair search, in the same order.
  EXPECT_TRUE(collide2(large, large) == collide(large));
  dSpaceDestroy(large);
  dSpaceDestroy(small);
}

// Of two spaces with different sublevels the lower one takes part as one geom, its box enclosing its children.
TEST_P(Collide2, LowerSublevelActsAsOneGeom) {
  dSpaceID upper = GetParam()(nullptr), lower = GetParam()(nullptr);
  dSpaceSetSublevel(upper, 1);
  Scene scene(33);
  scene.spread = 80;
  scene.fill(upper, 200);
  makeBox(lower, cube(-20, -20, -20, 5));
  makeBox(lower, cube(10, 10, 10, 5));  // together they span (-20..15)^3
  const std::vector<dGeomID> upperGeoms = geomsOf(upper);

  std::vector<Pair> expected;
  dSpaceClean(upper);
  dReal bounds[6];
  dGeomGetAABB(lower, bounds);
  EXPECT_EQ(bounds[0], -20);
  EXPECT_EQ(bounds[5], 15);
  for (dGeomID g : upperGeoms)
    if (mustReportCross(g, lower)) expected.push_back({g, lower});
  ASSERT_GT(expected.size(), 5u);

  std::vector<Pair> forward = collide2(upper, lower), backward = collide2(lower, upper);
  std::sort(expected.begin(), expected.end());
  std::sort(forward.begin(), forward.end());
  for (Pair &p : backward) std::swap(p.first, p.second);
  std::sort(backward.begin(), backward.end());
  EXPECT_TRUE(forward == expected);
  EXPECT_TRUE(backward == expected);
  dSpaceDestroy(upper);
  dSpaceDestroy(lower);
}

// A space against a plain geom keeps the argument order in every pair; the outside geom's enable state is not
// consulted, and two plain geoms are paired by the box test alone.
TEST_P(Collide2, SpaceAgainstGeomAndGeomAgainstGeom) {
  dSpaceID space = GetParam()(nullptr);
  Scene scene(8);
  scene.spread = 80;
  scene.fill(space, 300);
  dGeomID probe = makeBox(nullptr, cube(-40, -40, -40, 80));
  dGeomDisable(probe);
  probe->recomputeAABB();
  dSpaceClean(space);
  std::map<Pair, int> expected;
  for (dGeomID g : geomsOf(space))
    if (mustReportCross(g, probe)) expected[{g, probe}] = 1;
  ASSERT_GT(expected.size(), 10u);

  std::map<Pair, int> forward, backward;
  for (const Pair &p : collide2(space, probe)) forward[p]++;
  for (const Pair &p : collide2(probe, space)) backward[{p.second, p.first}]++;
  EXPECT_TRUE(forward == expected);
  EXPECT_TRUE(backward == expected);

  dGeomID touching = makeBox(nullptr, cube(40, 0, 0, 1));  // face on the probe's x = 40 face
  dGeomID apart = makeBox(nullptr, cube(40.01f, 0, 0, 1));
  EXPECT_EQ(collide2(touching, probe), (std::vector<Pair>{{touching, probe}}));
  EXPECT_TRUE(collide2(probe, apart).empty());
  dGeomDestroy(touching);
  dGeomDestroy(apart);
  dGeomDestroy(probe);
  dSpaceDestroy(space);
}

INSTANTIATE_TEST_SUITE_P(Spaces, Collide2, ::testing::Values(&dSimpleSpaceCreate, &dHashSpaceCreate),
                         [](const ::testing::TestParamInfo<SpaceFactory> &info) {
                           return std::string(info.param == &dSimpleSpaceCreate ? "Simple" : "Hash");
                         });

}  // namespace
