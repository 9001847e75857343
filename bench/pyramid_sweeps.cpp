// The best form's pyramid over seeds of the sweeps' visiting order and over sweep counts: what the drift is
// made of and what a step costs.
//
//   kyn_bench_pyramid_sweeps [--sweeps N] [--tolerance T] [--max M] [--blocks 0|1] [--batched 0|1]
//                            [--warm F] [--match D] [--seeds K] [--first S] [--steps St]
//
// The pyramid of the scene benchmark with warm starting (share F of the force, 1; contacts matched within
// D m, the library's 0.05 m unless given), joint blocks, batched rows (or row by row with --batched 0), N
// fixed sweeps (18), sweeps to the tolerance T (1e-4 m/s; 0: none) up to M sweeps in all (100) and contact
// blocks on or off (off). Seeds S to S + K - 1 (0 to 3): with batched rows seed 0 is the batched sweeps' own
// start and the others start their order generator elsewhere; row by row the seed is the library's random
// seed. Each seed prints the drift, the top cube's sinking, the largest sideways displacement along x and
// along y (across the pyramid's depth), the largest tilt of a cube's z axis, the sweeps run per step and the
// wall time per step; a summary line the mean and worst drift, how many seeds stayed within the scene's
// 0.015 m, and the means of sweeps and time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kyn/kyn.h>

#include "scenes/scenes.h"
#include "solver/batched_rows.h"
#include "world/records.h"

using namespace kyn_scenes;

int main(int argc, char **argv) {
  int sweeps = 18, seeds = 4, firstSeed = 0, steps = 600, blocks = 0, batched = 1, maxSweeps = 100;
  double tolerance = 1e-4, warm = 1, match = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sweeps")) sweeps = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--tolerance")) tolerance = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seeds")) seeds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--first")) firstSeed = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--steps")) steps = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--blocks")) blocks = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--batched")) batched = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--max")) maxSweeps = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--warm")) warm = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--match")) match = std::atof(argv[i + 1]);
  }
  dInitKYN2(0);
  const SceneDef *def = findScene("pyramid20");
  double sumDrift = 0, worstDrift = 0, sumMs = 0, sumSweeps = 0;
  int within = 0;  // seeds whose drift is the scene's 0.015 m or less
  for (int seed = firstSeed; seed < firstSeed + seeds; ++seed) {
    dRandSetSeed(batched ? 0 : unsigned(seed));
    Scene *s = def->build();
    dWorldSetQuickStepWarmStart(s->world, dReal(warm));
    if (match >= 0) dWorldSetQuickStepContactMatchDistance(s->world, dReal(match));
    dWorldSetQuickStepJointBlocks(s->world, 1);
    dWorldSetQuickStepBatchedRows(s->world, batched);
    dWorldSetQuickStepMaxIterations(s->world, maxSweeps);
    dWorldSetQuickStepNumIterations(s->world, sweeps);
    dWorldSetQuickStepContactBlocks(s->world, blocks);
    if (tolerance > 0) dWorldSetQuickStepTolerance(s->world, dReal(tolerance));
    if (seed > 0) s->world->qs.batch_seed = dxBatchSeedStart ^ (0x85ebca6bu * unsigned(seed));
    long sweepsRun = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) {
      s->step();
      sweepsRun += s->world->qs.sweeps_run;
    }
    auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / steps;
    double drift = s->largestDrift(), sideX = 0, sideY = 0, topSink = 0, tilt = 0;
    for (size_t b = 0; b < s->bodies.size(); ++b) {
      const dReal *p = dBodyGetPosition(s->bodies[b]);
      const double dx = p[0] - s->start[3 * b], dy = p[1] - s->start[3 * b + 1];
      sideX = std::fmax(sideX, std::fabs(dx));
      sideY = std::fmax(sideY, std::fabs(dy));
      const dReal *R = dBodyGetRotation(s->bodies[b]);
      tilt = std::fmax(tilt, std::sqrt(double(R[2]) * R[2] + double(R[6]) * R[6]));
    }
    {
      const dReal *p = dBodyGetPosition(s->bodies.back());
      topSink = s->start[3 * (s->bodies.size() - 1) + 2] - p[2];
    }
    std::printf("seed=%d sweeps=%d drift=%.4f top_sink=%.4f side_x=%.4f side_y=%.4f tilt=%.5f sweeps_per_step=%.1f ms_per_step=%.3f\n",
                seed, sweeps, drift, topSink, sideX, sideY, tilt, double(sweepsRun) / steps, ms);
    std::fflush(stdout);
    sumDrift += drift;
    sumMs += ms;
    sumSweeps += double(sweepsRun) / steps;
    within += drift <= 0.015;
    if (drift > worstDrift) worstDrift = drift;
    delete s;
  }
  std::printf("summary sweeps=%d tolerance=%g blocks=%d batched=%d warm=%g mean_drift=%.4f worst_drift=%.4f "
              "within_0.015=%d/%d sweeps_per_step=%.1f mean_ms=%.3f\n",
              sweeps, tolerance, blocks, batched, warm, sumDrift / seeds, worstDrift, within, seeds,
              sumSweeps / seeds, sumMs / seeds);
  dCloseKYN();
  return 0;
}
