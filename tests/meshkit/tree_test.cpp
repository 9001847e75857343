// The kit's tree: structure (every triangle once, boxes enclosing what they hold, bounded depth) after build
// and refit, on ordinary and degenerate meshes; host layouts (strides, doubles); empty meshes.
#include <gtest/gtest.h>

#include "meshes.h"
#include "meshkit/node_tests.h"
#include "meshkit/tree_limits.h"

namespace meshkit_test {
namespace {

bool encloses(const Aabb& b, Vec3 p) {
  return b.lo.x <= p.x && p.x <= b.hi.x && b.lo.y <= p.y && p.y <= b.hi.y && b.lo.z <= p.z && p.z <= b.hi.z;
}
bool encloses(const Aabb& outer, const Aabb& inner) {
  for (int k = 0; k < 3; ++k)
    if (inner.lo[k] < outer.lo[k] || inner.hi[k] > outer.hi[k]) return false;
  return true;
}

// Walks the whole tree and checks its invariants: every triangle in exactly one leaf, every leaf's box around
// its triangles' vertices, every interior box around its children's boxes, children numbered after parents.
uint32_t checkStructure(const Tree& tree, uint32_t maxLeaf) {
  const MeshView& mesh = tree.mesh();
  std::vector<int> seen(mesh.triangleCount, 0);
  struct Item {
    ChildRef ref;
    Aabb box;
    uint32_t depth;
    uint32_t parent;
  };
  std::vector<Item> todo{{tree.root(), tree.bounds(), 1, 0}};
  uint32_t depth = 0;
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    depth = std::max(depth, it.depth);
    if (isLeaf(it.ref)) {
      EXPECT_LE(leafTriangleCount(it.ref), maxLeaf);
      for (uint32_t k = 0; k < leafTriangleCount(it.ref); ++k) {
        uint32_t t = tree.triangleOrder()[leafFirstSlot(it.ref) + k];
        EXPECT_LT(t, mesh.triangleCount);
        seen[t]++;
        Vec3 v[3];
        mesh.triangle(t, v);
        for (Vec3 p : v) EXPECT_TRUE(encloses(it.box, p)) << "triangle " << t;
      }
      continue;
    }
    EXPECT_LT(it.ref, tree.nodeCount());
    if (it.depth > 1) {
      EXPECT_GT(it.ref, it.parent);
    }
    const Node& n = tree.nodes()[it.ref];
    for (int c = 0; c < 2; ++c) {
      Aabb box = tree.childBox(n, c);
      if (it.depth > 1) {
        EXPECT_TRUE(encloses(it.box, box)) << "node " << it.ref;
      }
      todo.push_back({n.child[c], box, it.depth + 1, it.ref});
    }
  }
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) EXPECT_EQ(seen[t], 1) << "triangle " << t;
  EXPECT_EQ(depth, tree.depth());
  EXPECT_LE(depth, kMedianSplitDepth + 33);
  return depth;
}

TestMesh identicalTriangles(uint32_t n) {
  TestMesh m;
  m.addVertex({0, 0, 0});
  m.addVertex({1, 0, 0});
  m.addVertex({0, 1, 0});
  for (uint32_t t = 0; t < n; ++t) m.indices.insert(m.indices.end(), {0, 1, 2});
  return m;
}

