// Mesh data: building from the three array forms, the host-data checks, the edge and vertex flags of
// preprocessing, the flag buffer, refitting, and the trimesh geom's box, getters and data exchange.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "support.h"
#include "trimesh/trimesh.h"

namespace {

using meshtest::Mesh;

class MeshData : public meshtest::Library {};

// Triangle t owns edge (a, b) when its flag byte has that edge's bit.
bool ownsEdge(const Mesh &m, const unsigned char *flags, int t, int a, int b) {
  for (int k = 0; k < 3; ++k) {
    const int u = int(m.indices[3 * t + k]), v = int(m.indices[3 * t + (k + 1) % 3]);
    if ((u == a && v == b) || (u == b && v == a)) return (flags[t] & (1 << k)) != 0;
  }
  return false;
}

// How many triangles own each undirected edge of the mesh.
std::map<std::pair<int, int>, int> edgeOwners(const Mesh &m, const unsigned char *flags) {
  std::map<std::pair<int, int>, int> owners;
  for (int t = 0; t < m.triangleCount(); ++t)
    for (int k = 0; k < 3; ++k) {
      const int u = int(m.indices[3 * t + k]), v = int(m.indices[3 * t + (k + 1) % 3]);
      owners[{std::min(u, v), std::max(u, v)}] += ownsEdge(m, flags, t, u, v) ? 1 : 0;
    }
  return owners;
}

TEST_F(MeshData, SquareOfTwoTrianglesOwnsNeitherTheFlatDiagonalNorItsVertices) {
  Mesh m;
  meshtest::square(m, 1);
  dTriMeshDataID d = m.build();
  unsigned char *buf = nullptr;
  int len = -1;
  dGeomTriMeshDataGetBuffer(d, &buf, &len);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 2);
  dGeomTriMeshDataPreprocess(d);
  dGeomTriMeshDataGetBuffer(d, &buf, &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf[0], 19);  // edges 0-1, 1-2 and vertex 1
  EXPECT_EQ(buf[1], 38);  // edges 2-3, 3-0 and vertex 3
  unsigned char *again = nullptr;
  dGeomTriMeshDataPreprocess(d);
  dGeomTriMeshDataGetBuffer(d, &again, &len);
  EXPECT_EQ(again, buf);
  EXPECT_EQ(again[0], 19);
  m.build();  // a new build forgets (and releases) the flags
  dGeomTriMeshDataGetBuffer(d, &buf, &len);
  EXPECT_EQ(buf, nullptr);
}

TEST_F(MeshData, ClosedTetrahedronOwnsEveryEdgeOnceAndInsideOutOwnsNothing) {
  Mesh out;
  meshtest::tetrahedron(out);
  dGeomTriMeshDataPreprocess(out.build());
  unsigned char *flags;
  int len;
  dGeomTriMeshDataGetBuffer(out.data, &flags, &len);
  const auto owners = edgeOwners(out, flags);
  EXPECT_EQ(owners.size(), 6u);
  for (const auto &e : owners) EXPECT_EQ(e.second, 1) << e.first.first << "-" << e.first.second;
  for (int v = 0; v < 4; ++v) {
    bool used = false;
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 3; ++k)
        if (int(out.indices[3 * t + k]) == v && (flags[t] & (8 << k))) used = true;
    EXPECT_TRUE(used) << "vertex " << v;
  }

  Mesh in;
  meshtest::tetrahedron(in, true);
  dGeomTriMeshDataPreprocess(in.build());
  dGeomTriMeshDataGetBuffer(in.data, &flags, &len);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(flags[t], 0) << t;
}

// A closed box: its 12 cube edges are convex and owned once each; the 6 face diagonals are flat and owned by
// no triangle, so no vertex (every corner touches a diagonal) is used.
TEST_F(MeshData, ClosedBoxOwnsEachConvexEdgeOnce) {
  Mesh m;
  meshtest::box(m, 1, 2, 3);
  dGeomTriMeshDataPreprocess(m.build());
  unsigned char *flags;
  int len;
  dGeomTriMeshDataGetBuffer(m.data, &flags, &len);
  int convex = 0, flat = 0;
  for (const auto &e : edgeOwners(m, flags)) {
    // A cube edge joins corners differing in one coordinate bit (vertex index bit).
    const int diff = e.first.first ^ e.first.second;
    const bool cubeEdge = diff == 1 || diff == 2 || diff == 4;
    if (cubeEdge) {
      ++convex;
      EXPECT_EQ(e.second, 1);
    } else {
      ++flat;
      EXPECT_EQ(e.second, 0);
    }
  }
  EXPECT_EQ(convex, 12);
  EXPECT_EQ(flat, 6);
  for (int t = 0; t < len; ++t) EXPECT_EQ(flags[t] & 56, 0);
}

