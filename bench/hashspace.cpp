// Time of one hash-space pair search over N moving spheres at a fixed density, for N = 1k, 10k, 100k. The scene
// grows with N (the cube's volume is proportional to N), so a broad phase linear in N costs the same per sphere.
#include <benchmark/benchmark.h>

#include <kyn/collision.h>
#include <kyn/collision_space.h>
#include <kyn/kyninit.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Sphere {
  dGeomID geom;
  dReal pos[3];
  dReal vel[3];
};

void countPair(void *data, dGeomID, dGeomID) { ++*static_cast<long *>(data); }

// Spheres of radius 0.1 to 1 m, 0.05 per cubic metre, moving at up to 1 m per frame and wrapping round the cube.
void BM_HashSpaceCollide(benchmark::State &state) {
  dInitKYN();
  const int count = int(state.range(0));
  const dReal side = std::cbrt(dReal(count) / dReal(0.05));
  std::mt19937 rng(42);
  std::uniform_real_distribution<dReal> unit(0, 1);

  dSpaceID space = dHashSpaceCreate(nullptr);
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
  dSpaceCollide(space, &pairs, countPair);  // reach the working size before timing
  pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (Sphere &s : spheres) {
      for (int k = 0; k < 3; k++) {
        s.pos[k] += s.vel[k];
        if (s.pos[k] < 0) s.pos[k] += side;
        if (s.pos[k] >= side) s.pos[k] -= side;
      }
      dGeomSetPosition(s.geom, s.pos[0], s.pos[1], s.pos[2]);
    }
    state.ResumeTiming();
    dSpaceCollide(space, &pairs, countPair);
  }
  state.counters["pairs/frame"] = benchmark::Counter(double(pairs) / double(state.iterations()));
  state.counters["ns/geom"] =
      benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                         benchmark::Counter::kInvert);
  dSpaceDestroy(space);
  dCloseKYN();
}

BENCHMARK(BM_HashSpaceCollide)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
