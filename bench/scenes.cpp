// Scene benchmark: whole-world workloads timed frame by frame through the public interface.
//
//   kyn_bench_scenes [--best|--local N] [SCENE...]  SCENE = pyramid20, spheres8k, chain100, chain100-step,
//                                                   pyramid20-fast1, chain100-fast1, car; none: all
//   kyn_bench_scenes --scaling [--batched] [--local N [--local-only]] [--side N]... [--svg FILE]
//                                             cost per body of 1k, 4k, 16k and 64k spheres in an arena
//
// Each scene prints one line of key=value fields:
//   scene=<name> engine=kyn bodies=<n> steps=<n> ms_per_step=<wall ms> <figure>=<value>
// The time covers the stepping loop alone: broad and narrow phase, contact joint creation, the step and
// emptying the contact group, for every step. Building the scene and the quality figure are not timed. The
// scenes themselves are in scenes/scenes.cpp.
//
// --best runs the same scenes with the library's opt-in features of kyn/extensions.h switched on the way a
// host would switch them on, and adds variant=best features=<list> to each line.
//
// --scaling drops 4 layers of spheres (radius 0.5 m, 1.1 m apart) into a walled arena sized to hold them at
// the same density, for 1024, 4096, 16384 and 65536 bodies (--side N: N x N x 4 bodies instead, repeatable),
// and prints per size the wall time per body and step, the median over the frames of the second of the two
// simulated seconds, of the hash space alone (boxes brought up to date, pairs searched and reported to a
// counting callback), of the whole collision pass (the same, the narrow phase and contact joint creation) and
// of the quick step (with emptying the contact group). --svg also draws the three. --batched runs the quick
// step with batched rows (kyn/extensions.h) instead of the default row-by-row sweeps.
// --local N sweeps large islands in local order, N sweeps of a block in a row (kyn/extensions.h): in the
// scaling runs each size is run again that way (its own line and a fourth series in the plot), and, without
// --best, the scenes run that way (local_sweeps=N added to each line). --local-only leaves out the scaling runs
// of the default form (for profiling the local one alone).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scenes/scenes.h"

