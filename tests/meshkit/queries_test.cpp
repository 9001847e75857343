// The kit's queries held against brute-force scans over every triangle, on random soups and a grid, before
// and after a refit, with and without the coherence caches.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "meshes.h"

namespace meshkit_test {
namespace {

struct Case {
  const char* name;
  TestMesh (*make)();
  uint32_t maxLeaf;
};

TestMesh soup10k() { return randomSoup(10000, 7); }
TestMesh grid() { return waveGrid(70); }  // 9800 triangles

const Case kCases[] = {{"soup_leaf4", soup10k, 4}, {"soup_leaf1", soup10k, 1}, {"grid_leaf4", grid, 4}};

class KitVsBruteForce : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    mesh_ = GetParam().make();
    BuildSettings settings;
    settings.maxLeafTriangles = GetParam().maxLeaf;
    tree_.build(mesh_.view(), settings);
  }

  // Moves every vertex by up to `amount` along each axis and refits.
  void moveVerticesAndRefit(uint32_t seed, float amount) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < mesh_.vertices.size(); i += 4)
      for (int k = 0; k < 3; ++k) mesh_.vertices[i + k] += uniform(rng, -amount, amount);
    tree_.refit();
  }

  // Every query kind against brute force, with random mesh poses; extra candidates are counted and printed.
  void checkAllQueries(uint32_t seed) {
    std::mt19937 rng(seed);
    const MeshView view = mesh_.view();
    TriangleList got;
    size_t sphereExtra = 0, sphereTrue = 0, boxExtra = 0, boxTrue = 0;
    for (int q = 0; q < 60; ++q) {
      Pose pose = randomPose(rng);
      Sphere s{pose.apply(randomPoint(rng, -1.1f, 1.1f)), uniform(rng, 0.0f, 0.25f)};
      std::vector<uint32_t> expect = bruteSphere(view, pose, s);
      // Without triangle tests the query reports leaves: every true triangle, possibly more.
      bool any = querySphere(tree_, pose, s, got);
      ASSERT_EQ(any, !got.empty());
      std::vector<uint32_t> reported = sorted(got);
      ASSERT_TRUE(std::adjacent_find(reported.begin(), reported.end()) == reported.end()) << "duplicates";
      ASSERT_TRUE(std::includes(reported.begin(), reported.end(), expect.begin(), expect.end())) << "query " << q;
      sphereExtra += reported.size() - expect.size();
      sphereTrue += expect.size();
      // With triangle tests: exactly the true ones.
      querySphere(tree_, pose, s, got, nullptr, true);
      ASSERT_EQ(sorted(got), expect) << "query " << q;

      OrientedBox b{pose.apply(randomPoint(rng, -1.1f, 1.1f)), randomPoint(rng, 0.0f, 0.2f), randomRotation(rng)};
      expect = bruteBox(view, pose, b);
      for (bool full : {true, false}) {
        queryBox(tree_, pose, b, got, nullptr, true, full);
        ASSERT_EQ(sorted(got), expect) << "query " << q << " full " << full;
      }
      queryBox(tree_, pose, b, got, nullptr, false);
      reported = sorted(got);
      ASSERT_TRUE(std::includes(reported.begin(), reported.end(), expect.begin(), expect.end())) << "query " << q;
      boxExtra += reported.size() - expect.size();
      boxTrue += expect.size();
    }
    std::printf("[ %s ] sphere leaf candidates: %zu true, %zu extra; box leaf candidates: %zu true, %zu extra\n",
                GetParam().name, sphereTrue, sphereExtra, boxTrue, boxExtra);

    RayHitList hits;
    size_t hitCount = 0;
    for (int q = 0; q < 300; ++q) {
      Pose pose = randomPose(rng);
      // Rays from outside and inside the mesh's box, some towards a vertex of the mesh (edges and vertices).
      Vec3 from = randomPoint(rng, -1.5f, 1.5f);
      Vec3 to = q % 3 == 0 ? view.vertex(rng() % view.vertexCount) : randomPoint(rng, -1.5f, 1.5f);
      Vec3 dir = to - from;
      float len = std::sqrt(dot(dir, dir));
      if (len == 0) continue;
      dir = dir * (1 / len);
      Ray ray{pose.apply(from), pose.rotation * dir, q % 2 ? 1e30f : uniform(rng, 0.0f, 3.0f)};
      for (bool cull : {false, true}) {
        std::vector<RayHit> expect = bruteRay(view, pose, ray, cull);
        hitCount += expect.size();
        auto key = [](const RayHit& h) { return std::make_tuple(h.triangle, h.distance, h.u, h.v); };
        std::set<std::tuple<uint32_t, float, float, float>> expectSet;
        for (const RayHit& h : expect) expectSet.insert(key(h));

        queryRay(tree_, pose, ray, {RayMode::All, cull}, hits);
        std::set<std::tuple<uint32_t, float, float, float>> gotSet;
        for (const RayHit& h : hits) gotSet.insert(key(h));
        ASSERT_EQ(gotSet.size(), hits.size()) << "duplicate hits";
        ASSERT_EQ(gotSet, expectSet) << "ray " << q << " cull " << cull;

        ASSERT_EQ(queryRay(tree_, pose, ray, {RayMode::Closest, cull}, hits), !expect.empty());
        if (!expect.empty()) {
          RayHit best = *std::min_element(expect.begin(), expect.end(), [](const RayHit& a, const RayHit& b) {
            return a.distance < b.distance || (a.distance == b.distance && a.triangle < b.triangle);
          });
          ASSERT_EQ(hits.size(), 1u);
          ASSERT_EQ(key(hits[0]), key(best)) << "ray " << q << " cull " << cull;
        }

        ASSERT_EQ(queryRay(tree_, pose, ray, {RayMode::First, cull}, hits), !expect.empty());
        if (!expect.empty()) {
          ASSERT_EQ(hits.size(), 1u);
          ASSERT_EQ(expectSet.count(key(hits[0])), 1u) << "ray " << q;
        }
      }
    }
    EXPECT_GT(hitCount, 100u) << "the rays should meet the mesh";
  }

  TestMesh mesh_;
  Tree tree_;
};

