// The four spaces side by side: time of one dSpaceCollide over N moving spheres at a fixed density, and the
// pairs it reports, for N = 10k and 100k.
//
//   kyn_bench_spaces [N...]      none: 10000 100000
//
// One line per space and N:
//   bench=spaces space=<kind> geoms=<n> frames=<n> ms_per_collide=<wall ms> pairs_per_frame=<n>
// Spheres of radius 0.1 to 1 m, 0.05 per cubic metre, move by up to 1 m per axis each frame and wrap round the
// cube. The time covers dSpaceCollide alone (clean-up of the moved geoms included), not the moves. Every space
// must report the same pairs; the simple space tests every pair and runs one frame at 100k geoms.
#include <kyn/collision.h>
#include <kyn/collision_space.h>
#include <kyn/kyninit.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Sphere {
  dGeomID geom;
  dReal pos[3];
  dReal vel[3];
};

void countPair(void *data, dGeomID, dGeomID) { ++*static_cast<long *>(data); }

dSpaceID makeSpace(int kind, dReal side, int count) {
  switch (kind) {
    case 0:
      return dSimpleSpaceCreate(nullptr);
    case 1:
      return dHashSpaceCreate(nullptr);
    case 2:
      return dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    default: {
      // About four geoms per leaf.
      int depth = 1;
      while (depth < 10 && std::pow(4.0, depth) * 4 < count) depth++;
      const dVector3 center = {side / 2, side / 2, side / 2, 0}, extents = {side / 2, side / 2, side / 2, 0};
      return dQuadTreeSpaceCreate(nullptr, center, extents, depth);
    }
  }
}

const char *const kNames[] = {"simple", "hash", "sap", "quadtree"};

void run(int kind, int count) {
  const dReal side = std::cbrt(dReal(count) / dReal(0.05));
  std::mt19937 rng(42);
  std::uniform_real_distribution<dReal> unit(0, 1);
  dSpaceID space = makeSpace(kind, side, count);
  std::vector<Sphere> spheres(count);
  for (Sphere &s : spheres) {
    s.geom = dCreateSphere(space, dReal(0.1) + dReal(0.9) * unit(rng));
    for (int k = 0; k < 3; k++) {
      s.pos[k] = side * unit(rng);
      s.vel[k] = 2 * unit(rng) - 1;
    }
    dGeomSetPosition(s.geom, s.pos[0], s.pos[1], s.pos[2]);
  }
  long pairs = 0;
  dSpaceCollide(space, &pairs, countPair);  // the working size
  const int frames = kind == 0 ? (count > 20000 ? 1 : 3) : (count > 20000 ? 10 : 40);
  pairs = 0;
  double seconds = 0;
  for (int f = 0; f < frames; f++) {
    for (Sphere &s : spheres) {
      for (int k = 0; k < 3; k++) {
        s.pos[k] += s.vel[k];
        if (s.pos[k] < 0) s.pos[k] += side;
        if (s.pos[k] >= side) s.pos[k] -= side;
      }
      dGeomSetPosition(s.geom, s.pos[0], s.pos[1], s.pos[2]);
    }
    const auto start = std::chrono::steady_clock::now();
    dSpaceCollide(space, &pairs, countPair);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("bench=spaces space=%s geoms=%d frames=%d ms_per_collide=%.3f pairs_per_frame=%ld\n", kNames[kind],
              count, frames, 1000 * seconds / frames, pairs / frames);
  std::fflush(stdout);
  dSpaceDestroy(space);
}

}  // namespace

int main(int argc, char **argv) {
  dInitKYN();
  std::vector<int> counts;
  for (int i = 1; i < argc; i++) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 100000};
  for (int count : counts)
    for (int kind = 0; kind < 4; kind++) run(kind, count);
  dCloseKYN();
  return 0;
}