namespace {

using namespace kyn_scenes;

// ---- the best form -----------------------------------------------------------------------------------------

// Warm starting with the contacts matched to the previous step's: a stack or chain keeps converging from one
// step to the next instead of starting from zero forces each step, so fewer sweeps reach the same quality
// where a scene allows it (a host picks its sweeps for its scene). The stack carries the whole force: a
// share below 1 takes a part of every resting contact's load away each step, which the sweeps must find
// again (at 0.95 the tolerance is met in no step). Sweeps to a tolerance (the stack's only) give a step that
// starts cold (the first ones) or is struck the sweeps it needs: without them no fixed count up to 12 keeps
// the pyramid within 0.015 m on more than one seed in twelve, and capping them at 24 a step lets it sway by
// centimetres. Joint blocks solve each hinge's five rows together, so a chain converges in fewer sweeps;
// scenes of contacts alone have no blocks. Batched rows: the sweeps solve eight rows that share no body at a
// time. Contact blocks solve the four normal rows of each box face together once per sweep: the pyramid's
// faces carry their load evenly and its sway across its depth stays small; without them (batched or row by
// row) it sways by up to 0.016 m at any sweep count tried.
constexpr dReal kBestWarmStart = dReal(0.9);
struct BestSweeps {
  const char *scene;
  int iterations;
  dReal warmStart;
  dReal tolerance;  // m/s per sweep; 0: the fixed sweeps alone
};
// The pyramid's drift is mostly its settling into the contacts' surface layer, 20 layers deep: 0.0141 to
// 0.0146 m after its 600 steps, so that a sway across its depth of more than about 4 mm takes it past
// 0.015 m. How far it sways varies with the visiting order at every sweep count and tolerance tried; over 72
// seeds of the batched sweeps' order, 3 fixed sweeps and the tolerance 6e-5 m/s (12.8 sweeps a step on
// average) kept 67 within 0.015 m (the worst 0.0154 m), against 61 for 8 and 1e-4 (12.9 a step), 60 for 2
// and 6e-5 (11.5) and 58 for 4 and 6e-5 (11.5). The spheres stay in their arena at any count from 1 up;
// at 6 sweeps the deepest one sinks 18 mm into the ground, as at 8 (17 mm; 10 mm at the default form's 20),
// at 4 sweeps 42 mm. The chain keeps its hinges within 1.6 mm over 24 seeds of the library's random order
// at 7 sweeps (the worst 1.33 mm), on 20 of them at 6; a share of 0.9 of the force holds them closest (1.0
// leaves 4.9 mm at 6 sweeps, 0.85 2.1 mm).
const BestSweeps kBestSweeps[] = {{"pyramid20", 3, 1, dReal(6e-5)},
                                  {"spheres8k", 6, kBestWarmStart, 0},
                                  {"chain100", 7, kBestWarmStart, 0},
                                  {"chain100-step", 20, kBestWarmStart, 0}};
const char *g_scene = "";

// The fields the best form adds to a scene's line: the features its world has switched on.
const char *bestFeatures(const char *scene) {
  for (const BestSweeps &b : kBestSweeps)
    if (std::strcmp(b.scene, scene) == 0 && b.tolerance > 0)
      return "variant=best features=warm_start,sweep_tolerance,joint_blocks,batched_rows,contact_blocks";
  return "variant=best features=warm_start,joint_blocks,batched_rows,contact_blocks";
}

// --local N without --best: the default form with local sweeps of N.
int g_localSweeps = 0;
void configureLocal(Scene &s) { dWorldSetQuickStepLocalSweeps(s.world, g_localSweeps); }

void configureBest(Scene &s) {
  dWorldSetQuickStepWarmStart(s.world, kBestWarmStart);
  dWorldSetQuickStepJointBlocks(s.world, 1);
  dWorldSetQuickStepBatchedRows(s.world, 1);
  dWorldSetQuickStepContactBlocks(s.world, 1);
  for (const BestSweeps &b : kBestSweeps)
    if (std::strcmp(b.scene, g_scene) == 0) {
      dWorldSetQuickStepNumIterations(s.world, b.iterations);
      dWorldSetQuickStepWarmStart(s.world, b.warmStart);
      if (b.tolerance > 0) dWorldSetQuickStepTolerance(s.world, b.tolerance);
    }
}

// ---- scaling -----------------------------------------------------------------------------------------------

struct ScalingResult {
  int bodies;
  double contactsPerBody;
  double pairsPerBody;  // reported by the hash space
  double hashNs;        // per body and step: the boxes brought up to date and the pairs searched
  double collideNs;     // the whole collision pass: the same, the narrow phase and the contact joints
  double stepNs;
};

void countingPairCallback(void *data, dGeomID, dGeomID) { ++*static_cast<long *>(data); }

// The scenes' near callback, counting the contacts it creates.
long g_contacts = 0;
void countingNearCallback(void *data, dGeomID o1, dGeomID o2) {
  Scene *scene = static_cast<Scene *>(data);
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  if (!b1 && !b2) return;
  dContact contact[kMaxContactsPerPair];
  std::memset(contact, 0, sizeof contact);
  const int n = dCollide(o1, o2, kMaxContactsPerPair, &contact[0].geom, sizeof(dContact));
  for (int i = 0; i < n; ++i) {
    contact[i].surface.mode = dContactApprox1;
    contact[i].surface.mu = scene->friction;
    dJointAttach(dJointCreateContact(scene->world, scene->contacts, &contact[i]), b1, b2);
  }
  g_contacts += n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

ScalingResult runScaling(int side, bool batched, int local) {
  const int layers = 4;
  const dReal spacing = dReal(1.1);
  const dReal half = dReal(side) * spacing / 2 + dReal(0.5);  // inner faces of the walls
  dRandSetSeed(0);
  Scene s(dReal(1.0 / 60.0), 20, false);
  s.friction = dReal(0.5);
  if (batched) dWorldSetQuickStepBatchedRows(s.world, 1);
  dWorldSetQuickStepLocalSweeps(s.world, local);
  s.useHashSpace();
  s.addGeom(dCreatePlane(s.space, 0, 0, 1, 0), nullptr);
  const dReal wallHeight = 10, wallThickness = 1;
  const dReal wallCentre = half + wallThickness / 2, wallLength = 2 * (half + wallThickness);
  for (int sign = -1; sign <= 1; sign += 2) {
    dGeomID wx = s.addGeom(dCreateBox(s.space, wallThickness, wallLength, wallHeight), nullptr);
    dGeomSetPosition(wx, sign * wallCentre, 0, wallHeight / 2);
    dGeomID wy = s.addGeom(dCreateBox(s.space, wallLength, wallThickness, wallHeight), nullptr);
    dGeomSetPosition(wy, 0, sign * wallCentre, wallHeight / 2);
  }
  dMass mass;
  dMassSetSphereTotal(&mass, 1, dReal(0.5));
  const dReal offset = dReal(side - 1) / 2;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      for (int k = 0; k < layers; ++k) {
        // A small stagger per layer so that the spheres do not stand in exact columns.
        const dReal x = (dReal(i) - offset) * spacing + dReal(0.05) * dReal(k & 1);
        const dReal y = (dReal(j) - offset) * spacing + dReal(0.05) * dReal((k >> 1) & 1);
        dBodyID b = s.addBody(x, y, dReal(0.6) + dReal(k) * spacing, mass);
        s.addGeom(dCreateSphere(s.space, dReal(0.5)), b);
      }
  const int settle = 60, measured = 60;
  for (int i = 0; i < settle; ++i) s.step();
  std::vector<double> hash, collide, step;  // ns per frame
  long contacts = 0, pairs = 0, again = 0;
  for (int i = 0; i < measured; ++i) {
    // The hash space alone, as a host's collide meets it: the moved geoms' boxes brought up to date and the
    // pairs searched and reported to a callback that only counts them. Then the same search again, and the
    // collision pass proper, which also searches: the narrow phase and the contact joints are the difference.
    auto t0 = std::chrono::steady_clock::now();
    dSpaceCollide(s.space, &pairs, &countingPairCallback);
    auto t1 = std::chrono::steady_clock::now();
    dSpaceCollide(s.space, &again, &countingPairCallback);
    auto t2 = std::chrono::steady_clock::now();
    g_contacts = 0;
    dSpaceCollide(s.space, &s, &countingNearCallback);
    auto t3 = std::chrono::steady_clock::now();
    contacts += g_contacts;

    dWorldQuickStep(s.world, s.stepSize);
    dJointGroupEmpty(s.contacts);
    auto t4 = std::chrono::steady_clock::now();
    const auto ns = [](auto from, auto to) { return std::chrono::duration<double, std::nano>(to - from).count(); };
    hash.push_back(ns(t0, t1));
    collide.push_back(ns(t0, t1) + ns(t2, t3) - ns(t1, t2));
    step.push_back(ns(t3, t4));
  }
  ScalingResult r;
  r.bodies = int(s.bodies.size());
  r.contactsPerBody = double(contacts) / measured / r.bodies;
  r.pairsPerBody = double(pairs) / measured / r.bodies;
  // Medians over the frames: on a shared machine a frame now and then runs much slower than the rest.
  r.hashNs = median(hash) / r.bodies;
  r.collideNs = median(collide) / r.bodies;
  r.stepNs = median(step) / r.bodies;
  return r;
}

// A line chart of the costs per body against the body count (log scale).
bool writeScalingSvg(const char *path, const std::vector<ScalingResult> &results,
                     const std::vector<ScalingResult> &localResults, int localSweeps) {
  FILE *f = std::fopen(path, "w");
  if (!f) return false;
  const double W = 720, H = 400, left = 80, right = 220, top = 40, bottom = 60;
  double ymax = 0;
  for (const ScalingResult &r : results) ymax = std::fmax(ymax, std::fmax(r.collideNs, r.stepNs));
  for (const ScalingResult &r : localResults) ymax = std::fmax(ymax, r.stepNs);
  ymax = std::ceil(ymax * 1.15 / 1000) * 1000;
  const double x0 = std::log2(double(results.front().bodies)), x1 = std::log2(double(results.back().bodies));
  const double span = x1 > x0 ? x1 - x0 : 1;
  auto px = [&](int bodies) { return left + (std::log2(double(bodies)) - x0) / span * (W - left - right); };
  auto py = [&](double ns) { return H - bottom - ns / ymax * (H - top - bottom); };
  std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" font-family=\"sans-serif\" "
                  "font-size=\"13\">\n", W, H);
  std::fprintf(f, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  std::fprintf(f, "<text x=\"%g\" y=\"24\" font-size=\"15\">Cost per body and step, spheres in an arena</text>\n", left);
  for (int t = 0; t <= 4; ++t) {
    const double ns = ymax * t / 4, y = py(ns);
    std::fprintf(f, "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#ddd\"/>\n", left, y, W - right, y);
    std::fprintf(f, "<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%g</text>\n", left - 6, y + 4, ns);
  }
  for (const ScalingResult &r : results) {
    const double x = px(r.bodies);
    std::fprintf(f, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">%dk</text>\n", x, H - bottom + 20, r.bodies / 1024);
  }
  std::fprintf(f, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">bodies</text>\n", (left + W - right) / 2, H - 15);
  std::fprintf(f, "<text x=\"18\" y=\"%g\" transform=\"rotate(-90 18 %g)\" text-anchor=\"middle\">ns per body and "
                  "step</text>\n", (top + H - bottom) / 2, (top + H - bottom) / 2);
  // The quick step with local sweeps, when measured, is a fourth series from its own runs.
  const int kSeries = localResults.empty() ? 3 : 4;
  const char *colour[4] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
  char localLabel[48];
  std::snprintf(localLabel, sizeof localLabel, "quick step, local %d", localSweeps);
  const char *label[4] = {"quick step", "collision pass", "hash space alone", localLabel};
  auto value = [](const ScalingResult &r, int series) {
    return series == 0 || series == 3 ? r.stepNs : series == 1 ? r.collideNs : r.hashNs;
  };
  for (int series = 0; series < kSeries; ++series) {
    const std::vector<ScalingResult> &shown = series == 3 ? localResults : results;
    // Segments rather than one path: some renderers close an unfilled path.
    for (size_t i = 1; i < shown.size(); ++i) {
      const ScalingResult &a = shown[i - 1], &b = shown[i];
      std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2.5\"/>\n",
                   px(a.bodies), py(value(a, series)), px(b.bodies), py(value(b, series)), colour[series]);
    }
    for (const ScalingResult &r : shown)
      std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>\n", px(r.bodies), py(value(r, series)),
                   colour[series]);
    const double ly = top + 20 + 22 * series;
    std::fprintf(f, "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" stroke-width=\"2.5\"/>\n",
                 W - right + 12, ly, W - right + 36, ly, colour[series]);
    std::fprintf(f, "<text x=\"%g\" y=\"%g\">%s</text>\n", W - right + 42, ly + 4, label[series]);
  }
  std::fprintf(f, "</svg>\n");
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool best = false, scaling = false, batched = false, localOnly = false;
  int local = 0;
  const char *svg = nullptr;
  std::vector<int> sides;
  std::vector<const SceneDef *> chosen;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--best") == 0) {
      best = true;
      continue;
    }
    if (std::strcmp(argv[i], "--scaling") == 0) {
      scaling = true;
      continue;
    }
    if (std::strcmp(argv[i], "--local-only") == 0) {
      localOnly = true;
      continue;
    }
    if (std::strcmp(argv[i], "--batched") == 0) {
      batched = true;
      continue;
    }
    if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc) {
      sides.push_back(std::atoi(argv[++i]));
      continue;
    }
    if (std::strcmp(argv[i], "--local") == 0 && i + 1 < argc) {
      local = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--svg") == 0 && i + 1 < argc) {
      svg = argv[++i];
      continue;
    }
    const SceneDef *def = findScene(argv[i]);
    if (!def) {
      std::fprintf(stderr, "unknown scene '%s'; scenes:", argv[i]);
      for (int k = 0; k < kSceneCount; ++k) std::fprintf(stderr, " %s", kScenes[k].name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    chosen.push_back(def);
  }
  if (chosen.empty())
    for (int k = 0; k < kSceneCount; ++k) chosen.push_back(&kScenes[k]);

  if (!dInitKYN2(0)) {
    std::fprintf(stderr, "initialisation failed\n");
    return 1;
  }
  if (scaling) {
    std::vector<ScalingResult> results, localResults;
    if (sides.empty()) sides = {16, 32, 64, 128};
    const auto print = [&](const ScalingResult &r, int localSweeps) {
      std::printf("scaling bodies=%d contacts_per_body=%.2f pairs_per_body=%.2f hash_ns_per_body=%.1f "
                  "collide_ns_per_body=%.1f step_ns_per_body=%.1f%s",
                  r.bodies, r.contactsPerBody, r.pairsPerBody, r.hashNs, r.collideNs, r.stepNs,
                  batched ? " variant=batched" : "");
      if (localSweeps > 0) std::printf(" local_sweeps=%d", localSweeps);
      std::printf("\n");
      std::fflush(stdout);
    };
    for (int side : sides) {
      if (!localOnly || local <= 0) {
        results.push_back(runScaling(side, batched, 0));
        print(results.back(), 0);
      }
      if (local > 0) {
        localResults.push_back(runScaling(side, batched, local));
        print(localResults.back(), local);
      }
    }
    if (svg && results.empty()) {
      std::fprintf(stderr, "--svg draws the default form's series too: leave out --local-only\n");
      return 1;
    }
    if (svg && !writeScalingSvg(svg, results, localResults, local)) {
      std::fprintf(stderr, "cannot write %s\n", svg);
      return 1;
    }
  } else {
    for (const SceneDef *def : chosen) {
      g_scene = def->name;
      if (local > 0 && !best) {
        g_localSweeps = local;
        char extra[32];
        std::snprintf(extra, sizeof extra, "local_sweeps=%d", local);
        printResult(*def, runScene(*def, def->steps, configureLocal), extra);
        continue;
      }
      printResult(*def, runScene(*def, def->steps, best ? configureBest : nullptr), best ? bestFeatures(def->name) : nullptr);
    }
  }
  dCloseKYN();
  return 0;
}