TEST_P(KitVsBruteForce, QueriesReportWhatBruteForceFinds) { checkAllQueries(11); }

TEST_P(KitVsBruteForce, QueriesFollowMovedVerticesAfterRefit) {
  moveVerticesAndRefit(5, 0.08f);
  checkAllQueries(12);
}

INSTANTIATE_TEST_SUITE_P(Meshes, KitVsBruteForce, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Tree against tree: two 10k-triangle soups and the grid against a soup, in random relative poses that make
// them overlap, before and after moving the vertices of one.
TEST(TreePairs, PairsAreThoseOfBruteForce) {
  TestMesh a = randomSoup(10000, 21, 0.04f), b = randomSoup(10000, 22, 0.04f), g = waveGrid(70);
  Tree ta, tb, tg;
  ta.build(a.view());
  BuildSettings one;
  one.maxLeafTriangles = 1;
  tb.build(b.view(), one);
  tg.build(g.view());
  std::mt19937 rng(3);
  TrianglePairList got;
  size_t total = 0, leafTotal = 0;
  struct Run {
    const Tree* first;
    const TestMesh* firstMesh;
    const Tree* second;
    const TestMesh* secondMesh;
  };
  const Run runs[] = {{&ta, &a, &tb, &b}, {&tg, &g, &ta, &a}};
  for (int round = 0; round < 2; ++round) {
    for (const Run& run : runs)
      for (int q = 0; q < 2; ++q) {
        Pose pa = randomPose(rng);
        Pose bInA{randomRotation(rng), randomPoint(rng, -0.5f, 0.5f)};
        Pose pb{pa.rotation * bInA.rotation, pa.apply(bInA.position)};
        auto expect = brutePairs(run.firstMesh->view(), run.secondMesh->view(), bInA);
        std::sort(expect.begin(), expect.end());
        total += expect.size();
        queryPairsRelative(*run.first, *run.second, bInA, got);
        std::vector<std::pair<uint32_t, uint32_t>> reported;
        for (const TrianglePair& p : got) reported.push_back({p.first, p.second});
        std::sort(reported.begin(), reported.end());
        ASSERT_EQ(reported, expect) << "round " << round << " pose " << q;

        // The same placement given by the two world poses: the same pairs, up to rounding of the relative pose.
        queryPairs(*run.first, pa, *run.second, pb, got, false);
        std::set<std::pair<uint32_t, uint32_t>> leafPairs;
        for (const TrianglePair& p : got) leafPairs.insert({p.first, p.second});
        ASSERT_EQ(leafPairs.size(), got.size()) << "duplicate pairs";
        size_t missing = 0;
        for (const auto& p : expect) missing += leafPairs.count(p) == 0;
        EXPECT_EQ(missing, 0u) << "leaf pairs must cover the intersecting pairs";
        leafTotal += leafPairs.size();
      }
    // Move one mesh's vertices in place and refit.
    for (size_t i = 0; i < a.vertices.size(); i += 4)
      for (int k = 0; k < 3; ++k) a.vertices[i + k] += uniform(rng, -0.05f, 0.05f);
    ta.refit();
  }
  EXPECT_GT(total, 500u);
  std::printf("[ pairs ] %zu intersecting pairs; leaf pairs without triangle tests: %zu (%zu extra)\n", total,
              leafTotal, leafTotal - total);
}

// The coherence caches: a volume drifting in small steps is answered from the cache while it stays inside the
// remembered fat volume, and every answer still holds every triangle it overlaps, also across a refit.
TEST(Coherence, CachedAnswersHoldEveryOverlappingTriangle) {
  TestMesh m = randomSoup(10000, 31);
  Tree tree;
  tree.build(m.view());
  std::mt19937 rng(8);
  SphereCache sphereCache;
  BoxCache boxCache;
  TriangleList sphereGot, boxGot, previous;
  int sphereReused = 0, boxReused = 0;
  Pose pose = randomPose(rng);
  Vec3 c{0.1f, -0.2f, 0.3f};
  Mat3 rot = randomRotation(rng);
  for (int step = 0; step < 200; ++step) {
    c = c + randomPoint(rng, -0.004f, 0.004f);
    if (step == 100) {
      for (size_t i = 0; i < m.vertices.size(); i += 4) m.vertices[i] += 0.01f;
      tree.refit();
    }
    Sphere s{pose.apply(c), 0.2f};
    previous = sphereGot;
    querySphere(tree, pose, s, sphereGot, &sphereCache);
    sphereReused += sphereGot == previous;
    std::vector<uint32_t> reported = sorted(sphereGot), expect = bruteSphere(m.view(), pose, s);
    ASSERT_TRUE(std::includes(reported.begin(), reported.end(), expect.begin(), expect.end())) << "step " << step;

    OrientedBox b{pose.apply(c), {0.15f, 0.1f, 0.2f}, rot};
    previous = boxGot;
    queryBox(tree, pose, b, boxGot, &boxCache);
    boxReused += boxGot == previous;
    reported = sorted(boxGot);
    expect = bruteBox(m.view(), pose, b);
    ASSERT_TRUE(std::includes(reported.begin(), reported.end(), expect.begin(), expect.end())) << "step " << step;
  }
  EXPECT_GT(sphereReused, 50);
  EXPECT_GT(boxReused, 50);
  TriangleList got;

  // A cache used on another tree, or after reset, never hands out the other tree's list.
  Tree other;
  TestMesh far = randomSoup(100, 32);
  for (size_t i = 0; i < far.vertices.size(); i += 4) far.vertices[i] += 10;
  other.build(far.view());
  EXPECT_FALSE(querySphere(other, pose, Sphere{pose.apply(c), 0.2f}, got, &sphereCache));
  sphereCache.release();
  EXPECT_TRUE(querySphere(tree, pose, Sphere{pose.apply(c), 0.2f}, got, &sphereCache));
}

// The pose convention checked from outside the kit: triangles carried to the world by the mesh pose, decided
// there with a margin for rounding.
TEST(Frames, MeshPoseCarriesTrianglesToTheWorld) {
  TestMesh m = randomSoup(2000, 41);
  Tree tree;
  tree.build(m.view());
  std::mt19937 rng(9);
  TriangleList got;
  RayHitList hits;
  for (int q = 0; q < 50; ++q) {
    Pose pose = randomPose(rng);
    Sphere s{pose.apply(randomPoint(rng, -1, 1)), 0.3f};
    querySphere(tree, pose, s, got, nullptr, true);
    std::set<uint32_t> reported(got.begin(), got.end());
    for (uint32_t t = 0; t < m.triangleCount(); ++t) {
      Vec3 tri[3];
      m.view().triangle(t, tri);
      for (Vec3& v : tri) v = pose.apply(v);
      float d = std::sqrt(pointTriangleDistanceSquared(s.center, tri));
      if (d < s.radius - 1e-4f) {
        ASSERT_TRUE(reported.count(t)) << t;
      }
      if (d > s.radius + 1e-4f) {
        ASSERT_FALSE(reported.count(t)) << t;
      }
    }
    Vec3 dir = pose.rotation * Vec3{0.6f, 0.0f, 0.8f};
    Ray ray{pose.apply(randomPoint(rng, -1, 1)) - dir * 2, dir, 10};
    if (queryRay(tree, pose, ray, {RayMode::All, false}, hits))
      for (const RayHit& h : hits) {
        Vec3 tri[3];
        m.view().triangle(h.triangle, tri);
        for (Vec3& v : tri) v = pose.apply(v);
        Vec3 onTriangle = tri[0] * (1 - h.u - h.v) + tri[1] * h.u + tri[2] * h.v;
        Vec3 onRay = ray.origin + ray.direction * h.distance;
        Vec3 d = onTriangle - onRay;
        ASSERT_LT(dot(d, d), 1e-8f);
      }
  }
}

}  // namespace
}  // namespace meshkit_test
