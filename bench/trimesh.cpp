// Time per step of 500 mixed bodies (spheres, boxes, capsules) resting on a rough terrain mesh of 100k
// triangles, beside the same bodies on a flat two-triangle mesh and on a plane. (The mesh kit's own
// benchmark sets its tree queries beside brute-force scans of every triangle.)
//
// The bodies (1 kg each, 0.25 m spheres, 0.5 x 0.4 x 0.3 m boxes, 0.15 m x 0.4 m capsules) are dropped in a
// grid 1 m above the surface and settled for 3 s of steps of 1/60 s; the timed steps follow: collision in a
// hash space, contact joints (dContactApprox1, mu 0.8, up to 4 per pair), dWorldQuickStep with 20 iterations.
// Prints one line per floor:
//
//   scene=terrain100k engine=kyn floor=terrain triangles=100352 bodies=500 steps=120 ms_per_step=...
//   below=0 allocs_per_step=...
//
// The terrain runs twice, the second time with the mesh's temporal coherence for spheres and boxes (boxes,
// capsules) switched on. `below` counts bodies under the surface at the end; `allocs_per_step` counts memory-hook allocations of
// the timed steps. Usage: kyn_bench_trimesh [timed_steps]   (default 120)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <kyn/kyn.h>

namespace {

size_t g_allocations = 0;
void *countingAlloc(size_t size) {
  ++g_allocations;
  return std::malloc(size);
}
void *countingRealloc(void *ptr, size_t, size_t newsize) {
  ++g_allocations;
  return std::realloc(ptr, newsize);
}
void releasing(void *ptr, size_t) { std::free(ptr); }

double terrainHeight(double x, double y) {
  return 0.005 * (x * x + y * y) + 0.4 * std::sin(0.7 * x) * std::cos(0.5 * y) + 0.1 * std::sin(3.1 * x + 2.3 * y);
}

struct Scene {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
  std::vector<dReal> vertices;
  std::vector<dTriIndex> indices;
  dTriMeshDataID data = nullptr;
  std::vector<dBodyID> bodies;
  bool flat = false;
};

void nearCallback(void *data, dGeomID a, dGeomID b) {
  Scene *s = static_cast<Scene *>(data);
  dContact c[4];
  const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
  for (int k = 0; k < n; ++k) {
    c[k].surface = dSurfaceParameters{};
    c[k].surface.mode = dContactApprox1;
    c[k].surface.mu = 0.8f;
    dJointAttach(dJointCreateContact(s->world, s->contacts, &c[k]), dGeomGetBody(a), dGeomGetBody(b));
  }
}

// floor: 0 terrain, 1 flat two-triangle mesh, 2 plane.
void build(Scene &s, int floor, int gridCells, bool coherent) {
  s.world = dWorldCreate();
  dWorldSetGravity(s.world, 0, 0, -9.81f);
  dWorldSetCFM(s.world, 1e-5f);
  dWorldSetContactSurfaceLayer(s.world, 0.001f);
  dWorldSetQuickStepNumIterations(s.world, 20);
  dWorldSetAngularDamping(s.world, 0.02f);
  s.space = dHashSpaceCreate(nullptr);
  s.contacts = dJointGroupCreate(0);
  s.flat = floor != 0;
  const double size = 40, cell = size / gridCells;
  if (floor == 0) {
    for (int j = 0; j <= gridCells; ++j)
      for (int i = 0; i <= gridCells; ++i) {
        const double x = -size / 2 + i * cell, y = -size / 2 + j * cell;
        s.vertices.insert(s.vertices.end(), {dReal(x), dReal(y), dReal(terrainHeight(x, y)), 0});
      }
    for (int j = 0; j < gridCells; ++j)
      for (int i = 0; i < gridCells; ++i) {
        const dTriIndex a = dTriIndex(j * (gridCells + 1) + i), b = a + 1, c = a + dTriIndex(gridCells) + 2,
                        d = a + dTriIndex(gridCells) + 1;
        s.indices.insert(s.indices.end(), {a, b, c, a, c, d});
      }
  } else if (floor == 1) {
    const dReal h = dReal(size / 2);
    s.vertices = {-h, -h, 0, 0, h, -h, 0, 0, h, h, 0, 0, -h, h, 0, 0};
    s.indices = {0, 1, 2, 0, 2, 3};
  }
  if (floor < 2) {
    s.data = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSimple(s.data, s.vertices.data(), int(s.vertices.size() / 4), s.indices.data(),
                                int(s.indices.size()));
    dGeomID mesh = dCreateTriMesh(s.space, s.data, nullptr, nullptr, nullptr);
    if (coherent) {
      dGeomTriMeshEnableTC(mesh, dSphereClass, 1);
      dGeomTriMeshEnableTC(mesh, dBoxClass, 1);
    }
  } else {
    dCreatePlane(s.space, 0, 0, 1, 0);
  }
  for (int i = 0; i < 500; ++i) {
    const double x = -12 + 1.2 * (i % 20), y = -12 + 1.2 * (i / 20) * 0.8;
    const double z = (s.flat ? 0 : terrainHeight(x, y)) + 1 + 0.1 * (i % 7);
    dBodyID b = dBodyCreate(s.world);
    dMass m;
    dGeomID g;
    switch (i % 3) {
      case 0: g = dCreateSphere(s.space, 0.25f); dMassSetSphereTotal(&m, 1, 0.25f); break;
      case 1: g = dCreateBox(s.space, 0.5f, 0.4f, 0.3f); dMassSetBoxTotal(&m, 1, 0.5f, 0.4f, 0.3f); break;
      default: g = dCreateCapsule(s.space, 0.15f, 0.4f); dMassSetCapsuleTotal(&m, 1, 3, 0.15f, 0.4f); break;
    }
    dBodySetMass(b, &m);
    dBodySetPosition(b, dReal(x), dReal(y), dReal(z));
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, dReal(0.3 * (i % 5)), 0, dReal(0.4 * (i % 4)));
    dBodySetRotation(b, R);
    dGeomSetBody(g, b);
    s.bodies.push_back(b);
  }
}

