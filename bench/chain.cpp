// Time per step of both steppers on hinged chains of 10, 50, 100 and 1000 links.
//
// The chain is the `chain100` benchmark scene at other lengths: boxes of 1 x 0.2 x 0.2 m and 1 kg along x,
// link i centred at x = i + 0.5, z = 10, each hinged to the next about y at their shared end, the first
// hinged to the world at (0, 0, 10); released horizontal under gravity (0, 0, -9.81), steps of 1/240 s,
// 20 iterations for the quick stepper, no collisions. Prints one line per run:
//
//   scene=chain100 engine=kyn stepper=quick links=100 steps=480 ms_per_step=... median_ms=...
//   median_us_per_link=... gap=... allocs_after_warmup=0
//
// `gap` is the largest distance between the two ends of a hinge after the last step (m);
// `allocs_after_warmup` counts the memory-hook allocations of all steps after the first.
// Usage: kyn_bench_chain [max_seconds_per_run]   (default 2; a run stops early when it exceeds it)
#include <algorithm>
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

struct Chain {
  dWorldID world;
  std::vector<dJointID> hinges;
};

Chain makeChain(int links) {
  Chain chain;
  chain.world = dWorldCreate();
  dWorldSetGravity(chain.world, 0, 0, -9.81f);
  dWorldSetERP(chain.world, 0.2f);
  dWorldSetCFM(chain.world, 1e-5f);
  dWorldSetQuickStepNumIterations(chain.world, 20);
  dBodyID previous = nullptr;
  for (int i = 0; i < links; ++i) {
    dBodyID b = dBodyCreate(chain.world);
    dMass m;
    dMassSetBoxTotal(&m, 1, 1, 0.2f, 0.2f);
    dBodySetMass(b, &m);
    dBodySetPosition(b, i + 0.5f, 0, 10);
    dJointID j = dJointCreateHinge(chain.world, nullptr);
    dJointAttach(j, b, previous);
    dJointSetHingeAnchor(j, (dReal)i, 0, 10);
    dJointSetHingeAxis(j, 0, 1, 0);
    chain.hinges.push_back(j);
    previous = b;
  }
  return chain;
}

double largestGap(const Chain &chain) {
  double gap = 0;
  for (dJointID j : chain.hinges) {
    dVector3 a1, a2;
    dJointGetHingeAnchor(j, a1);
    dJointGetHingeAnchor2(j, a2);
    const double dx = a1[0] - a2[0], dy = a1[1] - a2[1], dz = a1[2] - a2[2];
    gap = std::fmax(gap, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return gap;
}

void run(int links, bool quick, double maxSeconds) {
  const dReal h = 1.0f / 240.0f;
  const int maxSteps = 480;
  Chain chain = makeChain(links);

  // The first step sizes the world's scratch; it is timed with the rest but not counted as an allocation.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int steps = 0;
  size_t allocsAfterWarmup = 0;
  std::vector<double> stepMs;
  while (steps < maxSteps) {
    const size_t before = g_allocations;
    const Clock::time_point stepStart = Clock::now();
    if (quick)
      dWorldQuickStep(chain.world, h);
    else
      dWorldStep(chain.world, h);
    stepMs.push_back(1000.0 * std::chrono::duration<double>(Clock::now() - stepStart).count());
    if (steps > 0) allocsAfterWarmup += g_allocations - before;
    ++steps;
    if (steps >= 3 && std::chrono::duration<double>(Clock::now() - start).count() > maxSeconds) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double msPerStep = 1000.0 * seconds / steps;
  // The median step is the figure to compare: the machine may be busy with other work.
  std::sort(stepMs.begin(), stepMs.end());
  const double medianMs = stepMs[stepMs.size() / 2];

  char scene[32];
  if (links == 100)
    std::snprintf(scene, sizeof(scene), quick ? "chain100" : "chain100-step");
  else
    std::snprintf(scene, sizeof(scene), quick ? "chain%d" : "chain%d-step", links);
  std::printf("scene=%s engine=kyn stepper=%s links=%d steps=%d ms_per_step=%.4f median_ms=%.4f "
              "median_us_per_link=%.3f gap=%.5f allocs_after_warmup=%zu\n",
              scene, quick ? "quick" : "exact", links, steps, msPerStep, medianMs, 1000.0 * medianMs / links,
              largestGap(chain), allocsAfterWarmup);
  std::fflush(stdout);
  dWorldDestroy(chain.world);
}

}  // namespace

int main(int argc, char **argv) {
  const double maxSeconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  dSetAllocHandler(countingAlloc);
  dSetReallocHandler(countingRealloc);
  dSetFreeHandler(releasing);
  dInitKYN();
  const int lengths[] = {10, 50, 100, 1000};
  for (int quick = 1; quick >= 0; --quick)
    for (int links : lengths) run(links, quick != 0, maxSeconds);
  dCloseKYN();
  return 0;
}