TEST_F(MeshData, TriangleCountIsIndexCountOverThree) {
  Mesh m;
  meshtest::square(m, 1);
  m.indices.push_back(0);  // a seventh index
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  m.data = d;
  dGeomTriMeshDataBuildSimple(d, m.vertices.data(), 4, m.indices.data(), 7);
  dGeomID g = dCreateTriMesh(nullptr, d, nullptr, nullptr, nullptr);
  EXPECT_EQ(dGeomTriMeshGetTriangleCount(g), 2);
  dGeomTriMeshDataBuildSimple(d, m.vertices.data(), 4, m.indices.data(), 6);
  EXPECT_EQ(dGeomTriMeshGetTriangleCount(g), 2);
  dGeomDestroy(g);
}

// Single and double arrays with interleaved strides describe the same mesh.
TEST_F(MeshData, SingleAndDoubleArraysGiveTheSameTriangles) {
  struct VertexF { float p[3]; float extra; int tag; };
  struct VertexD { double p[3]; double extra; };
  const VertexF vf[3] = {{{0, 0, 0}, 9, 1}, {{2, 0, 0}, 9, 2}, {{0, 3, 1}, 9, 3}};
  const VertexD vd[3] = {{{0, 0, 0}, 9}, {{2, 0, 0}, 9}, {{0, 3, 1}, 9}};
  const dTriIndex idx[4] = {0, 1, 2, 77};  // stride 16: the fourth entry is not an index
  dTriMeshDataID single = dGeomTriMeshDataCreate(), dbl = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(single, vf, sizeof(VertexF), 3, idx, 3, 16);
  dGeomTriMeshDataBuildDouble(dbl, vd, sizeof(VertexD), 3, idx, 3, 16);
  dGeomID a = dCreateTriMesh(nullptr, single, nullptr, nullptr, nullptr);
  dGeomID b = dCreateTriMesh(nullptr, dbl, nullptr, nullptr, nullptr);
  dGeomSetPosition(a, 1, 1, 1);
  dGeomSetPosition(b, 1, 1, 1);
  dVector3 va[3], vb[3];
  dGeomTriMeshGetTriangle(a, 0, &va[0], &va[1], &va[2]);
  dGeomTriMeshGetTriangle(b, 0, &vb[0], &vb[1], &vb[2]);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(va[k][i], vb[k][i]);
  EXPECT_EQ(va[2][1], 4);
  EXPECT_EQ(va[2][2], 2);
  dVector3 p;
  dGeomTriMeshGetPoint(a, 0, 0, 1, p);
  EXPECT_EQ(p[1], 4);
  dGeomTriMeshGetPoint(a, 0, 1, 0, p);
  EXPECT_EQ(p[0], 3);
  dGeomDestroy(a);
  dGeomDestroy(b);
  dGeomTriMeshDataDestroy(single);
  dGeomTriMeshDataDestroy(dbl);
}

using MeshDataDeath = MeshData;

// Indices and strides are the host's data: an index past the vertex count is refused before anything reads
// through it.
TEST_F(MeshDataDeath, IndexPastTheVertexCountIsABadArgument) {
  Mesh m;
  meshtest::square(m, 1);
  m.indices[4] = 4;
  dTriMeshDataID d = dGeomTriMeshDataCreate();
  m.data = d;
  EXPECT_DEATH(dGeomTriMeshDataBuildSimple(d, m.vertices.data(), 4, m.indices.data(), 6),
               "Bad argument\\(s\\) in dGeomTriMeshDataBuildSingle1\\(\\)");
  EXPECT_DEATH(dGeomTriMeshDataBuildSingle(d, m.vertices.data(), 8, 4, m.indices.data(), 6, 12),
               "Bad argument\\(s\\) in dGeomTriMeshDataBuildSingle1\\(\\)");
  EXPECT_DEATH(dGeomTriMeshDataPreprocess(nullptr), "argument not trimesh data in dGeomTriMeshDataPreprocess\\(\\)");
  EXPECT_DEATH(dGeomTriMeshDataBuildSimple(nullptr, m.vertices.data(), 4, m.indices.data(), 6),
               "argument not trimesh data in dGeomTriMeshDataBuildSingle1\\(\\)");
  dGeomID sphere = dCreateSphere(nullptr, 1);
  EXPECT_DEATH(dGeomTriMeshGetData(sphere), "argument not a trimesh in dGeomTriMeshGetData\\(\\)");
  EXPECT_DEATH(dGeomTriMeshSetLastTransform(sphere, nullptr), "geom not trimesh in dGeomTriMeshSetLastTransform\\(\\)");
  EXPECT_DEATH(dGeomTriMeshGetLastTransform(nullptr), "Bad argument\\(s\\) in dGeomTriMeshGetLastTransform\\(\\)");
  dGeomDestroy(sphere);
}

