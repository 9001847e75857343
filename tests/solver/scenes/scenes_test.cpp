// The benchmark scenes build as described and step without blowing up, with the scene code the benchmark runs.
#include "scenes/scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

// Every heap allocation of the program, the library's included, passes through here.
static std::atomic<long> g_heapAllocations{0};

void *operator new(std::size_t size) {
  g_heapAllocations++;
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t size, std::align_val_t alignment) {
  g_heapAllocations++;
  const std::size_t a = std::size_t(alignment);
  if (void *p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace kyn_scenes;

class ScenesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitKYN2(0), 1); }
  void TearDown() override { dCloseKYN(); }
};

struct SceneShape {
  const char *name;
  size_t bodies;
  int steps;
};

// Body counts and run lengths of the scene table; a few frames of each stay finite.
TEST_F(ScenesTest, EveryScene_HasItsBodies_AndStaysFinite) {
  const SceneShape shapes[] = {
      {"pyramid20", 210, 600}, {"spheres8k", 8000, 300}, {"chain100", 100, 480}, {"chain100-step", 100, 480},
      {"pyramid20-fast1", 210, 600}, {"chain100-fast1", 100, 480}};
  for (const SceneShape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    const SceneDef *def = findScene(shape.name);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->steps, shape.steps);
    std::unique_ptr<Scene> s(def->build());
    EXPECT_EQ(s->bodies.size(), shape.bodies);
    for (int i = 0; i < 3; ++i) s->step();
    EXPECT_TRUE(s->allFinite());
  }
  EXPECT_EQ(findScene("nonesuch"), nullptr);
}

// Before the lowest layer reaches the ground (a 1.5 m fall, about 33 frames) every sphere falls freely. The
// integrator updates velocity first, so after n frames of length h the drop is g h^2 n (n + 1) / 2.
TEST_F(ScenesTest, Spheres_FallFreelyUntilTheyLand) {
  std::unique_ptr<Scene> s(findScene("spheres8k")->build());
  const int frames = 10;
  for (int i = 0; i < frames; ++i) s->step();
  const double h = 1.0 / 60.0;
  const double drop = 9.81 * h * h * frames * (frames + 1) / 2;
  double worst = 0;
  for (size_t i = 0; i < s->bodies.size(); ++i) {
    const dReal *p = dBodyGetPosition(s->bodies[i]);
    worst = std::max(worst, std::fabs((s->start[3 * i + 2] - p[2]) - drop));
    worst = std::max(worst, double(std::fabs(p[0] - s->start[3 * i]) + std::fabs(p[1] - s->start[3 * i + 1])));
  }
  EXPECT_LT(worst, 1e-3);
  EXPECT_EQ(spheresEscaped(*s), 0);
}

// The grid is centred over the origin, 1.1 m apart, lowest layer at z = 2, inside the arena walls.
TEST_F(ScenesTest, Spheres_StartOnTheGridInsideTheArena) {
  std::unique_ptr<Scene> s(findScene("spheres8k")->build());
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  for (size_t i = 0; i < s->bodies.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], double(s->start[3 * i + k]));
      hi[k] = std::max(hi[k], double(s->start[3 * i + k]));
    }
  EXPECT_NEAR(lo[0], -10.45, 1e-4);
  EXPECT_NEAR(hi[0], 10.45, 1e-4);
  EXPECT_NEAR(lo[1], -10.45, 1e-4);
  EXPECT_NEAR(hi[1], 10.45, 1e-4);
  EXPECT_NEAR(lo[2], 2.0, 1e-4);
  EXPECT_NEAR(hi[2], 2.0 + 19 * 1.1, 1e-4);
  // A sphere placed against a wall's inner face is pushed back in, never tunnels through it.
  dGeomID probe = dCreateSphere(nullptr, kSphereRadius);
  dGeomSetPosition(probe, kArenaHalfWidth - dReal(0.4), 0, 5);
  int touching = 0;
  for (dGeomID g : s->geoms) {
    if (dGeomGetBody(g) || dGeomGetClass(g) != dBoxClass) continue;
    dContactGeom c[4];
    int n = dCollide(probe, g, 4, c, sizeof(dContactGeom));
    for (int i = 0; i < n; ++i) EXPECT_LT(c[i].normal[0], -0.99);
    touching += n > 0;
  }
  EXPECT_EQ(touching, 1);
  dGeomDestroy(probe);
}

// A pyramid that stands keeps every cube within a small sag of its start (twenty layers of contacts, each a few
// millimetres deep); a cube that loses its support, falls through the ground or slides off drops or moves by
// a large part of its size.
TEST_F(ScenesTest, Pyramid_StandsOnTheGround) {
  std::unique_ptr<Scene> s(findScene("pyramid20")->build());
  for (int i = 0; i < 60; ++i) s->step();
  EXPECT_LT(pyramidDrift(*s), 0.25);
  EXPECT_TRUE(s->allFinite());
}

// The hinges hold the chain together while it swings: anchors stay together, the first at the world pivot.
TEST_F(ScenesTest, Chain_HingesHoldWhileItSwings) {
  for (const char *name : {"chain100", "chain100-step", "chain100-fast1"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Scene> s(findScene(name)->build());
    EXPECT_LT(chainGap(*s), 1e-5);
    for (int i = 0; i < 24; ++i) s->step();
    EXPECT_LT(chainGap(*s), 5e-3);
    dVector3 pivot;
    dJointGetHingeAnchor2(s->hinges[0], pivot);
    EXPECT_NEAR(pivot[0], 0, 1e-6);
    EXPECT_NEAR(pivot[2], 10, 1e-5);
    // Released horizontal, the chain falls: its free end has dropped below the pivot.
    EXPECT_LT(dBodyGetPosition(s->bodies.back())[2], 10);
  }
}

long g_hookAllocations = 0;
dAllocFunction *g_previousAlloc = nullptr;
dReallocFunction *g_previousRealloc = nullptr;
// Counting hooks in front of the installed ones, or of the run-time heap when none is (a null hook), so that
// blocks taken while they count are released by the same heap as all others.
void *countingAlloc(size_t size) {
  g_hookAllocations++;
  return g_previousAlloc ? g_previousAlloc(size) : std::malloc(size);
}
void *countingRealloc(void *ptr, size_t oldsize, size_t newsize) {
  g_hookAllocations++;
  return g_previousRealloc ? g_previousRealloc(ptr, oldsize, newsize) : std::realloc(ptr, newsize);
}

// Once a scene has reached its working size (the contact set of a resting pile, a swinging chain), a frame
// takes nothing from the heap: neither through the memory hooks nor through operator new.
TEST_F(ScenesTest, SteadyFrames_AllocateNothing) {
  g_previousAlloc = dGetAllocHandler();
  g_previousRealloc = dGetReallocHandler();
  for (const char *name : {"pyramid20", "chain100", "chain100-step", "chain100-fast1"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Scene> s(findScene(name)->build());
    for (int i = 0; i < 30; ++i) s->step();
    dSetAllocHandler(countingAlloc);
    dSetReallocHandler(countingRealloc);
    g_hookAllocations = 0;
    const long before = g_heapAllocations;
    for (int i = 0; i < 5; ++i) s->step();
    const long newCalls = g_heapAllocations - before;
    dSetAllocHandler(g_previousAlloc);
    dSetReallocHandler(g_previousRealloc);
    EXPECT_EQ(g_hookAllocations, 0);
    EXPECT_EQ(newCalls, 0);
  }
}

}  // namespace