// Triangles along a line with sizes growing geometrically: a mesh on which area-driven splits go deep.
TestMesh geometricStrip(uint32_t n) {
  TestMesh m;
  float x = 1e-3f;
  for (uint32_t t = 0; t < n; ++t, x *= 1.5f) {
    m.addVertex({x, 0, 0});
    m.addVertex({x * 1.2f, 0, 0});
    m.addVertex({x, x * 0.1f, 0});
    m.indices.insert(m.indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
  }
  return m;
}

TEST(TreeBuild, StructureHoldsOnOrdinaryAndDegenerateMeshes) {
  struct Mesh {
    const char* name;
    TestMesh mesh;
  };
  Mesh meshes[] = {{"soup", randomSoup(5000, 1)},
                   {"grid", waveGrid(40)},
                   {"one", randomSoup(1, 2)},
                   {"three", randomSoup(3, 3)},
                   {"identical", identicalTriangles(3000)},
                   {"strip", geometricStrip(200)}};
  for (const Mesh& m : meshes)
    for (uint32_t leaf : {1u, 4u, 16u}) {
      SCOPED_TRACE(std::string(m.name) + " leaf " + std::to_string(leaf));
      Tree tree;
      BuildSettings s;
      s.maxLeafTriangles = leaf;
      tree.build(m.mesh.view(), s);
      ASSERT_FALSE(tree.empty());
      ASSERT_LT(tree.nodeCount(), m.mesh.triangleCount());
      checkStructure(tree, leaf);
    }
}

TEST(TreeBuild, LeafSizeIsClampedAndTreesAreCompact) {
  TestMesh m = randomSoup(20000, 4);
  Tree tree;
  BuildSettings s;
  s.maxLeafTriangles = 1000;
  tree.build(m.view(), s);
  checkStructure(tree, kMaxLeafTriangles);
  s.maxLeafTriangles = 0;
  tree.build(m.view(), s);
  checkStructure(tree, 1);
  EXPECT_EQ(tree.nodeCount(), m.triangleCount() - 1);
  // A balanced-enough tree over random triangles: depth near log2 of the leaf count.
  EXPECT_LE(tree.depth(), 40u);
  EXPECT_EQ(tree.memoryBytes(), tree.nodeCount() * sizeof(Node) + m.triangleCount() * sizeof(uint32_t));
}

TEST(TreeRefit, BoxesFollowMovedVerticesAndTheStampChanges) {
  TestMesh m = waveGrid(30);
  Tree tree;
  tree.build(m.view());
  uint64_t built = tree.stamp();
  std::mt19937 rng(6);
  for (size_t i = 0; i < m.vertices.size(); i += 4)
    for (int k = 0; k < 3; ++k) m.vertices[i + k] = m.vertices[i + k] * 3 + uniform(rng, -0.5f, 0.5f);
  tree.refit();
  EXPECT_NE(tree.stamp(), built);
  checkStructure(tree, 4);
  Aabb box = tree.bounds();
  EXPECT_LT(box.lo.x, -2.9f);
  EXPECT_GT(box.hi.x, 2.9f);
}

// The same triangles given through interleaved single-precision records and through doubles: the same tree
// answers.
TEST(MeshViewLayouts, StridesAndDoublesGiveTheSameAnswers) {
  TestMesh m = randomSoup(3000, 5);
  struct Interleaved {
    float p[3];
    float normal[3];
    uint32_t color;
  };
  std::vector<Interleaved> iv(m.vertices.size() / 4);
  std::vector<double> dv;
  for (size_t v = 0; v < iv.size(); ++v) {
    for (int k = 0; k < 3; ++k) {
      iv[v].p[k] = m.vertices[4 * v + k];
      dv.push_back(m.vertices[4 * v + k]);
    }
  }
  struct Tri {
    uint32_t i[3];
    uint32_t material;
  };
  std::vector<Tri> tris(m.triangleCount());
  for (uint32_t t = 0; t < m.triangleCount(); ++t)
    for (int k = 0; k < 3; ++k) tris[t].i[k] = m.indices[3 * t + k];

  MeshView a = m.view(), b = a, c = a;
  b.vertices = iv.data();
  b.vertexStride = sizeof(Interleaved);
  b.indices = tris.data();
  b.triangleStride = sizeof(Tri);
  c.vertices = dv.data();
  c.vertexStride = 3 * sizeof(double);
  c.precision = VertexPrecision::Double;
  for (const MeshView* v : {&a, &b, &c}) EXPECT_TRUE(v->indicesInRange());

  Tree ta, tb, tc;
  ta.build(a);
  tb.build(b);
  tc.build(c);
  std::mt19937 rng(7);
  TriangleList ra, rb, rc;
  for (int q = 0; q < 50; ++q) {
    OrientedBox box{randomPoint(rng, -1, 1), randomPoint(rng, 0, 0.3f), randomRotation(rng)};
    Pose pose = Pose::identity();
    queryBox(ta, pose, box, ra);
    queryBox(tb, pose, box, rb);
    queryBox(tc, pose, box, rc);
    EXPECT_EQ(sorted(ra), sorted(rb));
    EXPECT_EQ(sorted(ra), sorted(rc));
    EXPECT_EQ(sorted(ra), bruteBox(c, pose, box));
  }
  tris[17].i[1] = static_cast<uint32_t>(iv.size());
  EXPECT_FALSE(b.indicesInRange());
}

TEST(TreeBuild, EmptyMeshAnswersNothing) {
  TestMesh m;
  Tree tree;
  tree.build(m.view());
  EXPECT_TRUE(tree.empty());
  TriangleList got{1, 2, 3};
  RayHitList hits{{1, 0, 0, 0}};
  TrianglePairList pairs{{1, 2}};
  Pose pose = Pose::identity();
  EXPECT_FALSE(querySphere(tree, pose, {{0, 0, 0}, 10}, got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(queryBox(tree, pose, {{0, 0, 0}, {1, 1, 1}, Mat3::identity()}, got));
  EXPECT_FALSE(queryRay(tree, pose, {{0, 0, -5}, {0, 0, 1}, 10}, {}, hits));
  EXPECT_TRUE(hits.empty());
  TestMesh other = randomSoup(10, 1);
  Tree full;
  full.build(other.view());
  EXPECT_FALSE(queryPairs(tree, pose, full, pose, pairs));
  EXPECT_TRUE(pairs.empty());
  full.clear();
  EXPECT_TRUE(full.empty());
  EXPECT_FALSE(querySphere(full, pose, {{0, 0, 0}, 10}, got));

  // A tree moved from is empty; the one moved to answers as the original did.
  Tree source;
  EXPECT_TRUE(source.build(other.view()));
  ASSERT_TRUE(querySphere(source, pose, {{0, 0, 0}, 10}, got));
  size_t all = got.size();
  Tree moved(std::move(source));
  EXPECT_TRUE(source.empty());
  EXPECT_FALSE(querySphere(source, pose, {{0, 0, 0}, 10}, got));
  EXPECT_TRUE(querySphere(moved, pose, {{0, 0, 0}, 10}, got));
  EXPECT_EQ(got.size(), all);

  // More triangles than leaves can address: refused, and the tree answers nothing (the arrays are not read).
  MeshView huge = other.view();
  huge.triangleCount = Tree::kMaxTriangles + 1;
  EXPECT_FALSE(moved.build(huge));
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(querySphere(moved, pose, {{0, 0, 0}, 10}, got));
}

}  // namespace
}  // namespace meshkit_test

namespace meshkit_test {
namespace {

// The ray walk's 4-lane test of both children against its one-side-at-a-time reference, on every node of a
// tree and rays of every kind (axis-parallel ones included): the same masks and entry parameters.
TEST(RayNodeLanes, LaneTestEqualsScalarReference) {
  TestMesh m = randomSoup(2000, 9);
  Tree tree;
  tree.build(m.view());
  std::mt19937 rng(10);
  int met[4] = {0, 0, 0, 0};
  for (int q = 0; q < 200; ++q) {
    Vec3 dir = randomPoint(rng, -1, 1);
    if (q % 4 == 1) dir.y = 0;
    if (q % 4 == 2) dir = {0, 0, q % 8 < 4 ? 1.0f : -1.0f};
    Ray ray{randomPoint(rng, -1.5f, 1.5f), dir, uniform(rng, 0.1f, 3.0f)};
    RayNodeTest test(ray, tree);
    for (uint32_t i = 0; i < tree.nodeCount(); ++i) {
      float a[2], b[2];
      int lanes = test.children(tree.nodes()[i], ray.length, a);
      int scalar = test.childrenScalar(tree.nodes()[i], ray.length, b);
      ASSERT_EQ(lanes, scalar) << "node " << i;
      for (int c = 0; c < 2; ++c)
        if (lanes & (1 << c)) {
          ASSERT_EQ(a[c], b[c]);
        }
      met[lanes]++;
    }
  }
  for (int mask = 0; mask < 4; ++mask) EXPECT_GT(met[mask], 0) << mask;
}

// The same for the sphere walk: both children in lanes against overlaps() of each child's box.
TEST(SphereNodeLanes, LaneTestEqualsScalarReference) {
  TestMesh m = randomSoup(2000, 11);
  Tree tree;
  tree.build(m.view());
  std::mt19937 rng(12);
  int met[4] = {0, 0, 0, 0};
  for (int q = 0; q < 200; ++q) {
    SphereNodeTest test(Sphere{randomPoint(rng, -1.2f, 1.2f), uniform(rng, 0.0f, 0.5f)});
    for (uint32_t i = 0; i < tree.nodeCount(); ++i) {
      const Node& n = tree.nodes()[i];
      int lanes = test.children(tree, n);
      int scalar = (test.overlaps(tree.childBox(n, 0)) ? 1 : 0) | (test.overlaps(tree.childBox(n, 1)) ? 2 : 0);
      ASSERT_EQ(lanes, scalar) << "node " << i;
      met[lanes]++;
    }
  }
  for (int mask = 0; mask < 4; ++mask) EXPECT_GT(met[mask], 0) << mask;
}

}  // namespace
}  // namespace meshkit_test