// A host buffer replaces the computed one (which is released) and is released with the data.
TEST_F(MeshData, FlagBufferInstalledByTheHostBelongsToTheData) {
  Mesh m;
  meshtest::square(m, 1);
  dTriMeshDataID d = m.build();
  dGeomTriMeshDataPreprocess(d);
  unsigned char *buf = static_cast<unsigned char *>(dAlloc(2));
  buf[0] = buf[1] = 255;
  dGeomTriMeshDataSetBuffer(d, buf);
  dGeomTriMeshDataSetBuffer(d, buf);  // the same buffer again is kept
  unsigned char *got;
  int len;
  dGeomTriMeshDataGetBuffer(d, &got, &len);
  EXPECT_EQ(got, buf);
  EXPECT_EQ(got[1], 255);
  int normals[2] = {1, 2};
  dGeomTriMeshDataSet(d, TRIMESH_FACE_NORMALS, normals);
  EXPECT_EQ(dGeomTriMeshDataGet(d, TRIMESH_FACE_NORMALS), normals);
  EXPECT_EQ(dGeomTriMeshDataGet(d, 1), nullptr);
}

TEST_F(MeshData, RotatedGeomSwapsItsBoxSizes) {
  Mesh m;
  meshtest::box(m, 2, 4, 6, 1, 0, 0);
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dReal aabb[6];
  dGeomGetAABB(g, aabb);
  EXPECT_FLOAT_EQ(aabb[0], 0);
  EXPECT_FLOAT_EQ(aabb[1], 2);
  EXPECT_FLOAT_EQ(aabb[3] - aabb[2], 4);
  dMatrix3 R;
  dRFromAxisAndAngle(R, 0, 0, 1, dPI / 2);
  dGeomSetRotation(g, R);
  dGeomGetAABB(g, aabb);
  EXPECT_NEAR(aabb[1] - aabb[0], 4, 1e-5);
  EXPECT_NEAR(aabb[3] - aabb[2], 2, 1e-5);
  EXPECT_NEAR(aabb[2], 0, 1e-5);  // the centre (1, 0, 0) turned onto (0, 1, 0)
  dGeomDestroy(g);
}

// Moving vertices in place and updating: queries see the new places, and so does the geom's box.
TEST_F(MeshData, UpdateFollowsVerticesMovedInPlace) {
  Mesh m;
  meshtest::square(m, 1);
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dGeomID s = dCreateSphere(nullptr, 0.5f);
  dGeomSetPosition(s, 0, 0, 5.4f);
  dContactGeom c[4];
  EXPECT_EQ(dCollide(g, s, 4, c, sizeof(dContactGeom)), 0);
  for (int v = 0; v < 4; ++v) m.vertices[4 * v + 2] = 5;
  dGeomTriMeshDataUpdate(m.data);
  dGeomMoved(g);
  dReal aabb[6];
  dGeomGetAABB(g, aabb);
  EXPECT_FLOAT_EQ(aabb[4], 5);
  EXPECT_FLOAT_EQ(aabb[5], 5);
  ASSERT_EQ(dCollide(g, s, 4, c, sizeof(dContactGeom)), 1);
  EXPECT_NEAR(c[0].depth, 0.1, 1e-5);
  dGeomDestroy(s);
  dGeomDestroy(g);
}

