// Scene benchmark: whole-world workloads timed frame by frame through the public interface.
//
//   kyn_bench_scenes [SCENE...]      SCENE = pyramid20, spheres8k, chain100, chain100-step, car; none: all
//
// Each scene prints one line of key=value fields:
//   scene=<name> engine=kyn bodies=<n> steps=<n> ms_per_step=<wall ms> <figure>=<value>
// The time covers the stepping loop alone: broad and narrow phase, contact joint creation, the step and
// emptying the contact group, for every step. Building the scene and the quality figure are not timed. The
// scenes themselves are in scenes/scenes.cpp.

#include <cstdio>
#include <vector>

#include "scenes/scenes.h"

int main(int argc, char **argv) {
  using namespace kyn_scenes;
  std::vector<const SceneDef *> chosen;
  for (int i = 1; i < argc; ++i) {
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
  for (const SceneDef *def : chosen) printResult(*def, runScene(*def, def->steps));
  dCloseKYN();
  return 0;
}