void step(Scene &s) {
  dSpaceCollide(s.space, &s, &nearCallback);
  dWorldQuickStep(s.world, 1.0f / 60);
  dJointGroupEmpty(s.contacts);
}

void destroy(Scene &s) {
  dJointGroupDestroy(s.contacts);
  dSpaceDestroy(s.space);
  dWorldDestroy(s.world);
  dGeomTriMeshDataDestroy(s.data);
}

void run(const char *floorName, int floor, int gridCells, int timedSteps, bool coherent = false) {
  Scene s;
  build(s, floor, gridCells, coherent);
  for (int i = 0; i < 180; ++i) step(s);
  g_allocations = 0;
  dSetAllocHandler(countingAlloc);
  dSetReallocHandler(countingRealloc);
  dSetFreeHandler(releasing);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < timedSteps; ++i) step(s);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const size_t allocs = g_allocations;
  int below = 0;
  for (std::size_t i = 0; i < s.bodies.size(); ++i) {
    const dReal *p = dBodyGetPosition(s.bodies[i]);
    if (p[2] < (s.flat ? 0 : terrainHeight(p[0], p[1])) - 0.05) ++below;
  }
  std::printf("scene=terrain100k engine=kyn floor=%s%s triangles=%zu bodies=%zu steps=%d ms_per_step=%.3f below=%d "
              "allocs_per_step=%.1f\n",
              floorName, coherent ? " coherence=on" : "", s.indices.size() / 3, s.bodies.size(), timedSteps,
              ms / timedSteps, below, double(allocs) / timedSteps);
  destroy(s);
  dSetAllocHandler(nullptr);
  dSetReallocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  const int timedSteps = argc > 1 ? std::atoi(argv[1]) : 120;
  dInitKYN();
  run("terrain", 0, 224, timedSteps);  // 224 x 224 cells: 100352 triangles
  run("terrain", 0, 224, timedSteps, true);
  run("flatmesh", 1, 1, timedSteps);
  run("plane", 2, 1, timedSteps);
  dCloseKYN();
  return 0;
}