// Exchanging the data of a geom in a space: the geom's box is recomputed before the next space collision,
// and coherence entries holding the old mesh's triangles are gone.
TEST_F(MeshData, SetDataMovesTheGeomAndForgetsItsCaches) {
  Mesh small, far;
  meshtest::square(small, 1);
  meshtest::square(far, 1, 10);
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dGeomID g = dCreateTriMesh(space, small.build(), nullptr, nullptr, nullptr);
  dGeomTriMeshEnableTC(g, dSphereClass, 1);
  dGeomID s = dCreateSphere(space, 0.5f);
  dGeomSetPosition(s, 0.2f, 0.1f, 10.4f);
  int pairs = 0;
  auto count = [](void *data, dGeomID, dGeomID) { ++*static_cast<int *>(data); };
  dSpaceCollide(space, &pairs, count);
  EXPECT_EQ(pairs, 0);
  dContactGeom c[2];
  dGeomSetPosition(s, 0.2f, 0.1f, 0.4f);
  EXPECT_EQ(dCollide(g, s, 2, c, sizeof(dContactGeom)), 1);
  dGeomTriMeshSetData(g, far.build());
  EXPECT_EQ(dGeomTriMeshGetData(g), far.data);
  dGeomSetPosition(s, 0.2f, 0.1f, 10.4f);
  dSpaceCollide(space, &pairs, count);
  EXPECT_EQ(pairs, 1);
  ASSERT_EQ(dCollide(g, s, 2, c, sizeof(dContactGeom)), 1);
  EXPECT_NEAR(c[0].pos[2], 10, 1e-5);
  dSpaceDestroy(space);
}

TEST_F(MeshData, CoherenceFlagsAndCaches) {
  Mesh m;
  meshtest::square(m, 5);
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dGeomTriMeshEnableTC(g, dSphereClass, 2);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dSphereClass), 0);
  dGeomTriMeshEnableTC(g, dSphereClass, 1);
  dGeomTriMeshEnableTC(g, dCapsuleClass, 1);
  dGeomTriMeshEnableTC(g, dCylinderClass, 1);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dSphereClass), 1);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dCapsuleClass), 1);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dBoxClass), 0);
  EXPECT_EQ(dGeomTriMeshIsTCEnabled(g, dCylinderClass), 0);
  dMatrix4 T;
  for (int i = 0; i < 16; ++i) T[i] = dReal(i);
  EXPECT_EQ(dGeomTriMeshGetLastTransform(g)[5], 0);
  dGeomTriMeshSetLastTransform(g, T);
  EXPECT_EQ(dGeomTriMeshGetLastTransform(g)[15], 15);
  // Coherent answers agree with fresh ones while a sphere moves about.
  dGeomID s = dCreateSphere(nullptr, 0.5f);
  dGeomID fresh = dCreateTriMesh(nullptr, m.data, nullptr, nullptr, nullptr);
  for (int step = 0; step < 50; ++step) {
    dGeomSetPosition(s, -2 + 0.08f * step, 1 - 0.03f * step, 0.45f);
    dContactGeom a, b;
    ASSERT_EQ(dCollide(g, s, 1, &a, sizeof a), dCollide(fresh, s, 1, &b, sizeof b));
    EXPECT_FLOAT_EQ(a.depth, b.depth);
  }
  dGeomTriMeshClearTCCache(g);
  dGeomDestroy(fresh);
  dGeomDestroy(s);
  dGeomDestroy(g);
}

}  // namespace

