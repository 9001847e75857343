// The kit's queries allocate nothing once their result lists and caches have grown: a counting global
// operator new watches a second round of the same queries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "meshes.h"

namespace {
// Replaces the global allocation operators so that every plain new in the test program raises a
// counter, then runs the same queries twice. The first pass lets the result lists and caches grow
// to the size they need; the second must leave the counter where it was.
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure, so a zero size asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc, so both delete forms must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace meshkit_test {
namespace {

TEST(Allocation, WarmQueriesAllocateNothing) {
  TestMesh a = randomSoup(5000, 51), b = waveGrid(40);
  Tree ta, tb;
  ta.build(a.view());
  tb.build(b.view());
  std::mt19937 rng(13);
  struct Round {
    Pose pose;
    Sphere sphere;
    OrientedBox box;
    Ray ray;
    Pose bInA;
  };
  // Inputs are drawn once up front, so both passes ask exactly the same questions.
  std::vector<Round> rounds(50);
  for (Round& r : rounds) {
    r.pose = randomPose(rng);
    r.sphere = {r.pose.apply(randomPoint(rng, -1, 1)), 0.2f};
    r.box = {r.pose.apply(randomPoint(rng, -1, 1)), {0.2f, 0.1f, 0.3f}, randomRotation(rng)};
    // The squares 0.2304 + 0.36 + 0.4096 add up to 1, so d is a unit vector, and the ray starts 2
    // units before its target point.
    Vec3 d = r.pose.rotation * Vec3{0.48f, 0.6f, 0.64f};
    r.ray = {r.pose.apply(randomPoint(rng, -1, 1)) - d * 2, d, 5};
    r.bInA = {randomRotation(rng), randomPoint(rng, -0.3f, 0.3f)};
  }
  TriangleList triangles;
  RayHitList hits;
  TrianglePairList pairs;
  SphereCache sphereCache;
  BoxCache boxCache;
  size_t reported = 0;
  long before = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // The baseline is read after the warm-up pass, so its growth is not counted.
    if (pass == 1) before = g_allocations.load();
    for (const Round& r : rounds) {
      querySphere(ta, r.pose, r.sphere, triangles, &sphereCache, true);
      reported += triangles.size();
      queryBox(ta, r.pose, r.box, triangles, &boxCache);
      reported += triangles.size();
      for (RayMode mode : {RayMode::First, RayMode::Closest, RayMode::All}) {
        queryRay(ta, r.pose, r.ray, {mode, false}, hits);
        reported += hits.size();
      }
      queryPairsRelative(ta, tb, r.bInA, pairs);
      reported += pairs.size();
    }
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  // Queries that found nothing would pass the zero check trivially; this rules that out.
  EXPECT_GT(reported, 1000u);
}

}  // namespace
}  // namespace meshkit_test