namespace {

// Host memory hooks whose blocks sit 16 bytes into their own allocations: a block released through any other
// path than the hooks (or a foreign block released through them) is an invalid free.
std::set<void *> g_hooked;
int g_foreignFrees = 0;
void *hookedAlloc(size_t size) {
  char *p = static_cast<char *>(std::malloc(size + 16)) + 16;
  g_hooked.insert(p);
  return p;
}
void *hookedRealloc(void *ptr, size_t oldsize, size_t newsize) {
  void *p = hookedAlloc(newsize);
  if (ptr) {
    std::memcpy(p, ptr, std::min(oldsize, newsize));
    g_hooked.erase(ptr);
    std::free(static_cast<char *>(ptr) - 16);
  }
  return p;
}
void hookedFree(void *ptr, size_t) {
  if (!g_hooked.erase(ptr)) {
    ++g_foreignFrees;
    return;
  }
  std::free(static_cast<char *>(ptr) - 16);
}

// The colliders' process-wide scratch, warmed up before the host installs its hooks and grown after, is never
// taken from or given back through them; every block the hooks hand out comes back through them.
TEST_F(MeshData, CollidersScratchStaysOffTheHostsMemoryHooks) {
  Mesh m;
  meshtest::terrain(m, 10, 0.5, [](double x, double) { return 0.1 * x; });
  dGeomID mesh = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dGeomID s = dCreateSphere(nullptr, 0.4f);
  dGeomSetPosition(s, 0, 0, 0.3f);
  dContactGeom c[8];
  EXPECT_EQ(dCollide(mesh, s, 8, c, sizeof(dContactGeom)), 1);

  dSetAllocHandler(hookedAlloc);
  dSetReallocHandler(hookedRealloc);
  dSetFreeHandler(hookedFree);
  {
    Mesh other;
    meshtest::terrain(other, 30, 0.2, [](double, double y) { return 0.05 * y; });
    dGeomID second = dCreateTriMesh(nullptr, other.build(), nullptr, nullptr, nullptr);
    static dGeomID nestedMesh, nestedShape;
    nestedMesh = second;
    nestedShape = dCreateCapsule(nullptr, 0.2f, 1);
    dGeomSetPosition(nestedShape, 0.5f, 0.5f, 0.1f);
    dGeomTriMeshSetCallback(mesh, [](dGeomID, dGeomID, int) {
      dContactGeom inner[64];
      dCollide(nestedMesh, nestedShape, 64, inner, sizeof(dContactGeom));
      return 1;
    });
    dGeomID b = dCreateBox(nullptr, 1, 1, 1);
    dGeomSetPosition(b, 0, 0, 0.4f);
    EXPECT_GT(dCollide(mesh, b, 8, c, sizeof(dContactGeom)), 0);
    EXPECT_GT(dCollide(second, mesh, 8, c, sizeof(dContactGeom)), 0);
    dGeomDestroy(b);
    dGeomDestroy(nestedShape);
    dGeomDestroy(second);
  }
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
  EXPECT_TRUE(g_hooked.empty()) << g_hooked.size() << " blocks of the hooks not given back through them";
  EXPECT_EQ(g_foreignFrees, 0);
  dGeomDestroy(s);
  dGeomDestroy(mesh);
}

}  // namespace

namespace {

// One coherence entry per other geom met while coherence is on: three spheres leave three, a second
// collision with one of them adds none; boxes, capsules and cylinders share the box entries; clearing
// empties them.
TEST_F(MeshData, CoherenceEntriesPerOtherGeom) {
  Mesh m;
  meshtest::square(m, 5);
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dxTriMesh *mesh = static_cast<dxTriMesh *>(g);
  dGeomTriMeshEnableTC(g, dSphereClass, 1);
  dGeomTriMeshEnableTC(g, dBoxClass, 1);
  dContactGeom c[8];
  std::vector<dGeomID> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(dCreateSphere(nullptr, 0.5f));
    dGeomSetPosition(others.back(), dReal(i), 0, 0.4f);
    EXPECT_EQ(dCollide(g, others.back(), 8, c, sizeof(dContactGeom)), 1);
  }
  EXPECT_EQ(dCollide(g, others[1], 8, c, sizeof(dContactGeom)), 1);
  EXPECT_EQ(mesh->SphereTCCache.size(), 3u);
  others.push_back(dCreateBox(nullptr, 1, 1, 1));
  others.push_back(dCreateCapsule(nullptr, 0.3f, 1));
  others.push_back(dCreateCylinder(nullptr, 0.3f, 1));
  for (std::size_t i = 3; i < others.size(); ++i) {
    dGeomSetPosition(others[i], dReal(i) - 4, 1, 0.45f);
    EXPECT_GT(dCollide(g, others[i], 8, c, sizeof(dContactGeom)), 0);
  }
  EXPECT_EQ(mesh->BoxTCCache.size(), 3u);
  EXPECT_EQ(mesh->CapsuleTCCache.size(), 0u);
  dGeomTriMeshClearTCCache(g);
  EXPECT_EQ(mesh->SphereTCCache.size(), 0u);
  EXPECT_EQ(mesh->BoxTCCache.size(), 0u);
  for (dGeomID o : others) dGeomDestroy(o);
  dGeomDestroy(g);
}

}  // namespace
